#version 450
// Sampled images, samplers and texel buffers in a compute kernel: each of the 16 invocations of
// a 4x4 workgroup reads the 4x4 texture at its own texel by a load, a nearest sample at the
// texel's centre, a linear sample of the separate texture and sampler at the texel's far corner
// (the mean of four texels) and a nearest sample with an offset of one texel to the right, then
// its element of the texel buffer.
layout(local_size_x = 4, local_size_y = 4) in;
layout(set = 0, binding = 0, std430) buffer Out { vec4 v[]; } o;
layout(set = 0, binding = 1) uniform sampler2D nearest;
layout(set = 0, binding = 2) uniform texture2D separate;
layout(set = 0, binding = 3) uniform sampler linear;
layout(set = 0, binding = 4) uniform usamplerBuffer texels;

void main()
{
   const ivec2 p = ivec2(gl_LocalInvocationID.xy);
   const uint i = gl_LocalInvocationIndex;
   const vec2 centre = (vec2(p) + 0.5) / 4.0;
   o.v[5u * i] = texelFetch(nearest, p, 0);
   o.v[5u * i + 1u] = textureLod(nearest, centre, 0.0);
   o.v[5u * i + 2u] = textureLod(sampler2D(separate, linear), vec2(p + 1) / 4.0, 0.0);
   o.v[5u * i + 3u] = textureLodOffset(nearest, centre, 0.0, ivec2(1, 0));
   o.v[5u * i + 4u] = vec4(texelFetch(texels, int(i)));
}
