#version 450
// Each input vertex of a primitive with adjacency (INPUT: lines_adjacency or
// triangles_adjacency, of VERTICES vertices, from the build) as a point, in its order in
// gl_in: the primitive id, the vertex's place and its varying's x.

layout(INPUT) in;
layout(points, max_vertices = VERTICES) out;

layout(location = 0) in vec4 colour[];

layout(location = 0) out vec4 data;

void main()
{
   for (int i = 0; i < VERTICES; i++) {
      gl_Position = gl_in[i].gl_Position;
      data = vec4(float(gl_PrimitiveIDIn), float(i), colour[i].x, 0.0);
      EmitVertex();
      EndPrimitive();
   }
}
