// A stage's IR from its SPIR-V, cached under the stage hash, and the driver's lowering that maps
// the pipeline layout, memory kinds and push constants onto what the hardware reads. The order
// matters: later passes rely on the address formats and the binding table earlier ones fixed.
#include <cstdio>
#include <cstring>

#include "compiler/ir/glsl_types.h"
#include "korva/backend/pav_compile_phases.h"
#include "compiler/ir/lower/nir_addr_format.h"
#include "compiler/ir/lower/nir_collect_info.h"
#include "compiler/ir/opt/nir_fold.h"
#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/lower/nir_io_passes.h"
#include "compiler/ir/opt/nir_opt.h"
#include "compiler/ir/nir_print.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "compiler/ir/shader_enums.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/prep/pav_nir_private_memory.h"
#include "korva/devinfo/korva_debug.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/pipeline/ozk_ir_passes.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline_ir.h"
#include "korva/vulkan_quarn/pipeline/ozk_ir_unsupported.h"
#include "korva/vulkan_quarn/pipeline/ozk_shader_bin.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/pipeline/spirv_translate.h"

namespace {

constexpr const char *kSource = __FILE__;

const pav_program_key *key_of(const ozk_pipe_stage_state *stage)
{
   return (const pav_program_key *)stage->key;
}

nir_func_body *entry_body(nir_shader_ir *ir)
{
   nir_func_body *entry = nullptr;
   for (nir_seq_link *l = nir_seq_list_first(&ir->functions); l; l = nir_seq_link_next(l)) {
      nir_func_record *f = nir_link_owner<nir_func_record>(l);
      if (f->is_entrypoint && f->impl)
         entry = f->impl;
   }
   return entry;
}

// The image deref chain of a storage-image read, followed to its variable: null when a cast
// of something that is no deref ends it.
nir_variable *image_variable(nir_value *v)
{
   for (;;) {
      nir_insn *p = nir_value_producer(v);
      if (!p || p->kind != nir_insn_deref)
         return nullptr;
      nir_deref_insn *d = nir_insn_as_deref(p);
      if (d->deref_type == nir_deref_type_var)
         return d->var;
      v = d->parent.value;
   }
}

bool reads_image_without_format(nir_shader_ir *ir)
{
   for (nir_seq_link *l = nir_seq_list_first(&ir->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b)) {
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i)) {
            if (i->kind != nir_insn_intrinsic)
               continue;
            nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
            if (in->intrinsic != nir_intrinsic_image_deref_load &&
                in->intrinsic != nir_intrinsic_image_deref_sparse_load)
               continue;
            nir_variable *var = image_variable(in->src[0].value);
            if (var && var->data.format_or_sampler == 0)
               return true;
         }
      }
   }
   return false;
}

// Whether IR read back from a pipeline cache is what the stage's key asks for: the stage's own
// IR (cache data comes from applications: another stage's entry under this key would be
// compiled as this stage, its payloads read as the wrong kind), with the sizes the back end
// lays out payloads, URB entries and dispatches by within what the stage can have.
bool cached_ir_fits_stage(const nir_shader_ir *ir, uint32_t stage)
{
   const nir_shader_info &info = ir->info;
   if (info.stage != stage || info.clip_distance_array_size + info.cull_distance_array_size > 8 ||
       info.shared_size > OZK_MAX_SHARED_MEMORY ||
       pav_nir_private_memory_size(ir) > pav_nir_private_memory_limit())
      return false;
   switch (stage) {
   case ZORN_SHADER_TESS_CTRL:
      return info.tess.tcs_vertices_out >= 1 && info.tess.tcs_vertices_out <= 32;
   case ZORN_SHADER_GEOMETRY:
      return info.gs.vertices_in >= 1 && info.gs.vertices_in <= 6 && info.gs.invocations >= 1 &&
             info.gs.invocations <= 32 && info.gs.vertices_out <= 1024;
   case ZORN_SHADER_COMPUTE: {
      uint32_t threads = 1;
      for (uint16_t n : info.workgroup_size)
         threads *= n;
      return info.workgroup_size_variable || (threads >= 1 && threads <= 1024);
   }
   default:
      return true;
   }
}

