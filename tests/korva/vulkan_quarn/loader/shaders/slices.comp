#version 450
// Each invocation stores its coordinates, coded as x + 16 y + 256 z plus the push-constant
// offset, into its texel of a 3D storage image.
layout(local_size_x = 4, local_size_y = 2, local_size_z = 1) in;
layout(set = 0, binding = 0, r32ui) uniform writeonly uimage3D slices;
layout(push_constant) uniform Push { uint offset; } push;

void main()
{
   const uvec3 p = gl_GlobalInvocationID;
   imageStore(slices, ivec3(p), uvec4(p.x + 16u * p.y + 256u * p.z + push.offset));
}
