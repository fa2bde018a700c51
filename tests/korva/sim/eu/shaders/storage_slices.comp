#version 450
// Each invocation stores its coordinates, coded as x + 16 y + 256 layer plus the push-constant
// offset, into its texel of a 3D storage image (layer: depth slice), adds 1000 atomically, reads the texel
// back and stores what it read plus what the atomic returned.
layout(local_size_x = 4, local_size_y = 2, local_size_z = 1) in;
layout(set = 0, binding = 0, r32ui) uniform coherent uimage3D img;
layout(push_constant) uniform Push { uint offset; } push;

void main()
{
   const ivec3 p = ivec3(gl_GlobalInvocationID);
   imageStore(img, p, uvec4(p.x + 16 * p.y + 256 * p.z + push.offset));
   memoryBarrierImage();
   const uint old = imageAtomicAdd(img, p, 1000u);
   memoryBarrierImage();
   const uint now = imageLoad(img, p).x;
   memoryBarrierImage();
   imageStore(img, p, uvec4(now + old));
}
