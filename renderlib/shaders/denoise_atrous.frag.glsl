#version 330 core
// One later level of the edge-avoiding a-trous wavelet filter (the first runs in
// denoise_first.frag.glsl): a 3 x 3 B-spline kernel whose taps lie uStep pixels
// apart (2, 4, 8, ... over the levels), each tap weighted down where it differs
// from the centre in
//   luminance  by more than uSigmaLuminance standard deviations of the centre's
//   and        mean (the host lowers the factor level by level as the levels
//   coverage   before have already averaged the noise): noise is averaged, real
//              detail is not, and as samples accumulate the variance falls and so
//              does the blur (where nothing ever scattered the coverage variance
//              is 0, so empty background stays empty);
//   depth      by much more than a fraction of the nearer depth: no bleeding
//              across silhouettes;
//   albedo     chromaticity by much more than a set distance: no bleeding between
//              differently coloured channels
// (depth and albedo only where both pixels have one, i.e. something scattered).
// Texels are read with textureLod through the host's sampler (nearest, clamped to
// the edge): on a software rasteriser that costs about half of texelFetch.
// Every input is finite and bounded (the first pass made it so), and the centre
// always has weight, so the output is finite too. Output = centre + weighted mean
// of (tap - centre): a uniform neighbourhood is returned exactly.
uniform sampler2D tColor;     // XYZ and coverage, the previous level's result
uniform sampler2D tGuide;     // depth, albedo chromaticity (the first pass's)
uniform sampler2D tDeviation; // of the mean luminance and coverage (likewise)
uniform int uStep;
uniform float uSigmaLuminance;
uniform float uDepthScale;   // as edgeExponent() takes them
uniform float uAlbedoScale2;
out vec4 out_FragColor;

#include "denoise_weights.glsl"

vec2 gUv;   // the pixel's centre in texture coordinates
vec2 gStep; // uStep texels in texture coordinates
vec4 gCp;
vec3 gGp;
vec2 gSignalScale;
vec4 gSumDelta;
float gWeights;

// Adds the tap at offset (in steps) with kernel weight k. Written out per tap
// rather than as a loop with the centre skipped: a software rasteriser runs such a
// loop with per-lane masks, at several times the cost of the straight-line code.
void addTap(vec2 offset, float k)
{
  // Taps beyond the border repeat the border (the sampler clamps to the edge): a
  // uniform image stays uniform.
  vec2 q = gUv + offset * gStep;
  vec4 d = textureLod(tColor, q, 0.0) - gCp;
  vec3 gq = textureLod(tGuide, q, 0.0).xyz;
  float e = edgeExponent(d.yw, gSignalScale, gGp.x, gq.x, gq.yz - gGp.yz, uDepthScale, uAlbedoScale2);
  float w = k * exp2(-e);
  gSumDelta += w * d;
  gWeights += w;
}

void main()
{
  vec2 texel = 1.0 / vec2(textureSize(tColor, 0));
  gUv = gl_FragCoord.xy * texel;
  gStep = float(uStep) * texel;
  gCp = textureLod(tColor, gUv, 0.0);
  gGp = textureLod(tGuide, gUv, 0.0).xyz;
  gSignalScale = kLog2E / (uSigmaLuminance * textureLod(tDeviation, gUv, 0.0).xy + 1e-10);
  gSumDelta = vec4(0.0);
  gWeights = 0.25; // the centre's own weight (its difference is 0)
  // B-spline weights 1/4, 1/2, 1/4 per axis.
  addTap(vec2(-1.0, -1.0), 0.0625);
  addTap(vec2(0.0, -1.0), 0.125);
  addTap(vec2(1.0, -1.0), 0.0625);
  addTap(vec2(-1.0, 0.0), 0.125);
  addTap(vec2(1.0, 0.0), 0.125);
  addTap(vec2(-1.0, 1.0), 0.0625);
  addTap(vec2(0.0, 1.0), 0.125);
  addTap(vec2(1.0, 1.0), 0.0625);
  out_FragColor = gCp + gSumDelta / gWeights;
}
