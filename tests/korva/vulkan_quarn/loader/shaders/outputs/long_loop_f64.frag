#version 450
// A loop whose body is 3,000 pairs of double-precision statements: a double's instruction
// covers half the channels at SIMD16, so the body is about twice as long at SIMD16 as at SIMD8,
// and on generations 7 and 7.5 its WHILE jumps back farther than a 16-bit jump field of 8-byte
// units reaches at SIMD16, within it at SIMD8. Each statement's product is exact (a half), so
// that a fused multiply-add gives what the two operations give. Pixel (x, y) starts from
// (x, y) and runs the body (x + y) % 4 times.
layout(location = 0) out vec4 colour;
#define S1 x = x * 0.5lf + y; y = y * 0.5lf + 1.0lf;
#define S10 S1 S1 S1 S1 S1 S1 S1 S1 S1 S1
#define S100 S10 S10 S10 S10 S10 S10 S10 S10 S10 S10
#define S1000 S100 S100 S100 S100 S100 S100 S100 S100 S100 S100

void main()
{
   const uvec2 p = uvec2(gl_FragCoord.xy);
   double x = double(p.x), y = double(p.y);
   const uint n = (p.x + p.y) % 4u;
   for (uint j = 0u; j < n; j++) {
      S1000 S1000 S1000
   }
   colour = vec4(float(x), float(y), 0.0, 1.0);
}
