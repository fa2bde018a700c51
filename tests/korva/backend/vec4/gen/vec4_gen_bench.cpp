// The vec4 generator over a long allocated program against a plain loop that emits the same
// native align16 instructions through the emission context, in the same run; both on generation
// 7.5. The generator's share beyond the emission itself is the per-instruction state, the jump
// patching, compaction and the debug-log line.
#include <benchmark/benchmark.h>

#include <vector>

#include "korva/backend/isa/pav_eu_emit.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/vec4/gen/pav_vec4_gen.h"
#include "vec4_fixture.h"

namespace {

constexpr unsigned kOps[] = {PAV_OPCODE_MOV, PAV_OPCODE_ADD, PAV_OPCODE_MUL, PAV_OPCODE_AND};

struct prepared {
  unsigned op;
  pav_hw_reg dst, a, b;
};

pav_hw_reg reg(uint32_t nr, unsigned type) { return pav_retype(pav_vec4_reg(PAV_GENERAL_REGISTER_FILE, nr, 0), type); }

// n instructions cycling through mov, add, mul and and, SIMD4x2, over registers 2 to 100.
std::vector<prepared> program_of(int n) {
  std::vector<prepared> out;
  for (int i = 0; i < n; i++) {
    const unsigned op = kOps[i % 4];
    const unsigned type = op == PAV_OPCODE_AND ? PAV_TYPE_UD : PAV_TYPE_F;
    out.push_back({op, reg(uint32_t(2 + i % 90), type), reg(uint32_t(3 + i % 97), type), reg(uint32_t(5 + i % 89), type)});
  }
  return out;
}

void BM_Vec4GenEmit(benchmark::State &state) {
  const int n = int(state.range(0));
  vec4_fixture f("gen75");
  for (const prepared &i : program_of(n)) {
    pav_vec4_src none;
    pav_vec4_src_init(&none);
    pav_vec4_insn *insn = (pav_vec4_insn *)memctx_zalloc(f.mem_ctx, sizeof(pav_vec4_insn));
    pav_vec4_insn_init(insn, i.op, pav_vec4_dst_from_hw_reg(i.dst), pav_vec4_src_from_hw_reg(i.a),
                       i.op == PAV_OPCODE_MOV ? none : pav_vec4_src_from_hw_reg(i.b), none);
    pav_vec4_visitor_emit(f.v, insn);
  }
  pav_backend_shader_ensure_cfg(f.v);
  std::vector<uint32_t> cycles(size_t(f.v->cfg->num_blocks), 1);
  pav_perf_estimate perf = {cycles.data(), 1, 1.0f};
  for (auto _ : state) {
    state.PauseTiming();
    void *ctx = memctx_create(nullptr);
    pav_eu_codegen *p = (pav_eu_codegen *)memctx_zalloc(ctx, sizeof(pav_eu_codegen));
    pav_eu_codegen_init(&f.compiler->isa, p, ctx);
    pav_eu_default_access_mode(p, PAV_ALIGN_16);
    pav_eu_reserve(p, uint32_t(n) + 16);
    state.ResumeTiming();
    pav_vec4_gen_emit_code(p, f.compiler, &f.request, f.nir, nullptr, f.v->cfg, &perf, nullptr, false);
    benchmark::DoNotOptimize(p->next_insn_offset);
    state.PauseTiming();
    memctx_free(ctx);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The same instructions straight through the emitters, operands prepared beforehand.
void BM_Vec4PlainEmissionLoop(benchmark::State &state) {
  const int n = int(state.range(0));
  vec4_fixture f("gen75");
  const std::vector<prepared> program = program_of(n);
  for (auto _ : state) {
    state.PauseTiming();
    void *ctx = memctx_create(nullptr);
    pav_eu_codegen p;
    pav_eu_codegen_init(&f.compiler->isa, &p, ctx);
    pav_eu_default_access_mode(&p, PAV_ALIGN_16);
    pav_eu_reserve(&p, uint32_t(n) + 16);
    state.ResumeTiming();
    for (const prepared &i : program) {
      switch (i.op) {
      case PAV_OPCODE_MOV: pav_eu_emit_mov(&p, i.dst, i.a); break;
      case PAV_OPCODE_ADD: pav_eu_emit_add(&p, i.dst, i.a, i.b); break;
      case PAV_OPCODE_MUL: pav_eu_emit_mul(&p, i.dst, i.a, i.b); break;
      default: pav_eu_emit_and(&p, i.dst, i.a, i.b); break;
      }
    }
    benchmark::DoNotOptimize(p.next_insn_offset);
    state.PauseTiming();
    memctx_free(ctx);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_Vec4GenEmit)->Arg(4096);
BENCHMARK(BM_Vec4PlainEmissionLoop)->Arg(4096);

} // namespace

BENCHMARK_MAIN();
