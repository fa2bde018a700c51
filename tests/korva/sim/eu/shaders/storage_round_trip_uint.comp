#version 450
// Mode 0 stores the buffer's values into every texel of a 4x4 storage image, mode 1 loads every
// texel back into the buffer; tests patch the image type's format to the view's.
layout(local_size_x = 4, local_size_y = 4) in;
layout(set = 0, binding = 0, rgba32ui) uniform uimage2D img;
layout(std430, set = 0, binding = 1) buffer texels {
   uvec4 v[];
};
layout(push_constant) uniform Mode { uint mode; };
void main()
{
   const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
   if (mode == 0)
      imageStore(img, p, v[p.y * 4 + p.x]);
   else
      v[p.y * 4 + p.x] = imageLoad(img, p);
}
