// The entry of the SPIR-V front end: a SPIR-V module (32-bit words) of one shader stage in, a
// shader of the IR out, or null when the module is rejected. Every message goes to the debug
// callback of the options.
#pragma once

#include <cstdint>

#include "compiler/spirv/spirv_spec_list.h"

struct nir_shader_ir;
struct nir_compiler_options;

enum nir_spirv_execution_environment : uint32_t {
  NIR_SPIRV_VULKAN = 0,
  NIR_SPIRV_OPENCL = 1,
  NIR_SPIRV_OPENGL = 2,
};

// Levels of the debug callback.
enum nir_spirv_debug_level : uint32_t {
  NIR_SPIRV_DEBUG_LEVEL_INFO = 0,
  NIR_SPIRV_DEBUG_LEVEL_WARNING = 1,
  NIR_SPIRV_DEBUG_LEVEL_ERROR = 2,
};

// Called as (data, level, byte offset into the module, message). The text lives only during
// the call.
typedef void (*vtn_debug_callback)(void *data, uint32_t level, uint32_t spirv_offset,
                                   const char *message);

// One bool byte per capability enumerant of the grammar, in ascending enumerant order.
struct spirv_capabilities;

// The front-end options; the caller owns them, the front end keeps a copy for one call.
struct spirv_to_nir_options {
  uint32_t environment; // nir_spirv_execution_environment
  bool create_library;
  uint32_t float_controls_execution_mode;
  bool relaxed_precision_16bit;
  bool relaxed_precision_16bit_derivatives;
  bool amd_gcn_shader;
  bool amd_shader_ballot;
  bool amd_trinary_minmax;
  bool amd_shader_explicit_vertex_parameter;
  bool printf;
  bool debug_info;
  const spirv_capabilities *capabilities; // null: everything the front end implements
  // A declared capability outside `capabilities` fails the translation instead of being
  // warned about: a device's passes and back end are built for what it reports.
  bool refuse_unsupported_capabilities;
  uint32_t ubo_addr_format;
  uint32_t ssbo_addr_format;
  uint32_t phys_ssbo_addr_format;
  uint32_t push_const_addr_format;
  uint32_t shared_addr_format;
  uint32_t task_payload_addr_format;
  uint32_t global_addr_format;
  uint32_t temp_addr_format;
  uint32_t constant_addr_format;
  uint32_t min_ubo_alignment;
  uint32_t min_ssbo_alignment;
  uint32_t sampler_descriptor_size;
  uint32_t sampler_descriptor_alignment;
  uint32_t image_descriptor_size;
  uint32_t image_descriptor_alignment;
  uint32_t buffer_descriptor_size;
  uint32_t buffer_descriptor_alignment;
  const nir_shader_ir *clc_library_shader;
  vtn_debug_callback debug_callback;
  void *debug_callback_data;
  // The callback drops information messages: they are not even formatted.
  bool debug_callback_drops_info;
  bool emit_debug_break;
  bool tex_force_non_uniform;
  bool ssbo_force_non_uniform;
  uint32_t shader_index;
  uint8_t subgroup_size;
  // OpTerminateInvocation is handled as OpKill.
  bool terminate_invocation_as_kill;
  uint8_t module_replaced; // callers pass 0
  // The BLAKE3 digest of the module's words when the caller already has it (a shader module's
  // hash); null: the front end computes it.
  const uint8_t *source_blake3;
};

// Translates the entry point named entry_point_name of the given stage. The words, specialization list
// and options stay the caller's; the returned shader belongs to no memory context.
nir_shader_ir *spirv_to_nir(const uint32_t *words, uint32_t word_count,
                            const spirv_spec_list *spec_list, unsigned stage,
                            const char *entry_point_name, const spirv_to_nir_options *options,
                            const nir_compiler_options *nir_options);
