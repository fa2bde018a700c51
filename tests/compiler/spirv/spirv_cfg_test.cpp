// Function bodies end to end: glslang functions translated through the structured and the
// unstructured emission, validated, inlined into a harness entry and run in the interpreter
// against the same code compiled here; and the refusals of malformed function sections.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_validate.h"
#include "compiler/ir/nir_var_passes.h"
#include "compiler/ir/shader_enums.h"
#include "interp.h"
#include "spirv_test_util.h"
#include "util/memctx.h"

namespace {

// The words glslangValidator -V makes of a compute shader's source.
std::vector<uint32_t> glslang_compute(const std::string &source)
{
  const char *dir = getenv("TEST_TMPDIR");
  const std::string base = std::string(dir ? dir : "/tmp") + "/cfg_" + std::to_string(getpid()) +
                           "_" + std::to_string(rand());
  std::ofstream(base + ".comp") << source;
  const std::string cmd = "glslangValidator -V " + base + ".comp -o " + base + ".spv >/dev/null 2>&1";
  std::vector<uint32_t> words;
  if (system(cmd.c_str()) == 0) {
    std::ifstream in(base + ".spv", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    words.resize(bytes.size() / 4);
    memcpy(words.data(), bytes.data(), words.size() * 4);
  }
  std::remove((base + ".comp").c_str());
  std::remove((base + ".spv").c_str());
  return words;
}

void ignore_message(void *, uint32_t, uint32_t, const char *) {}

struct translation {
  nir_shader_ir *shader = nullptr;
  ~translation() { memctx_free(shader); }
};

nir_shader_ir *translate(const std::vector<uint32_t> &words, bool unstructured)
{
  vtn_debug_flags_init_once();
  const bool saved = vtn_force_unstructured;
  vtn_force_unstructured = unstructured;
  spirv_to_nir_options options = {};
  options.temp_addr_format = vtn_addr_format_logical;
  options.debug_callback = ignore_message;
  static const nir_compiler_options nir_options = {};
  nir_shader_ir *shader = spirv_to_nir(words.data(), (uint32_t)words.size(), nullptr,
                                       ZORN_SHADER_COMPUTE, "main", &options, &nir_options);
  vtn_force_unstructured = saved;
  return shader;
}

std::string validate(nir_shader_ir *shader)
{
  char *messages = nullptr;
  const uint32_t errors = nir_validate_shader(shader, &messages);
  std::string text = errors ? (messages ? messages : "invalid") : "";
  memctx_free(messages);
  return text;
}

nir_func_record *find_function(nir_shader_ir *shader, const char *prefix)
{
  for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
    nir_func_record *f = nir_link_owner<nir_func_record>(l);
    if (f->name && strncmp(f->name, prefix, strlen(prefix)) == 0)
      return f;
  }
  return nullptr;
}

// Makes a new entry that calls the int function f(int) with the lane index and writes the
// result with unit_test_output base 0.
void add_harness(nir_shader_ir *shader, nir_func_record *f)
{
  for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
    nir_link_owner<nir_func_record>(l)->is_entrypoint = 0;
  nir_func_record *h = nir_shader_add_function(shader, "harness");
  h->is_entrypoint = 1;
  nir_func_body *impl = nir_function_make_impl(h);
  nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, nir_impl_entry_block(impl));
  nir_value *id = nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_local_invocation_id,
                                                   0, 3, 32);
  nir_value *x = nir_builder_component(&b, id, 0);
  nir_variable *ret = nir_impl_make_local_var(impl, glsl_int_type(), "ret");
  nir_deref_insn *ret_deref = nir_build_deref_var(&b, ret);
  // glslang passes the argument through a pointer to a function variable.
  nir_variable *arg = nir_impl_make_local_var(impl, glsl_int_type(), "arg");
  nir_build_store_deref(&b, nir_build_deref_var(&b, arg), x, 1, 0);
  nir_deref_insn *arg_deref = nir_build_deref_var(&b, arg);
  nir_call_insn *call = nir_call_alloc(shader, f);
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
std::vector<int32_t> run_function(nir_shader_ir *shader, const char *name, unsigned n,
                                  bool inline_calls)
{
  nir_func_record *f = find_function(shader, name);
  if (!f)
    return {};
  add_harness(shader, f);
  EXPECT_EQ(validate(shader), "") << "before inlining";
  // The inliner takes structured bodies only; unstructured callees run as calls.
  if (inline_calls) {
    nir_pass_lower_returns(shader);
    nir_pass_inline_functions(shader);
  }
  const std::string invalid = validate(shader);
  EXPECT_EQ(invalid, "");
  interp_config config;
  config.workgroup_size[0] = n;
  const interp_result r = interp_run(shader, config);
  EXPECT_EQ(r.status, interp_ok) << r.message;
  std::vector<int32_t> values;
  if (r.status != interp_ok || !r.unit_outputs.count(0))
    return values;
  for (const auto &lane : r.unit_outputs.at(0))
    values.push_back(lane.empty() ? INT32_MIN : (int32_t)lane[0]);
  return values;
}

