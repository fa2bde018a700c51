#version 450
// Passes the triangle on, and takes a place in the storage buffer by an atomic counter, writing
// its primitive id there: the order in which the primitives ran.

layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;

layout(location = 0) in vec4 colour[];
layout(location = 0) out vec4 data;

layout(set = 0, binding = 0) buffer order_buffer {
   uint taken;
   uint order[];
};

void main()
{
   order[atomicAdd(taken, 1u)] = uint(gl_PrimitiveIDIn);
   for (int i = 0; i < 3; i++) {
      gl_Position = gl_in[i].gl_Position;
      data = colour[i];
      EmitVertex();
   }
}
