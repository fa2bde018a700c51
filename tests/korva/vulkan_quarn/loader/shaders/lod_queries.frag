#version 450
#extension GL_GOOGLE_include_directive : require
// The LOD queries of every sampler kind in a fragment shader, over the 4x4 pixels from the
// target's corner, each at its pixel's position (implicit derivatives across the pixel quads).
#include "lod_queries.glsl"
layout(location = 0) out vec4 colour;

void main()
{
   const ivec2 p = ivec2(gl_FragCoord.xy);
   if (p.x < 4 && p.y < 4)
      lod_queries(vec2(p), uint(4 * p.y + p.x));
   colour = vec4(0.0);
}
