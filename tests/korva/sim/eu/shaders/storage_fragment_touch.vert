#version 450
// One point at the centre of the target, for a fragment shader that touches a storage image.
void main()
{
   gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
   gl_PointSize = 1.0;
}
