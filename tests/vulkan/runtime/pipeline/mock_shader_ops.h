// A test device's shader operations (the driver installs none): compiled shaders remember their
// stage, compile flags, robustness and the count of IR functions, and serialize as
// {stage, flags, payload length, payload}. Every call is recorded. Shaders report a chosen
// number of executables, stack and scratch sizes; group handles are the shaders' stages.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "compiler/ir/nir.h"
#include "compiler/ir/lower/nir_addr_format.h"
#include "util/mem/memctx.h"
#include "vulkan/runtime/queue/command_buffer.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/pipeline/shader_object.h"

// Implements a device's shader operations with plain heap objects and a log, so tests can choose
// results and check which calls the runtime made. mock_compile and mock_deserialize create shaders
// through mock_new and hand out the embedded base; the other callbacks cast that pointer back, so
// base must remain the first member. Calls are recorded in the log behind mock_log. Several
// callbacks work without a log, but compiling, binding and setting command buffer state write to
// it directly, so a test sets mock_log before using them. mock_serialize and mock_deserialize must
// agree on the order of their fields.
struct mock_shader {
   vk_shader_obj base;
   uint32_t flags;
   vk_robustness_state robustness;
   uint32_t payload_size;
   uint8_t payload[64];
   uint32_t executables; // reported executables; 0 reports one
};

// Carries data both ways: a test sets the results and sizes to hand out, and the callbacks append
// what they were called with. The lists grow in call order and no callback clears them.
struct mock_shader_log {
   std::vector<std::vector<int32_t>> compiled; // stages of each compile call
   // This list and the next two get one entry per shader rather than per call. Compiling two
   // stages together adds one entry to compiled and two to each of these.
   std::vector<uint32_t> compile_flags;
   std::vector<vk_robustness_state> robustness;
   std::vector<uint32_t> set_layout_counts;
   std::vector<std::vector<int32_t>> bound;    // stages of each bind call
   std::vector<std::vector<bool>> bound_null;  // which of them were unbound
   uint32_t deserialized = 0;
   uint32_t option_calls = 0; // IR-options requests: one per translated stage
   // With any other value mock_compile still records the call and frees the IR, but creates no
   // shaders.
   VkResult compile_result = VK_SUCCESS;
   // Given to every compiled shader: executables, and per IR stage a stack size.
   uint32_t executables = 0;
   uint64_t stack_sizes[ZORN_SHADER_STAGE_COUNT] = {};
   uint64_t scratch_size = 0;
   uint32_t ray_queries = 0;
   uint32_t link_mask = 0; // the ray-tracing link mask the device returns for any group
   uint8_t state_hash = 0; // the first byte of every state hash
   std::vector<uint32_t> hashed_stages; // stage masks of the state-hash calls
   // Statistics and representation queries as {stage, executable index}.
   std::vector<std::pair<int32_t, uint32_t>> stat_queries, repr_queries;
   std::vector<std::vector<int32_t>> capture_replay_groups; // stages of each set group call
   std::vector<uint64_t> stack_size_calls;
   struct rt_state {
      uint64_t scratch;
      uint32_t ray_queries;
      uint8_t starts[32];
   };
   std::vector<rt_state> rt_states;
   uint32_t dynamic_state_calls = 0;
};

// As an inline variable this is a single pointer for the whole test program, null until a test
// points it at its own log.
inline mock_shader_log *mock_log;

inline void mock_destroy(vk_device_obj *, vk_shader_obj *shader, const VkAllocationCallbacks *)
{
   vk_obj_base_teardown(&shader->base);
   // The memory comes from calloc in mock_new, so it goes back through free and the allocation
   // callbacks are not used.
   free(shader);
}

// Robustness and the executable count are not written. A shader read back has them zeroed and so
// reports one executable.
inline bool mock_serialize(vk_device_obj *, const vk_shader_obj *shader, blob_buffer *blob)
{
   const auto *m = reinterpret_cast<const mock_shader *>(shader);
   blob_buffer_append_u32(blob, (uint32_t)shader->stage);
   blob_buffer_append_u32(blob, m->flags);
   blob_buffer_append_u32(blob, m->payload_size);
   blob_buffer_append_bytes(blob, m->payload, m->payload_size);
   // A failed append sets this flag on the blob, so one check at the end covers all the writes.
   return !blob->out_of_memory;
}

inline uint32_t mock_executables(const vk_shader_obj *shader)
{
   const auto *m = reinterpret_cast<const mock_shader *>(shader);
   return m->executables ? m->executables : 1;
}

