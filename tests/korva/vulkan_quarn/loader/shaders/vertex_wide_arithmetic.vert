#version 450
#extension GL_ARB_gpu_shader_int64 : require
// 64-bit integer and double arithmetic in a vertex shader: vertex v (of 16) reads the integers a
// and b (words 0-1 and 2-3 of pair[2 v]) and the doubles x and y (pair[2 v + 1]) and writes 20
// 64-bit results, two to each flat output, which korva-sim records with the vertex.
layout(set = 0, binding = 0, std430) readonly buffer Operands { uvec4 pair[32]; } ops;
layout(location = 0) flat out uvec4 r[10];

uvec2 bits(uint64_t v) { return unpackUint2x32(v); }
uvec2 bits(int64_t v) { return unpackUint2x32(uint64_t(v)); }
uvec2 bits(double v) { return unpackDouble2x32(v); }

void main()
{
   const uint v = uint(gl_VertexIndex) & 15u;
   const uvec4 ints = ops.pair[2u * v], doubles = ops.pair[2u * v + 1u];
   const uint64_t a = packUint2x32(ints.xy), b = packUint2x32(ints.zw);
   const int64_t sa = int64_t(a), sb = int64_t(b);
   const double x = packDouble2x32(doubles.xy), y = packDouble2x32(doubles.zw);
   const uint shift = uint(b & 63ul);
   const uint64_t compares = (sa < sb ? 1ul : 0ul) | (a < b ? 2ul : 0ul) | (a == b ? 4ul : 0ul) |
                             (sa >= sb ? 8ul : 0ul) | (a >= b ? 16ul : 0ul) | (a != b ? 32ul : 0ul);
   const uint64_t classes = (x < y ? 1ul : 0ul) | (x == y ? 2ul : 0ul) | (x > y ? 4ul : 0ul) |
                            (x != y ? 8ul : 0ul) | (x <= y ? 16ul : 0ul) | (isnan(x) ? 32ul : 0ul) |
                            (isinf(x) ? 64ul : 0ul);
   r[0] = uvec4(bits(a + b), bits(a - b));
   r[1] = uvec4(bits(a * b), bits(sb == 0l ? 0l : sa / sb));
   r[2] = uvec4(bits(b == 0ul ? 0ul : a / b), bits(sb == 0l ? 0l : sa % sb));
   r[3] = uvec4(bits(b == 0ul ? 0ul : a % b), bits(a << shift));
   r[4] = uvec4(bits(sa >> shift), bits(a >> shift));
   r[5] = uvec4(bits(compares), bits(x + y));
   r[6] = uvec4(bits(x * y), bits(x - y));
   r[7] = uvec4(bits(x / y), bits(fma(x, y, x)));
   r[8] = uvec4(bits(double(sa)), bits(double(a)));
   r[9] = uvec4(bits(int64_t(x)), bits(classes));
   gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
   gl_PointSize = 1.0;
}
