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
