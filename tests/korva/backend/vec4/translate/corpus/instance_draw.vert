#version 450
#extension GL_ARB_shader_draw_parameters : require
// The instance index and the draw id: one slot for each group of system values.
layout(location = 0) in vec4 pos;
void main() {
  gl_Position = pos + vec4(float(gl_InstanceIndex), float(gl_DrawIDARB), 0.0, 0.0);
}
