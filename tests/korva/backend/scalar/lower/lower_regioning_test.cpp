// Region lowering: the rules' cases as one table of programs with what the pass makes of each,
// run in the interpreter against the original; the analyses a pass without work keeps; and a
// random corpus of instructions with random regions, strides, offsets, types and modifiers on
// every test device, each lowered, run in the interpreter before and after, then given hardware
// registers, generated and judged by the ISA validator.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "emitted_program_check.h"
#include "korva/backend/scalar/lower/pav_fs_lower_regioning.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/gen/pav_scalar_gen.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "scalar_pass_fixture.h"

namespace {

struct regioning_case {
  const char *name;
  const char *device;
  const char *program;
  const char *expected; // null: unchanged
  unsigned inputs;      // vgrf0 to vgrf(inputs - 1) hold random data before the run
  bool runs = true;     // compare both programs in the interpreter
  bool second_fp64_flag = false;
};

// Every register of the original program is compared after the run.
void diff_case(pass_fixture &f, uint32_t vgrfs, unsigned inputs, uint64_t seed) {
  expect_same_registers(f, vgrfs, inputs, 0, seed);
}

const regioning_case regioning_cases[] = {
  {"a D to W mov narrows through a W temporary of element stride 2", "gen80",
   "mov(8) vgrf1:W, vgrf0:D\n",
   "undef(8) vgrf2:UD\nmov(8) vgrf2<2>:W, vgrf0:D\nmov(8) vgrf1+0.0:UW, vgrf2<2>:UW\n", 1},
  {"so it does without the low-power rule on generation 7", "gen70",
   "mov(8) vgrf1:W, vgrf0:D\n",
   "undef(8) vgrf2:UD\nmov(8) vgrf2<2>:W, vgrf0:D\nmov(8) vgrf1+0.0:UW, vgrf2<2>:UW\n", 1},
  {"a W destination already strided by a dword stays", "gen80",
   ".vgrf 1 1\nmov(8) vgrf1<2>:W, vgrf0:D\n", nullptr, 1},
  {"a byte raw move stays", "gen80", "mov(8) vgrf1:UB, vgrf0:UB\n", nullptr, 1},
  {"a saturated byte move is a conversion", "gen80", "mov.sat(8) vgrf1:UB, vgrf0:UB\n",
   "undef(8) vgrf2:UD\nmov.sat(8) vgrf2+0.0<2>:UB, vgrf0+0.0:UB\nmov(8) vgrf1+0.0:UB, vgrf2+0.0<2>:UB\n",
   1},
  {"an accumulator destination keeps its own stride", "gen80", "mov(8) acc0:W, vgrf0:D\n",
   nullptr, 1, false},
  {"a predicated add copies the old destination in first", "gen80",
   "cmp.l.f0.0(8) null:F, vgrf0:F, vgrf1:F\n(+f0.0) add(8) vgrf3:W, vgrf1:D, vgrf2:D\n",
   "cmp.l.f0.0(8) null:F, vgrf0:F, vgrf1:F\nundef(8) vgrf4:UD\nmov(8) vgrf4<2>:UW, vgrf3+0.0:UW\n"
   "(+f0.0) add(8) vgrf4<2>:W, vgrf1:D, vgrf2:D\nmov(8) vgrf3+0.0:UW, vgrf4<2>:UW\n",
   4},
  {"a predicated 64-bit add off its sources' offset on the low-power platform", "gen80lp",
   ".vgrf 3 3\ncmp.l.f0.0(8) null:F, vgrf0+0.0:F, vgrf1+0.0:F\n"
   "(+f0.0) add(8) vgrf3+0.8:DF, vgrf1:DF, vgrf2:DF\n",
   ".vgrf 3 3\ncmp.l.f0.0(8) null:F, vgrf0+0.0:F, vgrf1+0.0:F\nundef(8) vgrf4:UD\n"
   "mov(8) vgrf4<2>:UD, vgrf3+0.8<2>:UD\nmov(8) vgrf4+0.4<2>:UD, vgrf3+0.12<2>:UD\n"
   "(+f0.0) add(8) vgrf4:DF, vgrf1:DF, vgrf2:DF\nmov(8) vgrf3+0.12<2>:UD, vgrf4+0.4<2>:UD\n"
   "mov(8) vgrf3+0.8<2>:UD, vgrf4<2>:UD\n",
   4},
  {"a predicated sel does not", "gen80lp",
   ".vgrf 3 3\ncmp.l.f0.0(8) null:F, vgrf0+0.0:F, vgrf1+0.0:F\n"
   "(+f0.0) sel(8) vgrf3+0.8:DF, vgrf1:DF, vgrf2:DF\n",
   ".vgrf 3 3\ncmp.l.f0.0(8) null:F, vgrf0+0.0:F, vgrf1+0.0:F\nundef(8) vgrf4:UD\n"
   "(+f0.0) sel(8) vgrf4:DF, vgrf1:DF, vgrf2:DF\nmov(8) vgrf3+0.12<2>:UD, vgrf4+0.4<2>:UD\n"
   "mov(8) vgrf3+0.8<2>:UD, vgrf4<2>:UD\n",
   4},
  {"64-bit operands off the destination's stride are copied on the low-power platform", "gen80lp",
   "add(8) vgrf2:DF, vgrf0:F, vgrf1:F\n",
   "undef(8) vgrf3:UD\nmov(8) vgrf3<2>:UD, vgrf0:UD\nundef(8) vgrf4:UD\n"
   "mov(8) vgrf4<2>:UD, vgrf1:UD\nadd(8) vgrf2:DF, vgrf3<2>:F, vgrf4<2>:F\n",
   2},
  {"but not elsewhere", "gen80", "add(8) vgrf2:DF, vgrf0:F, vgrf1:F\n", nullptr, 2},
  {"an instruction without a destination has no region to line up with", "gen80lp",
   ".vgrf 0 2\nscheduling_fence(8) (null):UD, vgrf0:DF, vgrf1+0.4<0>:D\n", nullptr, 2},
  {"a vector immediate is moved out in its element type before its bits are copied", "gen80lp",
   "mov(8) vgrf1:DF, [1F, 2F, 0.5F, -1F]\n",
   "undef(8) vgrf2:UD\nmov(8) vgrf2:F, [1F, 2F, 0.5F, -1F]\nundef(8) vgrf3:UD\n"
   "mov(8) vgrf3<2>:UD, vgrf2:UD\nmov(8) vgrf1:DF, vgrf3<2>:F\n",
   1},
  {"a sel converting keeps its conditional modifier, its move gets none", "gen80",
   "sel.l(8) vgrf2:W, vgrf0:D, vgrf1:D\n",
   "undef(8) vgrf3:UD\nsel.l(8) vgrf3:D, vgrf0:D, vgrf1:D\nundef(8) vgrf4:UD\n"
   "mov(8) vgrf4<2>:W, vgrf3:D\nmov(8) vgrf2+0.0:UW, vgrf4<2>:UW\n",
   2},
  // The interpreter models no modifiers on data-movement opcodes: this one is read alone.
  {"a conditional modifier and saturate move to the added move", "gen80",
   "cluster_broadcast.sat.nz.f0.0(8) vgrf1:F, vgrf0:F, 1u, 4u\n",
   "undef(8) vgrf2:UD\nundef(8) vgrf3:UD\ncluster_broadcast(8) vgrf3:UD, vgrf0:UD, 1u, 4u\n"
   "mov(8) vgrf2:UD, vgrf3:UD\nmov.sat.nz.f0.0(8) vgrf1:F, vgrf2:F\n",
   1, false},
  // Broadcasts read other channels: they run with all channels, as the subgroup code emits them.
  {"cluster_broadcast of F goes through UD", "gen80",
   "cluster_broadcast(8) vgrf1:F, vgrf0:F, 1u, 4u NoMask\n",
   "undef(8) vgrf2:UD NoMask\ncluster_broadcast(8) vgrf2:UD, vgrf0:UD, 1u, 4u NoMask\n"
   "mov(8) vgrf1:UD, vgrf2:UD NoMask\n",
   1},
  {"with a negated source moved out first, in F", "gen75",
   "cluster_broadcast(8) vgrf1:F, -vgrf0:F, 2u, 4u NoMask\n",
   "mov(8) vgrf2:F, -vgrf0:F NoMask\nundef(8) vgrf3:UD NoMask\n"
   "cluster_broadcast(8) vgrf3:UD, vgrf2:UD, 2u, 4u NoMask\nmov(8) vgrf1:UD, vgrf3:UD NoMask\n",
   1, false},
  {"the split move reads the flag register of the instruction's predicate", "gen80",
   "cmp.l.f0.1(8) null:F, vgrf0:F, vgrf1:F\n"
   "(+f0.1) cluster_broadcast(8) vgrf3:F, vgrf2:F, 1u, 4u NoMask\n",
   "cmp.l.f0.1(8) null:F, vgrf0:F, vgrf1:F\nundef(8) vgrf4:UD NoMask\n"
   "(+f0.1) cluster_broadcast(8) vgrf4:UD, vgrf2:UD, 1u, 4u NoMask\n"
   "(+f0.1) mov(8) vgrf3:UD, vgrf4:UD NoMask\n",
   4},
  {"64-bit sel_exec without 64-bit integers is split into dword halves", "gen70",
   ".vgrf 0 2\n.vgrf 1 2\n.vgrf 2 2\nsel_exec(8) vgrf2:UQ, vgrf0:UQ, vgrf1:UQ NoMask\n",
   ".vgrf 0 2\n.vgrf 1 2\n.vgrf 2 2\nundef(8) vgrf3:UD NoMask\n"
   "sel_exec(8) vgrf3<2>:UD, vgrf0<2>:UD, vgrf1<2>:UD NoMask\nmov(8) vgrf2<2>:UD, vgrf3<2>:UD NoMask\n"
   "sel_exec(8) vgrf3+0.4<2>:UD, vgrf0+0.4<2>:UD, vgrf1+0.4<2>:UD NoMask\n"
   "mov(8) vgrf2+0.4<2>:UD, vgrf3+0.4<2>:UD NoMask\n",
   2},
  {"a 64-bit float sel_exec stays with 64-bit float support", "gen80",
   ".vgrf 0 2\n.vgrf 1 2\n.vgrf 2 2\nsel_exec(8) vgrf2:DF, vgrf0:DF, vgrf1:DF NoMask\n", nullptr, 2},
  {"and is split under the second 64-bit float flag", "gen80",
   ".vgrf 0 2\n.vgrf 1 2\n.vgrf 2 2\nsel_exec(8) vgrf2:DF, vgrf0:DF, vgrf1:DF NoMask\n",
   ".vgrf 0 2\n.vgrf 1 2\n.vgrf 2 2\nundef(8) vgrf3:UD NoMask\n"
   "sel_exec(8) vgrf3<2>:UD, vgrf0<2>:UD, vgrf1<2>:UD NoMask\nmov(8) vgrf2<2>:UD, vgrf3<2>:UD NoMask\n"
   "sel_exec(8) vgrf3+0.4<2>:UD, vgrf0+0.4<2>:UD, vgrf1+0.4<2>:UD NoMask\n"
   "mov(8) vgrf2+0.4<2>:UD, vgrf3+0.4<2>:UD NoMask\n",
   2, true, true},
  {"a generation-8 mad HF source at a non-zero offset is copied", "gen80",
   ".vgrf 1 2\nmad(8) vgrf3:HF, vgrf0:HF, vgrf1+1.16:HF, vgrf2+0.4<0>:HF\n",
   ".vgrf 1 2\nundef(8) vgrf4:UD\nmov(8) vgrf4+0.0:UW, vgrf1+1.16:UW\n"
   "mad(8) vgrf3:HF, vgrf0:HF, vgrf4+0.0:HF, vgrf2+0.4<0>:HF\n",
   3},
  {"but not on generation 7", "gen75",
   ".vgrf 1 2\nmad(8) vgrf3:HF, vgrf0:HF, vgrf1+1.16:HF, vgrf2+0.4<0>:HF\n", nullptr, 3},
};

TEST(LowerRegioning, TableOfPrograms) {
  uint64_t seed = 1;
  for (const regioning_case &c : regioning_cases) {
    SCOPED_TRACE(std::string(c.name) + " on " + c.device);
    pass_fixture f(c.program, c.device);
    f.after.devinfo.table_flag_2 = c.second_fp64_flag;
    const uint32_t vgrfs = f.v()->alloc.count;
    EXPECT_EQ(f.run(pav_fs_lower_regioning), c.expected != nullptr);
    f.expect_program(c.expected ? c.expected : c.program);
    if (c.runs)
      diff_case(f, vgrfs, c.inputs, seed++);
  }
}

TEST(LowerRegioning, NothingToLowerKeepsTheAnalyses) {
  pass_fixture f("add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov(8) vgrf3:UB, vgrf2+0.0:UB\n"
                 "(+f0.0) if(8)\nmul(8) vgrf4:D, vgrf2:D, vgrf3:W\nendif(8)\n");
  const pav_scalar_liveness *live = pav_fs_liveness(f.v());
  const pav_idom_tree *idom = pav_backend_shader_idom(f.v());
  EXPECT_FALSE(pav_fs_lower_regioning(f.v()));
  EXPECT_EQ(f.v()->liveness_analysis.object, live);
  EXPECT_EQ(f.v()->idom_analysis.object, idom);
}

TEST(LowerRegioning, ProgressDropsInstructionsAndVariables) {
  pass_fixture f("mov(8) vgrf1:W, vgrf0:D\n");
  pav_fs_liveness(f.v());
  const pav_idom_tree *idom = pav_backend_shader_idom(f.v());
  EXPECT_TRUE(pav_fs_lower_regioning(f.v()));
  EXPECT_EQ(f.v()->liveness_analysis.object, nullptr);
  EXPECT_EQ(f.v()->idom_analysis.object, idom); // mask 15: the blocks stay
}

// The derived rules the steps test, on operands whose answer is known.
TEST(LowerRegioning, ByteStridesAndRequiredTypes) {
  struct stride_row {
    pav_scalar_reg reg;
    uint32_t bytes;
  };
  const stride_row strides[] = {
    {vgrf(1, PAV_TYPE_W, 2), 4},
    {vgrf(1, PAV_TYPE_DF, 1), 8},
    {vgrf(1, PAV_TYPE_F, 0), 0},
    {reg_of(pav_retype(pav_null_reg(), PAV_TYPE_UD)), 0},
    {reg_of(pav_vec8_grf(3, 0)), 4},
    {reg_of(pav_retype(pav_vec1_reg(PAV_GENERAL_REGISTER_FILE, 3, 0), PAV_TYPE_UW)), 0},
    {reg_of(pav_reg(PAV_GENERAL_REGISTER_FILE, 3, 0, PAV_TYPE_F, PAV_VSTRIDE_4, PAV_WIDTH_2,
                    PAV_HSTRIDE_1, PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW)),
     0xffffffffu}, // rows of two, four apart: not one-dimensional
    {reg_of(pav_reg(PAV_GENERAL_REGISTER_FILE, 3, 0, PAV_TYPE_D, PAV_VSTRIDE_2, PAV_WIDTH_1,
                    PAV_HSTRIDE_0, PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW)),
     8},
  };
  for (const stride_row &row : strides)
    EXPECT_EQ(pav_scalar_reg_byte_stride(row.reg), row.bytes);

  struct type_row {
    const char *device;
    const char *program;
    unsigned required;
  };
  const type_row types[] = {
    {"gen70", "broadcast(8) vgrf2:DF, vgrf0:DF, vgrf1:UD\n", PAV_TYPE_UQ},
    {"gen75", "broadcast(8) vgrf2:DF, vgrf0:DF, vgrf1:UD\n", PAV_TYPE_DF},
    {"gen80lp", "mov_indirect(8) vgrf2:Q, vgrf0:Q, vgrf1:UD, 64u\n", PAV_TYPE_UQ},
    {"gen75", "shuffle(8) vgrf2:DF, vgrf0:DF, vgrf1:UD\n", PAV_TYPE_UD},
    {"gen80", "shuffle(8) vgrf2:DF, vgrf0:DF, vgrf1:UD\n", PAV_TYPE_DF},
    {"gen80lp", "shuffle(8) vgrf2:D, vgrf0:D, vgrf1:UD\n", PAV_TYPE_D},
    {"gen80lp", "quad_swizzle(8) vgrf2:DF, vgrf0:DF, 27u\n", PAV_TYPE_UQ},
    {"gen80", "quad_swizzle(8) vgrf2:DF, vgrf0:DF, 27u\n", PAV_TYPE_DF},
    {"gen80", "cluster_broadcast(8) vgrf2:W, vgrf0:W, 1u, 2u\n", PAV_TYPE_UW},
    {"gen80lp", "cluster_broadcast(8) vgrf2:DF, vgrf0:DF, 1u, 2u\n", PAV_TYPE_UD},
    {"gen80", "cluster_broadcast(8) vgrf2:DF, vgrf0:DF, 1u, 2u\n", PAV_TYPE_UQ},
    {"gen70", "sel_exec(8) vgrf2:DF, vgrf0:DF, vgrf1:DF\n", PAV_TYPE_DF},
    {"gen80", "add(8) vgrf2:DF, vgrf0:DF, vgrf1:DF\n", PAV_TYPE_DF},
  };
  for (const type_row &row : types) {
    SCOPED_TRACE(std::string(row.program) + " on " + row.device);
    pass_fixture f(row.program, row.device);
    const auto *insn = static_cast<const pav_scalar_insn *>(
      pav_bblock_first_insn(f.v()->cfg->blocks[0]));
    EXPECT_EQ(pav_fs_required_exec_type(f.v()->devinfo, insn), row.required);
    const unsigned mask = row.required == pav_scalar_insn_exec_type(insn) ? 0
                          : insn->opcode == PAV_OPCODE_SEL_EXEC      ? 3
                                                                     : 1;
    EXPECT_EQ(pav_fs_invalid_exec_type_srcs(f.v()->devinfo, insn), mask);
  }
}

// ---- The random corpus ---------------------------------------------------------------------

// One random instruction (and the comparison whose flag it may read) whose operands each lie in
// one register, or two for 64-bit data, and never cross a register inside one row: what the
// generator can encode once this pass has run, whatever the rules of the device.
class random_regions {
public:
  random_regions(uint64_t seed, const korva_device_info &d) : rng_(seed), d_(d) {}

