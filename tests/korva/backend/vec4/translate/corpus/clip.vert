#version 450
// Two clip distances and one cull distance, computed from the attributes.
layout(location = 0) in vec4 pos;
layout(location = 1) in vec4 weight;
layout(location = 0) out vec4 shade;
out gl_PerVertex {
  vec4 gl_Position;
  float gl_ClipDistance[2];
  float gl_CullDistance[1];
};
void main() {
  vec4 p = pos * weight.yxwz + vec4(0.5);
  gl_Position = p;
  gl_ClipDistance[0] = p.x * weight.x + p.w * weight.y;
  gl_ClipDistance[1] = p.x + (-p.y);
  gl_CullDistance[0] = max(p.z, weight.w);
  shade = clamp(weight * 2.0 + (-p), vec4(0.0), vec4(1.0));
}
