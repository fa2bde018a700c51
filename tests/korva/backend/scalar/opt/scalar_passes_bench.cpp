// The live variables (built anew and built again into the same record) and the dead-code and
// common-subexpression eliminations over a program of tens of thousands of instructions and
// thousands of blocks, each against a plain baseline in the same run: the same dataflow over
// std::vector<bool> sets; the same removals with the renumbering of later blocks done at once;
// one walk over the program.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "visitor_fixture.h"

namespace {

constexpr uint32_t LIVE = 32; // vgrf0 to vgrf31: read again later
constexpr uint32_t DEAD = 32; // vgrf32 to vgrf63: written, never read

// repeats x (add, add, mul, mul, cmp, if, add, add, endif), then a fence reading every live
// register: 9 instructions and 2 blocks per repeat. Repeat i reads the live register repeat i - 1
// wrote last, so every live write is read; half the arithmetic writes registers nobody reads,
// and the first of those repeats the add before it.
std::unique_ptr<visitor_fixture> build(int repeats) {
  auto f = std::make_unique<visitor_fixture>("gen80", ZORN_SHADER_FRAGMENT);
  f->make(8);
  std::vector<pav_scalar_reg> r;
  for (uint32_t k = 0; k < LIVE + DEAD; k++)
    r.push_back(f->vgrf(1, PAV_TYPE_UD));
  for (uint32_t k = 0; k < LIVE; k++)
    f->emit(PAV_OPCODE_MOV, r[k], {grf(1 + k % 8, PAV_TYPE_UD)});
  pav_scalar_reg null_ud;
  pav_scalar_reg_from_hw(&null_ud, pav_retype(pav_null_reg(), PAV_TYPE_UD));
  for (int i = 0; i < repeats; i++) {
    const uint32_t a = uint32_t(i) % LIVE, p = uint32_t(i + LIVE - 1) % LIVE,
                   c = uint32_t(i + 17) % LIVE;
    const pav_scalar_reg &da = r[LIVE + uint32_t(i) % DEAD], &db = r[LIVE + uint32_t(i + 1) % DEAD];
    f->emit(PAV_OPCODE_ADD, r[a], {r[p], r[c]});
    f->emit(PAV_OPCODE_ADD, da, {r[p], r[c]});
    f->emit(PAV_OPCODE_MUL, r[a], {r[a], r[c]});
    f->emit(PAV_OPCODE_MUL, db, {r[a], r[c]});
    pav_scalar_insn *cmp = f->emit(PAV_OPCODE_CMP, null_ud, {r[a], r[p]});
    cmp->cond_mod = PAV_CONDITIONAL_L;
    f->emit(PAV_OPCODE_IF, pav_bad_reg, {})->predicate = 1;
    f->emit(PAV_OPCODE_ADD, r[a], {r[a], r[p]});
    f->emit(PAV_OPCODE_ADD, da, {r[a], r[p]});
    f->emit(PAV_OPCODE_ENDIF, pav_bad_reg, {});
  }
  std::vector<pav_scalar_reg> live(r.begin(), r.begin() + LIVE);
  pav_scalar_insn tmp;
  pav_scalar_insn_init_with_srcs(&tmp, PAV_OPCODE_SCHEDULING_FENCE, 8, null_ud, live.data(),
                                 unsigned(live.size()));
  pav_scalar_builder bld = f->builder();
  pav_scalar_builder_emit(&bld, &tmp);
  pav_scalar_insn_free_srcs(&tmp);
  pav_backend_shader_ensure_cfg(f->v);
  return f;
}

int64_t insn_count(const pav_fs_visitor *v) {
  return v->cfg->blocks[v->cfg->num_blocks - 1]->end_ip + 1;
}

// ---- Live variables --------------------------------------------------------------------------

void BM_liveness_build(benchmark::State &state) {
  auto f = build(int(state.range(0)));
  for (auto _ : state) {
    pav_scalar_liveness l;
    pav_scalar_liveness_init(&l, f->v);
    benchmark::DoNotOptimize(l.var_last_ip[0]);
    pav_scalar_liveness_destroy(&l);
  }
  state.SetItemsProcessed(state.iterations() * insn_count(f->v));
}

// A build again into the record of the build before, as the passes rebuild the analysis after
// each change: the arrays of the first build serve every later one.
void BM_liveness_rebuild(benchmark::State &state) {
  auto f = build(int(state.range(0)));
  pav_scalar_liveness l;
  pav_scalar_liveness_init(&l, f->v);
  for (auto _ : state) {
    pav_scalar_liveness_rebuild(&l, f->v);
    benchmark::DoNotOptimize(l.var_last_ip[0]);
  }
  pav_scalar_liveness_destroy(&l);
  state.SetItemsProcessed(state.iterations() * insn_count(f->v));
}

// The same steps (definitions and uses, reaching writes, liveness, ranges) with one
// std::vector<bool> per set, bit by bit.
void BM_liveness_vector_bool(benchmark::State &state) {
  auto f = build(int(state.range(0)));
  const pav_fs_visitor *v = f->v;
  const pav_cfg *cfg = v->cfg;
  for (auto _ : state) {
    std::vector<int> base(v->alloc.count);
    int vars = 0;
    for (uint32_t k = 0; k < v->alloc.count; k++) {
      base[k] = vars;
      vars += int(v->alloc.sizes[k]);
    }
    const int n = cfg->num_blocks;
    std::vector<std::vector<bool>> def(n, std::vector<bool>(vars)), use = def, in = def,
                                                                   out = def, dfin = def,
                                                                   dfout = def;
    std::vector<int> first(vars, PAV_LIVENESS_NO_IP), last(vars, -1);
    auto note = [&](int x, int ip) {
      first[x] = std::min(first[x], ip);
      last[x] = std::max(last[x], ip);
    };
    int ip = 0;
    for (int b = 0; b < n; b++)
      for (nir_seq_link *l = nir_seq_list_first(&cfg->blocks[b]->instructions); l;
           l = nir_seq_link_next(l), ip++) {
        const auto *insn = static_cast<const pav_scalar_insn *>(l);
        for (unsigned s = 0; s < insn->sources; s++)
          if (insn->src[s].hw.file == PAV_VGRF)
            for (unsigned k = 0; k < pav_scalar_insn_src_regs_read(insn, s); k++) {
              const int x = base[insn->src[s].hw.nr] + insn->src[s].offset / 32 + int(k);
              note(x, ip);
              if (!def[b][x])
                use[b][x] = true;
            }
        if (insn->dst.hw.file == PAV_VGRF)
          for (unsigned k = 0; k < pav_scalar_insn_dst_regs_written(insn); k++) {
            const int x = base[insn->dst.hw.nr] + insn->dst.offset / 32 + int(k);
            note(x, ip);
            if (!pav_scalar_insn_writes_partially(insn) && !use[b][x])
              def[b][x] = true;
            dfout[b][x] = true;
          }
      }
    for (bool changed = true; changed;) {
      changed = false;
      for (int b = 0; b < n; b++)
        for (pav_bblock_link *c = pav_bblock_first_link(&cfg->blocks[b]->children); c;
             c = pav_bblock_next_link(c))
          for (int x = 0; x < vars; x++)
            if (dfout[b][x] && !dfin[c->block->num][x]) {
              dfin[c->block->num][x] = dfout[c->block->num][x] = true;
              changed = true;
            }
    }
    for (bool changed = true; changed;) {
      changed = false;
      for (int b = n - 1; b >= 0; b--) {
        for (pav_bblock_link *c = pav_bblock_first_link(&cfg->blocks[b]->children); c;
             c = pav_bblock_next_link(c))
          for (int x = 0; x < vars; x++)
            if (in[c->block->num][x] && dfout[b][x])
              out[b][x] = true;
        for (int x = 0; x < vars; x++)
          if ((use[b][x] || (out[b][x] && !def[b][x])) && dfin[b][x] && !in[b][x]) {
            in[b][x] = true;
            changed = true;
          }
      }
    }
    for (int b = 0; b < n; b++)
      for (int x = 0; x < vars; x++) {
        if (in[b][x])
          note(x, cfg->blocks[b]->start_ip);
        if (out[b][x])
          note(x, cfg->blocks[b]->end_ip);
      }
    benchmark::DoNotOptimize(last[0]);
  }
  state.SetItemsProcessed(state.iterations() * insn_count(f->v));
}

// ---- Dead-code elimination -------------------------------------------------------------------

// A pass over a fresh program each iteration, its live variables built apart (untimed, like the
// program): the pass proper is measured.
void run_pass(benchmark::State &state, bool (*pass)(pav_fs_visitor *)) {
  std::unique_ptr<visitor_fixture> f;
  int64_t insns = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.reset();
    f = build(int(state.range(0)));
    insns = insn_count(f->v);
    pav_fs_liveness(f->v);
    state.ResumeTiming();
    benchmark::DoNotOptimize(pass(f->v));
  }
  state.SetItemsProcessed(state.iterations() * insns);
}

