#version 450
// Both colours of dual-source blending; with SECOND_UNWRITTEN the second is declared and never
// written, with SECOND_UNDEFINED written with an undefined value, which leaves the blend factors
// taken from it undefined.
layout(push_constant) uniform draw {
   vec4 rect;
   vec4 colour;
   vec4 colour1;
   float z;
   float frag_depth;
} pc;
layout(location = 0, index = 0) out vec4 o0;
layout(location = 0, index = 1) out vec4 o1;

void main()
{
   o0 = pc.colour;
#if defined(SECOND_UNDEFINED)
   vec4 undefined;
   o1 = undefined;
#elif !defined(SECOND_UNWRITTEN)
   o1 = pc.colour1;
#endif
}
