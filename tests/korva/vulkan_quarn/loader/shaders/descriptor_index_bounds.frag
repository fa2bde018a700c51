#version 450
#extension GL_GOOGLE_include_directive : require
// descriptor_index_bounds.glsl in a fragment shader over the 4x4 target.
#include "descriptor_index_bounds.glsl"
layout(location = 0) out vec4 colour;

void main()
{
   o.v[4u * uint(gl_FragCoord.y) + uint(gl_FragCoord.x)] = value(pc.index);
   colour = vec4(0.0);
}
