// The intrinsic translation: subgroup operations, memory accesses of every family and the
// compute and tessellation-control intrinsics run in the IR interpreter and, translated, in the
// scalar-IR interpreter on the same inputs, with the emitted shapes the messages depend on
// (block sizes, push ranges, fences, barrier payloads, URB masks) checked as instructions.
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/shader_enums.h"
#include "intrinsic_fixture.h"
#include "translation_state_fixture.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/translate/pav_fs_urb.h"
#include "korva/backend/scalar/translate/pav_thread_payload.h"

namespace {

// The moves that read a uniform register.
std::vector<const pav_scalar_insn *> uniform_moves(const intrinsic_fixture &f) {
  std::vector<const pav_scalar_insn *> out;
  for (const pav_scalar_insn *i : f.emitted())
    if (i->opcode == PAV_OPCODE_MOV && i->src[0].hw.file == PAV_UNIFORM)
      out.push_back(i);
  return out;
}

bool is_imm_ud(const pav_scalar_reg &r, uint32_t value) {
  return r.hw.file == PAV_IMMEDIATE_VALUE && r.hw.type == PAV_TYPE_UD && r.hw.ud == value;
}
[[maybe_unused]] bool is_bad(const pav_scalar_reg &r) { return r.hw.file == PAV_BAD_FILE; }

// Random execution masks of a width, never empty; with whole quads, each quad all on or off.
std::vector<uint32_t> random_masks(unsigned width, unsigned count, bool whole_quads,
                                   uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> out = {width == 32 ? ~0u : (1u << width) - 1};
  while (out.size() < count) {
    uint32_t m = uint32_t(rng()) & out[0];
    if (whole_quads) {
      uint32_t q = 0;
      for (unsigned i = 0; i < width; i += 4)
        if ((m >> i) & 1)
          q |= 0xfu << i;
      m = q;
    }
    if (m)
      out.push_back(m);
  }
  return out;
}

// ---- Subgroups ------------------------------------------------------------------------------

struct subgroup_case {
  const char *name;
  // Builds the operation on the inputs (0: a 32-bit value, 1: a second value, 2: a lane index
  // that names an active lane, 3: a 64-bit value) and returns its result.
  std::function<nir_value *(intrinsic_fixture &)> build;
  bool whole_quads = false;
  bool gen8_only = false;
};

nir_value *op1(intrinsic_fixture &f, uint32_t id, unsigned input, unsigned bits = 32) {
  return &f.intrinsic(id, {f.inputs.at(input)}, 1, bits)->def;
}

// A 32-bit boolean result (booleans are 32 bits wide once the back end's preparation ran),
// compared as zero or not.
nir_value *boolean(intrinsic_fixture &f, nir_value *v) {
  f.boolean_list.push_back(0);
  return v;
}

nir_value *reduction(intrinsic_fixture &f, uint32_t id, uint32_t op, unsigned cluster,
                     unsigned input = 0) {
  nir_value *value = f.inputs.at(input);
  nir_intrinsic_insn *in = f.intrinsic(id, {value}, 1, value->bit_size);
  nir_intrinsic_set_reduction_op(in, int32_t(op));
  if (id == nir_intrinsic_reduce)
    nir_intrinsic_set_cluster_size(in, int32_t(cluster));
  return &in->def;
}

const std::vector<subgroup_case> &subgroup_cases() {
  static const std::vector<subgroup_case> cases = {
      {"ballot32", [](intrinsic_fixture &f) { return op1(f, nir_intrinsic_ballot, 0, 32); }},
      {"ballot64", [](intrinsic_fixture &f) { return op1(f, nir_intrinsic_ballot, 0, 64); }},
      {"vote_any", [](intrinsic_fixture &f) { return boolean(f, op1(f, nir_intrinsic_vote_any, 0, 32)); }},
      {"vote_all", [](intrinsic_fixture &f) { return boolean(f, op1(f, nir_intrinsic_vote_all, 0, 32)); }},
      {"vote_ieq", [](intrinsic_fixture &f) { return boolean(f, op1(f, nir_intrinsic_vote_ieq, 1, 32)); }},
      {"vote_feq", [](intrinsic_fixture &f) { return boolean(f, op1(f, nir_intrinsic_vote_feq, 1, 32)); }},
      {"subgroup_size",
       [](intrinsic_fixture &f) { return &f.intrinsic(nir_intrinsic_load_subgroup_size, {})->def; }},
      {"subgroup_invocation",
       [](intrinsic_fixture &f) {
         return &f.intrinsic(nir_intrinsic_load_subgroup_invocation, {})->def;
       }},
      {"first_invocation",
       [](intrinsic_fixture &f) { return &f.intrinsic(nir_intrinsic_first_invocation, {})->def; }},
      {"last_invocation",
       [](intrinsic_fixture &f) { return &f.intrinsic(nir_intrinsic_last_invocation, {})->def; }},
      {"read_first_invocation",
       [](intrinsic_fixture &f) { return op1(f, nir_intrinsic_read_first_invocation, 0); }},
      {"read_invocation",
       [](intrinsic_fixture &f) {
         return &f.intrinsic(nir_intrinsic_read_invocation, {f.inputs.at(0), f.inputs.at(2)})->def;
       }},
      {"shuffle",
       [](intrinsic_fixture &f) {
         return &f.intrinsic(nir_intrinsic_shuffle, {f.inputs.at(0), f.inputs.at(4)})->def;
       }},
      {"quad_broadcast",
       [](intrinsic_fixture &f) {
         return &f.intrinsic(nir_intrinsic_quad_broadcast, {f.inputs.at(0), f.imm(2)})->def;
       },
       true},
      {"quad_swap_horizontal",
       [](intrinsic_fixture &f) { return op1(f, nir_intrinsic_quad_swap_horizontal, 0); }, true},
      {"quad_swap_vertical",
       [](intrinsic_fixture &f) { return op1(f, nir_intrinsic_quad_swap_vertical, 0); }, true},
      {"quad_swap_diagonal",
       [](intrinsic_fixture &f) { return op1(f, nir_intrinsic_quad_swap_diagonal, 0); }, true},
      {"quad_swap_vertical64",
       [](intrinsic_fixture &f) { return op1(f, nir_intrinsic_quad_swap_vertical, 3, 64); }, true,
       true},
      {"quad_swap_diagonal64",
       [](intrinsic_fixture &f) { return op1(f, nir_intrinsic_quad_swap_diagonal, 3, 64); }, true,
       true},
      {"reduce_iadd",
       [](intrinsic_fixture &f) { return reduction(f, nir_intrinsic_reduce, nir_op_iadd, 0); }},
      {"reduce_umin_4",
       [](intrinsic_fixture &f) { return reduction(f, nir_intrinsic_reduce, nir_op_umin, 4); }},
      {"reduce_imax_8",
       [](intrinsic_fixture &f) { return reduction(f, nir_intrinsic_reduce, nir_op_imax, 8); }},
      {"reduce_ixor_16",
       [](intrinsic_fixture &f) { return reduction(f, nir_intrinsic_reduce, nir_op_ixor, 16); }},
      {"reduce_iadd64",
       [](intrinsic_fixture &f) { return reduction(f, nir_intrinsic_reduce, nir_op_iadd, 0, 3); },
       false, true},
      {"reduce_iand64_2",
       [](intrinsic_fixture &f) { return reduction(f, nir_intrinsic_reduce, nir_op_iand, 2, 3); },
       false, true},
      {"inclusive_iadd",
       [](intrinsic_fixture &f) {
         return reduction(f, nir_intrinsic_inclusive_scan, nir_op_iadd, 0);
       }},
      {"inclusive_umax",
       [](intrinsic_fixture &f) {
         return reduction(f, nir_intrinsic_inclusive_scan, nir_op_umax, 0);
       }},
      {"exclusive_iadd",
       [](intrinsic_fixture &f) {
         return reduction(f, nir_intrinsic_exclusive_scan, nir_op_iadd, 0);
       }},
      {"exclusive_imin",
       [](intrinsic_fixture &f) {
         return reduction(f, nir_intrinsic_exclusive_scan, nir_op_imin, 0);
       }},
      {"exclusive_ior64",
       [](intrinsic_fixture &f) {
         return reduction(f, nir_intrinsic_exclusive_scan, nir_op_ior, 0, 3);
       },
       false, true},
  };
  return cases;
}

TEST(IntrinsicTranslate, SubgroupOperationsAgreeWithTheIrInterpreter) {
  // Every case at SIMD8, 16 and 32 on generations 7 and 8 under random execution masks (quad
  // operations with whole quads on or off), lane by lane against the IR interpreter.
  for (const subgroup_case &c : subgroup_cases())
    for (const char *device : {"gen70", "gen80"})
      for (unsigned width : {8u, 16u, 32u}) {
        if (c.gen8_only && strcmp(device, "gen80") != 0)
          continue;
        SCOPED_TRACE(std::string(c.name) + " " + device + " SIMD" + std::to_string(width));
        unsigned seed = 7;
        for (uint32_t mask : random_masks(width, 6, c.whole_quads, width * 31 + 5)) {
          SCOPED_TRACE(mask);
          intrinsic_fixture f(device, width);
          f.input(0);
          f.input(1);
          f.input(2);
          f.input(3, 1, 64);
          f.input(4);
          f.open_active();
          f.output(0, c.build(f));
          f.close_active();

          std::mt19937 rng(seed++);
          interp_config ic;
          ic.workgroup_size[0] = width;
          const unsigned first = unsigned(std::countr_zero(mask));
          std::vector<unsigned> active;
          for (unsigned ch = 0; ch < width; ch++)
            if ((mask >> ch) & 1)
              active.push_back(ch);
          const unsigned pick = active[rng() % active.size()];
          for (unsigned lane = 0; lane < width; lane++) {
            const uint32_t x = uint32_t(rng());
            ic.divergent_inputs[0].push_back({(rng() % 3 == 0) ? 0u : x});
            // Mostly equal values, sometimes one lane differs.
            const uint32_t same = rng() % 2 ? fbits(1.5f) : fbits(-0.0f);
            ic.divergent_inputs[1].push_back({lane == first && rng() % 2 ? fbits(2.0f) : same});
            ic.divergent_inputs[2].push_back({pick});
            ic.divergent_inputs[3].push_back({uint64_t(rng()) << 32 | rng()});
            ic.divergent_inputs[4].push_back({active[rng() % active.size()]});
            ic.divergent_inputs[ACTIVE_INPUT].push_back({(mask >> lane) & 1});
          }
          const interp_result ir = interp_run(f.nir, ic);
          ASSERT_EQ(ir.status, interp_ok) << ir.message;
          f.translate();
          ASSERT_FALSE(f.v->failed) << f.v->fail_message;
          const scalar_interp_config cfg = f.scalar_config(ic, nullptr);
          ASSERT_EQ(cfg.exec_mask, mask);
          const scalar_interp_result sr = scalar_interp_run(f.program(), cfg);
          ASSERT_TRUE(sr.ok) << sr.message;
          f.expect_same_outputs(ir, sr, cfg);
          if (::testing::Test::HasFailure())
            return;
        }
      }
}

TEST(IntrinsicTranslate, VotesAtSimd32SetBothFlagHalves) {
  // vote_all at SIMD32: the flag starts as all ones in a UD write covering f0.0 and f0.1, and
  // the predicate is .all32h; vote_any starts from zero with .any32h.
  for (uint32_t id : {nir_intrinsic_vote_all, nir_intrinsic_vote_any}) {
    intrinsic_fixture f("gen80", 32);
    f.input(0);
    f.output(0, &f.intrinsic(id, {f.inputs.at(0)}, 1, 32)->def);
    f.translate();
    const pav_scalar_insn *init = nullptr, *set = nullptr;
    for (const pav_scalar_insn *i : f.program().insns) {
      if (i->opcode == PAV_OPCODE_MOV && i->dst.hw.file == PAV_ARCHITECTURE_REGISTER_FILE &&
          !init)
        init = i;
      if (i->opcode == PAV_OPCODE_MOV && i->predicate)
        set = i;
    }
    ASSERT_NE(init, nullptr);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(init->dst.hw.type, PAV_TYPE_UD);
    EXPECT_EQ(init->exec_size, 1);
    EXPECT_TRUE(is_imm_ud(init->src[0], id == nir_intrinsic_vote_all ? 0xffffffffu : 0u));
    EXPECT_EQ(set->predicate, id == nir_intrinsic_vote_all ? 13 : 12);
  }
}

TEST(IntrinsicTranslate, ReadInvocationIsBoundedByTheDispatchWidth) {
  // A reported subgroup of 32 at SIMD16: the invocation is masked with 15, so 17 reads lane 1.
  intrinsic_fixture f("gen80", 16);
  f.input(0);
  f.input(2);
  f.output(0, &f.intrinsic(nir_intrinsic_read_invocation, {f.inputs.at(0), f.inputs.at(2)})->def);
  f.v->reported_subgroup_size = 32;
  f.translate();
  const auto ands = with_opcode(f, PAV_OPCODE_AND);
  ASSERT_EQ(ands.size(), 1u);
  EXPECT_TRUE(is_imm_ud(ands[0]->src[1], 15));
  interp_config ic;
  for (unsigned lane = 0; lane < 16; lane++) {
    ic.divergent_inputs[0].push_back({100 + lane});
    ic.divergent_inputs[2].push_back({17});
  }
  const scalar_interp_config cfg = f.scalar_config(ic, nullptr);
  const scalar_interp_result r = scalar_interp_run(f.program(), cfg);
  ASSERT_TRUE(r.ok) << r.message;
  for (unsigned ch = 0; ch < 16; ch++)
    EXPECT_EQ(f.scalar_output(r, 0, ch, 0), 101u);

  // A subgroup reported at the dispatch width needs no bound.
  intrinsic_fixture g("gen80", 16);
  g.input(0);
  g.input(2);
  g.output(0, &g.intrinsic(nir_intrinsic_read_invocation, {g.inputs.at(0), g.inputs.at(2)})->def);
  g.v->reported_subgroup_size = 16;
  g.translate();
  EXPECT_TRUE(with_opcode(g, PAV_OPCODE_AND).empty());
}

TEST(IntrinsicTranslate, QuadSwapsPerGeneration) {
  // Horizontal: a quad swizzle 0xb1 on generation 7, two strided half-width moves on 8;
  // vertical and diagonal of 32 bits: swizzles 0x4e and 0x1b; of 16 bits a shuffle by the
  // invocation xor 2 or 3.
  struct row {
    const char *device;
    uint32_t id;
    unsigned bits;
    unsigned opcode;
    uint32_t imm;
  } rows[] = {
      {"gen70", nir_intrinsic_quad_swap_horizontal, 32, PAV_OPCODE_QUAD_SWIZZLE, 0xb1},
      {"gen75", nir_intrinsic_quad_swap_horizontal, 32, PAV_OPCODE_QUAD_SWIZZLE, 0xb1},
      {"gen80", nir_intrinsic_quad_swap_horizontal, 32, PAV_OPCODE_MOV, 0},
      {"gen80", nir_intrinsic_quad_swap_vertical, 32, PAV_OPCODE_QUAD_SWIZZLE, 0x4e},
      {"gen70", nir_intrinsic_quad_swap_diagonal, 32, PAV_OPCODE_QUAD_SWIZZLE, 0x1b},
      {"gen80", nir_intrinsic_quad_swap_vertical, 16, PAV_OPCODE_XOR, 2},
      {"gen80", nir_intrinsic_quad_swap_diagonal, 16, PAV_OPCODE_XOR, 3},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.device) + " " + nir_intrinsic_table[r.id].name);
    intrinsic_fixture f(r.device, 16);
    f.input(0, 1, r.bits);
    f.output(0, &f.intrinsic(r.id, {f.inputs.at(0)}, 1, r.bits)->def);
    f.translate();
    const auto found = with_opcode(f, r.opcode);
    ASSERT_FALSE(found.empty());
    if (r.opcode == PAV_OPCODE_MOV) {
      // The even and odd channels, eight each, strided by two.
      unsigned halves = 0;
      for (const pav_scalar_insn *i : found)
        if (i->exec_size == 8 && i->no_mask && i->dst.stride == 2 && i->src[0].stride == 2)
          halves++;
      EXPECT_EQ(halves, 2u);
      EXPECT_TRUE(with_opcode(f, PAV_OPCODE_QUAD_SWIZZLE).empty());
    } else if (r.opcode == PAV_OPCODE_XOR) {
      EXPECT_EQ(found[0]->src[1].hw.type, PAV_TYPE_W);
      EXPECT_EQ(found[0]->src[1].hw.ud & 0xffff, r.imm);
      EXPECT_EQ(with_opcode(f, PAV_OPCODE_SHUFFLE).size(), 1u);
    } else {
      EXPECT_TRUE(is_imm_ud(found[0]->src[1], r.imm));
    }
  }
}

