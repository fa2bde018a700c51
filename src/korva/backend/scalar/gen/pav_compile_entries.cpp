// The vertex, tessellation, geometry, fragment and compute compile entries: the shader prepared for the
// key, the dispatch widths chosen and compiled through the stage runners, the native programs
// generated into one store, and the program data filled.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/opt/nir_fold.h"
#include "compiler/ir/opt/nir_opt.h"
#include "korva/backend/isa/pav_internal_error.h"
#include "korva/backend/pav_simd_select.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/scalar/gen/pav_compile_entries.h"
#include "korva/backend/scalar/translate/pav_fs_fragment.h"
#include "korva/backend/scalar/gen/pav_fs_pipeline.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/gen/pav_scalar_gen.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ra/pav_perf.h"
#include "korva/backend/vec4/translate/pav_gfx6_gs_visitor.h"
#include "korva/backend/vec4/translate/pav_vec4_gs_visitor.h"
#include "korva/backend/vec4/translate/pav_vec4_tcs_visitor.h"
#include "korva/backend/vec4/translate/pav_vec4_tes_visitor.h"
#include "korva/backend/vec4/translate/pav_vec4_vs_visitor.h"
#include "korva/devinfo/korva_debug.h"
#include "korva/devinfo/korva_device_info.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

// The visitors of one compile, deleted when the entry returns.
struct visitor_set {
  pav_fs_visitor *v[3] = {};
  ~visitor_set() {
    for (pav_fs_visitor *x : v)
      if (x)
        pav_fs_visitor_delete(x);
  }
};

void perf_log(const pav_compiler *compiler, void *log_data, const char *format, const char *text,
              unsigned width = 0) {
  static unsigned msg_id = 0;
  if (!compiler->shader_perf_log)
    return;
  if (width)
    compiler->shader_perf_log(log_data, &msg_id, format, width, text);
  else
    compiler->shader_perf_log(log_data, &msg_id, format, text);
}

// The values of every function numbered densely in order from 0, as a copy of the shader would
// be: the preparation's passes and the translation size their tables by the numbers, and the
// driver's passes leave gaps.
void renumber_values(nir_shader_ir *shader) {
  for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
    if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
      nir_impl_reindex_values(impl);
}

// The register blocks of a program: 16-register blocks beyond the first.
uint8_t reg_blocks(const pav_fs_visitor *v) { return uint8_t((v->grf_count + 15) / 16 - 1); }

float throughput(pav_fs_visitor *v) { return pav_fs_performance(v)->throughput; }

// Why a pixel shader's SIMD32 program cannot be chosen, from what its widest narrower program
// `v` (SIMD16, or SIMD8) shows before SIMD32 is compiled; null when it may be.
// - Its estimate: when v's busiest unit is the render cache, whose work is the pixels' writes
//   (twice the pixels, twice the writes), a SIMD32 program keeps it busy at least 32 / width
//   times as long and so delivers at most width / that many cycles' pixels per cycle; when the
//   narrower widths already deliver `t`, SIMD32 would be given up as no faster.
// - Its register pressure: SIMD32 values take 32 / width times v's registers, and SIMD32 may
//   not spill; when v's live registers so scaled come to more than half as many again as the
//   128 general registers (a SIMD16 program keeping over 96 live), SIMD32 fails to allocate.
// KORVA_DEBUG=do32 (which keeps SIMD32) and try32 (which compiles it to find out, as every
// compile did before) ask nothing.
const char *simd32_cannot_win(pav_fs_visitor *v, float t) {
  if (korva_debug_flag_test(KORVA_DEBUG_DO32) || korva_debug_flag_test(KORVA_DEBUG_TRY32))
    return nullptr;
  constexpr uint32_t general_registers = 128;
  if (v->pressure_before_ra * (32 / v->dispatch_width) > general_registers * 3 / 2)
    return "its registers would not fit";
  const pav_perf_estimate *e = pav_fs_performance(v);
  if (e->bound_unit == PAV_PERF_UNIT_RC && e->issue_bound > 0.0f &&
      t >= float(v->dispatch_width) * (1.0f / e->issue_bound))
    return "the render-cache writes bound it";
  return nullptr;
}

const char *shader_label(const nir_shader_ir *shader) {
  return shader->info.label ? shader->info.label : "unnamed";
}
const char *shader_name(const nir_shader_ir *shader) {
  return shader->info.name ? shader->info.name : "";
}

// Generates width's program of v, consuming a statistics record when the request has them.
uint32_t generate(pav_scalar_generator *g, pav_fs_visitor *v, pav_compile_stats **stats) {
  pav_compile_stats *out = *stats;
  if (out)
    (*stats)++;
  return pav_scalar_gen_emit_code(g, v->cfg, v->dispatch_width, v->stats, pav_fs_performance(v),
                                  out);
}

// Every statistics record from first to end gets the widest generated width.
void set_max_dispatch_width(pav_compile_stats *first, pav_compile_stats *end, uint32_t width) {
  for (pav_compile_stats *s = first; s && s < end; s++)
    s->max_dispatch_width = width;
}

const void *finish(pav_scalar_generator *g, const nir_shader_ir *shader) {
  if (shader->constant_data_size)
    pav_scalar_gen_attach_const_data(g, shader->constant_data, shader->constant_data_size);
  return pav_scalar_gen_take_assembly(g);
}

// Runs an initialised scalar visitor of a vertex-pipeline stage through its stage runner and
// generates its SIMD8 program (named "<label> <stage_name> shader <name>" when dumping); null,
// with the failure text in the request, when the run fails.
const void *scalar_vue_program(const pav_compiler *compiler, pav_compile_request *request,
                               pav_fs_visitor *v, bool (*runner)(pav_fs_visitor *), unsigned stage,
                               const char *stage_name, bool debug) {
  if (!runner(v)) {
    request->error_str = memctx_strdup(request->mem_ctx, v->fail_message);
    return nullptr;
  }
  v->prog_data->dispatch_grf_start_reg = v->payload->num_regs;
  pav_scalar_generator g;
  pav_scalar_gen_init(&g, compiler, request, v->prog_data, false, stage);
  if (debug)
    pav_scalar_gen_set_debug_name(&g, memctx_asprintf(request->mem_ctx, "%s %s shader %s",
                                                      shader_label(v->nir), stage_name,
                                                      shader_name(v->nir)));
  pav_compile_stats *stats = request->stats;
  generate(&g, v, &stats);
  set_max_dispatch_width(request->stats, stats, 8);
  return finish(&g, v->nir);
}

// A SIMD8 scalar visitor of a vertex-pipeline stage over the request's shader, run and
// generated as scalar_vue_program does.
const void *scalar_vue_stage(const pav_compiler *compiler, pav_compile_request *request,
                             const pav_program_key *key, pav_program_info *prog_data,
                             bool (*runner)(pav_fs_visitor *), unsigned stage,
                             const char *stage_name, bool debug) {
  visitor_set vs;
  pav_fs_visitor *v = vs.v[0] = new pav_fs_visitor;
  pav_fs_visitor_init(v, compiler, request, key, prog_data, request->nir, 8,
                      request->stats != nullptr, debug);
  return scalar_vue_program(compiler, request, v, runner, stage, stage_name, debug);
}

