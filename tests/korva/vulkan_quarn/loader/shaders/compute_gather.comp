#version 450
// Gathers in a compute kernel: each of the 16 invocations of a 4x4 workgroup gathers, at the
// far corner of its own texel of the 4x4 texture (the centre of the footprint of its texel and
// the three after it), the red and the blue channel, and the green channel of the footprint one
// texel to the left.
layout(local_size_x = 4, local_size_y = 4) in;
layout(set = 0, binding = 0, std430) buffer Out { vec4 v[]; } o;
layout(set = 0, binding = 1) uniform sampler2D nearest;

void main()
{
   const ivec2 p = ivec2(gl_LocalInvocationID.xy);
   const uint i = gl_LocalInvocationIndex;
   const vec2 corner = vec2(p + 1) / 4.0;
   o.v[3u * i] = textureGather(nearest, corner, 0);
   o.v[3u * i + 1u] = textureGather(nearest, corner, 2);
   o.v[3u * i + 2u] = textureGatherOffset(nearest, corner, ivec2(-1, 0), 1);
}
