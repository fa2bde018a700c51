#version 450
// sampler_array_index.comp in a fragment shader: pixel i of the 4x4 target samples element
// index(i) of the array of COUNT combined image samplers, the index pushed, read from the buffer
// or the pixel's own.
layout(set = 0, binding = 0, std430) buffer Out { uint index[64]; vec4 v[]; } o;
layout(set = 0, binding = 1) uniform sampler2D combined[COUNT];
layout(push_constant) uniform Push { uint index; uint how; } pc;
layout(location = 0) out vec4 colour;

void main()
{
   const uint i = 4u * uint(gl_FragCoord.y) + uint(gl_FragCoord.x);
   const uint k = pc.how == 0u ? pc.index : pc.how == 1u ? o.index[0] : o.index[i % 64u];
   o.v[i] = textureLod(combined[k], vec2(0.5), 0.0);
   colour = vec4(0.0);
}
