// Common-subexpression and dead-code elimination of the vec4 IR: the rules as tables of
// programs, each run through the pass twice (the second run finds nothing) and checked against
// the untouched program in the vec4-IR interpreter (results through message registers for the
// dead-code cases, whose removed writes change the virtual registers).
#include <gtest/gtest.h>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/vec4/opt/pav_vec4_cse.h"
#include "korva/backend/vec4/opt/pav_vec4_dead_code.h"
#include "vec4_opt_kit.h"

namespace {

pav_vec4_src imm_f(float x) { return imm_src(pav_imm_f(x)); }

// Generation 7 is the default device. A row names another one only where the rule depends on it.
struct opt_case {
  const char *name;
  vec4_builder build;
  const char *after; // null when the program must be unchanged
  bool interpret = true;
  const char *device = "gen70";
};

// The flag through_mrf picks what counts as the result. Without it the virtual registers and the
// flags must match at the end. With it only the message registers are compared, because dead-code
// elimination rightly changes registers and flags that nobody reads.
void run_cases(const opt_case *cases, size_t n, const vec4_pass &pass, bool through_mrf) {
  for (size_t i = 0; i < n; i++) {
    const opt_case &c = cases[i];
    SCOPED_TRACE(c.name);
    vec4_diff_spec spec;
    spec.random_exec_mask = true;
    spec.compare_flags = !through_mrf;
    spec.compare_mrf = through_mrf;
    const vec4_opt_result r = vec4_run_opt(c.build, pass, spec, c.device);
    vec4_expect_case(r, c.after, c.interpret);
  }
}

// "add vgrf2.m1, vgrf0, vgrf1" then the same add into vgrf3.m2.
void add_twice(vec4_fixture &f, unsigned m1, unsigned m2) {
  // The builder uses up vgrf0 to vgrf3, so the temporary that the pass allocates prints as vgrf4.
  // In each row the temporary's number is the count of registers the builder took.
  const pav_vec4_dst a = f.vgrf(), b = f.vgrf(), r = f.vgrf(), s = f.vgrf();
  emit2(f, PAV_OPCODE_ADD, masked(r, m1), vsrc(a), vsrc(b));
  emit2(f, PAV_OPCODE_ADD, masked(s, m2), vsrc(a), vsrc(b));
}

const unsigned XY = PAV_WRITEMASK_X | PAV_WRITEMASK_Y;

// A match moves the first instruction's result into a new register and copies it from there to
// both old destinations. The first destination may be overwritten later, the temporary is not. A
// later expression can only be served if the first one computed every channel it writes, hence
// xyzw serves xy but not the reverse.
const opt_case cse_cases[] = {
  {"xyzw serves a later xy", [](vec4_fixture &f) { add_twice(f, PAV_WRITEMASK_XYZW, XY); },
   "add(8) vgrf4:F, vgrf0.xyzw:F, vgrf1.xyzw:F\n"
   "mov(8) vgrf2:F, vgrf4.xyzw:F\n"
   "mov(8) vgrf3.xy:F, vgrf4.xyzw:F\n"},
  {"xy does not serve a later xyzw", [](vec4_fixture &f) { add_twice(f, XY, PAV_WRITEMASK_XYZW); },
   nullptr},
  {"operands of a commutative add in either order",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), b = f.vgrf(), r = f.vgrf(), s = f.vgrf();
     emit2(f, PAV_OPCODE_ADD, r, vsrc(a), vsrc(b));
     emit2(f, PAV_OPCODE_ADD, s, vsrc(b), vsrc(a));
   },
   "add(8) vgrf4:F, vgrf0.xyzw:F, vgrf1.xyzw:F\n"
   "mov(8) vgrf2:F, vgrf4.xyzw:F\n"
   "mov(8) vgrf3:F, vgrf4.xyzw:F\n"},
  {"VF immediates agreeing in the written channels match",
   [](vec4_fixture &f) {
     const pav_vec4_dst r = f.vgrf(), s = f.vgrf();
     emit1(f, PAV_OPCODE_MOV, masked(r, XY), imm_src(pav_imm_vf(0x40302010u)));
     // The low two bytes, channels x and y, are 0x10 and 0x20 in both immediates. The upper bytes
     // differ, but the xy mask leaves them unwritten. The copies read xyyy, so they do not touch
     // the temporary's unwritten z and w.
     emit1(f, PAV_OPCODE_MOV, masked(s, XY), imm_src(pav_imm_vf(0x11222010u)));
   },
   "mov(8) vgrf2.xy:F, [0.25F, 0.5F, 1F, 2F]\n"
   "mov(8) vgrf0.xy:F, vgrf2.xyyy:F\n"
   "mov(8) vgrf1.xy:F, vgrf2.xyyy:F\n"},
  {"VF immediates differing in a written channel do not",
   [](vec4_fixture &f) {
     const pav_vec4_dst r = f.vgrf(), s = f.vgrf();
     emit1(f, PAV_OPCODE_MOV, masked(r, XY), imm_src(pav_imm_vf(0x40302010u)));
     // Byte y is 0x21 here against 0x20 above, and y is in the write mask.
     emit1(f, PAV_OPCODE_MOV, masked(s, XY), imm_src(pav_imm_vf(0x40302110u)));
   },
   nullptr},
  {"math as a message is never touched",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), r = f.vgrf(), s = f.vgrf();
     // A nonzero mlen is what makes this rcp a message. The operands are equal, so nothing else
     // would keep the two from matching.
     emit1(f, PAV_OPCODE_RCP, r, vsrc(a))->mlen = 1;
     emit1(f, PAV_OPCODE_RCP, s, vsrc(a))->mlen = 1;
   },
   nullptr, false},
  {"predicated instructions are never touched",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), b = f.vgrf(), r = f.vgrf(), s = f.vgrf();
     emit2(f, PAV_OPCODE_ADD, r, vsrc(a), vsrc(b))->predicate = PAV_PREDICATE_NORMAL;
     emit2(f, PAV_OPCODE_ADD, s, vsrc(a), vsrc(b))->predicate = PAV_PREDICATE_NORMAL;
   },
   nullptr},
  {"a write of any part of a register read kills the expression",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(2), b = f.vgrf(), r = f.vgrf(), s = f.vgrf();
     emit2(f, PAV_OPCODE_ADD, r, vsrc(a), vsrc(b));
     pav_vec4_dst high = a;
     // The adds read a at offset 0 and this write lands 32 bytes in, so the value they read is
     // unchanged. The expression is dropped all the same, since a write counts against the whole
     // virtual register.
     high.offset = 32;
     emit1(f, PAV_OPCODE_MOV, high, imm_f(1.0f));
     emit2(f, PAV_OPCODE_ADD, s, vsrc(a), vsrc(b));
   },
   nullptr},
  {"a flag write that does not match kills a flag-writing expression",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), b = f.vgrf(), r = f.vgrf(), s = f.vgrf();
     emit2(f, PAV_OPCODE_CMP, r, vsrc(a), vsrc(b), PAV_CONDITIONAL_L);
     // After this compare the flag no longer holds a < b. Turning the last compare into a mov
     // would restore its register result but leave the flag of this test behind, which the flag
     // comparison of these rows would notice.
     emit2(f, PAV_OPCODE_CMP, null_dst(), vsrc(b), imm_f(0.0f), PAV_CONDITIONAL_G);
     emit2(f, PAV_OPCODE_CMP, s, vsrc(a), vsrc(b), PAV_CONDITIONAL_L);
   },
   nullptr},
  {"a repeated flag test into the null register is removed",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), b = f.vgrf();
     emit2(f, PAV_OPCODE_CMP, null_dst(), vsrc(a), vsrc(b), PAV_CONDITIONAL_L);
     // There is no register result to copy and the flag already holds this very outcome, so the
     // instruction goes without a mov in its place.
     emit2(f, PAV_OPCODE_CMP, null_dst(), vsrc(a), vsrc(b), PAV_CONDITIONAL_L);
   },
   "cmp(8).l.f0.0 null:F, vgrf0.xyzw:F, vgrf1.xyzw:F\n"},
  {"a repeated compare of x becomes a copy; the generator keeps its write mask",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), b = f.vgrf(), r = f.vgrf();
     emit2(f, PAV_OPCODE_CMP, masked(r, PAV_WRITEMASK_X), vsrc(a), vsrc(b), PAV_CONDITIONAL_L);
     // The first compare must keep its .x mask when it is redirected to the temporary, because a
     // wider mask would also write flag channels y, z and w. The copies read xxxx, the one channel
     // that was written.
     emit2(f, PAV_OPCODE_CMP, masked(r, PAV_WRITEMASK_X), vsrc(a), vsrc(b), PAV_CONDITIONAL_L);
   },
   "cmp(8).l.f0.0 vgrf3.x:F, vgrf0.xyzw:F, vgrf1.xyzw:F\n"
   "mov(8) vgrf2.x:F, vgrf3.xxxx:F\n"
   "mov(8) vgrf2.x:F, vgrf3.xxxx:F\n"},
};

