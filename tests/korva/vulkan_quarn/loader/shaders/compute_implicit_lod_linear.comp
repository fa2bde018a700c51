#version 450
#extension GL_NV_compute_shader_derivatives : require
// Implicit-LOD samples and derivatives in a compute kernel whose invocations form quads of four
// consecutive invocations (0 and 1 above 2 and 3): each of the 16 invocations of a 16x1
// workgroup samples the mipmapped 4x4 texture at ((i + 0.5) / 16, 0.5) (a quarter of a texel of
// level 0 between neighbours and half a texel between the quad's rows: level 0) and at
// ((i + 0.5) / 4, 0.5) (one and two texels: level 1), and writes the derivatives of the first.
layout(local_size_x = 16) in;
layout(derivative_group_linearNV) in;
layout(set = 0, binding = 0, std430) buffer Out { vec4 v[]; } o;
layout(set = 0, binding = 1) uniform sampler2D mipmapped;

void main()
{
   const uint i = gl_LocalInvocationIndex;
   const vec2 at = vec2((float(i) + 0.5) / 16.0, 0.5);
   o.v[3u * i] = texture(mipmapped, at);
   o.v[3u * i + 1u] = texture(mipmapped, at * vec2(4.0, 1.0));
   o.v[3u * i + 2u] = vec4(dFdx(at), dFdy(at));
}
