#version 450
// Each triangle becomes one rectangle on each of four layers: layer l covers the viewport's
// whole height and, from its left edge, (l + 1) / 8 of its width, in the colour (l & 1, l >> 1,
// 1, 1).

layout(triangles) in;
layout(triangle_strip, max_vertices = 16) out;

layout(location = 0) out vec4 data;

void main()
{
   for (int l = 0; l < 4; l++) {
      const float right = -1.0 + 0.25 * float(l + 1);
      for (int i = 0; i < 4; i++) {
         gl_Position = vec4((i & 1) != 0 ? right : -1.0, (i >> 1) != 0 ? 1.0 : -1.0, 0.5, 1.0);
         data = vec4(float(l & 1), float(l >> 1), 1.0, 1.0);
         gl_Layer = l;
         EmitVertex();
      }
      EndPrimitive();
   }
}