TEST(Vec4Cse, Cases) {
  run_cases(cse_cases, std::size(cse_cases), [](pav::vec4_visitor *v) { return pav_vec4_opt_cse(v); },
            false);
}

TEST(Vec4Cse, EmptyProgram) {
  // No program is emitted, so the graph has to be built by hand before the pass may walk it.
  vec4_fixture f;
  pav_backend_shader_ensure_cfg(f.v);
  EXPECT_FALSE(pav_vec4_opt_cse(f.v));
}

// The result leaves through m1 with the given swizzle.
void out(vec4_fixture &f, const pav_vec4_dst &d, unsigned swizzle = PAV_SWIZZLE_XYZW) {
  // This write of m1 is what keeps a value alive. Without it everything a row computes would count
  // as dead.
  emit1(f, PAV_OPCODE_MOV, mrf_dst(1), vsrc(d, swizzle));
}

void predicated_sel_out(vec4_fixture &f, unsigned predicate) {
  const pav_vec4_dst q = f.vgrf();
  // The flag picks 1.0 or 2.0, so a flag channel that was wrongly removed shows up as a different
  // value in m1. Predicate 2 reads flag x and 3 reads flag y, as the printed programs show.
  pav_vec4_insn *s = emit2(f, PAV_OPCODE_SEL, q, imm_f(1.0f), imm_f(2.0f));
  s->predicate = uint8_t(predicate);
  out(f, q);
}

