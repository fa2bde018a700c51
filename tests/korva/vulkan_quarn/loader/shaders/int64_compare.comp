#version 450
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
// 64-bit integer compares, signed and unsigned, of scalars and of vectors: invocation i compares
// x[i] with x[16 + i], writing 16 results (1 or 0) from r[16 i].
layout(local_size_x = 16) in;
layout(set = 0, binding = 0, std430) buffer Data { uint64_t x[32]; uint64_t r[]; } data;

void main()
{
   const uint i = gl_LocalInvocationIndex;
   const uint64_t u = data.x[i], v = data.x[16u + i];
   const int64_t s = int64_t(u), t = int64_t(v);
   const uint o = 16u * i;
   data.r[o] = s == t ? 1ul : 0ul;
   data.r[o + 1u] = s != t ? 1ul : 0ul;
   data.r[o + 2u] = s < t ? 1ul : 0ul;
   data.r[o + 3u] = s <= t ? 1ul : 0ul;
   data.r[o + 4u] = s > t ? 1ul : 0ul;
   data.r[o + 5u] = s >= t ? 1ul : 0ul;
   data.r[o + 6u] = u < v ? 1ul : 0ul;
   data.r[o + 7u] = u <= v ? 1ul : 0ul;
   data.r[o + 8u] = u > v ? 1ul : 0ul;
   data.r[o + 9u] = u >= v ? 1ul : 0ul;
   const u64vec2 less = u64vec2(lessThan(i64vec2(s, t), i64vec2(t, s)));
   data.r[o + 10u] = less.x;
   data.r[o + 11u] = less.y;
   const ivec2 at_least = ivec2(greaterThanEqual(u64vec2(u, v), u64vec2(v, u)));
   data.r[o + 12u] = uint64_t(at_least.x);
   data.r[o + 13u] = uint64_t(at_least.y);
   const uvec2 same = uvec2(equal(i64vec2(s, t), i64vec2(t, t)));
   data.r[o + 14u] = uint64_t(same.x);
   data.r[o + 15u] = uint64_t(same.y) + uint64_t(notEqual(u64vec2(u), u64vec2(v)).x);
}
