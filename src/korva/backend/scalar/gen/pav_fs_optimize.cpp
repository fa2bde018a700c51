// The order of the scalar optimisation and lowering passes, and the register-allocation step
// that follows them: the pre-allocation scheduling modes tried in turn, the fallback to the mode
// of least pressure with spilling, the post-allocation passes and the scratch size.
#include <algorithm>
#include <cstdlib>

#include "compiler/ir/shader_enums.h"
#include "korva/backend/pav_compile_phases.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/scalar/gen/pav_fs_pipeline.h"
#include "korva/backend/pav_scratch_chunks.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"
#include "korva/devinfo/korva_debug.h"
#include "korva/devinfo/korva_device_info.h"
#include "util/mem/memctx.h"

namespace {

// The passes after the core loop are numbered as they run.
struct pass_counter {
  pav_fs_visitor *v;
  int iteration;
  int pass_num;

  bool run(const char *name, bool (*pass)(pav_fs_visitor *)) {
    pass_num++;
    const bool progress = pass(v);
    if (progress)
      pav_fs_pass_dump(v, v->nir, name, iteration, pass_num);
    return progress;
  }
  // Copy propagation, and the algebraic pass over what it exposed.
  bool copy_propagation() {
    const bool progress = run("opt_copy_propagation", pav_fs_opt_copy_propagation);
    if (progress)
      run("opt_algebraic", pav_fs_opt_algebraic);
    return progress;
  }
};

bool dead_control_flow_eliminate(pav_fs_visitor *v) { return pav_dead_control_flow_eliminate(v); }
bool predicated_break(pav_fs_visitor *v) { return pav_opt_predicated_break(v); }
bool at_width_8(const pav_fs_visitor *v) { return v->dispatch_width < 16; }
bool up_to_gen6(const pav_fs_visitor *v) { return v->devinfo->verx10 <= 60; }

// The core loop, by position: a pass that does not apply keeps its number.
constexpr pav_fs_listed_pass core_passes[] = {
  {"remove_duplicate_mrf_writes", pav_fs_remove_duplicate_mrf_writes, at_width_8},
  {"opt_algebraic", pav_fs_opt_algebraic, nullptr},
  {"opt_cse", pav_fs_opt_cse, nullptr},
  {"opt_copy_propagation", pav_fs_opt_copy_propagation, nullptr},
  {"pav_opt_predicated_break", predicated_break, nullptr},
  {"opt_cmod_propagation", pav_fs_opt_cmod_propagation, nullptr},
  {"dead_code_eliminate", pav_fs_dead_code_eliminate, nullptr},
  {"opt_peephole_sel", pav_fs_opt_peephole_sel, nullptr},
  {"pav_dead_control_flow_eliminate", dead_control_flow_eliminate, nullptr},
  {"opt_saturate_propagation", pav_fs_opt_saturate_propagation, nullptr},
  {"register_coalesce", pav_fs_register_coalesce, nullptr},
  {"compute_to_mrf", pav_fs_compute_to_mrf, up_to_gen6},
  {"eliminate_find_live_channel", pav_fs_eliminate_find_live_channel, nullptr},
  {"compact_virtual_grfs", pav_fs_compact_virtual_grfs, nullptr, true},
};

struct listed_round {
  pav_fs_visitor *v;
  const pav_fs_listed_pass *passes;
  unsigned count;
  int *iteration;
  unsigned last_changed; // the last pass that changed the program in the round before
};

bool run_listed_round(nir_shader_ir *, void *data) {
  auto *r = static_cast<listed_round *>(data);
  ++*r->iteration;
  bool progress = false;
  unsigned changed = r->count;
  for (unsigned k = 0; k < r->count; k++) {
    if (pav_listed_pass_settled(k, progress, r->last_changed, r->count))
      break;
    const pav_fs_listed_pass &p = r->passes[k];
    if (p.applies && !p.applies(r->v))
      continue;
    if (p.run(r->v)) {
      pav_fs_pass_dump(r->v, r->v->nir, p.name, *r->iteration, int(k + 1));
      if (!p.renumbers_only) {
        progress = true;
        changed = k;
      }
    }
  }
  r->last_changed = changed;
  return progress;
}

} // namespace