const opt_case dce_cases[] = {
  {"an add of which only x is read keeps x",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), r = f.vgrf();
     emit2(f, PAV_OPCODE_ADD, r, vsrc(a), vsrc(a));
     // Reading xxxx leaves y, z and w of r dead, so the write mask shrinks to x. The sources keep
     // their swizzles.
     out(f, r, PAV_SWIZZLE_XXXX);
   },
   "add(8) vgrf1.x:F, vgrf0.xyzw:F, vgrf0.xyzw:F\n"
   "mov(8) m1:F, vgrf1.xxxx:F\n"},
  {"math that takes no partial write mask on generation 6 keeps all four",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), r = f.vgrf();
     emit1(f, PAV_OPCODE_RCP, r, vsrc(a));
     out(f, r, PAV_SWIZZLE_XXXX);
   },
   nullptr, false, "gen60"},
  {"an unread cmp result whose flag x is read writes the null register",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), r = f.vgrf();
     emit2(f, PAV_OPCODE_CMP, r, vsrc(a), imm_f(0.0f), PAV_CONDITIONAL_L);
     // Nobody reads r, but the sel needs flag x. The compare therefore stays, with a null
     // destination and its mask cut to x.
     predicated_sel_out(f, 2);
   },
   "cmp(8).l.f0.0 null.x:F, vgrf0.xyzw:F, 0.000000F\n"
   "(+f0.0.x) sel(8) vgrf2:F, 1.000000F, 2.000000F\n"
   "mov(8) m1:F, vgrf2.xyzw:F\n"},
  {"a cmp into the null register with every flag channel dead is removed",
   [](vec4_fixture &f) {
     emit2(f, PAV_OPCODE_CMP, null_dst(), vsrc(f.vgrf()), imm_f(0.0f), PAV_CONDITIONAL_L);
     // No predicated instruction follows, so the compare has neither a register nor a flag reader.
     // The register copied out is the second one allocated, vgrf1.
     out(f, f.vgrf());
   },
   "mov(8) m1:F, vgrf1.xyzw:F\n"},
  {"a dead mov that writes the accumulator keeps it through the null register",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), r = f.vgrf();
     // The register result is dead, yet the accumulator write is an effect of its own, so only the
     // destination may go.
     emit1(f, PAV_OPCODE_MOV, r, vsrc(a))->writes_accumulator = true;
     out(f, a);
   },
   "mov(8) null:F, vgrf0.xyzw:F\n"
   "mov(8) m1:F, vgrf0.xyzw:F\n",
   false},
  {"a predicated .x reader keeps only flag channel x of the compare",
   [](vec4_fixture &f) {
     emit2(f, PAV_OPCODE_CMP, null_dst(), vsrc(f.vgrf()), imm_f(0.0f), PAV_CONDITIONAL_L);
     predicated_sel_out(f, 2);
   },
   "cmp(8).l.f0.0 null.x:F, vgrf0.xyzw:F, 0.000000F\n"
   "(+f0.0.x) sel(8) vgrf1:F, 1.000000F, 2.000000F\n"
   "mov(8) m1:F, vgrf1.xyzw:F\n"},
  {"unpack_flags_simd4x2 keeps all four flag channels",
   [](vec4_fixture &f) {
     emit2(f, PAV_OPCODE_CMP, null_dst(), vsrc(f.vgrf()), imm_f(0.0f), PAV_CONDITIONAL_L);
     const pav_vec4_dst r = retyped_dst(f.vgrf(), PAV_TYPE_UD);
     // The opcode writes just r.x but reads the whole flag, with no source operand to show it.
     // Judging by its write mask would wrongly narrow the compare to x.
     pav_vec4_visitor_emit_op_dst(f.v, PAV_OPCODE_UNPACK_FLAGS_SIMD4X2, masked(r, PAV_WRITEMASK_X));
     // The bits are read back as F, since a mov from UD to the F message register would convert
     // the value.
     out(f, retyped_dst(r, PAV_TYPE_F), PAV_SWIZZLE_XXXX);
   },
   nullptr},
  {"a flag write of x alone leaves flag y of an earlier compare live",
   [](vec4_fixture &f) {
     emit2(f, PAV_OPCODE_CMP, null_dst(), vsrc(f.vgrf()), imm_f(0.0f), PAV_CONDITIONAL_L);
     // This compare replaces flag x only, so the y that the sel reads still comes from the compare
     // before it. Its own x has no reader, and it disappears from the expected program altogether.
     emit2(f, PAV_OPCODE_CMP, masked(null_dst(), PAV_WRITEMASK_X), vsrc(f.vgrf()), imm_f(1.0f),
           PAV_CONDITIONAL_G);
     predicated_sel_out(f, 3);
   },
   "cmp(8).l.f0.0 null.y:F, vgrf0.xyzw:F, 0.000000F\n"
   "(+f0.0.y) sel(8) vgrf2:F, 1.000000F, 2.000000F\n"
   "mov(8) m1:F, vgrf2.xyzw:F\n"},
  {"set_low_32bit never ends the liveness of its destination",
   [](vec4_fixture &f) {
     const pav_vec4_dst a = f.vgrf(), d = f.vgrf(2, PAV_TYPE_DF);
     emit1(f, PAV_OPCODE_MOV, d, imm_src(pav_imm_df(1.5)))->size_written = 64;
     // Both instructions cover all 64 bytes of d, but this one does not replace the whole value.
     // If it ended the liveness of d, the mov before it would look dead and be removed.
     emit1(f, PAV_OPCODE_SET_LOW_32BIT, d, retyped_src(vsrc(a), PAV_TYPE_UD))->size_written = 64;
     emit1(f, PAV_OPCODE_MOV, mrf_dst(1, PAV_TYPE_DF), vsrc(d))->size_written = 64;
   },
   nullptr, false},
};

TEST(Vec4Dce, Cases) {
  // The last argument selects the comparison through m1, which the rows that run in the
  // interpreter write through out.
  run_cases(dce_cases, std::size(dce_cases),
            [](pav::vec4_visitor *v) { return pav_vec4_dead_code_eliminate(v); }, true);
}

TEST(Vec4Dce, EmptyProgram) {
  vec4_fixture f;
  pav_backend_shader_ensure_cfg(f.v);
  EXPECT_FALSE(pav_vec4_dead_code_eliminate(f.v));
}

} // namespace
