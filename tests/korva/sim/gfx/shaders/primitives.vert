#version 450
// As triangles.vert, with a point size of 64 times the colour's blue.
layout(location = 0) in vec4 position;
layout(location = 1) in vec4 colour;
layout(location = 0) out vec4 smooth_colour;
layout(location = 1) flat out vec4 flat_colour;
layout(location = 2) noperspective out vec4 linear_colour;
void main()
{
   gl_Position = position;
   gl_PointSize = 64.0 * colour.b;
   smooth_colour = colour;
   flat_colour = colour;
   linear_colour = colour;
}
