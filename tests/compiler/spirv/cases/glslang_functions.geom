// valid: yes
// target: vulkan1.2
// args: --stage geom
// expect: accept
#version 450
layout(points) in;
layout(points, max_vertices = 2) out;
void main() { for (int i = 0; i < 2; i++) { if (i == 1) EndPrimitive(); EmitVertex(); } }
