// What korva-compile needs to know of a SPIR-V module to build a pipeline around it: its entry
// points (stage, name and the execution modes a partner stage must agree with), the descriptors
// it declares (set, binding, type and count, for the pipeline layout), whether it has push
// constants, and the locations of its vertex inputs and fragment outputs. Every read of the
// words is bounded; a module this reader cannot follow gives false with the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vulkan/vulkan.h"

namespace korva_compile {

// The scalar kind of an interface variable, which chooses the format that feeds or receives it.
enum class scalar_kind { float32, float64, sint, uint };

struct entry_point {
   uint32_t model = 0; // the SPIR-V execution model
   uint32_t function = 0;
   std::string name;
   // Execution modes (mode, first operand or 0), in module order.
   std::vector<std::pair<uint32_t, uint32_t>> modes;
};

struct descriptor {
   uint32_t set = 0, binding = 0;
   VkDescriptorType type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
   uint32_t count = 1;
};

struct location {
   uint32_t location = 0;
   uint32_t slots = 1;      // locations it takes (matrix columns, array elements, wide vectors)
   uint32_t components = 4; // of one slot
   scalar_kind kind = scalar_kind::float32;
};

struct shader_info {
   std::vector<entry_point> entry_points;
   std::vector<descriptor> descriptors;
   bool push_constants = false;
   // Input and Output variables with a Location (of one vertex, for the per-vertex arrays of
   // the tessellation and geometry stages), of every entry point.
   std::vector<location> inputs;
   std::vector<location> outputs;
};

// The stage bit of an execution model, or 0 for the models korva-compile does not build
// pipelines for.
VkShaderStageFlagBits stage_of_model(uint32_t model);
// "vert", "tesc", "tese", "geom", "frag", "comp" for the stage bit; "?" otherwise.
const char *stage_short_name(VkShaderStageFlagBits stage);

// Reads the module's words; false with `error` set when they are not a module it can follow.
bool read_shader_info(const uint32_t *words, size_t count, shader_info *out, std::string *error);

// The first operand of execution mode `mode` of the entry point, or `missing` when absent.
uint32_t mode_operand(const entry_point &ep, uint32_t mode, uint32_t missing);
bool has_mode(const entry_point &ep, uint32_t mode);

} // namespace korva_compile
