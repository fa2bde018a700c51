// The vec4 condition-modifier propagation (each candidate looks back at most to the start of its
// block) and copy propagation (one flat table per run) over a program of tens of thousands of
// instructions in thousands of blocks, each against one plain walk over the program in the same
// run. Each iteration works on a fresh program, built untimed.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/vec4/opt/pav_vec4_cmod_propagation.h"
#include "korva/backend/vec4/opt/pav_vec4_copy_propagation.h"
#include "vec4_fixture.h"

namespace {

constexpr unsigned VALUES = 32;

// repeats x (add, cmp.nz of it, mov copy, add reading the copy, mul with a partial write, if,
// predicated mov, endif): eight instructions and two blocks per repeat over 32 values.
std::unique_ptr<vec4_fixture> build(int repeats) {
  auto f = std::make_unique<vec4_fixture>("gen70");
  std::vector<pav_vec4_dst> r;
  for (unsigned k = 0; k < VALUES; k++) {
    r.push_back(f->vgrf());
    pav_vec4_visitor_emit_op1(f->v, PAV_OPCODE_MOV, r.back(), pav_vec4_src_from_hw_reg(pav_imm_f(float(k))));
  }
  const pav_vec4_dst null_f = pav_vec4_dst_from_hw_reg(pav_retype(pav_null_reg(), PAV_TYPE_F));
  for (int i = 0; i < repeats; i++) {
    const unsigned a = unsigned(i) % VALUES, p = unsigned(i + VALUES - 1) % VALUES,
                   c = unsigned(i + 17) % VALUES, d = unsigned(i + 5) % VALUES;
    pav_vec4_visitor_emit_op2(f->v, PAV_OPCODE_ADD, r[a], vsrc(r[p]), vsrc(r[c]));
    pav_vec4_visitor_emit_op2(f->v, PAV_OPCODE_CMP, null_f, vsrc(r[a]),
                              pav_vec4_src_from_hw_reg(pav_imm_f(0.0f)))->cond_mod = PAV_CONDITIONAL_NZ;
    pav_vec4_visitor_emit_op1(f->v, PAV_OPCODE_MOV, r[d], vsrc(r[a]));
    pav_vec4_visitor_emit_op2(f->v, PAV_OPCODE_ADD, r[c], vsrc(r[d]), pav_vec4_src_from_hw_reg(pav_imm_f(1.0f)));
    pav_vec4_dst xz = r[p];
    xz.writemask = PAV_WRITEMASK_X | PAV_WRITEMASK_Z;
    pav_vec4_visitor_emit_op2(f->v, PAV_OPCODE_MUL, xz, vsrc(r[a]), vsrc(r[c], PAV_SWIZZLE_XXXX));
    pav_vec4_visitor_emit(f->v, pav_vec4_make_if(f->v, PAV_PREDICATE_NORMAL));
    pav_vec4_visitor_emit_op1(f->v, PAV_OPCODE_MOV, r[p], vsrc(r[a]))->predicate = PAV_PREDICATE_NORMAL;
    pav_vec4_visitor_emit_op0(f->v, PAV_OPCODE_ENDIF);
  }
  pav_backend_shader_ensure_cfg(f->v);
  return f;
}

int64_t insn_count(const pav::vec4_visitor *v) { return v->cfg->blocks[v->cfg->num_blocks - 1]->end_ip + 1; }

template <typename Pass> void run_pass(benchmark::State &state, Pass pass) {
  std::unique_ptr<vec4_fixture> f;
  int64_t insns = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.reset();
    f = build(int(state.range(0)));
    insns = insn_count(f->v);
    state.ResumeTiming();
    benchmark::DoNotOptimize(pass(f->v));
  }
  state.SetItemsProcessed(state.iterations() * insns);
}

void BM_Vec4CmodPropagation(benchmark::State &state) {
  run_pass(state, [](pav::vec4_visitor *v) { return pav_vec4_opt_cmod_propagation(v); });
}

void BM_Vec4CopyPropagation(benchmark::State &state) {
  run_pass(state, [](pav::vec4_visitor *v) { return pav_vec4_opt_copy_propagation(v, true); });
}

// One walk over every instruction of every block, reading what a pass reads first.
void BM_Vec4OneWalk(benchmark::State &state) {
  auto f = build(int(state.range(0)));
  const pav_cfg *cfg = f->v->cfg;
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int b = 0; b < cfg->num_blocks; b++)
      for (nir_seq_link *l = nir_seq_list_first(&cfg->blocks[b]->instructions); l; l = nir_seq_link_next(l)) {
        const auto *insn = static_cast<const pav_vec4_insn *>(static_cast<pav_ir_insn *>(l));
        sum += insn->opcode + insn->dst.nr + insn->src[0].nr;
      }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * insn_count(f->v));
}

// 2500 and 5000 repeats: about 20 000 and 40 000 instructions in 5000 and 10 000 blocks.
BENCHMARK(BM_Vec4CmodPropagation)->Arg(2500)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Vec4CopyPropagation)->Arg(2500)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Vec4OneWalk)->Arg(2500)->Arg(5000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
