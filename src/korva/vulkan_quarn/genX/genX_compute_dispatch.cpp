// Compute dispatch on one generation. The compute state flush brings the GPGPU pipeline up to
// date before each walker: L3 partition, pipeline selection, pending flushes, the pipeline's
// packed commands when it changed, the compute binding and sampler tables with the interface
// descriptor when descriptors changed, and the push constants (the CURBE) when they changed.
// Then one GPGPU_WALKER and MEDIA_STATE_FLUSH. The base workgroup reaches the shader through
// the push constants; the walker's starting group ids stay 0.
//
// An indirect dispatch loads the group counts into the walker's dimension registers. Before
// generation 8 the walker would run with a zero count, so the command streamer computes a
// predicate that skips it then (combined with the condition of conditional rendering), and the
// kernel's command parser must be new enough to allow the register writes.
#include "korva/backend/pav_cs_dispatch.h"
#include "korva/devinfo/korva_measure.h"
#include "korva/devinfo/korva_tracepoints.h"
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_compute.h"
#include "korva/vulkan_quarn/genX/genX_entrypoints.h"
#include "korva/vulkan_quarn/genX/genX_pack_ctx.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_measure.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "vulkan/runtime/object/log.h"

namespace {

const ozk_compute_pipeline *bound_pipeline(const ozk_cmdbuf *cmd)
{
   return (const ozk_compute_pipeline *)cmd->state.compute.pipeline;
}

const pav_compute_program_info *program_of(const ozk_compute_pipeline *pipeline)
{
   return (const pav_compute_program_info *)pipeline->cs->prog_data;
}

// The trace context's enabled kinds when the compute tracepoints are on, else 0.
uint32_t compute_trace_kinds(const ozk_cmdbuf *cmd)
{
   return ozk_cmdbuf_trace_kinds(cmd, KORVA_GPU_TRACEPOINT_COMPUTE);
}

// Both tables of the compute stage; the first failure's result.
VkResult build_tables(ozk_cmdbuf *cmd, const ozk_kernel_bin *cs)
{
   ozk_cmd_state &s = cmd->state;
   VkResult r = OZK_GENX(alloc_stage_sampler_table)(cmd, &s.compute, cs, &s.samplers[OZK_STAGE_CS]);
   if (r == VK_SUCCESS)
      r = OZK_GENX(fill_stage_binding_table)(cmd, &s.compute, cs, &s.binding_tables[OZK_STAGE_CS]);
   return r;
}

// The tables and the interface descriptor that points at them. A full binding-table block is
// replaced once (with STATE_BASE_ADDRESS moved to the new one).
void flush_descriptors(ozk_cmdbuf *cmd, const ozk_compute_pipeline *pipeline)
{
   ozk_cmd_state &s = cmd->state;
   if (build_tables(cmd, pipeline->cs) != VK_SUCCESS) {
      if (ozk_cmdbuf_grow_binding_tables(cmd) != VK_SUCCESS)
         return; // the batch holds the error
      OZK_GENX(cmd_buffer_emit_state_base_address)(cmd);
      if (build_tables(cmd, pipeline->cs) != VK_SUCCESS) {
         ozk_batch_set_error(&cmd->batch, VK_ERROR_OUT_OF_DEVICE_MEMORY);
         return;
      }
   }
   s.descriptors_dirty &= ~OZK_COMPUTE_STAGE_BIT;

   KORVA_GENX(INTERFACE_DESCRIPTOR_DATA) pointers;
   pointers.sampler_state_pointer = (uint32_t)s.samplers[OZK_STAGE_CS].offset;
   pointers.binding_table_pointer = (uint32_t)s.binding_tables[OZK_STAGE_CS].offset;
   uint32_t dw[8];
   KORVA_GENX(INTERFACE_DESCRIPTOR_DATA_pack)(nullptr, dw, &pointers);
   const ozk_state_slice idd = ozk_cmdbuf_or_state_dwords(cmd, dw, pipeline->interface_descriptor, 8, 64);
   if (!idd.map)
      return;
   if (uint32_t *p = ozk_batch_reserve_dwords(&cmd->batch, KORVA_GENX(MEDIA_INTERFACE_DESCRIPTOR_LOAD_length))) {
      KORVA_GENX(MEDIA_INTERFACE_DESCRIPTOR_LOAD) v;
      v.interface_descriptor_total_length = 32;
      v.interface_descriptor_data_start_address = (uint32_t)idd.offset;
      KORVA_GENX(MEDIA_INTERFACE_DESCRIPTOR_LOAD_pack)(nullptr, p, &v);
   }
}

void flush_push_constants(ozk_cmdbuf *cmd)
{
   ozk_cmd_state &s = cmd->state;
   s.compute_push_data = ozk_cmdbuf_upload_compute_push(cmd);
   if (s.compute_push_data.size != 0) {
      if (uint32_t *p = ozk_batch_reserve_dwords(&cmd->batch, KORVA_GENX(MEDIA_CURBE_LOAD_length))) {
         KORVA_GENX(MEDIA_CURBE_LOAD) v;
         v.curbe_total_data_length = s.compute_push_data.size;
         v.curbe_data_start_address = (uint32_t)s.compute_push_data.offset;
         if (ozk_genx_pack_fits(&cmd->batch, &cmd->device->vk, "MEDIA_CURBE_LOAD",
                                KORVA_GENX(MEDIA_CURBE_LOAD_check)(&v)))
            KORVA_GENX(MEDIA_CURBE_LOAD_pack)(nullptr, p, &v);
      }
   }
   s.push_constants_dirty &= ~OZK_COMPUTE_STAGE_BIT;
}

// The base workgroup of a dispatch: a change re-uploads the push constants, which carry it.
void set_base_group(ozk_cmdbuf *cmd, uint32_t x, uint32_t y, uint32_t z)
{
   uint32_t *base = cmd->state.compute_base_group;
   if (base[0] == x && base[1] == y && base[2] == z)
      return;
   base[0] = x;
   base[1] = y;
   base[2] = z;
   memcpy(cmd->state.compute.push_constants + OZK_PUSH_BASE_WORKGROUP, base, 12);
   cmd->state.push_constants_dirty |= OZK_COMPUTE_STAGE_BIT;
}

void emit_walker(ozk_cmdbuf *cmd, const pav_cs_dispatch_shape &shape, bool predicate,
                 bool indirect, const uint32_t groups[3])
{
   if (uint32_t *p = ozk_batch_reserve_dwords(&cmd->batch, KORVA_GENX(GPGPU_WALKER_length))) {
      KORVA_GENX(GPGPU_WALKER) w;
      w.predicate_enable = predicate;
      w.indirect_parameter_enable = indirect;
      w.simd_size = shape.simd_size / 16;
      w.thread_width_counter_maximum = shape.threads - 1;
      w.thread_group_id_x_dimension = groups[0];
      w.thread_group_id_y_dimension = groups[1];
      w.thread_group_id_z_dimension = groups[2];
      w.right_execution_mask = shape.right_mask;
      w.bottom_execution_mask = 0xffffffff;
      if (ozk_genx_pack_fits(&cmd->batch, &cmd->device->vk, "GPGPU_WALKER",
                             KORVA_GENX(GPGPU_WALKER_check)(&w)))
         KORVA_GENX(GPGPU_WALKER_pack)(nullptr, p, &w);
   }
   if (uint32_t *p = ozk_batch_reserve_dwords(&cmd->batch, KORVA_GENX(MEDIA_STATE_FLUSH_length))) {
      KORVA_GENX(MEDIA_STATE_FLUSH) f;
      KORVA_GENX(MEDIA_STATE_FLUSH_pack)(nullptr, p, &f);
   }
}

} // namespace

