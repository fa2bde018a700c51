#version 450
// Every pixel drawn is white.
layout(location = 0) out vec4 colour;

void main()
{
   colour = vec4(1.0);
}
