#version 450
// The vertex and instance indices, a per-vertex and a per-instance attribute.

layout(location = 0) in vec4 vertex_data;
layout(location = 1) in vec4 instance_data;

layout(location = 0) out vec4 ids;
layout(location = 1) out vec4 per_vertex;
layout(location = 2) out vec4 per_instance;

void main()
{
   gl_Position = vec4(vertex_data.xy * 2.0, vertex_data.zw);
   const float vi = float(gl_VertexIndex), ii = float(gl_InstanceIndex);
   ids = vec4(vi, ii, vi + ii, vi - ii);
   per_vertex = vertex_data;
   per_instance = instance_data + vec4(1.0);
}