// The stage's IR from the pipeline cache, or null; an entry unfit for the stage is taken out of
// the cache, so that the IR translated instead replaces it.
nir_shader_ir *cached_stage_ir(ozk_logical_device *device, vk_pipeline_cache_obj *cache,
                               const nir_compiler_options *options, ozk_pipe_stage_state *stage,
                               void *mem_ctx)
{
   nir_shader_ir *ir = ozk_device_find_ir(device, cache, options, stage->stage_hash, mem_ctx);
   if (!ir || cached_ir_fits_stage(ir, stage->stage))
      return ir;
   memctx_free(ir);
   ozk_device_forget_ir(device, cache, stage->stage_hash);
   return nullptr;
}

} // namespace

ozk_stage_buffer_formats ozk_stage_buffer_formats_for(const ozk_physdev *pdev, uint32_t robust)
{
   return ozk_stage_buffer_formats_with(pdev->has_64bit_buffer_access, robust);
}

spirv_to_nir_options ozk_stage_spirv_options(const ozk_physdev *pdev, uint32_t robust)
{
   return ozk_stage_spirv_options_with(ozk_stage_buffer_formats_for(pdev, robust));
}

nir_shader_ir *ozk_pipeline_stage_to_ir(ozk_pipeline_obj *pipeline, vk_pipeline_cache_obj *cache,
                                        void *mem_ctx, ozk_pipe_stage_state *stage)
{
   ozk_logical_device *device = pipeline->device;
   const pav_compiler *compiler = device->physical->compiler;
   const nir_compiler_options *options = compiler->nir_options[stage->stage];
   nir_shader_ir *ir;
   {
      // The cache holds its lock across its allocations.
      const util_alloc_unscoped cache_allocations;
      ir = cached_stage_ir(device, cache, options, stage, mem_ctx);
   }
   if (ir)
      return ir;
   const spirv_to_nir_options spirv =
      ozk_stage_spirv_options(device->physical, key_of(stage)->robust_flags);
   VkResult r;
   {
      const pav_compile_phase_scope phase(PAV_PHASE_FRONT_END);
      r = vk_stage_to_nir(&device->vk, stage->pipeline_flags, stage->info, &spirv, options, mem_ctx, &ir);
   }
   if (r != VK_SUCCESS)
      return nullptr;
   // Private variables scratch space could never hold are refused before any pass works on
   // them element by element.
   const uint64_t private_bytes = pav_nir_private_memory_size(ir);
   if (private_bytes > pav_nir_private_memory_limit()) {
      ozk_warn_refusal_once("the %s shader's private variables take %llu bytes per invocation, more than the %llu "
                            "that scratch space holds",
                            glsl_stage_long_name(ir->info.stage), (unsigned long long)private_bytes,
                            (unsigned long long)pav_nir_private_memory_limit());
      vk_report_result_error(&device->vk, VK_ERROR_UNKNOWN, kSource, __LINE__,
                             "the %s shader's private variables take %llu bytes per invocation, "
                             "more than the %llu that scratch space holds",
                             glsl_stage_long_name(ir->info.stage),
                             (unsigned long long)private_bytes,
                             (unsigned long long)pav_nir_private_memory_limit());
      memctx_free(ir);
      return nullptr;
   }
   if (korva_debug_flag_test(korva_debug_flag_for_stage((int)ir->info.stage))) {
      fprintf(stderr, "NIR (from SPIR-V) for %s shader:\n", glsl_stage_enum_label(ir->info.stage));
      nir_shader_print_to_file(ir, stderr);
   }
   {
      const pav_compile_phase_scope phase(PAV_PHASE_IR_PASSES);
      ozk_stage_ir_after_front_end(compiler, ir);
   }
   {
      const util_alloc_unscoped cache_allocations;
      ozk_device_store_ir(device, cache, ir, stage->stage_hash);
   }
   return ir;
}

