#version 450
// Integer operations the rules expand or the back ends translate: subtraction, the sign,
// carry and borrow, bit-field insert and reverse, the most significant bit, and the shift-and-
// mask forms of byte and half-word inserts and of a byte swap.
layout(location = 0) in uvec4 a;
layout(location = 0) flat out uvec4 bits;
layout(location = 1) flat out uvec4 carries;
layout(location = 2) flat out uvec4 bytes;
void main() {
  uint c, br;
  uint s = uaddCarry(a.x, a.y, c);
  uint d = usubBorrow(a.z, a.w, br);
  bits = uvec4(uint(sign(int(a.x - a.y))), bitfieldInsert(a.x, a.y, int(a.z & 15u), 9),
               bitfieldReverse(a.w), uint(findMSB(a.x)) + uint(findMSB(int(a.y))));
  carries = uvec4(s, c, d, br);
  uint swap = (a.x >> 24) | ((a.x >> 8) & 0xff00u) | ((a.x << 8) & 0xff0000u) | (a.x << 24);
  bytes = uvec4(swap, (a.y & 0xffu) << 8, a.z << 16, (a.w & 0xffu) << 24);
  gl_Position = vec4(a);
}