TEST(IntrinsicTranslate, ReductionsOfWideValuesMoveEachGroupsLastChannel) {
  // reduce with cluster size 0 of a 64-bit value at SIMD16: 128 bytes, two groups of 8 channels
  // each moving the last channel of the whole subgroup; a 32-bit one broadcasts the cluster.
  intrinsic_fixture f("gen80", 16);
  f.input(3, 1, 64);
  f.output(0, reduction(f, nir_intrinsic_reduce, nir_op_iadd, 0, 3));
  f.translate();
  std::vector<const pav_scalar_insn *> group_moves;
  for (const pav_scalar_insn *i : f.program().insns)
    if (i->opcode == PAV_OPCODE_MOV && i->exec_size == 8 && i->src[0].stride == 0 &&
        i->src[0].hw.file == PAV_VGRF && !i->no_mask)
      group_moves.push_back(i);
  ASSERT_EQ(group_moves.size(), 2u);
  EXPECT_EQ(group_moves[0]->group, 0);
  EXPECT_EQ(group_moves[1]->group, 8);
  EXPECT_EQ(group_moves[0]->src[0].offset, group_moves[1]->src[0].offset);
  EXPECT_EQ(group_moves[0]->src[0].offset % 128, 15u * 8);
  EXPECT_TRUE(with_opcode(f, PAV_OPCODE_CLUSTER_BROADCAST).empty());

  intrinsic_fixture g("gen80", 16);
  g.input(0);
  g.output(0, reduction(g, nir_intrinsic_reduce, nir_op_iadd, 4));
  g.translate();
  const auto b = with_opcode(g, PAV_OPCODE_CLUSTER_BROADCAST);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_TRUE(is_imm_ud(b[0]->src[1], 3));
  EXPECT_TRUE(is_imm_ud(b[0]->src[2], 4));
}

TEST(IntrinsicTranslate, DerivativesAgreeWithTheIrInterpreter) {
  // Coarse and fine derivatives within the quads, at SIMD8 and SIMD16.
  for (uint32_t id : {nir_intrinsic_ddx, nir_intrinsic_ddx_coarse, nir_intrinsic_ddx_fine,
                      nir_intrinsic_ddy, nir_intrinsic_ddy_coarse, nir_intrinsic_ddy_fine})
    for (unsigned width : {8u, 16u}) {
      SCOPED_TRACE(std::string(nir_intrinsic_table[id].name) + " SIMD" + std::to_string(width));
      intrinsic_fixture f("gen80", width);
      f.input(0);
      // The plain forms leave the precision open: they translate as the coarse ones, which the
      // IR interpreter runs as such (it runs the plain forms as fine ones).
      const uint32_t run_as = id == nir_intrinsic_ddx   ? uint32_t(nir_intrinsic_ddx_coarse)
                              : id == nir_intrinsic_ddy ? uint32_t(nir_intrinsic_ddy_coarse)
                                                        : id;
      nir_intrinsic_insn *d = f.intrinsic(run_as, {f.inputs.at(0)});
      f.output(0, &d->def);
      interp_config ic;
      ic.workgroup_size[0] = width;
      std::mt19937 rng(width + id);
      for (unsigned lane = 0; lane < width; lane++)
        ic.divergent_inputs[0].push_back({fbits(float(int(rng() % 2000) - 1000) / 8.0f)});
      const interp_result ir = interp_run(f.nir, ic);
      ASSERT_EQ(ir.status, interp_ok) << ir.message;
      d->intrinsic = id;
      f.translate();
      const unsigned want = id == nir_intrinsic_ddx_fine   ? PAV_OPCODE_DDX_FINE
                            : id == nir_intrinsic_ddy_fine ? PAV_OPCODE_DDY_FINE
                            : (id == nir_intrinsic_ddx || id == nir_intrinsic_ddx_coarse)
                                ? PAV_OPCODE_DDX_COARSE
                                : PAV_OPCODE_DDY_COARSE;
      EXPECT_EQ(with_opcode(f, want).size(), 1u);
      const scalar_interp_config cfg = f.scalar_config(ic, nullptr);
      const scalar_interp_result sr = scalar_interp_run(f.program(), cfg);
      ASSERT_TRUE(sr.ok) << sr.message;
      f.expect_same_outputs(ir, sr, cfg);
    }
}

TEST(IntrinsicTranslate, DerivativesOfAVectorTakeEveryComponent) {
  // One derivative instruction per component of a three-component value, each component's own.
  for (uint32_t id : {nir_intrinsic_ddx_coarse, nir_intrinsic_ddy_fine})
    for (unsigned width : {8u, 16u}) {
      SCOPED_TRACE(std::string(nir_intrinsic_table[id].name) + " SIMD" + std::to_string(width));
      intrinsic_fixture f("gen80", width);
      nir_value *value = f.input(0, 3);
      nir_intrinsic_insn *d = f.intrinsic(id, {value}, 3);
      f.output(0, &d->def);
      interp_config ic;
      ic.workgroup_size[0] = width;
      std::mt19937 rng(3 * width + id);
      for (unsigned lane = 0; lane < width; lane++) {
        std::vector<uint64_t> components;
        for (unsigned c = 0; c < 3; c++)
          components.push_back(fbits(float(int(rng() % 2000) - 1000) / 8.0f));
        ic.divergent_inputs[0].push_back(components);
      }
      const interp_result ir = interp_run(f.nir, ic);
      ASSERT_EQ(ir.status, interp_ok) << ir.message;
      f.translate();
      const unsigned want = id == nir_intrinsic_ddy_fine ? PAV_OPCODE_DDY_FINE : PAV_OPCODE_DDX_COARSE;
      EXPECT_EQ(with_opcode(f, want).size(), 3u);
      const scalar_interp_config cfg = f.scalar_config(ic, nullptr);
      const scalar_interp_result sr = scalar_interp_run(f.program(), cfg);
      ASSERT_TRUE(sr.ok) << sr.message;
      f.expect_same_outputs(ir, sr, cfg);
    }
}

// ---- Memory --------------------------------------------------------------------------------

void set_align(nir_intrinsic_insn *in, uint32_t mul, uint32_t offset = 0) {
  nir_intrinsic_set_align_mul(in, mul);
  nir_intrinsic_set_align_offset(in, offset);
}

// Runs the shader in the IR interpreter, translates it and runs it in the scalar interpreter on
// the same inputs; the scalar memory starts as the configuration's.
struct both_runs {
  interp_result ir;
  scalar_interp_result sr;
  scalar_interp_config cfg;
};
both_runs run_both(intrinsic_fixture &f, const interp_config &ic, scalar_interp_memory *mem,
                   const std::function<void(scalar_interp_memory &)> &adjust = {}) {
  both_runs r;
  r.ir = interp_run(f.nir, ic);
  EXPECT_EQ(r.ir.status, interp_ok) << r.ir.message;
  f.translate();
  EXPECT_FALSE(f.v->failed) << f.v->fail_message;
  if (mem) {
    mem->ssbos = ic.ssbos;
    mem->ubos = ic.ubos;
    mem->globals = ic.globals;
    mem->shared = ic.shared;
    mem->binding_table = ic.binding_table;
    if (adjust)
      adjust(*mem);
  }
  r.cfg = f.scalar_config(ic, mem);
  r.sr = scalar_interp_run(f.program(), r.cfg);
  EXPECT_TRUE(r.sr.ok) << r.sr.message;
  return r;
}

enum family { SSBO, SHARED, GLOBAL, SCRATCH };