void OZK_GENX(cmd_buffer_flush_compute_state)(ozk_cmdbuf *cmd)
{
   ozk_cmd_state &s = cmd->state;
   const ozk_compute_pipeline *pipeline = bound_pipeline(cmd);
   OZK_GENX(cmd_buffer_config_l3)(cmd, pipeline->base.l3_config);
   OZK_GENX(select_pipeline_mode)(cmd, OZK_PIPELINE_GPGPU);
   OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);

   const bool pipeline_dirty = s.compute_pipeline_dirty;
   if (pipeline_dirty) {
      OZK_GENX(add_pending_pipe_bits)(cmd, OZK_PIPE_CS_STALL, "flush compute state");
      OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
      ozk_batch_append_batch(&cmd->batch, &pipeline->base.batch);
      // The workgroup size shapes the push constants' layout.
      s.push_constants_dirty |= OZK_COMPUTE_STAGE_BIT;
   }
   if ((s.descriptors_dirty & OZK_COMPUTE_STAGE_BIT) || pipeline_dirty)
      flush_descriptors(cmd, pipeline);
   if (s.push_constants_dirty & OZK_COMPUTE_STAGE_BIT)
      flush_push_constants(cmd);
   s.compute_pipeline_dirty = false;
   OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdDispatchBase)(VkCommandBuffer commandBuffer, uint32_t baseX,
                                                     uint32_t baseY, uint32_t baseZ, uint32_t x,
                                                     uint32_t y, uint32_t z)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   if (cmd->batch.status != VK_SUCCESS)
      return;
   const ozk_compute_pipeline *pipeline = bound_pipeline(cmd);
   const pav_compute_program_info *prog = program_of(pipeline);
   set_base_group(cmd, baseX, baseY, baseZ);
   const uint32_t *local = prog->local_size;
   ozk_measure_record_event(cmd, KORVA_SNAPSHOT_COMPUTE, "compute",
                            x * y * z * local[0] * local[1] * local[2]);
   if (const uint32_t kinds = compute_trace_kinds(cmd))
      korva_tp_emit_begin_compute(&cmd->trace, kinds);

   if (prog->uses_num_work_groups) {
      const uint32_t counts[3] = {x, y, z};
      const ozk_state_slice slice = ozk_cmdbuf_copy_dynamic_state(cmd, counts, 12, 4);
      cmd->state.num_workgroups_addr = {cmd->device->dynamic_state_pool.arena.current_bo,
                                        (uint64_t)(int64_t)slice.offset};
      cmd->state.descriptors_dirty |= OZK_COMPUTE_STAGE_BIT;
   }
   OZK_GENX(cmd_buffer_flush_compute_state)(cmd);
   const bool conditional = cmd->state.conditional_render_enabled;
   if (conditional)
      OZK_GENX(load_render_condition_predicate)(cmd);

   uint32_t groups[3] = {x, y, z};
   if (x && y && z) {
      const pav_cs_dispatch_shape shape = pav_cs_dispatch_layout(cmd->device->info, prog, nullptr);
      emit_walker(cmd, shape, conditional, false, groups);
   } else {
      groups[0] = groups[1] = groups[2] = 0;
   }
   if (const uint32_t kinds = compute_trace_kinds(cmd))
      korva_tp_emit_end_compute(&cmd->trace, kinds, groups[0], groups[1], groups[2], 0);
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdDispatchIndirect)(VkCommandBuffer commandBuffer,
                                                         VkBuffer buffer, VkDeviceSize offset)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   const ozk_buffer_obj *b = ozk_buffer_from_handle(buffer);
   const ozk_gpu_addr counts = {b->address.bo, b->address.offset + offset};
   if (cmd->batch.status == VK_SUCCESS)
      set_base_group(cmd, 0, 0, 0);
