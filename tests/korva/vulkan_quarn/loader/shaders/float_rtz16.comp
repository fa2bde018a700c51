#version 450
#extension GL_EXT_spirv_intrinsics : require
#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require
#extension GL_EXT_shader_16bit_storage : require
// Conversions to 16-bit floats in storage under round-toward-zero, from 32 and 64 bits:
// invocation i reads the float a (the low half of word i) and the double c (word 16 + i),
// writing 3 halves from r[3 i].
spirv_execution_mode(extensions = ["SPV_KHR_float_controls"], capabilities = [4468], 4463, 16);
layout(local_size_x = 16) in;
layout(set = 0, binding = 0, std430) buffer Data { float x[64]; float16_t r[]; } data;
layout(set = 0, binding = 0, std430) buffer Doubles { double x[32]; } doubles;

void main()
{
   const uint i = gl_LocalInvocationIndex;
   const float a = data.x[2u * i];
   const double c = doubles.x[16u + i];
   const uint o = 3u * i;
   data.r[o] = float16_t(a);
   data.r[o + 1u] = float16_t(c);
   data.r[o + 2u] = float16_t(-a);
}
