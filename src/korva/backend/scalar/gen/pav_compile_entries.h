// The back end's compile entries, one per stage, and the stage runners the vertex-pipeline
// entries share. Each entry returns the native program, or null with the failure text in the
// request's error_str (allocated in its memory context).
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/pav_program_info.h"

class pav_fs_visitor;

const void *pav_compile_vertex_program(const pav_compiler *compiler, pav_compile_request *request);
const void *pav_compile_tess_ctrl_program(const pav_compiler *compiler,
                                          pav_compile_request *request);
const void *pav_compile_tess_eval_program(const pav_compiler *compiler,
                                          pav_compile_request *request);
const void *pav_compile_geometry_program(const pav_compiler *compiler,
                                         pav_compile_request *request);
const void *pav_compile_fragment_program(const pav_compiler *compiler,
                                         pav_compile_request *request);
const void *pav_compile_compute_program(const pav_compiler *compiler,
                                        pav_compile_request *request);

// The shader as the compute entry compiles it at one width: a clone in mem_ctx specialised for
// the key, with the SIMD intrinsics of that width lowered and the late lowering run.
nir_shader_ir *pav_cs_prepare_for_width(const pav_compiler *compiler, const pav_cs_program_key *key,
                                        const nir_shader_ir *shader, void *mem_ctx, unsigned width,
                                        bool debug);

// The preparations of one compute compile, width by width. The preparation depends on the width
// only through the subgroup size the key's specialisation reports and through the width values
// (the width, the subgroup id) it puts in. The specialisation is made once for the widths that
// report one size; a width for which neither can differ from a width already prepared gets that
// width's prepared shader itself (the back end reads the shader without changing it). The
// request's shader is prepared in place unless a width that may still be asked for needs it as
// it was: only then is a preparation made on a copy.
struct pav_cs_preparation {
  nir_shader_ir *shader;  // the width's prepared shader, or null
  uint32_t subgroup_size; // the size its specialisation reported
  bool alike;             // it reads no width value: every width of that size prepares the same
};
struct pav_cs_preparations {
  const pav_compiler *compiler;
  const pav_cs_program_key *key;
  nir_shader_ir *shader; // the request's shader, consumed as the preparations need
  void *mem_ctx;         // where copies are made
  bool debug;
  pav_cs_preparation done[3] = {}; // by width index
  unsigned shared = 0;             // widths that got an earlier width's shader
  unsigned copies = 0;             // copies of the request's shader made
  // What the request's shader has become: as it was, specialised for a subgroup size, or
  // prepared for a width (and so no base for another preparation).
  enum { UNCHANGED, SPECIALISED, PREPARED } state = UNCHANGED;
  uint32_t specialised_size = 0;
  // The specialisation's optimisation loop settled on the request's shader.
  bool specialised_settled = false;
};
// The shader prepared for width (8, 16 or 32), as pav_cs_prepare_for_width makes it.
// later_widths holds the width indices (bit i for width 8 << i) that may be asked for after this
// one, whatever its compile's outcome; a width outside it, asked for later, may find the
// request's shader consumed (an internal error).
nir_shader_ir *pav_cs_prepared_for_width(pav_cs_preparations *p, unsigned width,
                                         unsigned later_widths);
// The cross-thread and per-thread push-constant blocks of a compute program's parameters.
void pav_cs_fill_push_blocks(const korva_device_info *devinfo, pav_compute_program_info *cs);

// The vertex compile's first half: the shader prepared for the key, the vertex program data
// filled (attributes and their slots, URB read length and entry size, clip and cull masks; the
// caller has built the output map) and, with debug, the output map printed. True when the
// stage compiles on the scalar path.
bool pav_vs_prepare(const pav_compiler *compiler, pav_compile_request *request, bool debug);

// The tessellation-evaluation compile's first half: the shader prepared against the request's
// patch map, the output map and the program data filled and, with debug, both maps printed.
// False, with the text in the request, when the outputs pass the URB entry's limit.
bool pav_tes_prepare(const pav_compiler *compiler, pav_compile_request *request, bool debug);

// The tessellation-control compile's first half: the key's output sets taken, the input map
// made into input_map and the output patch map into the program data, the shader prepared and
// the program data filled (instances, threshold, entry size); with debug, both maps printed.
// False when the patch entry would pass its limit.
bool pav_tcs_prepare(const pav_compiler *compiler, pav_compile_request *request,
                     pav_vue_map *input_map, bool debug);

// The geometry compile's first half: the compile state (the key, the input map, the
// control-data layout) made, the shader prepared and the geometry program data filled (the
// caller has built the output map); with debug, both maps printed. False when the URB entry
// would pass its limit.
bool pav_gs_prepare(const pav_compiler *compiler, pav_compile_request *request,
                    pav_gs_compile_params *state, bool debug);

// KORVA_DEBUG bit number debug_bit is set and the shader is not one the driver built itself.
bool pav_shader_debug_print_wanted(const nir_shader_ir *shader, uint64_t debug_bit);

// Stage runners of the scalar path: true on success; on failure the visitor holds the text.
bool pav_fs_run_vertex(pav_fs_visitor *v);
bool pav_fs_run_tess_ctrl(pav_fs_visitor *v);
bool pav_fs_run_tess_eval(pav_fs_visitor *v);
bool pav_fs_run_geometry(pav_fs_visitor *v);
bool pav_fs_run_fragment(pav_fs_visitor *v, bool allow_spilling, bool rep_send);
bool pav_fs_run_compute(pav_fs_visitor *v, bool allow_spilling);
