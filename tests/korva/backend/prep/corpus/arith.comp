#version 450
// Loops, divisions by constants, a local array indexed at run time, shared memory across a
// barrier and a sine: every result lands in the storage buffer.
layout(local_size_x = 8) in;
layout(std430, binding = 0) buffer Data {
  uint src[16];
  uint dst[16];
  float f[16];
  float g[16];
} d;
shared uint s[8];

void main() {
  uint i = gl_LocalInvocationID.x;
  uint acc = 0u;
  for (uint k = 0u; k < i + 3u; k++)
    acc += d.src[k % 16u] * (k + 1u) / 3u;
  uint tmp[5];
  for (int k = 0; k < 5; k++)
    tmp[k] = acc + uint(k) * 7u;
  s[i] = tmp[i % 5u];
  barrier();
  uint other = s[(i + 1u) % 8u];
  if ((other & 1u) != 0u)
    acc ^= other << 2u;
  else
    acc = max(acc, other) - min(acc, other);
  d.dst[i] = acc;
  d.f[i] = sin(float(acc % 17u));
  d.g[i] = float(i) * 0.25 + float(acc % 5u);
}
