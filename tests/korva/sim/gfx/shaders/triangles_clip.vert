#version 450
// As triangles.vert, with a clip distance of x + 0.25 and a cull distance of y + 2 - 4 * colour.g
// (negative at every vertex whose green is 1).
layout(location = 0) in vec4 position;
layout(location = 1) in vec4 colour;
layout(location = 0) out vec4 smooth_colour;
layout(location = 1) flat out vec4 flat_colour;
layout(location = 2) noperspective out vec4 linear_colour;
out float gl_ClipDistance[1];
out float gl_CullDistance[1];
void main()
{
   gl_Position = position;
   gl_ClipDistance[0] = position.x + 0.25 * position.w;
   gl_CullDistance[0] = 1.0 - 2.0 * colour.g;
   smooth_colour = colour;
   flat_colour = colour;
   linear_colour = colour;
}
