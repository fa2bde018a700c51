// Pipeline stage compilation: program keys, the pipeline hash and per-stage cache keys, cache
// lookups with partial-hit handling, IR, linking, lowering and the back end for what the caches
// did not hold, and the application's creation feedback.
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "blake3.h"
#include "compiler/ir/glsl_types.h"
#include "compiler/ir/lower/nir_io_passes.h"
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/shader_enums.h"
#include "korva/backend/pav_compile_phases.h"
#include "korva/vulkan_quarn/descriptors/ozk_descriptor_set_layout.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_instance.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "util/containers/le_bytes.h"
#include "util/log/log.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"
#include "util/os/os_time.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/pipeline/pipeline_stage.h"

namespace {

constexpr uint32_t FEEDBACK_VALID = VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT;
constexpr uint32_t FEEDBACK_APP_HIT = VK_PIPELINE_CREATION_FEEDBACK_APPLICATION_PIPELINE_CACHE_HIT_BIT;
constexpr uint64_t FLAG_CAPTURE_IR = VK_PIPELINE_CREATE_CAPTURE_INTERNAL_REPRESENTATIONS_BIT_KHR;
constexpr uint64_t FLAG_FAIL_ON_COMPILE = VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT;
constexpr const char PIPELINE_FILE[] = __FILE__;
// Varying slots of the two tessellation levels, which only the tessellation stages exchange.
constexpr uint64_t TESS_LEVEL_SLOTS = (1ull << 26) | (1ull << 27);

uint64_t now_ns()
{
   return (uint64_t)util_time_now_ns();
}

// Runs one compiler step of a stage (its IR from SPIR-V, linking, lowering, the back end's
// compile) in an allocation scope, so that memory running out anywhere inside it ends the step
// and fails creation with VK_ERROR_OUT_OF_HOST_MEMORY, and the application goes on. What the
// step allocated under the compile's memory context goes with it.
template <typename F>
VkResult compile_step(F &&step)
{
   try {
      util_alloc_scope scope;
      return step();
   } catch (const util_alloc_failure &) {
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   } catch (const std::bad_alloc &) {
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
}

const ozk_driver_instance *instance_of(const ozk_logical_device *device)
{
   return device->physical->instance;
}

// The stage's effective robustness record.
vk_robustness_state stage_robustness(const ozk_logical_device *device, const void *pipeline_chain,
                                     const void *stage_chain)
{
   vk_robustness_state defaults, r;
   vk_device_robustness_defaults(&device->vk, &defaults);
   vk_stage_robustness_resolve(&defaults, &r, pipeline_chain, stage_chain);
   return r;
}

// Bit 0 robust uniform buffers, bit 1 robust storage buffers, bit 2 null descriptors.
uint32_t robustness_flags(const ozk_logical_device *device, const vk_robustness_state &r)
{
   const uint32_t null_descriptor = device->vk.enabled_features.nullDescriptor ? 1 : 0;
   const auto robust = [&](uint32_t behaviour) {
      return behaviour != VK_PIPELINE_ROBUSTNESS_BUFFER_BEHAVIOR_DISABLED ? 1u : null_descriptor;
   };
   return robust(r.uniform_buffers) | robust(r.storage_buffers) << 1 | null_descriptor << 2;
}

// The colour attachments a pipeline has formats for: those of its rendering whose format is
// defined (an attachment of an undefined format, which the unused-attachments feature lets a
// rendering bind a view to, is not written), or, where the formats are not known, every one of
// the count.
uint32_t formatted_color_attachments(const vk_rp_state *rp)
{
   if (!rp)
      return 0;
   const uint32_t count = rp->color_attachment_count < 32 ? rp->color_attachment_count : 32;
   const uint32_t all = count >= 32 ? ~0u : (1u << count) - 1;
   if (rp->attachments == VK_RP_ATTACHMENTS_UNKNOWN)
      return all;
   return rp->attachments & all;
}

// The key fields known before compilation starts.
void populate_key(const ozk_logical_device *device, ozk_pipe_stage_state *s, uint32_t robust,
                  const vk_gfx_pipeline_state *state)
{
   memset(s->key, 0, sizeof(s->key));
   auto *key = (pav_program_key *)s->key;
   key->robust_flags = s->stage == OZK_STAGE_GS ? (robust ? 1 : 0) : robust;
   key->limit_trig_input_range = instance_of(device)->limit_trig_input_range;
   if (s->stage == OZK_STAGE_TCS && state && state->ts)
      ((pav_tcs_program_key *)s->key)->input_vertices = state->ts->patch_control_points;
   if (s->stage != OZK_STAGE_FS || !state)
      return;
   auto *fs = (pav_fs_program_key *)s->key;
   // The attachments of undefined formats are in the key, so that pipelines that differ only in
   // them do not share a program.
   fs->color_outputs_valid = uint8_t(formatted_color_attachments(state->rp));
   fs->nr_color_regions = state->rp ? state->rp->color_attachment_count : 0;
   const vk_ms_state *ms = state->ms;
   if (!ms) {
      fs->alpha_to_coverage = 0;
      return;
   }
   fs->alpha_to_coverage = ms->alpha_to_coverage_enable ? 1 : 0;
   if (ms->rasterization_samples > 1) {
      fs->persample_interp = ms->sample_shading_enable &&
                                   float(ms->rasterization_samples) * ms->min_sample_shading > 1.0f
                                ? 2
                                : 0;
      fs->multisample_fbo = 2;
   }
   if (instance_of(device)->sample_mask_out_opengl_behaviour)
      fs->ignore_sample_mask_out = fs->multisample_fbo == 0;
}

void stage_start(ozk_logical_device *device, ozk_pipe_stage_state *s, const void *pipeline_chain,
                 const vk_gfx_pipeline_state *state)
{
   const uint64_t t0 = now_ns();
   // The IR cached under the stage hash is built with the buffer address formats that the
   // robustness behaviour chooses, so the behaviour is part of the hash.
   const vk_robustness_state r = stage_robustness(device, pipeline_chain, s->info->pNext);
   vk_stage_hash_digest(s->pipeline_flags, s->info, &r, s->stage_hash);
   populate_key(device, s, robustness_flags(device, r), state);
   s->feedback.duration += now_ns() - t0;
   s->feedback.flags |= FEEDBACK_VALID;
}

// The pipeline hash starts with the device's identity: a kernel is found only on the
// generation and device it was compiled for.
void hash_start(blake3_hasher *h, const ozk_logical_device *device)
{
   uint8_t identity[OZK_CACHE_IDENTITY_SIZE];
   ozk_device_cache_identity(device, identity);
   blake3_hasher_init(h);
   blake3_hasher_update(h, identity, sizeof(identity));
}

void set_cache_key(ozk_pipe_stage_state *s, const uint8_t hash[32])
{
   memcpy(s->cache_key, &s->stage, 4);
   memcpy(s->cache_key + 4, hash, 32);
}

void reset_bind_map(ozk_pipe_stage_state *s)
{
   memset(&s->bind_map, 0, sizeof(s->bind_map));
   s->bind_map.surface_entries = s->surfaces;
   s->bind_map.sampler_entries = s->samplers;
}

const ozk_pipe_layout *layout_of(VkPipelineLayout layout)
{
   return layout ? ozk_pipe_layout_from_handle(layout) : nullptr;
}

// Creation feedback into the application's record, when it chained one.
void write_feedback(const void *chain, const ozk_pipe_feedback &pipeline,
                    const VkPipelineShaderStageCreateInfo *stages, uint32_t stage_count,
                    const ozk_pipe_stage_state *records, bool single)
{
   auto *fb = vk_chain_find<VkPipelineCreationFeedbackCreateInfo>(
      chain, VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO);
   if (!fb)
      return;
   auto *out = const_cast<VkPipelineCreationFeedbackCreateInfo *>(fb);
   if (out->pPipelineCreationFeedback)
      *out->pPipelineCreationFeedback = {pipeline.flags, pipeline.duration};
   for (uint32_t i = 0; i < out->pipelineStageCreationFeedbackCount; i++) {
      if (single) {
         out->pPipelineStageCreationFeedbacks[i] = {records->feedback.flags, records->feedback.duration};
      } else if (i < stage_count) {
         const uint32_t s = (uint32_t)std::countr_zero((uint32_t)stages[i].stage);
         if (s < OZK_PIPELINE_STAGE_SLOTS)
            out->pPipelineStageCreationFeedbacks[i] = {records[s].feedback.flags,
                                                       records[s].feedback.duration};
      }
   }
}

// The compile request every stage's compile takes.
pav_compile_request request_for(ozk_logical_device *device, ozk_pipe_stage_state *s, void *mem_ctx)
{
   pav_compile_request r = {};
   r.mem_ctx = mem_ctx;
   r.nir = s->ir;
   r.stats = s->stats;
   r.log_data = device;
   r.key = s->key;
   r.prog_data = s->prog_data;
   r.source_hash = util_get_le32(s->stage_hash); // printed with the program's statistics
   s->num_stats = 1;
   return r;
}

// The stage's compiled kernel kept as a binary in *out. A program the device cannot run (program
// data past what the hardware fields or the stage allow, as a geometry shader asking for more
// invocations than the hardware dispatches makes) fails like a shader the back end refuses: the
// unknown error, reported with the stage. Memory running out while storing it is out of host
// memory.
VkResult store_binary(ozk_logical_device *device, vk_pipeline_cache_obj *cache,
                      ozk_pipe_stage_state *s, const void *code, ozk_kernel_bin **out)
{
   const auto *prog = (const pav_program_info *)s->prog_data;
   ozk_kernel_bin_source src = {};
   src.stage = s->stage;
   src.kernel = code;
   src.kernel_size = prog->program_size;
   src.prog_data = s->prog_data;
   src.prog_data_size = pav_program_info_size(s->stage);
   src.relocs = prog->relocs.get();
   src.stats = s->stats;
   src.num_stats = s->num_stats;
   const nir_xfb_info *xfb = s->ir ? s->ir->xfb_info : nullptr;
   src.xfb_info = xfb;
   src.xfb_size = xfb ? nir_xfb_info_size(xfb->output_count) : 0;
   src.bind_map = &s->bind_map;
   *out = nullptr;
   if (!ozk_kernel_bin_source_fits(device, &src)) {
      ozk_warn_refusal_once("the compiled %s shader does not fit the device", glsl_stage_long_name(s->stage));
      return vk_report_result_error(&device->vk, VK_ERROR_UNKNOWN, PIPELINE_FILE, __LINE__,
                                    "the compiled %s shader does not fit the device",
                                    glsl_stage_long_name(s->stage));
   }
   *out = ozk_device_store_kernel(device, cache, s->cache_key, sizeof(s->cache_key), &src);
   return *out ? VK_SUCCESS : VK_ERROR_OUT_OF_HOST_MEMORY;
}

// A stage the back end could not compile: reported on the device's messengers with the back
// end's reason. The back end fails on what it cannot translate, so the result is the unknown
// error (as for a module the front end refuses); a compile that runs out of memory ends its
// compile step (compile_step) with out of host memory instead.
VkResult report_compile_failure(ozk_logical_device *device, uint32_t stage,
                                const pav_compile_request &req)
{
   const char *reason = req.error_str ? req.error_str : "no reason given";
   ozk_warn_refusal_once("the %s shader failed to compile: %s", glsl_stage_long_name(stage), reason);
   return vk_report_result_error(&device->vk, VK_ERROR_UNKNOWN, PIPELINE_FILE, __LINE__,
                                 "the %s shader failed to compile: %s",
                                 glsl_stage_long_name(stage), reason);
}

uint32_t fs_compiled_widths(const ozk_pipe_stage_state *s)
{
   const auto *fs = (const pav_fragment_program_info *)s->prog_data;
   return (fs->dispatch_8 ? 1 : 0) + (fs->dispatch_16 ? 1 : 0) + (fs->dispatch_32 ? 1 : 0);
}

void release_all(ozk_logical_device *device, ozk_kernel_bin **shaders)
{
   for (uint32_t i = 0; i < OZK_PIPELINE_STAGE_SLOTS; i++)
      if (shaders[i]) {
         vk_cache_object_release(&device->vk, &shaders[i]->base);
         shaders[i] = nullptr;
      }
}

// Makes a stage's inputs agree with the previous stage's outputs.
void agree_interfaces(nir_shader_ir *prev, nir_shader_ir *cur)
{
   const uint64_t keep = ~TESS_LEVEL_SLOTS;
   prev->info.outputs_written |= cur->info.inputs_read & keep & 0xffffffffull;
   cur->info.inputs_read |= prev->info.outputs_written & keep;
   const uint32_t patch = prev->info.patch_outputs_written | cur->info.patch_inputs_read;
   prev->info.patch_outputs_written = patch;
   cur->info.patch_inputs_read = patch;
}

void link_tess(const ozk_logical_device *device, const ozk_backend_ops *be,
               ozk_pipe_stage_state *tcs, ozk_pipe_stage_state *tes)
{
   const pav_compiler *compiler = device->physical->compiler;
   be->link_stage_pair(compiler, tcs->ir, tes->ir);
   nir_pass_lower_patch_vertices(tes->ir, tcs->ir->info.tess.tcs_vertices_out, nullptr);
   nir_shader_info_tess &t = tes->ir->info.tess;
   const nir_shader_info_tess &c = tcs->ir->info.tess;
   t.tcs_vertices_out |= c.tcs_vertices_out;
   t.spacing |= c.spacing;
   t.primitive_mode |= c.primitive_mode;
   t.ccw |= c.ccw;
   t.point_mode |= c.point_mode;
   auto *key = (pav_tcs_program_key *)tcs->key;
   key->tes_primitive_mode = t.primitive_mode;
   // Quads with equal spacing need the workaround up to generation 8.
   key->quads_workaround = device->info->ver <= 8 && t.primitive_mode == 2 && t.spacing == 1;
}

} // namespace

void ozk_fs_link_color_outputs(ozk_pipe_stage_state *fs, uint32_t color_attachments)
{
   auto *key = (pav_fs_program_key *)fs->key;
   uint32_t valid = 0;
   for (nir_seq_link *l = nir_seq_list_first(&fs->ir->variables); l; l = nir_seq_link_next(l)) {
      const nir_variable *var = nir_link_owner<nir_variable>(l);
      if (!(nir_var_mode(&var->data) & nir_var_shader_out) || var->data.location < 4)
         continue;
      const uint32_t rt = uint32_t(var->data.location - 4);
      const uint32_t n = glsl_type_is_array(var->type) ? glsl_type_length(var->type) : 1;
      if (rt >= 32)
         continue;
      const uint64_t end = uint64_t(rt) + n;
      const uint64_t bits = (end >= 32 ? ~0ull : (1ull << end) - 1) & ~((1ull << rt) - 1);
      valid |= uint32_t(bits);
   }
   valid &= color_attachments;
   key->color_outputs_valid = uint8_t(valid);
   ozk_bind_map &map = fs->bind_map;
   if (valid) {
      const uint32_t regions = 32 - (uint32_t)std::countl_zero(valid);
      key->nr_color_regions = regions;
      for (uint32_t i = 0; i < regions && map.surface_count < OZK_MAX_BINDING_TABLE_SIZE; i++)
         map.surface_entries[map.surface_count++] = {(valid & (1u << i)) ? i : 0xffffffffu,
                                                     OZK_BIND_SET_COLOR_ATTACHMENT, 0, 0, 0};
   } else {
      key->nr_color_regions = 0;
      map.surface_entries[map.surface_count++] = {0xffffffffu, OZK_BIND_SET_COLOR_ATTACHMENT, 0,
                                                  0, 0};
   }
}

// Compiles the stages that need it, in the order VS to FS; every result is stored in the cache
// and kept by the pipeline.
static VkResult compile_graphics_stages(ozk_graphics_pipeline *gp, vk_pipeline_cache_obj *cache,
                                        const VkGraphicsPipelineCreateInfo *info,
                                        const vk_gfx_pipeline_state *state,
                                        ozk_pipe_stage_state *stages, void *ctx)
{
   ozk_logical_device *device = gp->base.device;
   const ozk_backend_ops *be = ozk_device_backend(device);
   const pav_compiler *compiler = device->physical->compiler;
   const ozk_pipe_layout *layout = layout_of(info->layout);
   auto present = [&](uint32_t s) { return stages[s].info != nullptr; };

   for (uint32_t s = OZK_STAGE_VS; s <= OZK_STAGE_FS; s++) {
      if (!present(s))
         continue;
      const uint64_t t0 = now_ns();
      reset_bind_map(&stages[s]);
      const VkResult r = compile_step([&] {
         stages[s].ir = be->stage_to_ir(&gp->base, cache, ctx, &stages[s]);
         return stages[s].ir ? VK_SUCCESS : VK_ERROR_UNKNOWN;
      });
      stages[s].feedback.duration += now_ns() - t0;
      if (r != VK_SUCCESS)
         return r;
   }

   // Linking, last stage first: each stage is linked with the nearest later one.
   const VkResult linked = compile_step([&] {
      int next = -1;
      for (int s = OZK_STAGE_FS; s >= (int)OZK_STAGE_VS; s--) {
         if (!present(s))
            continue;
         if (s == OZK_STAGE_FS)
            ozk_fs_link_color_outputs(&stages[s], formatted_color_attachments(state->rp));
         else if (s == OZK_STAGE_TCS && present(OZK_STAGE_TES))
            link_tess(device, be, &stages[OZK_STAGE_TCS], &stages[OZK_STAGE_TES]);
         else if (next >= 0)
            be->link_stage_pair(compiler, stages[s].ir, stages[next].ir);
         next = s;
      }
      return VK_SUCCESS;
   });
   if (linked != VK_SUCCESS)
      return linked;

   int prev = -1;
   for (uint32_t s = OZK_STAGE_VS; s <= OZK_STAGE_FS; s++) {
      if (!present(s))
         continue;
      const uint64_t t0 = now_ns();
      // What the lowering allocates (the push parameters among it) is read by the stage's
      // compile below, so it lives in the compile's context.
      const VkResult r =
         compile_step([&] { return be->lower_ir(&gp->base, ctx, &stages[s], layout); });
      stages[s].feedback.duration += now_ns() - t0;
      if (r != VK_SUCCESS)
         return r;
      if (prev >= 0 && s >= OZK_STAGE_TCS && s <= OZK_STAGE_GS)
         agree_interfaces(stages[prev].ir, stages[s].ir);
      prev = (int)s;
   }

   const pav_vue_map *last_vue_map = nullptr;
   for (uint32_t s = OZK_STAGE_VS; s <= OZK_STAGE_FS; s++) {
      if (!present(s))
         continue;
      ozk_pipe_stage_state &st = stages[s];
      const uint64_t t0 = now_ns();
      // Under the compile's context, so that a compile that ran out of memory leaves nothing.
      void *stage_ctx = memctx_create(ctx);
      if (!stage_ctx)
         return VK_ERROR_OUT_OF_HOST_MEMORY;
      pav_compile_request req = request_for(device, &st, stage_ctx);
      auto *vue = (pav_vue_program_info *)st.prog_data;
      const nir_shader_info &ir_info = st.ir->info;
      switch (s) {
      case OZK_STAGE_VS: {
         const uint32_t pos_slots =
            (ir_info.per_view_outputs & 1) && gp->view_mask ? gp->view_count : 1;
         be->vue_map_build(device->info, &vue->vue_map, ir_info.outputs_written,
                           ir_info.separate_shader, pos_slots);
         break;
      }
      case OZK_STAGE_TCS: {
         auto *key = (pav_tcs_program_key *)st.key;
         key->outputs_written = ir_info.outputs_written;
         key->patch_outputs_written = ir_info.patch_outputs_written;
         break;
      }
      case OZK_STAGE_TES: {
         auto *key = (pav_tes_program_key *)st.key;
         if (present(OZK_STAGE_TCS)) {
            key->inputs_read = stages[OZK_STAGE_TCS].ir->info.outputs_written;
            key->patch_inputs_read = stages[OZK_STAGE_TCS].ir->info.patch_outputs_written;
            req.vue_map = &((pav_vue_program_info *)stages[OZK_STAGE_TCS].prog_data)->vue_map;
         }
         break;
      }
      case OZK_STAGE_GS:
         be->vue_map_build(device->info, &vue->vue_map, ir_info.outputs_written,
                           ir_info.separate_shader, 1);
         break;
      case OZK_STAGE_FS:
         if (last_vue_map)
            ((pav_fs_program_key *)st.key)->input_slots_valid = last_vue_map->varying_mask;
         req.allow_spilling = true;
         break;
      }
      const void *code = nullptr;
      VkResult compiled;
      {
         const pav_compile_phase_scope phase(PAV_PHASE_IR_PASSES);
         compiled = compile_step([&] {
            code = be->compile[s](compiler, &req);
            return code ? VK_SUCCESS : report_compile_failure(device, s, req);
         });
      }
      if (s == OZK_STAGE_FS)
         st.num_stats = fs_compiled_widths(&st);
      if (s != OZK_STAGE_FS)
         last_vue_map = &vue->vue_map;
      if (compiled != VK_SUCCESS) {
         memctx_free(stage_ctx);
         return compiled;
      }
      ozk_kernel_bin *bin = nullptr;
      const VkResult stored = store_binary(device, cache, &st, code, &bin);
      st.code = code;
      st.feedback.duration += now_ns() - t0;
      if (stored != VK_SUCCESS) {
         memctx_free(stage_ctx);
         return stored;
      }
      ozk_pipeline_add_executables(&gp->base, &st, bin);
      st.code = nullptr; // the kernel dies with the stage's context
      memctx_free(stage_ctx);
      gp->shaders[s] = bin;
   }
   return VK_SUCCESS;
}

VkResult ozk_graphics_pipeline_compile(ozk_graphics_pipeline *gp, vk_pipeline_cache_obj *cache,
                                       const VkGraphicsPipelineCreateInfo *info,
                                       const vk_gfx_pipeline_state *state)
{
   const pav_compile_phase_scope phase(PAV_PHASE_OTHER);
   ozk_logical_device *device = gp->base.device;
   const uint64_t start = now_ns();
   const uint64_t flags = gp->base.flags;
   auto *stages = (ozk_pipe_stage_state *)vk_zalloc(
      &device->vk.alloc, sizeof(ozk_pipe_stage_state) * OZK_PIPELINE_STAGE_SLOTS, 8,
      VK_SYSTEM_ALLOCATION_SCOPE_COMMAND);
   if (!stages)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   for (uint32_t i = 0; i < info->stageCount; i++) {
      const uint32_t s = (uint32_t)std::countr_zero((uint32_t)info->pStages[i].stage);
      if (s > OZK_STAGE_FS)
         continue;
      stages[s].stage = s;
      stages[s].pipeline_flags = flags;
      stages[s].info = &info->pStages[i];
   }
   for (uint32_t s = 0; s < OZK_PIPELINE_STAGE_SLOTS; s++)
      if (stages[s].info)
         stage_start(device, &stages[s], info->pNext, state);

   const ozk_pipe_layout *layout = layout_of(info->layout);
   uint8_t hash[32];
   blake3_hasher h;
   hash_start(&h, device);
   blake3_hasher_update(&h, &gp->view_mask, 4);
   if (layout)
      blake3_hasher_update(&h, layout->hash, 32);
   for (uint32_t s = 0; s < OZK_PIPELINE_STAGE_SLOTS; s++)
      if (stages[s].info) {
         blake3_hasher_update(&h, stages[s].stage_hash, 32);
         blake3_hasher_update(&h, stages[s].key, pav_program_key_size(s));
      }
   blake3_hasher_finalize(&h, hash, 32);
   for (uint32_t s = 0; s < OZK_PIPELINE_STAGE_SLOTS; s++)
      if (stages[s].info)
         set_cache_key(&stages[s], hash);

   ozk_pipe_feedback pipeline_feedback = {FEEDBACK_VALID, 0};
   VkResult result = VK_SUCCESS;
   bool complete = false;
   if (!(flags & FLAG_CAPTURE_IR)) {
      uint32_t found = 0, app_hits = 0;
      for (uint32_t s = 0; s < OZK_PIPELINE_STAGE_SLOTS; s++) {
         if (!stages[s].info)
            continue;
         const uint64_t t0 = now_ns();
         bool app_hit = false;
         gp->shaders[s] = ozk_device_find_kernel(device, cache, stages[s].cache_key,
                                                OZK_PIPELINE_KERNEL_KEY_SIZE, &app_hit);
         if (gp->shaders[s]) {
            found++;
            if (app_hit) {
               app_hits++;
               stages[s].feedback.flags |= FEEDBACK_APP_HIT;
            }
         }
         stages[s].feedback.duration += now_ns() - t0;
      }
      if (found == (uint32_t)std::popcount(gp->active_stages)) {
         complete = true;
         if (app_hits == found)
            pipeline_feedback.flags |= FEEDBACK_APP_HIT;
         for (uint32_t s = 0; s < OZK_PIPELINE_STAGE_SLOTS; s++)
            if (gp->shaders[s])
               ozk_pipeline_add_executables(&gp->base, &stages[s], gp->shaders[s]);
      } else if (found) {
         vk_obj_header *where = cache ? &cache->base : &device->vk.base;
         vk_log_emit(VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT,
                     VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT, 1, (const void *const *)&where,
                     PIPELINE_FILE, __LINE__,
                     "Found a partial pipeline in the cache.  This is most likely caused by an "
                     "incomplete pipeline cache import or export");
         for (uint32_t s = 0; s < OZK_PIPELINE_STAGE_SLOTS; s++)
            stages[s].feedback.flags = 0;
         release_all(device, gp->shaders);
      }
   }
   if (!complete && (flags & FLAG_FAIL_ON_COMPILE))
      result = VK_PIPELINE_COMPILE_REQUIRED;
   if (!complete && result == VK_SUCCESS) {
      void *ctx = memctx_create(nullptr);
      result = ctx ? compile_graphics_stages(gp, cache, info, state, stages, ctx)
                   : VK_ERROR_OUT_OF_HOST_MEMORY;
      memctx_free(ctx);
      if (result != VK_SUCCESS)
         release_all(device, gp->shaders);
   }
   if (result == VK_SUCCESS) {
      pipeline_feedback.duration = now_ns() - start;
      write_feedback(info->pNext, pipeline_feedback, info->pStages, info->stageCount, stages, false);
   }
   vk_free(&device->vk.alloc, stages);
   return result;
}

VkResult ozk_compute_pipeline_compile(ozk_compute_pipeline *cp, vk_pipeline_cache_obj *cache,
                                      const VkComputePipelineCreateInfo *info)
{
   const pav_compile_phase_scope phase(PAV_PHASE_OTHER);
   ozk_logical_device *device = cp->base.device;
   const ozk_backend_ops *be = ozk_device_backend(device);
   const uint64_t start = now_ns();
   auto *st = (ozk_pipe_stage_state *)vk_zalloc(&device->vk.alloc, sizeof(ozk_pipe_stage_state), 8,
                                                VK_SYSTEM_ALLOCATION_SCOPE_COMMAND);
   if (!st)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   st->stage = OZK_STAGE_CS;
   st->pipeline_flags = cp->base.flags;
   st->info = &info->stage;
   stage_start(device, st, info->pNext, nullptr);

   const ozk_pipe_layout *layout = layout_of(info->layout);
   uint8_t hash[32];
   blake3_hasher h;
   hash_start(&h, device);
   if (layout)
      blake3_hasher_update(&h, layout->hash, 32);
   const uint8_t robust_access = device->vk.enabled_features.robustBufferAccess ? 1 : 0;
   const uint8_t full_subgroups = instance_of(device)->assume_full_subgroups;
   blake3_hasher_update(&h, &robust_access, 1);
   blake3_hasher_update(&h, &full_subgroups, 1);
   blake3_hasher_update(&h, st->stage_hash, 32);
   blake3_hasher_update(&h, st->key, pav_program_key_size(OZK_STAGE_CS));
   blake3_hasher_finalize(&h, hash, 32);
   set_cache_key(st, hash);

   VkResult result = VK_SUCCESS;
   bool app_hit = false;
   ozk_kernel_bin *bin = nullptr;
   if (!(cp->base.flags & FLAG_CAPTURE_IR))
      bin = ozk_device_find_kernel(device, cache, st->cache_key, OZK_PIPELINE_KERNEL_KEY_SIZE,
                                   &app_hit);
   void *ctx = nullptr;
   // The 64-bit flags decide, so that a flag given only through VkPipelineCreateFlags2 counts.
   if (!bin && (cp->base.flags & FLAG_FAIL_ON_COMPILE))
      result = VK_PIPELINE_COMPILE_REQUIRED;
   if (!bin && result == VK_SUCCESS) {
      const uint64_t t0 = now_ns();
      ctx = memctx_create(nullptr);
      if (!ctx)
         result = VK_ERROR_OUT_OF_HOST_MEMORY;
      if (result == VK_SUCCESS) {
         reset_bind_map(st);
         st->bind_map.surface_count = 1;
         st->surfaces[0] = {0, OZK_BIND_SET_NUM_WORKGROUPS, 0, 0, 0};
         result = compile_step([&] {
            st->ir = be->stage_to_ir(&cp->base, cache, ctx, st);
            return st->ir ? be->lower_ir(&cp->base, ctx, st, layout) : VK_ERROR_UNKNOWN;
         });
      }
      if (result == VK_SUCCESS) {
         nir_shader_info &ir = st->ir->info;
         const uint32_t invocations =
            uint32_t(ir.workgroup_size[0]) * ir.workgroup_size[1] * ir.workgroup_size[2];
         if (full_subgroups && ir.uses_wide_subgroup_intrinsics && ir.api_subgroup_size == 32 &&
             invocations != 0 && invocations % 32 == 0)
            ir.min_subgroup_size = ir.max_subgroup_size = 32;
         pav_compile_request req = request_for(device, st, ctx);
         const void *code = nullptr;
         {
            const pav_compile_phase_scope phase(PAV_PHASE_IR_PASSES);
            result = compile_step([&] {
               // The compile consumes its shader: a pipeline that captures its IR keeps the
               // stage's as it was before the back end's own lowering, for the IR text.
               if (cp->base.flags & FLAG_CAPTURE_IR)
                  req.nir = nir_shader_clone(ctx, st->ir);
               code = be->compile[OZK_STAGE_CS](device->physical->compiler, &req);
               return code ? VK_SUCCESS : report_compile_failure(device, OZK_STAGE_CS, req);
            });
         }
         if (code &&
             !((const pav_compute_program_info *)st->prog_data)->uses_num_work_groups)
            st->surfaces[0].set = OZK_BIND_SET_NULL;
         st->code = code;
         if (code)
            result = store_binary(device, cache, st, code, &bin);
      }
      st->feedback.duration = now_ns() - t0;
   } else {
      st->feedback.duration = 0;
   }
   if (result == VK_SUCCESS) {
      ozk_pipeline_add_executables(&cp->base, st, bin);
      cp->cs = bin;
      st->feedback.flags = FEEDBACK_VALID | (app_hit ? FEEDBACK_APP_HIT : 0);
      const ozk_pipe_feedback pipeline_feedback = {st->feedback.flags, now_ns() - start};
      write_feedback(info->pNext, pipeline_feedback, &info->stage, 1, st, true);
   }
   memctx_free(ctx);
   vk_free(&device->vk.alloc, st);
   return result;
}

void ozk_warn_refusal_once(const char *format, ...)
{
   va_list args;
   va_start(args, format);
   char text[1024];
   vsnprintf(text, sizeof(text), format, args);
   va_end(args);
   std::string line = text;
   for (char &c : line)
      if (c == '\n' || c == '\t')
         c = ' ';
   while (!line.empty() && line.back() == ' ')
      line.pop_back();
   static std::mutex lock;
   static std::unordered_set<std::string> said;
   {
      std::lock_guard<std::mutex> hold(lock);
      if (!said.insert(line).second)
         return;
   }
   util_log_emit(UTIL_LOG_WARNING, "ZORN-KORVA", "%s", line.c_str());
}
