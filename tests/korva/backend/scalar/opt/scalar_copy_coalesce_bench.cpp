// Copy propagation and register coalescing over large programs, each against a plain baseline
// in the same run: the block walks of copy propagation with its two ordered indexes against the
// same walks finding and killing copies by scanning every copy in a std::vector; coalescing with
// its live ranges patched in place against coalescing one pair at a time with the live
// variables rebuilt in between.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/opt/pav_fs_copy_propagation.h"
#include "korva/backend/scalar/opt/pav_fs_register_coalesce.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"
#include "util/mem/memctx.h"
#include "visitor_fixture.h"

namespace {

constexpr uint32_t COPIES = 64; // copies alive at once in each block

// repeats x (64 copies of sources into destinations, 64 adds reading them, a compare and an
// empty if): 131 instructions and 2 blocks per repeat. The copies rotate through 64 sources so
// every block's set holds 64 copies.
std::unique_ptr<visitor_fixture> build_copies(int repeats) {
  auto f = std::make_unique<visitor_fixture>("gen80", ZORN_SHADER_FRAGMENT);
  f->make(8);
  std::vector<pav_scalar_reg> src, dst, out;
  for (uint32_t k = 0; k < COPIES; k++) {
    src.push_back(f->vgrf(1, PAV_TYPE_UD));
    dst.push_back(f->vgrf(1, PAV_TYPE_UD));
    out.push_back(f->vgrf(1, PAV_TYPE_UD));
  }
  for (uint32_t k = 0; k < COPIES; k++)
    f->emit(PAV_OPCODE_MOV, src[k], {grf(1 + k % 8, PAV_TYPE_UD)});
  pav_scalar_reg null_ud;
  pav_scalar_reg_from_hw(&null_ud, pav_retype(pav_null_reg(), PAV_TYPE_UD));
  for (int i = 0; i < repeats; i++) {
    for (uint32_t k = 0; k < COPIES; k++)
      f->emit(PAV_OPCODE_MOV, dst[k], {src[(k + uint32_t(i)) % COPIES]});
    for (uint32_t k = 0; k < COPIES; k++)
      f->emit(PAV_OPCODE_ADD, out[k], {dst[k], dst[(k + 1) % COPIES]});
    pav_scalar_insn *cmp = f->emit(PAV_OPCODE_CMP, null_ud, {out[0], out[1]});
    cmp->cond_mod = PAV_CONDITIONAL_L;
    f->emit(PAV_OPCODE_IF, pav_bad_reg, {})->predicate = 1;
    f->emit(PAV_OPCODE_ENDIF, pav_bad_reg, {});
  }
  pav_backend_shader_ensure_cfg(f->v);
  return f;
}

int64_t insn_count(const pav_fs_visitor *v) {
  return v->cfg->blocks[v->cfg->num_blocks - 1]->end_ip + 1;
}

// Runs body on a fresh program from build each iteration; building it (and its live variables)
// is not timed.
template <typename Build, typename Body>
void run_fresh(benchmark::State &state, Build build, Body body) {
  std::unique_ptr<visitor_fixture> f;
  int64_t insns = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.reset();
    f = build(int(state.range(0)));
    insns = insn_count(f->v);
    pav_fs_liveness(f->v);
    state.ResumeTiming();
    body(f->v);
  }
  state.SetItemsProcessed(state.iterations() * insns);
}

// The first walk of the pass over every block, each starting with an empty set.
void BM_copy_prop_indexed(benchmark::State &state) {
  run_fresh(state, build_copies, [](pav_fs_visitor *v) {
    void *ctx = memctx_create(nullptr);
    linalloc_context *lin = linalloc_create(ctx);
    bool progress = false;
    for (int32_t b = 0; b < v->cfg->num_blocks; b++) {
      pav_acp set{};
      progress |= pav_fs_copy_prop_block(v, lin, v->cfg->blocks[b], &set, v->alloc.sizes);
    }
    memctx_free(ctx);
    benchmark::DoNotOptimize(progress);
  });
}

