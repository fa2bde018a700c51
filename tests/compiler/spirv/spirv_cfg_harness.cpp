/*
 * Turns SPIR-V words or GLSL source into a shader, checks it with the validator and runs it in the
 * interpreter, so that tests can compare plain vectors of results. An int function takes one path:
 * translate, find it by name, graft on a new entry that calls it, inline, run. Whole compute
 * shaders take another, through spv_run and two storage buffers. spv_cfg_run_function changes the
 * shader it is given and leaves it to its owner, while spv_run_glsl_lanes frees the one it makes.
 */
#include "spirv_cfg_harness.h"

#include <gtest/gtest.h>

#include <cstring>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_validate.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "compiler/ir/shader_enums.h"
#include "compiler/spirv/nir_spirv.h"
#include "compiler/spirv/vtn_private.h"
#include "interp.h"
#include "spirv_test_util.h"

namespace {

void spv_cfg_ignore_message(void *, uint32_t, uint32_t, const char *) {}

} // namespace


nir_shader_ir *spv_cfg_translate(const std::vector<uint32_t> &words, bool unstructured)
{
  vtn_debug_flags_init_once();
  // The emission is chosen through a global, so its old value is put back after the translation
  // and one caller's choice does not carry over to the next.
  const bool saved = vtn_force_unstructured;
  vtn_force_unstructured = unstructured;
  spirv_to_nir_options options = {};
  options.temp_addr_format = nir_addr_format_logical;
  options.debug_callback = spv_cfg_ignore_message;
  // Static storage outlives the call, so a shader that keeps a pointer to these options does not
  // end up with a dangling one.
  static const nir_compiler_options nir_options = {};
  nir_shader_ir *shader = spirv_to_nir(words.data(), (uint32_t)words.size(), nullptr,
                                       ZORN_SHADER_COMPUTE, "main", &options, &nir_options);
  vtn_force_unstructured = saved;
  return shader;
}

std::string spv_cfg_validate(nir_shader_ir *shader)
{
  char *messages = nullptr;
  const uint32_t errors = nir_validate_shader(shader, &messages);
  // An error count without any text still gives a non-empty string, as callers take "" to mean
  // valid. The messages are copied into text before they are freed.
  std::string text = errors ? (messages ? messages : "invalid") : "";
  memctx_free(messages);
  return text;
}

nir_func_record *spv_cfg_find_function(nir_shader_ir *shader, const char *prefix)
{
  for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
    nir_func_record *f = nir_link_owner<nir_func_record>(l);
    // A prefix is enough because glslang appends the parameter types to a function's name, as in
    // "early_returns(i1;" for early_returns(int). The first match in list order wins, and unnamed
    // functions are passed over.
    if (f->name && strncmp(f->name, prefix, strlen(prefix)) == 0)
      return f;
  }
  return nullptr;
}

// Makes a new entry that calls the int function f(int) with the lane index and writes the
// result with unit_test_output base 0.
void spv_cfg_add_harness(nir_shader_ir *shader, nir_func_record *f)
{
  // The old entry points lose their flag before the new function is added, which leaves the
  // harness as the one entry.
  for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
    nir_link_owner<nir_func_record>(l)->is_entrypoint = 0;
  nir_func_record *h = nir_shader_add_function(shader, "harness");
  h->is_entrypoint = 1;
  nir_func_body *impl = nir_function_make_impl(h);
  nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, nir_impl_entry_block(impl));
  nir_value *id = nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_local_invocation_id,
                                                   0, 3, 32);
  nir_value *x = nir_builder_channel_of(&b, id, 0);
  nir_variable *ret = nir_impl_make_local_var(impl, glsl_int_type(), "ret");
  nir_deref_insn *ret_deref = nir_build_deref_var(&b, ret);
  // glslang passes the argument through a pointer to a function variable.
  nir_variable *arg = nir_impl_make_local_var(impl, glsl_int_type(), "arg");
  nir_build_store_deref(&b, nir_build_deref_var(&b, arg), x, 1, 0);
  nir_deref_insn *arg_deref = nir_build_deref_var(&b, arg);
  nir_call_insn *call = nir_call_alloc(shader, f);
  // Parameter 0 is the address where the callee stores its return value; the declared argument
  // follows as parameter 1. f must therefore return an int and take exactly one pointer.
  call->params[0].value = &ret_deref->def;
  call->params[1].value = &arg_deref->def;
  nir_builder_emit_instr(&b, &call->insn);
  nir_value *r = nir_build_load_deref(&b, nir_build_deref_var(&b, ret), 0);
  nir_intrinsic_insn *out = nir_intrinsic_alloc(shader, nir_intrinsic_unit_test_output);
  out->src[0].value = r;
  nir_intrinsic_set_base(out, 0);
  nir_builder_emit_instr(&b, &out->insn);
}

