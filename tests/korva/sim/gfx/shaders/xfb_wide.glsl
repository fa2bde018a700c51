// Outputs captured by stream output: doubles of three and four components and a 3x2 matrix of
// doubles into buffer 0, an array of two structs into buffer 1, all computed from the vertex's
// position p (the host computes the same).
struct pair {
   vec2 v;
   float f;
};
layout(location = 0, xfb_buffer = 0, xfb_offset = 0, xfb_stride = 112) out dvec3 d3;
layout(location = 2, xfb_buffer = 0, xfb_offset = 32) out dvec4 d4;
layout(location = 4, xfb_buffer = 0, xfb_offset = 64) out dmat3x2 m;
layout(location = 7, xfb_buffer = 1, xfb_offset = 0, xfb_stride = 24) out pair s[2];

void write_wide(vec4 p)
{
   const dvec4 d = dvec4(p);
   d3 = d.xyz * 3.0lf + 1.0e-10lf;
   d4 = d.wzyx - 0.1lf;
   m = dmat3x2(d.xy, d.yz * 5.0lf, d.zw + 1.0e-20lf);
   s[0] = pair(p.xy, p.z + 2.0);
   s[1] = pair(p.zw * 4.0, p.x - 3.0);
}
