#version 450
// A loop whose body is 4,500 straight-line statements (each x = sin(x + k * 0.001), k counting
// up: two instructions at SIMD8 and SIMD16, four at SIMD32): its WHILE jumps back farther than
// a 16-bit jump field of 8-byte units reaches at SIMD32, within it at SIMD16 and SIMD8.
layout(location = 0) in float v;
layout(location = 0) out vec4 color;
#define S1 x = sin(x + k * 0.001); k += 1.0;
#define S10 S1 S1 S1 S1 S1 S1 S1 S1 S1 S1
#define S100 S10 S10 S10 S10 S10 S10 S10 S10 S10 S10
#define S1000 S100 S100 S100 S100 S100 S100 S100 S100 S100 S100
void main() {
  float x = v;
  uint n = uint(gl_FragCoord.x) & 3u;
  for (uint j = 0u; j < n; j++) {
    float k = 1.0;
    S1000 S1000 S1000 S1000 S100 S100 S100 S100 S100
  }
  color = vec4(x, 0.0, 0.0, 1.0);
}
