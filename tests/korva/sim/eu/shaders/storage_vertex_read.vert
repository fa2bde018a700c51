#version 450
// Vertex v reads texel (v % 4, v / 4) of a 4x4 storage image (read only, as vertex stages without
// stores need) into a flat output; tests patch the image type's format to the view's.
layout(set = 0, binding = 0, rgba32f) readonly uniform image2D img;
layout(location = 0) flat out vec4 texel;
void main()
{
   texel = imageLoad(img, ivec2(gl_VertexIndex % 4, gl_VertexIndex / 4));
   gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
   gl_PointSize = 1.0;
}
