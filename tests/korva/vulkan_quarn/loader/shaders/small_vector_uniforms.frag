#version 450
#extension GL_GOOGLE_include_directive : require
// The uniforms of small_vector_uniforms.glsl read by the fragment shader of one pixel.
#include "small_vector_uniforms.glsl"
layout(location = 0) out vec4 colour;

void main()
{
   read_small_uniforms();
   colour = vec4(1.0);
}
