// The corpus shaders' way into the shader IR: the SPIR-V front end with the driver's buffer
// formats, then the clean-up every Vulkan stage gets before the driver sees it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/ir/lower/nir_addr_format.h"
#include "compiler/spirv/nir_spirv.h"
#include "korva/backend/isa/pav_compiler.h"
#include "vulkan/runtime/pipeline/spirv_translate.h"

inline nir_shader_ir *corpus_spirv_to_nir(const uint32_t *words, size_t bytes, unsigned stage,
                                          const pav_compiler *compiler) {
  spirv_to_nir_options o = {};
  o.ubo_addr_format = nir_addr_format_index_offset32;
  o.ssbo_addr_format = nir_addr_format_index_offset32;
  o.phys_ssbo_addr_format = nir_addr_format_global64;
  o.push_const_addr_format = nir_addr_format_logical;
  o.shared_addr_format = nir_addr_format_offset32;
  o.min_ubo_alignment = 64;
  o.min_ssbo_alignment = 4;
  nir_shader_ir *shader = spirv_to_nir(words, uint32_t(bytes / 4), nullptr, stage, "main", &o,
                                       compiler->nir_options[stage]);
  if (!shader)
    return nullptr;
  vk_spirv_run_cleanup_passes(shader);
  shader->info.separate_shader = 1;
  return shader;
}
