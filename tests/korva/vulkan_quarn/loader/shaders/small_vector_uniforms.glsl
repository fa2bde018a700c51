// Arrays of arrays of 8- and 16-bit vectors and scalars in a uniform block of scalar layout,
// which packs them tightly: a leading byte puts most elements at odd offsets, and many straddle
// a dword, a register or a 64-byte block. The shader writes every component it reads to `seen`
// as a 32-bit word (signed values sign-extended, halves as the bits of the float), member by
// member, element by element, in the order of the declarations; the indices are constants
// after unrolling, and the last member is also read at indices the shader only learns at run
// time.
#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_shader_8bit_storage : require
#extension GL_EXT_shader_16bit_storage : require
#extension GL_EXT_shader_explicit_arithmetic_types_int8 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require

layout(scalar, set = 0, binding = 0) uniform Small {
   uint8_t lead;
   i8vec2 a[3][2];
   u8vec4 b[2][3];
   uint8_t pad;
   i16vec2 c[3][2];
   u16vec4 d[2][3];
   f16vec2 e[2][2];
   f16vec4 f[3][3];
   uint16_t g[3][3];
   int16_t h[2][2];
   u8vec3 k[2][2];
} u;

layout(set = 0, binding = 1, std430) buffer Seen { uint first; uint seen[]; } o;

uint at = 0u;

void put(uint v)
{
   o.seen[at++] = v;
}

#define PUT_ALL(M, I, J, N, CONVERT)           \
   for (int i = 0; i < I; i++)                  \
      for (int j = 0; j < J; j++)               \
         for (int c = 0; c < N; c++)            \
            put(CONVERT(u.M[i][j][c]));

#define PUT_HALVES(M, I, J, N, VEC)           \
   for (int i = 0; i < I; i++)                  \
      for (int j = 0; j < J; j++)               \
         for (int c = 0; c < N; c++)            \
            put(floatBitsToUint(VEC(u.M[i][j])[c]));

#define PUT_SCALARS(M, I, J, CONVERT)          \
   for (int i = 0; i < I; i++)                  \
      for (int j = 0; j < J; j++)               \
         put(CONVERT(u.M[i][j]));

uint signed_word(int v) { return uint(v); }

void read_small_uniforms()
{
   put(uint(u.lead));
   PUT_ALL(a, 3, 2, 2, signed_word)
   PUT_ALL(b, 2, 3, 4, uint)
   put(uint(u.pad));
   PUT_ALL(c, 3, 2, 2, signed_word)
   PUT_ALL(d, 2, 3, 4, uint)
   PUT_HALVES(e, 2, 2, 2, vec2)
   PUT_HALVES(f, 3, 3, 4, vec4)
   PUT_SCALARS(g, 3, 3, uint)
   PUT_SCALARS(h, 2, 2, signed_word)
   PUT_ALL(k, 2, 2, 3, uint)
   // o.first is 1, which the shader cannot know: the same member at run-time indices.
   const int r = int(o.first);
   for (int c = 0; c < 3; c++)
      put(uint(u.k[r][r - 1][c]));
}
