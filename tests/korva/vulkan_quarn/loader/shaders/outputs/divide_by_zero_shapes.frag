#version 450
// Integer quotients and remainders by zero in every shape a divisor reaches the fragment stage:
// a uniform buffer's integer, a push constant's value less one, a specialization constant (and
// constants of specialization operations made of it), a difference the compiler may fold to 0,
// vectors, and INT_MIN by -1; signed and unsigned. Their values are undefined, but each is some
// value: it equals itself, an index made of it reads a local array, a loop bounded by it ends and
// a branch on it takes one side, and every output after them is written.
layout(constant_id = 0) const int SZ = 0;
const int SQ = 7 / SZ;
const int SM = 7 % SZ;
layout(push_constant) uniform uniforms {
   float one;
} pc;
layout(set = 0, binding = 0) uniform integers {
   int zero_i, one_i;
} ub;
layout(location = 0) out vec4 o[3];

// The uniform buffer's 1 when c holds, its 0 otherwise, picked in a branch.
int pick(bool c)
{
   int r;
   if (c)
      r = ub.one_i;
   else
      r = ub.zero_i;
   return r;
}

void main()
{
   const int x = int(gl_FragCoord.x) + 1;
   const int fz = int(gl_FragCoord.y) - int(gl_FragCoord.y);
   const int uz = ub.zero_i;
   const int pz = int(pc.one) - 1;
   const int q1 = x / uz, m1 = x % uz;
   const uint uq1 = uint(x) / uint(uz), um1 = uint(x) % uint(uz);
   const int q2 = x / SZ, m2 = x % SZ;
   const uint uq2 = uint(x) / uint(SZ), um2 = uint(x) % uint(SZ);
   const ivec4 qv = ivec4(x, -x, 7, 0) / ivec4(uz);
   const ivec4 mv = ivec4(x, -x, 7, 0) % ivec4(uz);
   const uvec4 uqv = uvec4(x, 3, 7, 0) / uvec4(uz);
   const int imin = ub.one_i << 31;
   const int q3 = imin / -ub.one_i, m3 = imin % -ub.one_i;
   const int q4 = x / fz, m4 = x % fz;
   const int q5 = x / pz, m5 = x % pz;
   const int arr[4] = int[4](1, 1, 1, 1);
   const int through_index = arr[q1 & 3] + arr[m1 & 3] + arr[int(uq1 & 3u)] + arr[q5 & 3];
   int loops = 0;
   for (int i = 0; i < (q1 & 3); i++)
      loops++;
   int branch;
   if (q1 > 0)
      branch = ub.one_i;
   else
      branch = ub.one_i + ub.zero_i;
   o[0] = vec4(pick(q1 == q1 && m1 == m1 && uq1 == uq1 && um1 == um1),
               pick(q2 == q2 && m2 == m2 && uq2 == uq2 && um2 == um2 && SQ == SQ && SM == SM),
               pick(all(equal(qv, qv)) && all(equal(mv, mv)) && all(equal(uqv, uqv))), pick(q3 == q3 && m3 == m3));
   o[1] = vec4(pick(q4 == q4 && m4 == m4), pick(q5 == q5 && m5 == m5), float(through_index),
               float(branch + (loops >= 0 && loops <= 3 ? 1 : 0)));
   o[2] = vec4(float(q1 * 0 + 1), float(m2 - m2 + 2), float((q4 ^ q4) + 3), float(x));
}
