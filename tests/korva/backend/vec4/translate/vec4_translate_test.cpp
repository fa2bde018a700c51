// The walk of the shader IR into vec4 instructions: control flow, constants, undefined values
// and the register rules, run against the shader-IR interpreter where the vec4-IR interpreter
// models the instructions (64-bit data it does not, so those cases check the instructions), and
// the IR that must not reach the translation stopping it with an internal error.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "compiler/ir/nir_info.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "vec4_translate_fixture.h"

namespace {

const char *const kDevices[] = {"gen70", "gen75"};

uint32_t fbits(float f) { return std::bit_cast<uint32_t>(f); }

// Two lanes of four components.
std::array<std::array<uint32_t, 4>, 2> lanes(std::array<uint32_t, 4> a, std::array<uint32_t, 4> b) {
  return {a, b};
}

nir_value *decl(vec4_translate_fixture &f, unsigned n = 4, unsigned bits = 32) {
  return nir_build_decl_reg(&f.nb, n, bits, 0, false);
}

TEST(Vec4Translate, IfWithAndWithoutElse) {
  for (const char *device : kDevices)
    for (bool with_else : {false, true}) {
      SCOPED_TRACE(std::string(device) + (with_else ? " with else" : " without else"));
      vec4_translate_fixture f(device);
      nir_value *x = f.input(0);
      nir_value *reg = decl(f);
      nir_build_store_reg(&f.nb, f.alu(nir_op_fneg, x), reg);
      nir_value *cond = f.alu(nir_op_flt32, nir_builder_channel_of(&f.nb, x, 0), f.constant({0}));
      nir_if_node *nif = nir_builder_open_if(&f.nb, cond);
      nir_build_store_reg(&f.nb, f.alu(nir_op_fadd, x, f.constant({fbits(1.0f)}, 32)), reg);
      if (with_else) {
        nir_builder_open_else(&f.nb, nif);
        nir_build_store_reg(&f.nb, f.alu(nir_op_fmul, x, x), reg);
      }
      nir_builder_close_if(&f.nb, nif);
      f.output(0, nir_build_load_reg(&f.nb, reg));
      f.translate();
      const std::string ops = f.opcodes();
      EXPECT_NE(ops.find("mov if"), std::string::npos) << ops;
      EXPECT_EQ(ops.find("else") != std::string::npos, with_else) << ops;
      // The condition sets the flag through a mov.nz to null and the if takes its x channel.
      for (const pav_vec4_insn *i : f.insns())
        if (i->opcode == PAV_OPCODE_IF) {
          EXPECT_EQ(i->predicate, 2);
          const pav_vec4_insn *m = static_cast<const pav_vec4_insn *>(nir_seq_link_prev(i));
          EXPECT_EQ(m->cond_mod, PAV_CONDITIONAL_NZ);
          EXPECT_EQ(m->dst.file, PAV_ARCHITECTURE_REGISTER_FILE);
          EXPECT_EQ(m->dst.type, PAV_TYPE_D);
        }
      // One vertex takes each side.
      const lane_inputs in = {{0, lanes({fbits(-2.0f), fbits(3.0f), fbits(-0.0f), fbits(0.5f)},
                                        {fbits(4.0f), fbits(-1.5f), fbits(INFINITY), fbits(7.0f)})}};
      EXPECT_EQ(f.compare(in), "");
    }
}

TEST(Vec4Translate, ElseListWithInstructionsKeepsTheElse) {
  // An else list whose only block holds an instruction is not empty, even when the then list is.
  vec4_translate_fixture f;
  nir_value *x = f.input(0);
  nir_value *reg = decl(f);
  nir_build_store_reg(&f.nb, x, reg);
  nir_if_node *nif = nir_builder_open_if(&f.nb, f.alu(nir_op_ine32, nir_builder_channel_of(&f.nb, x, 1), f.constant({0})));
  nir_builder_open_else(&f.nb, nif);
  nir_build_store_reg(&f.nb, f.alu(nir_op_iadd, x, f.constant({5})), reg);
  nir_builder_close_if(&f.nb, nif);
  f.output(0, nir_build_load_reg(&f.nb, reg));
  f.translate();
  EXPECT_NE(f.opcodes().find("if else"), std::string::npos) << f.opcodes();
  EXPECT_EQ(f.compare({{0, lanes({1, 0, 3, 4}, {9, 8, 7, 0x80000000u})}}), "");
}

TEST(Vec4Translate, LoopsWithBreakAndContinue) {
  // sum = 0; for (i = 0;; i++) { if (i >= n) break; if (i & 1) continue; sum += i * k; }
  for (const char *device : kDevices) {
    SCOPED_TRACE(device);
    vec4_translate_fixture f(device);
    nir_value *in = f.input(0);
    nir_value *n = nir_builder_channel_of(&f.nb, in, 0);
    nir_value *k = nir_builder_channel_of(&f.nb, in, 1);
    nir_value *i_reg = decl(f, 1), *sum_reg = decl(f, 1);
    nir_build_store_reg(&f.nb, f.constant({0}), i_reg);
    nir_build_store_reg(&f.nb, f.constant({0}), sum_reg);
    nir_loop_node *loop = nir_builder_open_loop(&f.nb);
    {
      nir_value *i = nir_build_load_reg(&f.nb, i_reg);
      nir_if_node *done = nir_builder_open_if(&f.nb, f.alu(nir_op_ige32, i, n));
      nir_builder_emit_instr(&f.nb, &nir_jump_alloc(f.nir, nir_jump_break)->insn);
      nir_builder_close_if(&f.nb, done);
      // Every read of the register's value comes before the store that replaces it, as in the
      // register form the back end receives.
      nir_value *odd = f.alu(nir_op_ine32, f.alu(nir_op_iand, i, f.constant({1})), f.constant({0}));
      nir_value *product = f.alu(nir_op_imul, i, k);
      nir_build_store_reg(&f.nb, f.alu(nir_op_iadd, i, f.constant({1})), i_reg);
      nir_if_node *skip = nir_builder_open_if(&f.nb, odd);
      nir_builder_emit_instr(&f.nb, &nir_jump_alloc(f.nir, nir_jump_continue)->insn);
      nir_builder_close_if(&f.nb, skip);
      nir_value *sum = nir_build_load_reg(&f.nb, sum_reg);
      nir_build_store_reg(&f.nb, f.alu(nir_op_iadd, sum, product), sum_reg);
    }
    nir_builder_close_loop(&f.nb, loop);
    f.output(0, nir_build_load_reg(&f.nb, sum_reg));
    f.output(1, nir_build_load_reg(&f.nb, i_reg));
    f.translate();
    const std::string ops = f.opcodes();
    EXPECT_NE(ops.find("do "), std::string::npos) << ops;
    EXPECT_NE(ops.find("break"), std::string::npos) << ops;
    EXPECT_NE(ops.find("cont"), std::string::npos) << ops;
    EXPECT_NE(ops.find("while"), std::string::npos) << ops;
    // Different trip counts per vertex, none at all, and a negative factor.
    for (auto [n0, n1] : {std::pair{5u, 2u}, {0u, 9u}, {1u, 1u}}) {
      SCOPED_TRACE(std::to_string(n0) + ", " + std::to_string(n1));
      EXPECT_EQ(f.compare({{0, lanes({n0, 3, 0, 0}, {n1, 0xfffffff9u, 0, 0})}}), "");
    }
  }
}

TEST(Vec4Translate, ConstantsMoveEachDistinctValueOnce) {
  // Equal components share one move; 32-bit values compare as bit patterns, so -0.0 and +0.0
  // are two values.
  const struct {
    std::vector<uint64_t> value;
    std::vector<unsigned> masks;
  } cases[] = {
    {{fbits(1.0f), fbits(1.0f), fbits(2.0f), fbits(1.0f)}, {0xb, 0x4}},
    {{7, 7, 7, 7}, {0xf}},
    {{1, 2, 3}, {0x1, 0x2, 0x4}},
    {{fbits(0.0f), fbits(-0.0f)}, {0x1, 0x2}},
    {{0xffffffffu}, {0x1}},
  };
  for (const auto &c : cases) {
    vec4_translate_fixture f;
    nir_value *k = f.constant(c.value);
    f.output(0, f.alu(nir_op_iadd, k, f.input(0, unsigned(c.value.size()))));
    f.translate();
    std::vector<unsigned> masks;
    const pav_vec4_insn *first = nullptr;
    for (const pav_vec4_insn *i : f.insns())
      if (i->opcode == PAV_OPCODE_MOV && i->src[0].file == PAV_IMMEDIATE_VALUE) {
        masks.push_back(i->dst.writemask);
        EXPECT_EQ(i->src[0].type, PAV_TYPE_D);
        EXPECT_EQ(i->dst.type, PAV_TYPE_D);
        if (!first)
          first = i;
        else
          EXPECT_EQ(i->dst.nr, first->dst.nr);
      }
    EXPECT_EQ(masks, c.masks);
    const nir_value *kv = k;
    EXPECT_EQ(f.v->ssa_regs[kv->index].writemask, (1u << c.value.size()) - 1);
    EXPECT_EQ(f.compare({{0, lanes({1, 2, 3, 4}, {0x80000000u, 0, 0xffffffffu, 9})}}), "");
  }
}

TEST(Vec4Translate, DoubleConstantsBuildTheirImmediates) {
  // Generation 7: each double is four moves of execution size 4 (the halves' low then high
  // words); 7.5: one dim. +0.0 and -0.0 compare equal as doubles and share +0.0's move.
  const struct {
    const char *device;
    std::vector<double> value;
    std::string ops;
    std::vector<unsigned> masks; // of the moves into the result
  } cases[] = {
    {"gen70", {1.5}, "mov mov mov mov mov", {0x1}},
    {"gen75", {1.5}, "dim mov", {0x1}},
    {"gen75", {0.0, -0.0}, "dim mov", {0x3}},
    {"gen70", {2.0, 3.0}, "mov mov mov mov mov mov mov mov mov mov", {0x1, 0x2}},
    {"gen75", {NAN, NAN}, "dim mov dim mov", {0x1, 0x2}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + c.ops);
    vec4_translate_fixture f(c.device);
    std::vector<uint64_t> bits;
    for (double d : c.value)
      bits.push_back(std::bit_cast<uint64_t>(d));
    nir_value *k = f.constant(bits, 64);
    f.translate();
    EXPECT_EQ(f.opcodes(), c.ops);
    std::vector<unsigned> masks;
    const std::vector<pav_vec4_insn *> insns = f.insns();
    for (size_t n = 0; n < insns.size(); n++) {
      const pav_vec4_insn *i = insns[n];
      if (i->opcode == PAV_OPCODE_DIM) {
        EXPECT_EQ(i->dst.type, PAV_TYPE_DF);
        EXPECT_EQ(i->src[0].type, PAV_TYPE_DF);
        EXPECT_TRUE(i->no_mask);
        EXPECT_EQ(i->exec_size, 8);
        EXPECT_EQ(f.v->alloc.sizes[i->dst.nr], 2u);
        continue;
      }
      if (i->exec_size == 4) {
        // Register n / 2 % 2 of the temporary, x then y, from the double's words.
        const unsigned k4 = unsigned(n % 5);
        const uint64_t b = bits[n / 5];
        EXPECT_TRUE(i->no_mask);
        EXPECT_EQ(i->group, k4 < 2 ? 0 : 4);
        EXPECT_EQ(i->dst.offset, k4 < 2 ? 0 : 32);
        EXPECT_EQ(i->dst.writemask, k4 % 2 ? PAV_WRITEMASK_Y : PAV_WRITEMASK_X);
        EXPECT_EQ(i->src[0].ud, uint32_t(b >> (k4 % 2 ? 32 : 0)));
        continue;
      }
      masks.push_back(i->dst.writemask);
      EXPECT_EQ(i->dst.type, PAV_TYPE_DF);
      EXPECT_EQ(i->src[0].type, PAV_TYPE_DF);
      EXPECT_EQ(i->src[0].swizzle, PAV_SWIZZLE_XXXX);
    }
    EXPECT_EQ(masks, c.masks);
    if (std::string(c.device) == "gen75" && c.value.size() == 2 && c.value[0] == 0.0) {
      // The one dim holds +0.0's bits.
      EXPECT_EQ(pav_hw_reg_imm64(insns[0]->src[0]), 0u);
    }
    const nir_value *kv = k;
    EXPECT_EQ(f.v->ssa_regs[kv->index].type, PAV_TYPE_DF);
    EXPECT_EQ(f.v->alloc.sizes[f.v->ssa_regs[kv->index].nr], 2u);
  }
}

TEST(Vec4Translate, UndefinedValuesGetRegistersAndNoInstructions) {
  const struct {
    unsigned bits, regs;
  } cases[] = {{32, 1}, {64, 2}, {16, 1}};
  for (const auto &c : cases) {
    vec4_translate_fixture f;
    nir_value *u = nir_builder_undef(&f.nb, 4, c.bits);
    f.translate();
    EXPECT_EQ(f.opcodes(), "");
    const pav_vec4_dst &d = f.v->ssa_regs[u->index];
    EXPECT_EQ(d.file, PAV_VGRF);
    EXPECT_EQ(d.type, PAV_TYPE_UD);
    EXPECT_EQ(d.writemask, 0xfu);
    EXPECT_EQ(f.v->alloc.sizes[d.nr], c.regs) << c.bits;
  }
}

TEST(Vec4Translate, StoredValuesAreProducedInTheirRegister) {
  // A value whose only use is a store_reg with mask xz is written by its producer straight into
  // the register with that mask; the store and the loads cost nothing.
  for (const char *device : kDevices) {
    SCOPED_TRACE(device);
    vec4_translate_fixture f(device);
    nir_value *x = f.input(0), *y = f.input(1);
    nir_value *reg = decl(f);
    nir_build_store_reg(&f.nb, y, reg);
    nir_build_store_reg_masked(&f.nb, f.alu(nir_op_fadd, x, y), reg, 0x5);
    f.output(0, nir_build_load_reg(&f.nb, reg));
    f.translate();
    EXPECT_EQ(f.opcodes(), "mov mov mov add mov");
    const pav_vec4_insn *add = f.insns()[3];
    const pav_vec4_insn *store = f.insns()[2];
    EXPECT_EQ(add->dst.nr, store->dst.nr);
    EXPECT_EQ(add->dst.writemask, 0x5u);
    EXPECT_EQ(add->dst.type, PAV_TYPE_F);
    EXPECT_EQ(f.compare({{0, lanes({fbits(1), fbits(2), fbits(3), fbits(4)}, {0, 0, fbits(-8), 1})},
                         {1, lanes({fbits(10), fbits(20), fbits(30), fbits(40)}, {5, 6, 7, 8})}}),
              "");
  }
}

TEST(Vec4Translate, RegisterLoadsReadTheDeclaredRegisterAtTheirBase) {
  // A load_reg with a base reads base vec4 slots into its register (32 bytes a slot for 32-bit
  // registers), and a 64-bit register is read as DF.
  vec4_translate_fixture f;
  nir_value *r32 = nir_build_decl_reg(&f.nb, 4, 32, 3, false);
  nir_value *r64 = nir_build_decl_reg(&f.nb, 2, 64, 0, false);
  nir_value *a = nir_build_load_reg(&f.nb, r32);
  nir_intrinsic_set_base(nir_insn_as_intrinsic(nir_value_producer(a)), 2);
  nir_value *b = nir_build_load_reg(&f.nb, r64);
  f.translate();
  nir_operand oa{}, ob{};
  oa.value = a;
  ob.value = b;
  const pav_vec4_src sa = pav_vec4_visitor_get_src(f.v, &oa, PAV_TYPE_F, 3);
  EXPECT_EQ(sa.nr, f.v->ssa_regs[r32->index].nr);
  EXPECT_EQ(sa.offset, 2u * 32u);
  EXPECT_EQ(sa.type, PAV_TYPE_F);
  EXPECT_EQ(sa.swizzle, pav_swizzle4(0, 1, 2, 2));
  EXPECT_EQ(sa.rel_addr, nullptr);
  const pav_vec4_src sb = pav_vec4_visitor_get_src(f.v, &ob, PAV_TYPE_DF, 2);
  EXPECT_EQ(sb.nr, f.v->ssa_regs[r64->index].nr);
  EXPECT_EQ(sb.swizzle, pav_swizzle4(0, 1, 1, 1));
}

TEST(Vec4Translate, IndirectRegisterAccessesAndOffsets) {
  // store_reg_indirect: the producer writes the register at base slots on, with the store's
  // mask and a relative address read from the index as D x; load_reg_indirect likewise.
  vec4_translate_fixture f;
  nir_value *x = f.input(0), *i = f.input(1, 1);
  nir_value *zero = f.constant({0});
  nir_value *reg = nir_build_decl_reg(&f.nb, 4, 32, 4, false);
  nir_value *sum = f.alu(nir_op_fadd, x, x);
  nir_intrinsic_insn *st = nir_intrinsic_alloc(f.nir, nir_intrinsic_store_reg_indirect);
  st->num_components = 4;
  st->src[0].value = sum;
  st->src[1].value = reg;
  st->src[2].value = i;
  nir_intrinsic_set_base(st, 1);
  nir_intrinsic_set_write_mask(st, 0x6);
  nir_builder_emit_instr(&f.nb, &st->insn);
  nir_intrinsic_insn *ld = nir_intrinsic_alloc(f.nir, nir_intrinsic_load_reg_indirect);
  ld->num_components = 4;
  ld->src[0].value = reg;
  ld->src[1].value = i;
  nir_intrinsic_set_base(ld, 2);
  nir_value_setup(&ld->insn, &ld->def, 4, 32);
  nir_builder_emit_instr(&f.nb, &ld->insn);
  f.translate();
  const pav_vec4_dst &decl = f.v->ssa_regs[reg->index];
  const pav_vec4_dst &index = f.v->ssa_regs[i->index];
  const pav_vec4_insn *add = nullptr;
  for (const pav_vec4_insn *n : f.insns())
    if (n->opcode == PAV_OPCODE_ADD)
      add = n;
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->dst.nr, decl.nr);
  EXPECT_EQ(add->dst.offset, 32u);
  EXPECT_EQ(add->dst.writemask, 0x6u);
  ASSERT_NE(add->dst.rel_addr, nullptr);
  EXPECT_EQ(add->dst.rel_addr->nr, index.nr);
  EXPECT_EQ(add->dst.rel_addr->type, PAV_TYPE_D);
  EXPECT_EQ(add->dst.rel_addr->swizzle, PAV_SWIZZLE_XXXX);
  nir_operand o{};
  o.value = &ld->def;
  const pav_vec4_src s = pav_vec4_visitor_get_src(f.v, &o, PAV_TYPE_F, 4);
  EXPECT_EQ(s.nr, decl.nr);
  EXPECT_EQ(s.offset, 64u);
  ASSERT_NE(s.rel_addr, nullptr);
  EXPECT_EQ(s.rel_addr->nr, index.nr);
  // The offset of an input access: none when constant, else UD x of the offset.
  for (bool constant : {true, false}) {
    nir_intrinsic_insn *in = nir_intrinsic_alloc(f.nir, nir_intrinsic_load_input);
    const int at = nir_io_offset_src_index(in);
    ASSERT_GE(at, 0);
    in->src[at].value = constant ? zero : i;
    const pav_vec4_src off = pav_vec4_visitor_get_indirect_offset(f.v, in);
    if (constant) {
      EXPECT_EQ(off.file, PAV_BAD_FILE);
      continue;
    }
    EXPECT_EQ(off.file, PAV_VGRF);
    EXPECT_EQ(off.nr, index.nr);
    EXPECT_EQ(off.type, PAV_TYPE_UD);
    EXPECT_EQ(off.swizzle, PAV_SWIZZLE_XXXX);
  }
}

