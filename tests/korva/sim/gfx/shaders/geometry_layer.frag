#version 450
// The geometry shader's colour, blue replaced by (layer + 1) / 4 of the fragment's layer.
layout(location = 0) in vec4 data;
layout(location = 0) out vec4 colour;

void main()
{
   colour = vec4(data.xy, float(gl_Layer + 1) / 4.0, data.w);
}
