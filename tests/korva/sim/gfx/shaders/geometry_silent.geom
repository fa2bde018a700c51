#version 450
// A geometry shader that emits nothing for some or all of its primitives: MODE 0 never emits,
// MODE 1 runs two invocations a primitive and returns early where the primitive id and the
// invocation id add up to an even number (the others emit their triangle at half size), MODE 2
// only writes a word per primitive into a storage buffer.

layout(triangles) in;
#if MODE == 1
layout(invocations = 2) in;
#endif
layout(triangle_strip, max_vertices = 3) out;

layout(location = 0) in vec4 colour[];
layout(location = 0) out vec4 data;

#if MODE == 2
layout(std430, set = 0, binding = 0) buffer seen_block {
   uint seen[];
};
#endif

void main()
{
#if MODE == 1
   if (((gl_PrimitiveIDIn + gl_InvocationID) & 1) == 0)
      return;
   for (int i = 0; i < 3; i++) {
      gl_Position = gl_in[i].gl_Position * 0.5;
      data = vec4(float(gl_PrimitiveIDIn), float(gl_InvocationID), colour[i].xy);
      EmitVertex();
   }
#elif MODE == 2
   seen[gl_PrimitiveIDIn] = 100u + uint(gl_PrimitiveIDIn);
#endif
}
