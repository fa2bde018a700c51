#version 450
// 64-bit attributes of every width, matrices of them, and attributes whose format has more or
// fewer components than the shader reads, each converted to floats in a varying.

layout(location = 0) in vec2 pos;   // R32G32_SFLOAT
layout(location = 1) in double d1;  // R64_SFLOAT
layout(location = 2) in dvec2 d2;   // R64G64_SFLOAT
layout(location = 3) in dvec3 d3;   // R64G64B64_SFLOAT, locations 3 and 4
layout(location = 5) in dvec4 d4;   // R64G64B64A64_SFLOAT, locations 5 and 6
layout(location = 7) in dmat2 m2;   // R64G64_SFLOAT per column, locations 7 and 8
layout(location = 9) in dmat3 m3;   // R64G64B64_SFLOAT per column, locations 9 to 14
layout(location = 15) in dvec4 wide; // R64G64_SFLOAT: blue 0, alpha 1
layout(location = 17) in double narrow; // R64G64B64A64_SFLOAT: red alone

layout(location = 0) flat out vec4 f[9];

void main()
{
   gl_Position = vec4(pos, 0.0, 1.0);
   f[0] = vec4(d1, d2, 0.5);
   f[1] = vec4(d3, 0.25);
   f[2] = vec4(d4);
   f[3] = vec4(m2[0], m2[1]);
   f[4] = vec4(m3[0], 1.5);
   f[5] = vec4(m3[1], 2.5);
   f[6] = vec4(m3[2], 3.5);
   f[7] = vec4(wide);
   f[8] = vec4(narrow, 0.0, 0.0, 0.0);
}
