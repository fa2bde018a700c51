#version 450
// A view's minimum LOD in a compute kernel: each of the 16 invocations of a 4x4 workgroup
// samples the view at its own texel's centre at LOD 0 and at LOD 2, and gathers the green
// channel there.
layout(local_size_x = 4, local_size_y = 4) in;
layout(set = 0, binding = 0, std430) buffer Out { vec4 v[]; } o;
layout(set = 0, binding = 1) uniform sampler2D tex;

void main()
{
   const ivec2 p = ivec2(gl_LocalInvocationID.xy);
   const uint i = gl_LocalInvocationIndex;
   const vec2 centre = (vec2(p) + 0.5) / 4.0;
   o.v[3u * i] = textureLod(tex, centre, 0.0);
   o.v[3u * i + 1u] = textureLod(tex, centre, 2.0);
   o.v[3u * i + 2u] = textureGather(tex, centre, 1);
}
