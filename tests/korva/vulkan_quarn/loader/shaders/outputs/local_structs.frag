#version 450
#extension GL_GOOGLE_include_directive : require
// The forms of local_structs.glsl in the fragment stage, selected by the pixel, one per
// location (its place from gl_FragCoord, or with PLACE_VARYING from the interpolated place
// local_structs.vert makes with PIXEL_PLACE); with VERTEX_FORMS, the eight flat values
// local_structs.vert made instead.
#include "local_structs.glsl"

#ifdef VERTEX_FORMS
layout(location = 0) flat in vec4 forms[8];
layout(location = 0) out vec4 o[8];
#else
layout(location = 0) out vec4 o[5];
#endif
#ifdef PLACE_VARYING
layout(location = 0) in vec2 place;
#endif

void main()
{
#ifdef VERTEX_FORMS
   for (int f = 0; f < 8; f++)
      o[f] = forms[f];
#else
#ifdef PLACE_VARYING
   const int sel = int(place.x) + 3 * int(place.y);
#else
   const int sel = int(gl_FragCoord.x) + 3 * int(gl_FragCoord.y);
#endif
   for (int f = 0; f < 5; f++)
      o[f] = local_struct_form(f, sel);
#endif
}
