// One IF over the straight-line statements of BODY (each x = sin(x + k * 0.001), k counting up),
// at 10,000 statements and more farther than a 16-bit jump field of 8-byte units reaches. Vertex
// v starts from 0.75 when v is a multiple of 3, else from 0.25; those above 0.5 run the
// statements, the others skip them; every vertex then adds 1 and writes the value's bits to a
// flat output, which korva-sim records with the vertex.
layout(location = 0) flat out uvec4 r;
#define S1 x = sin(x + k * 0.001); k += 1.0;
#define S10 S1 S1 S1 S1 S1 S1 S1 S1 S1 S1
#define S100 S10 S10 S10 S10 S10 S10 S10 S10 S10 S10
#define S1000 S100 S100 S100 S100 S100 S100 S100 S100 S100 S100
#define S10000 S1000 S1000 S1000 S1000 S1000 S1000 S1000 S1000 S1000 S1000

void main()
{
   const uint v = uint(gl_VertexIndex);
   float x = v % 3u == 0u ? 0.75 : 0.25, k = 1.0;
   if (x > 0.5) {
      BODY
   }
   r = uvec4(floatBitsToUint(x + 1.0), v, 0u, 0u);
   gl_Position = vec4(0.0, 0.0, 0.5, 1.0);
   gl_PointSize = 1.0;
}
