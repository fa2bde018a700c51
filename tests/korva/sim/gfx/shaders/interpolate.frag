#version 450
// Every form of the interpolation functions, written into four records a pixel (a pixel and
// sample with PER_SAMPLE, which shades each sample): offsets that differ per pixel and a
// constant one, a sample index from the push constants and a constant one, the centroid, and
// the same through an array index that differs per pixel.
layout(location = 0) in vec2 smooth_screen;
layout(location = 1) noperspective in vec2 linear_screen;
layout(location = 2) in vec2 pair[2];
layout(location = 0) out vec4 colour;
layout(push_constant) uniform constants {
   int sample_index; // the last sample
   int samples;
} pc;
layout(std430, set = 0, binding = 0) buffer records {
   vec4 r[];
} out_records;

void main()
{
   const ivec2 p = ivec2(gl_FragCoord.xy);
#ifdef PER_SAMPLE
   const int slot = (p.y * 16 + p.x) * pc.samples + gl_SampleID;
#else
   const int slot = p.y * 16 + p.x;
#endif
   // Offsets of -7.7 to 7.3 sixteenths of a pixel.
   const vec2 offset = vec2(float((p.x * 5) % 16) - 7.7, float((p.y * 3) % 16) - 7.4) / 16.0;
   const int pick = p.x & 1;
   out_records.r[4 * slot + 0] = vec4(interpolateAtOffset(smooth_screen, offset),
                                      interpolateAtOffset(linear_screen, offset));
   out_records.r[4 * slot + 1] = vec4(interpolateAtOffset(smooth_screen, vec2(0.25, -0.375)),
                                      interpolateAtSample(smooth_screen, pc.sample_index));
   out_records.r[4 * slot + 2] = vec4(interpolateAtSample(linear_screen, 0), interpolateAtCentroid(smooth_screen));
   out_records.r[4 * slot + 3] = vec4(interpolateAtOffset(pair[pick], offset), interpolateAtCentroid(pair[pick]));
   colour = vec4(1.0);
}