// The stage's input map (when it has one) and its output map on standard error, after
// "<abbr> Input " and "<abbr> Output ".
void print_vue_maps(const char *abbr, const pav_vue_map *input, const pav_vue_map *output,
                    unsigned stage) {
  if (input) {
    fprintf(stderr, "%s Input ", abbr);
    pav_vue_map_print(stderr, input, stage);
  }
  fprintf(stderr, "%s Output ", abbr);
  pav_vue_map_print(stderr, output, stage);
}

// The largest URB entry of a geometry or tessellation-control thread, in bytes.
constexpr uint32_t kGsUrbLimit = 32768;

// Runs an initialised vec4 visitor through the passes and generates its allocated program (dumped
// to the dump path first when dump is set and the shader is debugged), its performance estimate
// built on first use. A failed run returns null, with the failure text in the request when
// report is set; ran, when given, tells whether the run succeeded.
const void *vec4_program(const pav_compiler *compiler, pav_compile_request *request,
                         pav::vec4_visitor *v, bool debug, bool dump, bool report = true,
                         bool *ran = nullptr) {
  const bool ok = pav_vec4_run_passes(v);
  if (ran)
    *ran = ok;
  if (!ok) {
    if (report)
      request->error_str = memctx_strdup(request->mem_ctx, v->fail_message);
    return nullptr;
  }
  if (debug && dump)
    pav_backend_shader_dump_to_path(v, nullptr);
  if (!v->perf_estimate.object) {
    auto *estimate = new pav_perf_estimate{};
    pav_vec4_perf_analysis_init(estimate, v);
    v->perf_estimate.object = estimate;
  }
  return pav_vec4_gen_run(compiler, request, v->nir, v->prog_data, v->cfg,
                          v->perf_estimate.object, debug);
}

// Generates the fragment programs given (SIMD8, SIMD16, SIMD32; null for a width left out) into
// one assembly, setting their dispatch enables, offsets and statistics; null when one of them
// has a jump beyond its field, with its width index and the reason (the program data's dispatch
// enables and the statistics records then say nothing of the others).
const void *generate_fragment(const pav_compiler *compiler, pav_compile_request *request,
                              const nir_shader_ir *shader, const pav_fs_visitor *v8,
                              pav_fs_visitor *const programs[3], bool debug, unsigned *failed,
                              const char **why) {
  auto *prog_data = static_cast<pav_fragment_program_info *>(request->prog_data);
  uint8_t *const enables[3] = {&prog_data->dispatch_8, &prog_data->dispatch_16,
                               &prog_data->dispatch_32};
  uint32_t *const offsets[3] = {nullptr, &prog_data->prog_offset_16, &prog_data->prog_offset_32};
  for (unsigned i = 0; i < 3; i++) {
    *enables[i] = 0;
    if (offsets[i])
      *offsets[i] = 0;
  }
  // Before generation 6 the program without SIMD8 starts at the first width left.
  if (compiler->devinfo->verx10 < 60 && !programs[0] && (programs[1] || programs[2]))
    prog_data->base.dispatch_grf_start_reg =
        programs[1] ? prog_data->dispatch_grf_start_reg_16 : prog_data->dispatch_grf_start_reg_32;

  pav_scalar_generator g;
  pav_scalar_gen_init(&g, compiler, request, &prog_data->base, v8->aa_stencil_runtime_check,
                      ZORN_SHADER_FRAGMENT);
  g.width_may_fail = true;
  if (debug)
    pav_scalar_gen_set_debug_name(&g, memctx_asprintf(request->mem_ctx, "%s fragment shader %s",
                                                      shader_label(shader), shader_name(shader)));
  pav_compile_stats *stats = request->stats;
  uint32_t widest = 0;
  for (unsigned i = 0; i < 3; i++) {
    if (!programs[i])
      continue;
    const uint32_t offset = generate(&g, programs[i], &stats);
    if (offset == PAV_SCALAR_GEN_OUT_OF_REACH) {
      for (pav_compile_stats *s = request->stats; s && s < stats; s++)
        *s = {};
      for (unsigned k = 0; k < 3; k++)
        *enables[k] = 0;
      *failed = i;
      *why = g.out_of_reach;
      return nullptr;
    }
    *enables[i] = 1;
    if (offsets[i])
      *offsets[i] = offset;
    widest = 8u << i;
  }
  set_max_dispatch_width(request->stats, stats, widest);
  return finish(&g, shader);
}

} // namespace

// ---- Fragment --------------------------------------------------------------------------------