  std::string text() {
    out_.clear();
    // Generation 7.0 runs 64-bit data as dword pairs at twice the execution size, which the
    // SIMD-width lowering prepares for: its 64-bit rows are in the table above.
    const bool fp64 = d_.has_64bit_float && d_.verx10 != 70, int64 = d_.has_64bit_int;
    const bool is_float = chance(50);
    const unsigned op = pick(8);
    // The types: the sources share one, the destination is of the same kind (any kind for mov).
    const unsigned float_types[] = {PAV_TYPE_F, PAV_TYPE_DF};
    const unsigned int_types[] = {PAV_TYPE_D, PAV_TYPE_UD, PAV_TYPE_W, PAV_TYPE_UW,
                                  PAV_TYPE_B, PAV_TYPE_UB, PAV_TYPE_Q, PAV_TYPE_UQ};
    auto float_type = [&]() { return float_types[fp64 ? pick(2) : 0]; };
    auto int_type = [&]() { return int_types[pick(int64 ? 8 : 6)]; };
    unsigned src_type = is_float ? float_type() : int_type();
    unsigned dst_type = (op == 0 && chance(40)) ? (is_float ? int_type() : float_type())
                        : is_float              ? float_type()
                                                : int_type();
    // Logic and shifts work on integers, and bytes never meet 64-bit data.
    const bool logic = op >= 5;
    if (logic && is_float)
      src_type = dst_type = PAV_TYPE_UD;
    auto bytes = [](unsigned t) { return unsigned(pav_reg_type_byte_size(t)); };
    if ((bytes(src_type) == 1 && bytes(dst_type) == 8) || (bytes(src_type) == 8 && bytes(dst_type) == 1))
      dst_type = is_float ? PAV_TYPE_F : PAV_TYPE_D;
    if (op == 0 && (src_type == PAV_TYPE_DF || dst_type == PAV_TYPE_DF) &&
        (bytes(src_type) == 1 || bytes(dst_type) == 1))
      dst_type = PAV_TYPE_F;
    const bool signed_or_float =
      is_float || src_type == PAV_TYPE_D || src_type == PAV_TYPE_W || src_type == PAV_TYPE_B ||
      src_type == PAV_TYPE_Q;
    const bool modifiers = !logic && signed_or_float;

    std::string pred;
    // Before generation 6 a select takes its condition from a predicate only.
    if (chance(30) || (op == 3 && d_.ver < 6)) {
      line("cmp.l.f0.0(8) null:F, vgrf" + std::to_string(INPUT0) + ":F, vgrf" +
           std::to_string(INPUT0 + 1) + ":F");
      pred = chance(50) ? "(+f0.0) " : "(-f0.0) ";
    }
    static const char *const names[] = {"mov", "add", "mul", "sel", "cmp", "and", "or", "xor"};
    std::string head = pred + names[op];
    const unsigned nsrc = op == 0 ? 1 : 2;
    if (op == 3) {
      if (pred.empty())
        head += chance(50) ? ".l" : ".ge";
    } else if (op == 4) {
      head += ".ge.f0.1";
    } else if (chance(15) && is_float) {
      head += ".sat";
    }
    // (A product of dword integers takes no conditional modifier.)
    if (op != 3 && op != 4 && (op != 2 || is_float) && chance(10) && pred.empty())
      head += ".nz.f0.1";
    // An integer product takes a word operand: 32 x 32 bits is another lowering's work. The
    // dword operand goes second on generation 6 and first from generation 7.
    unsigned word_src = 2;
    if (op == 2 && !is_float && bytes(src_type) >= 4)
      word_src = d_.ver >= 7 ? 1 : 0;
    const unsigned word_type = chance(50) ? PAV_TYPE_W : PAV_TYPE_UW;
    std::string s = head + "(8) " + operand(dst_type, true, false);
    for (unsigned k = 0; k < nsrc; k++)
      s += ", " + operand(k == word_src ? word_type : src_type, false, modifiers && op != 3,
                          op != 2 || is_float);
    line(s);
    return out_;
  }