// The same walk, the copies in a std::vector that every lookup and kill scans whole.
void BM_copy_prop_scan(benchmark::State &state) {
  run_fresh(state, build_copies, [](pav_fs_visitor *v) {
    bool progress = false;
    std::vector<pav_acp_entry> set;
    for (int32_t b = 0; b < v->cfg->num_blocks; b++) {
      set.clear();
      for (nir_seq_link *l = nir_seq_list_first(&v->cfg->blocks[b]->instructions); l;
           l = nir_seq_link_next(l)) {
        pav_scalar_insn *insn = static_cast<pav_scalar_insn *>(l);
        for (int i = int(insn->sources) - 1; i >= 0; i--) {
          if (insn->src[i].hw.file != PAV_VGRF)
            continue;
          for (const pav_acp_entry &e : set)
            if (e.dst.hw.nr == insn->src[i].hw.nr &&
                (e.src.hw.file == PAV_IMMEDIATE_VALUE
                     ? pav_fs_try_constant_propagate(v->compiler, insn, unsigned(i), &e)
                     : pav_fs_try_copy_propagate(v, insn, unsigned(i), &e, v->alloc.sizes))) {
              progress = true;
              break;
            }
        }
        if (insn->dst.hw.file == PAV_VGRF) {
          for (size_t k = set.size(); k-- > 0;)
            if (pav_scalar_regions_overlap(set[k].dst, set[k].size_written, insn->dst,
                                           insn->size_written) ||
                pav_scalar_regions_overlap(set[k].src, set[k].size_read, insn->dst,
                                           insn->size_written))
              set.erase(set.begin() + std::ptrdiff_t(k));
        }
        if (insn->opcode == PAV_OPCODE_MOV && insn->dst.hw.file == PAV_VGRF &&
            insn->src[0].hw.file == PAV_VGRF && insn->src[0].hw.nr != insn->dst.hw.nr) {
          pav_acp_entry e{};
          e.dst = insn->dst;
          e.src = insn->src[0];
          e.size_written = insn->size_written;
          e.size_read = pav_scalar_insn_src_bytes_read(insn, 0);
          e.opcode = insn->opcode;
          set.push_back(e);
        }
      }
    }
    benchmark::DoNotOptimize(progress);
  });
}

// repeats x (add into a temporary, a copy of it, a product of the copy): each copy coalesces.
std::unique_ptr<visitor_fixture> build_coalescing(int repeats) {
  auto f = std::make_unique<visitor_fixture>("gen80", ZORN_SHADER_FRAGMENT);
  f->make(8);
  const pav_scalar_reg in = f->vgrf(1, PAV_TYPE_F);
  f->emit(PAV_OPCODE_MOV, in, {grf(1, PAV_TYPE_F)});
  pav_scalar_reg acc = in;
  for (int i = 0; i < repeats; i++) {
    const pav_scalar_reg t = f->vgrf(1, PAV_TYPE_F), c = f->vgrf(1, PAV_TYPE_F),
                         p = f->vgrf(1, PAV_TYPE_F);
    f->emit(PAV_OPCODE_ADD, t, {acc, in});
    f->emit(PAV_OPCODE_MOV, c, {t});
    f->emit(PAV_OPCODE_MUL, p, {c, in});
    acc = p;
  }
  pav_backend_shader_ensure_cfg(f->v);
  return f;
}

void BM_coalesce_patched(benchmark::State &state) {
  run_fresh(state, build_coalescing,
            [](pav_fs_visitor *v) { benchmark::DoNotOptimize(pav_fs_register_coalesce(v)); });
}

// One pair per run, the live variables rebuilt before each.
void BM_coalesce_rebuilt(benchmark::State &state) {
  run_fresh(state, build_coalescing, [](pav_fs_visitor *v) {
    while (pav_fs_register_coalesce_one_pair(v))
      ;
  });
}

} // namespace

BENCHMARK(BM_copy_prop_indexed)->Arg(250)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_copy_prop_scan)->Arg(250)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_coalesce_patched)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_coalesce_rebuilt)->Arg(500)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
