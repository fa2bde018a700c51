#version 450
// Float operations neither back end translates directly: division (also inside normalize and
// tan), mod, ldexp and the quantisation to half, of the attributes.
layout(location = 0) in vec4 a;
layout(location = 1) in vec4 b;
layout(location = 0) out vec4 quot;
layout(location = 1) out vec4 rest;
void main() {
  vec4 d = b * b + vec4(1.0);
  quot = vec4(a.x / d.x, normalize(a.yzw + vec3(0.5)).xy, tan(a.w * 0.25));
  rest = vec4(mod(a.x, d.y), ldexp(a.y, int(b.z * 8.0)), mod(a.z, -d.w),
              unpackHalf2x16(packHalf2x16(vec2(a.w, 0.0))).x);
  gl_Position = a;
}
