#version 450
// A loop whose body is 3,500 pairs of double-precision statements: a double's instruction
// covers half the channels at SIMD16, so the body is about twice as long at SIMD16 as at SIMD8,
// and its WHILE jumps back farther than a 16-bit jump field of 8-byte units reaches at SIMD16,
// within it at SIMD8 (generations 7 and 7.5).
layout(location = 0) flat in dvec2 v;
layout(location = 0) out vec4 color;
#define S1 x = x * y + 1.0lf; y = y - x;
#define S10 S1 S1 S1 S1 S1 S1 S1 S1 S1 S1
#define S100 S10 S10 S10 S10 S10 S10 S10 S10 S10 S10
#define S1000 S100 S100 S100 S100 S100 S100 S100 S100 S100 S100
void main() {
  double x = v.x, y = v.y;
  uint n = uint(gl_FragCoord.x) & 3u;
  for (uint j = 0u; j < n; j++) {
    S1000 S1000 S1000 S100 S100 S100 S100 S100
  }
  color = vec4(float(x + y), 0.0, 0.0, 1.0);
}