TEST(Vec4Translate, SizeSwizzlesAndImmediateSources) {
  const unsigned want[] = {pav_swizzle4(0, 0, 0, 0), pav_swizzle4(0, 0, 0, 0),
                           pav_swizzle4(0, 1, 1, 1), pav_swizzle4(0, 1, 2, 2),
                           pav_swizzle4(0, 1, 2, 3)};
  for (unsigned n = 0; n <= 4; n++)
    EXPECT_EQ(pav_vec4_size_swizzle(n), want[n]) << n;
  // get_src_or_imm sign-extends the first component from its bit size.
  const struct {
    uint64_t value;
    unsigned bits;
    int32_t imm;
  } cases[] = {{0x80, 8, -128}, {0x7fff, 16, 32767}, {0x8000, 16, -32768},
               {1, 1, -1},      {0, 1, 0},           {0xfffffffe, 32, -2}};
  for (const auto &c : cases) {
    vec4_translate_fixture f;
    nir_value *k = f.constant({c.value}, c.bits);
    f.translate();
    nir_operand o{};
    o.value = k;
    const pav_vec4_src s = pav_vec4_visitor_get_src_or_imm(f.v, &o);
    EXPECT_EQ(s.file, PAV_IMMEDIATE_VALUE);
    EXPECT_EQ(s.type, PAV_TYPE_D);
    EXPECT_EQ(s.d, c.imm) << c.value << " at " << c.bits;
  }
}

