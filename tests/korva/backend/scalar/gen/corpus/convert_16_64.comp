#version 450
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require
#extension GL_EXT_shader_16bit_storage : require
// Conversions between doubles and 16-bit integers both ways.
layout(local_size_x = 8) in;
layout(set = 0, binding = 0, std430) buffer Data {
   double d[8];
   int16_t s[8];
   uint16_t u[8];
   double from_s[8];
   double from_u[8];
} data;

void main()
{
   const uint i = gl_LocalInvocationIndex;
   const double v = data.d[i];
   data.from_s[i] = double(data.s[i]);
   data.from_u[i] = double(data.u[i]);
   data.s[i] = int16_t(v);
   data.u[i] = uint16_t(v);
}
