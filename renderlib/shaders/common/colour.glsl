// Linear sRGB (D65) <-> CIE XYZ. Renderers accumulate in XYZ and the display pass
// converts back, so both directions must stay exact inverses of each other.
vec3 RGBtoXYZ(vec3 rgb)
{
  return vec3(0.412453 * rgb.r + 0.357580 * rgb.g + 0.180423 * rgb.b,
              0.212671 * rgb.r + 0.715160 * rgb.g + 0.072169 * rgb.b,
              0.019334 * rgb.r + 0.119193 * rgb.g + 0.950227 * rgb.b);
}

vec3 XYZtoRGB(vec3 xyz)
{
  return vec3(3.240479 * xyz.x - 1.537150 * xyz.y - 0.498535 * xyz.z,
              -0.969256 * xyz.x + 1.875991 * xyz.y + 0.041556 * xyz.z,
              0.055648 * xyz.x - 0.204043 * xyz.y + 1.057311 * xyz.z);
}