#if KORVA_VERX10 < 80
   // The dimension registers are written by the command streamer, which the kernel's command
   // parser allows from version 5 on.
   if (cmd->device->physical->cmd_parser_version < 5) {
      vk_report_result_error(&cmd->device->physical->vk, VK_ERROR_FEATURE_NOT_PRESENT,
                             __FILE__, __LINE__,
                             "cmd parser version %d is required for %s", 5,
                             "vkCmdDispatchIndirect");
      return;
   }
#endif
   const ozk_compute_pipeline *pipeline = bound_pipeline(cmd);
   const pav_compute_program_info *prog = program_of(pipeline);
   ozk_measure_record_event(cmd, KORVA_SNAPSHOT_COMPUTE, "compute indirect", 0);
   if (const uint32_t kinds = compute_trace_kinds(cmd))
      korva_tp_emit_begin_compute(&cmd->trace, kinds);
   if (prog->uses_num_work_groups) {
      cmd->state.num_workgroups_addr = counts;
      cmd->state.descriptors_dirty |= OZK_COMPUTE_STAGE_BIT;
   }
   OZK_GENX(cmd_buffer_flush_compute_state)(cmd);

   korva_mi_emitter e;
   korva_mi_emitter_init(&e, cmd->device->info, &cmd->batch);
   static const uint32_t dims[3] = {OZK_GPGPU_DISPATCHDIMX, OZK_GPGPU_DISPATCHDIMY,
                                    OZK_GPGPU_DISPATCHDIMZ};
   for (uint32_t i = 0; i < 3; i++)
      OZK_GENX(mi_copy)(&e, korva_mi_reg32(dims[i]),
                               korva_mi_mem32(ozk_gpu_addr{counts.bo, counts.offset + 4 * i}));
#if KORVA_VERX10 < 80
   // No count is 0 and, while conditional rendering is active, the condition holds.
   OZK_GENX(emit_dispatch_count_predicate)(cmd, counts);
   const bool predicate = true;
#else
   const bool predicate = cmd->state.conditional_render_enabled;
   if (predicate)
      OZK_GENX(load_render_condition_predicate)(cmd);
#endif
   const uint32_t none[3] = {0, 0, 0};
   const pav_cs_dispatch_shape shape = pav_cs_dispatch_layout(cmd->device->info, prog, nullptr);
   emit_walker(cmd, shape, predicate, true, none);
   if (const uint32_t kinds = compute_trace_kinds(cmd))
      korva_tp_emit_end_compute(&cmd->trace, kinds, 0, 0, 0, 0);
}
