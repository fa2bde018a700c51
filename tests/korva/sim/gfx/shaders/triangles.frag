#version 450
// Writes the varying that the push constant picks: 0 smooth, 1 flat, 2 without perspective,
// 3 gl_FrontFacing as red (1 front, 0.5 back), 4 gl_FragCoord.w as red.
layout(location = 0) in vec4 smooth_colour;
layout(location = 1) flat in vec4 flat_colour;
layout(location = 2) noperspective in vec4 linear_colour;
layout(location = 0) out vec4 colour;
layout(push_constant) uniform pick { uint which; };
void main()
{
   if (which == 0u)
      colour = smooth_colour;
   else if (which == 1u)
      colour = flat_colour;
   else if (which == 2u)
      colour = linear_colour;
   else if (which == 3u)
      colour = vec4(gl_FrontFacing ? 1.0 : 0.5, 0.0, 0.0, 1.0);
   else
      colour = vec4(gl_FragCoord.w, 0.0, 0.0, 1.0);
}
