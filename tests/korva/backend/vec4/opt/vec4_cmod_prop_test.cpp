// Conditional-modifier propagation of the vec4 IR: the rules as one table of programs, each run
// through the pass twice (the second run finds nothing) and checked against the untouched
// program in the vec4-IR interpreter, flags included where the pass must keep them.
#include <gtest/gtest.h>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/vec4/opt/pav_vec4_cmod_propagation.h"
#include "vec4_opt_kit.h"

namespace {

// Matches the pass to the function type `vec4_run_opt` takes and hands on its result, which says
// whether the program changed.
bool cmod_pass(pav::vec4_visitor *v) { return pav_vec4_opt_cmod_propagation(v); }

pav_vec4_src imm_f(float x) { return imm_src(pav_imm_f(x)); }
pav_vec4_src imm_d(int32_t x) { return imm_src(pav_imm_d(x)); }
pav_vec4_src imm_ud(uint32_t x) { return imm_src(pav_imm_ud(x)); }

// Rows of `cases` fill these fields by position. `interpret` comes last with a default, so a row
// names it only to switch the interpreter check off.
struct cmod_case {
  const char *name;
  vec4_builder build;
  const char *after; // the program after the pass; null when it must be unchanged
  bool interpret = true; // the interpreter does not model cmpn
};

// "cmp.ge vgrf1.x, vgrf0.xxxx, 0.0" and a test of channel x of its result through the null
// register of the mask.
void single_channel_compare(vec4_fixture &f, unsigned test_mask, unsigned op) {
  // Registers are numbered in the order they are requested, here `a` as vgrf0 and `r` as vgrf1.
  // The expected texts rely on that, so reordering these declarations breaks them.
  const pav_vec4_dst a = f.vgrf(), r = f.vgrf();
  // Only x of `r` is written, yet each source channel reads xxxx. A test of xy can therefore be
  // served by widening the compare to xy. It then needs a fresh register, because writing vgrf1.y
  // would destroy a channel the program had left alone.
  emit2(f, PAV_OPCODE_CMP, masked(r, PAV_WRITEMASK_X), vsrc(a, PAV_SWIZZLE_XXXX), imm_f(0.0f),
        PAV_CONDITIONAL_GE);
  // A true compare result is all ones: -1 when read as D, but a NaN pattern when read as F. The
  // test asks whether the bits are non-zero, so it reads them as an integer.
  const pav_vec4_src t = retyped_src(vsrc(r, PAV_SWIZZLE_XXXX), PAV_TYPE_D);
  if (op == PAV_OPCODE_MOV)
    emit1(f, PAV_OPCODE_MOV, masked(null_dst(PAV_TYPE_D), test_mask), t, PAV_CONDITIONAL_NZ);
  else
    emit2(f, PAV_OPCODE_CMP, masked(null_dst(PAV_TYPE_D), test_mask), t, imm_d(0), PAV_CONDITIONAL_NZ);
}

// "add vgrf2, vgrf0, vgrf1" (with the given modifier), then "cmp.cond null, a', b'".
void add_then_compare(vec4_fixture &f, unsigned add_cond, unsigned cond, bool negate_a) {
  const pav_vec4_dst a = f.vgrf(), b = f.vgrf(), r = f.vgrf();
  emit2(f, PAV_OPCODE_ADD, r, vsrc(a), vsrc(b), add_cond);
  // Both forms compare the sum with zero. With `negate_a`, -a > b means a + b < 0, so .g turns
  // into .l: a = -3, b = 1 gives 3 > 1 and a sum of -2. Without it, a > -b means a + b > 0 and the
  // condition keeps its direction.
  if (negate_a)
    emit2(f, PAV_OPCODE_CMP, null_dst(), neg(vsrc(a)), vsrc(b), cond);
  else
    emit2(f, PAV_OPCODE_CMP, null_dst(), vsrc(a), neg(vsrc(b)), cond);
}

// A producer of vgrf2 from vgrf0 and vgrf1, then "cmp.nz null, vgrf2, 0" in the type.
void produce_then_test(vec4_fixture &f, unsigned op, unsigned type, unsigned cond = 0, bool sat = false) {
  // One type serves both operands and the result, so the producer converts nothing and a row's
  // outcome rests on the opcode, the type, the modifier and saturation.
  const pav_vec4_dst a = f.vgrf(1, type), b = f.vgrf(1, type), r = f.vgrf(1, type);
  pav_vec4_insn *p = emit2(f, op, r, vsrc(a), vsrc(b), cond);
  p->saturate = sat;
  const bool is_float = type == PAV_TYPE_F;
  // The zero has to be of the tested type, 0.0 for F and integer 0 otherwise.
  emit2(f, PAV_OPCODE_CMP, null_dst(type), vsrc(r), is_float ? imm_f(0.0f) : imm_d(0),
        PAV_CONDITIONAL_NZ);
}

// "add vgrf2" with the modifier, something between, then "mov.nz null, vgrf2".
void add_between_test(vec4_fixture &f, unsigned add_cond, const std::function<void(vec4_fixture &)> &between) {
  const pav_vec4_dst a = f.vgrf(), b = f.vgrf(), r = f.vgrf();
  emit2(f, PAV_OPCODE_ADD, r, vsrc(a), vsrc(b), add_cond);
  // Runs after three registers are taken, so the first one `between` requests is vgrf3, as the
  // expected text of the .nz row shows.
  between(f);
  emit1(f, PAV_OPCODE_MOV, null_dst(), vsrc(r), PAV_CONDITIONAL_NZ);
}

void predicated_sel(vec4_fixture &f) {
  // `q` is both a source and the destination, so the sel gives its old value or 1.0 depending on
  // the flag. It reads the flag without writing it: a modifier newly put on the earlier add would
  // change what it selects, while an add that already has .nz changes nothing for it.
  const pav_vec4_dst q = f.vgrf();
  pav_vec4_insn *s = emit2(f, PAV_OPCODE_SEL, q, vsrc(q), imm_f(1.0f));
  s->predicate = PAV_PREDICATE_NORMAL;
}

// Each row isolates one rule, and several come in pairs that differ in a single property, one
// accepted and one refused. Expected texts list the whole program after the pass, so a deleted
// test simply has no line.
const cmod_case cases[] = {
  {"a candidate first in its block",
   [](vec4_fixture &f) { emit1(f, PAV_OPCODE_MOV, null_dst(), vsrc(f.vgrf()), PAV_CONDITIONAL_NZ); },
   nullptr},
  {".ge then .nz of channel x: the test is deleted",
   [](vec4_fixture &f) { single_channel_compare(f, PAV_WRITEMASK_X, PAV_OPCODE_MOV); },
   "cmp(8).ge.f0.0 vgrf1.x:F, vgrf0.xxxx:F, 0.000000F\n"},
  {"a cmp.nz test of the single channel is deleted too",
   [](vec4_fixture &f) { single_channel_compare(f, PAV_WRITEMASK_X, PAV_OPCODE_CMP); },
   "cmp(8).ge.f0.0 vgrf1.x:F, vgrf0.xxxx:F, 0.000000F\n"},
  {"a test of xy rewrites the compare through a new register",
   [](vec4_fixture &f) { single_channel_compare(f, PAV_WRITEMASK_X | PAV_WRITEMASK_Y, PAV_OPCODE_MOV); },
   "cmp(8).ge.f0.0 vgrf2.xy:F, vgrf0.xxxx:F, 0.000000F\n"
   "mov(8) vgrf1.x:F, vgrf2.xyyy:F\n"},
  {"a test of y alone loses the compare's flag x: left alone",
   [](vec4_fixture &f) { single_channel_compare(f, PAV_WRITEMASK_Y, PAV_OPCODE_MOV); }, nullptr},
  {"add a, b against cmp.z a, -b: infinities of one sign make a NaN, refused",
   [](vec4_fixture &f) { add_then_compare(f, 0, PAV_CONDITIONAL_Z, false); }, nullptr},
  {"add a, -2.0 against cmp.z a, 2.0 gives add.z",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), r = f.vgrf();
     // The finite immediate is what separates this from the refused row before it. There a = +inf,
     // b = -inf makes a == -b true while the sum is NaN and not zero. Here an infinite `a` stays
     // infinite after subtracting 2.0, and both tests say false.
     emit2(f, PAV_OPCODE_ADD, r, vsrc(a), imm_f(-2.0f));
     emit2(f, PAV_OPCODE_CMP, null_dst(), vsrc(a), imm_f(2.0f), PAV_CONDITIONAL_Z);
   },
   "add(8).z.f0.0 vgrf1:F, vgrf0.xyzw:F, -2.000000F\n"},
  {"add a, b against cmp.g -a, b gives add.l",
   [](vec4_fixture &f) { add_then_compare(f, 0, PAV_CONDITIONAL_G, true); },
   "add(8).l.f0.0 vgrf2:F, vgrf0.xyzw:F, vgrf1.xyzw:F\n"},
  {"add.ge against cmp.z: the modifiers differ",
   [](vec4_fixture &f) { add_then_compare(f, PAV_CONDITIONAL_GE, PAV_CONDITIONAL_Z, false); }, nullptr},
  {"an operand of the add written before the compare",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), b = f.vgrf(), r = f.vgrf();
     emit2(f, PAV_OPCODE_ADD, r, vsrc(a), vsrc(b));
     // The add used the old `a`, the compare sees 3.0. With old a = -5 and b = 1 the sum is -4,
     // not above zero, yet 3 > -1 holds.
     emit1(f, PAV_OPCODE_MOV, a, imm_f(3.0f));
     emit2(f, PAV_OPCODE_CMP, null_dst(), vsrc(a), neg(vsrc(b)), PAV_CONDITIONAL_G);
   },
   nullptr},
  {"an add writing its own operand",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), b = f.vgrf();
     // The compare reads the sum in place of the operand. From a = 2, b = -1 the add leaves 1,
     // which is above zero, but 1 > 1 is false.
     emit2(f, PAV_OPCODE_ADD, a, vsrc(a), vsrc(b));
     emit2(f, PAV_OPCODE_CMP, null_dst(), vsrc(a), neg(vsrc(b)), PAV_CONDITIONAL_G);
   },
   nullptr},
  {"a float converted to an integer, then cmp.z against 0: untouched (0.25 is no zero, its integer is)",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(1, PAV_TYPE_F), r = f.vgrf(1, PAV_TYPE_UD);
     emit1(f, PAV_OPCODE_MOV, r, vsrc(a));
     emit2(f, PAV_OPCODE_CMP, null_dst(PAV_TYPE_D), retyped_src(vsrc(r), PAV_TYPE_D), imm_d(0), PAV_CONDITIONAL_Z);
   },
   nullptr},
  {"D mul then cmp.nz against 0: untouched",
   [](vec4_fixture &f) { produce_then_test(f, PAV_OPCODE_MUL, PAV_TYPE_D); }, nullptr},
  {"F mul then cmp.nz against 0.0: the mul gets .nz",
   [](vec4_fixture &f) { produce_then_test(f, PAV_OPCODE_MUL, PAV_TYPE_F); },
   "mul(8).nz.f0.0 vgrf2:F, vgrf0.xyzw:F, vgrf1.xyzw:F\n"},
  {"a saturated producer never receives a modifier",
   [](vec4_fixture &f) { produce_then_test(f, PAV_OPCODE_ADD, PAV_TYPE_F, 0, true); }, nullptr},
  {"a cmp producer never receives a modifier",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), r = f.vgrf();
     // The condition of a cmp also decides the value it writes, so replacing .l by the later .g
     // would change `r` itself.
     emit2(f, PAV_OPCODE_CMP, r, vsrc(a), imm_f(1.0f), PAV_CONDITIONAL_L);
     emit2(f, PAV_OPCODE_CMP, null_dst(), vsrc(r), imm_f(0.0f), PAV_CONDITIONAL_G);
   },
   nullptr},
  {"a cmpn producer never receives a modifier",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), r = f.vgrf();
     // The same rule for cmpn, checked by the program text alone since the row ends with
     // `interpret` false.
     emit2(f, PAV_OPCODE_CMPN, r, vsrc(a), imm_f(1.0f), PAV_CONDITIONAL_L);
     emit2(f, PAV_OPCODE_CMP, null_dst(), vsrc(r), imm_f(0.0f), PAV_CONDITIONAL_G);
   },
   nullptr, false},
  {"and.nz with 1 after a cmp is deleted",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), r = f.vgrf(1, PAV_TYPE_UD);
     emit2(f, PAV_OPCODE_CMP, r, vsrc(a), imm_f(1.0f), PAV_CONDITIONAL_L);
     // A true result has all bits set, so bit 0 is non-zero exactly where the cmp set its flag,
     // and the flag is already right.
     emit2(f, PAV_OPCODE_AND, null_dst(PAV_TYPE_UD), vsrc(r), imm_ud(1), PAV_CONDITIONAL_NZ);
   },
   "cmp(8).l.f0.0 vgrf1:UD, vgrf0.xyzw:F, 1.000000F\n"},
  {"an and with 2 is never processed",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), r = f.vgrf(1, PAV_TYPE_UD);
     emit2(f, PAV_OPCODE_CMP, r, vsrc(a), imm_f(1.0f), PAV_CONDITIONAL_L);
     emit2(f, PAV_OPCODE_AND, null_dst(PAV_TYPE_UD), vsrc(r), imm_ud(2), PAV_CONDITIONAL_NZ);
   },
   nullptr},
  {"a mov.z candidate is never processed",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), r = f.vgrf();
     emit2(f, PAV_OPCODE_ADD, r, vsrc(a), vsrc(a));
     // The .z flag is the opposite of the .nz one, true where the sum is zero.
     emit1(f, PAV_OPCODE_MOV, null_dst(), vsrc(r), PAV_CONDITIONAL_Z);
   },
   nullptr},
  {"a saturated mov.nz tests its clamped value: never processed",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), r = f.vgrf();
     emit2(f, PAV_OPCODE_ADD, r, vsrc(a), vsrc(a));
     // Saturation clamps to 0..1: a = -1.0 gives a sum of -2.0, which is non-zero, while the
     // clamped value is 0.0 and sets no flag.
     emit1(f, PAV_OPCODE_MOV, null_dst(), vsrc(r), PAV_CONDITIONAL_NZ)->saturate = true;
   },
   nullptr},
  {"a predicated sel between leaves a producer without a modifier alone",
   [](vec4_fixture &f) { add_between_test(f, 0, predicated_sel); }, nullptr},
  {"a predicated sel between: a producer with .nz still serves",
   [](vec4_fixture &f) { add_between_test(f, PAV_CONDITIONAL_NZ, predicated_sel); },
   "add(8).nz.f0.0 vgrf2:F, vgrf0.xyzw:F, vgrf1.xyzw:F\n"
   "(+f0.0) sel(8) vgrf3:F, vgrf3.xyzw:F, 1.000000F\n"},
  {"a flag write between ends the search",
   [](vec4_fixture &f) {
     add_between_test(f, 0, [](vec4_fixture &g) {
       // This compare overwrites the flag, so a .nz moved up to the add would be lost before the
       // end of the program.
       emit2(g, PAV_OPCODE_CMP, null_dst(), vsrc(g.vgrf()), imm_f(2.0f), PAV_CONDITIONAL_L);
     });
   },
   nullptr},
  {"an add.z producer does not hold the .nz flag",
   [](vec4_fixture &f) { add_between_test(f, PAV_CONDITIONAL_Z, [](vec4_fixture &) {}); }, nullptr},
  {"an x-only producer read through another channel",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), r = f.vgrf();
     // Fills every channel first, so the y read below is a defined 0.0.
     emit1(f, PAV_OPCODE_MOV, r, imm_f(0.0f));
     emit2(f, PAV_OPCODE_ADD, masked(r, PAV_WRITEMASK_X), vsrc(a), vsrc(a));
     // Swizzle 0x55 selects y in all four channels. The test sees the 0.0 from the mov and not the
     // sum in x: a.x = 1.0 makes x 2.0, yet the flag must be false.
     emit1(f, PAV_OPCODE_MOV, masked(null_dst(), PAV_WRITEMASK_X), vsrc(r, 0x55),
           PAV_CONDITIONAL_NZ);
   },
   nullptr},
  {"an x-only producer read as x",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), r = f.vgrf();
     emit2(f, PAV_OPCODE_ADD, masked(r, PAV_WRITEMASK_X), vsrc(a), vsrc(a));
     // The written channel, the channel read and the tested channel are all x, so the flag of the
     // add equals that of the test.
     emit1(f, PAV_OPCODE_MOV, masked(null_dst(), PAV_WRITEMASK_X), vsrc(r, PAV_SWIZZLE_XXXX),
           PAV_CONDITIONAL_NZ);
   },
   "add(8).nz.f0.0 vgrf1.x:F, vgrf0.xyzw:F, vgrf0.xyzw:F\n"},
  {"a UD producer tested .g as D",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(1, PAV_TYPE_UD), r = f.vgrf(1, PAV_TYPE_UD);
     emit2(f, PAV_OPCODE_ADD, r, vsrc(a), vsrc(a));
     // The sign reading matters for .g: 0x40000000 doubled is 0x80000000, above zero as UD but
     // negative as D.
     emit2(f, PAV_OPCODE_CMP, null_dst(PAV_TYPE_D), retyped_src(vsrc(r), PAV_TYPE_D), imm_d(0),
           PAV_CONDITIONAL_G);
   },
   nullptr},
};

TEST(Vec4CmodProp, Cases) {
  for (const cmod_case &c : cases) {
    SCOPED_TRACE(c.name);
    vec4_diff_spec spec;
    spec.random_exec_mask = true;
    // The tests write to the null register and leave nothing but flags, so a wrong deletion could
    // go unnoticed if only registers were compared.
    spec.compare_flags = true;
    const vec4_opt_result r = vec4_run_opt(c.build, cmod_pass, spec);
    vec4_expect_case(r, c.after, c.interpret);
  }
}

// A graph without blocks: nothing changes and the live variables stay.
TEST(Vec4CmodProp, EmptyProgram) {
  vec4_fixture f;
  pav_backend_shader_ensure_cfg(f.v);
  // Computes the live variables before the pass runs. Without this the last check would not show
  // that the pass had kept them.
  ASSERT_NE(pav_vec4_visitor_liveness(f.v), nullptr);
  EXPECT_FALSE(pav_vec4_opt_cmod_propagation(f.v));
  EXPECT_NE(f.v->liveness.object, nullptr);
}

} // namespace