bool pav_fs_repeat_pass_list(pav_fs_visitor *v, const pav_fs_listed_pass *passes, unsigned count,
                             int *iteration) {
  listed_round round{v, passes, count, iteration, count};
  return pav_nir_repeat_until_stable(v->nir, v->compiler, "the scalar optimisation loop",
                                     run_listed_round, &round);
}

void pav_fs_optimize_passes(pav_fs_visitor *v) {
  const pav_compile_phase_scope phase(PAV_PHASE_BACKEND_OPT);
  const int verx10 = v->devinfo->verx10;
  pav_fs_pass_dump(v, v->nir, "start", 0, 0);
  if (!v->push_slot_map)
    pav_fs_assign_constant_locations(v);

  pass_counter c{v, 0, 0};
  c.run("lower_constant_loads", pav_fs_lower_constant_loads);
  c.run("split_virtual_grfs", pav_fs_split_virtual_grfs);
  c.run("dead_code_eliminate", pav_fs_dead_code_eliminate);
  c.run("remove_extra_rounding_modes", pav_fs_remove_extra_rounding_modes);

  pav_fs_repeat_pass_list(v, core_passes, unsigned(sizeof(core_passes) / sizeof(core_passes[0])),
                          &c.iteration);

  c.pass_num = 0;
  bool progress = false;
  if (c.run("lower_pack", pav_fs_lower_pack)) {
    progress = true;
    c.run("register_coalesce", pav_fs_register_coalesce);
    c.run("dead_code_eliminate", pav_fs_dead_code_eliminate);
  }
  progress |= c.run("lower_simd_width", pav_fs_lower_simd_width);
  progress |= c.run("lower_barycentrics", pav_fs_lower_barycentrics);
  progress |= c.run("lower_logical_sends", pav_fs_lower_logical_sends);
  progress |= c.copy_propagation();
  if (verx10 >= 70 && c.run("opt_zero_samples", pav_fs_opt_zero_samples)) {
    progress = true;
    c.copy_propagation();
  }
  if (progress) {
    c.copy_propagation();
    c.run("opt_cse", pav_fs_opt_cse);
    c.run("register_coalesce", pav_fs_register_coalesce);
    if (verx10 <= 60)
      c.run("compute_to_mrf", pav_fs_compute_to_mrf);
    c.run("dead_code_eliminate", pav_fs_dead_code_eliminate);
    if (at_width_8(v))
      c.run("remove_duplicate_mrf_writes", pav_fs_remove_duplicate_mrf_writes);
    c.run("opt_peephole_sel", pav_fs_opt_peephole_sel);
  }

  c.run("opt_redundant_halt", pav_fs_opt_redundant_halt);

  if (c.run("lower_load_payload", pav_fs_lower_load_payload)) {
    c.run("split_virtual_grfs", pav_fs_split_virtual_grfs);
    // The payload lowering leaves 64-bit moves the device may have to split.
    if (!v->devinfo->has_64bit_float || !v->devinfo->has_64bit_int)
      c.run("opt_algebraic", pav_fs_opt_algebraic);
    c.run("register_coalesce", pav_fs_register_coalesce);
    c.run("lower_simd_width", pav_fs_lower_simd_width);
    if (verx10 < 70)
      c.run("compute_to_mrf", pav_fs_compute_to_mrf);
    c.run("dead_code_eliminate", pav_fs_dead_code_eliminate);
  }

  c.run("opt_combine_constants", pav_fs_opt_combine_constants);
  if (c.run("lower_integer_multiplication", pav_fs_lower_integer_multiplication))
    c.run("lower_integer_multiplication", pav_fs_lower_integer_multiplication);
  c.run("lower_sub_sat", pav_fs_lower_sub_sat);

  if (verx10 < 60 && c.run("lower_minmax", pav_fs_lower_minmax)) {
    c.run("opt_cmod_propagation", pav_fs_opt_cmod_propagation);
    c.run("opt_cse", pav_fs_opt_cse);
    c.copy_propagation();
    c.run("dead_code_eliminate", pav_fs_dead_code_eliminate);
  }

  if (c.run("lower_regioning", pav_fs_lower_regioning)) {
    c.copy_propagation();
    c.run("dead_code_eliminate", pav_fs_dead_code_eliminate);
    c.run("lower_simd_width", pav_fs_lower_simd_width);
  }

  c.run("lower_uniform_pull_constant_loads", pav_fs_lower_uniform_pull_constant_loads);
  if (verx10 >= 80)
    c.run("lower_find_live_channel", pav_fs_lower_find_live_channel);
}

