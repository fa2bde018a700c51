#version 450
// A vertex placed from gl_VertexIndex alone (no vertex input), writing the vertex and instance
// indices as ids.frag reads them.

layout(location = 0) out vec4 ids;
layout(location = 1) out vec4 per_vertex;
layout(location = 2) out vec4 per_instance;

void main()
{
   const int v = gl_VertexIndex;
   gl_Position = vec4(0.125 * float(v % 4), 0.25 * float(v / 4), 0.0, 1.0);
   const float vi = float(v), ii = float(gl_InstanceIndex);
   ids = vec4(vi, ii, vi + ii, vi - ii);
   per_vertex = vec4(0.0);
   per_instance = vec4(0.0);
}
