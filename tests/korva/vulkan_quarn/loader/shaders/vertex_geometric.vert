#version 450
#extension GL_EXT_spirv_intrinsics : require
// Geometric functions in a vertex shader: vertex v (of 16) reads the floats a, b and c (words 0
// to 2 of pair[2 v]) and writes reflect(I, N) and dot(I, N) to its first flat output and
// normalize(I) and dot(I, M) to its second, for I = (a, b, c), N = (b, 0, c) and M = (b, a, c),
// and dot((I, b), (M, a)), dot(I.xy, M.xy) and normalize(I.xy) to its third (the others, which
// the fragment stage reads, hold zeros). PRESERVE keeps signed zeros, infinities and NaN; RTZ
// rounds toward zero.
#ifdef PRESERVE
spirv_execution_mode(extensions = ["SPV_KHR_float_controls"], capabilities = [4466], 4461, 32);
#endif
#ifdef RTZ
spirv_execution_mode(extensions = ["SPV_KHR_float_controls"], capabilities = [4468], 4463, 32);
#endif
layout(set = 0, binding = 0, std430) readonly buffer Operands { uvec4 pair[32]; } ops;
layout(location = 0) flat out uvec4 r[10];

void main()
{
   const uint v = uint(gl_VertexIndex) & 15u;
   const uvec4 words = ops.pair[2u * v];
   const float a = uintBitsToFloat(words.x), b = uintBitsToFloat(words.y), c = uintBitsToFloat(words.z);
   const vec3 i = vec3(a, b, c), n = vec3(b, 0.0, c), m = vec3(b, a, c);
   for (int k = 3; k < 10; k++)
      r[k] = uvec4(0u);
   r[0] = floatBitsToUint(vec4(reflect(i, n), dot(i, n)));
   r[1] = floatBitsToUint(vec4(normalize(i), dot(i, m)));
   r[2] = floatBitsToUint(vec4(dot(vec4(i, b), vec4(m, a)), dot(i.xy, m.xy), normalize(i.xy)));
   gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
   gl_PointSize = 1.0;
}
