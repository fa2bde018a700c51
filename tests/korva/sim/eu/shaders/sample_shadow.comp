#version 450
// Shadow lookups of a depth texture: probe i holds (s, t, reference, lod) and gets textureLod's
// comparison, then the gathered comparisons without and with an offset outside -8..7.
layout(local_size_x = 8) in;
layout(set = 0, binding = 0) uniform sampler2DShadow tex;
layout(set = 0, binding = 1, std430) buffer Probes { vec4 probe[]; };
layout(push_constant) uniform Count { uint count; };

void main()
{
   const uint i = gl_GlobalInvocationID.x;
   if (i < count) {
      const vec4 p = probe[4 * i];
      probe[4 * i + 1] = vec4(textureLod(tex, p.xyz, p.w));
      probe[4 * i + 2] = textureGather(tex, p.xy, p.z);
      probe[4 * i + 3] = textureGatherOffset(tex, p.xy, p.z, ivec2(-20, 13));
   }
}
