#version 450
// Gathers the samples each draw covers into the draw's slot.
layout(push_constant) uniform Rect {
   vec2 lo, hi;
   uint slot;
} r;
layout(std430, set = 0, binding = 0) buffer Out {
   uint masks[64];
   vec4 places[16];
} o;
layout(location = 0) out vec4 colour;
void main()
{
   atomicOr(o.masks[r.slot], uint(gl_SampleMaskIn[0]));
   colour = vec4(1.0);
}
