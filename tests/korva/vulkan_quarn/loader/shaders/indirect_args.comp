#version 450
// Indirect dispatches generated on the GPU. With mode 0 every invocation adds one to the
// workgroup count at word 4 (the dispatch's x at byte offset 16) and sets y and z to 1; with
// mode 1 each invocation of the dispatch that count makes writes its index plus one after them.
layout(local_size_x = 8) in;
layout(set = 0, binding = 0, std430) buffer Data { uint words[]; } data;
layout(push_constant) uniform Push { uint mode; } push;

void main()
{
   const uint i = gl_GlobalInvocationID.x;
   if (push.mode == 0u) {
      atomicAdd(data.words[4], 1u);
      if (i == 0u) {
         data.words[5] = 1u;
         data.words[6] = 1u;
      }
   } else {
      data.words[16u + i] = i + 1u;
   }
}
