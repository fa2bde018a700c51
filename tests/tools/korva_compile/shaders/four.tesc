#version 450
// A tessellation-control shader of four output vertices, no primitive mode of its own: its
// evaluation partner brings triangles, equal spacing and counter-clockwise order.
layout(vertices = 4) out;
layout(location = 0) in vec4 colour[];
layout(location = 0) out vec4 out_colour[];
void main()
{
   out_colour[gl_InvocationID] = colour[gl_InvocationID];
   gl_TessLevelOuter[0] = 2.0;
   gl_TessLevelInner[0] = 2.0;
}
