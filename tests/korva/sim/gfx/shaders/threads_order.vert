#version 450
// Passes the position on, and takes a place in the storage buffer by an atomic counter, writing
// its vertex index there: the order in which the vertices ran.

layout(location = 0) in vec4 position;
layout(location = 0) out vec4 colour;

layout(set = 0, binding = 0) buffer order_buffer {
   uint taken;
   uint order[];
};

void main()
{
   order[atomicAdd(taken, 1u)] = uint(gl_VertexIndex);
   gl_Position = position;
   colour = position * 2.0 + vec4(1.0);
}
