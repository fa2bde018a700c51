#version 450
// A loop whose body is 4,500 straight-line statements (each x = sin(x + k * 0.001), k counting
// up: two instructions at SIMD8 and SIMD16, four at SIMD32): its WHILE jumps back farther than
// a 16-bit jump field of 8-byte units reaches at SIMD32, within it at SIMD16 and SIMD8.
layout(local_size_x = 64) in;
layout(binding = 0) buffer Data { float d[]; };
#define S1 x = sin(x + k * 0.001); k += 1.0;
#define S10 S1 S1 S1 S1 S1 S1 S1 S1 S1 S1
#define S100 S10 S10 S10 S10 S10 S10 S10 S10 S10 S10
#define S1000 S100 S100 S100 S100 S100 S100 S100 S100 S100 S100
void main() {
  uint i = gl_LocalInvocationID.x;
  float x = d[i];
  uint n = floatBitsToUint(d[0]) & 3u;
  for (uint j = 0u; j < n; j++) {
    float k = 1.0;
    S1000 S1000 S1000 S1000 S100 S100 S100 S100 S100
  }
  d[i] = x + 1.0;
}
