#version 450
#extension GL_EXT_spirv_intrinsics : require
#extension GL_EXT_shader_explicit_arithmetic_types_int8 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require
// The integer dot products, plain and with a saturating accumulator, of packed 4x8 operands and
// of vectors of 8-, 16- and 32-bit integers: invocation i reads x (the low half of word i), y
// (the low half of word 16 + i) and the accumulator (its high half), writing 20 results from
// r[20 i].
#define DOT(OP, CAP) spirv_instruction(extensions = ["SPV_KHR_integer_dot_product"], capabilities = [6019, CAP], id = OP)
DOT(4450, 6018) int sdot_p(uint a, uint b, spirv_literal int format);
DOT(4451, 6018) uint udot_p(uint a, uint b, spirv_literal int format);
DOT(4452, 6018) int sudot_p(uint a, uint b, spirv_literal int format);
DOT(4453, 6018) int sdot_sat_p(uint a, uint b, int acc, spirv_literal int format);
DOT(4454, 6018) uint udot_sat_p(uint a, uint b, uint acc, spirv_literal int format);
DOT(4455, 6018) int sudot_sat_p(uint a, uint b, int acc, spirv_literal int format);
DOT(4450, 6017) int sdot_v8(i8vec4 a, i8vec4 b);
DOT(4451, 6017) uint udot_v8(u8vec4 a, u8vec4 b);
DOT(4452, 6017) int sudot_v8(i8vec4 a, u8vec4 b);
DOT(4453, 6017) int sdot_sat_v8(i8vec4 a, i8vec4 b, int acc);
DOT(4450, 6016) int sdot_v16(i16vec2 a, i16vec2 b);
DOT(4454, 6016) uint udot_sat_v16(u16vec2 a, u16vec2 b, uint acc);
DOT(4451, 6016) uint udot_v16(u16vec2 a, u16vec2 b);
DOT(4452, 6016) int sudot_v16(i16vec2 a, u16vec2 b);
DOT(4453, 6016) int sdot_sat_v16(i16vec2 a, i16vec2 b, int acc);
DOT(4455, 6016) int sudot_sat_v16(i16vec2 a, u16vec2 b, int acc);
DOT(4450, 6016) int sdot_v32(ivec3 a, ivec3 b);
DOT(4455, 6016) int sudot_sat_v32(ivec3 a, uvec3 b, int acc);
layout(local_size_x = 16) in;
layout(set = 0, binding = 0, std430) buffer Data { uint x[64]; uint r[]; } data;

void main()
{
   const uint i = gl_LocalInvocationIndex;
   const uint a = data.x[2u * i], b = data.x[32u + 2u * i], acc = data.x[33u + 2u * i];
   const uint o = 20u * i;
   data.r[o] = uint(sdot_p(a, b, 0));
   data.r[o + 1u] = udot_p(a, b, 0);
   data.r[o + 2u] = uint(sudot_p(a, b, 0));
   data.r[o + 3u] = uint(sdot_sat_p(a, b, int(acc), 0));
   data.r[o + 4u] = udot_sat_p(a, b, acc, 0);
   data.r[o + 5u] = uint(sudot_sat_p(a, b, int(acc), 0));
   data.r[o + 6u] = uint(sdot_v8(i8vec4(unpack8(a)), i8vec4(unpack8(b))));
   data.r[o + 7u] = udot_v8(unpack8(a), unpack8(b));
   data.r[o + 8u] = uint(sudot_v8(i8vec4(unpack8(a)), unpack8(b)));
   data.r[o + 9u] = uint(sdot_sat_v8(i8vec4(unpack8(a)), i8vec4(unpack8(b)), int(acc)));
   data.r[o + 10u] = uint(sdot_v16(i16vec2(unpack16(a)), i16vec2(unpack16(b))));
   data.r[o + 11u] = udot_sat_v16(unpack16(a), unpack16(b), acc);
   const ivec3 sa = ivec3(int(a) >> 16, int(a << 16) >> 16, int(a) >> 24);
   data.r[o + 12u] = uint(sdot_v32(sa, ivec3(int(b) >> 16, int(b << 16) >> 16, int(b) >> 24)));
   data.r[o + 13u] = uint(sudot_sat_v32(sa, uvec3(b >> 16, b & 0xffffu, b >> 24), int(acc)));
   data.r[o + 14u] = udot_v16(unpack16(a), unpack16(b));
   data.r[o + 15u] = uint(sudot_v16(i16vec2(unpack16(a)), unpack16(b)));
   data.r[o + 16u] = uint(sdot_sat_v16(i16vec2(unpack16(a)), i16vec2(unpack16(b)), int(acc)));
   data.r[o + 17u] = uint(sudot_sat_v16(i16vec2(unpack16(a)), unpack16(b), int(acc)));
   data.r[o + 18u] = uint(sudot_sat_v16(i16vec2(unpack16(b)), unpack16(a), int(acc)));
   data.r[o + 19u] = udot_sat_v16(unpack16(b), unpack16(a), acc);
}
