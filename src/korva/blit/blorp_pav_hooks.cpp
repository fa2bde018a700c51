// The engine's binding to the back-end compiler: set-up of the hooks block, the per-stage IR
// options, the three compile hooks that turn an engine-built shader into a program, and the
// library's reference on the printf-format registry.
#include <cstring>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/lower/nir_collect_info.h"
#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "korva/blit/blorp_compiler_hooks.h"
#include "korva/qsf/qsf_device.h"
#include "util/os/exit_handler.h"
#include "util/mem/memctx.h"
#include "util/log/printf_registry.h"

namespace {

const korva_device_info *devinfo_of(const blorp_context *ctx)
{
   return ctx->qsf_device->info;
}

// The last function flagged as an entry point, or null.
nir_func_body *entry_body(nir_shader_ir *shader)
{
   nir_func_body *entry = nullptr;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_record *f = reinterpret_cast<nir_func_record *>(l);
      if (f->is_entrypoint)
         entry = f->impl;
   }
   return entry;
}

// Early lowering, the extra step a stage needs (null: none), then the shader's info gathered
// from its entry point.
void prepare(const blorp_context *ctx, nir_shader_ir *shader, void (*extra)(nir_shader_ir *))
{
   const pav_nir_compiler_opts opts = {};
   ctx->backend->pav_nir_early_lowering(ctx->compiler->compiler, shader, &opts);
   if (extra)
      extra(shader);
   nir_shader_collect_info(shader, entry_body(shader));
}

void remove_unused_inputs(nir_shader_ir *shader)
{
   nir_pass_remove_unused_variables(shader, nir_var_shader_in, nullptr);
}

pav_compile_request request_for(const blorp_context *ctx, void *mem_ctx, nir_shader_ir *shader,
                                const void *key, void *prog_data)
{
   pav_compile_request req;
   memset(&req, 0, sizeof(req));
   req.mem_ctx = mem_ctx;
   req.nir = shader;
   req.log_data = ctx->driver;
   req.debug_flag = BLORP_DEBUG_FLAG;
   req.key = key;
   req.prog_data = prog_data;
   return req;
}

blorp_program program_of(const void *kernel, const void *prog_data, uint32_t size)
{
   const auto *prog = static_cast<const pav_program_info *>(prog_data);
   return {kernel, prog->program_size, prog_data, size};
}

// Every load of the base workgroup id in the body becomes the constant (0, 0, 0).
bool fold_base_workgroup_id(nir_func_body *impl)
{
   bool progress = false;
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *insn) {
      nir_intrinsic_insn *in = nir_insn_as_intrinsic_of(insn, nir_intrinsic_load_base_workgroup_id);
      if (!in)
         return;
      // Inserted where the load stood: after the instruction before it, or first in the block.
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, insn);
      const nir_const_slot zeros[3] = {};
      nir_value *zero = nir_builder_const(&b, 3, 32, zeros);
      nir_value_move_all_uses(&in->def, zero);
      nir_instr_detach(insn);
      progress = true;
   });
   return nir_impl_settle_metadata(progress, impl,
                                   nir_metadata_block_index | nir_metadata_dominance |
                                      nir_metadata_block_order);
}

// The library's reference on the printf-format registry: taken when the library is loaded and
// dropped by a handler bound to this object, so that it runs at process exit or when the library
// is unloaded, whichever comes first, while its code is still mapped.
void blorp_pav_printf_registry_release(void)
{
   util_printf_registry_unref();
}

__attribute__((constructor)) void blorp_pav_printf_registry_take(void)
{
   util_printf_registry_ref();
   if (!util_exit_handler_add(blorp_pav_printf_registry_release))
      util_printf_registry_unref();
}

} // namespace

bool blorp_context_setup_pav(blorp_context *ctx, void *driver, const qsf_device *qsf_dev,
                             const pav_compiler *compiler, const blorp_pav_backend *backend,
                             const blorp_config *config, void *mem_ctx)
{
   if (!blorp_context_setup(ctx, driver, qsf_dev, config, mem_ctx))
      return false;
   ctx->backend = backend;
   blorp_compiler_hooks *hooks = ctx->compiler;
   hooks->compiler = compiler;
   hooks->get_nir_options = blorp_pav_get_nir_options;
   hooks->compile_fs = blorp_pav_compile_fs;
   hooks->compile_vs = blorp_pav_compile_vs;
   hooks->compile_cs = blorp_pav_compile_cs;
   hooks->ensure_sf_program = blorp_pav_ensure_sf_program;
   hooks->build_layer_offset_vs = blorp_build_layer_offset_vs;
   return true;
}

