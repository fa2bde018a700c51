#version 450
// The frame's triangle in one colour, from the push constants.

layout(push_constant) uniform frame_triangle {
   vec4 corners[3];
   vec4 colour;
} pc;

layout(location = 0) out vec4 out_colour;

void main()
{
   out_colour = pc.colour;
}
