#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_shuffle : require
// Broadcasts of one type, which the build picks by defining its name (U8, I16VEC3, F64, ...):
// from constant lanes 0 and 7, from the lane the buffer holds for the subgroup (dynamically
// uniform, not a constant), from the first live lane with every lane and with every fourth one
// left out, and a shuffle from the neighbouring lane (lane ^ 1). Every invocation writes a
// record of what it saw after the inputs and the lanes; each component becomes one word, two
// for 64-bit ones, and the record of a lane left out of the divergent broadcast keeps what the
// host put there.
#if defined(U8) || defined(I8) || defined(U8VEC4)
#extension GL_EXT_shader_explicit_arithmetic_types_int8 : require
#extension GL_EXT_shader_subgroup_extended_types_int8 : require
#endif
#if defined(U16) || defined(I16) || defined(I16VEC3)
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require
#extension GL_EXT_shader_subgroup_extended_types_int16 : require
#endif
#if defined(U64) || defined(I64) || defined(U64VEC2)
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
#extension GL_EXT_shader_subgroup_extended_types_int64 : require
#endif
#if defined(F16) || defined(F16VEC4)
#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require
#extension GL_EXT_shader_subgroup_extended_types_float16 : require
#endif
layout(local_size_x = 40) in;

const uint invocations = 80; // two workgroups
const uint subgroups = 8;     // lanes the buffer holds per workgroup, one a subgroup

layout(set = 0, binding = 0, std430) buffer Data {
   uint inputs[invocations];
   uint lanes[2 * subgroups];
   uint records[];
} data;

