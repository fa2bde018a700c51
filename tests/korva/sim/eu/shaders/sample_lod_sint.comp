#version 450
// sample_lod.comp on a signed-integer texture: the sampled value's bits as unsigned integers.
layout(local_size_x = 8) in;
layout(set = 0, binding = 0) uniform isampler2D tex;
layout(set = 0, binding = 1, std430) buffer Probes { uvec4 probe[]; };
layout(push_constant) uniform Count { uint count; };

void main()
{
   const uint i = gl_GlobalInvocationID.x;
   if (i < count)
      probe[2 * i + 1] = uvec4(textureLod(tex, uintBitsToFloat(probe[2 * i].xy), uintBitsToFloat(probe[2 * i].z)));
}
