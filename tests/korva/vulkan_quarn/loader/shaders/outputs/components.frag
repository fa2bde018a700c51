#version 450
// Outputs by component: two vec4s at locations 0 and 1 written as arrays of a float, a vec2
// and a float, a vec4 at location 2 as a vec3 and a float, an ivec4 at location 3 as an ivec2
// and two ints and a uvec4 at location 4 as a uint, a uvec2 (declared first) and a uint, each
// a constant.

layout(location = 0, component = 0) out float first[2];
layout(location = 0, component = 1) out vec2 middle[2];
layout(location = 0, component = 3) out float last[2];
layout(location = 2, component = 0) out vec3 head;
layout(location = 2, component = 3) out float tail;
layout(location = 3, component = 0) out ivec2 pair_i;
layout(location = 3, component = 2) out int third_i;
layout(location = 3, component = 3) out int fourth_i;
layout(location = 4, component = 1) out uvec2 middle_u;
layout(location = 4, component = 0) out uint first_u;
layout(location = 4, component = 3) out uint last_u;

void main()
{
   first[0] = 0.25;
   middle[0] = vec2(0.5, 0.75);
   last[0] = 1.0;
   first[1] = -2.0;
   middle[1] = vec2(3.0, -4.5);
   last[1] = 8.0;
   head = vec3(16.0, -0.125, 6.5);
   tail = 100.0;
   pair_i = ivec2(-7, 65536);
   third_i = 12;
   fourth_i = -100000;
   first_u = 3u;
   middle_u = uvec2(0x80000000u, 5u);
   last_u = 0xffffffffu;
}
