#version 450
// A rectangle from the push constant's lower to its upper corner in the 1x1 target's pixel
// coordinates; the fragment stage reads the coordinates back.
layout(push_constant) uniform Rect {
   vec2 lo, hi;
   uint slot;
} r;
layout(location = 0) noperspective out vec2 pixel;
void main()
{
   const vec2 corner[6] = vec2[](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(1, 1), vec2(0, 1));
   pixel = mix(r.lo, r.hi, corner[gl_VertexIndex]);
   gl_Position = vec4(2.0 * pixel - 1.0, 0.0, 1.0);
}
