#version 450
// As triangles.frag, and 4: the point coordinate in red and green; 5: the flat colour, the
// fragments whose x + y is a multiple of 3 discarded.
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
   else if (which == 4u)
      colour = vec4(gl_PointCoord, 0.0, 1.0);
   else if ((int(gl_FragCoord.x) + int(gl_FragCoord.y)) % 3 == 0)
      discard;
   else
      colour = flat_colour;
}
