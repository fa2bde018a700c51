#version 450
// Fragment inputs in a block (its members take consecutive locations) and outputs of float and
// unsigned kinds.
layout(location = 0) in Block { vec2 uv; flat ivec4 ids; } inputs;
layout(location = 3) in float fog;
layout(location = 0) out vec4 colour;
layout(location = 2) out uvec4 mask;
void main()
{
   colour = vec4(inputs.uv, fog, 1.0);
   mask = uvec4(inputs.ids);
}
