#version 450
// Nine output control points (several hull-shader instances on every generation): each writes
// its own, and after the barrier invocation 0 sets the factors from the last one's w (1 + 8),
// which another instance wrote: outer factors of 3, inner ones of 2.

layout(vertices = 9) out;

layout(location = 0) in vec4 colour[];
layout(location = 0) out vec4 patch_colour[];

void main()
{
   gl_out[gl_InvocationID].gl_Position = gl_in[0].gl_Position + vec4(0.0, 0.0, 0.0, float(gl_InvocationID));
   patch_colour[gl_InvocationID] = colour[0];
   barrier();
   if (gl_InvocationID == 0) {
      const float last = gl_out[8].gl_Position.w;
      for (int i = 0; i < 4; i++)
         gl_TessLevelOuter[i] = last / 3.0;
      gl_TessLevelInner[0] = last / 4.5;
      gl_TessLevelInner[1] = last / 4.5;
   }
}
