// The scalar code generator: one per compile, emitting one program per dispatch width into one
// instruction store, then the shader's constant data and the finished program.
#pragma once

#include <cstdint>

#include "korva/backend/isa/pav_eu_codegen.h"
#include "korva/backend/pav_program_info.h"
#include "korva/backend/scalar/pav_cfg.h"

struct pav_perf_estimate;

// Its destructor does nothing: everything it allocates lives in the compile's memory context.
struct pav_scalar_generator {
  const pav_compiler *compiler;
  pav_compile_request *request;
  const korva_device_info *device;
  pav_eu_codegen *codegen;
  pav_program_info *prog_data;
  uint32_t dispatch_width; // set by each emission
  nir_seq_list halt_list;
  bool aa_stencil_runtime_check; // framebuffer writes test for antialiasing data at run time
  bool debug;
  const char *shader_name;
  uint32_t stage;
  void *mem_ctx;
};

void pav_scalar_gen_init(pav_scalar_generator *g, const pav_compiler *compiler,
                         pav_compile_request *request, pav_program_info *prog_data,
                         bool aa_stencil_runtime_check, unsigned stage);
void pav_scalar_gen_set_debug_name(pav_scalar_generator *g, const char *name);
// The byte offset of that width's program in the store; stats_out may be null.
uint32_t pav_scalar_gen_emit_code(pav_scalar_generator *g, const pav_cfg *cfg,
                                  unsigned dispatch_width, pav_shader_stats stats,
                                  const pav_perf_estimate *perf, pav_compile_stats *stats_out);
void pav_scalar_gen_attach_const_data(pav_scalar_generator *g, const void *data, uint32_t size);
const void *pav_scalar_gen_take_assembly(pav_scalar_generator *g);
// The generator's destructor.
void pav_empty_destructor(pav_scalar_generator *g);
