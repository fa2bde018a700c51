#version 450
#extension GL_EXT_shader_explicit_arithmetic_types : enable
// 64-bit integer division by a variable, double square root and division, and an 8-bit value
// widened to 32 bits.
layout(location = 0) in uvec4 a;
layout(location = 0) flat out uvec4 res;
void main() {
  uint64_t q = packUint2x32(a.xy) / packUint2x32(uvec2(a.z | 1u, a.w));
  double x = double(a.x) + 0.5;
  double y = sqrt(x) / (double(a.y) + 1.0);
  uint8_t small = uint8_t(a.z);
  res = uvec4(unpackUint2x32(q), uint(y * 1000.0), uint(small));
  gl_Position = vec4(a);
}
