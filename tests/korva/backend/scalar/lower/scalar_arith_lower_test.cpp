// The arithmetic lowerings: 32- and 64-bit multiplications and saturating subtractions run in the
// interpreter on random inputs and compared channel by channel with the constant evaluator, with
// the shapes of the sequences (which products, which immediates); mulh and the accumulator forms
// the interpreter does not run as emitted instructions; minimum and maximum before generation 6.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "compiler/ir/consteval/nir_const_eval.h"
#include "compiler/ir/nir_op_info.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "scalar_pass_fixture.h"

namespace {

uint64_t evaluate(uint32_t op, unsigned bits, uint64_t a, uint64_t b) {
  nir_const_slot slots[2] = {};
  const nir_const_slot *srcs[2] = {&slots[0], &slots[1]};
  const uint64_t mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
  slots[0].u64 = a & mask;
  slots[1].u64 = b & mask;
  nir_const_slot dst = {};
  nir_const_eval_alu_opcode(op, &dst, nullptr, 1, bits, srcs, 0);
  return dst.u64 & mask;
}

// Each instruction as its opcode name and, for word immediates, their type and 16-bit value.
std::vector<std::string> shape(pav_fs_visitor *v) {
  std::vector<std::string> out;
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    std::string s = pav_opcode_name(&v->compiler->isa, insn->opcode);
    for (unsigned i = 0; i < insn->sources; i++) {
      const pav_hw_reg &hw = insn->src[i].hw;
      if (hw.file == PAV_IMMEDIATE_VALUE && hw.type == PAV_TYPE_UW)
        s += " UW" + std::to_string(hw.ud & 0xffff);
      if (hw.file == PAV_IMMEDIATE_VALUE && hw.type == PAV_TYPE_W)
        s += " W" + std::to_string(int16_t(hw.ud & 0xffff));
    }
    out.push_back(s);
  });
  return out;
}

void give_dword_mul(pass_fixture &f, bool on) {
  f.before.devinfo.has_integer_dword_mul = on;
  f.after.devinfo.has_integer_dword_mul = on;
}

// Runs the lowered program on random sources (vgrf0, and vgrf1 unless b is an immediate) and
// compares destination vgrf_out with the evaluator, element by element.
void expect_evaluator(pass_fixture &f, uint32_t op, unsigned bits, const std::vector<uint64_t> &fixed_b,
                      uint32_t out, uint64_t seed, bool b_in_register,
                      const std::vector<std::pair<uint64_t, uint64_t>> &pairs = {}) {
  const unsigned width = f.v()->dispatch_width;
  const unsigned bytes = bits / 8;
  std::mt19937_64 rng(seed);
  for (unsigned run = 0; run < 8; run++) {
    std::vector<uint64_t> a(width), b(width);
    for (unsigned c = 0; c < width; c++) {
      a[c] = rng();
      b[c] = fixed_b.empty() ? rng() : fixed_b[0];
      if (rng() % 4 == 0)
        a[c] = (rng() % 2 ? 0x7fffffffffffffffull : 0) ^ (rng() % 3);
      if (run == 0 && c < pairs.size()) {
        a[c] = pairs[c].first;
        b[c] = pairs[c].second;
      }
    }
    auto pack = [&](const std::vector<uint64_t> &x) {
      std::vector<uint8_t> out(width * bytes);
      for (unsigned c = 0; c < width; c++)
        memcpy(out.data() + c * bytes, &x[c], bytes);
      return out;
    };
    scalar_interp_config cfg = f.after.config();
    cfg.vgrf_init[0] = pack(a);
    if (b_in_register)
      cfg.vgrf_init[1] = pack(b);
    const scalar_interp_result r = f.after.run(cfg);
    ASSERT_TRUE(r.ok) << r.message << "\n" << joined(insn_lines(f.v()));
    for (unsigned c = 0; c < width; c++)
      ASSERT_EQ(scalar_interp_vgrf_element(r.state, out, bytes, c), evaluate(op, bits, a[c], b[c]))
        << "channel " << c << ": " << a[c] << ", " << b[c] << "\n" << joined(insn_lines(f.v()));
  }
}

} // namespace

