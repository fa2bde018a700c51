#version 450
// Two invocations per triangle, each emitting two strips: the triangle raised by a quarter per
// invocation, then a quad of four vertices; every vertex names its layer (the invocation) and
// viewport (the primitive).

layout(triangles, invocations = 2) in;
layout(triangle_strip, max_vertices = 7) out;

layout(location = 0) in vec4 colour[];

layout(location = 0) out vec4 data;

void main()
{
   for (int i = 0; i < 3; i++) {
      gl_Position = gl_in[i].gl_Position + vec4(0.0, 0.25 * float(gl_InvocationID), 0.0, 0.0);
      data = vec4(float(gl_PrimitiveIDIn), float(gl_InvocationID), float(i), colour[i].x);
      gl_Layer = gl_InvocationID;
      gl_ViewportIndex = gl_PrimitiveIDIn;
      EmitVertex();
   }
   EndPrimitive();
   for (int i = 0; i < 4; i++) {
      gl_Position = vec4(float(i & 1), float(i >> 1), 0.5, 1.0);
      data = vec4(float(gl_PrimitiveIDIn), float(gl_InvocationID), float(10 + i), colour[i % 3].y);
      gl_Layer = gl_InvocationID;
      gl_ViewportIndex = gl_PrimitiveIDIn;
      EmitVertex();
   }
   EndPrimitive();
}
