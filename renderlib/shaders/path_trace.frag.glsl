#version 330 core
// The path-trace program: one Monte Carlo estimate per pixel of the light leaving
// the volume towards the camera, folded into the running mean read from
// tPreviousTexture. Variants (defined by GLPTVolumeShader from PathTraceOptions):
// KEEP_NONFINITE_SAMPLES, LUT_FROM_TEXTURES, SHADOW_MARCH_FROM_LIGHT,
// MARCH_EVERY_STEP, INDEPENDENT_SAMPLES, BINARY_SHADOW_TESTS, GLOBAL_MAJORANT,
// COUNT_VOLUME_READS.
//
// Beside the colour it folds the denoiser's guides into a second running mean
// (out_Features): the albedo chromaticity (CIE x, y) and depth of the scattering
// point, each times the hit indicator, and the squared luminance of the sample.
in vec2 vUv;
layout(location = 0) out vec4 out_FragColor;
layout(location = 1) out vec4 out_Features;

#include "common/constants.glsl"
const vec3 BLACK = vec3(0.0, 0.0, 0.0);
const vec3 WHITE = vec3(1.0, 1.0, 1.0);
#define ShaderType_Brdf 0
#define ShaderType_Phase 1
#ifndef NUM_LIGHTS
#error NUM_LIGHTS is defined by the program build from the scene's light count
#endif
#define UINT16_MAX 65535.0

#include "common/colour.glsl"
#include "common/camera.glsl"
#include "common/sampling.glsl"
#include "common/light.glsl"

struct CLightingSample
{
  float m_bsdfComponent;
  vec2 m_bsdfDir;
  vec2 m_lightPos;
  float m_lightComponent;
  float m_LightNum;
};

struct CVolumeShader
{
  int m_Type; // 0 BRDF, 1 phase function
  vec3 m_Kd;
  vec3 m_R;
  float m_Ior;
  float m_Exponent;
  vec3 m_Nn;
  vec3 m_Nu;
  vec3 m_Nv;
};

uniform Camera gCamera;
uniform Light gLights[NUM_LIGHTS];

uniform sampler3D volumeTexture;
uniform sampler2D tPreviousTexture;
uniform sampler2D tPreviousFeatures;
// Which of the independent sample series this renderer draws (0 unless a test asks
// for an independent estimate of the same view).
uniform float uSampleSeries;
uniform float uSampleCounter;
uniform float uFrameCounter;
uniform vec2 uResolution;

uniform vec3 gClippedAaBbMin;
uniform vec3 gClippedAaBbMax;
uniform float gDensityScale;
uniform float gStepSize;
uniform float gStepSizeShadow;
uniform vec3 gInvAaBbSize;
uniform int g_nChannels;
uniform int gShadingType;
uniform vec3 gGradientDeltaX;
uniform vec3 gGradientDeltaY;
uniform vec3 gGradientDeltaZ;
uniform float gInvGradientDelta;
uniform float gGradientFactor;
// Smallest march step the host allows; every march is bounded by the clipped
// box's diagonal at this step, so no step setting can hang a frame.
uniform float gMinStepSize;
// The largest table value x opacity among the shown slots: no step of any march
// absorbs more than this allows.
uniform float gMaxValueOpacity;

uniform sampler2D g_lutTexture[4];
uniform vec4 g_intensityMax;
uniform vec4 g_intensityMin;
uniform float g_opacity[4];
uniform vec3 g_emissive[4];
uniform vec3 g_diffuse[4];
uniform vec3 g_specular[4];
uniform float g_roughness[4];
// The four bound slots' tables, entry i of slot k in component k of element i,
// holding exactly what g_lutTexture[k] holds.
uniform vec4 gLutTable[256];
uniform float uShowLights;
// Per-brick bounds of value x opacity (MajorantGrid): texel (i, j, k) bounds every
// read the march makes at a point of brick (i, j, k), whose texture coordinates
// times gBrickScale lie in [i, i + 1) x [j, j + 1) x [k, k + 1). gBrickCount is the
// texture's size in bricks.
uniform sampler3D gMajorantGrid;
uniform vec3 gBrickScale;
uniform vec3 gBrickCount;

uvec2 gSeed;

// Random numbers are a function of the pixel, the iteration (the sample counter)
// and the series alone, so the same view renders the same image whatever was drawn
// before. The draws that matter most come in pairs from Owen-scrambled Sobol
// points, shuffled per pixel and pair (Burley's hash-based scrambling): over the
// iterations each pixel's pairs are stratified in 2-D, which lowers the variance of
// the pixel and lens positions, the free-path thresholds and the light and BRDF
// samples for the same work. Everything else (the march's candidate steps) takes
// the hash generator rand(), seeded per pixel and iteration.
uint gPixelSeed;
uint gIteration;

uint hashU(uint x)
{
  x ^= x >> 16u;
  x *= 0x7feb352du;
  x ^= x >> 15u;
  x *= 0x846ca68bu;
  x ^= x >> 16u;
  return x;
}

uint reverseBits(uint x)
{
  x = ((x >> 1u) & 0x55555555u) | ((x & 0x55555555u) << 1u);
  x = ((x >> 2u) & 0x33333333u) | ((x & 0x33333333u) << 2u);
  x = ((x >> 4u) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4u);
  x = ((x >> 8u) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8u);
  return (x >> 16u) | (x << 16u);
}

// Laine and Karras' permutation on bits already reversed, returned in the
// natural order: a nested uniform scramble.
uint scrambleReversed(uint x, uint seed)
{
  x += seed;
  x ^= x * 0x6c50b47cu;
  x ^= x * 0xb82f1e52u;
  x ^= x * 0xc7afe638u;
  x ^= x * 0x8d22f6e6u;
  return reverseBits(x);
}

// Laine and Karras' permutation: a nested uniform scramble of the reversed bits.
uint nestedUniformScramble(uint x, uint seed)
{
  return scrambleReversed(reverseBits(x), seed);
}

// The second Sobol dimension of an index, bit-reversed. Its generator matrix is
// Pascal's triangle mod 2: by Lucas' theorem bit m of the reversed value is the
// parity of the index bits k whose positions contain m (k & m == m), a sum over
// supersets that five shift-and-xor steps compute, where the direction-number
// loop takes one step per index bit.
uint sobolSecondReversed(uint index)
{
  uint y = index;
  y ^= (y >> 1u) & 0x55555555u;
  y ^= (y >> 2u) & 0x33333333u;
  y ^= (y >> 4u) & 0x0F0F0F0Fu;
  y ^= (y >> 8u) & 0x00FF00FFu;
  y ^= (y >> 16u) & 0x0000FFFFu;
  return y;
}