TEST(IntrinsicTranslate, MemoryFamiliesAgreeAcrossTheInterpreters) {
  // Per family, 8, 16 and 32 bits, aligned and not, generations 7 and 8: each lane stores its
  // value at its own place and loads another lane's; the loaded values and the memory left
  // behind agree with the IR interpreter. (64-bit data reaches these messages only as atomics:
  // the preparation splits wider loads and stores into 32-bit ones.)
  for (family fam : {SSBO, SHARED, GLOBAL, SCRATCH})
    for (const char *device : {"gen70", "gen80"})
      for (unsigned bits : {8u, 16u, 32u})
        for (bool aligned : {true, false}) {
          SCOPED_TRACE(std::string(device) + " family " + std::to_string(fam) + " bits " +
                       std::to_string(bits) + (aligned ? " aligned" : " unaligned"));
          const bool compute = fam == SHARED || (fam == GLOBAL && strcmp(device, "gen70") == 0);
          intrinsic_fixture f(device, 8, compute ? ZORN_SHADER_COMPUTE : ZORN_SHADER_FRAGMENT);
          const bool gen8 = strcmp(device, "gen80") == 0;
          // Generation 7 reaches global memory through a binding-table entry of the compute
          // program data: here entry 5, a buffer standing for the 32-bit address space.
          if (compute)
            f.data<pav_compute_program_info>()->global_surface_index = 5;
          const unsigned bytes = bits / 8;
          // Aligned places are multiples of 4, the others of the element size (2 for 32 bits).
          const unsigned stride = aligned ? 4 : std::max(2u, bytes) + (bits == 8 ? 1 : 0);
          const uint32_t align = aligned ? 4 : (bits == 32 ? 2 : bytes);
          nir_value *value = f.input(0, 1, bits);
          const unsigned addr_bits = fam == GLOBAL && gen8 ? 64 : 32;
          nir_value *store_at = f.input(1, 1, addr_bits);
          nir_value *load_at = f.input(2, 1, addr_bits);
          nir_intrinsic_insn *store = nullptr, *load = nullptr;
          switch (fam) {
          case SSBO:
            store = f.intrinsic(nir_intrinsic_store_ssbo, {value, f.imm(0), store_at});
            load = f.intrinsic(nir_intrinsic_load_ssbo, {f.imm(0), load_at}, 1, bits);
            break;
          case SHARED:
            store = f.intrinsic(nir_intrinsic_store_shared, {value, store_at});
            load = f.intrinsic(nir_intrinsic_load_shared, {load_at}, 1, bits);
            nir_intrinsic_set_base(store, 8);
            nir_intrinsic_set_base(load, 8);
            break;
          case GLOBAL:
            store = f.intrinsic(nir_intrinsic_store_global, {value, store_at});
            load = f.intrinsic(nir_intrinsic_load_global, {load_at}, 1, bits);
            break;
          case SCRATCH:
            store = f.intrinsic(nir_intrinsic_store_scratch, {value, store_at});
            load = f.intrinsic(nir_intrinsic_load_scratch, {load_at}, 1, bits);
            break;
          }
          nir_intrinsic_set_write_mask(store, 1);
          set_align(store, align);
          set_align(load, align);
          f.output(0, &load->def);
          f.nir->info.shared_size = 256;

          interp_config ic;
          ic.workgroup_size[0] = 8;
          ic.scratch_size = 256;
          const uint64_t base = fam == GLOBAL && gen8 ? 0x100000000ull : 0;
          std::mt19937 rng(bits * 7 + aligned + fam * 3);
          for (unsigned lane = 0; lane < 8; lane++) {
            ic.divergent_inputs[0].push_back({uint64_t(rng())});
            ic.divergent_inputs[1].push_back({base + 12 + lane * stride});
            ic.divergent_inputs[2].push_back({base + 12 + ((lane + 3) % 8) * stride});
          }
          std::vector<uint8_t> memory(256);
          for (uint8_t &b : memory)
            b = uint8_t(rng());
          if (fam == SSBO)
            ic.ssbos.push_back({0, 0, 0, memory});
          else if (fam == SHARED)
            ic.shared = memory;
          else if (fam == GLOBAL)
            ic.globals.push_back({base, memory});
          scalar_interp_memory mem;
          mem.scratch.assign(4096, 0);
          const bool through_table = fam == GLOBAL && !gen8;
          both_runs r = run_both(f, ic, &mem, [&](scalar_interp_memory &m) {
            if (!through_table)
              return;
            // The same bytes through the binding table.
            m.globals.clear();
            m.binding_table.resize(6);
            m.binding_table[5] = {0, 7, 0};
            m.ssbos = {{0, 7, 0, memory}};
          });
          if (through_table)
            mem.globals = {{0, mem.ssbos[0].bytes}};
          ASSERT_TRUE(r.sr.ok) << r.sr.message;
          f.expect_same_outputs(r.ir, r.sr, r.cfg);
          if (fam == SSBO) {
            EXPECT_EQ(mem.ssbos[0].bytes, r.ir.ssbos[0].bytes);
          } else if (fam == SHARED) {
            EXPECT_EQ(mem.shared, r.ir.shared);
          } else if (fam == GLOBAL) {
            EXPECT_EQ(mem.globals[0].bytes, r.ir.globals[0].bytes);
          }
          // Aligned 32-bit data takes the untyped (or dword) message, everything else the
          // byte-scattered one.
          const bool whole = aligned && bits == 32;
          unsigned want_load, want_store;
          if (fam == SCRATCH) {
            want_load = whole ? PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL
                              : PAV_OPCODE_BYTE_SCATTERED_READ_LOGICAL;
            want_store = whole ? PAV_OPCODE_DWORD_SCATTERED_WRITE_LOGICAL
                               : PAV_OPCODE_BYTE_SCATTERED_WRITE_LOGICAL;
            EXPECT_EQ(f.v->stats.fills, 1u);
            EXPECT_EQ(f.v->stats.spills, 1u);
          } else if (fam == GLOBAL && gen8) {
            want_load = whole ? PAV_OPCODE_A64_UNTYPED_READ_LOGICAL
                              : PAV_OPCODE_A64_BYTE_SCATTERED_READ_LOGICAL;
            want_store = whole ? PAV_OPCODE_A64_UNTYPED_WRITE_LOGICAL
                               : PAV_OPCODE_A64_BYTE_SCATTERED_WRITE_LOGICAL;
          } else {
            want_load = whole ? PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL
                              : PAV_OPCODE_BYTE_SCATTERED_READ_LOGICAL;
            want_store = whole ? PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL
                               : PAV_OPCODE_BYTE_SCATTERED_WRITE_LOGICAL;
          }
          EXPECT_EQ(with_opcode(f, want_load).size(), 1u);
          EXPECT_EQ(with_opcode(f, want_store).size(), 1u);
          if (::testing::Test::HasFailure())
            return;

          // Lowered into sends, the same program reaches the same memory: the interpreter runs
          // the lowered sends as the messages their descriptors and payloads name.
          pav_backend_shader_ensure_cfg(f.v);
          ASSERT_TRUE(pav_fs_lower_logical_sends(f.v));
          EXPECT_TRUE(with_opcode(f, want_load).empty());
          scalar_interp_memory lowered;
          lowered.scratch.assign(4096, 0);
          lowered.ssbos = ic.ssbos;
          lowered.globals = ic.globals;
          lowered.shared = ic.shared;
          if (through_table) {
            lowered.binding_table.resize(6);
            lowered.binding_table[5] = {0, 7, 0};
            lowered.ssbos = {{0, 7, 0, memory}};
          }
          scalar_interp_config lcfg = f.scalar_config(ic, &lowered);
          // The fragment payload's pixel enables (dword 7 of g1), on which writes are predicated.
          lcfg.grf_init.assign(3 * 32, 0);
          lcfg.grf_init[32 + 28] = lcfg.grf_init[32 + 29] = 0xff;
          const scalar_interp_result lr = scalar_interp_run(f.program(), lcfg);
          ASSERT_TRUE(lr.ok) << lr.message;
          f.expect_same_outputs(r.ir, lr, lcfg);
          if (fam == SSBO) {
            EXPECT_EQ(lowered.ssbos[0].bytes, r.ir.ssbos[0].bytes);
          } else if (fam == SHARED) {
            EXPECT_EQ(lowered.shared, r.ir.shared);
          } else if (fam == GLOBAL) {
            EXPECT_EQ(through_table ? lowered.ssbos[0].bytes : lowered.globals[0].bytes, r.ir.globals[0].bytes);
          } else {
            EXPECT_EQ(lowered.scratch, mem.scratch) << "the scratch the logical messages left";
          }
          if (::testing::Test::HasFailure())
            return;
        }
}

TEST(IntrinsicTranslate, AlignmentOfAnAccess) {
  // align_offset wins when it is not 0: 16 / 4 is alignment 4 (the untyped read); 16 / 2 is 2.
  const struct {
    uint32_t mul, offset, want;
  } rows[] = {{16, 4, 4}, {16, 2, 2}, {16, 0, 16}, {4, 0, 4}, {8, 12, 4}, {1, 0, 1}};
  for (const auto &r : rows) {
    intrinsic_fixture f;
    nir_intrinsic_insn *load = f.intrinsic(nir_intrinsic_load_ssbo, {f.imm(0), f.imm(4)});
    set_align(load, r.mul, r.offset);
    EXPECT_EQ(pav_nir_intrinsic_align(load), r.want);
    f.translate();
    EXPECT_EQ(with_opcode(f, PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL).size(),
              r.want >= 4 ? 1u : 0u);
  }
}

TEST(IntrinsicTranslate, ScratchCountsFillsAndSpillsPerSixteenChannels) {
  for (unsigned width : {8u, 16u, 32u}) {
    intrinsic_fixture f("gen80", width);
    nir_value *at = f.input(1);
    for (int i = 0; i < 2; i++) {
      nir_intrinsic_insn *st = f.intrinsic(nir_intrinsic_store_scratch, {f.input(0), at});
      nir_intrinsic_set_write_mask(st, 1);
      set_align(st, 4);
    }
    nir_intrinsic_insn *ld = f.intrinsic(nir_intrinsic_load_scratch, {at});
    set_align(ld, 4);
    f.translate();
    EXPECT_EQ(f.v->stats.spills, 2 * ((width + 15) / 16));
    EXPECT_EQ(f.v->stats.fills, (width + 15) / 16);
    for (const pav_scalar_insn *i : with_opcode(f, PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL))
      EXPECT_TRUE(is_imm_ud(i->src[PAV_SURFACE_LOGICAL_SRC_SURFACE], 253));
  }
  intrinsic_fixture g("gen70");
  nir_intrinsic_insn *ld = g.intrinsic(nir_intrinsic_load_scratch, {g.input(1)});
  set_align(ld, 4);
  g.translate();
  ASSERT_EQ(with_opcode(g, PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL).size(), 1u);
  EXPECT_TRUE(is_imm_ud(
      with_opcode(g, PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL)[0]->src[PAV_SURFACE_LOGICAL_SRC_SURFACE],
      255));
}

TEST(IntrinsicTranslate, GlobalMemoryOnGeneration7NeedsAComputeStage) {
  // The binding-table index of generation-7 global memory lives in the compute program data
  // only: a fragment shader's compile fails, saying so, instead of reading another record.
  for (uint32_t id : {nir_intrinsic_load_global, nir_intrinsic_store_global}) {
    intrinsic_fixture f("gen70", 8, ZORN_SHADER_FRAGMENT);
    nir_intrinsic_insn *in =
        id == nir_intrinsic_load_global
            ? f.intrinsic(id, {f.input(1)})
            : f.intrinsic(id, {f.input(0), f.input(1)});
    set_align(in, 4);
    if (id == nir_intrinsic_store_global)
      nir_intrinsic_set_write_mask(in, 1);
    f.translate();
    EXPECT_TRUE(f.v->failed);
    ASSERT_NE(f.v->fail_message, nullptr);
    EXPECT_NE(std::string(f.v->fail_message).find("global memory needs a compute stage on "
                                                  "generation 7"),
              std::string::npos)
        << f.v->fail_message;
  }
  // A compute shader reads its own program data's index; generation 8 needs none.
  intrinsic_fixture c("gen70", 8, ZORN_SHADER_COMPUTE);
  c.data<pav_compute_program_info>()->global_surface_index = 77;
  set_align(c.intrinsic(nir_intrinsic_load_global, {c.input(1)}), 4);
  c.translate();
  EXPECT_FALSE(c.v->failed);
  ASSERT_EQ(with_opcode(c, PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL).size(), 1u);
  EXPECT_TRUE(is_imm_ud(
      with_opcode(c, PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL)[0]->src[PAV_SURFACE_LOGICAL_SRC_SURFACE],
      77));
  intrinsic_fixture g("gen80", 8, ZORN_SHADER_FRAGMENT);
  set_align(g.intrinsic(nir_intrinsic_load_global, {g.input(1, 1, 64)}), 4);
  g.translate();
  EXPECT_FALSE(g.v->failed);
}

TEST(IntrinsicTranslate, BlockMessagesMoveWholeBlocks) {
  // A per-channel block load of 4 components at SIMD16 is 64 dwords: two blocks of 32 at the
  // address made uniform, the address advanced 128 bytes after each; SIMD8 with 3 components
  // is 24 dwords: 16 then 8. The data is the buffer's, component c of channel i the dword
  // (c x width + i) from the address; the store writes it back the same way.
  const struct {
    unsigned width, components;
    std::vector<unsigned> blocks;
  } rows[] = {{16, 4, {32, 32}}, {8, 3, {16, 8}}, {8, 1, {8}}, {32, 2, {32, 32}}};
  for (const auto &r : rows)
    for (bool store : {false, true}) {
      SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.components) +
                   (store ? " store" : " load"));
      intrinsic_fixture f("gen80", r.width);
      nir_value *address = f.input(1);
      nir_intrinsic_insn *in;
      if (store) {
        in = f.intrinsic(nir_intrinsic_store_ssbo_block_korva,
                         {f.input(0, r.components), f.imm(0), address}, r.components);
      } else {
        in = f.intrinsic(nir_intrinsic_load_ssbo_block_korva, {f.imm(0), address}, r.components);
        f.output(0, &in->def);
      }
      f.translate();
      const unsigned opcode = store ? PAV_OPCODE_OWORD_BLOCK_WRITE_LOGICAL
                                    : PAV_OPCODE_UNALIGNED_OWORD_BLOCK_READ_LOGICAL;
      const auto sends = with_opcode(f, opcode);
      ASSERT_EQ(sends.size(), r.blocks.size());
      for (size_t k = 0; k < sends.size(); k++) {
        EXPECT_TRUE(is_imm_ud(sends[k]->src[PAV_SURFACE_LOGICAL_SRC_IMM_ARG], r.blocks[k]));
        EXPECT_EQ(sends[k]->exec_size, r.blocks[k] == 8 ? 8 : 16);
        EXPECT_TRUE(sends[k]->no_mask);
        EXPECT_EQ(sends[k]->size_written, store ? 0 : r.blocks[k] * 4);
      }
      // Run: the address is uniform (every lane 20), the buffer random.
      std::mt19937 rng(r.width + r.components);
      std::vector<uint32_t> words(96);
      for (uint32_t &w : words)
        w = uint32_t(rng());
      scalar_interp_memory mem;
      mem.ssbos.push_back({0, 0, 0, bytes_of(words)});
      interp_config ic;
      for (unsigned lane = 0; lane < r.width; lane++) {
        ic.divergent_inputs[1].push_back({20});
        std::vector<uint64_t> data;
        for (unsigned c = 0; c < r.components; c++)
          data.push_back(0x1000 * c + lane);
        ic.divergent_inputs[0].push_back(data);
      }
      const scalar_interp_config cfg = f.scalar_config(ic, &mem);
      const scalar_interp_result res = scalar_interp_run(f.program(), cfg);
      ASSERT_TRUE(res.ok) << res.message;
      std::vector<uint32_t> after(96);
      memcpy(after.data(), mem.ssbos[0].bytes.data(), 96 * 4);
      for (unsigned c = 0; c < r.components; c++)
        for (unsigned lane = 0; lane < r.width; lane++) {
          const unsigned dword = 5 + c * r.width + lane;
          if (store) {
            EXPECT_EQ(after[dword], 0x1000 * c + lane);
          } else {
            EXPECT_EQ(f.scalar_output(res, 0, lane, c), words[dword]);
          }
        }
    }
}

