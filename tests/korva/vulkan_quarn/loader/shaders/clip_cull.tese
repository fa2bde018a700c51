#version 450
#extension GL_GOOGLE_include_directive : require
// The triangles of clip_cull.tesc; built with PASS the clip and cull distances are interpolated
// from the control points', with WRITE the stage computes them from its position.
#include "clip_cull.glsl"
layout(triangles, equal_spacing, ccw) in;

#ifdef PASS
in gl_PerVertex { PER_VERTEX_MEMBERS } gl_in[gl_MaxPatchVertices];
#endif
out gl_PerVertex { PER_VERTEX_MEMBERS };

void main()
{
   const vec3 w = gl_TessCoord;
   gl_Position = w.x * gl_in[0].gl_Position + w.y * gl_in[1].gl_Position + w.z * gl_in[2].gl_Position;
#if defined(PASS)
#if CLIPS > 0
   for (int i = 0; i < CLIPS; i++)
      gl_ClipDistance[i] = w.x * gl_in[0].gl_ClipDistance[i] + w.y * gl_in[1].gl_ClipDistance[i] +
                           w.z * gl_in[2].gl_ClipDistance[i];
#endif
#if CULLS > 0
   for (int i = 0; i < CULLS; i++)
      gl_CullDistance[i] = w.x * gl_in[0].gl_CullDistance[i] + w.y * gl_in[1].gl_CullDistance[i] +
                           w.z * gl_in[2].gl_CullDistance[i];
#endif
#elif defined(WRITE)
#if CLIPS > 0
   for (int i = 0; i < CLIPS; i++)
      gl_ClipDistance[i] = clip_at(i, gl_Position.x);
#endif
#if CULLS > 0
   for (int i = 0; i < CULLS; i++)
      gl_CullDistance[i] = cull_at(i, gl_Position.x);
#endif
#endif
}
