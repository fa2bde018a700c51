#version 450
#extension GL_EXT_spirv_intrinsics : require
// 32-bit float arithmetic under round-toward-zero in a vertex shader: vertex v (of 16) reads the
// floats a and b (words 0 and 1 of pair[2 v]) and writes a + b, a * b, a - b and fma(a, b, 1)
// to its first flat output (the others, which the fragment stage reads, hold zeros).
spirv_execution_mode(extensions = ["SPV_KHR_float_controls"], capabilities = [4468], 4463, 32);
layout(set = 0, binding = 0, std430) readonly buffer Operands { uvec4 pair[32]; } ops;
layout(location = 0) flat out uvec4 r[10];

void main()
{
   const uint v = uint(gl_VertexIndex) & 15u;
   const uvec4 words = ops.pair[2u * v];
   const float a = uintBitsToFloat(words.x), b = uintBitsToFloat(words.y);
   for (int k = 1; k < 10; k++)
      r[k] = uvec4(0u);
   r[0] = floatBitsToUint(vec4(a + b, a * b, a - b, fma(a, b, 1.0)));
   gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
   gl_PointSize = 1.0;
}
