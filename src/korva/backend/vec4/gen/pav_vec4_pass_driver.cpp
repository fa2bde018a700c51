// The vec4 pass driver: from a freshly constructed stage visitor to an allocated, scheduled
// program in hardware registers. It trims the push constants to the budget, translates the
// shader, repeats the optimisation list until it settles (bounded: passes that undo each other
// stop the loop at its round limit and the compile goes on with the program it has), runs the
// lowering passes, lays out the payload, allocates registers (spilling when it must), schedules
// and converts the operands. Optimizer dumps name the stage, the shader, the iteration and the pass.
#include <cstdio>
#include <cstring>

#include "compiler/ir/shader_enums.h"
#include "korva/backend/pav_compile_phases.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/vec4/opt/pav_vec4_cmod_propagation.h"
#include "korva/backend/vec4/opt/pav_vec4_copy_propagation.h"
#include "korva/backend/vec4/opt/pav_vec4_cse.h"
#include "korva/backend/vec4/opt/pav_vec4_dead_code.h"
#include "korva/backend/vec4/gen/pav_vec4_pass_driver.h"
#include "korva/backend/vec4/opt/pav_vec4_passes.h"
#include "korva/backend/vec4/ra/pav_vec4_payload.h"
#include "korva/backend/vec4/ra/pav_vec4_reg_allocate.h"
#include "korva/backend/vec4/ra/pav_vec4_schedule.h"
#include "korva/devinfo/korva_debug.h"
#include "korva/devinfo/korva_device_info.h"
#include "util/config/debug_options.h"
#include "util/mem/memctx.h"

namespace {

bool predicated_break(pav::vec4_visitor *v) { return pav_opt_predicated_break(v); }
bool dead_control_flow(pav::vec4_visitor *v) { return pav_dead_control_flow_eliminate(v); }
bool copy_propagation_with_immediates(pav::vec4_visitor *v) {
  return pav_vec4_opt_copy_propagation(v, true);
}
bool copy_propagation_without_immediates(pav::vec4_visitor *v) {
  return pav_vec4_opt_copy_propagation(v, false);
}

const pav_vec4_listed_pass optimisation_list[] = {
  {"pav_opt_predicated_break", predicated_break},
  {"opt_reduce_swizzle", pav_vec4_opt_reduce_swizzle},
  {"dead_code_eliminate", pav_vec4_dead_code_eliminate},
  {"pav_dead_control_flow_eliminate", dead_control_flow},
  {"opt_copy_propagation", copy_propagation_with_immediates},
  {"opt_cmod_propagation", pav_vec4_opt_cmod_propagation},
  {"opt_cse", pav_vec4_opt_cse},
  {"opt_algebraic", pav_vec4_opt_algebraic},
  {"opt_register_coalesce", pav_vec4_opt_register_coalesce},
  {"eliminate_find_live_channel", pav_vec4_eliminate_find_live_channel},
};

struct listed_round {
  pav::vec4_visitor *v;
  const pav_vec4_listed_pass *passes;
  unsigned count;
  int *iteration;
  uint64_t progressed; // bit k: pass k reported progress in the last round
  unsigned last_changed; // the last pass that changed the program in the round before
};

bool run_listed_round(nir_shader_ir *, void *data) {
  auto *r = static_cast<listed_round *>(data);
  ++*r->iteration;
  r->progressed = 0;
  unsigned changed = r->count;
  for (unsigned k = 0; k < r->count; k++) {
    if (pav_listed_pass_settled(k, r->progressed != 0, r->last_changed, r->count))
      break;
    if (r->passes[k].run(r->v)) {
      pav_vec4_pass_dump(r->v, r->passes[k].name, *r->iteration, int(k + 1));
      r->progressed |= uint64_t(1) << (k % 64);
      changed = k;
    }
  }
  r->last_changed = changed;
  return r->progressed != 0;
}

// The passes after the loop are numbered as they run.
struct pass_counter {
  pav::vec4_visitor *v;
  int iteration;
  int pass_num;

