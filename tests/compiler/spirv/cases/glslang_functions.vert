// valid: yes
// target: vulkan1.2
// args: --stage vert
// expect: accept
#version 450
int f(int x) { int s = 0; for (int i = 0; i < x; i++) { if (i == 3) continue; s += i; } return s; }
void main() { int k = f(4); }
