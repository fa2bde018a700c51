#version 450
// textureLod of a cube map array: probe i holds (x, y, z, cube) and (lod) and gets the value.
layout(local_size_x = 8) in;
layout(set = 0, binding = 0) uniform samplerCubeArray tex;
layout(set = 0, binding = 1, std430) buffer Probes { vec4 probe[]; };
layout(push_constant) uniform Count { uint count; };

void main()
{
   const uint i = gl_GlobalInvocationID.x;
   if (i < count)
      probe[3 * i + 2] = textureLod(tex, probe[3 * i], probe[3 * i + 1].x);
}
