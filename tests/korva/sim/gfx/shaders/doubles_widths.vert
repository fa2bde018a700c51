#version 450
// 64-bit attributes whose formats have more or fewer components than the inputs read: a double
// read from a four-component format, a dvec4 from a two-component one (its second location
// filled by the driver) and a double after it; each value on its own varying.

layout(location = 0) in vec2 pos;     // R32G32_SFLOAT
layout(location = 1) in double narrow; // R64G64B64A64_SFLOAT
layout(location = 2) in dvec4 wide;    // R64G64_SFLOAT, locations 2 and 3
layout(location = 4) in double after;  // R64_SFLOAT

layout(location = 0) flat out float f[4];

void main()
{
   gl_Position = vec4(pos, 0.0, 1.0);
   f[0] = float(narrow);
   f[1] = float(wide.x);
   f[2] = float(wide.y);
   f[3] = float(after);
}
