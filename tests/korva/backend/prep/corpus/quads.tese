#version 450
layout(quads, equal_spacing, ccw) in;
layout(location = 0) in vec4 tcol[];
layout(location = 2) patch in vec4 pdata;
layout(location = 0) out vec4 color;

void main() {
  vec2 uv = gl_TessCoord.xy;
  vec4 a = mix(tcol[0], tcol[1], uv.x);
  vec4 b = mix(tcol[3], tcol[2], uv.x);
  color = mix(a, b, uv.y) + pdata * gl_TessLevelInner[1] + vec4(gl_TessLevelOuter[2]);
  gl_Position = mix(mix(gl_in[0].gl_Position, gl_in[1].gl_Position, uv.x),
                    mix(gl_in[3].gl_Position, gl_in[2].gl_Position, uv.x), uv.y);
}