TEST(ScalarPass, DwordMultiplicationsAgreeWithTheEvaluator) {
  struct mul_case {
    const char *name;
    const char *device;
    int64_t b; // the immediate; INT64_MIN: a register
    std::vector<std::string> shape;
  };
  const int64_t REG = INT64_MIN;
  const mul_case cases[] = {
    {"by 1000 one product by the UW immediate", "gen70", 1000, {"mul UW1000"}},
    {"by -5 one product by the W immediate", "gen70", -5, {"mul W-5"}},
    {"by 420000 two products 60000 then 7", "gen70", 420000, {"mul UW60000", "mul UW7"}},
    {"by 1000000 two products 50000 then 20", "gen70", 1000000, {"mul UW50000", "mul UW20"}},
    {"by 0x30003 two products and an add", "gen70", 0x30003, {"mul UW3", "mul UW3", "add"}},
    {"below 0x20000 two products and an add", "gen70", 0x1ffff, {"mul UW65535", "mul UW1", "add"}},
    {"with low half 0 two products and an add", "gen70", 0x50000, {"mul UW0", "mul UW5", "add"}},
    {"with low half 1 two products and an add", "gen70", 0x50001, {"mul UW1", "mul UW5", "add"}},
    {"of registers on generation 7", "gen70", REG, {"mul", "mul", "add"}},
    {"of registers on generation 6", "gen60", REG, {"mul", "mul", "add"}},
    {"by a small immediate on generation 6", "gen60", 1000, {"mov", "mul"}},
  };
  for (const mul_case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.b == REG ? std::string("mul(8) vgrf2:D, vgrf0:D, vgrf1:D\n")
                                        : "mul(8) vgrf2:D, vgrf0:D, " + std::to_string(c.b) + "d\n";
    pass_fixture f(text.c_str(), c.device);
    EXPECT_TRUE(f.run(pav_fs_lower_integer_multiplication));
    EXPECT_EQ(shape(f.v()), c.shape);
    expect_evaluator(f, nir_op_imul, 32, c.b == REG ? std::vector<uint64_t>{} : std::vector<uint64_t>{uint64_t(c.b)},
                     2, 7, c.b == REG);
  }
}

TEST(ScalarPass, DwordMultiplicationsThatNeedAFinalMove) {
  // The destination is a source: the products go to a temporary first. A conditional modifier
  // and a predicate stay on the move that writes the destination.
  pass_fixture f("mul(8) vgrf0:D, vgrf0:D, 196611d\n", "gen70");
  EXPECT_TRUE(f.run(pav_fs_lower_integer_multiplication));
  EXPECT_EQ(shape(f.v()), (std::vector<std::string>{"mul UW3", "mul UW3", "add", "mov"}));
  expect_evaluator(f, nir_op_imul, 32, {196611}, 0, 3, false);
  pass_fixture g("mov(8) vgrf2:D, 5d\n(+f0.1) mul.nz.f0.1(8) vgrf2:D, vgrf0:D, vgrf1:D\n", "gen70");
  EXPECT_TRUE(g.run(pav_fs_lower_integer_multiplication));
  std::vector<pav_scalar_insn *> insns;
  pav_fs_for_each_insn(g.v(), [&](pav_scalar_insn *i) { insns.push_back(i); });
  ASSERT_EQ(insns.size(), 5u);
  EXPECT_EQ(insns.back()->opcode, unsigned(PAV_OPCODE_MOV));
  EXPECT_EQ(insns.back()->cond_mod, unsigned(PAV_CONDITIONAL_NZ));
  EXPECT_EQ(insns.back()->predicate, unsigned(PAV_PREDICATE_NORMAL));
  EXPECT_EQ(insns.back()->flag_subreg, 1u);
  scalar_diff_spec spec;
  spec.input_vgrfs = {0, 1};
  spec.output_vgrfs = {2};
  spec.compare_flags = true;
  spec.random_exec_mask = true;
  const scalar_diff_result r = g.diff(spec);
  EXPECT_TRUE(r.same) << r.message;
  // Products that already fit, and a device with 32 x 32-bit multiplication, stay.
  pass_fixture h("mul(8) vgrf2:D, vgrf0:D, vgrf1:UW\n", "gen70");
  EXPECT_FALSE(h.run(pav_fs_lower_integer_multiplication));
  pass_fixture k("mul(8) vgrf2:D, vgrf0:D, vgrf1:D\n", "gen80");
  give_dword_mul(k, true);
  EXPECT_FALSE(k.run(pav_fs_lower_integer_multiplication));
}

