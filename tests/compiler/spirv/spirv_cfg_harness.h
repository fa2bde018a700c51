// What the function-body tests share: translating a module's words with either emission,
// validating the shader, and running an int function f(int *x) of it over lanes 0..n-1 from a
// harness entry in the interpreter.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compiler/ir/nir.h"
#include "util/mem/memctx.h"

struct spv_cfg_translation {
  nir_shader_ir *shader = nullptr;
  ~spv_cfg_translation() { memctx_free(shader); }
};

nir_shader_ir *spv_cfg_translate(const std::vector<uint32_t> &words, bool unstructured);
// The validator's messages, "" for a valid shader.
std::string spv_cfg_validate(nir_shader_ir *shader);
nir_func_record *spv_cfg_find_function(nir_shader_ir *shader, const char *prefix);
// Makes a new entry that calls f with a pointer to the lane index and writes the result with
// unit_test_output base 0.
void spv_cfg_add_harness(nir_shader_ir *shader, nir_func_record *f);
// The function's result per lane; inline_calls inlines before the run.
std::vector<int32_t> spv_cfg_run_function(nir_shader_ir *shader, const char *name, unsigned n,
                                          bool inline_calls);

struct spv_run;

// Compiles a glslang compute shader and translates it with the buffer address formats (setup may
// change the translation's options first), then validates it. A refusal by glslang or by the
// translation records a test failure and gives null; a validator message records one too. The
// caller frees the shader with memctx_free.
nir_shader_ir *spv_glsl_compute_shader(const std::string &glsl,
                                       const std::function<void(spv_run &)> &setup = {});

// Runs a glslang compute shader of 8 lanes whose buffer at binding 0 holds 8 input floats and
// whose buffer at binding 1 receives `per_lane` floats per lane; the body sees `uint l` (the
// lane) and `float x` (its input). head goes after the workgroup size (extensions, further
// layouts); setup may change the translation's options.
std::vector<float> spv_run_glsl_lanes(const std::string &body, unsigned per_lane,
                                      const std::vector<float> &in,
                                      const std::string &head = "",
                                      const std::function<void(spv_run &)> &setup = {});

// A compute module whose entry calls `int rand(int *x)` (for spv_cfg_run_function): capability
// and decoration lines, types and constants beyond %void, %fn, %int, %uint, %pint, %fpi and
// %k1 (the int 1), and the body of rand after %x, its loaded argument.
std::string spv_int_function_module(const std::string &caps, const std::string &decorations,
                                    const std::string &types, const std::string &body);
