// The stages korva-compile adds to a graphics shader so that it makes a pipeline: a vertex
// shader before every later stage, and the other tessellation stage of a tessellation shader,
// agreeing with the shader's own tessellation modes. Each is a small SPIR-V module of one
// "main". The vertex shader feeds the locations the stage after it reads with vertex inputs of
// the same shape (so that the shader's inputs are neither undefined nor constants the compiler
// could fold); the other partners are empty.
#pragma once

#include <cstdint>
#include <vector>

#include "spirv_shader_info.h"

namespace korva_compile {

// The module of execution model `model` for a pipeline around `shader`; a vertex shader copies
// vertex inputs to the outputs `fed`.
std::vector<uint32_t> partner_module(uint32_t model, const entry_point &shader,
                                     const std::vector<location> &fed);

// The execution models of the partners a shader of `model` needs, in pipeline order.
std::vector<uint32_t> partner_models(uint32_t model);

// The topology of the draws a pipeline of the shader takes: patches with tessellation, the
// geometry shader's input primitive with one, else triangles.
VkPrimitiveTopology pipeline_topology(const entry_point &shader);

} // namespace korva_compile
