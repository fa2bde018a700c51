#version 450
#extension GL_GOOGLE_include_directive : require
// Passes triangles through untessellated; built with PASS, with the clip and cull distances the
// vertex stage wrote.
#include "clip_cull.glsl"
layout(vertices = 3) out;

#ifdef PASS
in gl_PerVertex { PER_VERTEX_MEMBERS } gl_in[gl_MaxPatchVertices];
#endif
out gl_PerVertex { PER_VERTEX_MEMBERS } gl_out[];

void main()
{
   gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
#ifdef PASS
#if CLIPS > 0
   for (int i = 0; i < CLIPS; i++)
      gl_out[gl_InvocationID].gl_ClipDistance[i] = gl_in[gl_InvocationID].gl_ClipDistance[i];
#endif
#if CULLS > 0
   for (int i = 0; i < CULLS; i++)
      gl_out[gl_InvocationID].gl_CullDistance[i] = gl_in[gl_InvocationID].gl_CullDistance[i];
#endif
#endif
   gl_TessLevelOuter[0] = gl_TessLevelOuter[1] = gl_TessLevelOuter[2] = 1.0;
   gl_TessLevelInner[0] = 1.0;
}