// In (0, 1): a free-path threshold -log(u) stays finite.
float unitFloat(uint x)
{
  return (float(x >> 8u) + 0.5) * (1.0 / 16777216.0);
}

float rand();

// The sample pairs of one path, by purpose.
#define PAIR_PIXEL 0
#define PAIR_LENS 1
#define PAIR_FREE_PATH 2
#define PAIR_BSDF_DIRECTION 3
#define PAIR_LIGHT_POSITION 4
#define PAIR_COMPONENT_AND_LIGHT 5
#define PAIR_SHADING_TYPE 6
#define PAIR_LIGHT_SHADOW 7
#define PAIR_BSDF_SHADOW 8

vec2 samplePair(int pair)
{
#ifdef INDEPENDENT_SAMPLES
  float a = rand();
  return vec2(a, rand());
#else
  uint seed = hashU(gPixelSeed ^ hashU(uint(pair) + 0x9e3779b9u));
  uint index = nestedUniformScramble(gIteration, seed);
  // The first dimension is the index reversed, so its scramble starts from the
  // index itself.
  uint x = scrambleReversed(index, hashU(seed ^ 0x68bc21ebu));
  uint y = scrambleReversed(sobolSecondReversed(index), hashU(seed ^ 0x02e5be93u));
  return vec2(unitFloat(x), unitFloat(y));
#endif
}

void seedSamples()
{
  uvec2 pixel = uvec2(gl_FragCoord.xy);
  gIteration = uint(max(uSampleCounter, 0.0));
  gPixelSeed = hashU(pixel.x ^ hashU(pixel.y ^ hashU(uint(max(uSampleSeries, 0.0)))));
  gSeed = uvec2(hashU(gPixelSeed ^ hashU(gIteration)), hashU(gPixelSeed + 0x9e3779b9u * (gIteration + 1u)));
}

float rand()
{
  gSeed += uvec2(1u);
  uvec2 q = 1103515245u * ((gSeed >> 1u) ^ (gSeed.yx));
  uint n = 1103515245u * ((q.x) ^ (q.y >> 3u));
  return float(n) * (1.0 / float(0xffffffffu));
}

bool IsBlack(vec3 v)
{
  return v.x == 0.0 && v.y == 0.0 && v.z == 0.0;
}

vec3 getUniformSphereSample(vec2 U)
{
  float z = 1.0 - 2.0 * U.x;
  float r = sqrt(max(0.0, 1.0 - z * z));
  float phi = 2.0 * PI * U.y;
  return vec3(r * cos(phi), r * sin(phi), z);
}

vec3 getCosineWeightedHemisphereSample(vec2 U)
{
  vec2 ret = getConcentricDiskSample(U);
  return vec3(ret.x, ret.y, sqrt(max(0.0, 1.0 - ret.x * ret.x - ret.y * ret.y)));
}

float SphericalTheta(vec3 w)
{
  return acos(clamp(w.y, -1.0, 1.0));
}

float SphericalPhi(vec3 w)
{
  float p = atan(w.z, w.x);
  return (p < 0.0) ? p + 2.0 * PI : p;
}

bool SameHemisphere(vec3 Ww1, vec3 Ww2)
{
  return Ww1.z * Ww2.z > 0.0;
}

vec3 SphericalDirection(float SinTheta, float CosTheta, float Phi)
{
  return vec3(SinTheta * cos(Phi), SinTheta * sin(Phi), CosTheta);
}

// pow() is undefined for a zero base with a non-positive exponent.
float safePow(float x, float e)
{
  return (x > 0.0) ? pow(x, e) : ((e > 0.0) ? 0.0 : 1.0);
}

vec3 Light_Le(Light light, vec2 UV)
{
  if (light.m_T == 0) {
    // A zero-size area light has no radiance of its own; its light reaches the
    // scene through the point-light limit in Light_SampleL.
    return (light.m_area > 0.0) ? RGBtoXYZ(light.m_color) / light.m_area : BLACK;
  }
  if (UV.y > 0.0) {
    return RGBtoXYZ(mix(light.m_colorMiddle, light.m_colorTop, abs(UV.y)));
  }
  return RGBtoXYZ(mix(light.m_colorMiddle, light.m_colorBottom, abs(UV.y)));
}

// Radiance from the light towards P, the density of choosing that light point,
// their ratio (LiOverPdf) and the shadow ray. Working with the ratio keeps a
// zero-size area light finite: it becomes a point light of the same power.
vec3 Light_SampleL(Light light, vec3 P, out Ray Rl, out float Pdf, out vec3 LiOverPdf, out bool isDelta,
                   vec2 lightPos)
{
  vec3 L = BLACK;
  Pdf = 0.0;
  LiOverPdf = BLACK;
  isDelta = false;
  vec3 Ro, Rd;
  if (light.m_T == 0) {
    Ro = light.m_P + ((-0.5 + lightPos.x) * light.m_width * light.m_U) +
         ((-0.5 + lightPos.y) * light.m_height * light.m_V);
    Rd = normalize(P - Ro);
    float cosL = dot(Rd, light.m_N);
    float dist2 = dot(P - Ro, P - Ro);
    if (cosL > 0.0 && dist2 > 0.0) {
      L = RGBtoXYZ(light.m_color);
      LiOverPdf = L * cosL / dist2;
      if (light.m_area > 0.0) {
        L /= light.m_area;
        Pdf = dist2 / (cosL * light.m_area);
      } else {
        // A delta light: no BRDF sample can hit it, so light sampling takes all
        // the weight.
        isDelta = true;
        Pdf = 1.0;
      }
    } else if (abs(cosL) > 0.0 && light.m_area > 0.0) {
      Pdf = dist2 / (abs(cosL) * light.m_area);
    }
  } else {
    Ro = light.m_P + light.m_skyRadius * getUniformSphereSample(lightPos);
    Rd = normalize(P - Ro);
    L = Light_Le(light, vec2(1.0) - 2.0 * lightPos);
    if (light.m_area > 0.0) {
      Pdf = light.m_skyRadius * light.m_skyRadius / light.m_area;
      LiOverPdf = L / Pdf;
    }
  }
  Rl = newRay(Ro, Rd, 0.0, length(P - Ro));
  return L;
}