// ---- Register allocation -------------------------------------------------------------------

namespace {

// The pre-allocation modes in the order they are tried.
constexpr pav_schedule_mode pre_ra_modes[] = {PAV_SCHEDULE_TOP_DOWN, PAV_SCHEDULE_NON_LIFO,
                                              PAV_SCHEDULE_NONE, PAV_SCHEDULE_LIFO};

uint64_t round_up_pow2(uint64_t x) {
  uint64_t p = 1;
  while (p < x)
    p <<= 1;
  return p;
}

// The scratch the program data must provide once this width's program uses s bytes. Every width
// of one compile shares the program data, so the size never shrinks below what an earlier width
// asked for. A program needing more than a thread of its stage can be given fails (a narrower
// width may still fit) rather than leaving the driver a size it cannot program.
void settle_scratch(pav_fs_visitor *v) {
  const uint32_t s = v->scratch_size;
  if (s == 0)
    return;
  const bool compute = v->stage == ZORN_SHADER_COMPUTE || v->stage == ZORN_SHADER_KERNEL;
  const int verx10 = v->devinfo->verx10;
  // In 64 bits: a size past 2 GiB has no 32-bit power of two above it.
  uint64_t need = std::max<uint64_t>(1024, round_up_pow2(s));
  if (compute && verx10 == 75)
    need = std::max<uint64_t>(need, 2048);
  else if (compute && verx10 <= 70)
    // These generations take scratch in steps of 1 KiB rather than powers of two.
    need = (uint64_t(s) + 1023) / 1024 * 1024;
  const uint32_t limit = pav_fs_max_scratch_per_thread(v->devinfo, v->stage);
  if (s > limit || need > limit) {
    pav_fs_fail(v, "the program needs %u bytes of scratch space per thread, more than the %u a "
                   "thread can have",
                s, limit);
    return;
  }
  // The scratch the program addresses per lane (its private arrays) lies in the thread's own
  // space; only spilled registers go to the chunks past it.
  const uint32_t chunk = pav_scratch_chunk_bytes(v->devinfo, compute);
  const uint64_t lanes = ((uint64_t(v->nir ? v->nir->scratch_size : 0) + 3) & ~uint64_t(3)) * v->dispatch_width;
  if (chunk != 0 && lanes > chunk) {
    pav_fs_fail(v, "the program needs %llu bytes of scratch space per thread for its arrays, "
                   "more than the %u a thread can have",
                (unsigned long long)lanes, chunk);
    return;
  }
  pav_program_info *pd = v->prog_data;
  pd->total_scratch = std::max(pd->total_scratch, uint32_t(need));
}

// When every mode would spill: the pressure mode, whose graph lets values be computed right
// before the stores that take them. Its order is kept when it allocates, or becomes the best order
// when its pressure is lower; the program is left in its starting order otherwise.
bool try_pressure_mode(pav_fs_visitor *v, bool spill_all, pav_ir_insn ***best_order,
                       uint32_t *best_pressure, pav_schedule_mode *best_mode) {
  pav_ir_insn **start_order = pav_cfg_save_insn_order(v->cfg);
  void *ctx = memctx_create(nullptr);
  pav_fs_scheduler *scheduler = pav_fs_schedule_pre_ra_memory_order(v, ctx);
  pav_fs_schedule_run_mode(v, scheduler, PAV_SCHEDULE_PRESSURE);
  memctx_free(ctx);
  v->stats.schedule_mode_name = pav_schedule_mode_name(PAV_SCHEDULE_PRESSURE);
  pav_fs_pass_dump(v, v->nir, v->stats.schedule_mode_name, 95, 4);
  bool allocated = pav_fs_assign_registers(v, false, spill_all);
  if (!allocated) {
    const uint32_t pressure = pav_fs_max_pressure(v);
    if (!*best_order || pressure < *best_pressure) {
      free(*best_order);
      *best_order = pav_cfg_save_insn_order(v->cfg);
      *best_pressure = pressure;
      *best_mode = PAV_SCHEDULE_PRESSURE;
    }
    pav_cfg_restore_insn_order(v->cfg, start_order);
    v->drop_analyses(PAV_ANALYSIS_INSNS);
  }
  free(start_order);
  return allocated;
}

} // namespace

