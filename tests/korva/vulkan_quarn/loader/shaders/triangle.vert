#version 450
// One triangle without vertex buffers: its corners and their colours come from the vertex index.

layout(location = 0) out vec3 color;

const vec2 corners[3] = vec2[](vec2(0.0, -0.75), vec2(0.75, 0.75), vec2(-0.75, 0.75));
const vec3 colors[3] = vec3[](vec3(1.0, 0.0, 0.0), vec3(0.0, 1.0, 0.0), vec3(0.0, 0.0, 1.0));

void main()
{
   gl_Position = vec4(corners[gl_VertexIndex], 0.0, 1.0);
   color = colors[gl_VertexIndex];
}
