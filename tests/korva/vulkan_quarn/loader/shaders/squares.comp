#version 450
// Each invocation writes its index's square plus the push-constant offset, and the workgroup it
// belongs to, into its own two words of the buffer.
layout(local_size_x = 16) in;
layout(set = 0, binding = 0, std430) buffer Out { uint words[]; } result;
layout(push_constant) uniform Push { uint offset; } push;

void main()
{
   const uint i = gl_GlobalInvocationID.x;
   result.words[2 * i] = i * i + push.offset;
   result.words[2 * i + 1] = gl_WorkGroupID.x;
}
