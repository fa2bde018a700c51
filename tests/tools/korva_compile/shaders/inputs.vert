#version 450
// Vertex inputs of several shapes: the locations each takes and their scalar kinds.
layout(location = 0) in vec3 position;
layout(location = 1) in ivec2 ids;
layout(location = 2) in mat4 transform;
layout(location = 6) in dvec4 wide;
layout(location = 8) in uint flags;
layout(location = 0) out vec4 colour;
void main()
{
   gl_Position = transform * vec4(position, 1.0);
   colour = vec4(float(ids.x + int(flags)), float(wide.x), 0.0, 1.0);
}