static const void *compile_fragment_body(const pav_compiler *compiler,
                                         pav_compile_request *request) {
  const korva_device_info *devinfo = compiler->devinfo;
  const auto *key = static_cast<const pav_fs_program_key *>(request->key);
  auto *prog_data = static_cast<pav_fragment_program_info *>(request->prog_data);
  nir_shader_ir *shader = request->nir;
  const bool debug = pav_shader_debug_print_wanted(
      shader, request->debug_flag ? request->debug_flag : uint64_t(KORVA_DEBUG_FS));
  const int verx10 = devinfo->verx10;

  prog_data->base.total_scratch = 0;
  prog_data->base.stage = ZORN_SHADER_FRAGMENT;
  pav_nir_specialise_for_key(shader, compiler, &key->base, verx10 >= 60 ? 32 : 16);
  pav_nir_lower_fs_inputs(shader, devinfo, key);
  pav_nir_lower_fs_outputs(shader);
  if (verx10 < 60)
    pav_fs_compute_interp_modes(request->vue_map, shader, prog_data);
  if (verx10 >= 70 && key->alpha_to_coverage != 0) {
    nir_pass_fold_constants(shader);
    pav_nir_lower_alpha_to_coverage(shader, key, prog_data);
  }
  pav_nir_move_interp_to_top(shader);
  pav_nir_late_lowering(shader, compiler, debug, key->base.robust_flags);
  pav_fs_populate_fragment_prog_data(devinfo, shader, key, prog_data);

  korva_debug_init_once();
  const uint64_t simd = korva_simd_debug_flags;
  const bool track = request->stats != nullptr;
  visitor_set vs;
  pav_fs_visitor *v8 = vs.v[0] = new pav_fs_visitor;
  pav_fs_visitor_init_fragment(v8, compiler, request, key, prog_data, shader, 8, track, debug);
  if (!pav_fs_run_fragment(v8, request->allow_spilling, false)) {
    request->error_str = memctx_strdup(request->mem_ctx, v8->fail_message);
    return nullptr;
  }

  pav_fs_visitor *simd8 = nullptr, *simd16 = nullptr, *simd32 = nullptr;
  bool allow_spilling = request->allow_spilling;
  bool spilled = false;
  float t = 0;
  if (simd & KORVA_SIMD_FS8) {
    simd8 = v8;
    prog_data->base.dispatch_grf_start_reg = v8->payload->num_regs;
    prog_data->reg_blocks_8 = reg_blocks(v8);
    t = std::max(0.0f, throughput(v8));
    spilled = v8->spilled;
    allow_spilling = false;
    if (verx10 >= 80 && verx10 < 90 && prog_data->dual_src_blend)
      pav_fs_limit_dispatch_width(v8, 8, "gfx8 workaround: using SIMD8 when dual src blending.\n");
  }

  const char *simd16_failure = nullptr;
  if (!spilled && v8->max_dispatch_width >= 16 &&
      ((simd & KORVA_SIMD_FS16) || request->use_rep_send)) {
    pav_fs_visitor *v16 = vs.v[1] = new pav_fs_visitor;
    pav_fs_visitor_init_fragment(v16, compiler, request, key, prog_data, shader, 16, track, debug);
    v16->push_slot_map = v8->push_slot_map;
    v16->uniform_count = v8->uniform_count;
    if (pav_fs_run_fragment(v16, allow_spilling, request->use_rep_send)) {
      simd16 = v16;
      prog_data->dispatch_grf_start_reg_16 = uint8_t(v16->payload->num_regs);
      prog_data->reg_blocks_16 = reg_blocks(v16);
      t = std::max(t, throughput(v16));
      spilled = v16->spilled;
      allow_spilling = false;
    } else {
      simd16_failure = v16->fail_message;
      perf_log(compiler, request->log_data, "SIMD16 shader failed to compile: %s\n",
               v16->fail_message);
    }
  }

  const bool simd16_ok = !vs.v[1] || simd16;
  const bool simd32_wanted = !spilled && v8->max_dispatch_width >= 32 && simd16_ok &&
                             (!vs.v[1] || vs.v[1]->max_dispatch_width >= 32) &&
                             !request->use_rep_send && verx10 >= 60 && (simd & KORVA_SIMD_FS32);
  const char *simd32_futile = simd32_wanted ? simd32_cannot_win(simd16 ? simd16 : v8, t) : nullptr;
  if (simd32_futile) {
    perf_log(compiler, request->log_data, "SIMD32 shader inefficient (not compiled: %s)\n",
             simd32_futile);
  } else if (simd32_wanted) {
    pav_fs_visitor *v32 = vs.v[2] = new pav_fs_visitor;
    pav_fs_visitor_init_fragment(v32, compiler, request, key, prog_data, shader, 32, track, debug);
    v32->push_slot_map = v8->push_slot_map;
    v32->uniform_count = v8->uniform_count;
    if (!pav_fs_run_fragment(v32, allow_spilling, false)) {
      perf_log(compiler, request->log_data, "SIMD32 shader failed to compile: %s\n",
               v32->fail_message);
    } else {
      korva_debug_init_once();
      // A throughput that cannot be compared keeps the wider program.
      if (korva_debug_flag_test(KORVA_DEBUG_DO32) || !(t >= throughput(v32))) {
        simd32 = v32;
        prog_data->dispatch_grf_start_reg_32 = uint8_t(v32->payload->num_regs);
        prog_data->reg_blocks_32 = reg_blocks(v32);
      } else {
        perf_log(compiler, request->log_data, "%s", "SIMD32 shader inefficient\n");
      }
    }
  }

  if (request->use_rep_send)
    simd8 = nullptr;
  if (verx10 < 50) {
    if (simd32)
      simd8 = simd16 = nullptr;
    if (simd16)
      simd8 = nullptr;
  }
  if (!simd8 && !simd16 && !simd32) {
    // The debug mask dropped the only width that compiled.
    request->error_str = memctx_strdup(
        request->mem_ctx, simd16_failure ? simd16_failure : "no dispatch width left to generate");
    return nullptr;
  }

  // A width whose program has a jump beyond its field (generations 7 and 7.5: a loop body, a
  // BREAK or a discard's HALT too far for the 16-bit fields, which no relay carries) gives way:
  // the programs are generated again without it, and the compile fails only when none is left.
  pav_fs_visitor *programs[3] = {simd8, simd16, simd32};
  for (;;) {
    unsigned failed = 0;
    const char *why = nullptr;
    if (const void *program =
            generate_fragment(compiler, request, shader, v8, programs, debug, &failed, &why))
      return program;
    perf_log(compiler, request->log_data, "SIMD%u shader failed to compile: %s\n", why, 8u << failed);
    programs[failed] = nullptr;
    if (!programs[0] && !programs[1] && !programs[2]) {
      request->error_str =
          memctx_asprintf(request->mem_ctx, "SIMD%u FS compile failed: %s", 8u << failed, why);
      return nullptr;
    }
  }
}

// ---- Compute ---------------------------------------------------------------------------------

void pav_cs_fill_push_blocks(const korva_device_info *devinfo, pav_compute_program_info *cs) {
  const uint32_t n = cs->base.nr_params;
  uint32_t cross = n, per_thread = 0;
  if (devinfo->verx10 < 75) {
    cross = 0;
    per_thread = n;
  } else if (n > 0 && pav_cs_subgroup_id_param(&cs->base) == int(n - 1)) {
    cross = (n - 1) / 8 * 8;
    per_thread = n - cross;
  }
  auto block = [](uint32_t dwords) {
    const uint32_t regs = (dwords + 7) / 8;
    return pav_cs_push_layout{dwords, regs, regs * 32};
  };
  cs->cross_thread = block(cross);
  cs->per_thread = block(per_thread);
}

namespace {

// Whether the shader reads the thread's width or its subgroup id, the intrinsics the compute
// entry replaces by values of the width.
// Whether some instruction of the shader's functions passes the filter.
bool any_insn(const nir_shader_ir *shader, bool (*filter)(const nir_insn *, const void *)) {
  for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
    nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
    if (!impl)
      continue;
    for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block))
      for (nir_insn *insn = nir_block_first_insn(block); insn; insn = nir_insn_next(insn))
        if (filter(insn, nullptr))
          return true;
  }
  return false;
}

bool reads_width_values(const nir_shader_ir *shader) {
  return any_insn(shader, pav_cs_simd_intrinsic_filter);
}

bool is_group_barrier(const nir_insn *insn, const void *) {
  if (insn->kind != nir_insn_intrinsic)
    return false;
  nir_intrinsic_insn *in = nir_insn_as_intrinsic(const_cast<nir_insn *>(insn));
  return in->intrinsic == nir_intrinsic_barrier && nir_intrinsic_execution_scope(in) == SCOPE_WORKGROUP;
}

// The compute preparation's second half at width: the width's values in, then the late
// lowering. settled: the specialisation's optimisation loop settled on the shader. Folding and
// dead-code removal are steps of that loop, so on a settled shader the width's values did not
// change they find nothing, and are left out.
void finish_for_width(const pav_compiler *compiler, const pav_cs_program_key *key,
                      nir_shader_ir *s, unsigned width, bool debug, bool settled) {
  bool changed = nir_shader_run_instr_callback(s, pav_cs_simd_intrinsic_filter,
                                               pav_cs_lower_simd_intrinsic, &width);
  if (changed || !settled) {
    changed |= nir_pass_fold_constants(s);
    changed |= nir_pass_remove_dead_code(s);
  }
  pav_nir_late_lowering(s, compiler, debug, key->robust_flags, settled && !changed);
}

} // namespace

