#version 450
// The interpolated colour scaled by a pushed tint.

layout(location = 0) in vec3 color;
layout(location = 0) out vec4 out_color;
layout(push_constant) uniform Push { vec4 tint; };

void main()
{
   out_color = vec4(color, 1.0) * tint;
}
