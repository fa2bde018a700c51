#version 450
// What geometry_layers.geom draws, by four invocations: invocation l makes layer l's rectangle,
// (l + 1) / 8 of the viewport's width from its left edge, in the colour (l & 1, l >> 1, 1, 1).

layout(triangles, invocations = 4) in;
layout(triangle_strip, max_vertices = 4) out;

layout(location = 0) out vec4 data;

void main()
{
   const int l = gl_InvocationID;
   const float right = -1.0 + 0.25 * float(l + 1);
   for (int i = 0; i < 4; i++) {
      gl_Position = vec4((i & 1) != 0 ? right : -1.0, (i >> 1) != 0 ? 1.0 : -1.0, 0.5, 1.0);
      data = vec4(float(l & 1), float(l >> 1), 1.0, 1.0);
      gl_Layer = l;
      EmitVertex();
   }
   EndPrimitive();
}
