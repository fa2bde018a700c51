#version 450
// A geometry shader of lines: its per-vertex input array counts as one vertex's locations.
layout(lines) in;
layout(line_strip, max_vertices = 2) out;
layout(location = 1) in vec4 colour[];
layout(location = 0) out vec4 out_colour;
void main()
{
   for (int i = 0; i < 2; i++) {
      out_colour = colour[i];
      gl_Position = gl_in[i].gl_Position;
      EmitVertex();
   }
}
