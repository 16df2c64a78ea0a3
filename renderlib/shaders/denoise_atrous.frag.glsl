#version 330 core
// One level of the edge-avoiding a-trous wavelet filter: a 3 x 3 B-spline kernel
// whose taps lie uStep pixels apart (1, 2, 4, ... over the levels), each tap
// weighted down where it differs from the centre in
//   luminance  by more than uSigmaLuminance standard deviations of the centre's
//   and        mean (tVariance; the host lowers the factor level by level as the
//   coverage   levels before have already averaged the noise): noise is averaged,
//              real detail is not, and as samples accumulate the variance falls
//              and so does the blur (where nothing ever scattered the coverage
//              variance is 0, so empty background stays empty);
//   depth      by much more than the fraction uSigmaDepth of the nearer depth
//              (a Gaussian of the difference): no bleeding across silhouettes;
//   albedo     chromaticity by much more than uSigmaAlbedo (likewise): no
//              bleeding between differently coloured channels
// (depth and albedo only where both pixels have one, i.e. something scattered).
// Every input is finite and bounded (denoise_guide.frag.glsl made it so), and the
// centre always has weight, so the output is finite too. Output = centre +
// weighted mean of (tap - centre): a uniform neighbourhood is returned exactly.
uniform sampler2D tColor;    // XYZ and coverage, this level's input
uniform sampler2D tGuide;    // depth, albedo chromaticity
uniform sampler2D tVariance; // of the mean luminance and coverage
uniform int uStep;
uniform float uSigmaLuminance;
uniform float uSigmaDepth;
uniform float uSigmaAlbedo;
out vec4 out_FragColor;

void main()
{
  ivec2 size = textureSize(tColor, 0);
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 cp = texelFetch(tColor, p, 0);
  vec4 gp = texelFetch(tGuide, p, 0);
  vec2 variance = texelFetch(tVariance, p, 0).xy;

  vec2 signalScale = 1.0 / (uSigmaLuminance * sqrt(variance) + 1e-10);
  bool hasDepth = gp.x >= 0.0;
  float albedoScale = 1.0 / (uSigmaAlbedo + 1e-10);

  const float kernel[3] = float[3](0.25, 0.5, 0.25);
  vec4 sum = vec4(0.0);
  float weights = 0.0;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      // Taps beyond the border repeat the border: a uniform image stays uniform.
      ivec2 q = clamp(p + ivec2(i - 1, j - 1) * uStep, ivec2(0), size - 1);
      vec4 cq = texelFetch(tColor, q, 0);
      vec4 gq = texelFetch(tGuide, q, 0);
      float e = dot(abs(vec2(cq.y, cq.a) - vec2(cp.y, cp.a)), signalScale);
      // Depth and albedo are known only where something scattered.
      if (hasDepth && gq.x >= 0.0) {
        // Squared: the guides' own noise (a young mean of random scattering
        // depths) costs little, a real step a lot.
        vec2 d = vec2(abs(gq.x - gp.x) / (uSigmaDepth * min(gp.x, gq.x) + 1e-10), length(gq.yz - gp.yz) * albedoScale);
        e += dot(d, d);
      }
      float w = kernel[i] * kernel[j] * exp(-e);
      sum += w * (cq - cp);
      weights += w;
    }
  }
  out_FragColor = cp + sum / weights;
}
