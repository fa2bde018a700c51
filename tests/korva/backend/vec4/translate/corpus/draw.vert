#version 450
#extension GL_ARB_shader_draw_parameters : require
// The draw id alone.
void main() {
  gl_Position = vec4(float(gl_DrawIDARB), 0.0, 0.0, 1.0);
}
