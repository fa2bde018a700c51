#version 450
// Double-precision arithmetic: probe i holds (a, b, c) as doubles and gets a + b, a * b, a - b,
// fma(a, b, c), a / b, sqrt(|a|), and the float and the int (of a held within +-1e9) a converts
// to.
layout(local_size_x = 8) in;
layout(set = 0, binding = 0, std430) buffer Probes { dvec4 probe[]; };
layout(push_constant) uniform Count { uint count; };

void main()
{
   const uint i = gl_GlobalInvocationID.x;
   if (i < count) {
      const double a = probe[3 * i].x, b = probe[3 * i].y, c = probe[3 * i].z;
      probe[3 * i + 1] = dvec4(a + b, a * b, a - b, fma(a, b, c));
      probe[3 * i + 2] = dvec4(a / b, sqrt(abs(a)), double(float(a)), double(int(clamp(a, -1e9, 1e9))));
   }
}
