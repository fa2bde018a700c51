// Outputs captured by stream output into buffer 0 in one of four interface shapes (SHAPE): an
// array of blocks, nested structs, a block whose members lie at offsets out of their order with
// holes between, and an array of structs inside a block. Captured float j of a vertex at
// position p is value(p, j); the test names each one's byte offset.
struct pair {
   vec2 v;
   float f;
};
struct inner {
   float x;
   vec2 y;
};
struct outer {
   inner i;
   vec3 z;
};

float value(vec4 p, int j)
{
   return p.x + 0.5 * p.y + float(j);
}

#if SHAPE == 1
layout(location = 0, xfb_buffer = 0, xfb_offset = 0, xfb_stride = 32) out Arr {
   float f;
   vec3 v;
} arr[2];

void write_shape(vec4 p)
{
   for (int i = 0; i < 2; i++) {
      arr[i].f = value(p, 4 * i);
      arr[i].v = vec3(value(p, 4 * i + 1), value(p, 4 * i + 2), value(p, 4 * i + 3));
   }
}
#elif SHAPE == 2
layout(location = 0, xfb_buffer = 0, xfb_offset = 0, xfb_stride = 24) out outer nested;

void write_shape(vec4 p)
{
   nested.i.x = value(p, 0);
   nested.i.y = vec2(value(p, 1), value(p, 2));
   nested.z = vec3(value(p, 3), value(p, 4), value(p, 5));
}
#elif SHAPE == 3
layout(location = 0, xfb_buffer = 0, xfb_stride = 40) out Scattered {
   layout(xfb_offset = 28) float a;
   layout(xfb_offset = 8) vec4 b;
   layout(xfb_offset = 0) vec2 c;
   layout(xfb_offset = 36) float d;
} scattered;

void write_shape(vec4 p)
{
   scattered.a = value(p, 0);
   scattered.b = vec4(value(p, 1), value(p, 2), value(p, 3), value(p, 4));
   scattered.c = vec2(value(p, 5), value(p, 6));
   scattered.d = value(p, 7);
}
#else
layout(location = 0, xfb_buffer = 0, xfb_offset = 0, xfb_stride = 28) out Pairs {
   pair pairs[2];
   float tail;
} pairs;

void write_shape(vec4 p)
{
   for (int i = 0; i < 2; i++)
      pairs.pairs[i] = pair(vec2(value(p, 3 * i), value(p, 3 * i + 1)), value(p, 3 * i + 2));
   pairs.tail = value(p, 6);
}
#endif