nir_shader_ir *pav_cs_prepare_for_width(const pav_compiler *compiler, const pav_cs_program_key *key,
                                        const nir_shader_ir *shader, void *mem_ctx, unsigned width,
                                        bool debug) {
  nir_shader_ir *s = nir_shader_clone(mem_ctx, shader);
  const bool settled = pav_nir_specialise_for_key(s, compiler, key, width);
  finish_for_width(compiler, key, s, width, debug, settled);
  return s;
}

nir_shader_ir *pav_cs_prepared_for_width(pav_cs_preparations *p, unsigned width,
                                         unsigned later_widths) {
  const unsigned i = unsigned(__builtin_ctz(width >> 3));
  const uint32_t size = pav_nir_reported_subgroup_size(p->shader, width);
  for (unsigned j = 0; j < 3; j++) {
    const pav_cs_preparation &done = p->done[j];
    if (done.shader && (j == i || (done.alike && done.subgroup_size == size))) {
      p->shared += j != i;
      return done.shader;
    }
  }
  // The widths that may come later with a preparation of their own: of another subgroup size
  // (they need the shader from before the specialisation) or of this one.
  bool other_size = false, same_size = false;
  for (unsigned j = 0; j < 3; j++)
    if (j != i && (later_widths >> j & 1) && !p->done[j].shader)
      (pav_nir_reported_subgroup_size(p->shader, 8u << j) == size ? same_size : other_size) = true;

  using prep = pav_cs_preparations;
  nir_shader_ir *base = p->shader;
  bool settled = p->specialised_settled; // for the request's shader specialised before
  if (p->state != prep::SPECIALISED || p->specialised_size != size) {
    if (p->state != prep::UNCHANGED)
      pav_internal_error("the compute shader was consumed before its SIMD%u preparation", width);
    if (other_size) {
      base = nir_shader_clone(p->mem_ctx, p->shader);
      p->copies++;
    } else {
      p->state = prep::SPECIALISED;
      p->specialised_size = size;
    }
    settled = pav_nir_specialise_for_key(base, p->compiler, p->key, width);
    if (base == p->shader)
      p->specialised_settled = settled;
  }
  const bool alike = !reads_width_values(base);
  nir_shader_ir *s = base;
  if (base == p->shader) {
    // Later widths of this size that read their width values start from the specialised shader.
    if (same_size && !alike) {
      s = nir_shader_clone(p->mem_ctx, base);
      p->copies++;
    } else {
      p->state = prep::PREPARED;
    }
  }
  finish_for_width(p->compiler, p->key, s, width, p->debug, settled);
  p->done[i] = {s, size, alike};
  return s;
}

namespace {

// The width indices among `candidates` that the selection may still try after width i, whatever
// i's outcome: those it would try now, since a width compiled or spilled only rules others out.
unsigned widths_possible_after(const pav_simd_selection_state &state, unsigned i,
                               unsigned candidates) {
  pav_compute_program_info data = *state.prog_data;
  pav_simd_selection_state probe = state;
  probe.prog_data = &data;
  unsigned mask = 0;
  for (unsigned j = 0; j < 3; j++)
    if (j != i && (candidates >> j & 1) && pav_simd_should_compile(&probe, j))
      mask |= 1u << j;
  return mask;
}

// Whether the selection, given a SIMD8 program that compiled without spilling, would go on to
// SIMD16 and no wider: it then ends with the SIMD16 program whenever that compiles (without
// spilling, as a width after the first), and the SIMD8 program is only the way there.
bool simd16_decides(const pav_simd_selection_state &state, bool variable) {
  // KORVA_DEBUG=spill_fs makes the SIMD8 program spill, and so the width.
  if (variable || korva_debug_flag_test(KORVA_DEBUG_SPILL_FS))
    return false;
  pav_compute_program_info data = *state.prog_data;
  pav_simd_selection_state probe = state;
  probe.prog_data = &data;
  if (!pav_simd_should_compile(&probe, 0))
    return false;
  pav_simd_mark_compiled(&probe, 0, false);
  if (!pav_simd_should_compile(&probe, 1))
    return false;
  pav_simd_mark_compiled(&probe, 1, false);
  return !pav_simd_should_compile(&probe, 2);
}

// The program data a compile may change, kept so that a compile that failed leaves none of
// its changes: the record and its parameter codes. A first compile appends a code, replacing
// the array by one made beside it (freeing the old one) or, when there was none, by one of the
// compile's own: the restored record keeps the replacement, with the codes as they were, or
// none.
struct cs_data_snapshot {
  pav_compute_program_info data;
  std::vector<uint32_t> params;

  explicit cs_data_snapshot(const pav_compute_program_info *cs) : data(*cs) {
    if (const uint32_t *p = cs->base.params.get())
      params.assign(p, p + cs->base.nr_params);
  }
  void restore(pav_compute_program_info *cs) const {
    uint32_t *now = cs->base.params.get();
    const bool had = data.base.params.get() != nullptr;
    *cs = data;
    cs->base.params.set(had ? now : nullptr);
    if (had)
      std::copy(params.begin(), params.end(), now);
  }
};

// Generates the compute programs of the widths in the program mask (picked: the width the
// program runs at) into one assembly; null
// when one of them has a jump beyond its field, with its width index and the reason.
const void *generate_compute(const pav_compiler *compiler, pav_compile_request *request,
                             const nir_shader_ir *shader, const visitor_set &vs, int picked,
                             bool debug, unsigned *failed, const char **why) {
  auto *prog_data = static_cast<pav_compute_program_info *>(request->prog_data);
  pav_scalar_generator g;
  pav_scalar_gen_init(&g, compiler, request, &prog_data->base,
                      vs.v[picked]->aa_stencil_runtime_check,
                      ZORN_SHADER_COMPUTE);
  g.width_may_fail = true;
  if (debug)
    pav_scalar_gen_set_debug_name(&g, memctx_asprintf(request->mem_ctx, "%s compute shader %s",
                                                      shader_label(shader), shader_name(shader)));
  pav_compile_stats *stats = request->stats;
  uint32_t widest = 0;
  for (unsigned i = 0; i < 3; i++) {
    if (!(prog_data->prog_mask & (1u << i)))
      continue;
    pav_compile_stats *const unused = stats;
    const uint32_t offset = generate(&g, vs.v[i], &stats);
    if (offset == PAV_SCALAR_GEN_OUT_OF_REACH) {
      if (unused)
        *unused = {};
      *failed = i;
      *why = g.out_of_reach;
      return nullptr;
    }
    prog_data->prog_offset[i] = offset;
    widest = 8u << i;
  }
  set_max_dispatch_width(request->stats, stats, widest);
  return finish(&g, shader);
}

} // namespace

