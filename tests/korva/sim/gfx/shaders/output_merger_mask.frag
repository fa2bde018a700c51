#version 450
// The push constants' colour into the samples of the push constants' sample mask; with rotate
// set its four low bits are rotated up by the row's index modulo 4, so that the pixels of a
// thread hold different masks.
layout(push_constant) uniform draw {
   vec4 rect;
   vec4 colour;
   vec4 colour1;
   float z;
   float frag_depth;
   float dz;
   int sample_mask;
   int rotate;
} pc;
layout(location = 0) out vec4 o;

void main()
{
   o = pc.colour;
   const int r = pc.rotate != 0 ? int(gl_FragCoord.y) & 3 : 0;
   const int m = pc.sample_mask & 0xf;
   gl_SampleMask[0] = (pc.sample_mask & ~0xf) | ((m << r | m >> (4 - r)) & 0xf);
}