  bool run(const char *name, bool (*pass)(pav::vec4_visitor *)) {
    pass_num++;
    const bool progress = pass(v);
    if (progress)
      pav_vec4_pass_dump(v, name, iteration, pass_num);
    return progress;
  }
};

// The zeroing of push registers beyond the bound ranges, reading the parameter that holds the
// mask of the registers in range.
void emit_zero_oob_push_regs(pav::vec4_visitor *v) {
  const unsigned p = v->prog_data->push_range_mask_param;
  pav_vec4_src mask;
  pav_vec4_src_init(&mask);
  mask.file = PAV_UNIFORM;
  mask.nr = p / 4;
  mask.type = PAV_TYPE_UD;
  mask.swizzle = pav_swizzle4(p % 4, p % 4 + 1, p % 4, p % 4 + 1);
  const pav_vec4_dst dst = pav_vec4_dst_from_reg_type(
    PAV_VGRF, pav_vgrf_alloc_new(&v->alloc, 3), PAV_TYPE_UD, PAV_WRITEMASK_XYZW);
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_ZERO_OOB_PUSH_REGS, dst, mask);
}

} // namespace

void pav_vec4_apply_push_budget(pav::vec4_visitor *v) {
  constexpr uint32_t budget = 32;
  pav_program_info *prog = v->prog_data;
  const uint32_t uniforms = (prog->nr_params + 7) / 8;
  v->push_reg_count = uniforms < budget ? uniforms : budget;
  for (pav_ubo_range &range : prog->ubo_ranges) {
    if (v->push_reg_count + range.length > budget)
      range.length = uint8_t(budget - v->push_reg_count);
    v->push_reg_count += range.length;
  }
}

namespace {

// Fails the compile when regs registers of scratch are more than a thread can be given (the
// size is counted in 64 bits), so that the driver is never left a size it cannot program.
bool scratch_fits(pav::vec4_visitor *v) {
  const uint64_t bytes = uint64_t(v->scratch_regs_used) * 32;
  if (bytes <= PAV_MAX_SCRATCH_PER_THREAD)
    return true;
  pav_vec4_visitor_fail(v, "the program needs %llu bytes of scratch space per thread, more than "
                           "the %u a thread can have",
                        (unsigned long long)bytes, PAV_MAX_SCRATCH_PER_THREAD);
  return false;
}

} // namespace

uint32_t pav_vec4_scratch_size(uint32_t regs) {
  uint64_t size = 1024;
  while (size < uint64_t(regs) * 32)
    size *= 2;
  return uint32_t(size);
}

char *pav_vec4_dump_file_name(void *mem_ctx, unsigned stage, const char *shader_name,
                              const char *pass_name, int iteration, int pass_num) {
  char *name = memctx_strdup(mem_ctx, shader_name ? shader_name : "unnamed");
  if (!name)
    return nullptr;
  pav_dump_name_make_safe(name);
  // A name starting with '.' would make a hidden file, or with "./" stay in the folder anyway.
  if (name[0] == '.')
    name[0] = '_';
  char *path = memctx_asprintf(mem_ctx, "%s-%s-%02d-%02d-%s", glsl_stage_short_name(stage), name,
                               iteration, pass_num, pass_name);
  memctx_free(name);
  return path;
}

void pav_vec4_pass_dump(pav::vec4_visitor *v, const char *pass_name, int iteration, int pass_num) {
  korva_debug_init_once();
  if (!korva_debug_flag_test(KORVA_DEBUG_OPTIMIZER) || v->nir->info.internal)
    return;
  char *file = pav_vec4_dump_file_name(v->mem_ctx, v->stage, v->nir->info.name, pass_name,
                                       iteration, pass_num);
  if (!file)
    return;
  const char *dir = util_debug_option_string("KORVA_SHADER_OPTIMIZER_PATH", ".");
  char *path = memctx_asprintf(v->mem_ctx, "%s/%s", dir, file);
  if (path)
    pav_backend_shader_dump_to_path(v, path);
  memctx_free(path);
  memctx_free(file);
}

bool pav_vec4_repeat_pass_list(pav::vec4_visitor *v, const pav_vec4_listed_pass *passes,
                               unsigned count, int *iteration) {
  listed_round round{v, passes, count, iteration, 0, count};
  if (pav_nir_repeat_until_stable(v->nir, v->compiler, "the vec4 optimisation loop",
                                  run_listed_round, &round))
    return true;
  // The program is correct after every round, so the compile goes on with it; the performance
  // log names the passes that kept changing it.
  if (!v->compiler->shader_perf_log)
    return false;
  char names[512] = "";
  size_t used = 0;
  for (unsigned k = 0; k < count && k < 64; k++) {
    if (!(round.progressed & (uint64_t(1) << k)))
      continue;
    const int n = snprintf(names + used, sizeof(names) - used, "%s%s", used ? ", " : "",
                           passes[k].name);
    if (n < 0 || size_t(n) >= sizeof(names) - used)
      break;
    used += size_t(n);
  }
  static unsigned msg_id = 0;
  v->compiler->shader_perf_log(v->log_data, &msg_id,
                               "%s shader: the vec4 optimisation loop did not settle after %d "
                               "iterations; still reporting progress: %s\n",
                               glsl_stage_long_name(v->stage), *iteration, names);
  return false;
}