// Writes as many entries as fit, each named "<stage>.<index>"; VK_INCOMPLETE when some did not.
inline VkResult mock_props(vk_device_obj *, const vk_shader_obj *shader, uint32_t *count,
                           VkPipelineExecutablePropertiesKHR *props)
{
   const uint32_t n = mock_executables(shader);
   // A null array is Vulkan's way to ask for the count alone.
   if (!props) {
      *count = n;
      return VK_SUCCESS;
   }
   // With three executables and room for two, two entries are written, the count becomes 2 and the
   // result is VK_INCOMPLETE.
   const uint32_t written = *count < n ? *count : n;
   for (uint32_t i = 0; i < written; i++) {
      props[i].stages = 1u << shader->stage;
      snprintf(props[i].name, sizeof(props[i].name), "%d.%u", shader->stage, i);
   }
   *count = written;
   return written < n ? VK_INCOMPLETE : VK_SUCCESS;
}

inline VkResult mock_stats(vk_device_obj *, const vk_shader_obj *shader, uint32_t executable,
                           uint32_t *count, VkPipelineExecutableStatisticKHR *)
{
   if (mock_log)
      mock_log->stat_queries.push_back({shader->stage, executable});
   *count = 1;
   return VK_SUCCESS;
}

inline VkResult mock_reprs(vk_device_obj *, const vk_shader_obj *shader, uint32_t executable,
                           uint32_t *count, VkPipelineExecutableInternalRepresentationKHR *)
{
   if (mock_log)
      mock_log->repr_queries.push_back({shader->stage, executable});
   *count = 2;
   return VK_SUCCESS;
}

// The entries are positional, so their order must match the fields of vk_shader_ops.
inline const vk_shader_ops mock_ops = {mock_destroy, mock_serialize, mock_props, mock_stats,
                                       mock_reprs};

inline mock_shader *mock_new(vk_device_obj *device, int32_t stage)
{
   // Zeroed memory gives every field the caller does not set a defined value.
   auto *m = (mock_shader *)calloc(1, sizeof(mock_shader));
   vk_obj_base_setup(device, &m->base.base, VK_OBJECT_TYPE_SHADER_EXT);
   m->base.ops = &mock_ops;
   m->base.stage = stage;
   return m;
}

inline const nir_compiler_options *mock_nir_options(vk_physical_device_obj *, int32_t,
                                                    const vk_robustness_state *)
{
   if (mock_log)
      mock_log->option_calls++;
   // The options are static because the caller receives a pointer that has to stay valid after the
   // return.
   static const nir_compiler_options options = {};
   return &options;
}

inline spirv_to_nir_options mock_spirv_options(vk_physical_device_obj *, int32_t,
                                               const vk_robustness_state *)
{
   spirv_to_nir_options o = {};
   o.temp_addr_format = nir_addr_format_logical;
   return o;
}

// Takes over the IR of every stage. On success each out entry receives a new shader; on failure
// the out entries are not touched.
inline VkResult mock_compile(vk_device_obj *device, uint32_t count, vk_shader_compile_info *infos,
                             const vk_gfx_pipeline_state *, const vk_feature_table *,
                             const VkAllocationCallbacks *, vk_shader_obj **out)
{
   // The inputs are recorded before the result is decided, so a failing compile appears in the log
   // too.
   std::vector<int32_t> stages;
   for (uint32_t i = 0; i < count; i++) {
      stages.push_back(infos[i].stage);
      mock_log->compile_flags.push_back(infos[i].flags);
      mock_log->robustness.push_back(*infos[i].robustness);
      mock_log->set_layout_counts.push_back(infos[i].set_layout_count);
   }
   mock_log->compiled.push_back(stages);
   for (uint32_t i = 0; i < count; i++) {
      // The IR is freed before the failure check, because the callee owns it in both cases.
      memctx_free(infos[i].nir);
      if (mock_log->compile_result != VK_SUCCESS)
         continue;
      mock_shader *m = mock_new(device, infos[i].stage);
      m->flags = infos[i].flags;
      m->robustness = *infos[i].robustness;
      m->payload_size = 5;
      memcpy(m->payload, "abcde", 5);
      m->executables = mock_log->executables;
      // The stage is an index into stack_sizes, so a value outside the table leaves the stack size
      // at 0.
      if (infos[i].stage >= 0 && infos[i].stage < (int32_t)ZORN_SHADER_STAGE_COUNT)
         m->base.stack_size = mock_log->stack_sizes[infos[i].stage];
      m->base.scratch_size = mock_log->scratch_size;
      m->base.ray_queries = mock_log->ray_queries;
      out[i] = &m->base;
   }
   return mock_log->compile_result;
}

