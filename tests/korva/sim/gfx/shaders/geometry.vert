#version 450
// Passes the position on and a varying the geometry shaders read back.

layout(location = 0) in vec4 position;

layout(location = 0) out vec4 colour;

void main()
{
   gl_Position = position;
   colour = position * 2.0 + vec4(1.0);
}