TEST(IntrinsicTranslate, UniformBlockLoadsAgreeAcrossTheInterpreters) {
  // A global constant block of 5 components at a per-lane-equal address: one 8-dword block at
  // width 1 rounded up from 5, every lane receiving the same five dwords, against the IR
  // interpreter; the buffer and shared-memory forms with a constant offset read the same way.
  intrinsic_fixture f("gen80", 16);
  nir_value *address = f.input(3, 1, 64);
  nir_intrinsic_insn *in =
      f.intrinsic(nir_intrinsic_load_global_constant_uniform_block_korva, {address}, 5);
  f.output(0, &in->def);
  interp_config ic;
  ic.workgroup_size[0] = 16;
  std::mt19937 rng(3);
  std::vector<uint8_t> bytes(128);
  for (uint8_t &b : bytes)
    b = uint8_t(rng());
  ic.globals.push_back({0x200000000ull, bytes});
  for (unsigned lane = 0; lane < 16; lane++)
    ic.divergent_inputs[3].push_back({0x200000000ull + 36});
  scalar_interp_memory mem;
  const both_runs r = run_both(f, ic, &mem);
  ASSERT_TRUE(r.sr.ok);
  f.expect_same_outputs(r.ir, r.sr, r.cfg);
  const auto sends = with_opcode(f, PAV_OPCODE_A64_UNALIGNED_OWORD_BLOCK_READ_LOGICAL);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_TRUE(is_imm_ud(sends[0]->src[PAV_A64_LOGICAL_ARG], 8));
  EXPECT_TRUE(is_imm_ud(sends[0]->src[PAV_A64_LOGICAL_ENABLE_HELPERS], 0));

  for (uint32_t id : {nir_intrinsic_load_ssbo_uniform_block_korva,
                      nir_intrinsic_load_shared_uniform_block_korva}) {
    SCOPED_TRACE(nir_intrinsic_table[id].name);
    const bool shared = id == nir_intrinsic_load_shared_uniform_block_korva;
    intrinsic_fixture g("gen80", 8, shared ? ZORN_SHADER_COMPUTE : ZORN_SHADER_FRAGMENT);
    nir_intrinsic_insn *u = shared ? g.intrinsic(id, {g.imm(8)}, 10)
                                   : g.intrinsic(id, {g.imm(0), g.imm(8)}, 10);
    g.output(0, &u->def);
    g.translate();
    // 10 components round up to 16 dwords: one block of 16.
    const auto reads = with_opcode(g, PAV_OPCODE_UNALIGNED_OWORD_BLOCK_READ_LOGICAL);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_TRUE(is_imm_ud(reads[0]->src[PAV_SURFACE_LOGICAL_SRC_IMM_ARG], 16));
    std::vector<uint32_t> words(32);
    for (unsigned k = 0; k < 32; k++)
      words[k] = 0xabc00 + k;
    scalar_interp_memory m;
    if (shared)
      m.shared = bytes_of(words);
    else
      m.ssbos.push_back({0, 0, 0, bytes_of(words)});
    const scalar_interp_result res = scalar_interp_run(g.program(), g.scalar_config({}, &m));
    ASSERT_TRUE(res.ok) << res.message;
    for (unsigned k = 0; k < 10; k++)
      for (unsigned ch = 0; ch < 8; ch++)
        EXPECT_EQ(g.scalar_output(res, 0, ch, k), 0xabc00u + 2 + k);
  }
}

TEST(IntrinsicTranslate, UniformBufferLoadsArePushedOrPulled) {
  // Push range 0 is block 2 from register 1 for 2 registers (bytes 32 to 95): 4 floats at 32
  // and 48 are pushed, at 80 (ending exactly at the range's end) too; at 84 they reach one
  // register more and are pulled, as is a read starting before the range or another block.
  const struct {
    uint32_t block, offset;
    bool pushed;
  } rows[] = {{2, 32, true},  {2, 48, true},  {2, 80, true},
              {2, 84, false}, {1, 32, false}, {2, 16, false}};
  for (const auto &r : rows) {
    SCOPED_TRACE(std::to_string(r.block) + " @" + std::to_string(r.offset));
    intrinsic_fixture f;
    f.data<pav_program_info>()->ubo_ranges[0] = {2, 1, 2};
    nir_intrinsic_insn *ld =
        f.intrinsic(nir_intrinsic_load_ubo, {f.imm(r.block), f.imm(r.offset)}, 4, 32);
    f.output(0, &ld->def);
    f.translate();
    EXPECT_EQ(with_opcode(f, PAV_OPCODE_UNIFORM_PULL_CONST).empty(), r.pushed);
    EXPECT_EQ(f.data<pav_program_info>()->has_ubo_pull, r.pushed ? 0 : 1);
    if (r.pushed) {
      const auto movs = uniform_moves(f);
      ASSERT_EQ(movs.size(), 4u);
      EXPECT_EQ(movs[0]->src[0].hw.file, PAV_UNIFORM);
      EXPECT_EQ(movs[0]->src[0].hw.nr, PAV_UBO_PUSH_RANGE_UNIFORM);
      EXPECT_EQ(movs[0]->src[0].offset, r.offset - 32);
      EXPECT_EQ(movs[3]->src[0].offset, r.offset - 32 + 12);
    }
  }
  // A pushable resource names its block.
  intrinsic_fixture g;
  g.data<pav_program_info>()->ubo_ranges[1] = {5, 0, 1};
  nir_intrinsic_insn *res = g.intrinsic(nir_intrinsic_resource_korva, {g.imm(0), g.imm(3)});
  nir_intrinsic_set_resource_block_korva(res, 5);
  nir_intrinsic_set_resource_access_korva(res, PAV_RESOURCE_ACCESS_PUSHABLE);
  g.output(0, &g.intrinsic(nir_intrinsic_load_ubo, {&res->def, g.imm(4)}, 2, 32)->def);
  g.translate();
  EXPECT_TRUE(with_opcode(g, PAV_OPCODE_UNIFORM_PULL_CONST).empty());
  ASSERT_EQ(uniform_moves(g).size(), 2u);
  EXPECT_EQ(uniform_moves(g)[0]->src[0].hw.nr, PAV_UBO_PUSH_RANGE_UNIFORM + 1);
  EXPECT_EQ(uniform_moves(g)[0]->src[0].offset, 4);
}

TEST(IntrinsicTranslate, UniformBufferPullsAgreeWithTheIrInterpreter) {
  // Three floats at 60 from a buffer without a push range: component 0 from the block at 0,
  // components 1 and 2 from the block at 64; a variable offset reads through the varying pull.
  for (bool variable : {false, true}) {
    SCOPED_TRACE(variable);
    intrinsic_fixture f;
    nir_value *offset = variable ? f.input(1) : f.imm(60);
    nir_intrinsic_insn *ld = f.intrinsic(nir_intrinsic_load_ubo, {f.imm(0), offset}, 3, 32);
    set_align(ld, 4);
    nir_intrinsic_set_range(ld, 256);
    f.output(0, &ld->def);
    interp_config ic;
    ic.workgroup_size[0] = 8;
    std::vector<uint32_t> words(64);
    for (unsigned k = 0; k < 64; k++)
      words[k] = 0x5000 + k;
    ic.ubos.push_back({0, 0, 0, bytes_of(words)});
    for (unsigned lane = 0; lane < 8; lane++)
      ic.divergent_inputs[1].push_back({4 * lane + 8});
    scalar_interp_memory mem;
    const both_runs r = run_both(f, ic, &mem);
    ASSERT_TRUE(r.sr.ok);
    f.expect_same_outputs(r.ir, r.sr, r.cfg);
    const auto pulls = with_opcode(f, PAV_OPCODE_UNIFORM_PULL_CONST);
    if (variable) {
      EXPECT_TRUE(pulls.empty());
      EXPECT_EQ(with_opcode(f, PAV_OPCODE_VARYING_PULL_CONST_LOGICAL).size(), 1u);
    } else {
      ASSERT_EQ(pulls.size(), 2u);
      EXPECT_TRUE(is_imm_ud(pulls[0]->src[2], 0));
      EXPECT_TRUE(is_imm_ud(pulls[1]->src[2], 64));
      EXPECT_EQ(pulls[0]->exec_size, 16);
    }
  }
}

TEST(IntrinsicTranslate, UniformsByBaseAndOffset) {
  // base 6 with constant offset 0 reads UNIFORM 1 at byte 2; a variable offset moves each
  // component indirectly over the range less the later components.
  intrinsic_fixture f;
  nir_intrinsic_insn *u = f.intrinsic(nir_intrinsic_load_uniform, {f.imm(0)}, 2, 32);
  nir_intrinsic_set_base(u, 6);
  f.output(0, &u->def);
  f.translate();
  const auto movs = uniform_moves(f);
  ASSERT_EQ(movs.size(), 2u);
  EXPECT_EQ(movs[0]->src[0].hw.nr, 1u);
  EXPECT_EQ(movs[0]->src[0].offset, 2);
  EXPECT_EQ(movs[1]->src[0].offset, 6);

  // Indirect: the read size stays at least one element when the range is short.
  const struct {
    const char *device;
    unsigned components, bits;
    uint32_t range;
    std::vector<uint32_t> sizes;
  } rows[] = {
      {"gen80", 2, 32, 64, {60, 60}},
      {"gen80", 4, 32, 8, {4, 4, 4, 4}},  // 8 - 12 would be negative
      {"gen80", 3, 32, 8, {4, 4, 4}},     // 8 - 8 would be zero
      {"gen80", 2, 64, 32, {24, 24}},
      {"gen80lp", 2, 64, 32, {20, 20, 20, 20}}, // halves of 32 bits, 4 bytes less each
      {"gen80lp", 3, 64, 8, {4, 4, 4, 4, 4, 4}}, // kept at 8 before the halves
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.device) + " " + std::to_string(r.components) + "x" +
                 std::to_string(r.bits) + " range " + std::to_string(r.range));
    intrinsic_fixture g(r.device);
    nir_intrinsic_insn *in =
        g.intrinsic(nir_intrinsic_load_uniform, {g.input(1)}, r.components, r.bits);
    nir_intrinsic_set_range(in, int32_t(r.range));
    g.output(0, &in->def);
    g.translate();
    const auto moves = with_opcode(g, PAV_OPCODE_MOV_INDIRECT);
    ASSERT_EQ(moves.size(), r.sizes.size());
    for (size_t k = 0; k < moves.size(); k++)
      EXPECT_TRUE(is_imm_ud(moves[k]->src[2], r.sizes[k])) << k;
  }
}

TEST(IntrinsicTranslate, ImagesAndTheirSources) {
  // Typed image messages: the coordinates' count in imm_dims (cube arrays count no layer), the
  // component count, the sample-mask bit; an increment atomic sends no data although the
  // intrinsic has four sources; compare-exchange gathers both operands.
  struct row {
    uint32_t id;
    unsigned dim;
    bool array;
    int atomic; // nir_atomic_op, or -1
    unsigned opcode, dims;
    uint32_t arg, sample_mask;
  } rows[] = {
      {nir_intrinsic_image_load, GLSL_SAMPLER_DIM_2D, false, -1, PAV_OPCODE_TYPED_SURFACE_READ_LOGICAL, 2, 4, 0},
      {nir_intrinsic_image_load, GLSL_SAMPLER_DIM_2D, true, -1, PAV_OPCODE_TYPED_SURFACE_READ_LOGICAL, 3, 4, 0},
      {nir_intrinsic_image_store, GLSL_SAMPLER_DIM_3D, false, -1, PAV_OPCODE_TYPED_SURFACE_WRITE_LOGICAL, 3, 4, 1},
      {nir_intrinsic_image_store, GLSL_SAMPLER_DIM_CUBE, true, -1, PAV_OPCODE_TYPED_SURFACE_WRITE_LOGICAL, 3, 4, 1},
      {nir_intrinsic_image_atomic, GLSL_SAMPLER_DIM_1D, false, nir_atomic_op_iadd, PAV_OPCODE_TYPED_ATOMIC_LOGICAL, 1, PAV_HW_ATOMIC_ADD, 1},
      {nir_intrinsic_image_atomic, GLSL_SAMPLER_DIM_BUF, false, nir_atomic_op_umax, PAV_OPCODE_TYPED_ATOMIC_LOGICAL, 1, PAV_HW_ATOMIC_UMAX, 1},
      {nir_intrinsic_image_atomic_swap, GLSL_SAMPLER_DIM_2D, false, nir_atomic_op_cmpxchg, PAV_OPCODE_TYPED_ATOMIC_LOGICAL, 2, PAV_HW_ATOMIC_CMPWR, 1},
      {nir_intrinsic_bindless_image_load, GLSL_SAMPLER_DIM_2D, false, -1, PAV_OPCODE_TYPED_SURFACE_READ_LOGICAL, 2, 4, 0},
  };
  for (const row &r : rows)
    for (bool increment : {false, true}) {
      if (increment && r.atomic != nir_atomic_op_iadd)
        continue;
      SCOPED_TRACE(std::string(nir_intrinsic_table[r.id].name) + (increment ? " +1" : ""));
      intrinsic_fixture f;
      std::vector<nir_value *> srcs = {f.imm(2), f.input(1, 4), f.input(2)};
      const bool store = r.id == nir_intrinsic_image_store;
      if (store || r.atomic >= 0)
        srcs.push_back(increment ? f.imm(1) : f.input(3, store ? 4 : 1));
      if (r.id == nir_intrinsic_image_atomic_swap)
        srcs.push_back(f.input(4));
      nir_intrinsic_insn *in = f.intrinsic(r.id, srcs, store || r.atomic < 0 ? 4 : 1, 32);
      nir_intrinsic_set_image_dim(in, int32_t(r.dim));
      nir_intrinsic_set_image_array(in, r.array);
      if (r.atomic >= 0)
        nir_intrinsic_set_atomic_op(in, r.atomic);
      f.translate();
      ASSERT_FALSE(f.v->failed) << f.v->fail_message;
      const auto sends = with_opcode(f, r.opcode);
      ASSERT_EQ(sends.size(), 1u);
      const pav_scalar_insn *m = sends[0];
      EXPECT_TRUE(is_imm_ud(m->src[PAV_SURFACE_LOGICAL_SRC_IMM_DIMS], r.dims));
      EXPECT_TRUE(is_imm_ud(m->src[PAV_SURFACE_LOGICAL_SRC_IMM_ARG],
                            increment ? unsigned(PAV_HW_ATOMIC_INC) : r.arg));
      EXPECT_TRUE(is_imm_ud(m->src[PAV_SURFACE_LOGICAL_SRC_ALLOW_SAMPLE_MASK], r.sample_mask));
      const bool bindless = r.id == nir_intrinsic_bindless_image_load;
      EXPECT_EQ(is_bad(m->src[PAV_SURFACE_LOGICAL_SRC_SURFACE]), bindless);
      EXPECT_EQ(is_bad(m->src[PAV_SURFACE_LOGICAL_SRC_SURFACE_HANDLE]), !bindless);
      const pav_scalar_reg &data = m->src[PAV_SURFACE_LOGICAL_SRC_DATA];
      if (r.atomic < 0 && !store) {
        EXPECT_TRUE(is_bad(data));
        EXPECT_EQ(m->size_written, 4u * 8 * 4);
      } else if (increment) {
        EXPECT_TRUE(is_bad(data));
      } else {
        EXPECT_FALSE(is_bad(data));
      }
      EXPECT_EQ(with_opcode(f, PAV_OPCODE_LOAD_PAYLOAD).size(),
                r.id == nir_intrinsic_image_atomic_swap ? 1u : 0u);
    }
}

