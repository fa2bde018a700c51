#version 450
// Stores the buffer's values into every texel of a 4x4 storage image declared without a format.
layout(local_size_x = 4, local_size_y = 4) in;
layout(set = 0, binding = 0) writeonly uniform iimage2D img;
layout(std430, set = 0, binding = 1) buffer texels {
   ivec4 v[];
};
void main()
{
   const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
   imageStore(img, p, v[p.y * 4 + p.x]);
}