bool Light_Intersect(Light light, inout Ray R, out float T, inout vec3 L)
{
  if (light.m_T == 0) {
    if (!(light.m_area > 0.0)) {
      return false;
    }
    float DotN = dot(R.m_D, light.m_N);
    if (DotN >= 0.0) {
      return false;
    }
    T = (-light.m_distance - dot(R.m_O, light.m_N)) / DotN;
    if (T < R.m_MinT || T > R.m_MaxT) {
      return false;
    }
    vec3 Pl = R.m_O + T * R.m_D;
    vec3 Wl = Pl - light.m_P;
    vec2 UV = vec2(dot(Wl, light.m_U), dot(Wl, light.m_V));
    if (abs(UV.x) > light.m_halfWidth || abs(UV.y) > light.m_halfHeight) {
      return false;
    }
    R.m_MaxT = T;
    L = RGBtoXYZ(light.m_color) / light.m_area;
    return true;
  }
  T = light.m_skyRadius;
  if (T < R.m_MinT || T > R.m_MaxT) {
    return false;
  }
  R.m_MaxT = T;
  vec2 UV = vec2(SphericalPhi(R.m_D) * INV_2_PI, SphericalTheta(R.m_D) * INV_PI);
  L = Light_Le(light, vec2(1.0) - 2.0 * UV);
  return true;
}

float Light_Pdf(Light light, vec3 P, vec3 Wi)
{
  if (light.m_T == 0) {
    Ray R = newRay(P, Wi, 0.0, 100000.0);
    float T = 0.0;
    vec3 L = BLACK;
    if (!Light_Intersect(light, R, T, L)) {
      return 0.0;
    }
    float c = abs(dot(light.m_N, -Wi));
    return (c > 0.0) ? T * T / (c * light.m_area) : 0.0;
  }
  return (light.m_area > 0.0) ? light.m_skyRadius * light.m_skyRadius / light.m_area : 0.0;
}

// The light at an index that may differ between fragments. Fragments are shaded
// in groups, and reading a uniform array at such an index gathers every member of
// the record for each fragment; reading each light at a constant index and
// choosing costs far less.
Light lightAt(int index)
{
  Light l = gLights[0];
  for (int i = 1; i < NUM_LIGHTS; ++i) {
    if (index == i) {
      l = gLights[i];
    }
  }
  return l;
}

int NearestLight(Ray R, inout vec3 LightColor, out vec3 Pl)
{
  int Hit = -1;
  float T = 0.0;
  Ray RayCopy = R;
  Pl = R.m_O;
  for (int i = 0; i < NUM_LIGHTS; i++) {
    if (Light_Intersect(gLights[i], RayCopy, T, LightColor)) {
      Pl = R.m_O + T * R.m_D;
      Hit = i;
    }
  }
  return Hit;
}

vec3 WorldToLocal(CVolumeShader s, vec3 W)
{
  return vec3(dot(W, s.m_Nu), dot(W, s.m_Nv), dot(W, s.m_Nn));
}

vec3 LocalToWorld(CVolumeShader s, vec3 W)
{
  return s.m_Nu * W.x + s.m_Nv * W.y + s.m_Nn * W.z;
}

vec3 Lambertian_F(vec3 Kd)
{
  return Kd * INV_PI;
}

float Lambertian_Pdf(vec3 Wo, vec3 Wi)
{
  return SameHemisphere(Wo, Wi) ? abs(Wi.z) * INV_PI : 0.0;
}

vec3 Lambertian_SampleF(vec3 Kd, vec3 Wo, out vec3 Wi, out float Pdf, vec2 U)
{
  Wi = getCosineWeightedHemisphereSample(U);
  if (Wo.z < 0.0) {
    Wi.z = -Wi.z;
  }
  Pdf = Lambertian_Pdf(Wo, Wi);
  return Lambertian_F(Kd);
}

float Blinn_D(float e, vec3 wh)
{
  return (e + 2.0) * INV_2_PI * safePow(abs(wh.z), e);
}

vec3 Microfacet_F(vec3 R, float e, vec3 wo, vec3 wi)
{
  float cosThetaO = abs(wo.z);
  float cosThetaI = abs(wi.z);
  if (cosThetaI == 0.0 || cosThetaO == 0.0) {
    return BLACK;
  }
  vec3 wh = wi + wo;
  if (IsBlack(wh)) {
    return BLACK;
  }
  wh = normalize(wh);
  float woDotWh = abs(dot(wo, wh));
  if (woDotWh == 0.0) {
    return BLACK;
  }
  float NdotWh = abs(wh.z);
  float G = min(1.0, min((2.0 * NdotWh * cosThetaO / woDotWh), (2.0 * NdotWh * cosThetaI / woDotWh)));
  return R * Blinn_D(e, wh) * G / (4.0 * cosThetaI * cosThetaO);
}

float Blinn_Pdf(float e, vec3 wo, vec3 wi)
{
  if (!SameHemisphere(wo, wi)) {
    return 0.0;
  }
  vec3 wsum = wo + wi;
  if (IsBlack(wsum)) {
    return 0.0;
  }
  vec3 wh = normalize(wsum);
  float woDotWh = dot(wo, wh);
  if (woDotWh <= 0.0) {
    return 0.0;
  }
  float costheta = abs(wh.z);
  return ((e + 1.0) * safePow(costheta, e)) / (2.0 * PI * 4.0 * woDotWh);
}

void Blinn_SampleF(float e, vec3 wo, out vec3 wi, out float Pdf, vec2 U)
{
  float costheta = safePow(U.x, 1.0 / (e + 1.0));
  float sintheta = sqrt(max(0.0, 1.0 - costheta * costheta));
  float phi = U.y * 2.0 * PI;
  vec3 wh = SphericalDirection(sintheta, costheta, phi);
  if (!SameHemisphere(wo, wh)) {
    wh = -wh;
  }
  float woDotWh = dot(wo, wh);
  wi = -wo + 2.0 * woDotWh * wh;
  Pdf = (woDotWh <= 0.0) ? 0.0 : ((e + 1.0) * safePow(costheta, e)) / (2.0 * PI * 4.0 * woDotWh);
}

vec3 Shader_F(CVolumeShader s, vec3 Wo, vec3 Wi)
{
  if (s.m_Type == ShaderType_Brdf) {
    vec3 wo = WorldToLocal(s, Wo);
    vec3 wi = WorldToLocal(s, Wi);
    return Lambertian_F(s.m_Kd) + Microfacet_F(s.m_R, s.m_Exponent, wo, wi);
  }
  return s.m_Kd * INV_PI;
}

