#version 450
// Arrays of inputs indexed at run time in a vertex shader, and arrays of outputs for the next
// stage: vertex v reads its three attributes (locations 0 to 2) through the index the push
// constant gives, through its own index v mod 3 and through their sum, and passes four values of
// its attributes on, flat and interpolated, covering the target with one triangle.
layout(push_constant) uniform Push { uint pick; } pc;
layout(location = 0) in vec4 attrs[3];
layout(location = 0) flat out vec4 picked[3];
layout(location = 3) flat out vec4 flat_values[4];
layout(location = 7) out vec4 smooth_values[4];

void main()
{
   const uint v = uint(gl_VertexIndex);
   picked[0] = attrs[pc.pick];
   picked[1] = attrs[v % 3u];
   picked[2] = attrs[(pc.pick + v) % 3u];
   for (int k = 0; k < 4; k++) {
      flat_values[k] = attrs[0] * float(k + 1) * 0.125;
      smooth_values[k] = attrs[1] * float(4 - k) * 0.125;
   }
   const vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
   gl_Position = vec4(corners[v % 3u], 0.0, 1.0);
}
