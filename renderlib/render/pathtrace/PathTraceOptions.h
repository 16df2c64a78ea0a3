#pragma once

// How a path tracer and its program are built. The defaults are what the viewer and
// the server use; tests and benchmarks pass other values to render a reference or
// measure a cost. Fixed when the program is made (a renderer builds its programs
// with the options it was given).
struct PathTraceOptions
{
  // Last line of defence: a sample that came out NaN or infinite is dropped instead
  // of entering the running mean. Tests turn it off to check that no such sample
  // arises in the first place.
  bool dropNonFiniteSamples = true;

  // The march reads the lookup tables from a uniform copy of what their textures
  // hold, filtered the same way. On: one texture fetch per table and step, the
  // reference the uniform copy must match.
  bool tablesFromTextures = false;

  // Shadow rays are marched from the scattering point towards the light, which ends
  // early in dense material and gives blocked / unblocked with the same
  // distribution as marching from the light. On: the reference that marches from
  // the light.
  bool shadowsMarchedFromLight = false;

  // Marches read the volume only at candidate steps, whose chance to block makes the
  // outcome distributed exactly as summing every step. On: the reference that reads
  // every step.
  bool everyStepMarched = false;

  // Shadow rays report blocked or free (0 or 1) instead of an estimate of their
  // transmittance with the same expectation and less variance. On: the reference the
  // estimate is checked against.
  bool binaryShadowTests = false;

  // Free-path sampling bounds every step by the volume's largest value x opacity
  // instead of by its brick's (MajorantGrid). On: the reference the per-brick bounds
  // are checked against, and what they are measured against.
  bool globalMajorant = false;

  // The running mean holds, in every component, the number of volume fetches each
  // sample made instead of its radiance: what the benchmark measures the marches'
  // work by, free of other processes' load. Never on for an image.
  bool countVolumeReads = false;

  // Per-pass GPU timing waits for the GPU after every pass; the benchmark turns it
  // off to measure what that wait costs. The renderer may change it between frames
  // (RenderGLPT::setPassTiming).
  bool passTiming = true;

  // Every random number from the hash generator, none from the stratified sample
  // pairs: the reference the pairs' variance is measured against.
  bool independentSamples = false;

  // Which series of random numbers the renderer draws. Images are a function of the
  // view, the iteration count and the series; another series gives an independent
  // estimate of the same view (tests measure the noise with it).
  unsigned int sampleSeries = 0;
};