TEST(IntrinsicTranslate, TypedImagesAgreeAcrossTheInterpreters) {
  // Loads, stores and atomics of a 4 x 2 image of two layers on generations 7, 7.5 and 8,
  // before and after the logical-send lowering (typed sends on the render cache of 7.0, the
  // second data cache after it). Loads and stores, each lane at its own texel, agree with the
  // IR interpreter (values returned, texels left behind); the IR interpreter has no atomics of
  // the binding form, so the atomics (lanes 0 and 4 on one texel, in lane order) are checked
  // against the same operations done in lane order.
  struct row {
    const char *what;
    uint32_t id;
    bool array;
    int atomic; // nir_atomic_op, or -1
    bool increment;
  } rows[] = {
      {"load", nir_intrinsic_image_load, false, -1, false},
      {"load of an array", nir_intrinsic_image_load, true, -1, false},
      {"store", nir_intrinsic_image_store, false, -1, false},
      {"store into an array", nir_intrinsic_image_store, true, -1, false},
      {"atomic add", nir_intrinsic_image_atomic, false, nir_atomic_op_iadd, false},
      {"atomic increment", nir_intrinsic_image_atomic, false, nir_atomic_op_iadd, true},
      {"atomic umax of an array", nir_intrinsic_image_atomic, true, nir_atomic_op_umax, false},
      {"atomic exchange", nir_intrinsic_image_atomic, false, nir_atomic_op_xchg, false},
      {"compare-exchange", nir_intrinsic_image_atomic_swap, false, nir_atomic_op_cmpxchg, false},
  };
  for (const char *device : {"gen70", "gen75", "gen80"})
    for (const row &r : rows) {
      SCOPED_TRACE(std::string(r.what) + " on " + device);
      intrinsic_fixture f(device);
      const bool store = r.id == nir_intrinsic_image_store;
      const bool atomic = r.atomic >= 0;
      const bool swap = r.id == nir_intrinsic_image_atomic_swap;
      std::vector<nir_value *> srcs = {f.imm(0), f.input(1, 4), f.input(2)};
      if (store || atomic)
        srcs.push_back(r.increment ? f.imm(1) : f.input(3, store ? 4 : 1));
      if (swap)
        srcs.push_back(f.input(4));
      nir_intrinsic_insn *in = f.intrinsic(r.id, srcs, store || !atomic ? 4 : 1, 32);
      nir_intrinsic_set_image_dim(in, int32_t(GLSL_SAMPLER_DIM_2D));
      nir_intrinsic_set_image_array(in, r.array);
      if (atomic)
        nir_intrinsic_set_atomic_op(in, r.atomic);
      if (!store)
        f.output(0, &in->def);

      interp_config ic;
      ic.workgroup_size[0] = 8;
      interp_image img;
      img.width = 4;
      img.height = 2;
      img.layers = 2;
      img.texels.resize(4 * 2 * 2 * 8 * 4);
      for (size_t i = 0; i < img.texels.size(); i++)
        img.texels[i] = uint32_t(i * 2654435761u + 99);
      ic.images.push_back(img);
      std::vector<size_t> words(8);
      std::vector<uint32_t> operand(8), compare(8);
      for (unsigned lane = 0; lane < 8; lane++) {
        const uint32_t x = atomic ? lane % 4 : (lane * 3) % 4, y = atomic ? 0 : (lane / 2) % 2;
        const uint32_t layer = r.array ? (atomic ? 1 : lane % 2) : 0;
        words[lane] = ((size_t(layer) * 2 + y) * 4 + x) * 8 * 4;
        operand[lane] = lane * 0x1111u + 7;
        // The compare value: the texel's word for lanes 0 and 5, another for the others.
        compare[lane] = lane == 0 || lane == 5 ? img.texels[words[lane]] : lane;
        ic.divergent_inputs[1].push_back({x, y, layer, 0});
        ic.divergent_inputs[2].push_back({0});
        if (swap) {
          ic.divergent_inputs[3].push_back({compare[lane]});
          ic.divergent_inputs[4].push_back({operand[lane]});
        } else {
          ic.divergent_inputs[3].push_back({operand[lane], lane + 1, ~lane, lane << 20});
        }
      }
      // What the atomics leave, in lane order.
      std::vector<uint32_t> texels = img.texels, olds(8);
      for (unsigned lane = 0; lane < 8 && atomic; lane++) {
        uint32_t &t = texels[words[lane]];
        olds[lane] = t;
        switch (r.atomic) {
        case nir_atomic_op_iadd: t += r.increment ? 1 : operand[lane]; break;
        case nir_atomic_op_umax: t = std::max(t, operand[lane]); break;
        case nir_atomic_op_xchg: t = operand[lane]; break;
        default: t = t == compare[lane] ? operand[lane] : t; break;
        }
      }
      interp_result ir;
      if (!atomic) {
        ir = interp_run(f.nir, ic);
        ASSERT_EQ(ir.status, interp_ok) << ir.message;
        texels = ir.images[0].texels;
      }
      f.translate();
      ASSERT_FALSE(f.v->failed) << f.v->fail_message;
      // The scalar runs: the logical messages, then the lowered sends.
      for (bool lowered : {false, true}) {
        SCOPED_TRACE(lowered ? "lowered" : "logical");
        if (lowered) {
          pav_backend_shader_ensure_cfg(f.v);
          ASSERT_TRUE(pav_fs_lower_logical_sends(f.v));
          EXPECT_TRUE(with_opcode(f, PAV_OPCODE_TYPED_SURFACE_READ_LOGICAL).empty());
        }
        scalar_interp_memory mem;
        mem.images = ic.images;
        scalar_interp_config cfg = f.scalar_config(ic, &mem);
        // The fragment payload's pixel enables (dword 7 of g1), which the header carries.
        cfg.grf_init.assign(3 * 32, 0);
        cfg.grf_init[32 + 28] = cfg.grf_init[32 + 29] = 0xff;
        const scalar_interp_result sr = scalar_interp_run(f.program(), cfg);
        ASSERT_TRUE(sr.ok) << sr.message;
        EXPECT_EQ(mem.images[0].texels, texels);
        if (!atomic && !store)
          f.expect_same_outputs(ir, sr, cfg);
        for (unsigned lane = 0; lane < 8 && atomic; lane++)
          EXPECT_EQ(uint32_t(f.scalar_output(sr, 0, lane, 0)), olds[lane]) << "lane " << lane;
      }
      if (::testing::Test::HasFailure())
        return;
    }
}

TEST(IntrinsicTranslate, RawImagesAndImageSizes) {
  intrinsic_fixture f;
  nir_intrinsic_insn *ld =
      f.intrinsic(nir_intrinsic_image_load_raw_korva, {f.imm(1), f.input(1)}, 3, 32);
  f.output(0, &ld->def);
  nir_intrinsic_insn *st =
      f.intrinsic(nir_intrinsic_image_store_raw_korva, {f.imm(1), f.input(1), f.input(3, 2)}, 2);
  (void)st;
  nir_intrinsic_insn *size = f.intrinsic(nir_intrinsic_image_size, {f.imm(4), f.imm(0)}, 3, 32);
  f.output(1, &size->def);
  f.translate();
  ASSERT_FALSE(f.v->failed) << f.v->fail_message;
  const auto reads = with_opcode(f, PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_TRUE(is_imm_ud(reads[0]->src[PAV_SURFACE_LOGICAL_SRC_IMM_DIMS], 1));
  EXPECT_TRUE(is_imm_ud(reads[0]->src[PAV_SURFACE_LOGICAL_SRC_IMM_ARG], 3));
  EXPECT_EQ(reads[0]->size_written, 3u * 8 * 4);
  const auto writes = with_opcode(f, PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_TRUE(is_imm_ud(writes[0]->src[PAV_SURFACE_LOGICAL_SRC_ALLOW_SAMPLE_MASK], 1));
  const auto sizes = with_opcode(f, PAV_OPCODE_IMAGE_SIZE_LOGICAL);
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0]->exec_size, 8);
  EXPECT_TRUE(sizes[0]->no_mask);
  EXPECT_EQ(sizes[0]->size_written, 128u);
  EXPECT_EQ(sizes[0]->sources, PAV_TEX_LOGICAL_NUM_SRCS);
  EXPECT_EQ(sizes[0]->src[PAV_TEX_LOGICAL_SRC_COORD_COMPONENTS].hw.file, PAV_IMMEDIATE_VALUE);
}

TEST(IntrinsicTranslate, StorageBufferSizeAgreesWithTheIrInterpreter) {
  // The interpreter's surface reports the byte size itself, without padding bits: sizes of
  // whole dwords.
  for (unsigned size : {64u, 4u, 36u}) {
    SCOPED_TRACE(size);
    intrinsic_fixture f;
    f.output(0, &f.intrinsic(nir_intrinsic_get_ssbo_size, {f.imm(0)})->def);
    interp_config ic;
    ic.workgroup_size[0] = 8;
    ic.ssbos.push_back({0, 0, 0, std::vector<uint8_t>(size)});
    scalar_interp_memory mem;
    const both_runs r = run_both(f, ic, &mem);
    ASSERT_TRUE(r.sr.ok);
    f.expect_same_outputs(r.ir, r.sr, r.cfg);
    const auto q = with_opcode(f, PAV_OPCODE_GET_BUFFER_SIZE);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0]->mlen, 1);
    EXPECT_EQ(q[0]->size_written, 128u);
  }
}

TEST(IntrinsicTranslate, ResourcesRegistersOutputsRelocationsAndTheClock) {
  // A vertex shader: its outputs are the shared translation's (a fragment shader's are its own).
  intrinsic_fixture f("gen80", 8, ZORN_SHADER_VERTEX);
  // A bindless resource routes its buffer's accesses to the handle; non-uniform never rebuilds.
  nir_intrinsic_insn *res = f.intrinsic(nir_intrinsic_resource_korva, {f.imm(0), f.imm(3)});
  nir_intrinsic_set_resource_access_korva(res, PAV_RESOURCE_ACCESS_BINDLESS);
  nir_intrinsic_set_desc_set(res, 1);
  nir_intrinsic_set_binding(res, 2);
  nir_intrinsic_set_resource_block_korva(res, 9);
  nir_intrinsic_insn *nonuniform =
      f.intrinsic(nir_intrinsic_resource_korva, {f.imm(0), f.input(1)});
  nir_intrinsic_set_resource_access_korva(nonuniform, PAV_RESOURCE_ACCESS_NON_UNIFORM);
  nir_intrinsic_insn *ld = f.intrinsic(nir_intrinsic_load_ssbo, {&res->def, f.imm(0)});
  set_align(ld, 4);
  nir_intrinsic_insn *ld_nonuniform =
      f.intrinsic(nir_intrinsic_load_ssbo, {&nonuniform->def, f.imm(0)});
  set_align(ld_nonuniform, 4);
  nir_intrinsic_insn *reloc = f.intrinsic(nir_intrinsic_load_reloc_const_korva, {});
  nir_intrinsic_set_param_idx(reloc, 12);
  nir_intrinsic_insn *clock = f.intrinsic(nir_intrinsic_shader_clock, {}, 2, 32);
  f.output(0, &clock->def);
  f.v->output_regs[3] = pav_scalar_builder_vgrf_f(f.v, 8, 8);
  nir_intrinsic_insn *out = f.intrinsic(nir_intrinsic_store_output, {f.input(2, 2), f.imm(1)}, 2);
  nir_intrinsic_set_base(out, 3);
  nir_intrinsic_set_component(out, 1);
  nir_intrinsic_set_write_mask(out, 3);
  f.translate();
  ASSERT_FALSE(f.v->failed) << f.v->fail_message;
  const auto reads = with_opcode(f, PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0]->annotation_ir, &ld->insn);
  EXPECT_TRUE(is_bad(reads[0]->src[PAV_SURFACE_LOGICAL_SRC_SURFACE]));
  EXPECT_FALSE(is_bad(reads[0]->src[PAV_SURFACE_LOGICAL_SRC_SURFACE_HANDLE]));
  // The non-uniform resource's index is never rebuilt: the access makes the value uniform.
  const auto nonuniform_access = f.insns_for(&ld_nonuniform->def);
  ASSERT_EQ(nonuniform_access.size(), 3u);
  EXPECT_EQ(nonuniform_access[0]->opcode, unsigned(PAV_OPCODE_FIND_LIVE_CHANNEL));
  EXPECT_EQ(nonuniform_access[1]->opcode, unsigned(PAV_OPCODE_BROADCAST));
  EXPECT_EQ(nonuniform_access[1]->src[0].hw.nr, f.input_value_reg(1).hw.nr);
  EXPECT_EQ(reads[1]->src[PAV_SURFACE_LOGICAL_SRC_SURFACE].hw.nr, nonuniform_access[1]->dst.hw.nr);
  const auto relocs = with_opcode(f, PAV_OPCODE_MOV_RELOC_IMM);
  ASSERT_EQ(relocs.size(), 1u);
  EXPECT_EQ(relocs[0]->exec_size, 1);
  EXPECT_TRUE(is_imm_ud(relocs[0]->src[0], 12));
  // The output: components 1 and 2 of slot 3 moved on by one vec4 (the constant offset 1).
  std::vector<const pav_scalar_insn *> out_moves;
  for (const pav_scalar_insn *i : with_opcode(f, PAV_OPCODE_MOV))
    if (i->dst.hw.file == PAV_VGRF && i->dst.hw.nr == f.v->output_regs[3].hw.nr)
      out_moves.push_back(i);
  ASSERT_EQ(out_moves.size(), 2u);
  EXPECT_EQ(out_moves[0]->dst.offset, (4 + 1) * 32);
  EXPECT_EQ(out_moves[1]->dst.offset, (4 + 2) * 32);

  // The clock: the timestamp's two dwords, read through the all-channels width-4 move.
  intrinsic_fixture c;
  nir_intrinsic_insn *k = c.intrinsic(nir_intrinsic_shader_clock, {}, 2, 32);
  c.output(0, &k->def);
  c.translate();
  scalar_interp_config cfg = c.scalar_config({}, nullptr);
  cfg.timestamp = 0x123456789abcull;
  const scalar_interp_result r = scalar_interp_run(c.program(), cfg);
  ASSERT_TRUE(r.ok) << r.message;
  for (unsigned ch = 0; ch < 8; ch++) {
    EXPECT_EQ(c.scalar_output(r, 0, ch, 0), 0x56789abcu);
    EXPECT_EQ(c.scalar_output(r, 0, ch, 1), 0x1234u);
  }
}

