#version 450
layout(location = 0) in vec4 color;
layout(location = 0) out vec4 frag;
layout(std430, binding = 2) buffer Info { uint words[4]; } info;

void main() {
  vec4 c = color;
  if (c.a < 0.25)
    discard;
  for (int k = 0; k < 4; k++)
    c.rgb = c.gbr * 0.75;
  frag = c;
  uint h = 17u;
  for (uint k = 0u; k < 3u; k++)
    h = h * 31u + info.words[k];
  info.words[3] = h % 1000u;
}