uint32_t pav_fs_max_scratch_per_thread(const korva_device_info *, unsigned) {
  // Every stage and generation up to 2 MiB: generation 7's compute threads, whose hardware space
  // is at most 12 KiB, keep the rest in the chunks past it (pav_scratch_chunks.h).
  return PAV_MAX_SCRATCH_PER_THREAD;
}

void pav_fs_allocate_registers(pav_fs_visitor *v, bool allow_spilling) {
  const pav_compile_phase_scope phase(PAV_PHASE_RA_SCHEDULE);
  pav_fs_compact_virtual_grfs(v);
  if (v->track_pressure || (v->stage == ZORN_SHADER_FRAGMENT && v->dispatch_width < 32))
    v->pressure_before_ra = pav_fs_max_pressure(v);
  if (v->track_pressure)
    v->stats.max_register_pressure = v->pressure_before_ra;
  pav_fs_pass_dump(v, v->nir, "pre_register_allocate", 90, 90);

  korva_debug_init_once();
  const bool spill_all = allow_spilling && korva_debug_flag_test(KORVA_DEBUG_SPILL_FS);

  pav_ir_insn **start_order = pav_cfg_save_insn_order(v->cfg);
  pav_ir_insn **best_order = nullptr;
  pav_schedule_mode best_mode = PAV_SCHEDULE_TOP_DOWN;
  uint32_t best_pressure = 0;
  void *sched_ctx = memctx_create(nullptr);
  pav_fs_scheduler *scheduler = pav_fs_schedule_pre_ra(v, sched_ctx);

  bool allocated = false;
  for (unsigned k = 0; k < sizeof(pre_ra_modes) / sizeof(pre_ra_modes[0]); k++) {
    const pav_schedule_mode mode = pre_ra_modes[k];
    pav_fs_schedule_run_mode(v, scheduler, mode);
    v->stats.schedule_mode_name = pav_schedule_mode_name(mode);
    pav_fs_pass_dump(v, v->nir, v->stats.schedule_mode_name, 95, int(k));
    allocated = pav_fs_assign_registers(v, false, spill_all);
    if (allocated)
      break;
    const uint32_t pressure = pav_fs_max_pressure(v);
    if (!best_order || pressure < best_pressure) {
      free(best_order);
      best_order = pav_cfg_save_insn_order(v->cfg);
      best_pressure = pressure;
      best_mode = mode;
    }
    pav_cfg_restore_insn_order(v->cfg, start_order);
    v->drop_analyses(PAV_ANALYSIS_INSNS);
  }
  memctx_free(sched_ctx);
  if (!allocated)
    allocated = try_pressure_mode(v, spill_all, &best_order, &best_pressure, &best_mode);

  if (!allocated) {
    pav_cfg_restore_insn_order(v->cfg, best_order);
    v->drop_analyses(PAV_ANALYSIS_INSNS);
    v->stats.schedule_mode_name = pav_schedule_mode_name(best_mode);
    allocated = pav_fs_assign_registers(v, allow_spilling, spill_all);
    if (!allocated)
      pav_fs_fail(v, "Failure to register allocate.  Reduce number of live scalar values to "
                     "avoid this.");
  }
  free(best_order);
  free(start_order);

  if (allocated && v->spilled && v->compiler->shader_perf_log) {
    static unsigned msg_id = 0;
    v->compiler->shader_perf_log(v->log_data, &msg_id,
                                 "%s shader triggered register spilling.  Try reducing the number "
                                 "of live scalar values to improve performance.\n",
                                 glsl_stage_long_name(v->stage));
  }

  if (v->devinfo->verx10 / 10 == 4 && v->devinfo->platform != KORVA_PLATFORM_GFX45)
    pav_fs_gfx4_send_dependency_workarounds(v);
  if (v->failed)
    return;
  pav_fs_avoid_bank_conflicts(v);
  pav_fs_schedule_post_ra(v);
  settle_scratch(v);
}