// The record a resource leaves for the accesses that follow (its set, binding and block) is read
// only through the translation state, so this test keeps a state of its own.
TEST(IntrinsicTranslate, AResourceRecordsItsBindingInTheTranslationState) {
  translation_state_fixture f("gen80", 8, ZORN_SHADER_VERTEX);
  auto resource = [&](uint32_t index, uint32_t access) {
    nir_intrinsic_insn *in = nir_intrinsic_alloc(f.nir, nir_intrinsic_resource_korva);
    in->src[0].value = nir_builder_imm_int(&f.nb, 0, 32);
    in->src[1].value = nir_builder_imm_int(&f.nb, index, 32);
    in->num_components = 1;
    nir_value_setup(&in->insn, &in->def, 1, 32);
    nir_intrinsic_set_resource_access_korva(in, access);
    return in;
  };
  nir_intrinsic_insn *res = resource(3, PAV_RESOURCE_ACCESS_BINDLESS);
  nir_intrinsic_set_desc_set(res, 1);
  nir_intrinsic_set_binding(res, 2);
  nir_intrinsic_set_resource_block_korva(res, 9);
  nir_builder_emit_instr(&f.nb, &res->insn);
  nir_intrinsic_insn *nonuniform = resource(4, PAV_RESOURCE_ACCESS_NON_UNIFORM);
  nir_builder_emit_instr(&f.nb, &nonuniform->insn);
  f.start();
  f.ts.value_regs[res->src[1].value->index] = pav_scalar_builder_vgrf_ud(f.v, 8, 1);
  f.ts.value_regs[nonuniform->src[1].value->index] = pav_scalar_builder_vgrf_ud(f.v, 8, 1);
  pav_fs_emit_intrinsic(&f.ts, &f.ts.bld, res);
  pav_fs_emit_intrinsic(&f.ts, &f.ts.bld, nonuniform);
  ASSERT_FALSE(f.v->failed) << f.v->fail_message;
  const pav_fs_bind_info &b = f.ts.bind_infos[res->def.index];
  EXPECT_TRUE(b.valid);
  EXPECT_TRUE(b.bindless);
  EXPECT_EQ(b.set, 1u);
  EXPECT_EQ(b.binding, 2u);
  EXPECT_EQ(b.block, 9u);
  EXPECT_TRUE(is_imm_ud(f.ts.resource_regs[res->def.index], 3));
  EXPECT_TRUE(is_bad(f.ts.resource_regs[nonuniform->def.index]));
}

TEST(IntrinsicTranslate, AnIntrinsicOutsideTheSharedSetFailsNamingIt) {
  for (uint32_t id : {nir_intrinsic_load_frag_coord, nir_intrinsic_load_workgroup_id,
                      nir_intrinsic_bindless_image_load_raw_korva, nir_intrinsic_load_ubo_vec4}) {
    intrinsic_fixture f;
    std::vector<nir_value *> srcs;
    for (unsigned i = 0; i < nir_intrinsic_table[id].num_srcs; i++)
      srcs.push_back(f.imm(0));
    f.intrinsic(id, srcs, 1, 32);
    f.translate();
    EXPECT_TRUE(f.v->failed);
    ASSERT_NE(f.v->fail_message, nullptr);
    EXPECT_NE(std::string(f.v->fail_message).find(nir_intrinsic_table[id].name), std::string::npos)
        << f.v->fail_message;
  }
}

TEST(IntrinsicTranslate, AUniformBufferElementAcrossTwoBlocksFailsTheCompile) {
  // A double at 60 (a 4-byte aligned scalar layout allows it) has no 64-byte block holding it:
  // the compile fails instead of pulling runs of no component for ever.
  intrinsic_fixture f("gen80");
  f.output(0, &f.intrinsic(nir_intrinsic_load_ubo, {f.imm(0), f.imm(60)}, 1, 64)->def);
  f.translate();
  EXPECT_TRUE(f.v->failed);
  ASSERT_NE(f.v->fail_message, nullptr);
  EXPECT_NE(std::string(f.v->fail_message).find("crosses a 64-byte block"), std::string::npos);
  // At 56 it fits the first block.
  intrinsic_fixture g("gen80");
  g.output(0, &g.intrinsic(nir_intrinsic_load_ubo, {g.imm(0), g.imm(56)}, 1, 64)->def);
  g.translate();
  EXPECT_FALSE(g.v->failed);
  EXPECT_EQ(with_opcode(g, PAV_OPCODE_UNIFORM_PULL_CONST).size(), 1u);
}

// ---- Synchronisation -----------------------------------------------------------------------

constexpr uint32_t MODE_SHADER_OUT = 0x8, MODE_IMAGE = 0x10, MODE_SSBO = 0x200,
                   MODE_SHARED = 0x1000000, MODE_GLOBAL = 0x2000000;

struct fence_want {
  unsigned opcode, sfid;
  bool commit;
};

TEST(IntrinsicTranslate, FencesPerModeGenerationAndStage) {
  // The memory side of barriers and the interlock: which shared functions get a fence, where
  // the commit bit is set and when a scheduling fence (-1: none) waits on the fences.
  const unsigned FENCE = PAV_OPCODE_MEMORY_FENCE, LOCK = PAV_OPCODE_INTERLOCK;
  struct row {
    const char *name, *device;
    zorn_shader_stage stage;
    uint32_t id, scope, modes, shared_size;
    uint16_t local_x;
    bool variable;
    unsigned width;
    std::vector<fence_want> fences;
    int scheduling_sources;
  } rows[] = {
      {"no scope", "gen80", ZORN_SHADER_FRAGMENT, nir_intrinsic_barrier, SCOPE_NONE, MODE_SSBO | MODE_IMAGE, 0, 1, false, 8, {}, -1},
      {"image 7.0", "gen70", ZORN_SHADER_FRAGMENT, nir_intrinsic_barrier, SCOPE_WORKGROUP, MODE_IMAGE, 0, 1, false, 8, {{FENCE, 10, true}, {FENCE, 5, true}}, 2},
      {"image 7.5", "gen75", ZORN_SHADER_FRAGMENT, nir_intrinsic_barrier, SCOPE_WORKGROUP, MODE_IMAGE, 0, 1, false, 8, {{FENCE, 10, false}}, -1},
      {"image 8", "gen80", ZORN_SHADER_FRAGMENT, nir_intrinsic_barrier, SCOPE_WORKGROUP, MODE_IMAGE | MODE_SSBO, 0, 1, false, 16, {{FENCE, 10, false}}, -1},
      {"ssbo 7.0", "gen70", ZORN_SHADER_FRAGMENT, nir_intrinsic_barrier, SCOPE_WORKGROUP, MODE_SSBO, 0, 1, false, 8, {{FENCE, 10, false}}, -1},
      {"global", "gen80", ZORN_SHADER_FRAGMENT, nir_intrinsic_barrier, SCOPE_WORKGROUP, MODE_GLOBAL, 0, 1, false, 8, {{FENCE, 10, false}}, -1},
      {"outputs, fragment", "gen80", ZORN_SHADER_FRAGMENT, nir_intrinsic_barrier, SCOPE_WORKGROUP, MODE_SHADER_OUT, 0, 1, false, 8, {}, 0},
      {"outputs, tessellation control", "gen80", ZORN_SHADER_TESS_CTRL, nir_intrinsic_barrier, SCOPE_WORKGROUP, MODE_SHADER_OUT, 0, 1, false, 8, {{FENCE, 10, false}}, -1},
      {"shared, one thread", "gen80", ZORN_SHADER_COMPUTE, nir_intrinsic_barrier, SCOPE_WORKGROUP, MODE_SHARED, 64, 8, false, 8, {}, 0},
      {"shared, one SIMD16 thread", "gen80", ZORN_SHADER_COMPUTE, nir_intrinsic_barrier, SCOPE_WORKGROUP, MODE_SHARED, 64, 8, false, 16, {}, 0},
      {"shared, two threads", "gen80", ZORN_SHADER_COMPUTE, nir_intrinsic_barrier, SCOPE_WORKGROUP, MODE_SHARED, 64, 16, false, 8, {{FENCE, 10, false}}, -1},
      {"shared, variable size", "gen80", ZORN_SHADER_COMPUTE, nir_intrinsic_barrier, SCOPE_WORKGROUP, MODE_SHARED, 64, 8, true, 8, {{FENCE, 10, false}}, -1},
      {"shared, none declared", "gen80", ZORN_SHADER_COMPUTE, nir_intrinsic_barrier, SCOPE_WORKGROUP, MODE_SHARED, 0, 16, false, 8, {}, 0},
      {"begin interlock 8", "gen80", ZORN_SHADER_FRAGMENT, nir_intrinsic_begin_invocation_interlock, 0, 0, 0, 1, false, 8, {{LOCK, 10, false}}, -1},
      {"begin interlock 7.0", "gen70", ZORN_SHADER_FRAGMENT, nir_intrinsic_begin_invocation_interlock, 0, 0, 0, 1, false, 8, {{LOCK, 10, true}, {LOCK, 5, true}}, 2},
      {"end interlock 8", "gen80", ZORN_SHADER_FRAGMENT, nir_intrinsic_end_invocation_interlock, 0, 0, 0, 1, false, 8, {{FENCE, 10, true}}, 1},
      {"end interlock 7.0", "gen70", ZORN_SHADER_FRAGMENT, nir_intrinsic_end_invocation_interlock, 0, 0, 0, 1, false, 8, {{FENCE, 10, true}, {FENCE, 5, true}}, 2},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    intrinsic_fixture f(r.device, r.width, r.stage);
    f.nir->info.shared_size = r.shared_size;
    f.nir->info.workgroup_size_variable = r.variable;
    if (r.stage == ZORN_SHADER_COMPUTE) {
      auto *cs = f.data<pav_compute_program_info>();
      cs->local_size[0] = r.local_x;
      cs->local_size[1] = cs->local_size[2] = 1;
    }
    nir_intrinsic_insn *in = f.intrinsic(r.id, {});
    if (r.id == nir_intrinsic_barrier) {
      // The memory side only: no execution scope.
      nir_intrinsic_set_execution_scope(in, SCOPE_NONE);
      nir_intrinsic_set_memory_scope(in, r.scope);
      nir_intrinsic_set_memory_modes(in, r.modes);
    }
    f.translate();
    ASSERT_FALSE(f.v->failed) << f.v->fail_message;
    std::vector<const pav_scalar_insn *> fences;
    const pav_scalar_insn *scheduling = nullptr;
    for (const pav_scalar_insn *i : f.program().insns) {
      if (i->opcode == PAV_OPCODE_MEMORY_FENCE || i->opcode == PAV_OPCODE_INTERLOCK)
        fences.push_back(i);
      if (i->opcode == PAV_OPCODE_SCHEDULING_FENCE)
        scheduling = i;
    }
    ASSERT_EQ(fences.size(), r.fences.size());
    for (size_t k = 0; k < fences.size(); k++) {
      EXPECT_EQ(fences[k]->opcode, r.fences[k].opcode) << k;
      EXPECT_EQ(fences[k]->sfid, r.fences[k].sfid) << k;
      EXPECT_TRUE(is_imm_ud(fences[k]->src[1], r.fences[k].commit ? 1 : 0)) << k;
      EXPECT_EQ(fences[k]->exec_size, 8);
    }
    if (r.scheduling_sources < 0) {
      EXPECT_EQ(scheduling, nullptr);
    } else {
      ASSERT_NE(scheduling, nullptr);
      EXPECT_EQ(scheduling->sources, unsigned(r.scheduling_sources));
      EXPECT_EQ(scheduling->exec_size, 1);
      EXPECT_TRUE(scheduling->no_mask);
      for (int k = 0; k < r.scheduling_sources; k++)
        EXPECT_EQ(scheduling->src[k].hw.nr, fences[k]->dst.hw.nr);
    }
    // The fences run: each completes and the scheduling fence finds their registers written.
    const scalar_interp_result res = scalar_interp_run(f.program(), f.scalar_config({}, nullptr));
    ASSERT_TRUE(res.ok) << res.message;
    EXPECT_EQ(res.state.fences, r.fences.size());
  }
}

// ---- Compute -------------------------------------------------------------------------------

void set_local_size(intrinsic_fixture &f, uint32_t x, uint32_t y = 1, uint32_t z = 1) {
  auto *cs = f.data<pav_compute_program_info>();
  cs->local_size[0] = x;
  cs->local_size[1] = y;
  cs->local_size[2] = z;
}

nir_intrinsic_insn *workgroup_barrier(intrinsic_fixture &f, uint32_t memory_scope,
                                      uint32_t modes) {
  nir_intrinsic_insn *b = f.intrinsic(nir_intrinsic_barrier, {});
  nir_intrinsic_set_execution_scope(b, SCOPE_WORKGROUP);
  nir_intrinsic_set_memory_scope(b, memory_scope);
  nir_intrinsic_set_memory_modes(b, modes);
  return b;
}

