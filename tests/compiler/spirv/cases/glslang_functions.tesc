// valid: yes
// target: vulkan1.2
// args: --stage tesc
// expect: accept
#version 450
layout(vertices = 1) out;
int g(int a, int b) { return a < b ? b - a : a - b; }
void main() { int k = g(1, 2); }
