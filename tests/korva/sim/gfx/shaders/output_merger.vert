#version 450
// A rectangle of two triangles from the push constants (its corners in normalised device
// coordinates, its depth and how much the depth grows from its left edge to its right) and the
// vertex buffer (which corner each vertex takes). Built with VIEWPORT it draws into the viewport
// the push constants name.
#ifdef VIEWPORT
#extension GL_ARB_shader_viewport_layer_array : require
#endif
layout(push_constant) uniform draw {
   vec4 rect; // x0, y0, x1, y1
   vec4 colour;
   vec4 colour1;
   float z;
   float frag_depth;
   float dz;
#ifdef VIEWPORT
   int sample_mask;
   int rotate;
   int viewport;
#endif
} pc;

// The corner each vertex takes: (0, 0) for (x0, y0) up to (1, 1) for (x1, y1).
layout(location = 0) in vec2 corner;

void main()
{
   gl_Position = vec4(mix(pc.rect.xy, pc.rect.zw, corner), pc.z + corner.x * pc.dz, 1.0);
#ifdef VIEWPORT
   gl_ViewportIndex = pc.viewport;
#endif
}