// Reads what mock_serialize writes, bounded; a short or oversized payload is refused.
inline VkResult mock_deserialize(vk_device_obj *device, blob_cursor *cursor, uint32_t,
                                 const VkAllocationCallbacks *, vk_shader_obj **out)
{
   if (mock_log)
      mock_log->deserialized++;
   const uint32_t stage = blob_cursor_u32(cursor);
   const uint32_t flags = blob_cursor_u32(cursor);
   const uint32_t size = blob_cursor_u32(cursor);
   // One overrun check covers the three reads above. The size is held to the 64 bytes of the
   // payload array before anything is copied, and a negative stage, read as unsigned, fails the
   // range check.
   if (cursor->overrun || stage >= ZORN_SHADER_STAGE_COUNT || size > 64)
      return VK_ERROR_INCOMPATIBLE_SHADER_BINARY_EXT;
   const void *bytes = blob_cursor_take(cursor, size);
   if (!bytes)
      return VK_ERROR_INCOMPATIBLE_SHADER_BINARY_EXT;
   // The shader is created after the last check, so the error paths have nothing to release.
   mock_shader *m = mock_new(device, (int32_t)stage);
   m->flags = flags;
   m->payload_size = size;
   memcpy(m->payload, bytes, size);
   *out = &m->base;
   return VK_SUCCESS;
}

inline void mock_bind(vk_command_buffer_obj *, uint32_t count, const int32_t *stages,
                      vk_shader_obj *const *shaders)
{
   std::vector<int32_t> s(stages, stages + count);
   std::vector<bool> n;
   // A null shader means that the stage is unbound. The two lists stay parallel, so entry i here
   // belongs to stage i of the same call.
   for (uint32_t i = 0; i < count; i++)
      n.push_back(shaders[i] == nullptr);
   mock_log->bound.push_back(s);
   mock_log->bound_null.push_back(n);
}

inline uint32_t mock_rt_link_mask(vk_physical_device_obj *, uint32_t group_stages)
{
   // Only stages present in the group are returned, whatever else the test put in the mask.
   return mock_log ? mock_log->link_mask & group_stages : 0;
}

inline void mock_hash_state(vk_physical_device_obj *, const vk_gfx_pipeline_state *,
                            const vk_feature_table *, uint32_t stages, uint8_t out[32])
{
   // Bytes 0 to 3 hold the stage mask and byte 4 the chosen state_hash; the rest is zero.
   // Different stage masks thus give different hashes, and a test can change the hash for the same
   // stages without touching any pipeline state.
   memset(out, 0, 32);
   memcpy(out, &stages, 4);
   if (mock_log) {
      out[4] = mock_log->state_hash;
      mock_log->hashed_stages.push_back(stages);
   }
}

// A group handle is the group type, then each shader's stage (0xff for none), one byte each;
// a capture-replay handle the same without the type.
inline void mock_group_handle(vk_device_obj *, uint32_t group_type, vk_shader_obj *const *shaders,
                              uint32_t count, void *out)
{
   auto *b = static_cast<uint8_t *>(out);
   // For group type 1 with shaders of stage 4 and none, the bytes are 1, 4, 0xff, 0xff. Four bytes
   // are written, and a shader past the third is ignored.
   b[0] = (uint8_t)group_type;
   for (uint32_t i = 0; i < 3; i++)
      b[1 + i] = i < count && shaders[i] ? (uint8_t)shaders[i]->stage : 0xff;
}

inline void mock_capture_replay_handle(vk_device_obj *, vk_shader_obj *const *shaders,
                                       uint32_t count, void *out)
{
   auto *b = static_cast<uint8_t *>(out);
   for (uint32_t i = 0; i < 3; i++)
      b[i] = i < count && shaders[i] ? (uint8_t)shaders[i]->stage : 0xff;
}

inline void mock_set_capture_replay_group(vk_device_obj *, uint32_t, uint32_t count,
                                          vk_shader_obj *const *shaders, const void *)
{
   std::vector<int32_t> stages;
   // A missing shader is recorded as -1, which keeps the positions within the group.
   for (uint32_t i = 0; i < count; i++)
      stages.push_back(shaders[i] ? shaders[i]->stage : -1);
   mock_log->capture_replay_groups.push_back(stages);
}

inline void mock_set_dynamic_graphics_state(vk_command_buffer_obj *, const vk_dyn_gfx_state *)
{
   mock_log->dynamic_state_calls++;
}

inline void mock_bind_rt_state(vk_command_buffer_obj *, uint64_t scratch, uint32_t ray_queries,
                               const uint8_t *starts)
{
   mock_shader_log::rt_state s = {scratch, ray_queries, {}};
   // The bytes are copied because the log outlives the call, so the caller must supply 32 of them.
   memcpy(s.starts, starts, 32);
   mock_log->rt_states.push_back(s);
}

inline void mock_set_stack_size(vk_command_buffer_obj *, uint64_t size)
{
   mock_log->stack_size_calls.push_back(size);
}

// The entries are positional and must follow the field order of vk_device_shader_ops. The null
// entry is an operation this device does not provide.
inline const vk_device_shader_ops mock_device_shader_ops = {
   mock_nir_options,
   mock_spirv_options,
   nullptr,
   mock_rt_link_mask,
   mock_hash_state,
   mock_compile,
   mock_deserialize,
   mock_group_handle,
   mock_capture_replay_handle,
   mock_set_capture_replay_group,
   mock_bind,
   mock_set_dynamic_graphics_state,
   mock_bind_rt_state,
   mock_set_stack_size,
};
