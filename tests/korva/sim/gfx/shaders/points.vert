#version 450
// A point of one pixel at each position (or, for the triangle drawn instead, a corner).
layout(location = 0) in vec2 pos;
void main()
{
   gl_Position = vec4(pos, 0.5, 1.0);
   gl_PointSize = 1.0;
}
