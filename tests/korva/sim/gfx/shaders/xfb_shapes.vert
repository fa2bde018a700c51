#version 450
#extension GL_GOOGLE_include_directive : require
// Streams the outputs of xfb_shapes.glsl out of the vertex stage.
#include "xfb_shapes.glsl"

layout(location = 0) in vec4 position;

void main()
{
   gl_Position = position;
   write_shape(position);
}
