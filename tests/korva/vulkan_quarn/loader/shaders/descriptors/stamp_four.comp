#version 450
// Stamps 11, 22, 33 and 44 into the first word of the buffer at binding 0 and of the three at
// binding 2, so that a test sees where a write of consecutive bindings put each buffer.
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 0) buffer First { uint v[]; } first;
layout(std430, set = 0, binding = 2) buffer Rest { uint v[]; } rest[3];
void main()
{
   first.v[0] = 11u;
   rest[0].v[0] = 22u;
   rest[1].v[0] = 33u;
   rest[2].v[0] = 44u;
}
