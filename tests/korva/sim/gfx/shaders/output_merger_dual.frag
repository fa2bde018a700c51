#version 450
// Both colours of dual-source blending; with SECOND_UNWRITTEN the second is declared and never
// written, with SECOND_UNDEFINED written with an undefined value, which leaves the blend factors
// taken from it undefined. SECOND_DEPTH writes a depth of its own beside both colours,
// SECOND_KILL the second colour before a discard no pixel takes, SECOND_BRANCH the second colour
// inside a branch every pixel takes.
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
#if defined(SECOND_BRANCH)
   if (pc.z > -100.0)
      o1 = pc.colour1;
#elif defined(SECOND_KILL)
   o1 = pc.colour1;
   if (pc.z < -100.0)
      discard;
#endif
   o0 = pc.colour;
#if defined(SECOND_DEPTH)
   gl_FragDepth = pc.frag_depth;
#endif
#if defined(SECOND_UNDEFINED)
   vec4 undefined;
   o1 = undefined;
#elif !defined(SECOND_UNWRITTEN) && !defined(SECOND_BRANCH) && !defined(SECOND_KILL)
   o1 = pc.colour1;
#endif
}
