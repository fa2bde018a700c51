#version 450
#extension GL_EXT_shader_explicit_arithmetic_types : require
#extension GL_EXT_spirv_intrinsics : require
// Remainders (OpFRem and OpFMod) and ldexp of halves (WIDTH 16) or doubles (WIDTH 64), the
// other widths of float_remainder.comp: invocation i reads the float a from the low bits of
// word i and the float b from those of word 16 + i, takes the exponent e from its row of the
// table below (the test's copy of it must agree), and writes frem(a, b), mod(a, b), ldexp(a, e)
// and ldexp(b, -e) by their bits from r[4 i].
#if WIDTH == 16
#define F float16_t
#define FROM(w) uint16BitsToHalf(uint16_t(w))
#define BITS(v) uint64_t(halfBitsToUint16(v))
#else
#define F double
#define FROM(w) uint64BitsToDouble(w)
#define BITS(v) doubleBitsToUint64(v)
#endif
spirv_instruction(id = 140) F frem(F a, F b);
layout(local_size_x = 16) in;
layout(set = 0, binding = 0, std430) buffer Data { uint64_t x[32]; uint64_t r[]; } data;

void main()
{
   const uint i = gl_LocalInvocationIndex;
   const int exponents[16] = int[](3, -3, 15, -14, -24, -25, 1023, -1022, -1074, -1075, 1000, -2000, 2100,
                                   -2100, 0, 60);
   const F a = FROM(data.x[i]), b = FROM(data.x[16u + i]);
   const int e = exponents[i];
   data.r[4u * i] = BITS(frem(a, b));
   data.r[4u * i + 1u] = BITS(mod(a, b));
   data.r[4u * i + 2u] = BITS(ldexp(a, e));
   data.r[4u * i + 3u] = BITS(ldexp(b, -e));
}
