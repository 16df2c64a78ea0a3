#version 330 core
// The single-pass ray march (GLBasicVolumeShader): the cube's fragments march front to
// back through the volume. Everything is in the cube's object space, where the volume's
// texture coordinates are the position plus 0.5 (permuted by gTextureAxes). Variants
// (defined by GLBasicVolumeShader): MIP_GROUPS n selects the maximum-intensity
// projection over n textures of four channels each (MIP_SLICES: sampled layer by
// layer); without it the composite march over the fused colour volume.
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
// Voxels along x, y and z.
uniform vec3 gVolumeSize;
// Texture coordinates from volume coordinates: the textures store the volume with the
// axis the rays mostly follow as their first (fastest in memory) axis, so a ray's
// samples stay close in memory.
uniform mat3 gTextureAxes;

#define MAX_STEPS 512
// The march ends once this little of the background can show through: what is left
// behind could change no 8-bit output value by more than rounding.
#define OPAQUE 0.998
// Samples fetched together in one turn of the composite march (MAX_STEPS is a multiple).
#define MARCH_BATCH 4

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

#include "common/ray.glsl"

// Samples of a ray over [tnear, tend] (object-space direction): one per voxel crossed,
// but at least 128 per unit of the cube, so a small volume is still sampled finely; at
// most BREAK_STEPS (itself at most MAX_STEPS), spread over the whole crossing so every
// ray reaches the far side of the box.
float sampleCount(vec3 direction, float tnear, float tend)
{
  vec3 span = direction * (tend - tnear);
  float voxels = length(span * gVolumeSize);
  float units = length(span);
  return clamp(ceil(max(voxels, 128.0 * units)), 1.0, clamp(float(BREAK_STEPS), 1.0, float(MAX_STEPS)));
}

#ifndef MIP_GROUPS

float rand(vec2 co)
{
  float id = gl_FragCoord.x / (gl_FragCoord.y + 1.0);
  float big = id * 1299721.0 / 911.0;
  vec2 small = vec2(id * 7927.0 / 577.0, id * 104743.0 / 1039.0);
  return fract(sin(dot(co, small)) * big);
}

// Optical depth of a sample whose brightest component is x, over the step of 1/256:
// -log2(1 - DENSITY * xi^GAMMA_SCALE), xi = x between GAMMA_MIN and GAMMA_MAX clamped
// to [0, 1], tabulated by the host at every 8-bit level x = i / 255 for each frame's
// values (an opaque sample holds a large finite depth). The filtered components of the
// RGBA8 volume are such levels (llvmpipe filters in 8-bit fixed point; a filter with
// finer results is rounded to the nearest level), so one table read at the level and
// one exp2 per sample stand in for two powers.
uniform float gOpticalDepth[256];

// Front-to-back compositing of the fused volume; opacity from its brightest component:
// a sample's opacity over a step of length step is 1 - (1 - DENSITY * xi^GAMMA_SCALE)^s
// with s = 256 * step (0.5 at 512 steps over a unit), its colour the texel times
// BRIGHTNESS times that opacity, clamped to [0, 1].
vec4 integrate(vec3 origin, vec3 direction, float tnear, float tend)
{
  float n = sampleCount(direction, tnear, tend);
  float step = (tend - tnear) / n;
  // Opacity follows the distance a step covers in the cube, not in ray parameter:
  // orthographic rays advance two units per unit of t, perspective ones one, and the
  // same volume must look equally dense in either projection.
  float depthScale = -256.0 * step * length(direction);
  // Jittered start within the first step against wood-grain rings.
  float t = tnear + rand(direction.xy) * step;
  vec3 o = gTextureAxes * (origin + vec3(0.5));
  vec3 d = gTextureAxes * direction;
  vec4 C = vec4(0.0);
  // MARCH_BATCH samples per turn, all fetched before any is composited: llvmpipe then
  // has independent texture reads in flight while the compositing waits on the
  // previous sample. A sample past the one the march would have ended at (beyond tend
  // or after the ray became opaque) is fetched but weighted 0, so the colour is that
  // of the one-at-a-time march exactly.
  for (int i = 0; i < MAX_STEPS; i += MARCH_BATCH) {
    vec3 rgb[MARCH_BATCH];
    float at[MARCH_BATCH];
    for (int k = 0; k < MARCH_BATCH; ++k) {
      at[k] = t;
      rgb[k] = textureLod(textureAtlas, o + d * t, 0.0).rgb;
      t += step;
    }
    float keep = 1.0;
    for (int k = 0; k < MARCH_BATCH; ++k) {
      if (k > 0 && (at[k] > tend || C.a > OPAQUE)) {
        keep = 0.0;
      }
      int level = int(clamp(max(rgb[k].r, max(rgb[k].g, rgb[k].b)), 0.0, 1.0) * 255.0 + 0.5);
      float depth = gOpticalDepth[level];
      float a = 1.0 - exp2(depthScale * depth);
      vec3 col = clamp(rgb[k] * (BRIGHTNESS * a), 0.0, 1.0);
      C += (keep * (1.0 - C.a)) * vec4(col, a);
    }
    if (keep == 0.0 || t > tend || C.a > OPAQUE) {
      break;
    }
  }
  return C;
}