void BM_dce_deferred(benchmark::State &state) { run_pass(state, pav_fs_dead_code_eliminate); }

// The same instructions (those writing the registers nobody reads) removed in the same backward
// walk, each removal renumbering the later blocks at once.
void BM_dce_immediate(benchmark::State &state) {
  std::unique_ptr<visitor_fixture> f;
  int64_t insns = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.reset();
    f = build(int(state.range(0)));
    insns = insn_count(f->v);
    state.ResumeTiming();
    pav_cfg *cfg = f->v->cfg;
    for (int b = cfg->num_blocks - 1; b >= 0; b--) {
      pav_bblock *block = cfg->blocks[b];
      nir_seq_link *prev;
      for (nir_seq_link *l = nir_seq_list_last(&block->instructions); l; l = prev) {
        prev = nir_seq_link_prev(l);
        const auto *insn = static_cast<const pav_scalar_insn *>(l);
        if (insn->dst.hw.file == PAV_VGRF && insn->dst.hw.nr >= LIVE)
          pav_insn_unlink(static_cast<pav_ir_insn *>(l), block, false);
      }
    }
    benchmark::DoNotOptimize(cfg->num_blocks);
  }
  state.SetItemsProcessed(state.iterations() * insns);
}

// ---- Common-subexpression elimination --------------------------------------------------------

void BM_cse(benchmark::State &state) { run_pass(state, pav_fs_opt_cse); }

// One walk over every instruction of every block, reading what a pass reads first.
void BM_one_walk(benchmark::State &state) {
  auto f = build(int(state.range(0)));
  const pav_cfg *cfg = f->v->cfg;
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int b = 0; b < cfg->num_blocks; b++)
      for (nir_seq_link *l = nir_seq_list_first(&cfg->blocks[b]->instructions); l;
           l = nir_seq_link_next(l)) {
        const auto *insn = static_cast<const pav_scalar_insn *>(l);
        sum += insn->opcode + insn->dst.hw.nr + insn->src[0].hw.nr;
      }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * insn_count(f->v));
}

// 2500 and 5000 repeats: about 22 000 and 45 000 instructions in 5000 and 10 000 blocks.
BENCHMARK(BM_liveness_build)->Arg(2500)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_liveness_rebuild)->Arg(2500)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_liveness_vector_bool)->Arg(2500)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_dce_deferred)->Arg(2500)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_dce_immediate)->Arg(2500)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_cse)->Arg(2500)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_one_walk)->Arg(2500)->Arg(5000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
