// The LOD queries of every sampler kind, shared by a kernel and a fragment shader: at the
// position `at` (the invocation's or the pixel's, 0 to 3 along each axis of a 4x4 block), query
// q of kind k takes the coordinates origin + dx * at.x + dy * at.y from the uniform block
// (three vectors a query, QUERIES queries a kind) and writes its two values to
// v[(KINDS * QUERIES) * block + QUERIES * k + q].
#define KINDS 15
#define QUERIES 4
layout(set = 0, binding = 0, std430) buffer Out { vec2 v[]; } o;
layout(set = 0, binding = 1, std140) uniform Queries { vec4 p[3 * KINDS * QUERIES]; } u;
layout(set = 0, binding = 2) uniform sampler1D s1d;
layout(set = 0, binding = 3) uniform sampler1DArray s1da;
layout(set = 0, binding = 4) uniform sampler2D s2d;
layout(set = 0, binding = 5) uniform sampler2DArray s2da;
layout(set = 0, binding = 6) uniform sampler3D s3d;
layout(set = 0, binding = 7) uniform samplerCube scube;
layout(set = 0, binding = 8) uniform samplerCubeArray scubea;
layout(set = 0, binding = 9) uniform sampler1DShadow s1ds;
layout(set = 0, binding = 10) uniform sampler1DArrayShadow s1das;
layout(set = 0, binding = 11) uniform sampler2DShadow s2ds;
layout(set = 0, binding = 12) uniform sampler2DArrayShadow s2das;
layout(set = 0, binding = 13) uniform samplerCubeShadow scubes;
layout(set = 0, binding = 14) uniform samplerCubeArrayShadow scubeas;
layout(set = 0, binding = 15) uniform usampler2D su2d;
layout(set = 0, binding = 16) uniform usamplerCube sucube;

vec4 coords(int k, int q, vec2 at)
{
   const int i = 3 * (QUERIES * k + q);
   return u.p[i] + u.p[i + 1] * at.x + u.p[i + 2] * at.y;
}

void lod_queries(vec2 at, uint block)
{
   const uint first = uint(KINDS * QUERIES) * block;
   for (int q = 0; q < QUERIES; q++) {
      o.v[first + uint(QUERIES * 0 + q)] = textureQueryLod(s1d, coords(0, q, at).x);
      o.v[first + uint(QUERIES * 1 + q)] = textureQueryLod(s1da, coords(1, q, at).x);
      o.v[first + uint(QUERIES * 2 + q)] = textureQueryLod(s2d, coords(2, q, at).xy);
      o.v[first + uint(QUERIES * 3 + q)] = textureQueryLod(s2da, coords(3, q, at).xy);
      o.v[first + uint(QUERIES * 4 + q)] = textureQueryLod(s3d, coords(4, q, at).xyz);
      o.v[first + uint(QUERIES * 5 + q)] = textureQueryLod(scube, coords(5, q, at).xyz);
      o.v[first + uint(QUERIES * 6 + q)] = textureQueryLod(scubea, coords(6, q, at).xyz);
      o.v[first + uint(QUERIES * 7 + q)] = textureQueryLod(s1ds, coords(7, q, at).x);
      o.v[first + uint(QUERIES * 8 + q)] = textureQueryLod(s1das, coords(8, q, at).x);
      o.v[first + uint(QUERIES * 9 + q)] = textureQueryLod(s2ds, coords(9, q, at).xy);
      o.v[first + uint(QUERIES * 10 + q)] = textureQueryLod(s2das, coords(10, q, at).xy);
      o.v[first + uint(QUERIES * 11 + q)] = textureQueryLod(scubes, coords(11, q, at).xyz);
      o.v[first + uint(QUERIES * 12 + q)] = textureQueryLod(scubeas, coords(12, q, at).xyz);
      o.v[first + uint(QUERIES * 13 + q)] = textureQueryLod(su2d, coords(13, q, at).xy);
      o.v[first + uint(QUERIES * 14 + q)] = textureQueryLod(sucube, coords(14, q, at).xyz);
   }
}
