#version 450
// The pack and unpack functions of the language, of the attributes.
layout(location = 0) in vec4 a;
layout(location = 1) in uvec2 w;
layout(location = 0) flat out uvec4 packed;
layout(location = 1) out vec4 unorm;
layout(location = 2) out vec4 mixed;
void main() {
  packed = uvec4(packHalf2x16(a.xy), packUnorm4x8(a), packSnorm2x16(a.zw), packUnorm2x16(a.xw));
  unorm = unpackUnorm4x8(w.x);
  mixed = vec4(unpackHalf2x16(w.y), unpackSnorm2x16(w.x ^ w.y));
  gl_Position = a;
}