  static constexpr unsigned INPUT0 = 0; // vgrf0 to vgrf3 inputs, two registers each
  static constexpr unsigned INPUTS = 4;

private:
  std::mt19937_64 rng_;
  const korva_device_info &d_;
  std::string out_;
  unsigned next_dst_ = INPUTS;

  unsigned pick(unsigned n) { return unsigned(rng_() % n); }
  bool chance(unsigned percent) { return pick(100) < percent; }
  void line(const std::string &s) { out_ += s + "\n"; }

  // A register with a random stride and an offset that keeps every row inside one register.
  std::string operand(unsigned type, bool is_dst, bool modifiers, bool allow_imm = true) {
    const unsigned size = unsigned(pav_reg_type_byte_size(type));
    const unsigned limit = size == 8 ? 64 : 32; // bytes the region may cover
    std::vector<unsigned> strides;
    for (unsigned st : {0u, 1u, 2u, 4u})
      if ((st != 0 || !is_dst) && 8 * st * size <= limit && (st != 4 || size == 1))
        strides.push_back(st);
    const unsigned stride = strides[pick(unsigned(strides.size()))];
    const unsigned span = stride == 0 ? size : 8 * stride * size;
    unsigned offset = 0;
    if (span < 32) {
      const unsigned slots = (32 - span) / size + 1;
      offset = pick(slots) * size;
      if (is_dst && span > 16 && offset % 16 != 0)
        offset = 0; // a destination writes one oword or splits evenly
      if (is_dst && span == 16 && offset % 8 != 0)
        offset = 0;
    }
    std::string r;
    // No 64-bit immediates before generation 8.
    if (!is_dst && allow_imm && (size < 8 || d_.ver >= 8) && chance(20))
      return imm(type); // (dword immediates would make an integer product a 32-bit one)
    const unsigned nr = is_dst ? next_dst_++ : INPUT0 + pick(INPUTS);
    const bool abs = modifiers && chance(15), negate = modifiers && chance(20);
    r = "vgrf" + std::to_string(nr) + "+" + std::to_string(offset / 32) + "." +
        std::to_string(offset % 32);
    if (abs)
      r = "|" + r + "|";
    if (negate)
      r = "-" + r;
    if (stride != 1)
      r += "<" + std::to_string(stride) + ">";
    return r + ":" + pav_reg_type_letters(type);
  }

