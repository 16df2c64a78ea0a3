// The edge-stopping exponent of a filter tap against the centre pixel, in base 2
// (the host's scales include log2(e), so exp2(-e) is the weight exp(-e') of the
// natural form, one multiplication cheaper):
//   luminance and coverage differences in units of the centre's tolerance
//   (linear);
//   depth as a fraction of the nearer depth, and albedo chromaticity distance
//   (squared: the guides' own noise, a young mean of random scattering depths,
//   costs little, a real step a lot), these two only where both pixels have
//   something scattered (depth >= 0).
//   signalScale  log2(e) / (tolerance * standard deviation) of the centre's mean
//                luminance and coverage
//   depthScale   sqrt(log2(e)) / relative depth tolerance
//   albedoScale2 log2(e) / chromaticity tolerance^2
float edgeExponent(vec2 dSignal, vec2 signalScale, float depthP, float depthQ, vec2 dChroma, float depthScale,
                   float albedoScale2)
{
  float e = dot(abs(dSignal), signalScale);
  if (depthP >= 0.0 && depthQ >= 0.0) {
    float d = (depthQ - depthP) * depthScale / (min(depthP, depthQ) + 1e-10);
    e += d * d + dot(dChroma, dChroma) * albedoScale2;
  }
  return e;
}

const float kLog2E = 1.4426950;

// The guide as the later levels read it: 8 bits a channel, the cheapest texel for a
// software rasteriser to fetch. x and y hold the high and low byte of the depth's
// upper 16 bits (sign, exponent and 7 bits of mantissa, rounded: a relative step of
// 1/128, far finer than any depth tolerance, over the whole range of a float), z and
// w the albedo chromaticity (steps of 1/255 against a tolerance of about 0.1).
// Equal guides stay equal, so a uniform image stays uniform.
vec4 encodeGuide(vec3 guide)
{
  uint h = (floatBitsToUint(guide.x) + 0x8000u) >> 16u;
  return vec4(float(h >> 8u) / 255.0, float(h & 255u) / 255.0, guide.yz);
}

vec3 decodeGuide(vec4 texel)
{
  // The 16 bits in one conversion (the bytes come back within 1e-5 of k / 255), and
  // signed: a software rasteriser has no vector instruction for unsigned ones.
  int h = int(dot(texel.xy, vec2(255.0 * 256.0, 255.0)) + 0.5);
  return vec3(intBitsToFloat(h << 16), texel.zw);
}
