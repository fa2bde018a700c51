// The scalar generator over a long allocated program against a plain loop that emits the same
// native instructions through the emission context, in the same run; both on generation 8. The
// generator's share beyond the emission itself is the per-instruction state and operand
// conversion, the jump patching and compaction. Then the validator over such a program against
// one plain decode of every field of its instructions.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "korva/backend/isa/pav_eu_emit.h"
#include "korva/backend/isa/pav_validate.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/gen/pav_scalar_gen.h"
#include "scalar_fixture.h"

namespace {

constexpr unsigned kOps[] = {PAV_OPCODE_MOV, PAV_OPCODE_ADD, PAV_OPCODE_MUL, PAV_OPCODE_AND};

// n instructions cycling through mov, add, mul and and, SIMD8, over registers 2 to 100.
void build(scalar_fixture &f, int n) {
  for (int i = 0; i < n; i++) {
    const unsigned op = kOps[i % 4];
    const unsigned type = op == PAV_OPCODE_AND ? PAV_TYPE_UD : PAV_TYPE_F;
    pav_scalar_reg dst = vgrf(uint32_t(2 + i % 90), type), a = vgrf(uint32_t(3 + i % 97), type),
                   b = vgrf(uint32_t(5 + i % 89), type);
    pav_scalar_reg srcs[2] = {a, b};
    pav_scalar_insn tmp;
    pav_scalar_insn_init_with_srcs(&tmp, op, 8, dst, srcs, op == PAV_OPCODE_MOV ? 1 : 2);
    pav_scalar_builder bld = f.builder(8);
    pav_scalar_builder_emit(&bld, &tmp);
    pav_scalar_insn_free_srcs(&tmp);
  }
  pav_backend_shader_ensure_cfg(&f.shader);
}

void BM_ScalarGenEmit(benchmark::State &state) {
  const int n = int(state.range(0));
  scalar_fixture f("gen80");
  build(f, n);
  std::vector<uint32_t> cycles(size_t(f.shader.cfg->num_blocks), 1);
  pav_perf_estimate perf = {cycles.data(), 1, 1.0f};
  const pav_shader_stats stats = {"top-down", 0, 0, 0, 0};
  for (auto _ : state) {
    state.PauseTiming();
    void *ctx = memctx_create(nullptr);
    f.request.mem_ctx = ctx;
    pav_scalar_generator g;
    pav_scalar_gen_init(&g, f.compiler, &f.request, nullptr, false, 4);
    pav_eu_reserve(g.codegen, uint32_t(n) + 16);
    state.ResumeTiming();
    benchmark::DoNotOptimize(pav_scalar_gen_emit_code(&g, f.shader.cfg, 8, stats, &perf, nullptr));
    state.PauseTiming();
    memctx_free(ctx);
    state.ResumeTiming();
  }
  f.request.mem_ctx = f.mem_ctx;
  state.SetItemsProcessed(state.iterations() * n);
}

// The same instructions straight through the emitters, operands prepared beforehand.
void BM_PlainEmissionLoop(benchmark::State &state) {
  const int n = int(state.range(0));
  scalar_fixture f("gen80");
  struct prepared {
    unsigned op;
    pav_hw_reg dst, a, b;
  };
  std::vector<prepared> program;
  for (int i = 0; i < n; i++) {
    const unsigned op = kOps[i % 4];
    const unsigned type = op == PAV_OPCODE_AND ? PAV_TYPE_UD : PAV_TYPE_F;
    program.push_back({op, pav_retype(pav_vec8_grf(uint32_t(2 + i % 90), 0), type),
                       pav_retype(pav_vec8_grf(uint32_t(3 + i % 97), 0), type),
                       pav_retype(pav_vec8_grf(uint32_t(5 + i % 89), 0), type)});
  }
  for (auto _ : state) {
    state.PauseTiming();
    void *ctx = memctx_create(nullptr);
    pav_eu_codegen p;
    pav_eu_codegen_init(&f.compiler->isa, &p, ctx);
    p.automatic_exec_sizes = false;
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

// The program of the plain loop above, emitted once: n instructions, uncompacted.
struct emitted_program {
  scalar_fixture f{"gen80"};
  void *ctx = memctx_create(nullptr);
  pav_eu_codegen p;

  explicit emitted_program(int n) {
    pav_eu_codegen_init(&f.compiler->isa, &p, ctx);
    p.automatic_exec_sizes = false;
    for (int i = 0; i < n; i++) {
      const unsigned op = kOps[i % 4];
      const unsigned type = op == PAV_OPCODE_AND ? PAV_TYPE_UD : PAV_TYPE_F;
      const pav_hw_reg dst = pav_retype(pav_vec8_grf(uint32_t(2 + i % 90), 0), type),
                       a = pav_retype(pav_vec8_grf(uint32_t(3 + i % 97), 0), type),
                       b = pav_retype(pav_vec8_grf(uint32_t(5 + i % 89), 0), type);
      switch (op) {
      case PAV_OPCODE_MOV: pav_eu_emit_mov(&p, dst, a); break;
      case PAV_OPCODE_ADD: pav_eu_emit_add(&p, dst, a, b); break;
      case PAV_OPCODE_MUL: pav_eu_emit_mul(&p, dst, a, b); break;
      default: pav_eu_emit_and(&p, dst, a, b); break;
      }
    }
  }
  ~emitted_program() { memctx_free(ctx); }
};

// The validator over every instruction of the program (every restriction checked).
void BM_ValidateProgram(benchmark::State &state) {
  emitted_program e(int(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(pav_validate_program(&e.f.compiler->isa, e.p.store, 0, e.p.next_insn_offset, nullptr));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The plain baseline: every field of every instruction of the same program decoded once.
void BM_PlainFieldDecodeLoop(benchmark::State &state) {
  emitted_program e(int(state.range(0)));
  const korva_device_info *d = e.f.compiler->isa.devinfo;
  for (auto _ : state) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < e.p.nr_insn; i++)
      for (unsigned f = 0; f < PAV_F_COUNT; f++)
        sum += pav_insn_get(d, &e.p.store[i], pav_insn_field(f));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ScalarGenEmit)->Arg(4096);
BENCHMARK(BM_PlainEmissionLoop)->Arg(4096);
BENCHMARK(BM_ValidateProgram)->Arg(4096);
BENCHMARK(BM_PlainFieldDecodeLoop)->Arg(4096);

} // namespace

BENCHMARK_MAIN();
