// The built-in table of pipeline creation: the driver's IR preparation and lowering
// (ozk_pipeline_ir.cpp), the back end's stage-pair linking, VUE maps and compile entries, and the
// per-generation packing. Every stage compiles through the back end's compile entries.
#include "korva/backend/isa/pav_disasm.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/scalar/gen/pav_compile_entries.h"
#include "korva/vulkan_quarn/genX/genX_compute.h"
#include "korva/vulkan_quarn/genX/genX_pipeline.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline_ir.h"

namespace {

// The annotated disassembly an executable shows (pav_disasm_annotated): the kernel from its start
// to the instruction that ends the thread, never past the stored code, with the validator's
// findings after the instructions they concern.
void disassemble(const pav_compiler *compiler, const void *kernel, uint32_t start, uint32_t size,
                 FILE *out)
{
   pav_disassemble_program(&compiler->isa, kernel, start, size, out);
}

} // namespace

const ozk_backend_ops ozk_builtin_backend = {
   ozk_pipeline_stage_to_ir,
   ozk_pipeline_lower_ir,
   pav_nir_link_stage_pair,
   pav_vue_map_build,
   {pav_compile_vertex_program, pav_compile_tess_ctrl_program, pav_compile_tess_eval_program,
    pav_compile_geometry_program, pav_compile_fragment_program, pav_compile_compute_program},
   ozk_graphics_pipeline_emit,
   ozk_compute_pipeline_emit,
   disassemble,
};
