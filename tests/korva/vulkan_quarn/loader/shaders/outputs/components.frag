#version 450
// Outputs by component: two vec4s at locations 0 and 1 written as arrays of a float, a vec2
// and a float, and a vec4 at location 2 as a vec3 and a float, each a constant.

layout(location = 0, component = 0) out float first[2];
layout(location = 0, component = 1) out vec2 middle[2];
layout(location = 0, component = 3) out float last[2];
layout(location = 2, component = 0) out vec3 head;
layout(location = 2, component = 3) out float tail;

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
}
