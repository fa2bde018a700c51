#version 450
#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_shader_8bit_storage : require
#extension GL_EXT_shader_16bit_storage : require
#extension GL_EXT_shader_explicit_arithmetic_types_int8 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require
// Structures nested three deep in arrays of arrays, in a buffer block of the layout the build
// names (std140, std430 or scalar), with booleans, 8- and 16-bit vectors and matrices among their
// members. The kernel copies `src` whole into `dst`, and writes every member of every leaf it
// reads, one by one, to `seen` as 32-bit words (booleans as 0 or 1, signed values sign-extended,
// floats by their bits), leaf by leaf in the order of the declarations.
layout(local_size_x = 1) in;

struct Leaf {
   bool flag;
   u8vec3 bytes;
   i16vec3 shorts;
   mat2x3 m;
   bvec2 flags;
   uint8_t tail;
};

struct Mid {
   Leaf leaves[2];
   uint16_t tag;
   Leaf one;
   bvec3 more;
};

struct Top {
   Mid mids[2][2];
   float last;
};

layout(LAYOUT, set = 0, binding = 0) buffer Data {
   Top src;
   Top dst;
   uint seen[];
} data;

uint k = 0u;

void put(uint v)
{
   data.seen[k++] = v;
}

#define PUT_LEAF(L)                                     \
   put(L.flag ? 1u : 0u);                               \
   for (int c = 0; c < 3; c++)                          \
      put(uint(L.bytes[c]));                            \
   for (int c = 0; c < 3; c++)                          \
      put(uint(int(L.shorts[c])));                      \
   for (int c = 0; c < 2; c++)                          \
      for (int r = 0; r < 3; r++)                       \
         put(floatBitsToUint(L.m[c][r]));               \
   for (int c = 0; c < 2; c++)                          \
      put(L.flags[c] ? 1u : 0u);                        \
   put(uint(L.tail));

void main()
{
   data.dst = data.src;
   for (int i = 0; i < 2; i++)
      for (int j = 0; j < 2; j++) {
         for (int l = 0; l < 2; l++) {
            PUT_LEAF(data.src.mids[i][j].leaves[l])
         }
         put(uint(data.src.mids[i][j].tag));
         PUT_LEAF(data.src.mids[i][j].one)
         for (int c = 0; c < 3; c++)
            put(data.src.mids[i][j].more[c] ? 1u : 0u);
      }
   put(floatBitsToUint(data.src.last));
}
