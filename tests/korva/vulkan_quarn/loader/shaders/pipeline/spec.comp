#version 450
// A branch on a specialization constant: one side takes square roots, the other triples.
layout(local_size_x = 8) in;
layout(constant_id = 0) const bool take_roots = false;
layout(set = 0, binding = 0) buffer Data { float values[]; } data;

void main()
{
   float x = data.values[gl_GlobalInvocationID.x];
   if (take_roots)
      x = sqrt(x);
   else
      x = x * 3.0;
   data.values[gl_GlobalInvocationID.x] = x;
}