#else

// Each channel's table values (four channels per texture, one per component) and
// its tint; unused components hold 0 and have tint 0. With MIP_SLICES the textures are
// 2-D arrays whose layers are the volume's slices along one axis (texture axis r): a
// sample on a layer is the bilinear interpolation of that slice, which is what the
// trilinear interpolation of the volume is there. Otherwise 3-D textures.
#ifdef MIP_SLICES
#define MIP_SAMPLER sampler2DArray
#else
#define MIP_SAMPLER sampler3D
#endif
uniform MIP_SAMPLER mipTexture0;
uniform MIP_SAMPLER mipTexture1;
uniform MIP_SAMPLER mipTexture2;
uniform MIP_SAMPLER mipTexture3;
uniform MIP_SAMPLER mipTexture4;
uniform MIP_SAMPLER mipTexture5;
uniform MIP_SAMPLER mipTexture6;
uniform MIP_SAMPLER mipTexture7;
uniform MIP_SAMPLER mipTexture8;
uniform MIP_SAMPLER mipTexture9;
uniform MIP_SAMPLER mipTexture10;
uniform vec3 mipTint[4 * MIP_GROUPS];

// The shown colour: each channel's maximum table value in its tint, by per-component
// maximum. The tables alone set the brightness (a table value of 1 shows the full tint),
// so the projection reads as the data through its windows.
vec3 combine(vec4 m[MIP_GROUPS])
{
  vec3 c = vec3(0.0);
  for (int g = 0; g < MIP_GROUPS; ++g) {
    c = max(c, mipTint[4 * g] * m[g].r);
    c = max(c, mipTint[4 * g + 1] * m[g].g);
    c = max(c, mipTint[4 * g + 2] * m[g].b);
    c = max(c, mipTint[4 * g + 3] * m[g].a);
  }
  return c;
}

// Raises every channel's maximum to its value at q: texture coordinates of the 3-D
// textures, or with MIP_SLICES s, t and the layer coordinate (layer k at k exactly),
// where a sample on a layer reads that slice.
void sampleAll(inout vec4 m[MIP_GROUPS], vec3 q)
{
  m[0] = max(m[0], textureLod(mipTexture0, q, 0.0));
#if MIP_GROUPS > 1
  m[1] = max(m[1], textureLod(mipTexture1, q, 0.0));
#endif
#if MIP_GROUPS > 2
  m[2] = max(m[2], textureLod(mipTexture2, q, 0.0));
#endif
#if MIP_GROUPS > 3
  m[3] = max(m[3], textureLod(mipTexture3, q, 0.0));
#endif
#if MIP_GROUPS > 4
  m[4] = max(m[4], textureLod(mipTexture4, q, 0.0));
#endif
#if MIP_GROUPS > 5
  m[5] = max(m[5], textureLod(mipTexture5, q, 0.0));
#endif
#if MIP_GROUPS > 6
  m[6] = max(m[6], textureLod(mipTexture6, q, 0.0));
#endif
#if MIP_GROUPS > 7
  m[7] = max(m[7], textureLod(mipTexture7, q, 0.0));
#endif
#if MIP_GROUPS > 8
  m[8] = max(m[8], textureLod(mipTexture8, q, 0.0));
#endif
#if MIP_GROUPS > 9
  m[9] = max(m[9], textureLod(mipTexture9, q, 0.0));
#endif
#if MIP_GROUPS > 10
  m[10] = max(m[10], textureLod(mipTexture10, q, 0.0));
#endif
}

#ifdef MIP_SLICES
// The same at any layer coordinate: the two slices around it, interpolated linearly
// between them, which is the volume's trilinear interpolation (the array clamps a layer
// beyond either end to that end, as a clamped 3-D texture does).
vec4 between(sampler2DArray tex, vec3 q, float k, float f)
{
  return mix(textureLod(tex, vec3(q.xy, k), 0.0), textureLod(tex, vec3(q.xy, k + 1.0), 0.0), f);
}