const nir_compiler_options *blorp_pav_get_nir_options(const blorp_context *ctx, uint32_t stage)
{
   return stage < PAV_NUM_STAGES ? ctx->compiler->compiler->nir_options[stage] : nullptr;
}

uint32_t blorp_pav_uniform_type_size_bytes(const glsl_type *type, bool)
{
   return glsl_type_component_slot_count(type) * 4;
}

blorp_program blorp_pav_compile_vs(const blorp_context *ctx, void *mem_ctx, nir_shader_ir *shader,
                                   const void *, uint32_t)
{
   prepare(ctx, shader, nullptr);
   auto *prog = static_cast<pav_vs_program_info *>(memctx_zalloc(mem_ctx, BLORP_VS_PROG_DATA_SIZE));
   prog->inputs_read = shader->info.inputs_read;
   ctx->backend->pav_vue_map_build(devinfo_of(ctx), &prog->base.vue_map,
                                   shader->info.outputs_written, shader->info.separate_shader,
                                   1);
   pav_vs_program_key key;
   memset(&key, 0, sizeof(key));
   pav_compile_request req = request_for(ctx, mem_ctx, shader, &key, prog);
   const void *kernel = ctx->backend->pav_compile_vertex_program(ctx->compiler->compiler, &req);
   return program_of(kernel, prog, BLORP_VS_PROG_DATA_SIZE);
}

blorp_program blorp_pav_compile_fs(const blorp_context *ctx, void *mem_ctx, nir_shader_ir *shader,
                                   bool multisampled, bool, bool replicated_data, const void *,
                                   uint32_t)
{
   prepare(ctx, shader, remove_unused_inputs);
   void *prog = memctx_zalloc(mem_ctx, BLORP_FS_PROG_DATA_SIZE);
   pav_fs_program_key key;
   memset(&key, 0, sizeof(key));
   key.nr_color_regions = 1;
   key.multisample_fbo = multisampled ? 2 : 0;
   if (devinfo_of(ctx)->ver <= 5) {
      key.iz_lookup = shader->info.fs.uses_discard ? 1 : 0;
      key.input_slots_valid = shader->info.inputs_read | (1ull << VARYING_SLOT_POS);
   }
   pav_compile_request req = request_for(ctx, mem_ctx, shader, &key, prog);
   req.allow_spilling = false;
   req.use_rep_send = replicated_data;
   const void *kernel = ctx->backend->pav_compile_fragment_program(ctx->compiler->compiler, &req);
   return program_of(kernel, prog, BLORP_FS_PROG_DATA_SIZE);
}

blorp_program blorp_pav_compile_cs(const blorp_context *ctx, void *mem_ctx, nir_shader_ir *shader,
                                   const void *, uint32_t)
{
   prepare(ctx, shader, nullptr);
   nir_pass_io_vars_to_intrinsics(shader, nir_var_uniform, blorp_pav_uniform_type_size_bytes, 0);
   shader->num_uniforms = BLORP_CS_UNIFORM_BYTES;

   auto *prog =
      static_cast<pav_compute_program_info *>(memctx_zalloc(mem_ctx, BLORP_CS_PROG_DATA_SIZE));
   prog->base.nr_params = BLORP_CS_PARAM_COUNT;
   prog->base.params.set(
      static_cast<uint32_t *>(memctx_zalloc(nullptr, BLORP_CS_PARAM_COUNT * sizeof(uint32_t))));

   ctx->backend->pav_nir_lower_compute_builtins(shader, devinfo_of(ctx), prog);
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_record *f = reinterpret_cast<nir_func_record *>(l);
      if (f->impl)
         fold_base_workgroup_id(f->impl);
   }

   pav_cs_program_key key;
   memset(&key, 0, sizeof(key));
   pav_compile_request req = request_for(ctx, mem_ctx, shader, &key, prog);
   const void *kernel = ctx->backend->pav_compile_compute_program(ctx->compiler->compiler, &req);

   // The compile may have replaced the parameter array (the compute translation appends the
   // subgroup id, freeing the old array), so the array freed is the one the program data holds.
   memctx_free(prog->base.params.get());
   prog->base.params.set(nullptr);
   return program_of(kernel, prog, BLORP_CS_PROG_DATA_SIZE);
}
