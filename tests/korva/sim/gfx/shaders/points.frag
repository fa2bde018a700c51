#version 450
// A colour of the pixel's place, through a few instructions of work.
layout(location = 0) out vec4 colour;
void main()
{
   vec2 p = gl_FragCoord.xy / 1024.0;
   colour = vec4(p, p.x * p.y, 1.0);
}
