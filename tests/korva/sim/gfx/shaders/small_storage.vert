#version 450
#extension GL_EXT_shader_8bit_storage : require
#extension GL_EXT_shader_16bit_storage : require
// 8- and 16-bit integers of a storage buffer, signed and unsigned, indexed by the vertex.

layout(set = 0, binding = 1, std430) readonly buffer small_block {
   int8_t s8[16];
   uint8_t u8[16];
   int16_t s16[16];
   uint16_t u16[16];
} sb;

layout(location = 0) flat out ivec4 small;

void main()
{
   const int v = gl_VertexIndex;
   gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
   small = ivec4(int(sb.s8[v]), int(sb.u8[v + 1]), int(sb.s16[v + 2]), int(sb.u16[v + 3]));
}
