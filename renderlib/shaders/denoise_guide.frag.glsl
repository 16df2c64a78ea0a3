#version 330 core
// First pass of the denoiser: turns the path tracer's running means into the guide
// every filter pass reads, one texel per pixel:
//   x  mean depth of the first scattering point (box units), -1 where nothing
//      scattered yet;
//   y  mean chromaticity (CIE x, y) of the albedo at that point, both quantised
//      to 12 bits and packed into one integer (exact in a float);
//   z  variance of the pixel's mean luminance;
//   w  variance of the pixel's mean coverage.
// Inputs (running means over uSampleCount iterations): tColor = XYZ and coverage,
// tFeatures = (albedo x, albedo y, depth) weighted by the hit indicator, and the
// mean of the squared luminance Y^2. A non-finite input texel contributes nothing.
uniform sampler2D tColor;
uniform sampler2D tFeatures;
uniform float uSampleCount;
out vec4 out_FragColor;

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

float packChromaticity(vec2 xy)
{
  vec2 q = floor(clamp(xy, 0.0, 1.0) * 4095.0 + 0.5);
  return q.x * 4096.0 + q.y;
}

void main()
{
  ivec2 size = textureSize(tColor, 0);
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 c = texelFetch(tColor, p, 0);
  vec4 f = texelFetch(tFeatures, p, 0);

  vec4 guide = vec4(-1.0, 0.0, 0.0, 0.0);
  if (isFiniteTexel(c) && isFiniteTexel(f) && c.a > 0.0) {
    guide.x = f.z / c.a;
    guide.y = packChromaticity(f.xy / c.a);
  }

  // One pixel's few samples say little about its variance: the estimate is the
  // mean over its 3 x 3 neighbourhood, and before four samples the spread of the
  // neighbours' means, as a single sample's variance.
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
      vec2 v = vec2(cq.y, cq.a);
      sum += v;
      sum2 += v * v;
      sumVar += temporalVariance(cq, fq);
      n += 1.0;
    }
  }
  if (n > 0.0) {
    vec2 spatial = max(sum2 / n - (sum / n) * (sum / n), vec2(0.0));
    guide.zw = (uSampleCount < 4.0) ? spatial : sumVar / n;
  }
  if (!isFiniteTexel(guide)) {
    guide = vec4(-1.0, 0.0, 0.0, 0.0);
  }
  out_FragColor = guide;
}
