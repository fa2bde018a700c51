// The compile-time object of the scalar back end: one per stage and dispatch width that a compile
// entry tries. On top of its pav_backend_shader part it holds the stage's key and program data,
// the registers standing for the shader's outputs and the fragment interpolation inputs, the
// thread payload, the per-compile counters and statistics, and three cached analyses.
#pragma once

#include <cstdint>
#include <cstdio>

#include "korva/backend/pav_program_info.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"
#include "korva/backend/scalar/translate/pav_thread_payload.h"

struct pav_scalar_liveness;
struct pav_perf_estimate;

// Registers live at each instruction number: one heap array of counts.
struct pav_fs_pressure {
  uint32_t *regs_live_at_ip;
};

// Virtual operations in the base's five slots: pav_fs_visitor_dtor and pav_fs_visitor_delete,
// pav_fs_dump_insn, pav_fs_dump_insns, pav_fs_drop_analyses.
class pav_fs_visitor : public pav_backend_shader {
public:
  pav_fs_visitor() = default;
  ~pav_fs_visitor() override;
  void dump_insn(const pav_ir_insn *insn, FILE *stream) override;
  void dump_insns(FILE *stream) override;
  void drop_analyses(pav_analysis_mask mask) override;

  const pav_program_key *key; // the geometry constructor stores its parameter record, which
                              // begins with the key
  const pav_sampler_prog_key *sampler_key; // null when key is null
  const pav_gs_compile_params *gs_params;  // geometry only
  pav_program_info *prog_data;
  pav_analysis_holder<pav_scalar_liveness> liveness_analysis;
  // The live variables last dropped, kept so that the next build reuses their memory.
  pav_scalar_liveness *liveness_spare;
  pav_analysis_holder<pav_fs_pressure> pressure_analysis;
  pav_analysis_holder<pav_perf_estimate> performance_analysis;
  uint32_t uniform_count; // 32-bit uniform slots the shader reads
  uint32_t scratch_size;  // scratch bytes used (spilling, scratch arrays)
  int *push_slot_map;     // per uniform slot its place in the pushed block; negative: not pushed
  pav_scalar_reg depth_output;
  pav_scalar_reg stencil_output;
  pav_scalar_reg sample_mask_output;
  pav_scalar_reg output_regs[64]; // fragment: per colour output; other stages: per varying slot
  pav_scalar_reg dual_source_output;
  uint32_t first_free_grf; // after the payload and the pushed constants
  uint32_t grf_limit;      // 112 from generation 7, else 128
  pav_pav_thread_payload *payload; // owned; made by the stage runner
  bool fb_write_source_depth;
  bool aa_stencil_runtime_check; // before generation 6: the AA-dest-stencil register is present
                                 // only when the hardware supplies it at run time
  pav_scalar_reg pixel_x;
  pav_scalar_reg pixel_y;
  pav_scalar_reg pixel_z;
  pav_scalar_reg barycentric_regs[6];
  pav_scalar_reg gs_vertex_count;
  pav_scalar_reg gs_control_bits;
  pav_scalar_reg tcs_invocation_id;
  uint32_t grf_count; // hardware registers used after allocation
  // The most registers live before allocation, for compiles that track the pressure and the
  // narrower pixel-shader widths (whose figure says whether SIMD32 can allocate); else 0.
  uint32_t pressure_before_ra;
  bool spilled;
  bool track_pressure;
  uint32_t dispatch_width;     // 8, 16 or 32
  uint32_t max_dispatch_width; // only lowered
  uint32_t reported_subgroup_size;
  pav_shader_stats stats;
};

// Vertex, tessellation and compute visitors.
void pav_fs_visitor_init(pav_fs_visitor *v, const pav_compiler *compiler,
                         const pav_compile_request *request, const pav_program_key *key,
                         pav_program_info *prog_data, nir_shader_ir *shader,
                         unsigned dispatch_width, bool track_pressure, bool debug_enabled);
