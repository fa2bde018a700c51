#version 450
// One output control point passing the input's position on; the factors are specialisation
// constants: outer 0 to 3, inner 0 and 1.

layout(vertices = 1) out;

layout(constant_id = 0) const float OUTER0 = 1.0;
layout(constant_id = 1) const float OUTER1 = 1.0;
layout(constant_id = 2) const float OUTER2 = 1.0;
layout(constant_id = 3) const float OUTER3 = 1.0;
layout(constant_id = 4) const float INNER0 = 1.0;
layout(constant_id = 5) const float INNER1 = 1.0;

layout(location = 0) in vec4 colour[];
layout(location = 0) out vec4 patch_colour[];

void main()
{
   gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
   patch_colour[gl_InvocationID] = colour[gl_InvocationID];
   gl_TessLevelOuter[0] = OUTER0;
   gl_TessLevelOuter[1] = OUTER1;
   gl_TessLevelOuter[2] = OUTER2;
   gl_TessLevelOuter[3] = OUTER3;
   gl_TessLevelInner[0] = INNER0;
   gl_TessLevelInner[1] = INNER1;
}
