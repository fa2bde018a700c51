#version 450
#extension GL_GOOGLE_include_directive : require
// The uniforms of small_vector_uniforms.glsl read by one vertex (not when built with
// POINT_ONLY, the partner of the fragment shader), drawn as a point at the middle of the
// target's first pixel.
#include "small_vector_uniforms.glsl"

void main()
{
#ifndef POINT_ONLY
   read_small_uniforms();
#endif
   gl_Position = vec4(-1.0 + 1.0 / 64.0, -1.0 + 1.0 / 64.0, 0.0, 1.0);
   gl_PointSize = 1.0;
}