TEST(IntrinsicTranslate, ComputeBarrierMessageOrASchedulingFence) {
  // 8x1x1 at SIMD8 fits one thread: a scheduling fence and uses_barrier clear; 16x1x1 at SIMD8
  // and any variable size send the barrier message with the barrier id of g0.2 bits 24 to 27.
  const struct {
    uint32_t x, y;
    bool variable;
    unsigned width;
    bool message;
  } rows[] = {{8, 1, false, 8, false},  {16, 1, false, 8, true}, {4, 4, false, 16, false},
              {4, 5, false, 16, true},  {2, 1, true, 8, true},   {32, 1, false, 32, false}};
  for (const auto &r : rows) {
    SCOPED_TRACE(std::to_string(r.x) + "x" + std::to_string(r.y) + " SIMD" +
                 std::to_string(r.width) + (r.variable ? " variable" : ""));
    intrinsic_fixture f("gen80", r.width, ZORN_SHADER_COMPUTE);
    set_local_size(f, r.x, r.y);
    f.nir->info.workgroup_size_variable = r.variable;
    workgroup_barrier(f, SCOPE_NONE, 0);
    f.translate();
    const auto barriers = with_opcode(f, PAV_OPCODE_BARRIER);
    const auto fences = with_opcode(f, PAV_OPCODE_SCHEDULING_FENCE);
    EXPECT_EQ(f.data<pav_compute_program_info>()->uses_barrier, r.message ? 1 : 0);
    if (!r.message) {
      EXPECT_TRUE(barriers.empty());
      ASSERT_EQ(fences.size(), 1u);
      EXPECT_EQ(fences[0]->sources, 0);
      EXPECT_TRUE(is_bad(fences[0]->dst));
      continue;
    }
    ASSERT_EQ(barriers.size(), 1u);
    EXPECT_TRUE(fences.empty());
    EXPECT_TRUE(barriers[0]->no_mask);
    const auto ands = with_opcode(f, PAV_OPCODE_AND);
    ASSERT_EQ(ands.size(), 1u);
    EXPECT_TRUE(is_imm_ud(ands[0]->src[1], 0x0f000000u));
    EXPECT_EQ(ands[0]->exec_size, 1);
    EXPECT_EQ(ands[0]->src[0].hw.file, PAV_GENERAL_REGISTER_FILE);
    EXPECT_EQ(ands[0]->dst.offset, 8);
  }
}

TEST(IntrinsicTranslate, ComputeThreadsMeetAtTheBarrier) {
  // A workgroup of 16 invocations in two SIMD8 threads: each stores its value into shared
  // memory, waits at the barrier and reads its neighbour's, across the threads; the same as
  // the IR interpreter's workgroup. Both threads send the barrier id of their g0.2.
  intrinsic_fixture f("gen80", 8, ZORN_SHADER_COMPUTE);
  set_local_size(f, 16);
  f.nir->info.shared_size = 64;
  nir_value *value = f.input(0);
  nir_intrinsic_insn *st = f.intrinsic(nir_intrinsic_store_shared, {value, f.input(1)});
  nir_intrinsic_set_write_mask(st, 1);
  set_align(st, 4);
  workgroup_barrier(f, SCOPE_WORKGROUP, MODE_SHARED);
  nir_intrinsic_insn *ld = f.intrinsic(nir_intrinsic_load_shared, {f.input(2)});
  set_align(ld, 4);
  f.output(0, &ld->def);
  interp_config ic;
  ic.workgroup_size[0] = 16;
  ic.shared.assign(64, 0);
  for (unsigned lane = 0; lane < 16; lane++) {
    ic.divergent_inputs[0].push_back({0x700 + lane * 3});
    ic.divergent_inputs[1].push_back({lane * 4});
    ic.divergent_inputs[2].push_back({((lane + 5) % 16) * 4});
  }
  const interp_result ir = interp_run(f.nir, ic);
  ASSERT_EQ(ir.status, interp_ok) << ir.message;
  f.translate();
  ASSERT_FALSE(f.v->failed);
  scalar_interp_memory mem;
  mem.shared.assign(64, 0);
  std::vector<scalar_interp_config> threads;
  for (unsigned t = 0; t < 2; t++) {
    scalar_interp_config cfg = f.scalar_config(ic, &mem, 8 * t);
    cfg.grf_init.assign(32, 0);
    const uint32_t g0_2 = 0x03000000u | 0x1234u; // barrier id 3 and other bits
    memcpy(cfg.grf_init.data() + 8, &g0_2, 4);
    threads.push_back(cfg);
  }
  const auto results = scalar_interp_run_workgroup(f.program(), threads);
  for (unsigned t = 0; t < 2; t++) {
    SCOPED_TRACE(t);
    ASSERT_TRUE(results[t].ok) << results[t].message;
    f.expect_same_outputs(ir, results[t], threads[t], 8 * t);
    ASSERT_EQ(results[t].state.barriers.size(), 1u);
    EXPECT_EQ(results[t].state.barriers[0], 0x03000000u);
  }
  EXPECT_EQ(mem.shared, ir.shared);
}

TEST(IntrinsicTranslate, TheWorkgroupRunnerCatchesThreadsThatMissABarrier) {
  // Both threads pass the barrier; then one thread stops before it (it reads a register nothing
  // wrote under its flag), a hang on hardware: every thread's result fails.
  intrinsic_fixture f("gen80", 8, ZORN_SHADER_COMPUTE);
  f.assemble("mov(8) vgrf0:UD, 0u\n"
             "(+f0.0) mov(8) vgrf1:UD, vgrf2:UD\n"
             "barrier(8) null:UD, vgrf0:UD\n");
  const scalar_interp_config quiet = f.config();
  scalar_interp_config loud = f.config();
  loud.flags[0] = 0xff;
  const auto both = scalar_interp_run_workgroup(f.program(), {quiet, quiet});
  EXPECT_TRUE(both[0].ok && both[1].ok) << both[0].message;
  const auto results = scalar_interp_run_workgroup(f.program(), {quiet, loud});
  EXPECT_FALSE(results[0].ok);
  EXPECT_NE(results[0].message.find("different numbers of barriers"), std::string::npos)
      << results[0].message;
}