  // Immediates of the source's kind: words and bytes read dword immediates.
  std::string imm(unsigned type) {
    switch (type) {
    case PAV_TYPE_F: return std::to_string(int(pick(9)) - 4) + ".5f";
    case PAV_TYPE_DF: return std::to_string(int(pick(9)) - 4) + ".25df";
    case PAV_TYPE_Q: return std::to_string(int(pick(2000)) - 1000) + "q";
    case PAV_TYPE_UQ: return std::to_string(pick(2000)) + "uq";
    case PAV_TYPE_D:
    case PAV_TYPE_W:
    case PAV_TYPE_B: return std::to_string(int(pick(200)) - 100) + "d";
    default: return std::to_string(pick(200)) + "u";
    }
  }
};

// Virtual registers become hardware registers one after the other from g2 on.
void assign_trivially(pav_fs_visitor *v) {
  auto place = [&](pav_scalar_reg &r) {
    if (r.hw.file == PAV_VGRF)
      r.hw.nr = 2 + v->alloc.offsets[r.hw.nr];
  };
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    place(insn->dst);
    for (unsigned i = 0; i < insn->sources; i++)
      place(insn->src[i]);
  });
}

testing::AssertionResult generates_soundly(pav_fs_visitor *v) {
  pav_fragment_program_info prog_data = {};
  pav_compile_request request = {};
  request.mem_ctx = v->mem_ctx;
  pav_scalar_generator gen = {};
  pav_scalar_gen_init(&gen, v->compiler, &request, &prog_data.base, false, 4);
  std::vector<uint32_t> cycles(size_t(v->cfg->num_blocks), 1);
  pav_perf_estimate perf = {};
  perf.block_latency = cycles.data();
  perf.latency = 1;
  perf.throughput = 1.0f;
  const pav_shader_stats stats = {"none", 0, 0, 0, 0};
  const uint32_t start = pav_scalar_gen_emit_code(&gen, v->cfg, 8, stats, &perf, nullptr);
  return emitted_program_is_sound(&v->compiler->isa, gen.codegen->store, start,
                                  gen.codegen->next_insn_offset);
}

