#version 450
// Every element of every control point's block, weighted by its place, summed into the varying
// (the pushed ones and those past the payload read from the patch's URB entry, the control
// point named by a constant and, for the last one, by the primitive id); the position is the
// first control point's plus the domain point. DOMAIN comes from the build.

layout(DOMAIN, equal_spacing, point_mode) in;

layout(location = 0) in wide_block {
   vec4 v[12];
} ins[];
layout(location = 0) out vec4 sum;

void main()
{
   vec4 acc = vec4(0.0);
   for (int i = 0; i < 3; i++)
      for (int k = 0; k < 12; k++)
         acc += ins[i].v[k] * float(12 * i + k + 1);
   const int last = 3 + (gl_PrimitiveID & 4); // 3: the patches drawn have ids below 4
   for (int k = 0; k < 12; k++)
      acc += ins[last].v[k] * float(36 + k + 1);
   sum = acc;
   gl_Position = gl_in[0].gl_Position + vec4(gl_TessCoord.xy, 0.0, 0.0);
}
