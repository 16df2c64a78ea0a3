#version 330 core
// First pass of the denoiser: turns the path tracer's running means into what
// every filter level reads, one texel per pixel in each of three targets:
//   out_Color     the colour (XYZ, coverage) made safe: a non-finite texel is
//                 replaced by the mean of its finite 3 x 3 neighbours (or 0) and
//                 every value is bounded, so no level needs to test its taps;
//   out_Guide     x mean depth of the first scattering point (box units), -1 where
//                 nothing scattered yet; yz mean chromaticity (CIE x, y) of the
//                 albedo there;
//   out_Variance  x variance of the pixel's mean luminance, y of its mean coverage.
// Inputs (running means over uSampleCount iterations): tColor = XYZ and coverage,
// tFeatures = (albedo x, albedo y, depth) weighted by the hit indicator, and the
// mean of the squared luminance Y^2.
uniform sampler2D tColor;
uniform sampler2D tFeatures;
uniform float uSampleCount;
layout(location = 0) out vec4 out_Color;
layout(location = 1) out vec4 out_Guide;
layout(location = 2) out vec4 out_Variance;

// Far beyond any radiance, small enough that sums of a few such values stay finite.
const float kLargest = 1e30;

bool isFiniteTexel(vec4 v)
{
  return !any(isnan(v)) && !any(isinf(v));
}

// Variances of a pixel's mean luminance and mean coverage from its own samples (0
// before two). Coverage is a mean of 0s and 1s, whose sample variance is a (1 - a).
vec2 temporalVariance(vec4 c, vec4 f)
{
  if (uSampleCount < 2.0) {
    return vec2(0.0);
  }
  float a = clamp(c.a, 0.0, 1.0);
  return vec2(max(f.w - c.y * c.y, 0.0), a * (1.0 - a)) / (uSampleCount - 1.0);
}

void main()
{
  ivec2 size = textureSize(tColor, 0);
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 c = texelFetch(tColor, p, 0);
  vec4 f = texelFetch(tFeatures, p, 0);
  bool centreFinite = isFiniteTexel(c);

  vec4 guide = vec4(-1.0, 0.0, 0.0, 0.0);
  if (centreFinite && isFiniteTexel(f) && c.a > 0.0) {
    guide.x = f.z / c.a;
    guide.yz = f.xy / c.a;
  }

  // One pixel's few samples say little about its variance: the estimate is the
  // mean over its 3 x 3 neighbourhood, and before four samples the spread of the
  // neighbours' means, as a single sample's variance.
  vec4 sumColor = vec4(0.0);
  vec2 sum = vec2(0.0);
  vec2 sum2 = vec2(0.0);
  vec2 sumVar = vec2(0.0);
  float n = 0.0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      ivec2 q = clamp(p + ivec2(dx, dy), ivec2(0), size - 1);
      vec4 cq = texelFetch(tColor, q, 0);
      vec4 fq = texelFetch(tFeatures, q, 0);
      if (!isFiniteTexel(cq) || !isFiniteTexel(fq)) {
        continue;
      }
      cq = clamp(cq, -kLargest, kLargest);
      sumColor += cq;
      vec2 v = vec2(cq.y, cq.a);
      sum += v;
      sum2 += v * v;
      sumVar += temporalVariance(cq, fq);
      n += 1.0;
    }
  }
  vec2 variance = vec2(0.0);
  if (n > 0.0) {
    vec2 spatial = max(sum2 / n - (sum / n) * (sum / n), vec2(0.0));
    variance = (uSampleCount < 4.0) ? spatial : sumVar / n;
  }
  if (!centreFinite) {
    c = (n > 0.0) ? sumColor / n : vec4(0.0);
  }
  out_Color = clamp(c, -kLargest, kLargest);
  out_Guide = isFiniteTexel(guide) ? guide : vec4(-1.0, 0.0, 0.0, 0.0);
  out_Variance = vec4(min(variance, vec2(kLargest)), 0.0, 0.0);
}
