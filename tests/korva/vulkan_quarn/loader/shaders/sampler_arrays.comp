#version 450
// Arrays of combined image samplers and of samplers indexed at run time (uniformly within a
// workgroup): every invocation of workgroup w samples texture w of `combined` at the centre of
// its one texel, and the texture `lone` outside its edge through sampler w % 2 of `borders`, whose
// border colours differ, into its two vectors of the buffer.
layout(local_size_x = 8) in;
layout(set = 0, binding = 0, std430) buffer Out { vec4 v[]; } o;
layout(set = 0, binding = 1) uniform sampler2D combined[4];
layout(set = 0, binding = 2) uniform texture2D lone;
layout(set = 0, binding = 3) uniform sampler borders[2];

void main()
{
   const uint w = gl_WorkGroupID.x, i = gl_GlobalInvocationID.x;
   o.v[2u * i] = textureLod(combined[w], vec2(0.5), 0.0);
   o.v[2u * i + 1u] = textureLod(sampler2D(lone, borders[w % 2u]), vec2(-2.0), 0.0);
}