TEST(ScalarPass, QwordMultiplications) {
  // With 32 x 32-bit multiplication and 64-bit integers: mul, mul, mul, add, add, mov.
  {
    pass_fixture f("mul(8) vgrf2:Q, vgrf0:Q, vgrf1:Q\n", "gen80");
    give_dword_mul(f, true);
    EXPECT_TRUE(f.run(pav_fs_lower_integer_multiplication));
    EXPECT_EQ(shape(f.v()), (std::vector<std::string>{"mul", "mul", "mul", "add", "add", "mov"}));
    expect_evaluator(f, nir_op_imul, 64, {}, 2, 11, true);
  }
  // Without 64-bit integers the result goes through its halves.
  {
    pass_fixture f("mul(8) vgrf2:UQ, vgrf0:UQ, vgrf1:UQ\n", "gen70");
    give_dword_mul(f, true);
    EXPECT_TRUE(f.run(pav_fs_lower_integer_multiplication));
    EXPECT_EQ(shape(f.v()),
              (std::vector<std::string>{"mul", "mul", "mul", "add", "add", "undef", "mov", "mov"}));
    expect_evaluator(f, nir_op_imul, 64, {}, 2, 13, true);
  }
  // Without 32 x 32-bit multiplication: the low product through the accumulator and mach, and
  // the cross products lowered in turn (no 32 x 32-bit product is left).
  {
    pass_fixture f("mul(8) vgrf2:Q, vgrf0:Q, vgrf1:Q\n", "gen80");
    give_dword_mul(f, false);
    EXPECT_TRUE(f.run(pav_fs_lower_integer_multiplication));
    const std::vector<std::string> s = shape(f.v());
    const std::vector<std::string> want = {"mul",  "mach", "mov", "undef", "mov", "mov",
                                           "mul",  "mul",  "add", "mul",   "mul", "add",
                                           "add",  "add",  "mov"};
    EXPECT_EQ(s, want);
    pav_fs_for_each_insn(f.v(), [&](pav_scalar_insn *i) {
      if (i->opcode == PAV_OPCODE_MUL && !i->writes_accumulator) {
        EXPECT_LT(pav_reg_type_byte_size(i->src[1].hw.type), 4) << dump_line(f.v(), i);
      }
    });
  }
}

TEST(ScalarPass, MulhThroughTheAccumulator) {
  // 7.0, the second half: mach runs at group 0 with NoMask into a temporary.
  {
    pass_fixture f("mulh(8) vgrf2:D, vgrf0:D, vgrf1:D group8\n", "gen70", 16);
    EXPECT_TRUE(f.run(pav_fs_lower_integer_multiplication));
    std::vector<pav_scalar_insn *> i;
    pav_fs_for_each_insn(f.v(), [&](pav_scalar_insn *x) { i.push_back(x); });
    ASSERT_EQ(i.size(), 3u);
    EXPECT_EQ(i[0]->opcode, unsigned(PAV_OPCODE_MUL));
    EXPECT_TRUE(pav_reg_is_accumulator(i[0]->dst.hw));
    EXPECT_EQ(i[0]->dst.hw.subnr, 0u); // group 8 is channel 0 of the accumulator's row
    EXPECT_EQ(i[1]->opcode, unsigned(PAV_OPCODE_MACH));
    EXPECT_TRUE(i[1]->writes_accumulator);
    EXPECT_EQ(i[1]->group, 0u);
    EXPECT_TRUE(i[1]->no_mask);
    EXPECT_NE(i[1]->dst.hw.nr, 2u);
    EXPECT_EQ(i[2]->opcode, unsigned(PAV_OPCODE_MOV));
    EXPECT_EQ(i[2]->dst.hw.nr, 2u);
    EXPECT_EQ(i[2]->src[0].hw.nr, i[1]->dst.hw.nr);
  }
  // 8: the mul reads the low words of b, negated b is resolved first.
  {
    pass_fixture f("mulh(8) vgrf2:D, vgrf0:D, -vgrf1:D\n", "gen80");
    EXPECT_TRUE(f.run(pav_fs_lower_integer_multiplication));
    std::vector<pav_scalar_insn *> i;
    pav_fs_for_each_insn(f.v(), [&](pav_scalar_insn *x) { i.push_back(x); });
    ASSERT_EQ(i.size(), 3u);
    EXPECT_EQ(i[0]->opcode, unsigned(PAV_OPCODE_MOV)); // the negation into a register
    EXPECT_EQ(i[1]->opcode, unsigned(PAV_OPCODE_MUL));
    EXPECT_EQ(i[1]->src[1].hw.type, unsigned(PAV_TYPE_UW));
    EXPECT_EQ(i[1]->src[1].stride, 2u);
    EXPECT_FALSE(i[1]->src[1].hw.negate);
    EXPECT_EQ(i[2]->opcode, unsigned(PAV_OPCODE_MACH));
    EXPECT_EQ(i[2]->dst.hw.nr, 2u);
    EXPECT_EQ(i[2]->src[1].hw.nr, i[0]->dst.hw.nr);
  }
}