// Whether some instruction is wider than the device runs it: the SIMD-width lowering, which the
// optimiser runs after this pass, splits those (before generation 8, writes of two registers
// from one-register sources, say).
bool wider_than_the_device_runs(pav_fs_visitor *v) {
  bool wider = false;
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    wider |= pav_scalar_insn_max_simd_width(v->compiler, insn) < insn->exec_size;
  });
  return wider;
}

TEST(LowerRegioning, RandomCorpusIsValidatorCleanOnEveryDevice) {
  for (const backend_device &dev : backend_devices()) {
    unsigned lowered = 0, validated = 0;
    for (uint64_t seed = 1; seed <= 150; seed++) {
      random_regions gen(seed * 7919 + uint64_t(dev.info.verx10), dev.info);
      std::string text;
      for (unsigned r = 0; r < random_regions::INPUTS; r++)
        text += ".vgrf " + std::to_string(r) + " 2\n";
      text += gen.text();
      SCOPED_TRACE(std::string(dev.name) + ", seed " + std::to_string(seed) + ":\n" + text);
      pass_fixture f(text.c_str(), dev.name);
      const uint32_t vgrfs = f.v()->alloc.count;
      lowered += f.run(pav_fs_lower_regioning);
      // Every register starts defined: a predicated write keeps the old value of its
      // destination's other channels.
      diff_case(f, vgrfs, vgrfs, seed);
      if (wider_than_the_device_runs(f.v()))
        continue;
      validated++;
      assign_trivially(f.v());
      EXPECT_TRUE(generates_soundly(f.v())) << joined(insn_lines(f.v()));
      if (HasFailure())
        return;
    }
    // The corpus gives the pass work, and most of it is judged by the validator.
    EXPECT_GT(lowered, 20u) << dev.name;
    EXPECT_GT(validated, 100u) << dev.name;
  }
}

} // namespace
