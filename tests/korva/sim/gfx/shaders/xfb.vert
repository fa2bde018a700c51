#version 450
// Captures the position into buffer 0 and, four bytes into a vertex of twenty, a colour into
// buffer 1.

layout(location = 0) in vec4 position;

layout(location = 0, xfb_buffer = 0, xfb_offset = 0, xfb_stride = 16) out vec4 a;
layout(location = 1, xfb_buffer = 1, xfb_offset = 4, xfb_stride = 20) out vec4 b;

void main()
{
   gl_Position = position;
   a = position;
   b = position * 2.0 + vec4(1.0);
}