float Shader_Pdf(CVolumeShader s, vec3 Wo, vec3 Wi)
{
  if (s.m_Type == ShaderType_Brdf) {
    vec3 wo = WorldToLocal(s, Wo);
    vec3 wi = WorldToLocal(s, Wi);
    return Lambertian_Pdf(wo, wi) + Blinn_Pdf(s.m_Exponent, wo, wi);
  }
  return INV_4_PI;
}

vec3 Shader_SampleF(CVolumeShader s, vec3 Wo, out vec3 Wi, out float Pdf, CLightingSample S)
{
  if (s.m_Type == ShaderType_Brdf) {
    vec3 wo = WorldToLocal(s, Wo);
    vec3 wi;
    if (S.m_bsdfComponent <= 0.5) {
      Lambertian_SampleF(s.m_Kd, wo, wi, Pdf, S.m_bsdfDir);
    } else {
      Blinn_SampleF(s.m_Exponent, wo, wi, Pdf, S.m_bsdfDir);
    }
    Pdf += Lambertian_Pdf(wo, wi) + Blinn_Pdf(s.m_Exponent, wo, wi);
    Wi = LocalToWorld(s, wi);
    return Lambertian_F(s.m_Kd) + Microfacet_F(s.m_R, s.m_Exponent, wo, wi);
  }
  Wi = getUniformSphereSample(S.m_bsdfDir);
  Pdf = INV_4_PI;
  return s.m_Kd * INV_PI;
}

float PowerHeuristic(float nf, float fPdf, float ng, float gPdf)
{
  float f = nf * fPdf;
  float g = ng * gPdf;
  return (f * f) / (f * f + g * g);
}

// Per-fragment constants of the volume lookup, set once in main() so that no
// march step recomputes them.
vec4 gIntensityScale;  // 65535 / (max - min) per slot; 0 for a constant channel,
                       // which then reads as 0 instead of dividing by zero
vec4 gIntensityOffset; // -min / (max - min)
vec4 gSlotOpacity;     // g_opacity as a vector
int gNumSlots;         // min(g_nChannels, 4), at least 0

void initVolumeLookup()
{
  vec4 range = g_intensityMax - g_intensityMin;
  for (int k = 0; k < 4; ++k) {
    float inv = (range[k] > 0.0) ? 1.0 / range[k] : 0.0;
    gIntensityScale[k] = UINT16_MAX * inv;
    gIntensityOffset[k] = -g_intensityMin[k] * inv;
  }
  gNumSlots = clamp(g_nChannels, 0, 4);
  gSlotOpacity = vec4(g_opacity[0], g_opacity[1], g_opacity[2], g_opacity[3]);
}

// Normalised intensities of the four slots at a texture coordinate: one fetch.
#ifdef COUNT_VOLUME_READS
// Volume fetches of this sample: what a benchmark measures the marches' work by.
float gVolumeReads = 0.0;
#endif

vec4 normalizedAt(vec3 tc)
{
#ifdef COUNT_VOLUME_READS
  gVolumeReads += 1.0;
#endif
  return textureLod(volumeTexture, tc, 0.0) * gIntensityScale + gIntensityOffset;
}

// The strongest slot's table value at a texture coordinate. Unused slots read 0
// and never win.
float lutMaxAt(vec3 tc, out int ch)
{
  vec4 n = normalizedAt(tc);
  vec4 v = vec4(0.0);
#ifdef LUT_FROM_TEXTURES
  if (gNumSlots > 0) {
    v.x = textureLod(g_lutTexture[0], vec2(n.x, 0.5), 0.0).r;
  }
  if (gNumSlots > 1) {
    v.y = textureLod(g_lutTexture[1], vec2(n.y, 0.5), 0.0).r;
  }
  if (gNumSlots > 2) {
    v.z = textureLod(g_lutTexture[2], vec2(n.z, 0.5), 0.0).r;
  }
  if (gNumSlots > 3) {
    v.w = textureLod(g_lutTexture[3], vec2(n.w, 0.5), 0.0).r;
  }
#else
  // The tables' linear filter with clamp-to-edge, applied to their uniform copy:
  // texels floor(u * 256 - 0.5) and the next, weighted by the fraction. Far
  // cheaper per step than a texture fetch per slot. Unused slots' tables are 0,
  // so skipping them (the same branch for every fragment) changes nothing.
  vec4 x = clamp(n * 256.0 - 0.5, 0.0, 255.0);
  ivec4 i0 = clamp(ivec4(x), 0, 255);
  ivec4 i1 = min(i0 + 1, 255);
  vec4 f = x - vec4(i0);
  if (gNumSlots > 0) {
    v.x = mix(gLutTable[i0.x].x, gLutTable[i1.x].x, f.x);
  }
  if (gNumSlots > 1) {
    v.y = mix(gLutTable[i0.y].y, gLutTable[i1.y].y, f.y);
  }
  if (gNumSlots > 2) {
    v.z = mix(gLutTable[i0.z].z, gLutTable[i1.z].z, f.z);
  }
  if (gNumSlots > 3) {
    v.w = mix(gLutTable[i0.w].w, gLutTable[i1.w].w, f.w);
  }
#endif
  // Strictly greater, from 0 and slot 0: ties keep the lower slot.
  float maxIn = 0.0;
  ch = 0;
  if (v.x > maxIn) {
    maxIn = v.x;
  }
  if (v.y > maxIn) {
    maxIn = v.y;
    ch = 1;
  }
  if (v.z > maxIn) {
    maxIn = v.z;
    ch = 2;
  }
  if (v.w > maxIn) {
    maxIn = v.w;
    ch = 3;
  }
  return maxIn;
}

// lutMaxAt and the winning slot's opacity, chosen without indexing by a
// per-fragment slot (which would read the vector through memory).
float lutMaxAt(vec3 tc, out float opacity)
{
  int ch;
  float v = lutMaxAt(tc, ch);
  opacity = gSlotOpacity.x;
  opacity = (ch == 1) ? gSlotOpacity.y : opacity;
  opacity = (ch == 2) ? gSlotOpacity.z : opacity;
  opacity = (ch == 3) ? gSlotOpacity.w : opacity;
  return v;
}

float GetNormalizedIntensityMax4ch(vec3 P, out int ch)
{
  return lutMaxAt(P * gInvAaBbSize, ch);
}

float GetNormalizedIntensity(vec3 P, int ch)
{
  return normalizedAt(P * gInvAaBbSize)[ch];
}

