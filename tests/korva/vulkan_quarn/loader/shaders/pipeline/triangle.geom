#version 450
// Emits each triangle again, offset, with the primitive id passed on.
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
layout(location = 0) in vec2 in_uv[];
layout(location = 0) out vec2 out_uv;

void main()
{
   for (int i = 0; i < 3; i++) {
      gl_Position = gl_in[i].gl_Position + vec4(0.25, 0.0, 0.0, 0.0);
      out_uv = in_uv[i];
      gl_PrimitiveID = gl_PrimitiveIDIn;
      EmitVertex();
   }
   EndPrimitive();
}