static const void *compile_compute_body(const pav_compiler *compiler,
                                        pav_compile_request *request) {
  const korva_device_info *devinfo = compiler->devinfo;
  const auto *key = static_cast<const pav_cs_program_key *>(request->key);
  auto *prog_data = static_cast<pav_compute_program_info *>(request->prog_data);
  nir_shader_ir *shader = request->nir;
  const bool debug = pav_shader_debug_print_wanted(
      shader, request->debug_flag ? request->debug_flag : uint64_t(KORVA_DEBUG_CS));
  const bool variable = shader->info.workgroup_size_variable;

  prog_data->base.stage = ZORN_SHADER_COMPUTE;
  prog_data->base.total_scratch = 0;
  prog_data->base.total_shared = shader->info.shared_size;
  if (!variable)
    for (unsigned k = 0; k < 3; k++)
      prog_data->local_size[k] = shader->info.workgroup_size[k];

  pav_simd_selection_state state = {};
  state.device = devinfo;
  state.prog_data = prog_data;
  state.required_width = pav_simd_required_width(&shader->info);
  state.group_barrier = !variable && any_insn(shader, is_group_barrier);

  pav_cs_preparations preparations = {compiler, key, shader, request->mem_ctx, debug};
  visitor_set vs, trial;
  const pav_fs_visitor *first = nullptr;
  // Compiles width index i (a width after the first shares its push layout and does not spill,
  // but for the one thread of a group that waits at barriers);
  // false, with the reason in state.error[i], when it fails.
  auto compile_width = [&](unsigned i, unsigned later_widths) {
    const unsigned width = 8u << i;
    nir_shader_ir *s = pav_cs_prepared_for_width(&preparations, width, later_widths);
    if (vs.v[i])
      pav_fs_visitor_delete(vs.v[i]);
    pav_fs_visitor *v = vs.v[i] = new pav_fs_visitor;
    pav_fs_visitor_init(v, compiler, request, key, &prog_data->base, s, width,
                        request->stats != nullptr, debug);
    if (first) {
      v->push_slot_map = first->push_slot_map;
      v->uniform_count = first->uniform_count;
    }
    if (pav_fs_run_compute(v, !first || variable || int(i) == pav_simd_one_thread_width(&state))) {
      pav_cs_fill_push_blocks(devinfo, prog_data);
      pav_simd_mark_compiled(&state, i, v->spilled);
      if (!first)
        first = v;
      return true;
    }
    state.error[i] = memctx_strdup(request->mem_ctx, v->fail_message);
    if (i > 0)
      perf_log(compiler, request->log_data, "SIMD%u shader failed to compile: %s\n",
               v->fail_message, width);
    return false;
  };
  // Where SIMD16 decides, it is compiled first; SIMD8 only when it fails, from the program data
  // as it was. SIMD16 is then not compiled again after a SIMD8 program (it would fail the same
  // way), only as the first width, with spilling, when SIMD8 failed too.
  const char *simd16_failure = nullptr;
  const bool simd16_first = simd16_decides(state, variable);
  const cs_data_snapshot before(prog_data);
  if (simd16_first) {
    nir_shader_ir *s =
        pav_cs_prepared_for_width(&preparations, 16, widths_possible_after(state, 1, 0b101));
    pav_fs_visitor *v = trial.v[1] = new pav_fs_visitor;
    pav_fs_visitor_init(v, compiler, request, key, &prog_data->base, s, 16,
                        request->stats != nullptr, debug);
    if (pav_fs_run_compute(v, pav_simd_one_thread_width(&state) == 1)) {
      pav_cs_fill_push_blocks(devinfo, prog_data);
      pav_simd_mark_compiled(&state, 1, v->spilled);
      vs.v[1] = v;
      trial.v[1] = nullptr;
      first = v;
    } else {
      simd16_failure = memctx_strdup(request->mem_ctx, v->fail_message);
      before.restore(prog_data);
    }
  }
  for (unsigned i = first ? 3 : 0; i < 3; i++) {
    if (!pav_simd_should_compile(&state, i))
      continue;
    const unsigned width = 8u << i;
    if (i == 1 && simd16_failure && first) {
      state.error[i] = simd16_failure;
      perf_log(compiler, request->log_data, "SIMD%u shader failed to compile: %s\n",
               simd16_failure, width);
      continue;
    }
    // A wider program spills at least as much: one that ran out of scratch space ends the
    // tries.
    if (!compile_width(i, widths_possible_after(state, i, 0b111u << (i + 1))) &&
        vs.v[i]->scratch_size > pav_fs_max_scratch_per_thread(devinfo, ZORN_SHADER_COMPUTE))
      break;
  }

  // A width whose program has a jump beyond its field (generations 7 and 7.5, where the relays
  // of long blocks cannot help) fails alone: the next width the shader allows takes its place,
  // SIMD8 compiled now when SIMD16 was compiled first. A required width fails the compile.
  for (;;) {
    const int picked = pav_simd_pick_width(&state);
    if (picked < 0) {
      request->error_str = pav_simd_failure_message(&state, request->mem_ctx);
      return nullptr;
    }
    if (!variable)
      prog_data->prog_mask = 1u << picked;
    unsigned failed = 0;
    const char *why = nullptr;
    if (const void *program = generate_compute(compiler, request, shader, vs, picked, debug, &failed, &why))
      return program;
    if (state.required_width) {
      request->error_str =
          memctx_asprintf(request->mem_ctx, "SIMD%u CS compile failed: %s", 8u << failed, why);
      return nullptr;
    }
    perf_log(compiler, request->log_data, "SIMD%u shader failed to compile: %s\n", why, 8u << failed);
    state.compiled[failed] = false;
    state.error[failed] = why;
    prog_data->prog_mask &= ~(1u << failed);
    if (failed == 1 && simd16_first && !state.compiled[0] && pav_simd_should_compile(&state, 0)) {
      // SIMD8 as the first width, from the program data as it was before SIMD16.
      before.restore(prog_data);
      first = nullptr;
      compile_width(0, 0);
    }
  }
}

// ---- Tessellation evaluation -----------------------------------------------------------------

namespace {
// The shader IR's primitive modes.
constexpr uint32_t TESS_QUADS = 2, TESS_ISOLINES = 3;
} // namespace