// T, the words a value takes, make (the invocation's value from its input word and local index)
// and put (the value's words at `at`).
#if defined(U8)
#define T uint8_t
#define WORDS 1
T make(uint v, uint local) { return uint8_t(v); }
void put(uint at, T x) { data.records[at] = uint(x); }
#elif defined(I8)
#define T int8_t
#define WORDS 1
T make(uint v, uint local) { return int8_t(v); }
void put(uint at, T x) { data.records[at] = uint(int(x)); }
#elif defined(U8VEC4)
#define T u8vec4
#define WORDS 4
T make(uint v, uint local) { return u8vec4(v, v >> 3, v >> 9, local); }
void put(uint at, T x) { for (int c = 0; c < 4; c++) data.records[at + c] = uint(x[c]); }
#elif defined(U16)
#define T uint16_t
#define WORDS 1
T make(uint v, uint local) { return uint16_t(v); }
void put(uint at, T x) { data.records[at] = uint(x); }
#elif defined(I16)
#define T int16_t
#define WORDS 1
T make(uint v, uint local) { return int16_t(v); }
void put(uint at, T x) { data.records[at] = uint(int(x)); }
#elif defined(I16VEC3)
#define T i16vec3
#define WORDS 3
T make(uint v, uint local) { return i16vec3(int(v), int(v >> 4), -int(local)); }
void put(uint at, T x) { for (int c = 0; c < 3; c++) data.records[at + c] = uint(int(x[c])); }
#elif defined(U32)
#define T uint
#define WORDS 1
T make(uint v, uint local) { return v; }
void put(uint at, T x) { data.records[at] = x; }
#elif defined(I32)
#define T int
#define WORDS 1
T make(uint v, uint local) { return -int(v); }
void put(uint at, T x) { data.records[at] = uint(x); }
#elif defined(UVEC3)
#define T uvec3
#define WORDS 3
T make(uint v, uint local) { return uvec3(v, v ^ 0xffffu, local); }
void put(uint at, T x) { for (int c = 0; c < 3; c++) data.records[at + c] = x[c]; }
#elif defined(F32)
#define T float
#define WORDS 1
T make(uint v, uint local) { return float(v) * 0.5; }
void put(uint at, T x) { data.records[at] = floatBitsToUint(x); }
#elif defined(VEC2)
#define T vec2
#define WORDS 2
T make(uint v, uint local) { return vec2(float(v), -float(local)); }
void put(uint at, T x) { for (int c = 0; c < 2; c++) data.records[at + c] = floatBitsToUint(x[c]); }
#elif defined(F16)
#define T float16_t
#define WORDS 1
T make(uint v, uint local) { return float16_t(float(v & 0x7ffu) - 1024.0); }
void put(uint at, T x) { data.records[at] = floatBitsToUint(float(x)); }
#elif defined(F16VEC4)
#define T f16vec4
#define WORDS 4
T make(uint v, uint local)
{
   return f16vec4(float(v & 0x7ffu), -float(local), float(v >> 12) * 0.25, 0.5);
}
void put(uint at, T x) { for (int c = 0; c < 4; c++) data.records[at + c] = floatBitsToUint(float(x[c])); }
#elif defined(U64)
#define T uint64_t
#define WORDS 2
T make(uint v, uint local) { return uint64_t(v) << 32 | uint64_t(v ^ 0xffff0000u); }
void put(uint at, T x) { data.records[at] = uint(x); data.records[at + 1] = uint(x >> 32); }
#elif defined(I64)
#define T int64_t
#define WORDS 2
T make(uint v, uint local) { return -(int64_t(v) << 24) - int64_t(local); }
void put(uint at, T x) { data.records[at] = uint(x); data.records[at + 1] = uint(uint64_t(x) >> 32); }
#elif defined(U64VEC2)
#define T u64vec2
#define WORDS 4
T make(uint v, uint local) { return u64vec2(uint64_t(v) << 32 | uint64_t(local), uint64_t(~v)); }
void put(uint at, T x)
{
   for (int c = 0; c < 2; c++) {
      data.records[at + 2 * c] = uint(x[c]);
      data.records[at + 2 * c + 1] = uint(x[c] >> 32);
   }
}
#elif defined(F64)
#define T double
#define WORDS 2
T make(uint v, uint local) { return double(v) * 0.25lf; }
void put(uint at, T x)
{
   const uvec2 w = unpackDouble2x32(x);
   data.records[at] = w.x;
   data.records[at + 1] = w.y;
}
#elif defined(DVEC2)
#define T dvec2
#define WORDS 4
T make(uint v, uint local) { return dvec2(-double(v), double(local) * 0.125lf); }
void put(uint at, T x)
{
   for (int c = 0; c < 2; c++) {
      const uvec2 w = unpackDouble2x32(x[c]);
      data.records[at + 2 * c] = w.x;
      data.records[at + 2 * c + 1] = w.y;
   }
}
#elif defined(BOOL)
#define T bool
#define WORDS 1
T make(uint v, uint local) { return local % 3u == 1u; }
void put(uint at, T x) { data.records[at] = x ? 1u : 0u; }
#elif defined(BVEC2)
#define T bvec2
#define WORDS 2
T make(uint v, uint local) { return bvec2(local % 3u == 1u, local % 2u == 0u); }
void put(uint at, T x) { for (int c = 0; c < 2; c++) data.records[at + c] = x[c] ? 1u : 0u; }
#else
#error "no type named"
#endif

const uint record = 3 + 6 * WORDS; // words each invocation writes

void main()
{
   const uint i = gl_GlobalInvocationID.x;
   const uint local = gl_LocalInvocationIndex;
   const T value = make(data.inputs[i], local);
   const uint at = i * record;
   data.records[at + 0] = gl_SubgroupSize;
   data.records[at + 1] = gl_SubgroupInvocationID;
   data.records[at + 2] = gl_SubgroupID;
   put(at + 3, subgroupBroadcast(value, 0u));
   put(at + 3 + WORDS, subgroupBroadcast(value, 7u));
   put(at + 3 + 2 * WORDS, subgroupBroadcast(value, data.lanes[gl_WorkGroupID.x * subgroups + gl_SubgroupID]));
   put(at + 3 + 3 * WORDS, subgroupBroadcastFirst(value));
   if (local % 4u != 0u)
      put(at + 3 + 4 * WORDS, subgroupBroadcastFirst(value));
   put(at + 3 + 5 * WORDS, subgroupShuffle(value, gl_SubgroupInvocationID ^ 1u));
}