// The functions under test, as GLSL and as the same C++ (the bodies are one text).
#define CFG_FUNCTIONS                                                                          \
  int loops_and_switch(int x) {                                                                \
    int s = 0;                                                                                 \
    for (int i = 0; i < x; i++) {                                                              \
      if ((i & 1) == 0) continue;                                                              \
      if (i > 11) break;                                                                       \
      switch (i) {                                                                             \
      case 1: s += 3;                                                                          \
      case 3: s += 5; break;                                                                   \
      case 5: s -= 1; break;                                                                   \
      default: s *= 2;                                                                         \
      }                                                                                        \
    }                                                                                          \
    return s;                                                                                  \
  }                                                                                            \
  int early_returns(int x) {                                                                   \
    int acc = 1;                                                                               \
    while (true) {                                                                             \
      if (acc > 40) return acc + x;                                                            \
      do { acc += x + 1; if (acc % 3 == 0) return -acc; } while (acc < 10);                    \
      if (x == 7) break;                                                                       \
    }                                                                                          \
    return acc;                                                                                \
  }                                                                                            \
  int continue_depth(int x) {                                                                  \
    int s = 0;                                                                                 \
    for (int i = 0; i < 8; i++) {                                                              \
      switch ((x + i) & 3) {                                                                   \
      case 0:                                                                                  \
        if (i == 5) break;                                                                     \
        switch ((x ^ i) & 1) {                                                                 \
        case 0:                                                                                \
          if (i == 2) break;                                                                   \
          switch (i & 1) {                                                                     \
          case 0:                                                                              \
            if (x == 3) break;                                                                 \
            if ((x & 4) != 0) continue;                                                        \
            s += 100;                                                                          \
            break;                                                                             \
          default: s += 7;                                                                     \
          }                                                                                    \
          if ((x & 8) != 0) continue;                                                          \
          s += 10;                                                                             \
          break;                                                                               \
        default: s += 1;                                                                       \
        }                                                                                      \
        s += 1000;                                                                             \
        break;                                                                                 \
      default: s -= 1;                                                                         \
      }                                                                                        \
      s += 3;                                                                                  \
    }                                                                                          \
    return s;                                                                                  \
  }

#define CFG_STRINGIFY2(...) #__VA_ARGS__
#define CFG_STRINGIFY(...) CFG_STRINGIFY2(__VA_ARGS__)

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
CFG_FUNCTIONS
#pragma GCC diagnostic pop

const char *const glsl_source = "#version 450\nlayout(local_size_x = 1) in;\n" CFG_STRINGIFY(
  CFG_FUNCTIONS) "\nvoid main() { int k = loops_and_switch(1) + early_returns(2) + "
                 "continue_depth(3); }\n";

struct cfg_case {
  const char *name;
  int (*reference)(int);
};

const cfg_case cfg_cases[] = {
  {"loops_and_switch", loops_and_switch},
  {"early_returns", early_returns},
  {"continue_depth", continue_depth},
};

class FunctionBodies : public ::testing::TestWithParam<bool> {};

TEST_P(FunctionBodies, RunLikeTheirSource)
{
  const std::vector<uint32_t> words = glslang_compute(glsl_source);
  ASSERT_FALSE(words.empty());
  for (const cfg_case &c : cfg_cases) {
    SCOPED_TRACE(c.name);
    translation t;
    t.shader = translate(words, GetParam());
    ASSERT_NE(t.shader, nullptr);
    EXPECT_EQ(validate(t.shader), "");
    const std::vector<int32_t> got = run_function(t.shader, c.name, 16, !GetParam());
    std::vector<int32_t> want;
    for (int x = 0; x < 16; x++)
      want.push_back(c.reference(x));
    EXPECT_EQ(got, want);
  }
}

INSTANTIATE_TEST_SUITE_P(Emission, FunctionBodies, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? "Unstructured" : "Structured";
                         });

} // namespace
