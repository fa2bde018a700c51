#version 450
// Size queries: probe i holds the level in x and gets the 2D array's size and levels at that
// level, the cube map's and the 3D texture's sizes.
layout(local_size_x = 8) in;
layout(set = 0, binding = 0) uniform sampler2DArray array_tex;
layout(set = 0, binding = 2) uniform samplerCube cube_tex;
layout(set = 0, binding = 3) uniform sampler3D volume_tex;
layout(set = 0, binding = 1, std430) buffer Probes { ivec4 probe[]; };
layout(push_constant) uniform Count { uint count; };

void main()
{
   const uint i = gl_GlobalInvocationID.x;
   if (i < count) {
      const int lod = probe[4 * i].x;
      probe[4 * i + 1] = ivec4(textureSize(array_tex, lod), textureQueryLevels(array_tex));
      probe[4 * i + 2] = ivec4(textureSize(cube_tex, lod), textureQueryLevels(cube_tex), 0);
      probe[4 * i + 3] = ivec4(textureSize(volume_tex, lod), textureQueryLevels(volume_tex));
   }
}
