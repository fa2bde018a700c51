#version 450
// One attribute of type IN at location 1 (COLUMNS locations for a matrix), its columns passed on
// as they arrive (a vec2 input with its negation), so that the VUE holds what the vertex fetch
// made of the attribute's format.

layout(location = 0) in vec2 pos;
layout(location = 1) in IN a;
layout(location = 0) flat out OUT v[COLUMNS];

void main()
{
   gl_Position = vec4(pos, 0.0, 1.0);
#if COLUMNS > 1
   for (int c = 0; c < COLUMNS; c++)
      v[c] = a[c];
#else
   v[0] = OUT(SELECT);
#endif
}