bool pav_tes_prepare(const pav_compiler *compiler, pav_compile_request *request, bool debug) {
  const korva_device_info *devinfo = compiler->devinfo;
  const auto *key = static_cast<const pav_tes_program_key *>(request->key);
  auto *prog_data = static_cast<pav_tes_program_info *>(request->prog_data);
  nir_shader_ir *shader = request->nir;

  prog_data->base.base.stage = ZORN_SHADER_TESS_EVAL;
  shader->info.inputs_read = key->inputs_read;
  shader->info.patch_inputs_read = key->patch_inputs_read;
  pav_nir_specialise_for_key(shader, compiler, &key->base, 8);
  pav_nir_lower_tes_inputs(shader, request->vue_map);
  pav_nir_assign_vue_output_slots(shader);
  pav_nir_late_lowering(shader, compiler, debug, key->base.robust_flags);

  pav_vue_map *out = &prog_data->base.vue_map;
  pav_vue_map_build(devinfo, out, shader->info.outputs_written, shader->info.separate_shader, 1);
  const uint32_t output_bytes = uint32_t(out->slot_count) * 16;
  if (output_bytes > 32768) {
    request->error_str = memctx_strdup(request->mem_ctx, "DS outputs exceed maximum size");
    return false;
  }

  const unsigned clips = shader->info.clip_distance_array_size;
  const unsigned culls = shader->info.cull_distance_array_size;
  prog_data->base.clip_distance_mask = (1u << clips) - 1;
  prog_data->base.cull_distance_mask = ((1u << culls) - 1) << clips;
  prog_data->base.urb_entry_size = (output_bytes + 63) / 64;
  prog_data->base.urb_read_length = 0; // no input is pushed into the payload
  prog_data->include_primitive_id =
      (shader->info.system_values_read[SYSTEM_VALUE_PRIMITIVE_ID / 32] >>
       (SYSTEM_VALUE_PRIMITIVE_ID % 32)) & 1;
  // An unset spacing is equal spacing, partitioning 0.
  const uint32_t spacing = shader->info.tess.spacing;
  prog_data->partitioning = spacing ? spacing - 1 : 0;
  const uint32_t mode = shader->info.tess.primitive_mode;
  prog_data->domain = mode == TESS_QUADS ? 0 : mode == TESS_ISOLINES ? 2 : 1;
  if (shader->info.tess.point_mode)
    prog_data->output_topology = 0;
  else if (mode == TESS_ISOLINES)
    prog_data->output_topology = 1;
  else
    prog_data->output_topology = shader->info.tess.ccw ? 2 : 3;

  if (debug)
    print_vue_maps("TES", request->vue_map, out, ZORN_SHADER_TESS_EVAL);
  return true;
}

static const void *compile_tess_eval_body(const pav_compiler *compiler,
                                          pav_compile_request *request) {
  const auto *key = static_cast<const pav_tes_program_key *>(request->key);
  auto *prog_data = static_cast<pav_tes_program_info *>(request->prog_data);
  nir_shader_ir *shader = request->nir;
  const bool debug = pav_shader_debug_print_wanted(shader, KORVA_DEBUG_TES);
  if (!pav_tes_prepare(compiler, request, debug))
    return nullptr;

  if (!compiler->scalar_stage[ZORN_SHADER_TESS_EVAL]) {
    prog_data->base.dispatch_mode = 2; // the vec4 mode
    pav::vec4_tes_visitor v;
    pav_vec4_tes_visitor_init(&v, compiler, request, key, prog_data, shader, debug);
    return vec4_program(compiler, request, &v, debug, true);
  }

  prog_data->base.dispatch_mode = 3; // SIMD8
  return scalar_vue_stage(compiler, request, &key->base, &prog_data->base.base,
                          pav_fs_run_tess_eval, ZORN_SHADER_TESS_EVAL, "tessellation evaluation",
                          debug);
}

// ---- Vertex ----------------------------------------------------------------------------------

namespace {

bool reads_system_value(const nir_shader_ir *shader, unsigned value) {
  return (shader->info.system_values_read[value / 32] >> (value % 32)) & 1;
}

} // namespace

bool pav_vs_prepare(const pav_compiler *compiler, pav_compile_request *request, bool debug) {
  const korva_device_info *devinfo = compiler->devinfo;
  const auto *key = static_cast<const pav_vs_program_key *>(request->key);
  auto *prog_data = static_cast<pav_vs_program_info *>(request->prog_data);
  nir_shader_ir *shader = request->nir;

  prog_data->base.base.stage = ZORN_SHADER_VERTEX;
  prog_data->base.base.total_scratch = 0;
  const bool is_scalar = compiler->scalar_stage[ZORN_SHADER_VERTEX];

  pav_nir_specialise_for_key(shader, compiler, &key->base, 8);
  prog_data->inputs_read = shader->info.inputs_read;
  prog_data->double_inputs_read = shader->info.vs.double_inputs;
  // Vulkan has no edge flags, and the key carries no attribute workarounds.
  pav_nir_lower_vs_inputs(shader, false, nullptr);
  pav_nir_assign_vue_output_slots(shader);
  pav_nir_late_lowering(shader, compiler, debug, key->base.robust_flags);

  const unsigned clips = shader->info.clip_distance_array_size;
  const unsigned culls = shader->info.cull_distance_array_size;
  prog_data->base.clip_distance_mask = (1u << clips) - 1;
  prog_data->base.cull_distance_mask = ((1u << culls) - 1) << clips;

  // The attributes, then one slot for the vertex and instance values and one for the draw's.
  prog_data->uses_vertexid = reads_system_value(shader, SYSTEM_VALUE_VERTEX_ID_ZERO_BASE);
  prog_data->uses_instanceid = reads_system_value(shader, SYSTEM_VALUE_INSTANCE_ID);
  prog_data->uses_firstvertex = reads_system_value(shader, SYSTEM_VALUE_FIRST_VERTEX);
  prog_data->uses_baseinstance = reads_system_value(shader, SYSTEM_VALUE_BASE_INSTANCE);
  prog_data->uses_is_indexed_draw = reads_system_value(shader, SYSTEM_VALUE_IS_INDEXED_DRAW);
  prog_data->uses_drawid = reads_system_value(shader, SYSTEM_VALUE_DRAW_ID);
  uint32_t slots = uint32_t(__builtin_popcountll(prog_data->inputs_read));
  const bool vertex_values = prog_data->uses_vertexid || prog_data->uses_instanceid ||
                             prog_data->uses_firstvertex || prog_data->uses_baseinstance;
  // The view index of a multiview draw drawn a view at a time comes with the draw's values.
  const bool draw_values = prog_data->uses_is_indexed_draw || prog_data->uses_drawid ||
                           reads_system_value(shader, SYSTEM_VALUE_VIEW_INDEX);
  slots += uint32_t(vertex_values) + uint32_t(draw_values);
  prog_data->base.urb_read_length = slots == 0 && !is_scalar ? 1 : (slots + 1) / 2;
  prog_data->nr_attribute_slots = slots;

  const pav_vue_map *vue = &prog_data->base.vue_map;
  const uint32_t entry_slots = std::max<uint32_t>(slots, uint32_t(vue->slot_count));
  prog_data->base.urb_entry_size = devinfo->ver == 6 ? (entry_slots + 7) / 8 : (entry_slots + 3) / 4;

  if (debug)
    print_vue_maps("VS", nullptr, vue, ZORN_SHADER_VERTEX);
  return is_scalar;
}

static const void *compile_vertex_body(const pav_compiler *compiler, pav_compile_request *request) {
  const auto *key = static_cast<const pav_vs_program_key *>(request->key);
  auto *prog_data = static_cast<pav_vs_program_info *>(request->prog_data);
  nir_shader_ir *shader = request->nir;
  const bool debug = pav_shader_debug_print_wanted(
      shader, request->debug_flag ? request->debug_flag : uint64_t(KORVA_DEBUG_VS));

  if (pav_vs_prepare(compiler, request, debug)) {
    // Generation 8 has no vec4 register set: a scalar failure ends the compile.
    prog_data->base.dispatch_mode = 3; // SIMD8
    return scalar_vue_stage(compiler, request, &key->base, &prog_data->base.base,
                            pav_fs_run_vertex, ZORN_SHADER_VERTEX, "vertex", debug);
  }

  prog_data->base.dispatch_mode = 2; // SIMD4x2
  pav::vec4_vs_visitor v;
  pav_vec4_vs_visitor_init(&v, compiler, request, key, prog_data, shader, debug);
  return vec4_program(compiler, request, &v, debug, false);
}

