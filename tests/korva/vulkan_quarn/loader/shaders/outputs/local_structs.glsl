// Local structs assigned under conditions, whole and by member, shared by local_structs.frag and
// local_structs.vert: form f of selector sel gives a vec4 that fragment_outputs_loader_test.cpp
// works out alike. The condition and the loop's index of forms 0 to 3 vary with sel, so that the
// invocations of one thread take different branches; form 4's condition is a push constant of 1,
// and the integers it picks between are read from a uniform buffer (0 and 1).

struct plain_s {
   float a;
   vec3 b;
   int c;
};

struct relaxed_s {
   mediump float a;
   mediump vec3 b;
   int c;
};

struct inner_s {
   float v[2];
   ivec2 n;
};

struct nested_s {
   plain_s s;
   inner_s i;
};

layout(push_constant) uniform uniforms {
   float one;
} pc;

layout(set = 0, binding = 0) uniform integers {
   int zero_i, one_i;
} ub;

vec4 local_struct_form(int f, int sel)
{
   const bool cond = (sel & 1) != 0;
   const int k = sel % 3;
   const float t = float(sel) * 0.5 + 1.0;
   if (f == 0) {
      // A struct replaced whole inside an if.
      plain_s s = plain_s(t, vec3(t + 1.0, t + 2.0, t + 3.0), 4);
      if (cond)
         s = plain_s(t * 2.0, vec3(-1.0, -2.0, -3.0), 7);
      return vec4(s.a, s.b.x, s.b.y + s.b.z, float(s.c));
   }
   if (f == 1) {
      // Either another local struct or a new one, then a member changed.
      const plain_s u = plain_s(-t, vec3(5.0, 6.0, 7.0), 9);
      plain_s s;
      if (cond)
         s = u;
      else
         s = plain_s(t, vec3(t), 2);
      s.b.y += 1.0;
      return vec4(s.a, s.b.x, s.b.y + s.b.z, float(s.c));
   }
   if (f == 2) {
      // Members of relaxed precision.
      relaxed_s m = relaxed_s(t, vec3(0.5), 3);
      if (!cond)
         m = relaxed_s(-0.25, vec3(t, 2.0, 3.0), 5);
      return vec4(m.a, m.b.x, m.b.y + m.b.z, float(m.c));
   }
   if (f == 4) {
      // A struct replaced whole under a uniform condition, both branches copies of values worked
      // out before them (the integer member's read from the uniform buffer).
      const vec4 v = vec4(t, t + 1.0, t + 2.0, t + 3.0);
      plain_s s = plain_s(v.x, v.yzw, ub.zero_i);
      if (pc.one > 0.0)
         s = plain_s(v.w, v.zyx, ub.one_i);
      return vec4(s.a, s.b.x, s.b.y + s.b.z, float(s.c));
   }
   // A struct of structs and an array: either half replaced, then a member in a loop.
   nested_s n;
   n.s = plain_s(t, vec3(1.0, 2.0, 3.0), 1);
   n.i = inner_s(float[2](t, -t), ivec2(8, 9));
   if (cond)
      n.s = plain_s(t + 4.0, vec3(0.0), 6);
   else
      n.i = inner_s(float[2](3.0, 4.0), ivec2(k, 1));
   for (int i = 0; i < 3; i++)
      if (i == k)
         n.s.c = 10 + i;
   return vec4(n.s.a + n.i.v[0], n.i.v[1], float(n.s.c), float(n.i.n.x + n.i.n.y));
}
