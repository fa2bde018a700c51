#version 450
// An array of COUNT combined image samplers indexed at run time: invocation i samples element
// index(i) of the array at the centre of its one texel. The index is the push constant (uniform),
// read from the buffer by each invocation (the same for all, as far as the compiler knows
// divergent), or each invocation's own (non-uniform: which element a lane reads then is
// undefined, but the device is kept).
layout(local_size_x = 16) in;
layout(set = 0, binding = 0, std430) buffer Out { uint index[64]; vec4 v[]; } o;
layout(set = 0, binding = 1) uniform sampler2D combined[COUNT];
layout(push_constant) uniform Push { uint index; uint how; } pc;

void main()
{
   const uint i = gl_GlobalInvocationID.x;
   const uint k = pc.how == 0u ? pc.index : pc.how == 1u ? o.index[0] : o.index[i % 64u];
   o.v[i] = textureLod(combined[k], vec2(0.5), 0.0);
}
