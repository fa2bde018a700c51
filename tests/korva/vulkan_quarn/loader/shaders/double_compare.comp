#version 450
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
#extension GL_EXT_spirv_intrinsics : require
// Double-precision compares, ordered and unordered, of scalars and of vectors, and the NaN and
// infinity tests: invocation i compares d[i] with d[16 + i], writing 20 results (1 or 0) from
// r[20 i].
spirv_instruction(id = 181) bool unordered_equal(double a, double b);
spirv_instruction(id = 182) bool ordered_not_equal(double a, double b);
spirv_instruction(id = 185) bool unordered_less(double a, double b);
spirv_instruction(id = 187) bool unordered_greater(double a, double b);
spirv_instruction(id = 189) bool unordered_less_equal(double a, double b);
spirv_instruction(id = 191) bool unordered_greater_equal(double a, double b);
layout(local_size_x = 16) in;
layout(set = 0, binding = 0, std430) buffer Data { double d[32]; uint64_t r[]; } data;

uint64_t one(bool b)
{
   return b ? 1ul : 0ul;
}

void main()
{
   const uint i = gl_LocalInvocationIndex;
   const double a = data.d[i], b = data.d[16u + i];
   const uint o = 20u * i;
   data.r[o] = one(a == b);
   data.r[o + 1u] = one(a != b);
   data.r[o + 2u] = one(a < b);
   data.r[o + 3u] = one(a <= b);
   data.r[o + 4u] = one(a > b);
   data.r[o + 5u] = one(a >= b);
   data.r[o + 6u] = one(unordered_equal(a, b));
   data.r[o + 7u] = one(ordered_not_equal(a, b));
   data.r[o + 8u] = one(unordered_less(a, b));
   data.r[o + 9u] = one(unordered_greater(a, b));
   data.r[o + 10u] = one(unordered_less_equal(a, b));
   data.r[o + 11u] = one(unordered_greater_equal(a, b));
   data.r[o + 12u] = one(isnan(a));
   data.r[o + 13u] = one(isinf(a));
   const uvec2 less = uvec2(lessThan(dvec2(a, b), dvec2(b, a)));
   data.r[o + 14u] = uint64_t(less.x);
   data.r[o + 15u] = uint64_t(less.y);
   const ivec2 other = ivec2(notEqual(dvec2(a, b), dvec2(b, b)));
   data.r[o + 16u] = uint64_t(other.x);
   data.r[o + 17u] = uint64_t(other.y);
   const bvec2 nan = isnan(dvec2(a, b));
   data.r[o + 18u] = uint64_t(uint(nan.x) + 2u * uint(nan.y));
   const bvec2 inf = isinf(dvec2(a, b));
   data.r[o + 19u] = uint64_t(uint(inf.x) + 2u * uint(inf.y));
}
