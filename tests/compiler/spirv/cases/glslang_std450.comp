// valid: yes
// target: vulkan1.2
// args: --stage comp
// expect: accept
#version 450
layout(local_size_x = 8) in;
layout(std430, binding = 0) buffer In { float x[]; } i;
layout(std430, binding = 1) buffer Out { float v[]; } o;
void main() {
  uint l = gl_LocalInvocationIndex;
  float x = i.x[l];
  mat2 m = mat2(x, 1.0, 2.0, 3.0);
  mat2 inv = inverse(m);
  float whole; int e;
  o.v[l] = determinant(m) + inv[1][0] + modf(x, whole) + whole + frexp(x, e) + float(e)
         + ldexp(x, 3) + asin(x / 16.0) + atan(x, 2.0) + length(vec3(x, 2.0, 1.0))
         + normalize(vec2(x, 1.0)).x + cross(vec3(x, 1.0, 0.0), vec3(0.0, 1.0, x)).z
         + smoothstep(-1.0, 1.0, x) + clamp(x, -1.0, 1.0) + tanh(x) + acosh(abs(x) + 1.0)
         + unpackHalf2x16(packHalf2x16(vec2(x, 1.0))).x + float(findMSB(int(x)));
}
