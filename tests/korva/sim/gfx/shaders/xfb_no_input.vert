#version 450
// Reads no vertex input and no system value: the vertex fetch has only its placeholder element.

void main()
{
   gl_Position = vec4(0.0, 0.0, 0.5, 1.0);
}
