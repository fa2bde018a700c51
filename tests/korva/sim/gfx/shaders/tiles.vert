#version 450
// The position as given and a colour, interpolated.
layout(location = 0) in vec4 position;
layout(location = 1) in vec4 colour;
layout(location = 0) out vec4 smooth_colour;
void main()
{
   gl_Position = position;
   smooth_colour = colour;
}
