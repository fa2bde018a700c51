#version 450
// Passes triangles through untessellated.
layout(vertices = 3) out;
layout(location = 0) flat in uvec2 drawn[];
layout(location = 0) flat out uvec2 passed[];

void main()
{
   gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
   passed[gl_InvocationID] = drawn[gl_InvocationID];
   gl_TessLevelOuter[0] = gl_TessLevelOuter[1] = gl_TessLevelOuter[2] = 1.0;
   gl_TessLevelInner[0] = 1.0;
}
