#version 450
// Control flow of a vertex shader, its results in a flat output that korva-sim records with the
// vertex: a struct assigned whole or in part under conditions (of the vertex index and of the
// push constant k), and switches inside switches on
// selectors from the vertex index and the push constant k (with a fall-through and a default
// in the middle).
layout(push_constant) uniform pick { uint k; };
layout(location = 0) flat out uvec4 r;

struct record {
   uint a;
   uint b;
   vec3 c;
};

void main()
{
   const uint v = uint(gl_VertexIndex);
   record s = record(1u, 2u, vec3(0.5));
   if ((v & 1u) != 0u)
      s = record(v, v * 3u, vec3(float(v), 2.0, 0.25));
   else if (v % 3u == 0u)
      s.b = 100u + v;
   if (k > 3u)
      s = record(s.b, s.a, s.c.zxy * 2.0);
   uint t = 0u;
   switch (v % 4u) {
   case 0u:
      switch ((v + k) % 3u) {
      case 0u: t = 10u; break;
      case 1u: t = 11u; break;
      default: t = 12u; break;
      }
      break;
   case 1u:
      t = 20u;
   case 2u:
      switch (k ^ v) {
      case 1u: t += 30u; break;
      default: t += 32u; break;
      case 5u: t += 31u;
      case 6u: t += 33u; break;
      }
      break;
   default:
      t = 40u + v;
      break;
   }
   r = uvec4(s.a, s.b, floatBitsToUint(s.c.x + s.c.y * 4.0 + s.c.z * 16.0), t);
   gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
   gl_PointSize = 1.0;
}
