#include "renderlib/shaders/BasicVolumeSource.h"

// The unit cube [-0.5, 0.5]^3 in clip space; its object-space position travels on.
const char* const kBasicVolumeVertexSource = R"(#version 330 core
layout(location = 0) in vec3 position;
uniform mat4 modelViewMatrix;
uniform mat4 projectionMatrix;
out VertexData
{
  vec3 pObj;
} outData;
void main()
{
  outData.pObj = position;
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
}
)";

// Declarations and the eye ray. Everything is in the cube's object space, where the
// volume's texture coordinates are the position plus 0.5.
const char* const kBasicVolumeFragmentHeader = R"(
in VertexData
{
  vec3 pObj;
} inData;

out vec4 outputColour;

uniform mat4 modelViewMatrix;
uniform mat4 inverseModelViewMatrix;
uniform sampler3D textureAtlas;
// Looked up by the host like every uniform of the program, but never read.
uniform sampler3D textureAtlasMask;
uniform vec2 dataRangeMin;
uniform vec2 dataRangeMax;
uniform int BREAK_STEPS;
uniform float GAMMA_MIN;
uniform float GAMMA_MAX;
uniform float GAMMA_SCALE;
uniform float BRIGHTNESS;
uniform float DENSITY;
uniform vec3 AABB_CLIP_MIN;
uniform vec3 AABB_CLIP_MAX;
uniform vec2 iResolution;
uniform float isPerspective;
uniform float orthoScale;
uniform float maskAlpha;

#define MAX_STEPS 512
// The march ends once this little of the background can show through: what is left
// behind could change no 8-bit output value by more than rounding.
#define OPAQUE 0.998

// The eye ray through this fragment's cube point, starting where the camera is: at the
// eye in perspective, on the eye plane in orthographic projection (whose rays all run
// along the view axis). What lies in front of the camera has t >= 0.
void eyeRay(out vec3 origin, out vec3 direction)
{
  if (isPerspective != 0.0) {
    origin = (inverseModelViewMatrix * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
    direction = normalize(inData.pObj - origin);
  } else {
    // Two eye-space units along -z per unit of t.
    direction = (inverseModelViewMatrix * vec4(0.0, 0.0, -2.0, 0.0)).xyz;
    float depth = (modelViewMatrix * vec4(inData.pObj, 1.0)).z;
    origin = inData.pObj + direction * (0.5 * depth);
  }
}

// Inside the texture, away from its faces: samples within 0.001 of a face count as
// empty, so clamped edge texels never smear out to the box.
float inside(vec3 p)
{
  return (all(greaterThan(p, vec3(0.001))) && all(lessThan(p, vec3(0.999)))) ? 1.0 : 0.0;
}
)";

// A ray and the slab test of the clip box.
const char* const kBasicVolumeFragmentBox = R"(
struct Ray
{
  vec3 m_O;
  vec3 m_D;
  float m_MinT, m_MaxT;
};

Ray newRay(vec3 o, vec3 d, float minT, float maxT)
{
  Ray r;
  r.m_O = o;
  r.m_D = d;
  r.m_MinT = minT;
  r.m_MaxT = maxT;
  return r;
}

bool IntersectBox(Ray R, vec3 boxMin, vec3 boxMax, out float pNearT, out float pFarT)
{
  vec3 invR = vec3(1.0, 1.0, 1.0) / R.m_D;
  vec3 bottomT = invR * (boxMin - R.m_O);
  vec3 topT = invR * (boxMax - R.m_O);
  vec3 minT = min(topT, bottomT);
  vec3 maxT = max(topT, bottomT);
  float largestMinT = max(max(minT.x, minT.y), minT.z);
  float smallestMaxT = min(min(maxT.x, maxT.y), maxT.z);
  pNearT = largestMinT;
  pFarT = smallestMaxT;
  return smallestMaxT > largestMinT;
}
)";

// The two marches and main(). Both take at most MAX_STEPS samples; a ray longer than
// BREAK_STEPS samples a unit apart can cover (up to the cube's diagonal) spaces them
// further, so every ray reaches the far side of the box.
const char* const kBasicVolumeFragmentMarch = R"(
float marchSteps()
{
  return clamp(float(BREAK_STEPS), 1.0, float(MAX_STEPS));
}

#ifndef MIP_GROUPS

float rand(vec2 co)
{
  float id = gl_FragCoord.x / (gl_FragCoord.y + 1.0);
  float big = id * 1299721.0 / 911.0;
  vec2 small = vec2(id * 7927.0 / 577.0, id * 104743.0 / 1039.0);
  return fract(sin(dot(co, small)) * big);
}

