#version 450
#extension GL_EXT_spirv_intrinsics : require
// Sums and products of float pairs under the RoundingModeRTZ execution mode (float controls):
// probe i holds (a, b) and gets (a + b, a * b).
spirv_execution_mode(extensions = ["SPV_KHR_float_controls"], capabilities = [4468], 4463, 32);
layout(local_size_x = 8) in;
layout(set = 0, binding = 0, std430) buffer Probes { vec4 probe[]; };
layout(push_constant) uniform Count { uint count; };

void main()
{
   const uint i = gl_GlobalInvocationID.x;
   if (i < count) {
      const vec2 p = probe[2 * i].xy;
      probe[2 * i + 1] = vec4(p.x + p.y, p.x * p.y, 0, 0);
   }
}
