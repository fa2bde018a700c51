#version 450
#extension GL_NV_compute_shader_derivatives : require
// Implicit-LOD samples of a 2D texture by one 2x2 quad of invocations a probe: probe i holds
// (s, t) and the steps (ds, dt) along x and along y between the quad's invocations; invocation
// (x, y) samples at (s, t) moved x steps along x and y along y and writes record 2 + 2y + x.
layout(local_size_x = 2, local_size_y = 2) in;
layout(derivative_group_quadsNV) in;
layout(set = 0, binding = 0) uniform sampler2D tex;
layout(set = 0, binding = 1, std430) buffer Probes { vec4 probe[]; };
layout(push_constant) uniform Count { uint count; };

void main()
{
   const uint i = gl_WorkGroupID.x;
   if (i < count) {
      const uvec2 q = gl_LocalInvocationID.xy;
      const vec4 d = probe[6 * i + 1];
      const vec2 st = probe[6 * i].xy + float(q.x) * d.xy + float(q.y) * d.zw;
      probe[6 * i + 2 + 2 * q.y + q.x] = texture(tex, st);
   }
}
