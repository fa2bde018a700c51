#version 450
// Every texel of level 0 layer 0 of the sampled image, fetched without filtering, written as
// four unsigned integers to the buffer, row after row of `width` texels.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform usampler2D tex;
layout(set = 0, binding = 1, std430) writeonly buffer Texels { uvec4 texels[]; };
layout(push_constant) uniform Size { uint width; uint height; };

void main()
{
   const uvec2 p = gl_GlobalInvocationID.xy;
   if (p.x < width && p.y < height)
      texels[p.y * width + p.x] = texelFetch(tex, ivec2(p), 0);
}
