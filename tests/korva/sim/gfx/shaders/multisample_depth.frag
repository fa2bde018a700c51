#version 450
// Per-sample depth: red 1.0 where the sample's window depth lies below one half, else 0; green
// the sample's number, which makes the shader run once a sample.
layout(location = 0) out vec4 colour;
void main()
{
   colour = vec4(gl_FragCoord.z < 0.5 ? 1.0 : 0.0, float(gl_SampleID) * 0.25, 0.0, 1.0);
}
