#version 450
// A fragment shader that samples a texture and reads the fragment position.
layout(location = 0) in vec2 in_uv;
layout(location = 0) out vec4 out_colour;
layout(set = 0, binding = 1) uniform sampler2D tex;

void main()
{
   out_colour = texture(tex, in_uv) * vec4(gl_FragCoord.xy, 0.5, 1.0);
}