vec3 Gradient(vec3 P, int ch)
{
  vec3 Gradient;
  Gradient.x = (GetNormalizedIntensity(P + gGradientDeltaX, ch) - GetNormalizedIntensity(P - gGradientDeltaX, ch)) *
               gInvGradientDelta;
  Gradient.y = (GetNormalizedIntensity(P + gGradientDeltaY, ch) - GetNormalizedIntensity(P - gGradientDeltaY, ch)) *
               gInvGradientDelta;
  Gradient.z = (GetNormalizedIntensity(P + gGradientDeltaZ, ch) - GetNormalizedIntensity(P - gGradientDeltaZ, ch)) *
               gInvGradientDelta;
  return Gradient;
}

float GetOpacity(float intensity, int ch)
{
  return intensity * gSlotOpacity[ch];
}

// Steps needed to cross the clipped box at the smallest allowed step, plus two:
// the bound of every march.
int marchStepLimit(float tmin, float tmax, float step)
{
  float diag = length(gClippedAaBbMax - gClippedAaBbMin);
  float span = clamp(tmax - tmin, 0.0, diag);
  return int(span / step) + 2;
}

// Optical depth of one step, in units of the exponential threshold: density x
// (density x step) x value x opacity.
float stepDepthScale(float step)
{
  return gDensityScale * (gDensityScale * step);
}

// The chance that a step of optical depth a blocks: 1 - exp(-a), kept accurate
// where exp(-a) rounds to 1.
float stepHitProbability(float a)
{
  return (a < 1e-3) ? a * (1.0 - 0.5 * a) : 1.0 - exp(-a);
}

#ifdef MARCH_EVERY_STEP
// The free-path march in texture space: from t to tmax in steps, summing density
// x opacity x step until it reaches S = E / density. Returns whether it did, and
// the t of the point where it did. Shadow tests march the same way in
// marchShadowTests.
bool marchToFreePath(Ray R, float t, float tmax, float step, float E, out float tHit)
{
  float S = E / gDensityScale;
  vec3 tcO = R.m_O * gInvAaBbSize;
  vec3 tcD = R.m_D * gInvAaBbSize;
  float sigmaStep = gDensityScale * step;
  float Sum = 0.0;
  tHit = t;
  int limit = marchStepLimit(t, tmax, step);
  for (int i = 0; i < limit; ++i) {
    if (t > tmax) {
      return false;
    }
    float opacity;
    float value = lutMaxAt(tcO + t * tcD, opacity);
    Sum += sigmaStep * value * opacity;
    tHit = t;
    t += step;
    if (Sum >= S) {
      return true;
    }
  }
  return false;
}
#else
// The candidate steps of a march over the jittered grid of steps t0 + c step
// (c = 0, 1, ... below limit, t <= tmax), walked brick by brick. A step blocks on
// its own with probability p(a_c) = 1 - exp(-a_c), a_c its optical depth. In a
// brick whose steps all have a_c <= aB, each step is a candidate with probability
// p(aB), independently, and a candidate blocks with probability p(a_c) / p(aB):
// together exactly p(a_c). The gap to the next candidate is then geometric,
// floor(E / aB) steps for an exponential E; a brick's steps that the gap passes
// over use up (steps) x aB of E, and what is left is again exponential (the
// exponential forgets), so the walk goes on into the next brick with it. A brick
// whose bound is 0 is crossed without a read. The volume is read at candidates
// alone. GLOBAL_MAJORANT takes one bound, the largest of the whole volume, for
// every step: the reference the per-brick bounds are checked against.
struct StepWalk
{
  vec3 qO; // the ray in brick coordinates: q(t) = qO + t qD
  vec3 qD;
  vec3 cell;     // the current brick
  vec3 tNext;    // t at which the ray leaves the current brick, per axis
  vec3 tDelta;   // t across one brick, per axis
  vec3 cellStep; // -1, 0 or 1 per axis
  float t0;
  float step;
  float tmax;
  float limit;
  float depthScale;
  float c;    // the first step not yet passed
  float cEnd; // the first step beyond the current brick
  float a;    // the current brick's bound of a step's optical depth
  float E;    // what is left of the exponential threshold
  bool drawE; // E is used up: draw the next one before going on
};

// The brick's bound of a step's optical depth; outside the grid the volume's.
float brickDepthBound(StepWalk w)
{
#ifdef GLOBAL_MAJORANT
  return w.depthScale * gMaxValueOpacity;
#else
  if (any(lessThan(w.cell, vec3(0.0))) || any(greaterThanEqual(w.cell, gBrickCount))) {
    return w.depthScale * gMaxValueOpacity;
  }
  return w.depthScale * min(texelFetch(gMajorantGrid, ivec3(w.cell), 0).r, gMaxValueOpacity);
#endif
}

// The steps of the current brick: up to the first step at or past the brick's exit.
void enterBrick(inout StepWalk w)
{
#ifdef GLOBAL_MAJORANT
  w.cEnd = w.limit;
#else
  float tExit = min(w.tNext.x, min(w.tNext.y, w.tNext.z));
  w.cEnd = clamp(ceil((tExit - w.t0) / w.step), w.c, w.limit);
#endif
  w.a = brickDepthBound(w);
}

StepWalk beginWalk(vec3 tcO, vec3 tcD, float t0, float tmax, float step, int limit, float depthScale, float E)
{
  StepWalk w;
  w.qO = tcO * gBrickScale;
  w.qD = tcD * gBrickScale;
  w.t0 = t0;
  w.step = step;
  w.tmax = tmax;
  w.limit = float(limit);
  w.depthScale = depthScale;
  w.c = 0.0;
  w.E = E;
  w.drawE = false;
  vec3 q = w.qO + t0 * w.qD;
  w.cell = clamp(floor(q), vec3(0.0), max(gBrickCount - 1.0, vec3(0.0)));
  for (int i = 0; i < 3; ++i) {
    if (abs(w.qD[i]) > 1e-20) {
      w.cellStep[i] = sign(w.qD[i]);
      w.tDelta[i] = 1.0 / abs(w.qD[i]);
      w.tNext[i] = (w.cell[i] + max(w.cellStep[i], 0.0) - w.qO[i]) / w.qD[i];
    } else {
      w.cellStep[i] = 0.0;
      w.tDelta[i] = 1e30;
      w.tNext[i] = 1e30;
    }
  }
  enterBrick(w);
  return w;
}