// ---- Geometry --------------------------------------------------------------------------------

namespace {

// The hardware topology of each output primitive, by the IR's primitive numbers (points, lines,
// line loop, line strip, triangles, triangle strip, triangle fan, quads, quad strip, polygon,
// lines, line strip, triangles and triangle strip with adjacency, patches).
constexpr uint8_t kGsHwTopology[] = {1, 2, 16, 3, 4, 5, 6, 7, 8, 14, 9, 10, 11, 12, 0};
constexpr uint32_t kIrPrimitivePoints = 0;
constexpr uint32_t kGsUrbLimitGfx6 = 640;

// One vec4 geometry visitor (generations 7 and 7.5). A failed run with spilling allowed leaves
// its text in the request; the dual-object attempt (spilling forbidden) fails silently.
const void *run_vec4_geometry(const pav_compiler *compiler, pav_compile_request *request,
                              const pav_gs_compile_params *state, pav_gs_program_info *prog_data,
                              bool spills_forbidden, bool debug, bool *ran) {
  pav::vec4_gs_visitor v;
  pav_vec4_gs_visitor_init(&v, compiler, request, state, prog_data, request->nir, spills_forbidden,
                           debug);
  return vec4_program(compiler, request, &v, debug, false, !spills_forbidden, ran);
}

// The generation-6 visitor, in the single dispatch mode, spilling allowed.
const void *run_gfx6_geometry(const pav_compiler *compiler, pav_compile_request *request,
                              const pav_gs_compile_params *state, pav_gs_program_info *prog_data,
                              bool debug) {
  prog_data->base.dispatch_mode = 0; // 4x1 single
  pav::gfx6_gs_visitor v;
  pav_gfx6_gs_visitor_init(&v, compiler, request, state, prog_data, request->nir, debug);
  return vec4_program(compiler, request, &v, debug, false);
}

} // namespace

bool pav_gs_prepare(const pav_compiler *compiler, pav_compile_request *request,
                    pav_gs_compile_params *compile_state, bool debug) {
  const korva_device_info *devinfo = compiler->devinfo;
  auto *prog_data = static_cast<pav_gs_program_info *>(request->prog_data);
  nir_shader_ir *shader = request->nir;
  pav_gs_compile_params &state = *compile_state;
  state = {};
  memcpy(&state.key, request->key, sizeof(state.key));

  prog_data->base.base.stage = ZORN_SHADER_GEOMETRY;
  prog_data->base.base.total_scratch = 0;

  pav_vue_map_build(devinfo, &state.input_vue_map, shader->info.inputs_read,
                    shader->info.separate_shader, 1);
  pav_nir_specialise_for_key(shader, compiler, &state.key.base, 8);
  pav_nir_lower_vue_inputs(shader, &state.input_vue_map);
  pav_nir_assign_vue_output_slots(shader);
  pav_nir_late_lowering(shader, compiler, debug, state.key.base.robust_flags);

  const unsigned clips = shader->info.clip_distance_array_size;
  const unsigned culls = shader->info.cull_distance_array_size;
  prog_data->base.clip_distance_mask = (1u << clips) - 1;
  prog_data->base.cull_distance_mask = ((1u << culls) - 1) << clips;
  prog_data->include_primitive_id = reads_system_value(shader, SYSTEM_VALUE_PRIMITIVE_ID);
  prog_data->invocations = shader->info.gs.invocations;

  if (devinfo->ver >= 8) {
    int32_t vertices = -1;
    nir_gs_static_emit_counts(shader, &vertices, nullptr, nullptr, 1);
    prog_data->static_vertex_count = vertices;
  }

  const uint32_t max_vertices = shader->info.gs.vertices_out;
  if (devinfo->ver >= 7) {
    if (shader->info.gs.output_primitive == kIrPrimitivePoints) {
      // Points need no cut bits, but more than one stream needs each vertex's stream id.
      prog_data->control_data_format = 1;
      if (shader->info.gs.active_stream_mask != 1)
        state.control_data_bits_per_vertex = 2;
    } else {
      prog_data->control_data_format = 0;
      if (shader->info.gs.uses_end_primitive)
        state.control_data_bits_per_vertex = 1;
    }
  }
  state.control_data_header_size_bits = max_vertices * state.control_data_bits_per_vertex;
  prog_data->control_data_header_size_hwords = (state.control_data_header_size_bits + 255) / 256;

  const pav_vue_map *out = &prog_data->base.vue_map;
  prog_data->output_vertex_size_hwords = (uint32_t(out->slot_count) * 16 + 31) / 32;

  uint32_t size, limit, unit;
  if (devinfo->ver >= 7) {
    size = (prog_data->output_vertex_size_hwords * max_vertices +
            prog_data->control_data_header_size_hwords) * 32;
    if (devinfo->ver >= 8)
      size += 32; // the vertex count ahead of the header
    limit = kGsUrbLimit;
    unit = 64;
  } else {
    size = prog_data->output_vertex_size_hwords * 32;
    limit = devinfo->ver == 6 ? kGsUrbLimitGfx6 : kGsUrbLimit;
    unit = 128;
  }
  if (size == 0)
    size = 1;
  if (size > limit)
    return false;
  prog_data->base.urb_entry_size = (size + unit - 1) / unit;

  const uint32_t primitive = shader->info.gs.output_primitive;
  prog_data->output_topology =
    primitive < sizeof(kGsHwTopology) ? kGsHwTopology[primitive] : 0;
  prog_data->vertices_in = shader->info.gs.vertices_in & 7;
  prog_data->base.urb_read_length = uint32_t(state.input_vue_map.slot_count + 1) / 2;

  if (debug)
    print_vue_maps("GS", &state.input_vue_map, out, ZORN_SHADER_GEOMETRY);

  return true;
}

