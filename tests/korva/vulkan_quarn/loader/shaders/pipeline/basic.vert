#version 450
// A vertex shader with attributes, a uniform block, push constants and built-in outputs.
layout(location = 0) in vec4 in_position;
layout(location = 1) in vec2 in_uv;
layout(location = 0) out vec2 out_uv;
layout(set = 0, binding = 0) uniform Transform { mat4 mvp; } transform;
layout(push_constant) uniform Push { float scale; } push;

void main()
{
   gl_Position = transform.mvp * in_position * push.scale;
   gl_PointSize = 1.0;
   out_uv = in_uv;
}