TEST(Vec4Translate, ShaderSetsUpUniformsAndFloatMode) {
  vec4_translate_fixture f;
  f.nir->num_uniforms = 40;
  f.nir->info.float_controls_execution_mode = PAV_FLOAT_CONTROLS_DENORM_PRESERVE_FP32;
  f.output(0, f.input(0));
  f.translate();
  EXPECT_EQ(f.v->uniform_vec4_count, 2);
  const std::vector<pav_vec4_insn *> insns = f.insns();
  ASSERT_FALSE(insns.empty());
  EXPECT_EQ(insns[0]->opcode, PAV_OPCODE_FLOAT_CONTROL_MODE);
  EXPECT_EQ(insns[0]->annotation_ir, nullptr);
  // Every instruction of a translated IR instruction records it.
  for (size_t i = 1; i < insns.size(); i++)
    EXPECT_NE(insns[i]->annotation_ir, nullptr) << i;
}

// ---- IR that never reaches the translation ----

using Vec4TranslateDeathTest = ::testing::Test;

TEST(Vec4TranslateDeathTest, UntranslatableIrIsAnInternalError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  {
    vec4_translate_fixture f;
    nir_insn fake{};
    f.translate();
    for (auto [kind, text] : {std::pair{nir_insn_deref, "a deref"}, {nir_insn_call, "a call"},
                             {nir_insn_phi, "a phi"}, {nir_insn_cmat_call, "an instruction of an unknown kind"}}) {
      fake.kind = kind;
      EXPECT_DEATH(f.v->translate_insn(&fake),
                   std::string("internal compiler error: ") + text + ".* reached the VS vec4 translation");
    }
    for (uint32_t type : {nir_jump_return, nir_jump_halt, nir_jump_goto, nir_jump_goto_if}) {
      nir_jump_insn *j = nir_jump_alloc(f.nir, type);
      EXPECT_DEATH(f.v->translate_jump(j), "a jump other than break or continue");
    }
  }
  {
    vec4_translate_fixture f;
    for (nir_seq_link *l = nir_seq_list_first(&f.nir->functions); l; l = nir_seq_link_next(l))
      nir_link_owner<nir_func_record>(l)->is_entrypoint = 0;
    EXPECT_DEATH(f.translate(), "a shader without an entry point");
  }
  {
    vec4_translate_fixture f;
    nir_value *x = f.input(0);
    f.output(0, f.alu(nir_op_vec2, nir_builder_channel_of(&f.nb, x, 0),
                      nir_builder_channel_of(&f.nb, x, 1)));
    EXPECT_DEATH(f.translate(), "the ALU opcode vec2 reached");
  }
}

} // namespace
