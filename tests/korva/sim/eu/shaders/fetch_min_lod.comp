#version 450
// Texel fetches of a 2D and a 3D texture and gathers of the 2D one: probe i holds the integer
// coordinates (x, y, z) and level as floats, then the gathers' (s, t); it gets the 2D texture's
// texel at (x, y) of the level, the 3D texture's at (x, y, z), the gather of green at (s, t)
// and the gather of alpha there with the offset (1, -1).
layout(local_size_x = 8) in;
layout(set = 0, binding = 0) uniform sampler2D flat_tex;
layout(set = 0, binding = 2) uniform sampler3D volume;
layout(set = 0, binding = 1, std430) buffer Probes { vec4 probe[]; };
layout(push_constant) uniform Count { uint count; };

void main()
{
   const uint i = gl_GlobalInvocationID.x;
   if (i < count) {
      const ivec4 at = ivec4(probe[6 * i]);
      const vec2 st = probe[6 * i + 1].xy;
      probe[6 * i + 2] = texelFetch(flat_tex, at.xy, at.w);
      probe[6 * i + 3] = texelFetch(volume, at.xyz, at.w);
      probe[6 * i + 4] = textureGather(flat_tex, st, 1);
      probe[6 * i + 5] = textureGatherOffset(flat_tex, st, ivec2(1, -1), 3);
   }
}
