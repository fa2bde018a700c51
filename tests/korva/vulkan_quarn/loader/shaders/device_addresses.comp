#version 450
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
// Buffer device addresses: eight invocations read through addresses taken from an array of
// addresses, moved by arithmetic on their integer value, and through a linked list, and store
// through an address they computed. Invocation i writes, in `out`:
//   3i:     word i + 1 of buffer i % 3, through the address of its word i moved by 4 bytes;
//   3i + 1: the value and the pair's second word of node i of the list;
//   3i + 2: the address of node i minus the list's first address;
//   24 + i: word i of buffer i % 3, stored through the address of `out` moved by 4 (24 + i).
layout(local_size_x = 8) in;
layout(buffer_reference, std430, buffer_reference_align = 4) buffer Words { uint w[]; };
layout(buffer_reference, std430, buffer_reference_align = 8) buffer Table { Words p[]; };
layout(buffer_reference) buffer Node;
layout(buffer_reference, std430, buffer_reference_align = 16) buffer Node {
   uvec2 pair;
   Node next;
   uint value;
};
layout(push_constant) uniform Push {
   Table table;
   Words out_words;
   Node list;
} pc;

void main()
{
   const uint i = gl_LocalInvocationIndex;
   Words src = pc.table.p[i % 3u];
   Words moved = Words(uint64_t(src) + 4ul * uint64_t(i + 1u));
   Node n = pc.list;
   for (uint k = 0u; k < i; k++)
      n = n.next;
   pc.out_words.w[3u * i] = moved.w[0];
   pc.out_words.w[3u * i + 1u] = n.value + n.pair.y;
   pc.out_words.w[3u * i + 2u] = uint(uint64_t(n) - uint64_t(pc.list));
   Words dst = Words(uint64_t(pc.out_words) + 4ul * uint64_t(24u + i));
   dst.w[0] = src.w[i];
}