void pav_fs_visitor_init_fragment(pav_fs_visitor *v, const pav_compiler *compiler,
                                  const pav_compile_request *request,
                                  const pav_fs_program_key *key,
                                  pav_fragment_program_info *prog_data, nir_shader_ir *shader,
                                  unsigned dispatch_width, bool track_pressure,
                                  bool debug_enabled);
// Dispatch width 8; key and gs_params both point to the parameter record.
void pav_fs_visitor_init_geometry(pav_fs_visitor *v, const pav_compiler *compiler,
                                  const pav_compile_request *request,
                                  const pav_gs_compile_params *params,
                                  pav_gs_program_info *prog_data, nir_shader_ir *shader,
                                  bool track_pressure, bool debug_enabled);
void pav_fs_visitor_dtor(pav_fs_visitor *v);
void pav_fs_visitor_delete(pav_fs_visitor *v);

// Drops the base's analyses, then the live variables and the pressure record on 0x1, 0x4 or
// 0x8; the performance estimate stays until the destructor.
void pav_fs_drop_analyses(pav_fs_visitor *v, pav_analysis_mask mask);
void pav_fs_dump_insn(pav_fs_visitor *v, const pav_ir_insn *insn, FILE *stream);
// With a graph, each line after the registers live at it and its number, indented by nesting,
// and the maximum at the end; without one, each line after its number.
void pav_fs_dump_insns(pav_fs_visitor *v, FILE *stream);
// Under the optimizer debug flag, the program after one pass into its own file in
// KORVA_SHADER_OPTIMIZER_PATH (default "./"); never for a shader the driver built itself.
void pav_fs_pass_dump(pav_fs_visitor *v, const nir_shader_ir *shader, const char *pass_name,
                      int iteration, int pass_num);

// The live variables, built on first use and kept until an invalidation drops them.
const pav_scalar_liveness *pav_fs_liveness(pav_fs_visitor *v);
// Per instruction number of the graph, the registers live at it: each virtual register over its
// live range, each payload register up to its last read.
void pav_fs_pressure_init(pav_fs_pressure *record, pav_fs_visitor *owner);
// The visitor's pressure record, built on first use.
const pav_fs_pressure *pav_fs_pressure_record(pav_fs_visitor *v);
// The largest count of the record; 0 for a program without a graph or instructions.
uint32_t pav_fs_max_pressure(pav_fs_visitor *v);
// Built on first use.
pav_perf_estimate *pav_fs_performance(pav_fs_visitor *v);

// Calls fn(insn) for every scalar instruction in program order: block by block once the graph
// exists, else along the flat list.
template <typename F>
void pav_fs_for_each_insn(const pav_backend_shader *shader, F &&fn) {
  auto walk = [&](const nir_seq_list *list) {
    for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l))
      fn(static_cast<pav_scalar_insn *>(l));
  };
  if (shader->cfg) {
    for (int32_t b = 0; b < shader->cfg->num_blocks; b++)
      walk(&shader->cfg->blocks[b]->instructions);
  } else {
    walk(&shader->instructions);
  }
}

// ---- Small services ------------------------------------------------------------------------

// A new virtual register holding one value of type at the visitor's dispatch width.
pav_scalar_reg pav_fs_vgrf_for_type(pav_fs_visitor *v, const glsl_type *type);
// Marks the compile failed once, with "SIMD%d %s compile failed: %s\n"; later failures of the
// same compile are dropped. With debug output on the text also goes to standard error.
void pav_fs_fail(pav_fs_visitor *v, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Fails a compile wider than width with reason; otherwise lowers max_dispatch_width to width and
// tells the compiler's performance log.
void pav_fs_limit_dispatch_width(pav_fs_visitor *v, unsigned width, const char *reason);
// The barycentric mode (0 to 5) of a load_barycentric intrinsic; 3 is added without perspective.
unsigned pav_fs_barycentric_mode(const nir_intrinsic_insn *intrinsic);
// The index of the subgroup-id push parameter (code 43 last in the list), or -1.
int pav_cs_subgroup_id_param(const pav_program_info *prog_data);
inline constexpr uint32_t PAV_PARAM_SUBGROUP_ID = 43;
