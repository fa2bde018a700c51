#version 450
// A frame's triangle without vertex buffers: its three corners, in normalised device
// coordinates, come from the push constants by the vertex index.

layout(push_constant) uniform frame_triangle {
   vec4 corners[3];
   vec4 colour;
} pc;

void main()
{
   gl_Position = vec4(pc.corners[gl_VertexIndex].xy, 0.0, 1.0);
}