// isub_sat halves b with an arithmetic shift: a logical one saturates a negative b the wrong way
// (isub_sat(0, -2) would give INT_MIN). Random pairs at widths 8 (through the accumulator) and 16,
// the edge pairs first.
TEST(ScalarPass, SaturatingSubtractionsAgreeWithTheEvaluator) {
  const std::vector<std::pair<uint64_t, uint64_t>> signed_edges = {
    {0, 0x80000000u}, {0, 0xfffffffeu}, {0x80000000u, 1}, {0x7fffffffu, 0xffffffffu}, {5, 3}};
  const std::vector<std::pair<uint64_t, uint64_t>> unsigned_edges = {{3, 5}, {5, 3}, {0, 0xffffffffu}};
  for (unsigned width : {8u, 16u}) {
    SCOPED_TRACE("SIMD" + std::to_string(width));
    pass_fixture i(("isub_sat(" + std::to_string(width) + ") vgrf2:D, vgrf0:D, vgrf1:D\n").c_str(),
                   "gen80", width);
    EXPECT_TRUE(i.run(pav_fs_lower_sub_sat));
    expect_evaluator(i, nir_op_isub_sat, 32, {}, 2, 17 + width, true, signed_edges);
    pass_fixture u(("usub_sat(" + std::to_string(width) + ") vgrf2:UD, vgrf0:UD, vgrf1:UD\n").c_str(),
                   "gen80", width);
    EXPECT_TRUE(u.run(pav_fs_lower_sub_sat));
    expect_evaluator(u, nir_op_usub_sat, 32, {}, 2, 19 + width, true, unsigned_edges);
  }
  pass_fixture f("isub_sat(16) vgrf2:D, vgrf0:D, vgrf1:D\n", "gen80", 16);
  EXPECT_TRUE(f.run(pav_fs_lower_sub_sat));
  EXPECT_EQ(shape(f.v()), (std::vector<std::string>{"asr", "add", "add", "add"}));
}

// Before generation 6 a minimum or maximum is a compare and a predicated sel: cmpn when a NaN
// may be compared (a NaN immediate or an F register), cmp for a number.
TEST(ScalarPass, LowerMinmax) {
  struct minmax_case {
    const char *name;
    const char *program;
    const char *compare;
    bool runs;
  };
  const minmax_case cases[] = {
    {"an F number immediate", "sel.l(8) vgrf2:F, vgrf0:F, 0.5f\n", "cmp", true},
    {"a NaN immediate", "sel.l(8) vgrf2:F, vgrf0:F, nanf\n", "cmpn", false},
    {"an F register", "sel.ge(8) vgrf2:F, vgrf0:F, vgrf1:F\n", "cmpn", false},
    {"a D register", "sel.ge(8) vgrf2:D, vgrf0:D, vgrf1:D\n", "cmp", true},
  };
  for (const minmax_case &c : cases) {
    SCOPED_TRACE(c.name);
    pass_fixture f(c.program, "gen50");
    EXPECT_TRUE(f.run(pav_fs_lower_minmax));
    std::vector<pav_scalar_insn *> i;
    pav_fs_for_each_insn(f.v(), [&](pav_scalar_insn *x) { i.push_back(x); });
    ASSERT_EQ(i.size(), 2u);
    EXPECT_STREQ(pav_opcode_name(&f.v()->compiler->isa, i[0]->opcode), c.compare);
    EXPECT_TRUE(pav_reg_is_null_arf(i[0]->dst.hw));
    EXPECT_EQ(i[0]->cond_mod, f.before.program().insns[0]->cond_mod);
    EXPECT_EQ(i[1]->predicate, unsigned(PAV_PREDICATE_NORMAL));
    EXPECT_EQ(i[1]->cond_mod, 0u);
    if (!c.runs)
      continue;
    scalar_diff_spec spec;
    spec.input_vgrfs = {0, 1};
    spec.output_vgrfs = {2};
    spec.verx10 = 50;
    const scalar_diff_result r = f.diff(spec);
    EXPECT_TRUE(r.same) << r.message << "\n" << joined(insn_lines(f.v()));
  }
  pass_fixture p("(+f0.0) sel(8) vgrf2:F, vgrf0:F, vgrf1:F\n", "gen50");
  EXPECT_FALSE(p.run(pav_fs_lower_minmax));
}
