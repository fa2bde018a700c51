#version 450
// One probe per invocation: probe 2i holds the coordinates (x, y) and the LOD (z) to sample the
// texture at, probe 2i + 1 takes the sampled value.
layout(local_size_x = 8) in;
layout(set = 0, binding = 0) uniform sampler2D tex;
layout(set = 0, binding = 1, std430) buffer Probes { vec4 probe[]; };
layout(push_constant) uniform Count { uint count; };

void main()
{
   const uint i = gl_GlobalInvocationID.x;
   if (i < count)
      probe[2 * i + 1] = textureLod(tex, probe[2 * i].xy, probe[2 * i].z);
}
