#version 450
// One triangle that covers the whole viewport.

void main()
{
   const vec2 corner = vec2(float((gl_VertexIndex & 1) * 4 - 1), float((gl_VertexIndex & 2) * 2 - 1));
   gl_Position = vec4(corner, 0.5, 1.0);
}
