#version 450
#extension GL_GOOGLE_include_directive : require
// Two quads side by side, x from -1 to 0 and from 0 to 1, as four triangles (twelve vertices);
// built with WRITE the stage writes the clip and cull distances of clip_cull.glsl.
#include "clip_cull.glsl"

out gl_PerVertex { PER_VERTEX_MEMBERS };

void main()
{
   const vec2 corners[6] = vec2[](vec2(0, -1), vec2(1, -1), vec2(0, 1), vec2(1, -1), vec2(1, 1), vec2(0, 1));
   const vec2 p = corners[gl_VertexIndex % 6] + vec2(gl_VertexIndex / 6 - 1, 0);
   gl_Position = vec4(p, 0.0, 1.0);
#ifdef WRITE
#if CLIPS > 0
   for (int i = 0; i < CLIPS; i++)
      gl_ClipDistance[i] = clip_at(i, p.x);
#endif
#if CULLS > 0
   for (int i = 0; i < CULLS; i++)
      gl_CullDistance[i] = cull_at(i, p.x);
#endif
#endif
}
