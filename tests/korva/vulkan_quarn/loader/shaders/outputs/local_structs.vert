#version 450
#extension GL_GOOGLE_include_directive : require
// The triangle of fullscreen.vert, whose vertices hand the forms of local_structs.glsl on as
// flat values: the five forms of the vertex's index, then the first three of the index plus one
// (the provoking vertex, the first, takes both branches of their conditions between them).
// With PIXEL_PLACE, only the place in pixels of an 8 x 8 viewport instead, interpolated.
#include "local_structs.glsl"

#ifdef PIXEL_PLACE
layout(location = 0) out vec2 place;
#else
layout(location = 0) flat out vec4 forms[8];
#endif

void main()
{
   const vec2 corner = vec2(float((gl_VertexIndex & 1) * 4 - 1), float((gl_VertexIndex & 2) * 2 - 1));
   gl_Position = vec4(corner, 0.5, 1.0);
#ifdef PIXEL_PLACE
   place = (corner + 1.0) * 4.0;
#else
   for (int f = 0; f < 5; f++)
      forms[f] = local_struct_form(f, gl_VertexIndex);
   for (int f = 0; f < 3; f++)
      forms[5 + f] = local_struct_form(f, gl_VertexIndex + 1);
#endif
}
