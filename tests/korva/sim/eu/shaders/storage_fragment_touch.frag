#version 450
// The one fragment of a point loads every texel of a 4x4 storage image and stores it back plus
// one; tests patch the image type's format and depth properties.
layout(set = 0, binding = 0, rgba32f) uniform image2D img;
layout(location = 0) out vec4 colour;
void main()
{
   vec4 sum = vec4(0.0);
   for (int i = 0; i < 16; i++) {
      const ivec2 p = ivec2(i % 4, i / 4);
      const vec4 t = imageLoad(img, p);
      imageStore(img, p, t + vec4(1.0));
      sum += t;
   }
   colour = sum;
}