// Runs f over lanes 0..n-1 and returns each lane's result.
std::vector<int32_t> spv_cfg_run_function(nir_shader_ir *shader, const char *name, unsigned n,
                                  bool inline_calls)
{
  nir_func_record *f = spv_cfg_find_function(shader, name);
  // A missing function gives an empty vector with no failure recorded here; the caller's
  // comparison with its expected values has to catch it.
  if (!f)
    return {};
  spv_cfg_add_harness(shader, f);
  EXPECT_EQ(spv_cfg_validate(shader), "") << "before inlining";
  // The inliner takes structured bodies only (the translation structures every body).
  if (inline_calls) {
    // Returns are lowered first, since a return copied into the caller's body would leave the
    // caller instead of just the inlined code.
    nir_pass_lower_returns(shader);
    nir_pass_inline_functions(shader);
  }
  const std::string invalid = spv_cfg_validate(shader);
  EXPECT_EQ(invalid, "");
  interp_config config;
  config.workgroup_size[0] = n;
  const interp_result r = interp_run(shader, config);
  EXPECT_EQ(r.status, interp_ok) << r.message;
  std::vector<int32_t> values;
  if (r.status != interp_ok || !r.unit_outputs.count(0))
    return values;
  // A lane that wrote nothing still takes a slot, marked INT32_MIN, so that an index into values
  // stays the lane number.
  for (const auto &lane : r.unit_outputs.at(0))
    values.push_back(lane.empty() ? INT32_MIN : (int32_t)lane[0]);
  return values;
}

nir_shader_ir *spv_glsl_compute_shader(const std::string &glsl,
                                       const std::function<void(spv_run &)> &setup)
{
  const std::vector<uint32_t> words = spv_compile_glsl(glsl, "comp");
  if (words.empty()) {
    ADD_FAILURE() << "glslang refused:\n" << glsl;
    return nullptr;
  }
  spv_run run;
  // The address formats are set before setup runs, so that setup can still replace them.
  run.use_buffer_formats();
  if (setup)
    setup(run);
  nir_shader_ir *shader = run.translate_shader(words, ZORN_SHADER_COMPUTE);
  if (!shader) {
    ADD_FAILURE() << "translation refused:\n" << run.all_text();
    return nullptr;
  }
  EXPECT_EQ(spv_cfg_validate(shader), "");
  return shader;
}

std::vector<float> spv_run_glsl_lanes(const std::string &body, unsigned per_lane,
                                      const std::vector<float> &in, const std::string &head,
                                      const std::function<void(spv_run &)> &setup)
{
  const std::string glsl = "#version 450\nlayout(local_size_x = 8) in;\n" + head +
                           "layout(std430, binding = 0) buffer In { float x[]; } i;\n"
                           "layout(std430, binding = 1) buffer Out { float v[]; } o;\n"
                           "void main() {\n  uint l = gl_LocalInvocationIndex;\n"
                           "  float x = i.x[l];\n" +
                           body + "}\n";
  nir_shader_ir *shader = spv_glsl_compute_shader(glsl, setup);
  if (!shader)
    return {};
  interp_config c;
  c.workgroup_size[0] = 8;
  interp_buffer a, out;
  a.bytes.resize(in.size() * 4);
  memcpy(a.bytes.data(), in.data(), a.bytes.size());
  out.binding = 1;
  out.bytes.resize(8 * per_lane * 4);
  // The output buffer goes second, and its contents are read back from index 1 of the result.
  c.ssbos = {a, out};
  const interp_result r = interp_run(shader, c);
  // Freed ahead of the checks, so none of the returns below has to do it.
  memctx_free(shader);
  EXPECT_EQ(r.status, interp_ok) << r.message;
  if (r.status != interp_ok || r.ssbos.size() < 2)
    return {};
  std::vector<float> v(8 * per_lane);
  memcpy(v.data(), r.ssbos[1].bytes.data(), v.size() * 4);
  return v;
}

std::string spv_int_function_module(const std::string &caps, const std::string &decorations,
                                    const std::string &types, const std::string &body)
{
  // The pieces follow the section order SPIR-V demands: capabilities, entry point, names,
  // decorations, types, functions. Each argument has to end its own lines, and body has to finish
  // with a terminator such as OpReturnValue, since OpFunctionEnd follows directly.
  return "OpCapability Shader\n" + caps +
         "OpMemoryModel Logical GLSL450\nOpEntryPoint GLCompute %main \"main\"\n"
         "OpExecutionMode %main LocalSize 1 1 1\nOpName %f \"rand\"\n" +
         decorations +
         "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%int = OpTypeInt 32 1\n"
         "%uint = OpTypeInt 32 0\n%pint = OpTypePointer Function %int\n"
         "%fpi = OpTypeFunction %int %pint\n%k1 = OpConstant %int 1\n" +
         types +
         "%main = OpFunction %void None %fn\n%m0 = OpLabel\n"
         "%arg = OpVariable %pint Function\nOpStore %arg %k1\n"
         "%r0 = OpFunctionCall %int %f %arg\nOpReturn\nOpFunctionEnd\n"
         "%f = OpFunction %int None %fpi\n%px = OpFunctionParameter %pint\n%f0 = OpLabel\n"
         "%x = OpLoad %int %px\n" +
         body + "OpFunctionEnd\n";
}
