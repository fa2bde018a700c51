// valid: yes
// target: vulkan1.2
// args: --stage frag
// expect: accept
#version 450
int f(int x) { while (x > 1) { if ((x & 1) != 0) x = 3 * x + 1; else x = x / 2; } return x; }
void main() { if (f(7) != 1) discard; }
