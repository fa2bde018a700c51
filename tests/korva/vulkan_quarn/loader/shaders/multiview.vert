#version 450
#extension GL_EXT_device_group : require
#extension GL_EXT_multiview : require
// Instance i of a multiview draw covers the 16x16 cell at column i and row view of the 64x64
// target (six vertices, two triangles), and hands the fragment stage its instance and view (the
// instance plus the device index, which is 0 in a group of one device).
// Built with NO_POSITION the shader writes no position at all.
layout(location = 0) flat out uvec2 drawn;

void main()
{
   const vec2 corners[6] = vec2[](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(1, 1), vec2(0, 1));
   const vec2 at = (corners[gl_VertexIndex % 6] + vec2(gl_InstanceIndex, gl_ViewIndex)) * 16.0;
   drawn = uvec2(gl_InstanceIndex + gl_DeviceIndex, gl_ViewIndex);
#ifndef NO_POSITION
   gl_Position = vec4(at / 32.0 - 1.0, 0.0, 1.0);
#endif
}
