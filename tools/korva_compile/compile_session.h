// korva-compile's Vulkan side: one device (every feature and extension it offers enabled), and
// the compile of one SPIR-V module per call: for each entry point a pipeline of its stage with
// the least partner stages it needs, created without a pipeline cache and timed, then created
// again capturing the internal representations; its executables' statistics read back through
// VK_KHR_pipeline_executable_properties. Calls may come from several threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "compile_rows.h"
#include "vulkan/vulkan.h"

namespace korva_compile {

struct session;

// Opens the loader and creates the device; null with the reason printed when it cannot.
session *open_session();
void close_session(session *s);

// What a compile keeps of the texts.
struct compile_options {
   bool keep_ir = false;
   bool keep_disasm = false;
   // Create each pipeline once, timed: no registers and no texts.
   bool time_only = false;
   // Create each pipeline once untimed before the timed creation, so that the timed one runs
   // with the compiler's code and tables warm, as a benchmark's timed iteration does.
   bool warm = false;
   // Time each creation by the processor time of the creating thread (the compile runs on it)
   // instead of the wall clock, so that a loaded machine's other work does not count.
   bool cpu_time = false;
   // Timed creations of each pipeline, each a fresh compile (the pipeline before it destroyed);
   // the shader's time is the least of them.
   uint32_t repeat = 1;
   // The required subgroup size of compute pipelines (0: none).
   uint32_t subgroup = 0;
   // Specialization constants of compute pipelines: (constant id, 32-bit value).
   std::vector<std::pair<uint32_t, uint32_t>> spec;
};

// One row per entry point of the module; `label` names the shader in the rows. A module that
// cannot be read gives one refused row.
std::vector<shader_row> compile_module(session *s, const std::string &label,
                                       const std::vector<uint32_t> &words, const compile_options &opts);

// The registers an assembly listing uses: the distinct general registers its operands name
// (each operand by its first register).
uint32_t registers_in_listing(const std::string &listing);

} // namespace korva_compile
