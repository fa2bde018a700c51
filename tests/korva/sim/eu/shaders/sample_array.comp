#version 450
// textureLod of a 2D array texture: probe i holds (s, t, layer, lod) and gets the sampled value.
layout(local_size_x = 8) in;
layout(set = 0, binding = 0) uniform sampler2DArray tex;
layout(set = 0, binding = 1, std430) buffer Probes { vec4 probe[]; };
layout(push_constant) uniform Count { uint count; };

void main()
{
   const uint i = gl_GlobalInvocationID.x;
   if (i < count)
      probe[2 * i + 1] = textureLod(tex, probe[2 * i].xyz, probe[2 * i].w);
}
