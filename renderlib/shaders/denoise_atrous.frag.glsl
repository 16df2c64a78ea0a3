#version 330 core
// One level of the edge-avoiding a-trous wavelet filter: a 3 x 3 B-spline kernel
// whose taps lie uStep pixels apart (1, 2, 4, ... over the levels), each tap
// weighted down where it differs from the centre in
//   luminance  by more than uSigmaLuminance standard deviations of the centre's
//   and        mean (the guide's variances), halved at every level as the levels
//   coverage   before have already averaged the noise: noise is averaged, real
//              detail is not, and as samples accumulate the variance falls and so
//              does the blur (where nothing ever scattered the coverage variance is
//              0, so empty background stays empty);
//   depth      by more than the fraction uSigmaDepth of the centre's depth: no
//              bleeding across silhouettes;
//   albedo     chromaticity by more than uSigmaAlbedo: no bleeding between
//              differently coloured channels
// (depth and albedo only where both pixels have one, i.e. something scattered).
// Non-finite texels never enter a sum: a tap that is NaN or infinite has weight 0,
// and a non-finite centre is replaced by its finite neighbours (or 0).
// Output = centre + weighted mean of (tap - centre), so a uniform neighbourhood is
// returned exactly.
uniform sampler2D tColor; // XYZ and coverage, this level's input
uniform sampler2D tGuide; // denoise_guide.frag.glsl's output
uniform int uStep;
uniform float uSigmaLuminance;
uniform float uSigmaDepth;
uniform float uSigmaAlbedo;
out vec4 out_FragColor;

bool isFiniteTexel(vec4 v)
{
  return !any(isnan(v)) && !any(isinf(v));
}

// The guide's packed albedo chromaticity (denoise_guide.frag.glsl).
vec2 unpackChromaticity(float code)
{
  float hi = floor(code / 4096.0);
  return vec2(hi, code - hi * 4096.0) / 4095.0;
}

void main()
{
  ivec2 size = textureSize(tColor, 0);
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 cp = texelFetch(tColor, p, 0);
  vec4 gp = texelFetch(tGuide, p, 0);
  bool centreFinite = isFiniteTexel(cp);
  bool guideFinite = isFiniteTexel(gp);

  // uStep = 2^level: the deviations allowed at this level.
  vec2 tolerance = uSigmaLuminance * sqrt(max(gp.zw, vec2(0.0))) / float(uStep);
  vec2 signalScale = (centreFinite && guideFinite) ? 1.0 / (tolerance + 1e-10) : vec2(0.0);
  vec2 chromaP = unpackChromaticity(gp.y);
  float depthScale = 0.0;
  if (guideFinite && gp.x >= 0.0) {
    depthScale = 1.0 / (uSigmaDepth * gp.x + 1e-10);
  }
  float albedoScale = 1.0 / (uSigmaAlbedo + 1e-10);

  const float kernel[3] = float[3](0.25, 0.5, 0.25);
  vec4 sum = vec4(0.0);
  float weights = 0.0;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      ivec2 q = p + ivec2(i - 1, j - 1) * uStep;
      if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, size))) {
        continue;
      }
      vec4 cq = texelFetch(tColor, q, 0);
      if (!isFiniteTexel(cq)) {
        continue;
      }
      float w = kernel[i] * kernel[j];
      if (centreFinite) {
        vec4 gq = texelFetch(tGuide, q, 0);
        float e = dot(abs(vec2(cq.y, cq.a) - vec2(cp.y, cp.a)), signalScale);
        // Depth and albedo are known only where something scattered.
        if (guideFinite && isFiniteTexel(gq) && gp.x >= 0.0 && gq.x >= 0.0) {
          e += abs(gq.x - gp.x) * depthScale + length(unpackChromaticity(gq.y) - chromaP) * albedoScale;
        }
        w *= exp(-e);
        sum += w * (cq - cp);
      } else if (i != 1 || j != 1) {
        sum += w * cq;
      }
      weights += w;
    }
  }
  vec4 result;
  if (centreFinite) {
    result = (weights > 0.0) ? cp + sum / weights : cp;
  } else {
    result = (weights > 0.0) ? sum / weights : vec4(0.0);
  }
  if (!isFiniteTexel(result)) {
    result = centreFinite ? cp : vec4(0.0);
  }
  out_FragColor = result;
}
