#version 450
#extension GL_ARB_shader_viewport_layer_array : require
// As triangles.vert, drawing into viewport 1 where the colour's green is above one half and into
// layer 1 where its blue is.
layout(location = 0) in vec4 position;
layout(location = 1) in vec4 colour;
layout(location = 0) out vec4 smooth_colour;
layout(location = 1) flat out vec4 flat_colour;
layout(location = 2) noperspective out vec4 linear_colour;
void main()
{
   gl_Position = position;
   gl_ViewportIndex = colour.g > 0.5 ? 1 : 0;
   gl_Layer = colour.b > 0.5 ? 1 : 0;
   smooth_colour = colour;
   flat_colour = colour;
   linear_colour = colour;
}
