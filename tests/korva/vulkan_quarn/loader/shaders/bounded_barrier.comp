#version 450
// Groups of 1 x 32 (as a vertical blur's) that share their inputs through workgroup memory
// behind a barrier inside a bounds check: invocation l of a group writes the input of its
// neighbour l + 1 (wrapping among the group's rows in bounds). The rows past `rows` skip the
// barrier and end.
layout(local_size_x = 1, local_size_y = 32) in;
layout(set = 0, binding = 0, std430) buffer Data {
   uint rows;
   uint values[64];
   uint results[64];
} data;
shared uint cache[32];

void main()
{
   const uint l = gl_LocalInvocationID.y, row = gl_WorkGroupID.y * 32u + l;
   if (row < data.rows) {
      cache[l] = data.values[row];
      barrier();
      const uint live = min(32u, data.rows - gl_WorkGroupID.y * 32u);
      data.results[row] = cache[(l + 1u) % live];
   }
}
