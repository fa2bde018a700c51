#version 450
// Reads every texel of a 4x4 storage image into the buffer, as floats; tests patch the image
// type's depth and format properties.
layout(local_size_x = 4, local_size_y = 4) in;
layout(set = 0, binding = 0, rgba32f) uniform image2D img;
layout(std430, set = 0, binding = 1) buffer texels {
   vec4 v[];
};
void main()
{
   const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
   v[p.y * 4 + p.x] = imageLoad(img, p);
}
