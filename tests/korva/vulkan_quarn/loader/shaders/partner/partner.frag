#version 450
// The fragment stage beside a module of an earlier stage: one constant colour.
layout(location = 0) out vec4 colour;
void main()
{
   colour = vec4(0.25, 0.5, 0.75, 1.0);
}