void sampleAnywhere(inout vec4 m[MIP_GROUPS], vec3 q)
{
  float k = floor(q.z);
  float f = q.z - k;
  m[0] = max(m[0], between(mipTexture0, q, k, f));
#if MIP_GROUPS > 1
  m[1] = max(m[1], between(mipTexture1, q, k, f));
#endif
#if MIP_GROUPS > 2
  m[2] = max(m[2], between(mipTexture2, q, k, f));
#endif
#if MIP_GROUPS > 3
  m[3] = max(m[3], between(mipTexture3, q, k, f));
#endif
#if MIP_GROUPS > 4
  m[4] = max(m[4], between(mipTexture4, q, k, f));
#endif
#if MIP_GROUPS > 5
  m[5] = max(m[5], between(mipTexture5, q, k, f));
#endif
#if MIP_GROUPS > 6
  m[6] = max(m[6], between(mipTexture6, q, k, f));
#endif
#if MIP_GROUPS > 7
  m[7] = max(m[7], between(mipTexture7, q, k, f));
#endif
#if MIP_GROUPS > 8
  m[8] = max(m[8], between(mipTexture8, q, k, f));
#endif
#if MIP_GROUPS > 9
  m[9] = max(m[9], between(mipTexture9, q, k, f));
#endif
#if MIP_GROUPS > 10
  m[10] = max(m[10], between(mipTexture10, q, k, f));
#endif
}
#endif

// Every channel's own maximum along the ray, then tinted and combined by per-component
// maximum: a dim channel keeps its own maximum wherever a bright one lies on the ray.
//
// MIP_SLICES (chosen by the host for textures of 128 to MAX_STEPS layers when, for every
// ray through the box, one layer step moves at most 1.5 voxels along either other
// axis): one sample on every layer the ray crosses, each reading its slice exactly; a
// ray that crosses the box between two layers takes one in the middle of its crossing.
// Otherwise samples evenly spaced over the whole crossing, one per voxel crossed and at
// least 128 per unit of the cube (at most BREAK_STEPS), at least one per ray. Either way
// a single plane or a thin stack is never stepped over. No ray ends early when its
// channels have reached their tables' largest values: on llvmpipe, whose fragments run
// in lockstep, that test costs more than it saves.
vec4 integrate(vec3 origin, vec3 direction, float tnear, float tend)
{
  vec3 o = gTextureAxes * (origin + vec3(0.5));
  vec3 d = gTextureAxes * direction;
  vec4 m[MIP_GROUPS];
  for (int g = 0; g < MIP_GROUPS; ++g) {
    m[g] = vec4(0.0);
  }
#ifdef MIP_SLICES
  // Texture space with the layer axis in layer units: the ray at t is o + d * t.
  float layers = (gTextureAxes * gVolumeSize).z;
  o.z = o.z * layers - 0.5;
  d.z = d.z * layers;
  // The layers whose slices the ray crosses inside the box, lo to hi (none when it
  // crosses the box between two of them).
  float ra = o.z + d.z * tnear;
  float rb = o.z + d.z * tend;
  float lo = ceil(min(ra, rb));
  float n = floor(max(ra, rb)) - lo + 1.0;
  // The ray on layer lo, and its move from one layer to the next.
  vec3 q = vec3((o + d * ((lo - o.z) / d.z)).xy, lo);
  vec3 dq = vec3(d.xy / d.z, 1.0);
  float last = n - 1.0;
  // A ray that crosses no layer takes its sample in the middle of its crossing,
  // interpolated between the layers around it; any other reads its first layer once
  // more (exactly, and from memory the march reads next anyway).
  sampleAnywhere(m, n > 0.0 ? q : o + d * (0.5 * (tnear + tend)));
  // Four layers per turn; past the last layer a turn reads the last one again, which
  // leaves the maxima as they are.
  for (int i = 0; i < MAX_STEPS; i += 4) {
    if (float(i) >= n) {
      break;
    }
    float k = float(i);
    sampleAll(m, q + dq * k);
    sampleAll(m, q + dq * min(k + 1.0, last));
    sampleAll(m, q + dq * min(k + 2.0, last));
    sampleAll(m, q + dq * min(k + 3.0, last));
  }
#else
  float n = sampleCount(direction, tnear, tend);
  float step = (tend - tnear) / n;
  float t = tnear + 0.5 * step;
  for (int i = 0; i < MAX_STEPS; ++i) {
    if (float(i) >= n) {
      break;
    }
    sampleAll(m, o + d * t);
    t += step;
  }
#endif
  return vec4(combine(m), 1.0);
}

#endif

void main()
{
  vec3 origin;
  vec3 direction;
  eyeRay(origin, direction);
  float tnear;
  float tfar;
  // The clip box within the texture less 0.001 at each face (samples nearer a face
  // count as empty): every sample then lies inside. A miss leaves (1, 0, 1, 0), which
  // the blending over the background never shows.
  vec3 boxMin = max(AABB_CLIP_MIN, vec3(-0.499));
  vec3 boxMax = min(AABB_CLIP_MAX, vec3(0.499));
  if (!IntersectBox(newRay(origin, direction, 0.0, 10000.0), boxMin, boxMax, tnear, tfar)) {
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
