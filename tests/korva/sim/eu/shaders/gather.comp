#version 450
// Gathers of a 2D texture: probe i holds (s, t) and gets the gathers of red, green, blue and
// alpha, of green with the offset (1, -2) and of alpha with the offset (-20, 13), outside the
// range the header holds.
layout(local_size_x = 8) in;
layout(set = 0, binding = 0) uniform sampler2D tex;
layout(set = 0, binding = 1, std430) buffer Probes { vec4 probe[]; };
layout(push_constant) uniform Count { uint count; };

void main()
{
   const uint i = gl_GlobalInvocationID.x;
   if (i < count) {
      const vec2 st = probe[7 * i].xy;
      probe[7 * i + 1] = textureGather(tex, st, 0);
      probe[7 * i + 2] = textureGather(tex, st, 1);
      probe[7 * i + 3] = textureGather(tex, st, 2);
      probe[7 * i + 4] = textureGather(tex, st, 3);
      probe[7 * i + 5] = textureGatherOffset(tex, st, ivec2(1, -2), 1);
      probe[7 * i + 6] = textureGatherOffset(tex, st, ivec2(-20, 13), 3);
   }
}
