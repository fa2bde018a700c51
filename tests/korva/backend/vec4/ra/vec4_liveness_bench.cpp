// The vec4 live variables over a program of tens of thousands of instructions and thousands of
// blocks, against the same dataflow (definitions and uses per block, the fixed point, ranges
// widened across blocks) over one std::vector<bool> per set, bit by bit, in the same run.
//
// Outside sanitizer builds every heap allocation is counted (bench_allocations.h): the analysis's queries
// (every range and every pair's interference) after construction must allocate nothing, and
// the counter allocs_per_build gives the heap allocations of one construction.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_allocations.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/vec4/ir/pav_vec4_analyses.h"
#include "vec4_fixture.h"


namespace {

// Times two ways of computing live ranges over one synthetic program. build() makes the program
// and its control flow graph before the timed loop starts, and both benchmarks then read it
// without changing it. The first benchmark constructs, queries and destroys the analysis in each
// iteration; the second redoes the set computation by hand and asks no queries. Both report
// instructions as items, so their rates share a unit.
constexpr unsigned VALUES = 48;

pav_vec4_src grf(unsigned nr, unsigned swizzle = PAV_SWIZZLE_XYZW) {
  return pav_vec4_src_from_hw_reg(pav_reg(PAV_GENERAL_REGISTER_FILE, nr, 0, PAV_TYPE_F, PAV_VSTRIDE_4,
                                          PAV_WIDTH_4, PAV_HSTRIDE_1, swizzle, PAV_WRITEMASK_XYZW));
}

// repeats x (add, mul with a partial write, cmp, if, predicated mov, add, endif): seven
// instructions and two blocks per repeat over 48 values live throughout, read at the end.
std::unique_ptr<vec4_fixture> build(int repeats) {
  auto f = std::make_unique<vec4_fixture>("gen70");
  std::vector<pav_vec4_dst> r;
  for (unsigned k = 0; k < VALUES; k++) {
    r.push_back(f->vgrf());
    pav_vec4_visitor_emit_op1(f->v, PAV_OPCODE_MOV, r.back(), grf(1 + k % 4));
  }
  const pav_vec4_dst null_f = pav_vec4_dst_from_hw_reg(pav_retype(pav_null_reg(), PAV_TYPE_F));
  for (int i = 0; i < repeats; i++) {
    // The three indices always differ. Adding VALUES before subtracting 1 keeps i = 0 from
    // wrapping: it gives a = 0, p = 47, c = 17.
    const unsigned a = unsigned(i) % VALUES, p = unsigned(i + VALUES - 1) % VALUES, c = unsigned(i + 17) % VALUES;
    pav_vec4_visitor_emit_op2(f->v, PAV_OPCODE_ADD, r[a], vsrc(r[p]), vsrc(r[c], pav_swizzle4(1, 0, 3, 2)));
    pav_vec4_dst xz = r[c];
    // With y and w left unwritten, the older value of r[c] stays live in those channels.
    xz.writemask = PAV_WRITEMASK_X | PAV_WRITEMASK_Z;
    pav_vec4_visitor_emit_op2(f->v, PAV_OPCODE_MUL, xz, vsrc(r[a]), vsrc(r[p], PAV_SWIZZLE_XXXX));
    pav_vec4_visitor_emit_op2(f->v, PAV_OPCODE_CMP, null_f, vsrc(r[a]), vsrc(r[p]))->cond_mod = PAV_CONDITIONAL_L;
    pav_vec4_visitor_emit(f->v, pav_vec4_make_if(f->v, 6));
    // A predicated write may leave the old value in place, so r[p] stays live into the if body.
    pav_vec4_visitor_emit_op1(f->v, PAV_OPCODE_MOV, r[p], vsrc(r[a]))->predicate = 1;
    pav_vec4_visitor_emit_op2(f->v, PAV_OPCODE_ADD, r[a], vsrc(r[a]), vsrc(r[c]));
    pav_vec4_visitor_emit_op0(f->v, PAV_OPCODE_ENDIF);
  }
  const pav_vec4_dst sum = f->vgrf();
  pav_vec4_visitor_emit_op1(f->v, PAV_OPCODE_MOV, sum, grf(1));
  for (const pav_vec4_dst &d : r)
    pav_vec4_visitor_emit_op2(f->v, PAV_OPCODE_ADD, sum, vsrc(sum), vsrc(d));
  // Must follow the last emit: insn_count() and both benchmarks read the block list this creates.
  pav_backend_shader_ensure_cfg(f->v);
  return f;
}

// end_ip is inclusive, hence the + 1. For 2000 repeats build() emits 48 + 7 * 2000 + 1 + 48 =
// 14097 instructions.
int64_t insn_count(const pav::vec4_visitor *v) { return v->cfg->blocks[v->cfg->num_blocks - 1]->end_ip + 1; }

void BM_Vec4LivenessBuild(benchmark::State &state) {
  auto f = build(int(state.range(0)));
  uint64_t built = 0, builds = 0;
  for (auto _ : state) {
    const uint64_t before = g_allocations.load();
    pav_vec4_liveness l;
    pav_vec4_liveness_init(&l, f->v);
    // Taking the difference here leaves the queries and the destruction out of the count, though
    // both are still timed.
    built += g_allocations.load() - before;
    builds++;
    // The queries of the allocator and the passes allocate nothing.
    const uint64_t queries = g_allocations.load();
    int32_t sum = 0;
    for (uint32_t a = 0; a < f->v->alloc.count; a++) {
      sum += pav_vec4_liveness_range_start(&l, int32_t(8 * f->v->alloc.offsets[a]), 8);
      // b < a visits each unordered pair once: 49 registers give 1176 pairs.
      for (uint32_t b = 0; b < a; b++)
        sum += pav_vec4_liveness_regs_interfere(&l, a, b);
    }
    benchmark::DoNotOptimize(sum);
    if (g_allocations.load() != queries) {
      state.SkipWithError("the live variables allocated after construction");
      break;
    }
    pav_vec4_liveness_destroy(&l);
  }
  state.SetItemsProcessed(state.iterations() * insn_count(f->v));
#ifdef BENCH_COUNTS_MALLOC
  state.counters["allocs_per_build"] = builds ? double(built) / double(builds) : 0.0;
#else
  (void)built;
  (void)builds;
#endif
}

// The same steps with one std::vector<bool> per set.
void BM_Vec4LivenessVectorBool(benchmark::State &state) {
  auto f = build(int(state.range(0)));
  const pav::vec4_visitor *v = f->v;
  const pav_cfg *cfg = v->cfg;
  // Eight variables per register: two 16-byte halves of four channels.
  const int vars = int(8 * v->alloc.total_size);
  for (auto _ : state) {
    const int n = cfg->num_blocks;
    const std::vector<std::vector<bool>> empty(size_t(n), std::vector<bool>(size_t(vars), false));
    std::vector<std::vector<bool>> def = empty, use = empty, in = empty, out = empty;
    // These starting values lose to any real ip under min and max, so an untouched variable keeps
    // them.
    std::vector<int> start(size_t(vars), PAV_LIVE_NEVER), end(size_t(vars), -1);
    int ip = 0;
    // ip runs on across blocks, so that it matches the start_ip and end_ip used for widening
    // below.
    for (int b = 0; b < n; b++)
      for (nir_seq_link *l = nir_seq_list_first(&cfg->blocks[b]->instructions); l; l = nir_seq_link_next(l), ip++) {
        const auto *insn = static_cast<const pav_vec4_insn *>(static_cast<pav_ir_insn *>(l));
        // Sources come before the destination, so an instruction that reads and writes one
        // register counts as a use of the old value.
        for (unsigned i = 0; i < 3; i++) {
          const pav_vec4_src &s = insn->src[i];
          if (s.file != PAV_VGRF)
            continue;
          for (unsigned k = 0; k < (pav_vec4_insn_bytes_read(insn, i) + 15) / 16; k++)
            for (unsigned c = 0; c < 4; c++) {
              // For a register at offset 3, a byte offset of 16, channel z and k = 0, this is 24 +
              // 4 + 2 = 30.
              const int x = int(8 * v->alloc.offsets[s.nr]) + s.offset / 4 + int(pav_swz(s.swizzle, c) + 4 * k);
              start[size_t(x)] = std::min(start[size_t(x)], ip);
              // Plain assignment is enough because ip only grows.
              end[size_t(x)] = ip;
              if (!def[size_t(b)][size_t(x)])
                use[size_t(b)][size_t(x)] = true;
            }
        }
        const pav_vec4_dst &d = insn->dst;
        if (d.file == PAV_VGRF)
          for (unsigned k = 0; k < (insn->size_written + 15) / 16; k++)
            for (unsigned c = 0; c < 4; c++) {
              if (!(d.writemask >> c & 1))
                continue;
              const int x = int(8 * v->alloc.offsets[d.nr]) + d.offset / 4 + int(c + 4 * k);
              start[size_t(x)] = std::min(start[size_t(x)], ip);
              end[size_t(x)] = ip;
              // Only an unconditional write hides the earlier value, and only if the block has not
              // already read it.
              if (!insn->predicate && !use[size_t(b)][size_t(x)])
                def[size_t(b)][size_t(x)] = true;
            }
      }
    // Bits only turn from false to true, so the loop must end; the last pass changes nothing.
    for (bool changed = true; changed;) {
      changed = false;
      // Going backwards lets a block see the sets its later successors got in this same pass.
      for (int b = n - 1; b >= 0; b--) {
        for (pav_bblock_link *c = pav_bblock_first_link(&cfg->blocks[b]->children); c; c = pav_bblock_next_link(c))
          for (int x = 0; x < vars; x++)
            if (in[size_t(c->block->num)][size_t(x)] && !out[size_t(b)][size_t(x)]) {
              out[size_t(b)][size_t(x)] = true;
              changed = true;
            }
        // Live in means read before any full write here, or live out and not defined here.
        for (int x = 0; x < vars; x++)
          if ((use[size_t(b)][size_t(x)] || (out[size_t(b)][size_t(x)] && !def[size_t(b)][size_t(x)])) &&
              !in[size_t(b)][size_t(x)]) {
            in[size_t(b)][size_t(x)] = true;
            changed = true;
          }
      }
    }
    // A variable can cross a block that never touches it. Live in and out of a block spanning 10
    // to 14, its range must cover both ends.
    for (int b = 0; b < n; b++)
      for (int x = 0; x < vars; x++) {
        if (in[size_t(b)][size_t(x)]) {
          start[size_t(x)] = std::min(start[size_t(x)], cfg->blocks[b]->start_ip);
          end[size_t(x)] = std::max(end[size_t(x)], cfg->blocks[b]->start_ip);
        }
        if (out[size_t(b)][size_t(x)]) {
          start[size_t(x)] = std::min(start[size_t(x)], cfg->blocks[b]->end_ip);
          end[size_t(x)] = std::max(end[size_t(x)], cfg->blocks[b]->end_ip);
        }
      }
    benchmark::DoNotOptimize(end.data());
  }
  state.SetItemsProcessed(state.iterations() * insn_count(f->v));
}

} // namespace

// Both benchmarks need the same argument to measure the same program.
BENCHMARK(BM_Vec4LivenessBuild)->Arg(2000);
BENCHMARK(BM_Vec4LivenessVectorBool)->Arg(2000);
BENCHMARK_MAIN();
