// A ray and its parametric range [m_MinT, m_MaxT] along the direction m_D.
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

// Slab test against the axis-aligned box [boxMin, boxMax]: the entry and exit
// distances along R (the entry may be negative when R starts inside). True when
// the ray's line crosses the box.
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
