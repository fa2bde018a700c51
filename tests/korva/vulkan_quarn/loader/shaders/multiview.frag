#version 450
#extension GL_EXT_multiview : require
// The colour of a multiview draw: red the instance, green the view the vertex stages saw, blue
// the view the fragment stage sees, each plus one times 40.
layout(location = 0) flat in uvec2 drawn;
layout(location = 0) out vec4 colour;

void main()
{
   colour = vec4(vec3(drawn.x + 1u, drawn.y + 1u, uint(gl_ViewIndex) + 1u) * 40.0 / 255.0, 1.0);
}
