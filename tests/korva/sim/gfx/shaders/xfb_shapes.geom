#version 450
#extension GL_GOOGLE_include_directive : require
// Streams the outputs of xfb_shapes.glsl out of the geometry stage: each triangle's vertices as
// points.
#include "xfb_shapes.glsl"

layout(triangles) in;
layout(points, max_vertices = 3) out;

void main()
{
   for (int i = 0; i < 3; i++) {
      gl_Position = gl_in[i].gl_Position;
      write_shape(gl_in[i].gl_Position);
      EmitVertex();
   }
}