// The next candidate step: its t and the bound p(aB) of its brick. False when the
// walk reaches its end without one.
bool nextCandidate(inout StepWalk w, out float t, out float pBound)
{
  t = w.t0;
  pBound = 1.0;
  if (w.drawE) {
    w.E = -log(rand());
    w.drawE = false;
  }
  int bricks = int(gBrickCount.x + gBrickCount.y + gBrickCount.z) + 4;
  for (int b = 0; b < bricks; ++b) {
    if (w.c >= w.limit || w.t0 + w.c * w.step > w.tmax) {
      return false;
    }
    if (w.a > 0.0) {
      float k = floor(w.E / w.a);
      if (w.c + k < w.cEnd) {
        float ci = w.c + k;
        t = w.t0 + ci * w.step;
        if (t > w.tmax) {
          return false;
        }
        pBound = stepHitProbability(w.a);
        w.c = ci + 1.0;
        w.drawE = true;
        return true;
      }
      w.E -= (w.cEnd - w.c) * w.a;
    }
#ifdef GLOBAL_MAJORANT
    return false;
#else
    w.c = w.cEnd;
    // The DDA step into the brick the ray enters next.
    if (w.tNext.x <= w.tNext.y && w.tNext.x <= w.tNext.z) {
      w.cell.x += w.cellStep.x;
      w.tNext.x += w.tDelta.x;
    } else if (w.tNext.y <= w.tNext.z) {
      w.cell.y += w.cellStep.y;
      w.tNext.y += w.tDelta.y;
    } else {
      w.cell.z += w.cellStep.z;
      w.tNext.z += w.tDelta.z;
    }
    enterBrick(w);
#endif
  }
  return false;
}

// The free-path march: the first candidate that blocks, by the walk above.
// Returns whether a step blocked, and its t.
bool marchToFreePath(Ray R, float t0, float tmax, float step, float E, out float tHit)
{
  vec3 tcO = R.m_O * gInvAaBbSize;
  vec3 tcD = R.m_D * gInvAaBbSize;
  float depthScale = stepDepthScale(step);
  tHit = t0;
  if (!(depthScale * gMaxValueOpacity > 0.0)) {
    return false; // no step absorbs
  }
  int limit = marchStepLimit(t0, tmax, step);
  StepWalk w = beginWalk(tcO, tcD, t0, tmax, step, limit, depthScale, E);
  for (int i = 0; i < limit; ++i) {
    float t;
    float pBound;
    if (!nextCandidate(w, t, pBound)) {
      return false;
    }
    float opacity;
    float value = lutMaxAt(tcO + t * tcD, opacity);
    tHit = t;
    if (rand() * pBound < stepHitProbability(depthScale * value * opacity)) {
      return true;
    }
  }
  return false;
}
#endif

// Free-path sampling by ray march: the scattering point on R, if any.
bool SampleDistanceRM(Ray R, vec2 u, out vec3 Ps)
{
  float MinT;
  float MaxT;
  Ps = R.m_O;
  if (!IntersectBox(R, gClippedAaBbMin, gClippedAaBbMax, MinT, MaxT)) {
    return false;
  }
  MinT = max(MinT, R.m_MinT);
  MaxT = min(MaxT, R.m_MaxT);

  float E = -log(u.x);
  float step = max(gStepSize, gMinStepSize);
  MinT += u.y * step;
  if (!(gDensityScale > 0.0)) {
    return false; // nothing can scatter
  }
  float tHit;
  bool hit = marchToFreePath(R, MinT, MaxT, step, E, tHit);
  Ps = R.m_O + tHit * R.m_D;
  return hit;
}

// A shadow test set up and waiting to be marched: the ray's segment inside the
// clipped box in texture space, and the optical depth S that blocks it.
struct ShadowTest
{
  vec3 tcO;
  vec3 tcD;
  float t;
  float tmax;
  float E; // the exponential threshold, in units of optical depth
  int limit;
  bool pending; // false: nothing to march, the ray is not blocked
};

// Sets up the test of whether R is blocked before it leaves the box; u gives the
// optical depth threshold and the start's jitter.
ShadowTest beginShadowTest(Ray R, vec2 u)
{
  ShadowTest m;
  m.tcO = vec3(0.0);
  m.tcD = vec3(0.0);
  m.t = 0.0;
  m.tmax = -1.0;
  m.E = 0.0;
  m.limit = 0;
  m.pending = false;
  float MinT;
  float MaxT;
  if (!IntersectBox(R, gClippedAaBbMin, gClippedAaBbMax, MinT, MaxT)) {
    return m;
  }
  MinT = max(MinT, R.m_MinT);
  MaxT = min(MaxT, R.m_MaxT);

  float E = -log(u.x);
  float step = max(gStepSizeShadow, gMinStepSize);
  MinT += u.y * step;
  if (!(stepDepthScale(step) * gMaxValueOpacity > 0.0)) {
    return m; // nothing absorbs
  }
  m.tcO = R.m_O * gInvAaBbSize;
  m.tcD = R.m_D * gInvAaBbSize;
  m.t = MinT;
  m.tmax = MaxT;
  m.E = E;
  m.limit = marchStepLimit(MinT, MaxT, step);
  m.pending = true;
  return m;
}

// The shadow ray between a scattering point P and a point Pl on a light, marched
// from P towards the light. Its transmittance (or, with blocking tests, whether
// the optical depth summed over its jittered samples reaches the threshold E)
// depends on the whole segment, and a uniformly jittered grid of samples has the
// same distribution from either end. Starting at P, which lies in dense material,
// the estimate falls to 0 (or the ray blocks) within a few steps where marching in
// from the light crosses the whole sparse volume first.
Ray shadowRay(vec3 P, vec3 Pl)
{
#ifdef SHADOW_MARCH_FROM_LIGHT
  return newRay(Pl, normalize(P - Pl), 0.0, length(P - Pl));
#else
  return newRay(P, normalize(Pl - P), 0.0, length(P - Pl));
#endif
}

// Weights below this go to Russian roulette in the ratio-tracked shadow march:
// survive with probability w / kRouletteWeight at weight kRouletteWeight, else 0.
// The expectation is kept; the march ends soon after the light is mostly blocked.
const float kRouletteWeight = 0.125;

