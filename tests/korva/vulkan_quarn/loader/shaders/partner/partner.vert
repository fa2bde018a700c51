#version 450
// The vertex stage beside a module of a later stage: a position only.
void main()
{
   gl_Position = vec4(float(gl_VertexIndex & 1), float(gl_VertexIndex >> 1), 0.0, 1.0);
}
