#version 450
// Control flow of a vertex shader, its results in a flat output that korva-sim records with the
// vertex: a struct (of a float, a vec3, an int and an array) assigned whole under a condition
// every vertex takes alike (word 15 of the buffer), and a switch on a selector made from the
// vertex's float (word v) whose cases fall through and hold switches of their own, one on the
// struct's int without a default.
layout(set = 0, binding = 0, std430) readonly buffer In { float f[16]; } data;
layout(location = 0) flat out uvec4 r;

struct record {
   float a;
   vec3 b;
   int c;
   float arr[2];
};

void main()
{
   const uint v = uint(gl_VertexIndex);
   const float x = data.f[v];
   record s = record(x, vec3(x, x * 2.0, 3.0), 1, float[2](x + 1.0, x + 2.0));
   if (data.f[15] > 0.0)
      s = record(x * 4.0, vec3(5.0, x, 6.0), 0, float[2](7.0, x));
   int t = 0;
   switch (int(floor(x * 1.5 + 2.0))) {
   case 0:
      t = 1;
      break;
   case 1:
      switch (int(x) & 1) {
      case 0: t = 2; break;
      default: t = 3; break;
      }
      break;
   case 2:
      t = 4;
   case 3:
      switch (s.c) {
      case 0: t += 10; break;
      case 1: t += 20; break;
      }
      break;
   default:
      t = -1;
      break;
   }
   r = uvec4(floatBitsToUint(s.a + s.arr[1]), floatBitsToUint(s.b.x + s.b.y * 4.0 + s.b.z * 16.0), uint(s.c),
             uint(t));
   gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
   gl_PointSize = 1.0;
}