bool pav_vec4_run_passes(pav::vec4_visitor *v) {
  pav_vec4_apply_push_budget(v);
  if (v->prog_data->range_check_push_regs)
    emit_zero_oob_push_regs(v);

  {
    const pav_compile_phase_scope phase(PAV_PHASE_CODEGEN);
    v->emit_prologue();
    v->translate_shader();
    if (v->failed)
      return false;
    v->current_ir = nullptr;
    v->emit_thread_finish();
  }

  pav_compile_phase_scope optimisation(PAV_PHASE_BACKEND_OPT);
  pav_backend_shader_ensure_cfg(v);
  pav_vec4_move_arrays_to_scratch(v);
  if (!scratch_fits(v))
    return false;
  pav_vec4_split_uniform_slots(v);
  pav_vec4_split_virtual_grfs(v);
  pav_vec4_pass_dump(v, "start", 0, 0);

  int iteration = 0;
  pav_vec4_repeat_pass_list(v, optimisation_list,
                            sizeof(optimisation_list) / sizeof(optimisation_list[0]), &iteration);

  pass_counter c{v, iteration, 0};
  if (c.run("opt_vector_float", pav_vec4_opt_vector_float)) {
    c.run("opt_cse", pav_vec4_opt_cse);
    c.run("opt_copy_propagation", copy_propagation_without_immediates);
    c.run("opt_copy_propagation", copy_propagation_with_immediates);
    c.run("dead_code_eliminate", pav_vec4_dead_code_eliminate);
  }
  if (v->devinfo->ver <= 5 && c.run("lower_minmax", pav_vec4_lower_minmax)) {
    c.run("opt_cmod_propagation", pav_vec4_opt_cmod_propagation);
    c.run("opt_cse", pav_vec4_opt_cse);
    c.run("opt_copy_propagation", copy_propagation_with_immediates);
    c.run("dead_code_eliminate", pav_vec4_dead_code_eliminate);
  }
  if (c.run("lower_simd_width", pav_vec4_lower_simd_width)) {
    c.run("opt_copy_propagation", copy_propagation_with_immediates);
    c.run("dead_code_eliminate", pav_vec4_dead_code_eliminate);
  }
  if (v->failed)
    return false;
  c.run("lower_64bit_mad_to_mul_add", pav_vec4_lower_64bit_mad_to_mul_add);
  c.run("scalarize_df", pav_vec4_scalarize_df);

  v->lay_out_payload();

  korva_debug_init_once();
  if (korva_debug_flag_test(KORVA_DEBUG_SPILL_VEC4)) {
    pav_vec4_spill_all(v);
    pav_vec4_scalarize_df(v);
  }

  pav_vec4_fix_three_source_null_dst(v);

  if (!pav_vec4_assign_registers(v)) {
    if (v->compiler->shader_perf_log) {
      static unsigned msg_id = 0;
      v->compiler->shader_perf_log(
        v->log_data, &msg_id,
        "%s shader triggered register spilling.  Try reducing the number of live vec4 values "
        "to improve performance.\n",
        glsl_stage_long_name(v->stage));
    }
    while (!v->failed && !pav_vec4_assign_registers(v)) {
    }
    if (v->failed)
      return false;
    pav_vec4_scalarize_df(v);
  }

  {
    const pav_compile_phase_scope scheduling(PAV_PHASE_RA_SCHEDULE);
    pav_vec4_schedule(v);
  }
  pav_vec4_mark_dependency_controls(v);
  pav_vec4_lower_to_hw_registers(v);

  if (!scratch_fits(v))
    return false;
  if (v->scratch_regs_used > 0)
    v->prog_data->total_scratch = pav_vec4_scratch_size(v->scratch_regs_used);
  return !v->failed;
}
