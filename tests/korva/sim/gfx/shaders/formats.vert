#version 450
// Attributes of each format class, transformed: the position halved and moved, the float
// classes doubled, the integer ones tripled, the components a format lacks made from the ones it
// has.

layout(location = 0) in vec2 pos;       // R32G32_SFLOAT
layout(location = 1) in vec4 unorm8;    // R8G8B8A8_UNORM
layout(location = 2) in vec4 snorm16;   // R16G16B16A16_SNORM
layout(location = 3) in vec4 uscaled8;  // R8G8B8A8_USCALED
layout(location = 4) in vec2 sscaled16; // R16G16_SSCALED
layout(location = 5) in vec4 half4;     // R16G16B16A16_SFLOAT
layout(location = 6) in vec4 packed10;  // A2B10G10R10_UNORM_PACK32
layout(location = 7) in vec3 small11;   // B10G11R11_UFLOAT_PACK32
layout(location = 8) in vec3 float3;    // R32G32B32_SFLOAT
layout(location = 9) in ivec4 sint16;   // R16G16B16A16_SINT
layout(location = 10) in uvec2 uint8;   // R8G8_UINT
layout(location = 11) in ivec3 sint32;  // R32G32B32_SINT

layout(location = 0) out vec4 f[8];
layout(location = 8) flat out ivec4 i16;
layout(location = 9) flat out uvec4 u8;
layout(location = 10) flat out ivec3 i32;

void main()
{
   gl_Position = vec4(pos * 0.5 + 0.25, 0.0, 1.0);
   f[0] = unorm8 * 2.0;
   f[1] = snorm16 * 2.0;
   f[2] = uscaled8 * 2.0;
   f[3] = vec4(sscaled16, sscaled16 * 3.0) * 2.0;
   f[4] = half4 * 2.0;
   f[5] = packed10 * 2.0;
   f[6] = vec4(small11, small11.x * small11.y) * 2.0;
   f[7] = vec4(float3, float3.x * float3.y) * 2.0;
   i16 = sint16 * 3;
   u8 = uvec4(uint8, uint8 * 5u) * 3u;
   i32 = sint32 * 3;
}
