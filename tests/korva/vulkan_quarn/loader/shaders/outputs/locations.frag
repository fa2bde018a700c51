#version 450
// Outputs by location: an array of two vec4s (locations 0 and 1), a vec2, a float, a vec3 and a
// mediump vec2, each a constant.

layout(location = 0) out vec4 pair[2];
layout(location = 2) out vec2 two;
layout(location = 3) out float one;
layout(location = 4) out vec3 three;
layout(location = 5) out mediump vec2 half_two;

void main()
{
   pair[0] = vec4(0.25, 0.5, 0.75, 1.0);
   pair[1] = vec4(1.0, 0.5, 0.25, 0.0);
   two = vec2(1.5, -2.25);
   one = 300000.0;
   three = vec3(0.5, 2.0, 0.125);
   half_two = vec2(-0.5, 8.0);
}
