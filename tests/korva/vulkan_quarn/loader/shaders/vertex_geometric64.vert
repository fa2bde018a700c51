#version 450
#extension GL_EXT_spirv_intrinsics : require
// Geometric functions of doubles in a vertex shader: vertex v (of 16) reads the doubles a, b and
// c (dwords 0 to 5 of pair[2 v] and pair[2 v + 1]) and writes, for I = (a, b, c), N = (b, 0, c)
// and M = (b, a, c), dot(I, N) and dot(I, M) to its first flat output, normalize(I).xy to its
// second, normalize(I).z and dot(I.xy, M.xy) to its third (each double as two dwords, the low
// first; the others, which the fragment stage reads, hold zeros). FLUSH flushes denormals to
// zero, PRESERVE keeps them, RTZ rounds toward zero, each for 64-bit floats.
#ifdef FLUSH
spirv_execution_mode(extensions = ["SPV_KHR_float_controls"], capabilities = [4465], 4460, 64);
#endif
#ifdef PRESERVE
spirv_execution_mode(extensions = ["SPV_KHR_float_controls"], capabilities = [4464], 4459, 64);
#endif
#ifdef RTZ
spirv_execution_mode(extensions = ["SPV_KHR_float_controls"], capabilities = [4468], 4463, 64);
#endif
layout(set = 0, binding = 0, std430) readonly buffer Operands { uvec4 pair[32]; } ops;
layout(location = 0) flat out uvec4 r[10];

uvec4 words(double x, double y)
{
   return uvec4(unpackDouble2x32(x), unpackDouble2x32(y));
}

void main()
{
   const uint v = uint(gl_VertexIndex) & 15u;
   const uvec4 w0 = ops.pair[2u * v], w1 = ops.pair[2u * v + 1u];
   const double a = packDouble2x32(w0.xy), b = packDouble2x32(w0.zw), c = packDouble2x32(w1.xy);
   const dvec3 i = dvec3(a, b, c), n = dvec3(b, 0.0, c), m = dvec3(b, a, c);
   for (int k = 3; k < 10; k++)
      r[k] = uvec4(0u);
   const dvec3 unit = normalize(i);
   r[0] = words(dot(i, n), dot(i, m));
   r[1] = words(unit.x, unit.y);
   r[2] = words(unit.z, dot(i.xy, m.xy));
   gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
   gl_PointSize = 1.0;
}
