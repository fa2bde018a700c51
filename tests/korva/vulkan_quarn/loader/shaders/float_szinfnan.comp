#version 450
#extension GL_EXT_spirv_intrinsics : require
#if WIDTH == 16
#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require
#endif
// WIDTH-bit float arithmetic keeping signed zeros, infinities and NaN: invocation i reads the
// floats a and b (the low bits of 64-bit words i and 16 + i), writing 9 results from r[9 i]
// that folding would change, the last three reflections (I - 2 dot(N, I) N), whose infinite
// operands give NaN (reflect(a, -a), a - 2 a^3, however it is factored).
spirv_execution_mode(extensions = ["SPV_KHR_float_controls"], capabilities = [4466], 4461, WIDTH);
layout(local_size_x = 16) in;
#if WIDTH == 16
#define T float16_t
#define V f16vec2
// Halves travel as their bits in the low half of 32-bit words (no 16-bit storage needed).
layout(set = 0, binding = 0, std430) buffer Data { uint x[64]; uint r[]; } data;
T operand(uint word) { return unpackFloat2x16(data.x[2u * word]).x; }
void put(uint at, T v) { data.r[at] = packFloat2x16(f16vec2(v, T(0))); }
#elif WIDTH == 32
#define T float
#define V vec2
layout(set = 0, binding = 0, std430) buffer Data { float x[64]; float r[]; } data;
T operand(uint word) { return data.x[2u * word]; }
void put(uint at, T v) { data.r[at] = v; }
#else
#define T double
#define V dvec2
layout(set = 0, binding = 0, std430) buffer Data { double x[32]; double r[]; } data;
T operand(uint word) { return data.x[word]; }
void put(uint at, T v) { data.r[at] = v; }
#endif

void main()
{
   const uint i = gl_LocalInvocationIndex;
   const T a = operand(i), b = operand(16u + i);
   const uint o = 9u * i;
   put(o, a * T(0));
   put(o + 1u, a - a);
   put(o + 2u, T(0) - a);
   put(o + 3u, a + T(0));
   put(o + 4u, min(a, a * T(2)));
   put(o + 5u, (a * T(1)) / a);
   put(o + 6u, reflect(a, b));
   put(o + 7u, reflect(V(a, b), V(b, a)).x);
   put(o + 8u, reflect(a, -a));
}
