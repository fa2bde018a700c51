// Removing half the instructions of a program of many blocks with the renumbering deferred and
// applied once, and inserting an instruction into every block with the later blocks' ips
// settled once when read, each against the same edits of a std::list in the same run; the two
// sizes show the cost growing with the program, not with its square.
#include <benchmark/benchmark.h>

#include <list>
#include <memory>

#include "scalar_fixture.h"

namespace {

// The program's repeat: two blocks.
constexpr unsigned REPEAT[] = {PAV_OPCODE_MOV, PAV_OPCODE_MOV, PAV_OPCODE_IF, PAV_OPCODE_MOV, PAV_OPCODE_MOV,
                               PAV_OPCODE_ENDIF};

// repeats x REPEAT into the fixture's program.
void emit(scalar_fixture &f, int repeats) {
  for (int r = 0; r < repeats; r++)
    for (unsigned op : REPEAT)
      f.append(op);
}

// repeats x REPEAT into a list of opcodes, the baselines' program.
void emit(std::list<unsigned> &program, int repeats) {
  program.clear();
  for (int r = 0; r < repeats; r++)
    for (unsigned op : REPEAT)
      program.push_back(op);
}

void BM_cfg_deferred_removal(benchmark::State &state) {
  const int blocks = int(state.range(0));
  std::unique_ptr<scalar_fixture> f;
  for (auto _ : state) {
    // Building the program (and freeing the last one) is not timed.
    state.PauseTiming();
    f.reset();
    f = std::make_unique<scalar_fixture>();
    emit(*f, blocks / 2);
    pav_backend_shader_ensure_cfg(&f->shader);
    pav_cfg *cfg = f->shader.cfg;
    state.ResumeTiming();
    // Every other mov goes; no block empties, so only the one delta walk renumbers.
    bool drop = true;
    for (int b = 0; b < cfg->num_blocks; b++) {
      pav_bblock *block = cfg->blocks[b];
      for (nir_seq_link *l = nir_seq_list_first(&block->instructions); l;) {
        nir_seq_link *next = nir_seq_link_next(l);
        pav_ir_insn *insn = static_cast<pav_ir_insn *>(l);
        if (insn->opcode == PAV_OPCODE_MOV) {
          if (drop)
            pav_insn_unlink(insn, block, true);
          drop = !drop;
        }
        l = next;
      }
    }
    pav_cfg_apply_ip_deltas(cfg);
    benchmark::DoNotOptimize(cfg->blocks[cfg->num_blocks - 1]->end_ip);
  }
  state.SetItemsProcessed(state.iterations() * blocks);
}

void BM_std_list_removal(benchmark::State &state) {
  const int blocks = int(state.range(0));
  std::list<unsigned> program;
  for (auto _ : state) {
    state.PauseTiming();
    emit(program, blocks / 2);
    state.ResumeTiming();
    bool drop = true;
    for (auto it = program.begin(); it != program.end();) {
      if (*it == PAV_OPCODE_MOV) {
        const bool now = drop;
        drop = !drop;
        if (now) {
          it = program.erase(it);
          continue;
        }
      }
      ++it;
    }
    benchmark::DoNotOptimize(program.size());
  }
  state.SetItemsProcessed(state.iterations() * blocks);
}

void BM_cfg_insertion(benchmark::State &state) {
  const int blocks = int(state.range(0));
  std::unique_ptr<scalar_fixture> f;
  for (auto _ : state) {
    state.PauseTiming();
    f.reset();
    f = std::make_unique<scalar_fixture>();
    emit(*f, blocks / 2);
    pav_backend_shader_ensure_cfg(&f->shader);
    pav_cfg *cfg = f->shader.cfg;
    pav_scalar_builder b = f->builder();
    state.ResumeTiming();
    // A mov before the first instruction of every block, then one read of the last ips.
    for (int i = 0; i < cfg->num_blocks; i++) {
      b.block = cfg->blocks[i];
      b.cursor = nir_seq_list_first(&b.block->instructions);
      pav_scalar_builder_mov(&b, vgrf(0), vgrf(1));
    }
    pav_cfg_settle_ips(cfg);
    benchmark::DoNotOptimize(cfg->blocks[cfg->num_blocks - 1]->end_ip);
  }
  state.SetItemsProcessed(state.iterations() * blocks);
}

void BM_std_list_insertion(benchmark::State &state) {
  const int blocks = int(state.range(0));
  std::list<unsigned> program;
  for (auto _ : state) {
    state.PauseTiming();
    emit(program, blocks / 2);
    state.ResumeTiming();
    // A mov at the start of every block: the program's start and after each if and endif.
    program.insert(program.begin(), PAV_OPCODE_MOV);
    for (auto it = program.begin(); it != program.end(); ++it)
      if (*it == PAV_OPCODE_IF || *it == PAV_OPCODE_ENDIF)
        it = program.insert(std::next(it), PAV_OPCODE_MOV);
    benchmark::DoNotOptimize(program.size());
  }
  state.SetItemsProcessed(state.iterations() * blocks);
}

BENCHMARK(BM_cfg_deferred_removal)->Arg(2500)->Arg(10000);
BENCHMARK(BM_std_list_removal)->Arg(2500)->Arg(10000);
BENCHMARK(BM_cfg_insertion)->Arg(2500)->Arg(10000);
BENCHMARK(BM_std_list_insertion)->Arg(2500)->Arg(10000);

} // namespace

BENCHMARK_MAIN();
