// The vec4 optimisation passes on a seeded generator of random vec4 programs (partial write
// masks, 64-byte writes, flag writes and reads, predicated sel, copies of registers, uniforms
// and immediates, repeated expressions, dead values, if/else and loops): each pass alone, run
// until it reports no progress, and the four passes together in a loop, must reach a fixed point
// and keep the program's results (the message registers) in the vec4-IR interpreter.
#include <gtest/gtest.h>

#include <random>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/vec4/opt/pav_vec4_cmod_propagation.h"
#include "korva/backend/vec4/opt/pav_vec4_copy_propagation.h"
#include "korva/backend/vec4/opt/pav_vec4_cse.h"
#include "korva/backend/vec4/opt/pav_vec4_dead_code.h"
#include "vec4_opt_kit.h"

namespace {

// Builds one program from the seed into the fixture. Every value register is an input of the
// differential run, so any read finds written bytes. With mix, DF registers are also written
// and read by halves as F: such a program reads one vertex's DF data in the other vertex's
// channels, so it runs with both vertices enabled (a write by enabled channels only would not
// define the bytes a later read of the other half takes).
void build_random(vec4_fixture &f, uint64_t seed, bool mix) {
  std::mt19937_64 rng(seed);
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  std::vector<pav_vec4_dst> vals, ints, wides;
  for (unsigned i = 0; i < 8; i++)
    vals.push_back(f.vgrf());
  for (unsigned i = 0; i < 3; i++)
    ints.push_back(f.vgrf(1, PAV_TYPE_D));
  for (unsigned i = 0; i < 2; i++)
    wides.push_back(f.vgrf(2, PAV_TYPE_DF));
  std::vector<pav_vec4_insn *> exprs; // earlier computations a repeat may copy
  const unsigned swizzles[] = {PAV_SWIZZLE_XYZW, PAV_SWIZZLE_XYZW, 0x00, 0x55, 0xaa, 0xff, 0x1b, 0xa4};
  const unsigned masks[] = {15, 15, 15, 1, 2, 3, 8, 5, 12};
  auto any_val = [&]() { return vals[pick(vals.size())]; };
  auto float_src = [&]() -> pav_vec4_src {
    switch (pick(8)) {
    case 0: return imm_src(pav_imm_f(float(int(pick(9)) - 4) * 0.5f));
    case 1: return typed_src(PAV_UNIFORM, unsigned(pick(4)), PAV_TYPE_F, swizzles[pick(std::size(swizzles))]);
    case 2: return neg(vsrc(any_val(), swizzles[pick(std::size(swizzles))]));
    default: return vsrc(any_val(), swizzles[pick(std::size(swizzles))]);
    }
  };
  auto reg_src = [&]() { return vsrc(any_val(), swizzles[pick(std::size(swizzles))]); };
  auto dst = [&]() { return masked(any_val(), masks[pick(std::size(masks))]); };
  auto op = [&]() {
    switch (pick(16)) {
    case 0: case 1: { // a copy, sometimes saturating, of a register, uniform or immediate
      pav_vec4_src s = pick(4) == 0 ? imm_src(pav_imm_vf(uint32_t(rng()) & 0x7f7f7f7fu)) : float_src();
      emit1(f, PAV_OPCODE_MOV, dst(), s)->saturate = pick(5) == 0;
      break;
    }
    case 2: case 3: case 4: {
      pav_vec4_insn *i = emit2(f, pick(3) ? PAV_OPCODE_ADD : PAV_OPCODE_MUL, dst(), reg_src(), float_src());
      if (pick(6) == 0)
        i->cond_mod = uint8_t(PAV_CONDITIONAL_NZ + pick(4));
      exprs.push_back(i);
      break;
    }
    case 5: if (!exprs.empty()) { // a repeat of an earlier computation, maybe into another mask
      const pav_vec4_insn *e = exprs[pick(exprs.size())];
      pav_vec4_insn *i = emit2(f, e->opcode, masked(any_val(), pick(2) ? e->dst.writemask : masks[pick(std::size(masks))]), e->src[0], e->src[1], e->cond_mod);
      i->saturate = e->saturate;
    } break;
    case 6: { // a flag test of a value through the null register
      const pav_vec4_src s = vsrc(any_val(), pick(2) ? PAV_SWIZZLE_XYZW : 0x00);
      const pav_vec4_dst n = masked(null_dst(), pick(2) ? 15u : 1u);
      if (pick(2))
        emit1(f, PAV_OPCODE_MOV, n, s, PAV_CONDITIONAL_NZ);
      else
        emit2(f, PAV_OPCODE_CMP, n, s, pick(2) ? imm_src(pav_imm_f(0.0f)) : float_src(), PAV_CONDITIONAL_Z + unsigned(pick(6)));
      break;
    }
    case 7: { // a compare into a register and a test of one of its channels as D
      const pav_vec4_dst r = ints[pick(ints.size())];
      const unsigned c = unsigned(pick(4));
      emit2(f, PAV_OPCODE_CMP, masked(retyped_dst(r, PAV_TYPE_F), 1u << c), reg_src(), float_src(), PAV_CONDITIONAL_GE);
      emit1(f, PAV_OPCODE_MOV, masked(null_dst(PAV_TYPE_D), pick(2) ? 1u << c : unsigned(PAV_WRITEMASK_XYZW)), vsrc(r, c * 0x55u), PAV_CONDITIONAL_NZ);
      break;
    }
    case 8: case 9: { // a predicated sel
      pav_vec4_insn *i = emit2(f, PAV_OPCODE_SEL, dst(), reg_src(), float_src());
      i->predicate = uint8_t(pick(2) ? size_t(PAV_PREDICATE_NORMAL) : 2 + pick(4));
      i->predicate_inverse = pick(2);
      break;
    }
    case 10: { // a sel against 1.0, where a saturated copy may land
      emit2(f, PAV_OPCODE_SEL, any_val(), reg_src(), imm_src(pav_imm_f(pick(2) ? 1.0f : 0.5f)), pick(2) ? PAV_CONDITIONAL_GE : PAV_CONDITIONAL_L);
      break;
    }
    case 11: { // a 64-byte write of a DF register, and a read of its halves as F
      const pav_vec4_dst w = wides[pick(wides.size())];
      if (!mix || pick(2)) {
        emit1(f, PAV_OPCODE_MOV, w, vsrc(wides[pick(wides.size())]))->size_written = 64;
        if (!mix)
          break;
      } else {
        pav_vec4_dst half = retyped_dst(w, PAV_TYPE_F);
        half.offset = uint16_t(32 * pick(2));
        emit1(f, PAV_OPCODE_MOV, half, reg_src());
      }
      pav_vec4_src read = vsrc(retyped_dst(w, PAV_TYPE_F));
      read.offset = uint16_t(32 * pick(2));
      emit2(f, PAV_OPCODE_ADD, dst(), read, float_src());
      break;
    }
    case 12: { // integers
      const pav_vec4_dst r = ints[pick(ints.size())];
      pav_vec4_insn *i = emit2(f, pick(2) ? PAV_OPCODE_ADD : PAV_OPCODE_AND, r, vsrc(ints[pick(ints.size())]),
                               pick(2) ? imm_src(pav_imm_d(int32_t(pick(5)) - 2)) : vsrc(ints[pick(ints.size())]));
      if (pick(3) == 0)
        i->cond_mod = uint8_t(PAV_CONDITIONAL_Z + pick(6));
      break;
    }
    default: { // a value never read again
      emit2(f, PAV_OPCODE_ADD, masked(f.vgrf(), masks[pick(std::size(masks))]), reg_src(), float_src());
      break;
    }
    }
  };
  for (unsigned n = 0; n < 36; n++) {
    const size_t kind = pick(12);
    if (kind < 9) {
      op();
    } else if (kind < 11) {
      emit2(f, PAV_OPCODE_CMP, null_dst(), reg_src(), float_src(), PAV_CONDITIONAL_L);
      pav_vec4_visitor_emit(f.v, pav_vec4_make_if(f.v, unsigned(6 + pick(2))));
      for (size_t k = 1 + pick(3); k-- > 0;)
        op();
      if (pick(2)) {
        pav_vec4_visitor_emit_op0(f.v, PAV_OPCODE_ELSE);
        for (size_t k = 1 + pick(3); k-- > 0;)
          op();
      }
      pav_vec4_visitor_emit_op0(f.v, PAV_OPCODE_ENDIF);
    } else {
      const pav_vec4_dst count = f.vgrf();
      emit1(f, PAV_OPCODE_MOV, count, imm_src(pav_imm_f(0)));
      pav_vec4_visitor_emit_op0(f.v, PAV_OPCODE_DO);
      for (size_t k = 1 + pick(3); k-- > 0;)
        op();
      emit2(f, PAV_OPCODE_ADD, count, vsrc(count), imm_src(pav_imm_f(1)));
      emit2(f, PAV_OPCODE_CMP, null_dst(), vsrc(count, 0x00), imm_src(pav_imm_f(float(1 + pick(3)))),
            PAV_CONDITIONAL_GE);
      pav_vec4_visitor_emit_op0(f.v, PAV_OPCODE_BREAK)->predicate = 6;
      pav_vec4_visitor_emit_op0(f.v, PAV_OPCODE_WHILE);
    }
  }
  // Some values leave; the others are dead at the end. The flag leaves through its bits.
  for (unsigned k = 0; k < 5; k++)
    emit1(f, PAV_OPCODE_MOV, mrf_dst(1 + k), vsrc(vals[k]));
  emit1(f, PAV_OPCODE_MOV, mrf_dst(6, PAV_TYPE_D), vsrc(ints[0]));
  emit1(f, PAV_OPCODE_MOV, mrf_dst(7, PAV_TYPE_DF), vsrc(wides[0]))->size_written = 64;
  const pav_vec4_dst flags = f.vgrf(1, PAV_TYPE_UD);
  pav_vec4_visitor_emit_op_dst(f.v, PAV_OPCODE_UNPACK_FLAGS_SIMD4X2, masked(flags, PAV_WRITEMASK_X));
  emit1(f, PAV_OPCODE_MOV, masked(mrf_dst(9, PAV_TYPE_UD), PAV_WRITEMASK_X), vsrc(flags, 0x00));
}

vec4_diff_spec corpus_spec(uint64_t seed, bool mix) {
  vec4_diff_spec spec;
  spec.random_exec_mask = !mix;
  spec.compare_mrf = true;
  spec.uniform_bytes = 64;
  spec.seed = seed;
  spec.runs = 8;
  return spec;
}

// Runs the pass until it reports no progress; the count of runs that made progress.
unsigned run_to_fixed_point(const vec4_pass &pass, pav::vec4_visitor *v, unsigned limit) {
  unsigned n = 0;
  while (n < limit && pass(v))
    n++;
  return n;
}

struct named_pass {
  const char *name;
  vec4_pass pass;
};

const named_pass passes[] = {
  {"opt_cmod_propagation", [](pav::vec4_visitor *v) { return pav_vec4_opt_cmod_propagation(v); }},
  {"opt_copy_propagation", [](pav::vec4_visitor *v) { return pav_vec4_opt_copy_propagation(v, true); }},
  {"opt_copy_propagation without immediates",
   [](pav::vec4_visitor *v) { return pav_vec4_opt_copy_propagation(v, false); }},
  {"opt_cse", [](pav::vec4_visitor *v) { return pav_vec4_opt_cse(v); }},
  {"dead_code_eliminate", [](pav::vec4_visitor *v) { return pav_vec4_dead_code_eliminate(v); }},
};

TEST(Vec4OptCorpus, EachPassKeepsTheResultsAndStops) {
  unsigned changed[std::size(passes)] = {};
  for (uint64_t seed = 1; seed <= 160; seed++) {
    SCOPED_TRACE(seed);
    const bool mix = seed % 2;
    for (size_t p = 0; p < std::size(passes); p++) {
      SCOPED_TRACE(passes[p].name);
      const vec4_opt_result r = vec4_run_opt([&](vec4_fixture &f) { build_random(f, seed, mix); },
                                             passes[p].pass, corpus_spec(seed, mix));
      EXPECT_EQ(r.diff, "") << r.before << "--\n" << r.after;
      EXPECT_EQ(r.ips, "");
      changed[p] += r.progress;
      // A pass that did its work may leave work for its next run only where its own change
      // opened it (a copy made visible, a write narrowed); a bounded loop must end.
      if (r.again) {
        vec4_fixture f;
        build_random(f, seed, mix);
        pav_backend_shader_ensure_cfg(f.v);
        EXPECT_LT(run_to_fixed_point(passes[p].pass, f.v, 50), 50u);
      }
    }
  }
  // The generator reaches every pass's rules.
  for (size_t p = 0; p < std::size(passes); p++)
    EXPECT_GT(changed[p], 10u) << passes[p].name;
}

// The four passes in a loop until none makes progress, as the pass driver runs them: no
// oscillation, and the results unchanged.
TEST(Vec4OptCorpus, TheFourPassesReachAFixedPoint) {
  for (uint64_t seed = 1; seed <= 160; seed++) {
    SCOPED_TRACE(seed);
    const bool mix = seed % 2;
    unsigned rounds = 0;
    const vec4_opt_result r = vec4_run_opt(
      [&](vec4_fixture &f) { build_random(f, seed, mix); },
      [&](pav::vec4_visitor *v) {
        bool any = false;
        for (unsigned round = 0; round < 100; round++) {
          bool progress = false;
          for (const named_pass &p : passes)
            progress |= p.pass(v);
          if (!progress)
            break;
          any = true;
          rounds++;
        }
        return any;
      },
      corpus_spec(seed, mix));
    EXPECT_EQ(r.diff, "") << r.before << "--\n" << r.after;
    EXPECT_FALSE(r.again);
    EXPECT_LT(rounds, 100u);
  }
}

} // namespace