VkResult ozk_pipeline_lower_ir(ozk_pipeline_obj *pipeline, void *mem_ctx, ozk_pipe_stage_state *stage,
                               const ozk_pipe_layout *layout)
{
   const pav_compile_phase_scope phase(PAV_PHASE_IR_PASSES);
   ozk_logical_device *device = pipeline->device;
   const ozk_physdev *pdev = device->physical;
   nir_shader_ir *ir = stage->ir;
   const uint32_t robust = key_of(stage)->robust_flags;
   const ozk_stage_buffer_formats formats = ozk_stage_buffer_formats_for(pdev, robust);

   if (ir->info.stage == ZORN_SHADER_FRAGMENT) {
      nir_pass_frag_coord_add_sample_pos(ir);
      const nir_input_attachment_options ia = {};
      nir_pass_lower_input_attachments(ir, &ia);
   }
   ozk_ir_lower_ycbcr_textures(ir, layout);
   if (pipeline->type == OZK_PIPELINE_GRAPHICS)
      ozk_ir_lower_multiview(ir, ((ozk_graphics_pipeline *)pipeline)->view_mask,
                             device->info->verx10 == 70);
   if (nir_func_body *entry = entry_body(ir))
      nir_shader_collect_info(ir, entry);

   // Refused as the front end refuses what it cannot translate. The device reports subgroup
   // operations in the stages its scalar back end compiles.
   uint32_t subgroup_stages = 0;
   for (unsigned s = 0; s < 6; s++)
      subgroup_stages |= pdev->compiler->scalar_stage[s] ? 1u << s : 0u;
   char unsupported[256];
   if (ozk_ir_find_unsupported(ir, &pdev->vk.supported_features, subgroup_stages, unsupported,
                               sizeof(unsupported))) {
      ozk_warn_refusal_once("%s", unsupported);
      return vk_report_result_error(&device->vk, VK_ERROR_UNKNOWN, kSource, __LINE__, "%s",
                                    unsupported);
   }
   // Refused with the unknown error: pipeline creation may not return "feature not present".
   if (!pdev->vk.supported_features.shaderStorageImageReadWithoutFormat &&
       reads_image_without_format(ir)) {
      const char *why = "shader reads a storage image without a format, which is not supported "
                        "(shaderStorageImageReadWithoutFormat)";
      ozk_warn_refusal_once("%s", why);
      return vk_report_result_error(&device->vk, VK_ERROR_UNKNOWN, kSource, __LINE__, "%s", why);
   }

   // Storage images as the generation can access them; bit 2 of the robustness flags asks
   // for robust image access.
   const pav_storage_image_lower_opts images = {device->info, true, true, true, true, (robust & 0x4) != 0};
   pav_nir_lower_storage_images(ir, &images);
   nir_pass_explicit_io(ir, nir_var_mem_global, nir_addr_format_global64);
   nir_pass_explicit_io(ir, nir_var_mem_push_const, nir_addr_format_offset32);
   if (!ozk_ir_apply_pipeline_layout(ir, pdev, robust, layout, &stage->bind_map)) {
      const char *why = "a stage uses a descriptor its pipeline layout lacks, or more binding-table "
                        "entries than its table holds";
      ozk_warn_refusal_once("%s", why);
      return vk_report_result_error(&device->vk, VK_ERROR_UNKNOWN, kSource, __LINE__, "%s", why);
   }
   // Under robust access the buffer offsets saturate: an index far past the end must not wrap
   // at 32 bits back into the buffer.
   const auto buffer_io = [&](uint32_t mode, uint32_t format, bool is_robust) {
      if (is_robust)
         nir_pass_explicit_io_saturating(ir, mode, (nir_addr_format)format);
      else
         nir_pass_explicit_io(ir, mode, (nir_addr_format)format);
   };
   buffer_io(nir_var_mem_ubo, formats.ubo, (robust & 1) != 0);
   buffer_io(nir_var_mem_ssbo, formats.ssbo, (robust & 2) != 0);
   nir_pass_propagate_copies(ir);
   nir_pass_fold_constants(ir);
   ozk_ir_lower_ubo_loads(ir);

   // Textures, images and their queries (0xcc) indexed non-uniformly, unless divergence shows
   // the index uniform after all.
   const nir_nonuniform_options nonuniform = {0xcc, nullptr, nullptr, nullptr};
   if (nir_shader_find_nonuniform_access(ir, nonuniform.types)) {
      nir_pass_prune_nonuniform_flags(ir);
      nir_pass_lower_nonuniform_access(ir, &nonuniform);
   }

   ozk_ir_compute_push_layout(ir, pdev, robust, (pav_program_info *)stage->prog_data,
                              &stage->bind_map, mem_ctx);

   ozk_stage_ir_lower_compute_memory(ir);
   stage->ir = ir;
   return VK_SUCCESS;
}
