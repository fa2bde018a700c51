// A test device's shader operations (the driver installs none): compiled shaders remember their
// stage, compile flags, robustness and the count of IR functions, and serialize as
// {stage, flags, payload length, payload}. Every call is recorded.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/ir/nir.h"
#include "compiler/ir/nir_addr_format.h"
#include "util/memctx.h"
#include "vulkan/runtime/command_buffer.h"
#include "vulkan/runtime/device.h"
#include "vulkan/runtime/shader_object.h"

// Gives the runtime a shader back end whose calls can be inspected afterwards. Compiling and
// deserializing both build shaders through one helper that attaches the per-shader operations, and
// those operations later serialize or free the shader. The device-level table at the end ties the
// hooks together. The hooks share one global log, which a test has to point at its own record
// before it compiles or binds anything.
struct mock_shader {
   // Must stay the first member: serialize casts the base pointer straight to the whole shader,
   // and destroy passes that same pointer to free.
   vk_shader_obj base;
   uint32_t flags;
   vk_robustness_state robustness;
   uint32_t payload_size;
   uint8_t payload[64];
};

struct mock_shader_log {
   // Gets one entry per compile call, while the next three vectors get one per shader. A call with
   // two stages followed by a call with one leaves 2 entries here and 3 in each of those.
   std::vector<std::vector<int32_t>> compiled; // stages of each compile call
   std::vector<uint32_t> compile_flags;
   std::vector<vk_robustness_state> robustness;
   std::vector<uint32_t> set_layout_counts;
   std::vector<std::vector<int32_t>> bound;    // stages of each bind call
   std::vector<std::vector<bool>> bound_null;  // which of them were unbound
   uint32_t deserialized = 0;
   uint32_t option_calls = 0; // IR-options requests: one per translated stage
   // Set this to an error to make compiles fail; the call is still logged.
   VkResult compile_result = VK_SUCCESS;
};

// Null is accepted by the IR-options and deserialize hooks, which then skip their counters.
inline mock_shader_log *mock_log;

inline void mock_destroy(vk_device_obj *, vk_shader_obj *shader, const VkAllocationCallbacks *)
{
   vk_obj_base_teardown(&shader->base);
   // Pairs with the calloc in mock_new. The allocation callbacks are ignored, so these shaders
   // never show up in a test allocator's counts.
   free(shader);
}

inline bool mock_serialize(vk_device_obj *, const vk_shader_obj *shader, blob_buffer *blob)
{
   const auto *m = reinterpret_cast<const mock_shader *>(shader);
   blob_buffer_append_u32(blob, (uint32_t)shader->stage);
   blob_buffer_append_u32(blob, m->flags);
   blob_buffer_append_u32(blob, m->payload_size);
   blob_buffer_append_bytes(blob, m->payload, m->payload_size);
   return !blob->out_of_memory;
}

// Reports one executable and leaves the properties array untouched, even when one is passed.
inline VkResult mock_props(vk_device_obj *, const vk_shader_obj *, uint32_t *count,
                           VkPipelineExecutablePropertiesKHR *)
{
   *count = 1;
   return VK_SUCCESS;
}

inline const vk_shader_ops mock_ops = {mock_destroy, mock_serialize, mock_props, nullptr, nullptr};

inline mock_shader *mock_new(vk_device_obj *device, int32_t stage)
{
   // Zeroed memory matters for deserialized shaders: the binary carries no robustness, so that
   // field stays all zero in them.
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
   // Static, so the returned pointer stays valid after the call.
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

inline VkResult mock_compile(vk_device_obj *device, uint32_t count, vk_shader_compile_info *infos,
                             const vk_gfx_pipeline_state *, const vk_feature_table *,
                             const VkAllocationCallbacks *, vk_shader_obj **out)
{
   std::vector<int32_t> stages;
   for (uint32_t i = 0; i < count; i++) {
      stages.push_back(infos[i].stage);
      mock_log->compile_flags.push_back(infos[i].flags);
      mock_log->robustness.push_back(*infos[i].robustness);
      mock_log->set_layout_counts.push_back(infos[i].set_layout_count);
   }
   mock_log->compiled.push_back(stages);
   for (uint32_t i = 0; i < count; i++) {
      // The compile call owns the IR it is given, so it is freed before the forced result is
      // looked at.
      memctx_free(infos[i].nir);
      // A forced failure builds no shader and leaves out unwritten, but the loop goes on so that
      // the remaining IR is freed too.
      if (mock_log->compile_result != VK_SUCCESS)
         continue;
      mock_shader *m = mock_new(device, infos[i].stage);
      m->flags = infos[i].flags;
      m->robustness = *infos[i].robustness;
      // Together with the three 32-bit words in front of it, this payload serializes to 12 + 5 =
      // 17 bytes.
      m->payload_size = 5;
      memcpy(m->payload, "abcde", 5);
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
   // The size is held to the 64 bytes of the payload array before anything is copied. The stage is
   // compared unsigned, so a stored -1 reads as 0xFFFFFFFF and is refused as well.
   if (cursor->overrun || stage >= ZORN_SHADER_STAGE_COUNT || size > 64)
      return VK_ERROR_INCOMPATIBLE_SHADER_BINARY_EXT;
   const void *bytes = blob_cursor_take(cursor, size);
   if (!bytes)
      return VK_ERROR_INCOMPATIBLE_SHADER_BINARY_EXT;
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
   // Runs index for index with the stages: shaders {p, null} give {false, true}.
   std::vector<bool> n;
   for (uint32_t i = 0; i < count; i++)
      n.push_back(shaders[i] == nullptr);
   mock_log->bound.push_back(s);
   mock_log->bound_null.push_back(n);
}

// The initializers are positional, so their order must follow vk_device_shader_ops; nullptr marks
// a hook this device does not provide.
inline const vk_device_shader_ops mock_device_shader_ops = {
   mock_nir_options, mock_spirv_options, nullptr, nullptr, nullptr, mock_compile,
   mock_deserialize, nullptr, nullptr, nullptr, mock_bind, nullptr, nullptr, nullptr,
};
