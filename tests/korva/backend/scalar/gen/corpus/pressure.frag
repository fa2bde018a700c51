#version 450
// Sixteen vec4 values read before the buffer is overwritten and combined after it: 64 registers
// live at SIMD8, 128 at SIMD16, whatever order the scheduler picks.
layout(location = 0) in vec4 color;
layout(location = 0) out vec4 frag;
layout(std430, binding = 0) buffer Data { vec4 d[16]; } data;

void main() {
  vec4 a0 = data.d[0];
  vec4 a1 = data.d[1];
  vec4 a2 = data.d[2];
  vec4 a3 = data.d[3];
  vec4 a4 = data.d[4];
  vec4 a5 = data.d[5];
  vec4 a6 = data.d[6];
  vec4 a7 = data.d[7];
  vec4 a8 = data.d[8];
  vec4 a9 = data.d[9];
  vec4 a10 = data.d[10];
  vec4 a11 = data.d[11];
  vec4 a12 = data.d[12];
  vec4 a13 = data.d[13];
  vec4 a14 = data.d[14];
  vec4 a15 = data.d[15];
  for (int k = 0; k < 16; k++)
    data.d[k] = color;
  frag = a0 * 1.0 + a1 * 2.0 + a2 * 3.0 + a3 * 4.0
       + a4 * 5.0 + a5 * 6.0 + a6 * 7.0 + a7 * 8.0
       + a8 * 9.0 + a9 * 10.0 + a10 * 11.0 + a11 * 12.0
       + a12 * 13.0 + a13 * 14.0 + a14 * 15.0 + a15 * 16.0;
}
