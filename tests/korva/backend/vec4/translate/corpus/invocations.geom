#version 450
// Two instances a primitive, each emitting one point with its instance number.
layout(triangles, invocations = 2) in;
layout(points, max_vertices = 1) out;
layout(location = 0) in vec4 color[];
layout(location = 0) out vec4 gcolor;

void main() {
  gcolor = color[gl_InvocationID];
  gl_Position = gl_in[0].gl_Position + vec4(float(gl_InvocationID), float(gl_PrimitiveIDIn), 0.0, 0.0);
  EmitVertex();
}
