#include "common/constants.glsl"

// Maps a uniform sample of the unit square onto the unit disk, keeping
// neighbourhoods together (Shirley and Chiu's concentric map).
vec2 getConcentricDiskSample(vec2 U)
{
  float r, theta;
  float sx = 2.0 * U.x - 1.0;
  float sy = 2.0 * U.y - 1.0;
  if (sx == 0.0 && sy == 0.0) {
    return vec2(0.0, 0.0);
  }
  if (sx >= -sy) {
    if (sx > sy) {
      r = sx;
      if (sy > 0.0) {
        theta = sy / r;
      } else {
        theta = 8.0 + sy / r;
      }
    } else {
      r = sy;
      theta = 2.0 - sx / r;
    }
  } else {
    if (sx <= sy) {
      r = -sx;
      theta = 4.0 - sy / r;
    } else {
      r = -sy;
      theta = 6.0 + sx / r;
    }
  }
  theta *= PI_OVER_4;
  return vec2(r * cos(theta), r * sin(theta));
}
