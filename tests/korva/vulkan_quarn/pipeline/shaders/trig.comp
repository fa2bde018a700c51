#version 450
// A sine of a value read at run time: the back end's precise-trigonometry scaling shows whether
// early lowering ran on a stage's IR.
layout(local_size_x = 8) in;
layout(set = 0, binding = 0) buffer Data { float values[]; } data;

void main()
{
   data.values[gl_GlobalInvocationID.x] = sin(data.values[gl_GlobalInvocationID.x]);
}
