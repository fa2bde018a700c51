// Copy and constant propagation of the vec4 IR: the rules as one table of programs, each run
// through the pass twice (the second run finds nothing) and checked against the untouched
// program in the vec4-IR interpreter.
#include <gtest/gtest.h>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/vec4/opt/pav_vec4_copy_propagation.h"
#include "vec4_opt_kit.h"

namespace {

pav_vec4_src imm_f(float x) { return imm_src(pav_imm_f(x)); }
pav_vec4_src imm_d(int32_t x) { return imm_src(pav_imm_d(x)); }
pav_vec4_src uniform_src(unsigned nr, unsigned swizzle) {
  return typed_src(PAV_UNIFORM, nr, PAV_TYPE_F, swizzle);
}

// The expected text is compared as a whole string, one printed instruction a line, so the copying
// mov stays in it: the pass rewrites readers and leaves the copy where it was.
struct copy_case {
  const char *name;
  bool constants; // constant propagation on
  vec4_builder build;
  const char *after; // null when the program must be unchanged
  bool interpret = true; // the interpreter does not model every modifier
};

// "mov vgrf0, 2.0" and an add reading it at source 0 against another register.
void imm_into_add(vec4_fixture &f) {
  // Registers are numbered in the order they are allocated, so r, s and d print as vgrf0, vgrf1
  // and vgrf2. Reordering the declarators would change the names that the expected texts spell
  // out.
  const pav_vec4_dst r = f.vgrf(), s = f.vgrf(), d = f.vgrf();
  emit1(f, PAV_OPCODE_MOV, r, imm_f(2.0f));
  emit2(f, PAV_OPCODE_ADD, d, vsrc(r), vsrc(s));
}

// The swizzle is the one the mad reads r with. The copy itself is XYZW, so 0x55 on r (y in all
// four channels) turns into u1.yyyy when the uniform is taken over.
void uniform_into_mad(vec4_fixture &f, unsigned swizzle) {
  const pav_vec4_dst r = f.vgrf(), a = f.vgrf(), b = f.vgrf(), d = f.vgrf();
  emit1(f, PAV_OPCODE_MOV, r, uniform_src(1, PAV_SWIZZLE_XYZW));
  pav_vec4_visitor_emit_op3(f.v, PAV_OPCODE_MAD, d, vsrc(a), vsrc(b), vsrc(r, swizzle));
}

// "mov.sat vgrf1, vgrf0", then the reader of vgrf1.
void saturated_copy(vec4_fixture &f, unsigned op, float other) {
  const pav_vec4_dst a = f.vgrf(), r = f.vgrf(), d = f.vgrf();
  // The register holds a clamped to 0..1, not a itself, so a reader may only take a if it performs
  // the clamp in its own result.
  emit1(f, PAV_OPCODE_MOV, r, vsrc(a))->saturate = true;
  // With GE the sel yields the larger operand. Against 1.0, clamping late gives the same result:
  // for a = 0.5 both orders give 1.0. Against 2.0 it does not: the larger of clamped a and 2.0 is
  // 2.0, while a clamped result would be 1.0. An add differs too: 0.5 + 1.0 is 1.5, clamped 1.0.
  emit2(f, op, d, vsrc(r), imm_f(other), op == PAV_OPCODE_SEL ? PAV_CONDITIONAL_GE : 0);
}

// "mov vgrf1, vgrf0", then flow, then a read of vgrf1 (inside the then-branch or after endif).
void copy_across_flow(vec4_fixture &f, bool inside) {
  const pav_vec4_dst a = f.vgrf(), r = f.vgrf(), d = f.vgrf();
  emit1(f, PAV_OPCODE_MOV, r, vsrc(a));
  // The compare reads a and not r, so that the only reads of r lie behind the flow instruction. A
  // read of r here would be rewritten and spoil the row that expects an unchanged program.
  emit2(f, PAV_OPCODE_CMP, null_dst(), vsrc(a), imm_f(0.0f), PAV_CONDITIONAL_G);
  pav_vec4_visitor_emit(f.v, pav_vec4_make_if(f.v, PAV_PREDICATE_NORMAL));
  // Both forms need something in the then-branch. The outside form fills it with a write of d that
  // has nothing to do with the copy, so r is still equal to a at the endif and only the flow can
  // stop the propagation.
  if (inside)
    emit2(f, PAV_OPCODE_ADD, d, vsrc(r), vsrc(r));
  else
    emit1(f, PAV_OPCODE_MOV, d, imm_f(1.0f));
  pav_vec4_visitor_emit_op0(f.v, PAV_OPCODE_ENDIF);
  if (!inside)
    emit2(f, PAV_OPCODE_ADD, d, vsrc(r), vsrc(r));
}

const copy_case cases[] = {
  {"an immediate into an add's source 0 exchanges the operands", true, imm_into_add,
   "mov(8) vgrf0:F, 2.000000F\n"
   "add(8) vgrf2:F, vgrf1.xyzw:F, 2.000000F\n"},
  {"without constant propagation an immediate is not a copy", false, imm_into_add, nullptr},
  {"a VF immediate stays out of a mov, which shares it through a register", true,
   [](vec4_fixture &f) {
     const pav_vec4_dst r = f.vgrf(), d = f.vgrf();
     // The reader is a mov, the one instruction that would merely become a second load of the same
     // immediate, so the program has to come out unchanged.
     emit1(f, PAV_OPCODE_MOV, r, imm_src(pav_imm_vf(0x40302010u)));
     emit1(f, PAV_OPCODE_MOV, d, vsrc(r));
   },
   nullptr},
  {"a saturating copy of an immediate holds the clamped value: not propagated", true,
   [](vec4_fixture &f) {
     const pav_vec4_dst r = f.vgrf(), s = f.vgrf(), d = f.vgrf();
     // The mov stores 1.0, so handing 1.5 to the add would change the sum. The add reads r at
     // source 1, where an immediate needs no exchange, which leaves the saturate as the reason for
     // refusing.
     emit1(f, PAV_OPCODE_MOV, r, imm_f(1.5f))->saturate = true;
     emit2(f, PAV_OPCODE_ADD, d, vsrc(s), vsrc(r));
   },
   nullptr},
  {"a D immediate at source 0 of a D mul is refused", true,
   [](vec4_fixture &f) {
     const pav_vec4_dst r = f.vgrf(1, PAV_TYPE_D), s = f.vgrf(1, PAV_TYPE_D), d = f.vgrf(1, PAV_TYPE_D);
     emit1(f, PAV_OPCODE_MOV, r, imm_d(3));
     // The immediate sits where the float add of the first row has it, but here the operands must
     // not be exchanged either: the mul keeps reading the register.
     emit2(f, PAV_OPCODE_MUL, d, vsrc(r), vsrc(s));
   },
   nullptr},
  {"cmp.ge with an immediate at source 0 becomes cmp.le with the operands exchanged", true,
   [](vec4_fixture &f) {
     const pav_vec4_dst r = f.vgrf(), s = f.vgrf();
     emit1(f, PAV_OPCODE_MOV, r, imm_f(2.0f));
     // 2.0 >= s is the same test as s <= 2.0. Equality has to stay included: for s = 2.0 both
     // forms are true, whereas a plain "less" would turn false.
     emit2(f, PAV_OPCODE_CMP, null_dst(), vsrc(r), vsrc(s), PAV_CONDITIONAL_GE);
   },
   "mov(8) vgrf0:F, 2.000000F\n"
   "cmp(8).le.f0.0 null:F, vgrf1.xyzw:F, 2.000000F\n"},
  {"a cmp whose modifier has no exchanged form is left alone", true,
   [](vec4_fixture &f) {
     const pav_vec4_dst r = f.vgrf(), s = f.vgrf();
     emit1(f, PAV_OPCODE_MOV, r, imm_f(2.0f));
     // Source 0 cannot hold the immediate and the operands cannot be swapped under this modifier,
     // so the register read stays. The row is checked by its text alone, without the interpreter.
     emit2(f, PAV_OPCODE_CMP, null_dst(), vsrc(r), vsrc(s), PAV_CONDITIONAL_O);
   },
   nullptr, false},
  {"a uniform into a three-source instruction read as XYZW is refused", true,
   [](vec4_fixture &f) { uniform_into_mad(f, PAV_SWIZZLE_XYZW); }, nullptr},
  {"a uniform into a three-source instruction read as YYYY is propagated", true,
   [](vec4_fixture &f) { uniform_into_mad(f, 0x55); },
   "mov(8) vgrf0:F, u1.xyzw:F\n"
   "mad(8) vgrf3:F, vgrf1.xyzw:F, vgrf2.xyzw:F, u1.yyyy:F\n"},
  {"a write of the copied register makes the copy stale", true,
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), r = f.vgrf(), d = f.vgrf();
     emit1(f, PAV_OPCODE_MOV, r, vsrc(a));
     // Only channel y of a changes, so only that channel of the copy goes stale. If a.y was 3.0 it
     // is now 4.0 while r.y still holds 3.0.
     emit2(f, PAV_OPCODE_ADD, masked(a, PAV_WRITEMASK_Y), vsrc(a), imm_f(1.0f));
     // The two sources read one channel each: 0x55 is y everywhere and must stay on r, 0x00 is x
     // everywhere and may move to a. This shows that copies are tracked by channel and judged by
     // the channels a source reads.
     emit2(f, PAV_OPCODE_ADD, d, vsrc(r, 0x55), vsrc(r, 0x00));
   },
   "mov(8) vgrf1:F, vgrf0.xyzw:F\n"
   "add(8) vgrf0.y:F, vgrf0.xyzw:F, 1.000000F\n"
   "add(8) vgrf2:F, vgrf1.yyyy:F, vgrf0.xxxx:F\n"},
  {"a saturated copy into a sel against 1.0 carries the saturate", true,
   [](vec4_fixture &f) { saturated_copy(f, PAV_OPCODE_SEL, 1.0f); },
   "mov(8).sat vgrf1:F, vgrf0.xyzw:F\n"
   "sel(8).sat.ge vgrf2:F, vgrf0.xyzw:F, 1.000000F\n"},
  {"a saturated copy into a sel against 2.0 is refused", true,
   [](vec4_fixture &f) { saturated_copy(f, PAV_OPCODE_SEL, 2.0f); }, nullptr},
  {"a saturated copy into an add is refused", true,
   [](vec4_fixture &f) { saturated_copy(f, PAV_OPCODE_ADD, 1.0f); }, nullptr},
  {"a copy is propagated into the then-branch of an if", true,
   [](vec4_fixture &f) { copy_across_flow(f, true); },
   "mov(8) vgrf1:F, vgrf0.xyzw:F\n"
   "cmp(8).g.f0.0 null:F, vgrf0.xyzw:F, 0.000000F\n"
   "(+f0.0) if(8) (null):UD\n"
   "add(8) vgrf2:F, vgrf0.xyzw:F, vgrf0.xyzw:F\n"
   "endif(8) (null):UD\n"},
  {"a copy is not propagated past an endif", true,
   [](vec4_fixture &f) { copy_across_flow(f, false); }, nullptr},
  {"the table is cleared at else, do and while", true,
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), r = f.vgrf(), d = f.vgrf(), e = f.vgrf();
     emit1(f, PAV_OPCODE_MOV, r, vsrc(a));
     emit2(f, PAV_OPCODE_CMP, null_dst(), vsrc(a), imm_f(0.0f), PAV_CONDITIONAL_G);
     pav_vec4_visitor_emit(f.v, pav_vec4_make_if(f.v, PAV_PREDICATE_NORMAL));
     emit1(f, PAV_OPCODE_MOV, d, imm_f(1.0f));
     pav_vec4_visitor_emit_op0(f.v, PAV_OPCODE_ELSE);
     // The copy was made ahead of the if, and this read in the else-branch must still go to r.
     emit2(f, PAV_OPCODE_ADD, d, vsrc(r), vsrc(r));
     pav_vec4_visitor_emit_op0(f.v, PAV_OPCODE_ENDIF);
     // The copy is made afresh after the endif, so that the read in the loop body depends on the
     // do alone and not on the earlier flow.
     emit1(f, PAV_OPCODE_MOV, r, vsrc(a));
     pav_vec4_visitor_emit_op0(f.v, PAV_OPCODE_DO);
     emit2(f, PAV_OPCODE_ADD, e, vsrc(r), vsrc(r));
     // A value equals itself unless it is NaN, so the flag is set and the predicated break leaves
     // the loop in its first round. Without such an exit the interpreter could not finish the
     // program.
     emit2(f, PAV_OPCODE_CMP, null_dst(), vsrc(e), vsrc(e), PAV_CONDITIONAL_Z);
     pav_vec4_visitor_emit_op0(f.v, PAV_OPCODE_BREAK)->predicate = PAV_PREDICATE_NORMAL;
     pav_vec4_visitor_emit_op0(f.v, PAV_OPCODE_WHILE);
     emit1(f, PAV_OPCODE_MOV, r, vsrc(a));
     pav_vec4_visitor_emit_op0(f.v, PAV_OPCODE_DO);
     emit2(f, PAV_OPCODE_CMP, null_dst(), vsrc(a), vsrc(a), PAV_CONDITIONAL_Z);
     pav_vec4_visitor_emit_op0(f.v, PAV_OPCODE_BREAK)->predicate = PAV_PREDICATE_NORMAL;
     pav_vec4_visitor_emit_op0(f.v, PAV_OPCODE_WHILE);
     // The copy was made before the second loop and nothing in that loop reads r, so this row also
     // covers a read behind a whole loop.
     emit2(f, PAV_OPCODE_ADD, e, vsrc(r), vsrc(r));
   },
   nullptr},
  {"a negated UD copy is refused", true,
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(1, PAV_TYPE_UD), r = f.vgrf(1, PAV_TYPE_UD), d = f.vgrf(1, PAV_TYPE_UD);
     // The negate belongs to the mov's source, so propagating it would put a negate on the UD
     // operands of the add.
     emit1(f, PAV_OPCODE_MOV, r, neg(vsrc(a)));
     emit2(f, PAV_OPCODE_ADD, d, vsrc(r), vsrc(r));
   },
   nullptr},
  {"a source reading two registers is never considered", true,
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(2, PAV_TYPE_DF), r = f.vgrf(2, PAV_TYPE_DF), d = f.vgrf(2, PAV_TYPE_DF);
     // Eight DF channels take 64 bytes, two registers of 32. The size is set by hand on the
     // instruction that the emit helper returns.
     emit1(f, PAV_OPCODE_MOV, r, vsrc(a))->size_written = 64;
     emit2(f, PAV_OPCODE_ADD, d, vsrc(r), vsrc(r))->size_written = 64;
   },
   nullptr},
  {"a chain of copies resolves in one run", true,
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), r = f.vgrf(), s = f.vgrf(), d = f.vgrf();
     emit1(f, PAV_OPCODE_MOV, r, vsrc(a));
     // This mov is itself rewritten to read a, and the copy then known for s is a as well. The add
     // therefore reaches vgrf0 in the same run, which matters because a second run must find
     // nothing.
     emit1(f, PAV_OPCODE_MOV, s, vsrc(r));
     emit2(f, PAV_OPCODE_ADD, d, vsrc(s, 0x1b), vsrc(s));
   },
   "mov(8) vgrf1:F, vgrf0.xyzw:F\n"
   "mov(8) vgrf2:F, vgrf0.xyzw:F\n"
   "add(8) vgrf3:F, vgrf0.wzyx:F, vgrf0.xyzw:F\n"},
  {"an 8-wide DF write over both registers drops the copy its second register held", true,
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), w = f.vgrf(2, PAV_TYPE_DF), b = f.vgrf(2, PAV_TYPE_DF),
                        d = f.vgrf();
     // This names the upper half of w as a register of its own: same number, F instead of DF, 32
     // bytes in.
     pav_vec4_dst second = retyped_dst(w, PAV_TYPE_F);
     second.offset = 32;
     emit1(f, PAV_OPCODE_MOV, second, vsrc(a));
     // The write starts at offset 0 and covers bytes 0 to 63, so it also overwrites the copy of a
     // at byte 32. Dropping only the entry at the destination's own offset would let the add read
     // vgrf0 and get the old value.
     emit1(f, PAV_OPCODE_MOV, w, vsrc(b))->size_written = 64;
     pav_vec4_src read = vsrc(second);
     emit2(f, PAV_OPCODE_ADD, d, read, read);
   },
   nullptr},
};

