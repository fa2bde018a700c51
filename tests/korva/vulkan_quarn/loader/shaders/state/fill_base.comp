#version 450
// Every invocation writes its global index times a pushed factor, plus a base the pipeline
// specializes, into its word.

layout(local_size_x = 16) in;
layout(constant_id = 0) const uint base = 1u;
layout(set = 0, binding = 0) buffer Out { uint words[]; };
layout(push_constant) uniform Push { uint factor; };

void main()
{
   const uint i = gl_GlobalInvocationID.x;
   words[i] = i * factor + base;
}
