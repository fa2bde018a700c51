// One IF over the straight-line statements of BODY (each x = sin(x + k * 0.001), k counting up:
// two instructions at SIMD8), at 10,000 statements and more farther than a 16-bit jump field of
// 8-byte units reaches. Invocations whose input is above 0.5 run them, the others skip them;
// every invocation then adds 1.
layout(local_size_x = 8) in;
layout(binding = 0) buffer Data { float d[]; };
#define S1 x = sin(x + k * 0.001); k += 1.0;
#define S10 S1 S1 S1 S1 S1 S1 S1 S1 S1 S1
#define S100 S10 S10 S10 S10 S10 S10 S10 S10 S10 S10
#define S1000 S100 S100 S100 S100 S100 S100 S100 S100 S100 S100
#define S10000 S1000 S1000 S1000 S1000 S1000 S1000 S1000 S1000 S1000 S1000
void main() {
  uint i = gl_GlobalInvocationID.x;
  float x = d[i], k = 1.0;
  if (x > 0.5) {
    BODY
  }
  d[i] = x + 1.0;
}