// Both shadow tests of a sample in one loop: each fragment marches the first test,
// then the second. Fragments run in groups that step together, so a group costs
// as many steps as its busiest fragment needs for both tests, not the sum of the
// two busiest. Returns an unbiased estimate of each ray's transmittance, the
// chance that the light passes: prod_i exp(-a_i) over the steps of the ray.
//
// By default each candidate step (as in marchToFreePath, each step of a brick a
// candidate with probability p(aB)) multiplies the weight by 1 - p(a_i) / p(aB) and
// the march goes on (ratio tracking): the expected factor of a step is
// (1 - p(aB)) + p(aB) (1 - p(a_i) / p(aB)) = exp(-a_i), and steps are
// independent, so the product is the transmittance in expectation, as the 0 / 1
// outcome of a blocking test is, with a fraction of its variance where rays are
// partly blocked. MARCH_EVERY_STEP sums every step and returns exp(-sum) exactly.
// BINARY_SHADOW_TESTS returns the 0 / 1 outcome of the blocking test: the
// reference the estimates are checked against.
void marchShadowTests(ShadowTest a, ShadowTest b, out float transmittanceA, out float transmittanceB)
{
  transmittanceA = 1.0;
  transmittanceB = 1.0;
  float step = max(gStepSizeShadow, gMinStepSize);
  int test = a.pending ? 0 : (b.pending ? 1 : 2);
  ShadowTest m = a.pending ? a : b;
  int bound = a.limit + b.limit + 2;
  float weight = 1.0;
#ifdef MARCH_EVERY_STEP
  float sigmaStep = gDensityScale * step;
  float S = m.E / gDensityScale;
  float Sum = 0.0;
  int i = 0;
#else
  // Candidate steps as in marchToFreePath.
  float depthScale = stepDepthScale(step);
  StepWalk w = beginWalk(m.tcO, m.tcD, m.t, m.tmax, step, m.limit, depthScale, m.E);
#endif
  for (int k = 0; k < bound && test < 2; ++k) {
    bool done = false;
#ifdef MARCH_EVERY_STEP
    if (i >= m.limit || m.t > m.tmax) {
      done = true;
#ifndef BINARY_SHADOW_TESTS
      weight = exp(-gDensityScale * Sum);
#endif
    } else {
      float opacity;
      float value = lutMaxAt(m.tcO + m.t * m.tcD, opacity);
      Sum += sigmaStep * value * opacity;
      m.t += step;
      ++i;
#ifdef BINARY_SHADOW_TESTS
      if (Sum >= S) {
        done = true;
        weight = 0.0;
      }
#else
      // exp(-88) is below the smallest normal float: the light is gone.
      if (gDensityScale * Sum > 88.0) {
        done = true;
        weight = 0.0;
      }
#endif
    }
#else
    float t;
    float pBound;
    if (!nextCandidate(w, t, pBound)) {
      done = true;
    } else {
      float opacity;
      float value = lutMaxAt(m.tcO + t * m.tcD, opacity);
      float p = stepHitProbability(depthScale * value * opacity);
#ifdef BINARY_SHADOW_TESTS
      if (rand() * pBound < p) {
        done = true;
        weight = 0.0;
      }
#else
      weight *= max(1.0 - p / pBound, 0.0);
      if (weight < kRouletteWeight) {
        if (rand() * kRouletteWeight < weight) {
          weight = kRouletteWeight;
        } else {
          done = true;
          weight = 0.0;
        }
      }
#endif
    }
#endif
    if (done) {
      if (test == 0) {
        transmittanceA = weight;
        test = b.pending ? 1 : 2;
        m = b;
        weight = 1.0;
#ifdef MARCH_EVERY_STEP
        S = m.E / gDensityScale;
        Sum = 0.0;
        i = 0;
#else
        w = beginWalk(m.tcO, m.tcD, m.t, m.tmax, step, m.limit, depthScale, m.E);
#endif
      } else {
        transmittanceB = weight;
        test = 2;
      }
    }
  }
}

// Any unit vector perpendicular to N, for when N is parallel to the eye direction.
vec3 perpendicularTo(vec3 N)
{
  vec3 a = (abs(N.x) < 0.9) ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 0.0);
  return normalize(cross(N, a));
}

vec3 EstimateDirectLight(int shaderType, int ch, int lightIndex, CLightingSample LS, vec3 Wo, vec3 Pe, vec3 N)
{
  Light light = lightAt(lightIndex);
  vec3 Ld = BLACK;

  vec3 nu = cross(N, Wo);
  nu = (dot(nu, nu) > 0.0) ? normalize(nu) : perpendicularTo(N);
  vec3 nv = normalize(cross(N, nu));
  CVolumeShader Shader;
  Shader.m_Type = shaderType;
  Shader.m_Kd = RGBtoXYZ(g_diffuse[ch]);
  Shader.m_R = RGBtoXYZ(g_specular[ch]);
  Shader.m_Ior = 2.5;
  Shader.m_Exponent = max(g_roughness[ch], 0.0);
  Shader.m_Nn = N;
  Shader.m_Nu = nu;
  Shader.m_Nv = nv;

  // Both estimates are set up first and their shadow tests marched together; the
  // random numbers are drawn in the order the estimates use them.
  float LightPdf = 1.0;
  float ShaderPdf = 1.0;
  Ray Rl;
  vec3 LiOverPdf;
  bool isDelta;
  vec3 Li = Light_SampleL(light, Pe, Rl, LightPdf, LiOverPdf, isDelta, LS.m_lightPos);
  vec3 Wi = -Rl.m_D;
  vec3 F = Shader_F(Shader, Wo, Wi);
  ShaderPdf = Shader_Pdf(Shader, Wo, Wi);
  // Light sampling.
  bool useLightSample = !IsBlack(Li) && ShaderPdf > 0.0 && LightPdf > 0.0;
  ShadowTest shadowL;
  shadowL.pending = false;
  shadowL.limit = 0;
  vec3 LdLight = BLACK;
  if (useLightSample) {
    shadowL = beginShadowTest(shadowRay(Pe, Rl.m_O), samplePair(PAIR_LIGHT_SHADOW));
    float WeightMIS = isDelta ? 1.0 : PowerHeuristic(1.0, LightPdf, 1.0, ShaderPdf);
    if (shaderType == ShaderType_Brdf) {
      LdLight = F * LiOverPdf * abs(dot(Wi, N)) * WeightMIS;
    } else {
      LdLight = F * LiOverPdf * WeightMIS;
    }
  }

  // Shader sampling.
  F = Shader_SampleF(Shader, Wo, Wi, ShaderPdf, LS);
  bool useShaderSample = false;
  ShadowTest shadowS;
  shadowS.pending = false;
  shadowS.limit = 0;
  vec3 LdShader = BLACK;
  if (!IsBlack(F) && ShaderPdf > 0.0) {
    vec3 Pl;
    int n = NearestLight(newRay(Pe, Wi, 0.0, 1000000.0), Li, Pl);
    if (n > -1) {
      LightPdf = Light_Pdf(lightAt(n), Pe, Wi);
      if (LightPdf > 0.0 && !IsBlack(Li)) {
        useShaderSample = true;
        shadowS = beginShadowTest(shadowRay(Pe, Pl), samplePair(PAIR_BSDF_SHADOW));
        float WeightMIS = PowerHeuristic(1.0, ShaderPdf, 1.0, LightPdf);
        if (shaderType == ShaderType_Brdf) {
          LdShader = F * Li * abs(dot(Wi, N)) * WeightMIS / ShaderPdf;
        } else {
          LdShader = F * Li * WeightMIS / ShaderPdf;
        }
      }
    }
  }

  float transmittanceL;
  float transmittanceS;
  marchShadowTests(shadowL, shadowS, transmittanceL, transmittanceS);
  if (useLightSample) {
    Ld += LdLight * transmittanceL;
  }
  if (useShaderSample) {
    Ld += LdShader * transmittanceS;
  }
  return Ld;
}

