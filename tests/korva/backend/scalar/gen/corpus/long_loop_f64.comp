#version 450
// A loop whose body is 3,500 pairs of double-precision statements: a double's instruction
// covers half the channels at SIMD16, so the body is about twice as long at SIMD16 as at SIMD8,
// and its WHILE jumps back farther than a 16-bit jump field of 8-byte units reaches at SIMD16,
// within it at SIMD8 (generations 7 and 7.5).
layout(local_size_x = 64) in;
layout(binding = 0) buffer Data { double d[]; };
#define S1 x = x * y + 1.0lf; y = y - x;
#define S10 S1 S1 S1 S1 S1 S1 S1 S1 S1 S1
#define S100 S10 S10 S10 S10 S10 S10 S10 S10 S10 S10
#define S1000 S100 S100 S100 S100 S100 S100 S100 S100 S100 S100
void main() {
  uint i = gl_LocalInvocationID.x;
  double x = d[i], y = d[i + 64u];
  uint n = uint(d[128]) & 3u;
  for (uint j = 0u; j < n; j++) {
    S1000 S1000 S1000 S100 S100 S100 S100 S100
  }
  d[i] = x + y;
}