// Front-to-back compositing of the fused volume; opacity from its brightest component.
vec4 integrate(vec3 origin, vec3 direction, float tnear, float tend)
{
  float steps = marchSteps();
  float step = max(1.0 / steps, (tend - tnear) / steps);
  // Opacity correction for the step length, the same optical depth per unit of length
  // at any step (0.5 at 512 steps over a unit).
  float s = 0.5 * float(MAX_STEPS) * step;
  float r = 0.5 - rand(direction.xy);
  float overflow = mod(r * step - tend, step);
  float t = tnear + overflow + r * step;
  vec4 C = vec4(0.0);
  for (int i = 0; i < MAX_STEPS; ++i) {
    vec3 p = origin + direction * t + vec3(0.5);
    vec4 col = inside(p) * vec4(texture(textureAtlas, p).rgb, 1.0);
    float x = max(col.r, max(col.g, col.b));
    float xi = clamp((x - GAMMA_MIN) / (GAMMA_MAX - GAMMA_MIN), 0.0, 1.0);
    col.a = clamp(pow(xi, GAMMA_SCALE), 0.0, 1.0);
    col.rgb *= BRIGHTNESS;
    // Clamped before the correction: a density above 1 must not raise a negative
    // number to a fractional power.
    col.a = clamp(col.a * DENSITY, 0.0, 1.0);
    col.a = 1.0 - pow(1.0 - col.a, s);
    col.rgb *= col.a;
    col = clamp(col, 0.0, 1.0);
    C = (1.0 - C.a) * col + C;
    t += step;
    if (t > tend || C.a > OPAQUE) {
      break;
    }
  }
  return C;
}

#else

// Each channel's table values (three channels per texture, one per component) and
// its tint; unused components hold 0 and have tint 0.
uniform sampler3D mipTexture0;
uniform sampler3D mipTexture1;
uniform sampler3D mipTexture2;
uniform sampler3D mipTexture3;
uniform sampler3D mipTexture4;
uniform sampler3D mipTexture5;
uniform sampler3D mipTexture6;
uniform sampler3D mipTexture7;
uniform sampler3D mipTexture8;
uniform sampler3D mipTexture9;
uniform sampler3D mipTexture10;
uniform vec3 mipTint[3 * MIP_GROUPS];

// Every channel's own maximum along the ray, then tinted and combined by per-component
// maximum: a dim channel keeps its own maximum wherever a bright one lies on the ray.
// Samples are evenly spaced over the whole box crossing, at least one per ray, so a
// single plane or a thin stack is never stepped over.
vec4 integrate(vec3 origin, vec3 direction, float tnear, float tend)
{
  float steps = marchSteps();
  float len = tend - tnear;
  float n = clamp(ceil(len * steps), 1.0, steps);
  float step = len / n;
  vec3 m[MIP_GROUPS];
  for (int g = 0; g < MIP_GROUPS; ++g) {
    m[g] = vec3(0.0);
  }
  float t = tnear + 0.5 * step;
  for (int i = 0; i < MAX_STEPS; ++i) {
    if (float(i) >= n) {
      break;
    }
    vec3 p = origin + direction * t + vec3(0.5);
    if (inside(p) > 0.0) {
      m[0] = max(m[0], texture(mipTexture0, p).rgb);
#if MIP_GROUPS > 1
      m[1] = max(m[1], texture(mipTexture1, p).rgb);
#endif
#if MIP_GROUPS > 2
      m[2] = max(m[2], texture(mipTexture2, p).rgb);
#endif
#if MIP_GROUPS > 3
      m[3] = max(m[3], texture(mipTexture3, p).rgb);
#endif
#if MIP_GROUPS > 4
      m[4] = max(m[4], texture(mipTexture4, p).rgb);
#endif
#if MIP_GROUPS > 5
      m[5] = max(m[5], texture(mipTexture5, p).rgb);
#endif
#if MIP_GROUPS > 6
      m[6] = max(m[6], texture(mipTexture6, p).rgb);
#endif
#if MIP_GROUPS > 7
      m[7] = max(m[7], texture(mipTexture7, p).rgb);
#endif
#if MIP_GROUPS > 8
      m[8] = max(m[8], texture(mipTexture8, p).rgb);
#endif
#if MIP_GROUPS > 9
      m[9] = max(m[9], texture(mipTexture9, p).rgb);
#endif
#if MIP_GROUPS > 10
      m[10] = max(m[10], texture(mipTexture10, p).rgb);
#endif
    }
    t += step;
  }
  vec3 c = vec3(0.0);
  for (int g = 0; g < MIP_GROUPS; ++g) {
    c = max(c, mipTint[3 * g] * m[g].r);
    c = max(c, mipTint[3 * g + 1] * m[g].g);
    c = max(c, mipTint[3 * g + 2] * m[g].b);
  }
  return vec4(c * BRIGHTNESS, 1.0);
}

#endif

void main()
{
  vec3 origin;
  vec3 direction;
  eyeRay(origin, direction);
  float tnear;
  float tfar;
  // A miss leaves (1, 0, 1, 0), which the blending over the background never shows.
  if (!IntersectBox(newRay(origin, direction, 0.0, 10000.0), AABB_CLIP_MIN, AABB_CLIP_MAX, tnear, tfar)) {
    outputColour = vec4(1.0, 0.0, 1.0, 0.0);
    return;
  }
  // Nothing behind the camera: with the eye inside the box the march starts at the eye.
  tnear = max(tnear, 0.0);
  float tend = min(tfar, 10000.0);
  if (!(tend > tnear)) {
    outputColour = vec4(1.0, 0.0, 1.0, 0.0);
    return;
  }
  outputColour = clamp(integrate(origin, direction, tnear, tend), 0.0, 1.0);
}
)";
