#version 450
// textureGrad of a 2D texture: probe i holds (s, t) and (ds/dx, dt/dx, ds/dy, dt/dy) and gets
// the sampled value.
layout(local_size_x = 8) in;
layout(set = 0, binding = 0) uniform sampler2D tex;
layout(set = 0, binding = 1, std430) buffer Probes { vec4 probe[]; };
layout(push_constant) uniform Count { uint count; };

void main()
{
   const uint i = gl_GlobalInvocationID.x;
   if (i < count) {
      const vec4 d = probe[3 * i + 1];
      probe[3 * i + 2] = textureGrad(tex, probe[3 * i].xy, d.xy, d.zw);
   }
}
