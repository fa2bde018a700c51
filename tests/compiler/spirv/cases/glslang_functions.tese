// valid: yes
// target: vulkan1.2
// args: --stage tese
// expect: accept
#version 450
layout(triangles) in;
int h(int x) { switch (x) { case 0: return 1; case 1: case 2: return 5; default: break; } return 0; }
void main() { int k = h(2); }