static const void *compile_geometry_body(const pav_compiler *compiler,
                                         pav_compile_request *request) {
  const korva_device_info *devinfo = compiler->devinfo;
  auto *prog_data = static_cast<pav_gs_program_info *>(request->prog_data);
  nir_shader_ir *shader = request->nir;
  const bool is_scalar = compiler->scalar_stage[ZORN_SHADER_GEOMETRY];
  const bool debug = pav_shader_debug_print_wanted(shader, KORVA_DEBUG_GS);
  pav_gs_compile_params state;
  if (!pav_gs_prepare(compiler, request, &state, debug))
    return nullptr; // the URB entry is too large: no error text

  if (is_scalar) {
    visitor_set vs;
    pav_fs_visitor *v = vs.v[0] = new pav_fs_visitor;
    pav_fs_visitor_init_geometry(v, compiler, request, &state, prog_data, shader,
                                 request->stats != nullptr, debug);
    prog_data->base.dispatch_mode = 3; // SIMD8
    return scalar_vue_program(compiler, request, v, pav_fs_run_geometry, ZORN_SHADER_GEOMETRY,
                              "geometry", debug);
  }

  bool ran = false;
  if (devinfo->ver >= 7) {
    korva_debug_init_once();
    if (prog_data->invocations > 1) {
      prog_data->base.dispatch_mode = 1; // 4x2 dual instance
    } else if (korva_debug_flag_test(KORVA_DEBUG_NODUALOBJ)) {
      prog_data->base.dispatch_mode = 0; // 4x1 single
    } else {
      // Dual object first, without spilling; when it does not fit, the parameters the attempt
      // may have changed are restored and the compile goes on in the single mode.
      prog_data->base.dispatch_mode = 2;
      pav_program_info *pd = &prog_data->base.base;
      const uint32_t saved_count = pd->nr_params;
      uint32_t *saved = nullptr;
      if (saved_count) {
        saved = static_cast<uint32_t *>(memctx_alloc_array(nullptr, 4, saved_count));
        if (!saved)
          util_alloc_abort("geometry push parameters");
        memcpy(saved, pd->params.get(), size_t(saved_count) * 4);
      }
      const void *program =
        run_vec4_geometry(compiler, request, &state, prog_data, true, debug, &ran);
      if (!ran) {
        pd->nr_params = saved_count;
        if (saved_count)
          memcpy(pd->params.get(), saved, size_t(saved_count) * 4);
        prog_data->base.dispatch_mode = prog_data->invocations > 1 ? 1 : 0;
      }
      memctx_free(saved);
      if (ran)
        return program;
    }
  } else if (devinfo->ver == 6) {
    return run_gfx6_geometry(compiler, request, &state, prog_data, debug);
  } else {
    // ff_sync and the stream-output messages the geometry thread needs exist on generation 6.
    request->error_str = memctx_strdup(request->mem_ctx,
                                       "geometry shaders are compiled from generation 6 on");
    return nullptr;
  }
  return run_vec4_geometry(compiler, request, &state, prog_data, false, debug, &ran);
}

// ---- Tessellation control --------------------------------------------------------------------

bool pav_tcs_prepare(const pav_compiler *compiler, pav_compile_request *request,
                     pav_vue_map *input_map, bool debug) {
  const korva_device_info *devinfo = compiler->devinfo;
  const auto *key = static_cast<const pav_tcs_program_key *>(request->key);
  auto *prog_data = static_cast<pav_tcs_program_info *>(request->prog_data);
  nir_shader_ir *shader = request->nir;
  const bool is_scalar = compiler->scalar_stage[ZORN_SHADER_TESS_CTRL];

  prog_data->base.base.stage = ZORN_SHADER_TESS_CTRL;
  prog_data->base.base.total_scratch = 0;
  shader->info.outputs_written = key->outputs_written;
  shader->info.patch_outputs_written = key->patch_outputs_written;

  pav_vue_map_build(devinfo, input_map, shader->info.inputs_read, shader->info.separate_shader, 1);
  pav_vue_map *out = &prog_data->base.vue_map;
  pav_vue_map_build_patch(out, key->outputs_written, key->patch_outputs_written);

  pav_nir_specialise_for_key(shader, compiler, &key->base, 8);
  pav_nir_lower_vue_inputs(shader, input_map);
  pav_nir_lower_tcs_outputs(shader, out, key->tes_primitive_mode);
  if (key->quads_workaround)
    pav_nir_tcs_quads_level_fixup(shader);
  pav_nir_lower_patch_vertices_in(shader, key->input_vertices);
  pav_nir_late_lowering(shader, compiler, debug, key->base.robust_flags);

  const uint32_t vertices = shader->info.tess.tcs_vertices_out;
  prog_data->patch_threshold = pav_tcs_patch_threshold(key->input_vertices);
  prog_data->base.dispatch_mode = 0; // single patch
  prog_data->instances = is_scalar ? (vertices + 7) / 8 : (vertices + 1) / 2;

  // The two header slots are among the patch slots.
  const uint32_t size = (vertices * uint32_t(out->vertex_slot_count) + uint32_t(out->patch_slot_count)) * 16;
  if (size > kGsUrbLimit)
    return false;
  prog_data->base.urb_read_length = 0; // nothing is pushed
  prog_data->base.urb_entry_size = (size + 63) / 64;

  if (debug)
    print_vue_maps("TCS", input_map, out, ZORN_SHADER_TESS_CTRL);
  return true;
}

static const void *compile_tess_ctrl_body(const pav_compiler *compiler,
                                          pav_compile_request *request) {
  const auto *key = static_cast<const pav_tcs_program_key *>(request->key);
  auto *prog_data = static_cast<pav_tcs_program_info *>(request->prog_data);
  nir_shader_ir *shader = request->nir;
  const bool debug = pav_shader_debug_print_wanted(shader, KORVA_DEBUG_TCS);
  pav_vue_map input_map;
  if (!pav_tcs_prepare(compiler, request, &input_map, debug))
    return nullptr; // the patch entry is too large: no error text

  if (compiler->scalar_stage[ZORN_SHADER_TESS_CTRL]) {
    return scalar_vue_stage(compiler, request, &key->base, &prog_data->base.base,
                            pav_fs_run_tess_ctrl, ZORN_SHADER_TESS_CTRL, "tessellation control",
                            debug);
  }

  pav::vec4_tcs_visitor v;
  pav_vec4_tcs_visitor_init(&v, compiler, request, key, prog_data, shader, debug);
  return vec4_program(compiler, request, &v, debug, true);
}

// The entries: each compile runs guarded, so that an internal error refuses the shader, on the
// request's shader numbered densely.

namespace {
const void *run_entry(pav_compile_body body, const pav_compiler *compiler,
                      pav_compile_request *request) {
  renumber_values(request->nir);
  return pav_compile_guarded(body, compiler, request);
}
} // namespace

const void *pav_compile_vertex_program(const pav_compiler *compiler, pav_compile_request *request) {
  return run_entry(compile_vertex_body, compiler, request);
}

const void *pav_compile_tess_ctrl_program(const pav_compiler *compiler, pav_compile_request *request) {
  return run_entry(compile_tess_ctrl_body, compiler, request);
}

const void *pav_compile_tess_eval_program(const pav_compiler *compiler, pav_compile_request *request) {
  return run_entry(compile_tess_eval_body, compiler, request);
}

const void *pav_compile_geometry_program(const pav_compiler *compiler, pav_compile_request *request) {
  return run_entry(compile_geometry_body, compiler, request);
}

const void *pav_compile_fragment_program(const pav_compiler *compiler, pav_compile_request *request) {
  return run_entry(compile_fragment_body, compiler, request);
}

const void *pav_compile_compute_program(const pav_compiler *compiler, pav_compile_request *request) {
  return run_entry(compile_compute_body, compiler, request);
}
