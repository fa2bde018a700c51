// One IF over the straight-line statements of BODY (each x = sin(x + k * 0.001), k counting up: two
// instructions at SIMD8 and SIMD16, four at SIMD32): at 10,000 statements and more farther than a
// 16-bit jump field of 8-byte units reaches. Pixel (x, y) of the target starts from 0.75 when
// x + 8y is a multiple of 3, else from 0.25; those above 0.5 run the statements, the others skip
// them; every pixel then adds 1 and writes the value.
layout(location = 0) out vec4 colour;
#define S1 x = sin(x + k * 0.001); k += 1.0;
#define S10 S1 S1 S1 S1 S1 S1 S1 S1 S1 S1
#define S100 S10 S10 S10 S10 S10 S10 S10 S10 S10 S10
#define S1000 S100 S100 S100 S100 S100 S100 S100 S100 S100 S100
#define S10000 S1000 S1000 S1000 S1000 S1000 S1000 S1000 S1000 S1000 S1000

void main()
{
   const uvec2 p = uvec2(gl_FragCoord.xy);
   float x = (p.x + 8u * p.y) % 3u == 0u ? 0.75 : 0.25, k = 1.0;
   if (x > 0.5) {
      BODY
   }
   colour = vec4(x + 1.0, 0.0, 0.0, 1.0);
}
