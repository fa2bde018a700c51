#version 450
// Quotients by zero in the shape of generated test programs: each result, or a test of it,
// picks one of a uniform buffer's integers (0 and 1, read only in the branches) under a
// condition every pixel shares. The float zero is worked out from a push constant of 1; integer
// quotients and remainders by zero have no defined value, but the program goes on past them.
layout(push_constant) uniform uniforms {
   float one;
} pc;
layout(set = 0, binding = 0) uniform integers {
   int zero_i, one_i;
} ub;
layout(location = 0) out vec4 o;

void main()
{
   const float zero = pc.one - 1.0;
   const int x = int(gl_FragCoord.x) + 1, z = int(zero);
   const int q = x / z, m = x % z;
   const uint uq = uint(x) / uint(z);
   // 1 / 0 is an infinity.
   int inf_seen;
   if (isinf(pc.one / zero))
      inf_seen = ub.one_i;
   else
      inf_seen = ub.zero_i;
   // Whatever the integer quotients are, the program reaches its end with them.
   int went_on;
   if (q == q && m == m && uq == uq)
      went_on = ub.one_i;
   else
      went_on = ub.zero_i;
   // 0 / 1 is zero.
   int zero_seen;
   if (zero / pc.one == 0.0)
      zero_seen = ub.one_i;
   else
      zero_seen = ub.zero_i;
   o = vec4(float(inf_seen), float(went_on), float(zero_seen), 1.0 / zero);
}
