#version 450
// Each invocation reads the last component of the uniform vector its index names.
layout(local_size_x = 16) in;
layout(set = 0, binding = 0, std430) buffer Out { uint index[16]; float v[]; } o;
layout(set = 0, binding = 1) uniform U { vec4 u[256]; };

void main()
{
   const uint i = gl_LocalInvocationID.x;
   o.v[i] = u[o.index[i]].w;
}
