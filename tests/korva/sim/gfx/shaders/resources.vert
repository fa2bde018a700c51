#version 450
// Push constants, a uniform buffer and a storage buffer, indexed by the vertex.

layout(push_constant) uniform push_block {
   vec4 scale;
   vec4 offset;
} pc;
layout(set = 0, binding = 0) uniform uniform_block {
   vec4 u[4];
} ub;
layout(set = 0, binding = 1) readonly buffer storage_block {
   vec4 s[4];
} sb;

layout(location = 0) out vec4 from_push;
layout(location = 1) out vec4 from_uniform;
layout(location = 2) out vec4 from_storage;

void main()
{
   const int v = gl_VertexIndex;
   gl_Position = vec4(float(v), 0.0, 0.0, 1.0) * pc.scale + pc.offset;
   from_push = pc.scale * 2.0;
   from_uniform = ub.u[v & 3];
   from_storage = sb.s[(v + 1) & 3] * 2.0;
}
