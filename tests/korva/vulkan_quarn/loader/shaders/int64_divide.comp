#version 450
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
#extension GL_EXT_spirv_intrinsics : require
// 64-bit division, remainder and modulus by constants and by the second operand, unsigned and
// signed: invocation i divides x[i] (and by x[16 + i]), writing 17 results from r[17 i].
spirv_instruction(id = 138) int64_t srem(int64_t a, int64_t b);
spirv_instruction(id = 139) int64_t smod(int64_t a, int64_t b);
layout(local_size_x = 16) in;
layout(set = 0, binding = 0, std430) buffer Data { uint64_t x[32]; uint64_t r[]; } data;

void main()
{
   const uint i = gl_LocalInvocationIndex;
   const uint64_t u = data.x[i], v = data.x[16u + i];
   const int64_t s = int64_t(u), t = int64_t(v);
   const uint o = 17u * i;
   data.r[o] = u / 7ul;
   data.r[o + 1u] = u % 7ul;
   data.r[o + 2u] = u / 10ul;
   data.r[o + 3u] = u % 1000003ul;
   data.r[o + 4u] = u / 0x100000001ul;
   data.r[o + 5u] = u / 3ul;
   data.r[o + 6u] = u / 0x8000000000000000ul;
   data.r[o + 7u] = uint64_t(s / 7l);
   data.r[o + 8u] = uint64_t(srem(s, 7l));
   data.r[o + 9u] = uint64_t(s / -7l);
   data.r[o + 10u] = uint64_t(smod(s, 7l));
   data.r[o + 11u] = uint64_t(smod(s, -7l));
   data.r[o + 12u] = u / v;
   data.r[o + 13u] = u % v;
   data.r[o + 14u] = uint64_t(s / t);
   data.r[o + 15u] = uint64_t(srem(s, t));
   data.r[o + 16u] = uint64_t(smod(s, t));
}