vec3 UniformSampleOneLight(int shaderType, int ch, vec3 Wo, vec3 Pe, vec3 N)
{
  CLightingSample LS;
  vec2 componentAndLight = samplePair(PAIR_COMPONENT_AND_LIGHT);
  LS.m_bsdfComponent = componentAndLight.x;
  LS.m_bsdfDir = samplePair(PAIR_BSDF_DIRECTION);
  LS.m_lightPos = samplePair(PAIR_LIGHT_POSITION);
  LS.m_lightComponent = samplePair(PAIR_SHADING_TYPE).y;
  LS.m_LightNum = componentAndLight.y;
  int WhichLight = min(int(floor(LS.m_LightNum * float(NUM_LIGHTS))), NUM_LIGHTS - 1);
  return float(NUM_LIGHTS) * EstimateDirectLight(shaderType, ch, WhichLight, LS, Wo, Pe, N);
}

// CIE x, y of an albedo (XYZ); white for black.
vec2 chromaticity(vec3 xyz)
{
  float s = xyz.x + xyz.y + xyz.z;
  return (s > 0.0) ? xyz.xy / s : vec2(0.3127, 0.3290);
}

// The radiance of one sample (XYZ, hit indicator) and the denoiser's guides of it:
// albedo chromaticity and depth of the scattering point, 0 where nothing scattered.
vec4 CalculateRadiance(out vec3 guides)
{
  guides = vec3(0.0);
  vec2 UV = vUv * uResolution + samplePair(PAIR_PIXEL);
  Ray Re = GenerateCameraRay(gCamera, UV, samplePair(PAIR_LENS));

  vec3 Pe;
  if (!SampleDistanceRM(Re, samplePair(PAIR_FREE_PATH), Pe)) {
    return vec4(0.0, 0.0, 0.0, 0.0);
  }

  vec3 Li = BLACK;
  vec3 Pl;
  float depth = length(Pe - Re.m_O);
  if (NearestLight(newRay(Re.m_O, Re.m_D, 0.0, depth), Li, Pl) > -1) {
    guides = vec3(chromaticity(vec3(1.0)), length(Pl - Re.m_O));
    return vec4(Li, 1.0);
  }

  int ch = 0;
  GetNormalizedIntensityMax4ch(Pe, ch);
  vec3 Lv = RGBtoXYZ(g_emissive[ch]);
  guides = vec3(chromaticity(RGBtoXYZ(g_diffuse[ch])), depth);

  vec3 gradient = Gradient(Pe, ch);
  float gradLen = length(gradient);
  vec3 Wo = normalize(-Re.m_D);
  // A flat neighbourhood has no surface orientation: use a fixed normal and the
  // phase function rather than normalising a zero vector.
  bool flatRegion = !(gradLen > 0.0);
  vec3 N = flatRegion ? vec3(0.0, 0.0, 1.0) : gradient / gradLen;

  if (flatRegion) {
    Lv += 0.5 * UniformSampleOneLight(ShaderType_Phase, ch, Wo, Pe, N);
  } else if (gShadingType == 0) {
    Lv += UniformSampleOneLight(ShaderType_Brdf, ch, Wo, Pe, N);
  } else if (gShadingType == 1) {
    Lv += 0.5 * UniformSampleOneLight(ShaderType_Phase, ch, Wo, Pe, N);
  } else {
    float GradMag = gradLen;
    float PdfBrdf = (1.0 - exp(-gGradientFactor * GradMag));
    if (samplePair(PAIR_SHADING_TYPE).x < PdfBrdf) {
      Lv += UniformSampleOneLight(ShaderType_Brdf, ch, Wo, Pe, N);
    } else {
      Lv += 0.5 * UniformSampleOneLight(ShaderType_Phase, ch, Wo, Pe, N);
    }
  }
  return vec4(Lv, 1.0);
}

bool isFinite(vec4 v)
{
  return !any(isnan(v)) && !any(isinf(v));
}

void main()
{
  seedSamples();
  initVolumeLookup();

  vec3 guides;
  vec4 pixelColor = CalculateRadiance(guides);
  vec4 pixelFeatures = vec4(guides, pixelColor.y * pixelColor.y);
  vec4 previousColor = texture(tPreviousTexture, vUv);
  vec4 previousFeatures = texture(tPreviousFeatures, vUv);
  if (uSampleCounter < 1.0) {
    previousColor = vec4(0.0, 0.0, 0.0, 0.0);
    previousFeatures = vec4(0.0, 0.0, 0.0, 0.0);
  }
#ifndef KEEP_NONFINITE_SAMPLES
  // A non-finite sample would stay in the running mean forever: drop it.
  if (!isFinite(pixelColor) || !isFinite(pixelFeatures)) {
    pixelColor = previousColor;
    pixelFeatures = previousFeatures;
  }
#endif
#ifdef COUNT_VOLUME_READS
  // The running mean of the reads (in every component) instead of the radiance.
  pixelColor = vec4(gVolumeReads);
#endif
  out_FragColor = previousColor + (pixelColor - previousColor) / max(uSampleCounter, 1.0);
  out_Features = previousFeatures + (pixelFeatures - previousFeatures) / max(uSampleCounter, 1.0);
}
