#version 450
// Per-sample values: red (the sample's number + 1) / 5, green and blue the sample's position in
// the pixel.
layout(location = 0) out vec4 colour;
void main()
{
   colour = vec4(float(gl_SampleID + 1) * 0.2, gl_SamplePosition, 1.0);
}