TEST(IntrinsicTranslate, ComputeWorkgroupIdsCountsAndSharedAtomics) {
  // The workgroup id from its system-value register, the counts from binding-table entry 0
  // (uses_num_work_groups set), shared atomics in channel order: as the IR interpreter gives.
  intrinsic_fixture f("gen80", 8, ZORN_SHADER_COMPUTE);
  set_local_size(f, 8);
  f.nir->info.shared_size = 16;
  f.output(0, &f.intrinsic(nir_intrinsic_load_workgroup_id, {}, 3, 32)->def);
  nir_intrinsic_insn *counts = f.intrinsic(nir_intrinsic_load_num_workgroups, {}, 3, 32);
  f.output(1, &counts->def);
  nir_intrinsic_insn *atomic =
      f.intrinsic(nir_intrinsic_shared_atomic, {f.input(1), f.input(0)}, 1, 32);
  nir_intrinsic_set_atomic_op(atomic, nir_atomic_op_iadd);
  nir_intrinsic_set_base(atomic, 4);
  f.output(2, &atomic->def);
  interp_config ic;
  ic.workgroup_size[0] = 8;
  ic.workgroup_id[0] = 3, ic.workgroup_id[1] = 5, ic.workgroup_id[2] = 7;
  ic.num_workgroups[0] = 4, ic.num_workgroups[1] = 2, ic.num_workgroups[2] = 9;
  ic.shared.assign(16, 0);
  for (unsigned lane = 0; lane < 8; lane++) {
    ic.divergent_inputs[0].push_back({lane * 10 + 1});
    ic.divergent_inputs[1].push_back({lane % 2 ? 0u : 8u});
  }
  const interp_result ir = interp_run(f.nir, ic);
  ASSERT_EQ(ir.status, interp_ok) << ir.message;
  f.translate();
  ASSERT_FALSE(f.v->failed) << f.v->fail_message;
  EXPECT_EQ(f.data<pav_compute_program_info>()->uses_num_work_groups, 1);
  scalar_interp_memory mem;
  mem.shared.assign(16, 0);
  mem.ssbos.push_back({0, 0, 0, bytes_of(std::vector<uint32_t>{4, 2, 9})});
  scalar_interp_config cfg = f.scalar_config(ic, &mem);
  // The thread's payload: the workgroup id in dwords 1, 6 and 7 of g0.
  std::vector<uint32_t> g0(8, 0);
  g0[1] = ic.workgroup_id[0], g0[6] = ic.workgroup_id[1], g0[7] = ic.workgroup_id[2];
  cfg.grf_init = bytes_of(g0);
  cfg.uniforms.assign(64, 0);
  const scalar_interp_result sr = scalar_interp_run(f.program(), cfg);
  ASSERT_TRUE(sr.ok) << sr.message;
  f.expect_same_outputs(ir, sr, cfg);
  EXPECT_EQ(mem.shared, ir.shared);
  const auto reads = with_opcode(f, PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_TRUE(is_imm_ud(reads[0]->src[PAV_SURFACE_LOGICAL_SRC_SURFACE], 0));
  EXPECT_TRUE(is_imm_ud(reads[0]->src[PAV_SURFACE_LOGICAL_SRC_IMM_ARG], 3));
  EXPECT_EQ(reads[0]->size_written, 3u * 8 * 4);

  // The subgroup id: a move of its push parameter's uniform.
  intrinsic_fixture g("gen80", 16, ZORN_SHADER_COMPUTE);
  g.intrinsic(nir_intrinsic_load_subgroup_id, {}, 1, 32);
  g.translate();
  ASSERT_EQ(uniform_moves(g).size(), 1u);
  EXPECT_EQ(uniform_moves(g)[0]->dst.hw.type, PAV_TYPE_UD);
  EXPECT_EQ(uniform_moves(g)[0]->exec_size, 16);
}

TEST(IntrinsicTranslate, SharedAddressesAndSixteenBitStores) {
  // base 0 uses the offset register itself; another base adds it; a 16-bit store goes through
  // a UD temporary and a byte-scattered write of 16 bits.
  for (int32_t base : {0, 12}) {
    intrinsic_fixture f("gen80", 8, ZORN_SHADER_COMPUTE);
    nir_value *offset = f.input(1);
    nir_intrinsic_insn *ld = f.intrinsic(nir_intrinsic_load_shared, {offset});
    set_align(ld, 4);
    nir_intrinsic_set_base(ld, base);
    nir_intrinsic_insn *st = f.intrinsic(nir_intrinsic_store_shared, {f.input(0, 1, 16), offset});
    nir_intrinsic_set_write_mask(st, 1);
    set_align(st, 2);
    nir_intrinsic_set_base(st, base);
    f.translate();
    EXPECT_EQ(with_opcode(f, PAV_OPCODE_ADD).size(), base ? 2u : 0u);
    const auto reads = with_opcode(f, PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL);
    ASSERT_EQ(reads.size(), 1u);
    if (!base) {
      EXPECT_EQ(reads[0]->src[PAV_SURFACE_LOGICAL_SRC_ADDRESS].hw.nr,
                f.input_value_reg(1).hw.nr);
    }
    const auto writes = with_opcode(f, PAV_OPCODE_BYTE_SCATTERED_WRITE_LOGICAL);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_TRUE(is_imm_ud(writes[0]->src[PAV_SURFACE_LOGICAL_SRC_IMM_ARG], 16));
    EXPECT_TRUE(is_imm_ud(writes[0]->src[PAV_SURFACE_LOGICAL_SRC_SURFACE], 254));
    EXPECT_EQ(writes[0]->src[PAV_SURFACE_LOGICAL_SRC_DATA].hw.type, PAV_TYPE_UD);
  }
}

// ---- Tessellation control -------------------------------------------------------------------

// A tessellation-control visitor with a payload of VGRFs: the patch's URB handle, the
// primitive id and the input handles (32 registers: one per vertex in multi-patch dispatch,
// one dword per vertex in single-patch dispatch), and the invocation ids.
struct tcs_fixture : intrinsic_fixture {
  explicit tcs_fixture(unsigned dispatch_mode = 0, uint32_t instances = 1,
                       uint32_t input_vertices = 3)
      : intrinsic_fixture("gen80", 8, ZORN_SHADER_TESS_CTRL) {
    data<pav_tcs_program_info>()->base.dispatch_mode = dispatch_mode;
    data<pav_tcs_program_info>()->instances = instances;
    key_as<pav_tcs_program_key>()->input_vertices = input_vertices;
    payload = new pav_tcs_thread_payload;
    v->payload = payload;
    payload->patch_urb_output = pav_scalar_builder_vgrf_ud(v, 8, 1);
    payload->primitive_id = pav_scalar_builder_vgrf_ud(v, 8, 1);
    payload->icp_handle_start = pav_scalar_builder_vgrf_ud(v, 8, 32);
    v->tcs_invocation_id = pav_scalar_builder_vgrf_ud(v, 8, 1);
  }
  pav_tcs_thread_payload *payload;

  // The payload's handles: the patch entry 7, input vertex k of channel ch is entry 100 + k in
  // single-patch dispatch (one per vertex), 100 + 8k + ch in multi-patch dispatch; invocation
  // ids 0 to 7.
  scalar_interp_config run_config(const interp_config &ic, bool multi) const {
    scalar_interp_config cfg = scalar_config(ic, nullptr);
    cfg.vgrf_init[payload->patch_urb_output.hw.nr] = bytes_of(std::vector<uint32_t>(8, 7));
    cfg.vgrf_init[payload->primitive_id.hw.nr] = bytes_of(std::vector<uint32_t>(8, 42));
    std::vector<uint32_t> icp(256);
    for (unsigned k = 0; k < 32; k++)
      for (unsigned ch = 0; ch < 8; ch++)
        icp[k * 8 + ch] = multi ? 100 + 8 * k + ch : k * 8 + ch < 32 ? 100 + k * 8 + ch : 0;
    cfg.vgrf_init[payload->icp_handle_start.hw.nr] = bytes_of(icp);
    std::vector<uint32_t> ids(8);
    for (unsigned ch = 0; ch < 8; ch++)
      ids[ch] = ch;
    cfg.vgrf_init[v->tcs_invocation_id.hw.nr] = bytes_of(ids);
    for (uint32_t h = 100; h < 100 + 8 * 32; h++) {
      std::vector<uint32_t> entry(64);
      for (unsigned d = 0; d < 64; d++)
        entry[d] = h * 1000 + d;
      cfg.urb_init[h] = entry;
    }
    std::vector<uint32_t> patch(64);
    for (unsigned d = 0; d < 64; d++)
      patch[d] = 7000 + d;
    cfg.urb_init[7] = patch;
    return cfg;
  }
};

nir_intrinsic_insn *io(intrinsic_fixture &f, uint32_t id, std::vector<nir_value *> srcs,
                       unsigned components, uint32_t base, uint32_t component) {
  nir_intrinsic_insn *in = f.intrinsic(id, srcs, components, 32);
  nir_intrinsic_set_base(in, int32_t(base));
  nir_intrinsic_set_component(in, int32_t(component));
  return in;
}

TEST(IntrinsicTranslate, TessControlBarrierMessage) {
  // Three threads per patch: the payload's dword 2 holds g0.2 bits 13 to 16 moved to 24 to 27,
  // the count 3 << 9 and bit 15; the threads meet in lockstep. A one-thread patch sends none,
  // but the memory side stays.
  tcs_fixture f(0, 3);
  workgroup_barrier(f, SCOPE_NONE, 0);
  f.translate();
  const auto ors = with_opcode(f, PAV_OPCODE_OR);
  ASSERT_EQ(ors.size(), 1u);
  EXPECT_TRUE(is_imm_ud(ors[0]->src[1], 3u << 9 | 0x8000));
  ASSERT_EQ(with_opcode(f, PAV_OPCODE_BARRIER).size(), 1u);
  std::vector<scalar_interp_config> threads;
  for (unsigned t = 0; t < 3; t++) {
    scalar_interp_config cfg = f.run_config({}, false);
    cfg.grf_init.assign(32, 0);
    const uint32_t g0_2 = 0xffff0000u | 0xa000u | t; // bits 13 to 16: 0x5; noise around them
    memcpy(cfg.grf_init.data() + 8, &g0_2, 4);
    threads.push_back(cfg);
  }
  const auto results = scalar_interp_run_workgroup(f.program(), threads);
  for (const auto &r : results) {
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(r.state.barriers.size(), 1u);
    EXPECT_EQ(r.state.barriers[0], ((0xffffa000u & 0x1e000u) << 11) | 0x8600u);
  }

  tcs_fixture one(0, 1);
  workgroup_barrier(one, SCOPE_WORKGROUP, MODE_SHADER_OUT);
  one.translate();
  EXPECT_TRUE(with_opcode(one, PAV_OPCODE_BARRIER).empty());
  EXPECT_EQ(with_opcode(one, PAV_OPCODE_MEMORY_FENCE).size(), 1u);
}

TEST(IntrinsicTranslate, TessControlInputControlPoints) {
  // Input vertices by constant and by per-channel index in both dispatch modes, the
  // invocation-id shortcut of a one-instance patch, components from 1, per-slot offsets, and
  // the point size from the header slot; each read run against the URB entries.
  enum vertex_kind { CONSTANT, INVOCATION, INDIRECT };
  const struct {
    const char *name;
    unsigned mode;
    uint32_t instances, input_vertices;
    vertex_kind vertex;
    uint32_t base, component;
    unsigned n;
    bool per_slot;
    unsigned indirect_moves;
    uint32_t length;
  } rows[] = {
      {"single, constant", 0, 1, 3, CONSTANT, 2, 0, 4, false, 0, 0},
      {"single, invocation id", 0, 1, 3, INVOCATION, 1, 0, 2, false, 0, 0},
      {"single, invocation id, two instances", 0, 2, 3, INVOCATION, 1, 0, 2, false, 1, 128},
      {"single, indirect", 0, 1, 3, INDIRECT, 3, 1, 2, false, 1, 128},
      {"multi, constant", 2, 1, 3, CONSTANT, 1, 0, 3, false, 0, 0},
      {"multi, indirect", 2, 1, 3, INDIRECT, 2, 2, 2, false, 1, 96},
      {"multi, indirect, any vertex count", 2, 1, 0, INDIRECT, 2, 0, 1, false, 1, 1024},
      {"single, per-slot offsets", 0, 1, 3, CONSTANT, 1, 0, 4, true, 0, 0},
      {"header slot: the point size", 0, 1, 3, CONSTANT, 0, 0, 1, false, 0, 0},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    tcs_fixture f(r.mode, r.instances, r.input_vertices);
    nir_value *vertex = r.vertex == CONSTANT     ? f.imm(2)
                        : r.vertex == INVOCATION ? &f.intrinsic(nir_intrinsic_load_invocation_id, {})->def
                                                 : f.input(5);
    nir_value *offset = r.per_slot ? f.input(6) : f.imm(0);
    nir_intrinsic_insn *in = io(f, nir_intrinsic_load_per_vertex_input, {vertex, offset}, r.n,
                                r.base, r.component);
    f.output(0, &in->def);
    f.translate();
    ASSERT_FALSE(f.v->failed) << f.v->fail_message;
    EXPECT_EQ(with_opcode(f, PAV_OPCODE_MOV_INDIRECT).size(), r.indirect_moves);
    if (r.indirect_moves) {
      EXPECT_TRUE(is_imm_ud(with_opcode(f, PAV_OPCODE_MOV_INDIRECT)[0]->src[2], r.length));
    }
    const auto reads = with_opcode(f, PAV_OPCODE_URB_READ_LOGICAL);
    ASSERT_EQ(reads.size(), 1u);
    const bool header = r.base == 0 && !r.per_slot;
    EXPECT_EQ(reads[0]->offset, r.base);
    EXPECT_EQ(reads[0]->size_written, header ? 128u : (r.component + r.n) * 4u * 8);
    EXPECT_EQ(is_bad(reads[0]->src[1]), !r.per_slot);
    if (r.vertex == INVOCATION && r.instances == 1) {
      EXPECT_EQ(reads[0]->src[0].hw.nr, f.payload->icp_handle_start.hw.nr);
    }

    interp_config ic;
    std::vector<uint32_t> vertices(8), slots(8);
    for (unsigned ch = 0; ch < 8; ch++) {
      vertices[ch] = (ch * 5 + 1) % 3;
      slots[ch] = ch % 2;
      ic.divergent_inputs[5].push_back({vertices[ch]});
      ic.divergent_inputs[6].push_back({slots[ch]});
    }
    const scalar_interp_config cfg = f.run_config(ic, r.mode == 2);
    const scalar_interp_result res = scalar_interp_run(f.program(), cfg);
    ASSERT_TRUE(res.ok) << res.message;
    for (unsigned ch = 0; ch < 8; ch++) {
      const uint32_t k = r.vertex == CONSTANT ? 2 : r.vertex == INVOCATION ? ch : vertices[ch];
      const uint32_t handle = r.mode == 2 ? 100 + 8 * k + ch : 100 + k;
      const uint32_t slot = r.base + (r.per_slot ? slots[ch] : 0);
      for (unsigned c = 0; c < r.n; c++) {
        const uint32_t d = header ? 3 : 4 * slot + r.component + c;
        EXPECT_EQ(f.scalar_output(res, 0, ch, c), handle * 1000 + d) << "channel " << ch;
      }
    }
  }
}

TEST(IntrinsicTranslate, TessControlPatchOutputsReadAndWritten) {
  // Reads of the patch's outputs: a constant offset copies the handle first, per-slot offsets
  // read through the payload's handle; one register per component. Writes: the mask shifted by
  // the first component into the channel mask (none for all four), holes left BAD.
  for (bool per_slot : {false, true}) {
    SCOPED_TRACE(per_slot);
    tcs_fixture f;
    nir_value *offset = per_slot ? f.input(6) : f.imm(0);
    nir_intrinsic_insn *in = io(f, nir_intrinsic_load_output, {offset}, 2, 3, 1);
    f.output(0, &in->def);
    f.translate();
    const auto reads = with_opcode(f, PAV_OPCODE_URB_READ_LOGICAL);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0]->size_written, 3u * 32);
    EXPECT_EQ(reads[0]->src[0].hw.nr == f.payload->patch_urb_output.hw.nr, per_slot);
    interp_config ic;
    for (unsigned ch = 0; ch < 8; ch++)
      ic.divergent_inputs[6].push_back({ch % 3});
    const scalar_interp_result res = scalar_interp_run(f.program(), f.run_config(ic, false));
    ASSERT_TRUE(res.ok) << res.message;
    for (unsigned ch = 0; ch < 8; ch++)
      for (unsigned c = 0; c < 2; c++)
        EXPECT_EQ(f.scalar_output(res, 0, ch, c),
                  7000 + 4 * (3 + (per_slot ? ch % 3 : 0)) + 1 + c);
  }

  const struct {
    uint32_t mask, component;
    uint32_t channel_mask; // 0: none (BAD)
    unsigned components;
    std::vector<bool> bad;
  } rows[] = {
      {0b1010, 0, 0xa0000, 4, {true, false, true, false}},
      {0b0011, 2, 0xc0000, 4, {true, true, false, false}},
      {0b1111, 0, 0, 4, {false, false, false, false}},
      {0b0001, 1, 0x20000, 2, {true, false}},
      {0b0101, 0, 0x50000, 3, {false, true, false}},
  };
  for (const auto &r : rows)
    for (uint32_t id : {nir_intrinsic_store_output, nir_intrinsic_store_per_vertex_output}) {
      SCOPED_TRACE(std::to_string(r.mask) + " at " + std::to_string(r.component) + " " +
                   nir_intrinsic_table[id].name);
      tcs_fixture f;
      const unsigned n = unsigned(32 - std::countl_zero(r.mask));
      nir_value *src = f.input(0, n);
      std::vector<nir_value *> srcs = {src};
      if (id == nir_intrinsic_store_per_vertex_output)
        srcs.push_back(&f.intrinsic(nir_intrinsic_load_invocation_id, {})->def);
      srcs.push_back(f.imm(0));
      nir_intrinsic_insn *st = f.intrinsic(id, srcs, n);
      nir_intrinsic_set_base(st, 2);
      nir_intrinsic_set_component(st, int32_t(r.component));
      nir_intrinsic_set_write_mask(st, r.mask);
      f.translate();
      ASSERT_FALSE(f.v->failed) << f.v->fail_message;
      const auto writes = with_opcode(f, PAV_OPCODE_URB_WRITE_LOGICAL);
      ASSERT_EQ(writes.size(), 1u);
      const pav_scalar_insn *w = writes[0];
      EXPECT_EQ(w->offset, 2u);
      EXPECT_TRUE(is_imm_ud(w->src[PAV_URB_LOGICAL_SRC_COMPONENTS], r.components));
      if (r.channel_mask) {
        EXPECT_TRUE(is_imm_ud(w->src[PAV_URB_LOGICAL_SRC_CHANNEL_MASK], r.channel_mask));
      } else {
        EXPECT_TRUE(is_bad(w->src[PAV_URB_LOGICAL_SRC_CHANNEL_MASK]));
      }
      const auto payloads = with_opcode(f, PAV_OPCODE_LOAD_PAYLOAD);
      ASSERT_EQ(payloads.size(), 1u);
      ASSERT_EQ(payloads[0]->sources, r.components);
      for (unsigned k = 0; k < r.components; k++)
        EXPECT_EQ(is_bad(payloads[0]->src[k]), r.bad[k]) << k;

      interp_config ic;
      for (unsigned ch = 0; ch < 8; ch++)
        ic.divergent_inputs[0].push_back({10u * ch, 10u * ch + 1, 10u * ch + 2, 10u * ch + 3});
      const scalar_interp_result res = scalar_interp_run(f.program(), f.run_config(ic, false));
      ASSERT_TRUE(res.ok) << res.message;
      // Component i of the value lands in dword 8 + component + i where the mask has it; the
      // other dwords keep the entry's contents. All channels write the one patch entry: the
      // last channel's value stays.
      for (unsigned d = 8; d < 12; d++) {
        const unsigned c = d - 8;
        const bool set = c >= r.component && ((r.mask >> (c - r.component)) & 1);
        EXPECT_EQ(scalar_interp_urb_dword(res.state, 7, d), set ? 70 + (c - r.component) : 7000 + d)
            << "dword " << d;
      }
    }
}

TEST(IntrinsicTranslate, OperandsOutsideWhatTheMessagesTakeFailTheCompile) {
  // An output slot beyond the visitor's 64 output registers, a patch-output write past the
  // fourth component, and a quad broadcast of a lane that is no constant fail the compile
  // instead of reading past a table or a missing constant.
  {
    intrinsic_fixture f("gen80", 8, ZORN_SHADER_VERTEX);
    nir_intrinsic_insn *out = f.intrinsic(nir_intrinsic_store_output, {f.input(0), f.imm(0)}, 1);
    nir_intrinsic_set_base(out, 64);
    nir_intrinsic_set_write_mask(out, 1);
    f.translate();
    EXPECT_TRUE(f.v->failed);
  }
  {
    tcs_fixture f;
    nir_intrinsic_insn *out = f.intrinsic(nir_intrinsic_store_output, {f.input(0, 3), f.imm(0)}, 3);
    nir_intrinsic_set_component(out, 2);
    nir_intrinsic_set_write_mask(out, 0b111);
    f.translate();
    EXPECT_TRUE(f.v->failed);
    EXPECT_TRUE(with_opcode(f, PAV_OPCODE_URB_WRITE_LOGICAL).empty());
  }
  {
    intrinsic_fixture f;
    f.intrinsic(nir_intrinsic_quad_broadcast, {f.input(0), f.input(1)});
    f.translate();
    EXPECT_TRUE(f.v->failed);
    EXPECT_TRUE(with_opcode(f, PAV_OPCODE_CLUSTER_BROADCAST).empty());
  }
}
} // namespace
