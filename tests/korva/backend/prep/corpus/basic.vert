#version 450
layout(location = 0) in vec4 pos;
layout(location = 3) in vec3 col;
layout(location = 0) out vec4 color;
layout(location = 1) out vec2 uv;
layout(std430, binding = 1) buffer Stats { uint count[4]; } stats;

void main() {
  vec3 c = col;
  for (int k = 0; k < 3; k++)
    c = c * 0.5 + vec3(float(k));
  color = vec4(c, 1.0);
  uv = pos.xy * 0.5 + 0.5;
  gl_Position = pos;
  gl_PointSize = 1.0;
  uint total = 0u;
  for (uint k = 0u; k < 4u; k++)
    total += stats.count[k] * (k + 2u);
  stats.count[3] = total / 7u;
}
