#version 450
// Three streams of points, one point per input point on each: stream RS (the one rasterised)
// holds gl_Position and gl_PointSize, captured into buffer RS; streams A and B a vector each,
// captured into buffers A and B. The point size, the vectors' parts and the position's depth
// follow the input's primitive id. With SIZE_ONLY the block holds gl_PointSize alone.

layout(points) in;
layout(points, max_vertices = 3) out;

#ifdef SIZE_ONLY
layout(stream = RS, xfb_buffer = RS, xfb_offset = 0, xfb_stride = 4) out gl_PerVertex
{
   float gl_PointSize;
};
#else
layout(stream = RS, xfb_buffer = RS, xfb_offset = 0, xfb_stride = 20) out gl_PerVertex
{
   vec4 gl_Position;
   float gl_PointSize;
};
#endif
layout(location = 0, stream = A, xfb_buffer = A, xfb_offset = 0, xfb_stride = 16) out vec4 sa;
layout(location = 1, stream = B, xfb_buffer = B, xfb_offset = 0, xfb_stride = 16) out vec4 sb;

void main()
{
   const float p = float(gl_PrimitiveIDIn);
   sa = vec4(p, 1.0, 2.0, float(A));
   EmitStreamVertex(A);
   EndStreamPrimitive(A);
#ifndef SIZE_ONLY
   gl_Position = vec4(gl_in[0].gl_Position.xy, 0.125 * p, 1.0);
#endif
   gl_PointSize = p + 1.0;
   EmitStreamVertex(RS);
   EndStreamPrimitive(RS);
   sb = vec4(p, 3.0, 4.0, float(B));
   EmitStreamVertex(B);
   EndStreamPrimitive(B);
}
