#version 450
// Four output control points, each with a block of twelve vec4s besides its position (more
// per-vertex data than the domain stage's payload holds pushed): element k of control point i is
// (16 i + k, the input's x, the input's y, k). Every factor is 2.

layout(vertices = 4) out;

layout(location = 0) in vec4 colour[];
layout(location = 0) out wide_block {
   vec4 v[12];
} outs[];

void main()
{
   const int i = gl_InvocationID;
   gl_out[gl_InvocationID].gl_Position = gl_in[i].gl_Position;
   for (int k = 0; k < 12; k++)
      outs[gl_InvocationID].v[k] = vec4(float(16 * i + k), gl_in[i].gl_Position.xy, float(k));
   if (i == 0) {
      for (int e = 0; e < 4; e++)
         gl_TessLevelOuter[e] = 2.0;
      gl_TessLevelInner[0] = 2.0;
      gl_TessLevelInner[1] = 2.0;
   }
}
