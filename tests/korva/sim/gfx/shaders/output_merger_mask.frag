#version 450
// The push constants' colour into the samples of the push constants' sample mask.
layout(push_constant) uniform draw {
   vec4 rect;
   vec4 colour;
   vec4 colour1;
   float z;
   float frag_depth;
   float dz;
   int sample_mask;
} pc;
layout(location = 0) out vec4 o;

void main()
{
   o = pc.colour;
   gl_SampleMask[0] = pc.sample_mask;
}
