#version 450
// A unit cube turned about the vertical and horizontal axes, seen from the front.
layout(location = 0) in vec3 pos;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec2 v_uv;
void main()
{
   const float c = 0.8, s = 0.6;
   vec3 p = vec3(c * pos.x + s * pos.z, pos.y, -s * pos.x + c * pos.z);
   p = vec3(p.x, c * p.y - s * p.z, s * p.y + c * p.z);
   gl_Position = vec4(p.xy * 0.5, p.z * 0.25 + 0.5, 1.0);
   v_uv = uv;
}
