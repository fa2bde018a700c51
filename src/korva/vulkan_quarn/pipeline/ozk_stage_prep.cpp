// The device-independent steps of a stage's IR preparation (see ozk_stage_prep.h).
#include "korva/vulkan_quarn/pipeline/ozk_stage_prep.h"

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir.h"
#include "compiler/ir/lower/nir_addr_format.h"
#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/lower/nir_io_passes.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "compiler/ir/shader_enums.h"
#include "korva/backend/prep/pav_nir_prep.h"

// Turns device support and robustness into buffer address formats, builds the front end's options
// from them, and lowers the resulting IR in two later steps that edit it in place. The formats
// must be chosen before translation, since the options carry them into it. In the compute step,
// shared variables get their layout from ozk_shared_type_size_align, passed as a callback, before
// their accesses become 32-bit offsets.
ozk_stage_buffer_formats ozk_stage_buffer_formats_with(bool has_64bit_buffer_access, uint32_t robust)
{
   if (!has_64bit_buffer_access)
      return {nir_addr_format_index_offset32, nir_addr_format_index_offset32};
   // Bit 0 of robust governs uniform buffers and bit 1 storage buffers: robust 2 leaves ubo at
   // global64_offset32 and makes ssbo global64_bounded.
   return {(robust & 1) ? nir_addr_format_global64_bounded : nir_addr_format_global64_offset32,
           (robust & 2) ? nir_addr_format_global64_bounded : nir_addr_format_global64_offset32};
}

spirv_to_nir_options ozk_stage_spirv_options_with(const ozk_stage_buffer_formats &f)
{
   spirv_to_nir_options o = {};
   o.ubo_addr_format = (nir_addr_format)f.ubo;
   o.ssbo_addr_format = (nir_addr_format)f.ssbo;
   o.phys_ssbo_addr_format = nir_addr_format_global64;
   o.push_const_addr_format = nir_addr_format_logical;
   o.shared_addr_format = nir_addr_format_offset32;
   o.min_ubo_alignment = 64;
   o.min_ssbo_alignment = 4;
   return o;
}

void ozk_stage_ir_after_front_end(const pav_compiler *compiler, nir_shader_ir *ir)
{
   // An IR without an entry body skips this pass but still gets the rest.
   if (nir_func_body *entry = pav_nir_entry_body(ir))
      nir_pass_io_through_temporaries(ir, entry, nir_var_shader_out);
   // Point coordinates are read as inputs in every stage, primitive ids in fragment shaders too.
   const uint8_t sysvals = ir->info.stage == ZORN_SHADER_FRAGMENT
                              ? nir_sysval_input_point_coord | nir_sysval_input_primitive_id
                              : nir_sysval_input_point_coord;
   nir_pass_sysvals_to_inputs(ir, &sysvals);
   const uint8_t infer = nir_infer_access_merge_classes;
   nir_pass_infer_access(ir, &infer);
   ir->info.separate_shader = 1;
   const pav_nir_compiler_opts early = {};
   pav_nir_early_lowering(compiler, ir, &early);
}

void ozk_stage_ir_lower_compute_memory(nir_shader_ir *ir)
{
   const uint32_t stage = ir->info.stage;
   if (stage != ZORN_SHADER_COMPUTE && stage != ZORN_SHADER_TASK && stage != ZORN_SHADER_MESH &&
       stage != ZORN_SHADER_KERNEL)
      return;
   nir_pass_assign_explicit_types(ir, nir_var_mem_shared, ozk_shared_type_size_align);
   nir_pass_explicit_io(ir, nir_var_mem_shared, nir_addr_format_offset32);
   // The fill runs in 16-byte steps, so the size is rounded up: 20 shared bytes become (20 + 15) &
   // ~15 = 32.
   if (ir->info.zero_initialize_shared_memory && ir->info.shared_size)
      nir_pass_zero_init_shared_memory(ir, (ir->info.shared_size + 15) & ~15u, 16);
   if (stage == ZORN_SHADER_COMPUTE || stage == ZORN_SHADER_KERNEL)
      pav_nir_lower_compute_builtins(ir);
}

void ozk_shared_type_size_align(const glsl_type *type, uint32_t *size, uint32_t *align)
{
   uint32_t comp;
   switch (glsl_get_base_kind(type)) {
   case GLSL_TYPE_FLOAT16:
   case GLSL_TYPE_BFLOAT16:
   case GLSL_TYPE_UINT16:
   case GLSL_TYPE_INT16: comp = 2; break;
   case GLSL_TYPE_UINT8:
   case GLSL_TYPE_INT8:
   case GLSL_TYPE_FLOAT_E4M3FN:
   case GLSL_TYPE_FLOAT_E5M2: comp = 1; break;
   case GLSL_TYPE_DOUBLE:
   case GLSL_TYPE_UINT64:
   case GLSL_TYPE_INT64: comp = 8; break;
   default: comp = 4; break;
   }
   // A type with no vector elements counts as one component. Three 4-byte components take 12 bytes
   // but align to 16, so a following scalar can use the last four.
   const uint32_t n = type->vector_elements ? type->vector_elements : 1;
   *size = comp * n;
   *align = comp * (n == 3 ? 4 : n);
}
