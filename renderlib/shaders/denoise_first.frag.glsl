#version 330 core
// First pass of the denoiser: reads the path tracer's running means over the 3 x 3
// neighbourhood once and both
//   - derives what every level needs of a pixel (its guide and the variances of its
//     mean; see below), and
//   - runs the first level of the a-trous filter (taps 1 pixel apart) on the same
//     texels, so the guide costs no pass of its own.
// Outputs, one texel per pixel:
//   out_Color      the first level's result (XYZ, coverage);
//   out_Guide      x mean depth of the first scattering point (box units), -1 where
//                  nothing scattered yet; yz mean chromaticity (CIE x, y) of the
//                  albedo there;
//   out_Deviation  standard deviations of the pixel's mean luminance and coverage.
// Inputs (running means over uSampleCount iterations): tColor = XYZ and coverage,
// tFeatures = (albedo x, albedo y, depth) weighted by the hit indicator, and the
// mean of the squared luminance Y^2.
//
// Texels are read with textureLod through the host's sampler (nearest, clamped to
// the edge, so taps beyond the border repeat it): on a software rasteriser that
// path costs about half of texelFetch, which tests every lane's bounds.
//
// Broken texels never reach the result: a texel is broken when a component of its
// colour or features is not finite or their magnitudes sum past kLargest. Such a
// tap gets no weight and adds nothing to the variance estimate, and a broken centre
// is replaced by the mean of its usable neighbours (0 where there is none) before
// filtering. Every value is bounded, so the levels after this one need no tests.
uniform sampler2D tColor;
uniform sampler2D tFeatures;
uniform float uSampleCount;
// The luminance and coverage tolerance in standard deviations of the centre's mean,
// and the depth and albedo scales as edgeExponent() takes them.
uniform float uSigmaLuminance;
uniform float uDepthScale;
uniform float uAlbedoScale2;
layout(location = 0) out vec4 out_Color;
layout(location = 1) out vec4 out_Guide;
layout(location = 2) out vec2 out_Deviation;

#include "denoise_weights.glsl"

// Far beyond any radiance, small enough that sums of a few such values and of their
// squares stay finite (a float overflows past 3e38).
const float kLargest = 1e15;

// One test for both textures of a texel: a NaN or an infinity anywhere makes the sum
// of magnitudes NaN or infinite, and so does nothing else short of absurd values
// (cheaper than testing each component for NaN and infinity, and it bounds every
// component at once).
bool isUsableTexel(vec4 color, vec4 features)
{
  return dot(abs(color), vec4(1.0)) + dot(abs(features), vec4(1.0)) < kLargest;
}

// The 3 x 3 neighbourhood, made safe: colour 0 and weight 0 for a broken texel,
// guide depth -1 where nothing scattered (or the texel is broken). Filled and
// read by calls with constant indices rather than loops: a software rasteriser runs
// loops with per-lane masks, at several times the cost of straight-line code.
vec2 gUv;    // the pixel's centre in texture coordinates
vec2 gTexel; // one texel in texture coordinates
vec4 gColor[9];
vec3 gGuide[9]; // depth, chromaticity
float gUsable[9];
vec4 gSumColor;
vec2 gSum;
vec2 gSum2;
vec2 gSumVar; // of the samples' luminance (E[Y^2] - E[Y]^2) and coverage (a (1 - a))
float gN;

void gather(int k, vec2 offset)
{
  vec2 q = gUv + offset * gTexel;
  vec4 cq = textureLod(tColor, q, 0.0);
  vec4 fq = textureLod(tFeatures, q, 0.0);
  bool ok = isUsableTexel(cq, fq);
  cq = ok ? cq : vec4(0.0);
  float y2 = ok ? fq.w : 0.0;
  vec3 g = vec3(-1.0, 0.0, 0.0);
  if (ok && cq.a > 0.0) {
    // Infinite where the coverage is tiny: clamped like any other value.
    vec3 m = vec3(fq.z, fq.xy) / cq.a;
    g = vec3(clamp(m.x, -1.0, kLargest), clamp(m.yz, 0.0, 1.0));
  }
  gColor[k] = cq;
  gGuide[k] = g;
  gUsable[k] = ok ? 1.0 : 0.0;
  // A broken texel adds zeros (straight-line code, no branch).
  gSumColor += cq;
  vec2 v = vec2(cq.y, cq.a);
  gSum += v;
  gSum2 += v * v;
  float a = clamp(cq.a, 0.0, 1.0);
  gSumVar += vec2(max(y2 - cq.y * cq.y, 0.0), a * (1.0 - a));
  gN += gUsable[k];
}

vec4 gCp;
vec3 gGp;
vec2 gSignalScale;
vec4 gSumDelta;
float gWeights;

// Adds gathered tap k with kernel weight w0 to the first level's sums.
void addTap(int k, float w0)
{
  vec4 d = gColor[k] - gCp;
  float e = edgeExponent(d.yw, gSignalScale, gGp.x, gGuide[k].x, gGuide[k].yz - gGp.yz, uDepthScale, uAlbedoScale2);
  float w = gUsable[k] * w0 * exp2(-e);
  gSumDelta += w * d;
  gWeights += w;
}

void main()
{
  gTexel = 1.0 / vec2(textureSize(tColor, 0));
  gUv = gl_FragCoord.xy * gTexel;
  gSumColor = vec4(0.0);
  gSum = vec2(0.0);
  gSum2 = vec2(0.0);
  gSumVar = vec2(0.0);
  gN = 0.0;
  gather(0, vec2(-1.0, -1.0));
  gather(1, vec2(0.0, -1.0));
  gather(2, vec2(1.0, -1.0));
  gather(3, vec2(-1.0, 0.0));
  gather(4, vec2(0.0, 0.0));
  gather(5, vec2(1.0, 0.0));
  gather(6, vec2(-1.0, 1.0));
  gather(7, vec2(0.0, 1.0));
  gather(8, vec2(1.0, 1.0));

  // One pixel's few samples say little about its variance: the estimate is the
  // mean over its 3 x 3 neighbourhood of each pixel's own (sample variance / (N - 1)),
  // and before four samples the spread of the neighbours' means, as a single
  // sample's variance.
  vec2 variance = vec2(0.0);
  if (gN > 0.0) {
    vec2 mean = gSum / gN;
    vec2 spatial = max(gSum2 / gN - mean * mean, vec2(0.0));
    vec2 temporal = gSumVar / (gN * max(uSampleCount - 1.0, 1.0));
    variance = (uSampleCount < 4.0) ? spatial : temporal;
  }
  vec2 stdDev = sqrt(min(variance, vec2(kLargest)));

  gCp = (gUsable[4] > 0.0) ? gColor[4] : ((gN > 0.0) ? gSumColor / gN : vec4(0.0));
  gGp = gGuide[4];

  // The first level: each tap weighted down where it differs from the centre
  // (denoise_atrous.frag.glsl says why), B-spline weights 1/4, 1/2, 1/4 per axis.
  gSignalScale = kLog2E / (uSigmaLuminance * stdDev + 1e-10);
  gSumDelta = vec4(0.0);
  gWeights = 0.25; // the centre's own weight (its difference is 0)
  addTap(0, 0.0625);
  addTap(1, 0.125);
  addTap(2, 0.0625);
  addTap(3, 0.125);
  addTap(5, 0.125);
  addTap(6, 0.0625);
  addTap(7, 0.125);
  addTap(8, 0.0625);
  out_Color = gCp + gSumDelta / gWeights;
  out_Guide = vec4(gGp, 0.0);
  out_Deviation = stdDev;
}
