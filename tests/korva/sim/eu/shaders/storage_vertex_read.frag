#version 450
// Passes on the texel the vertex read.
layout(location = 0) flat in vec4 texel;
layout(location = 0) out vec4 colour;
void main()
{
   colour = texel;
}
