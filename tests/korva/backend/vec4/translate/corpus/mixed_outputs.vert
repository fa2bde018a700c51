#version 450
// Outputs made of attribute components, repeated components and constants, and a product of
// two integer variables (neither a constant the hardware's 32 x 16-bit multiply could take).
layout(location = 0) in vec4 a;
layout(location = 1) in vec4 b;
layout(location = 0) out vec4 half_constant;
layout(location = 1) out vec4 repeated;
layout(location = 2) flat out ivec4 products;
void main() {
  half_constant = vec4(a.x, a.y, 0.0, 1.0);
  repeated = vec4(b.x, b.x, 0.5, b.x);
  ivec4 i = ivec4(a * 4.0), j = ivec4(b * 4.0) + ivec4(70001);
  products = i * j;
  gl_Position = vec4(a.xy, 0.0, 1.0);
}
