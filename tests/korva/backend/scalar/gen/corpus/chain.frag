#version 450
// A chain of dependent buffer reads: each read's address is the previous read's result, so the
// program spends its time waiting on memory, which takes hardly longer at twice the width.
layout(location = 0) out vec4 frag;
layout(std430, binding = 0) readonly buffer Links { uint next[64]; } links;

void main() {
  uint i = uint(gl_FragCoord.x) & 63u;
  for (int k = 0; k < 32; k++)
    i = links.next[i] & 63u;
  frag = vec4(float(i));
}
