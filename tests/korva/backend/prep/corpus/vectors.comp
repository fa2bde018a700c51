#version 450
// Vectors, swizzles, selections, bit-field operations and an early return.
layout(local_size_x = 4, local_size_y = 2) in;
layout(std430, binding = 0) buffer Data {
  uvec4 a[8];
  ivec4 b[8];
  vec4 c[8];
} d;

void main() {
  uint i = gl_LocalInvocationIndex;
  uvec4 v = d.a[i];
  ivec4 w = d.b[i];
  if (v.x == 12345u)
    return;
  uvec4 m = (v.wzyx + uvec4(i)) * uvec4(3u, 5u, 7u, 9u);
  ivec4 q = w / 4 + w % 3;
  bvec4 big = greaterThan(m, uvec4(40u));
  d.a[i] = uvec4(bitCount(m.x), findMSB(m.y | 1u), bitfieldExtract(m.z, 2, 5), m.w >> 3u);
  d.b[i] = mix(q, -q, big);
  d.c[i] = vec4(v.xy, vec2(w.zw)) * 0.5 + vec4(float(i));
}
