#version 450
// The push constants' colour and a depth of its own.
layout(push_constant) uniform draw {
   vec4 rect;
   vec4 colour;
   vec4 colour1;
   float z;
   float frag_depth;
} pc;
layout(location = 0) out vec4 o;

void main()
{
   o = pc.colour;
   gl_FragDepth = pc.frag_depth;
}
