#version 450
#extension GL_ARB_sparse_texture2 : enable
// A sparse-residency read of a storage image: its residency code says whether the texel is
// backed, which only a device with sparse residency can tell.
layout(local_size_x = 8) in;
layout(set = 0, binding = 0, rgba16f) uniform readonly image2D src;
layout(set = 0, binding = 1) buffer Out { int resident[8]; vec4 texels[]; };

void main()
{
   vec4 t;
   const int code = sparseImageLoadARB(src, ivec2(gl_GlobalInvocationID.xy), t);
   texels[gl_GlobalInvocationID.x] = t;
   resident[gl_GlobalInvocationID.x] = sparseTexelsResidentARB(code) ? 1 : 0;
}
