#version 450
// Subtractions (of a value, from a constant and of a constant vector) and dot products of two,
// three and four components, of the attributes (so that nothing folds them away).
layout(location = 0) in vec4 pos;
layout(location = 1) in vec4 dir;
layout(location = 0) out vec4 shade;
layout(location = 1) out vec2 uv;
void main() {
  vec4 d = pos - dir;
  float d2 = dot(d.xy, dir.zw);
  float d3 = dot(d.xyz, dir.wzy);
  float d4 = dot(pos, dir);
  shade = vec4(d2, d3, d4, 1.0 - d4);
  uv = dir.xy - vec2(d3);
  gl_Position = d - vec4(0.5, 0.25, 0.125, 1.0);
}
