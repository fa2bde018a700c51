#version 450
// A fragment shader reading the point coordinate and the primitive id, which the driver reads
// as ordinary inputs.
layout(location = 0) out vec4 out_colour;

void main()
{
   out_colour = vec4(gl_PointCoord, float(gl_PrimitiveID), 1.0);
}
