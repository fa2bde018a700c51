#version 450
#extension GL_EXT_shader_16bit_storage : require
// Lone halves of a uniform buffer at constant offsets past its first 144 bytes, each beside a
// half the kernel does not read, widened to floats by every invocation: each of the 8
// invocations writes a and c.y to its own row of two words.
layout(local_size_x = 8) in;
layout(set = 0, binding = 0, std430) buffer Out { float row[]; } data;
layout(set = 0, binding = 1, std140) uniform Halves { uvec4 pad[9]; float16_t a; float16_t b; uvec2 skip; f16vec4 c; } u;

void main()
{
   const uint o = 2u * gl_LocalInvocationIndex;
   data.row[o] = float(u.a);
   data.row[o + 1u] = float(u.c.y);
}
