#version 450
// Each sample's position and the pixel coordinate interpolated at it.
layout(std430, set = 0, binding = 0) buffer Out {
   uint masks[64];
   vec4 places[16];
} o;
layout(location = 0) noperspective in vec2 pixel;
layout(location = 0) out vec4 colour;
void main()
{
   o.places[gl_SampleID] = vec4(gl_SamplePosition, interpolateAtSample(pixel, gl_SampleID));
   colour = vec4(1.0);
}
