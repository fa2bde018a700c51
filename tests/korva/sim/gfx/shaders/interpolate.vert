#version 450
// The vertex's pixel position as every kind of varying the interpolator serves: perspective,
// linear, and an array of two (the position, and twice it plus (1, 3)) for dynamic indexing.
layout(location = 0) in vec4 position;
layout(location = 1) in vec2 screen;
layout(location = 0) out vec2 smooth_screen;
layout(location = 1) noperspective out vec2 linear_screen;
layout(location = 2) out vec2 pair[2];
void main()
{
   gl_Position = position;
   smooth_screen = screen;
   linear_screen = screen;
   pair[0] = screen;
   pair[1] = screen * 2.0 + vec2(1.0, 3.0);
}
