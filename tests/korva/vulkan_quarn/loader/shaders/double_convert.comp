#version 450
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
// Conversions between doubles and integers and arithmetic with double constants: invocation i
// reads the word x[i] (its low half as a 32-bit integer, the whole word as a double) and
// x[16 + i] as a double, writing 16 results from r[16 i].
layout(local_size_x = 16) in;
layout(set = 0, binding = 0, std430) buffer Words { uint64_t x[32]; uint64_t r[]; } words;
layout(set = 0, binding = 0, std430) buffer Doubles { double d[32]; double r[]; } doubles;

void main()
{
   const uint i = gl_LocalInvocationIndex;
   const uint u = uint(words.x[i] & 0xfffffffful);
   const double a = doubles.d[i], b = doubles.d[16u + i];
   const uint o = 16u * i;
   doubles.r[o] = double(u);
   doubles.r[o + 1u] = double(int(u));
   doubles.r[o + 2u] = double(u) * 1.5lf;
   doubles.r[o + 3u] = double(u & 0xffffu) + 0.5lf;
   doubles.r[o + 4u] = double(words.x[i]);
   doubles.r[o + 5u] = double(int64_t(words.x[i]));
   precise double scaled = b * 0.1lf - 3.0lf;
   doubles.r[o + 6u] = scaled;
   doubles.r[o + 7u] = a * b;
   doubles.r[o + 8u] = a + b;
   doubles.r[o + 9u] = a - b;
   doubles.r[o + 10u] = double(float(b));
   words.r[o + 11u] = uint64_t(uint(clamp(b, 0.0lf, 4294967295.0lf)));
   words.r[o + 12u] = uint64_t(int(clamp(b, -2147483648.0lf, 2147483647.0lf)));
   words.r[o + 13u] = uint64_t(int64_t(clamp(b, -9.2e18lf, 9.2e18lf)));
   words.r[o + 14u] = uint64_t(clamp(b, 0.0lf, 1.8e19lf));
   doubles.r[o + 15u] = fma(b, 3.0lf, 0.25lf) / 2.0lf;
}