TEST(Vec4CopyProp, Cases) {
  for (const copy_case &c : cases) {
    SCOPED_TRACE(c.name);
    vec4_diff_spec spec;
    spec.random_exec_mask = true;
    spec.uniform_bytes = 64;
    const bool constants = c.constants;
    const vec4_opt_result r = vec4_run_opt(
      c.build, [&](pav::vec4_visitor *v) { return pav_vec4_opt_copy_propagation(v, constants); }, spec);
    vec4_expect_case(r, c.after, c.interpret);
  }
}

// A graph without blocks: the table comes and goes, nothing changes, the live variables stay.
TEST(Vec4CopyProp, EmptyProgram) {
  vec4_fixture f;
  pav_backend_shader_ensure_cfg(f.v);
  // The analysis has to exist before the pass runs, or the last check would not show that a run
  // without progress leaves it in place.
  ASSERT_NE(pav_vec4_visitor_liveness(f.v), nullptr);
  EXPECT_FALSE(pav_vec4_opt_copy_propagation(f.v, true));
  EXPECT_NE(f.v->liveness.object, nullptr);
}

// The copied value of an entry: one operand for all read channels, swizzled to line up, a VF
// immediate's bytes moved with its channels, and the bad file for unknown or mixed channels.
TEST(Vec4CopyProp, CopyValue) {
  pav_vec4_src a = typed_src(PAV_VGRF, 3, PAV_TYPE_F, 0x1b); // wzyx
  pav_vec4_src b = typed_src(PAV_VGRF, 4, PAV_TYPE_F);
  pav_vec4_src vf = imm_src(pav_imm_vf(0x40302010u));
  // One pointer for each channel: x and y come from a, z is unknown and w comes from b. The entry
  // points at the locals above, so they must outlive it.
  pav_vec4_copy_entry e = {{&a, &a, nullptr, &b}, 0};
  pav_vec4_src v = pav_vec4_copy_value(e, PAV_WRITEMASK_X | PAV_WRITEMASK_Y);
  EXPECT_EQ(v.file, PAV_VGRF);
  EXPECT_EQ(v.nr, 3u);
  // Two bits a channel, x lowest: a's swizzle gives w (3) for x and z (2) for y, and the unread
  // channels repeat y, so 3 + 2*4 + 2*16 + 2*64 = 0xab.
  EXPECT_EQ(v.swizzle, 0xabu); // w z z z: x and y as a holds them, the rest repeating y
  EXPECT_EQ(pav_vec4_copy_value(e, PAV_WRITEMASK_Z).file, PAV_BAD_FILE);
  // Both channels are known but lie in different registers, which a single operand cannot name.
  EXPECT_EQ(pav_vec4_copy_value(e, PAV_WRITEMASK_X | PAV_WRITEMASK_W).file, PAV_BAD_FILE);
  pav_vec4_copy_entry ev = {{&vf, &vf, &vf, &vf}, 0};
  v = pav_vec4_copy_value(ev, PAV_WRITEMASK_Y);
  EXPECT_EQ(v.file, PAV_IMMEDIATE_VALUE);
  // Channel y is the second byte from the bottom of 0x40302010, which is 0x20.
  EXPECT_EQ(v.ud, 0x20202020u); // every channel repeats the read y
}

} // namespace
