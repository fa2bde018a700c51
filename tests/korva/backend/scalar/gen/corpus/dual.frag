#version 450
// Dual-source blending: both colours of render target 0.
layout(location = 0) in vec4 color;
layout(location = 0, index = 0) out vec4 frag;
layout(location = 0, index = 1) out vec4 blend;

void main() {
  frag = color;
  blend = color.wzyx;
}
