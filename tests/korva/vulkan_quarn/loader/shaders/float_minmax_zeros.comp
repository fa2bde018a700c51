#version 450
#extension GL_EXT_spirv_intrinsics : require
#if WIDTH == 16
#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require
#endif
// Minima and maxima of WIDTH-bit floats keeping signed zeros, infinities and NaN: invocation i
// reads a (the low bits of word i) and b (the low bits of word 16 + i) and writes FMin, FMax,
// NMin and NMax of them from r[4 i].
spirv_execution_mode(extensions = ["SPV_KHR_float_controls"], capabilities = [4466], 4461, WIDTH);
layout(local_size_x = 16) in;
#if WIDTH == 16
#define T float16_t
// Halves travel as their bits in the low half of 32-bit words (no 16-bit storage needed).
layout(set = 0, binding = 0, std430) buffer Data { uint x[64]; uint r[]; } data;
T operand(uint word) { return unpackFloat2x16(data.x[2u * word]).x; }
void put(uint at, T v) { data.r[at] = packFloat2x16(f16vec2(v, T(0))); }
#elif WIDTH == 32
#define T float
layout(set = 0, binding = 0, std430) buffer Data { float x[64]; float r[]; } data;
T operand(uint word) { return data.x[2u * word]; }
void put(uint at, T v) { data.r[at] = v; }
#else
#define T double
layout(set = 0, binding = 0, std430) buffer Data { double x[32]; double r[]; } data;
T operand(uint word) { return data.x[word]; }
void put(uint at, T v) { data.r[at] = v; }
#endif
spirv_instruction(set = "GLSL.std.450", id = 79) T nmin(T a, T b);
spirv_instruction(set = "GLSL.std.450", id = 80) T nmax(T a, T b);

void main()
{
   const uint i = gl_LocalInvocationIndex;
   const T a = operand(i), b = operand(16u + i);
   const uint o = 4u * i;
   put(o, min(a, b));
   put(o + 1u, max(a, b));
   put(o + 2u, nmin(a, b));
   put(o + 3u, nmax(a, b));
}
