#version 450
// sample_lod_uint.comp through a texture and a sampler bound apart: the sampled value as
// unsigned integers.
layout(local_size_x = 8) in;
layout(set = 0, binding = 0) uniform utexture2D tex;
layout(set = 0, binding = 1, std430) buffer Probes { uvec4 probe[]; };
layout(set = 0, binding = 2) uniform sampler smp;
layout(push_constant) uniform Count { uint count; };

void main()
{
   const uint i = gl_GlobalInvocationID.x;
   if (i < count)
      probe[2 * i + 1] = textureLod(usampler2D(tex, smp), uintBitsToFloat(probe[2 * i].xy), uintBitsToFloat(probe[2 * i].z));
}
