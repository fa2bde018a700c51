// Module-scope variables, pointers, access chains, loads and stores: glslang compute shaders
// with storage buffers, uniform buffers, push constants and shared memory run in the IR
// interpreter with the results of their source; variables of every storage class are made or
// refused with their messages; decorations and built-ins land in the IR variable's data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_validate.h"
#include "compiler/ir/shader_enums.h"
#include "interp.h"
#include "spirv_cfg_harness.h"
#include "spirv_test_util.h"
#include "util/mem/memctx.h"

namespace {

template <typename T>
std::vector<uint8_t> bytes_of(const std::vector<T> &values)
{
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

template <typename T>
std::vector<T> values_of(const std::vector<uint8_t> &bytes)
{
  std::vector<T> values(bytes.size() / sizeof(T));
  memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

interp_buffer buffer(uint32_t binding, std::vector<uint8_t> bytes, uint32_t element = 0)
{
  interp_buffer b;
  b.binding = binding;
  b.element = element;
  b.bytes = std::move(bytes);
  return b;
}

// Translates a glslang compute shader, validates it and runs it over one workgroup.
interp_result run_compute(const std::string &glsl, interp_config config)
{
  nir_shader_ir *shader = spv_glsl_compute_shader(glsl);
  if (!shader)
    return {};
  for (unsigned i = 0; i < 3; i++)
    config.workgroup_size[i] = shader->info.workgroup_size[i];
  interp_result r = interp_run(shader, config);
  EXPECT_EQ(r.status, interp_ok) << r.message << "\n" << spv_print_shader(shader);
  memctx_free(shader);
  return r;
}

std::vector<uint32_t> ssbo_u32(const interp_result &r, uint32_t binding, uint32_t element = 0)
{
  for (const interp_buffer &b : r.ssbos)
    if (b.binding == binding && b.element == element)
      return values_of<uint32_t>(b.bytes);
  return {};
}

TEST(SpirvVariables, StorageBufferComputeShadersRunLikeTheirSource)
{
  // values[i] *= 2 over eight lanes.
  {
    interp_config c;
    c.ssbos.push_back(buffer(0, bytes_of(std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8})));
    interp_result r = run_compute(R"(#version 450
layout(local_size_x = 8) in;
layout(std430, binding = 0) buffer Data { float values[]; } data;
void main() { data.values[gl_GlobalInvocationID.x] *= 2.0; })",
                                  c);
    ASSERT_EQ(r.ssbos.size(), 1u);
    EXPECT_EQ(values_of<float>(r.ssbos[0].bytes),
              (std::vector<float>{2, 4, 6, 8, 10, 12, 14, 16}));
  }
  // A struct of a vector, a count and an array, with a uniform block and push constants.
  {
    interp_config c;
    c.ubos.push_back(buffer(1, bytes_of(std::vector<uint32_t>{3, 0, 0, 0, 10, 20, 30, 40})));
    c.push_constants = bytes_of(std::vector<uint32_t>{100});
    // v at 0, count at 16, data from 20 (std430): four elements fit in 36 bytes.
    c.ssbos.push_back(buffer(0, std::vector<uint8_t>(36)));
    interp_result r = run_compute(R"(#version 450
layout(local_size_x = 4) in;
layout(std140, binding = 1) uniform U { uint scale; uvec4 add; } u;
layout(push_constant) uniform P { uint bias; } pc;
layout(std430, binding = 0) buffer Out { uvec4 v; uint count; uint data[]; } o;
void main() {
  uint i = gl_LocalInvocationIndex;
  o.data[i] = u.scale * i + pc.bias + u.add[i];
  if (i == 0u) { o.v = uvec4(u.add[3], u.add[2], u.add[1], u.add[0]); o.count = uint(o.data.length()); }
})",
                                  c);
    const std::vector<uint32_t> out = ssbo_u32(r, 0);
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.begin() + 4),
              (std::vector<uint32_t>{40, 30, 20, 10}));
    EXPECT_EQ(out[4], 4u); // the runtime array holds four elements
    EXPECT_EQ(std::vector<uint32_t>(out.begin() + 5, out.end()),
              (std::vector<uint32_t>{110, 123, 136, 149}));
  }
  // Shared memory exchanged over a barrier.
  {
    interp_config c;
    c.ssbos.push_back(buffer(0, std::vector<uint8_t>(8 * 4)));
    interp_result r = run_compute(R"(#version 450
layout(local_size_x = 8) in;
shared uint s[8];
layout(std430, binding = 0) buffer Out { uint v[]; } o;
void main() {
  uint i = gl_LocalInvocationID.x;
  s[i] = i * i;
  barrier();
  o.v[i] = s[7u - i];
})",
                                  c);
    EXPECT_EQ(ssbo_u32(r, 0), (std::vector<uint32_t>{49, 36, 25, 16, 9, 4, 1, 0}));
  }
  // A two-dimensional array of buffers: the resource index of [i][j] is i * 3 + j.
  {
    interp_config c;
    for (uint32_t e = 0; e < 12; e++)
      c.ssbos.push_back(buffer(2, std::vector<uint8_t>(4), e));
    interp_result r = run_compute(R"(#version 450
layout(local_size_x = 12) in;
layout(std430, binding = 2) buffer B { uint v; } bufs[4][3];
void main() {
  uint i = gl_LocalInvocationIndex;
  bufs[i / 3u][i % 3u].v = i + 100u;
})",
                                  c);
    for (uint32_t e = 0; e < 12; e++)
      EXPECT_EQ(ssbo_u32(r, 2, e), std::vector<uint32_t>{e + 100}) << "element " << e;
  }
  // Vector components by a dynamic index, a matrix in a buffer and a function-local array.
  {
    interp_config c;
    c.ssbos.push_back(buffer(0, bytes_of(std::vector<float>{1, 2, 3, 4})));
    c.ssbos.push_back(buffer(1, std::vector<uint8_t>(4 * 4)));
    interp_result r = run_compute(R"(#version 450
layout(local_size_x = 4) in;
layout(std430, binding = 0) buffer M { mat2 m; } mb;
layout(std430, binding = 1) buffer Out { float v[]; } o;
void main() {
  uint i = gl_LocalInvocationIndex;
  vec4 t = vec4(10.0, 20.0, 30.0, 40.0);
  t[i] += 1.0;
  float local[4] = float[4](0.5, 1.5, 2.5, 3.5);
  o.v[i] = t[i] + mb.m[i >> 1u][i & 1u] + local[3u - i];
})",
                                  c);
    const std::vector<float> out = values_of<float>(r.ssbos.size() > 1 ? r.ssbos[1].bytes
                                                                       : std::vector<uint8_t>{});
    EXPECT_EQ(out, (std::vector<float>{11 + 1 + 3.5f, 21 + 2 + 2.5f, 31 + 3 + 1.5f,
                                       41 + 4 + 0.5f}));
  }
}

// ---- Modules in assembly ------------------------------------------------------------------

const char *const common_types = R"(
%void = OpTypeVoid
%fn = OpTypeFunction %void
%int = OpTypeInt 32 1
%uint = OpTypeInt 32 0
%float = OpTypeFloat 32
%bool = OpTypeBool
%v4f = OpTypeVector %float 4
%i0 = OpConstant %int 0
%i1 = OpConstant %int 1
%i5 = OpConstant %int 5
%u0 = OpConstant %uint 0
%f1 = OpConstant %float 1
)";

struct variable_case {
  const char *name;
  std::string head;  // capabilities, memory model, entry point and modes
  std::string decorations;
  std::string body;  // types, variables and the main function
  unsigned stage;
  bool accepted;
  const char *message; // a message of the translation, or "" for none to look for
  const char *ir;      // a piece of the IR printer's text, or "" (accepted cases)
};

std::string compute_main(const std::string &body)
{
  return "%main = OpFunction %void None %fn\n%entry = OpLabel\n" + body +
         "OpReturn\nOpFunctionEnd\n";
}

void run_cases(const std::vector<variable_case> &cases, const std::string &target = "spv1.5")
{
  for (const variable_case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t> words =
      spv_assemble((c.head.empty() ? std::string(spv_compute_head) : c.head) + c.decorations +
                     common_types + c.body,
                   target);
    ASSERT_FALSE(words.empty());
    spv_run run;
    run.use_buffer_formats();
    nir_shader_ir *shader = run.translate_shader(words, c.stage);
    EXPECT_EQ(run.accepted, c.accepted) << run.all_text();
    if (*c.message) {
      EXPECT_TRUE(run.mentions(c.message)) << run.all_text();
    }
    if (shader) {
      EXPECT_EQ(spv_cfg_validate(shader), "");
      const std::string text = spv_print_shader(shader);
      if (*c.ir) {
        EXPECT_NE(text.find(c.ir), std::string::npos) << text;
      }
      memctx_free(shader);
    }
  }
}

TEST(SpirvVariables, StorageClassesAndInitializers)
{
  const std::string block = "OpDecorate %S Block\nOpMemberDecorate %S 0 Offset 0\n";
  const std::string no_block = "OpMemberDecorate %S 0 Offset 0\n";
  const std::string ssbo = "%S = OpTypeStruct %uint\n%ps = OpTypePointer StorageBuffer %S\n"
                           "%buf = OpVariable %ps StorageBuffer\n";
  const std::string vp_head = R"(
OpCapability Shader
OpCapability VariablePointersStorageBuffer
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main" %buf
OpExecutionMode %main LocalSize 1 1 1
)";
  const std::string ssbo_head = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main" %buf
OpExecutionMode %main LocalSize 1 1 1
)";
  const std::string wg_head = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main" %wg
OpExecutionMode %main LocalSize 1 1 1
)";
  std::vector<variable_case> cases = {
    {"storage buffer of a block", ssbo_head, block, ssbo + compute_main(""), 5, true, "",
     "decl_var ssbo"},
    {"storage buffer without Block", ssbo_head, no_block, ssbo + compute_main(""), 5, false,
     "Variables in the StorageBuffer storage class must have a struct type with the Block "
     "decoration",
     ""},
    {"storage buffer without Block and variable pointers", vp_head, no_block,
     ssbo + compute_main(""), 5, true,
     "Variables in the StorageBuffer storage class must have a struct type with the Block "
     "decoration",
     "decl_var ssbo"},
    {"physical storage buffer variable",
     "OpCapability Shader\nOpCapability PhysicalStorageBufferAddresses\nOpMemoryModel "
     "PhysicalStorageBuffer64 GLSL450\nOpEntryPoint GLCompute %main \"main\" %buf\n"
     "OpExecutionMode %main LocalSize 1 1 1\n",
     block,
     "%S = OpTypeStruct %uint\n%ps = OpTypePointer PhysicalStorageBuffer %S\n"
     "%buf = OpVariable %ps PhysicalStorageBuffer\n" + compute_main(""),
     5, false, "Cannot create a variable with the PhysicalStorageBuffer storage class", ""},
    {"workgroup null initializer", wg_head, "",
     "%arr = OpTypeArray %uint %i5\n%pw = OpTypePointer Workgroup %arr\n"
     "%null = OpConstantNull %arr\n%wg = OpVariable %pw Workgroup %null\n" + compute_main(""),
     5, true, "", "decl_var shared"},
    {"workgroup non-null initializer", wg_head, "",
     "%pw = OpTypePointer Workgroup %uint\n%wg = OpVariable %pw Workgroup %u0\n" +
       compute_main(""),
     5, false, "can only have OpConstantNull as initializer", ""},
    {"function initializer", "", "",
     "%pf = OpTypePointer Function %uint\n" +
       compute_main("%v = OpVariable %pf Function %u0\n%x = OpLoad %uint %v\n"),
     5, true, "", ""},
  };
  // Shader inputs of 4096 array elements (the most any interface could need) and of 4097, as
  // arrays of arrays: the longer one is refused, not expanded into a tree of branches.
  for (const auto &[outer, accepted] : {std::pair{"%c1024", true}, {"%c1025", false}}) {
    const std::string vs_head = "OpCapability Shader\nOpMemoryModel Logical GLSL450\n"
                                "OpEntryPoint Vertex %main \"main\" %in\n";
    cases.push_back(
      {accepted ? "input of 4096 elements" : "input of 4100 elements", vs_head,
       "OpDecorate %in Location 0\n",
       "%c4 = OpConstant %uint 4\n%c1024 = OpConstant %uint 1024\n"
       "%c1025 = OpConstant %uint 1025\n%inner = OpTypeArray %float %c4\n"
       "%arr = OpTypeArray %inner " + std::string(outer) + "\n"
       "%pi = OpTypePointer Input %arr\n%in = OpVariable %pi Input\n" + compute_main(""),
       0, accepted, accepted ? "" : "has more than 4096 array elements", ""});
  }
  // A Location on a built-in system value is ignored, whichever order the decorations come
  // in: the variable's location field names the system value. (Decorations apply last first:
  // only when the Location comes first does it meet a system value and warn.)
  for (const auto &[decorations, message] :
       {std::pair{"OpDecorate %fc Location 3\nOpDecorate %fc BuiltIn FragCoord\n",
                  "on a built-in variable is ignored"},
        {"OpDecorate %fc BuiltIn FragCoord\nOpDecorate %fc Location 15597313\n", ""}}) {
    cases.push_back(
      {decorations,
       "OpCapability Shader\nOpMemoryModel Logical GLSL450\n"
       "OpEntryPoint Fragment %main \"main\" %fc\nOpExecutionMode %main OriginUpperLeft\n",
       decorations,
       "%pi = OpTypePointer Input %v4f\n%fc = OpVariable %pi Input\n" +
         compute_main("%x = OpLoad %v4f %fc\n"),
       4, true, message, "SYSTEM_VALUE_FRAG_COORD"});
  }
  run_cases(cases);
}

// The tessellation levels as a tessellation evaluation shader reads them: arrays of four outer
// and two inner 32-bit floats are taken, any other length or element type is refused (the passes
// that make vectors of them would index a scalar).
TEST(SpirvVariables, TessellationLevelsAreArraysOfTheirLength)
{
  const std::string head = "OpCapability Shader\nOpCapability Tessellation\nOpMemoryModel Logical GLSL450\n"
                           "OpEntryPoint TessellationEvaluation %main \"main\" %tl\n"
                           "OpExecutionMode %main Triangles\n";
  const struct {
    const char *builtin, *length, *element;
    bool accepted;
  } rows[] = {
    {"TessLevelOuter", "4", "%float", true},  {"TessLevelInner", "2", "%float", true},
    {"TessLevelOuter", "1", "%float", false}, {"TessLevelOuter", "5", "%float", false},
    {"TessLevelInner", "4", "%float", false}, {"TessLevelOuter", "4", "%uint", false},
  };
  std::vector<variable_case> cases;
  for (const auto &r : rows) {
    const std::string decorations = std::string("OpDecorate %tl Patch\nOpDecorate %tl BuiltIn ") + r.builtin + "\n";
    const std::string body = std::string("%n = OpConstant %uint ") + r.length + "\n%arr = OpTypeArray " + r.element +
                             " %n\n%pa = OpTypePointer Input %arr\n%pe = OpTypePointer Input " + r.element +
                             "\n%tl = OpVariable %pa Input\n" +
                             compute_main("%p = OpAccessChain %pe %tl %u0\n%x = OpLoad " + std::string(r.element) + " %p\n");
    cases.push_back({r.builtin, head, decorations, body, 2, r.accepted, r.accepted ? "" : "must be an array of", ""});
  }
  run_cases(cases);
}

TEST(SpirvVariables, InterfaceFilterByVersion)
{
  // A Private variable missing from the interface is made in SPIR-V 1.3 and skipped from 1.4
  // on, so that using it names an id that was never written.
  const std::string body = "%pp = OpTypePointer Private %uint\n%priv = OpVariable %pp Private\n" +
                           compute_main("%x = OpLoad %uint %priv\n");
  const std::vector<variable_case> cases = {
    {"private variable outside the interface", "", "", body, 5, true, "", ""}};
  run_cases(cases, "spv1.3");
  const std::vector<variable_case> skipped = {
    {"private variable outside the interface, 1.4", "", "", body, 5, false,
     "is the wrong kind of value: expected 'pointer' OR null constant", ""}};
  run_cases(skipped, "spv1.4");
}

TEST(SpirvVariables, AccessChainsLoadsAndStores)
{
  const std::string pf = "%S = OpTypeStruct %uint %float\n%pS = OpTypePointer Function %S\n"
                         "%pu = OpTypePointer Function %uint\n%pv = OpTypePointer Function %v4f\n"
                         "%pfl = OpTypePointer Function %float\n";
  const std::vector<variable_case> cases = {
    // The member index comes from the module and is checked before the struct is read.
    {"member index past the struct", "", "", pf + compute_main("%v = OpVariable %pS Function\n"
                                                                "%p = OpAccessChain %pu %v %i5\n"),
     5, false, "Access-chain member index 5 is out of range for a struct of 2 members", ""},
    {"negative member index", "", "",
     pf + "%im1 = OpConstant %int -1\n" +
       compute_main("%v = OpVariable %pS Function\n%p = OpAccessChain %pu %v %im1\n"),
     5, false, "Access-chain member index -1 is out of range for a struct of 2 members", ""},
    {"member index by id", "", "",
     pf + "%pi = OpTypePointer Function %int\n" +
       compute_main("%v = OpVariable %pS Function\n%i = OpVariable %pi Function\n"
                    "%k = OpLoad %int %i\n%p = OpAccessChain %pu %v %k\n"),
     5, false, "deref_chain->link[idx].mode == vtn_access_mode_literal", ""},
    {"result type that does not match", "", "",
     pf + compute_main("%v = OpVariable %pS Function\n%p = OpAccessChain %pu %v %i1\n"), 5,
     false, "must point to the type it reaches", ""},
    {"component past a vector reads undefined", "", "",
     pf + "%u5 = OpConstant %uint 5\n" +
       compute_main("%v = OpVariable %pv Function\n%p = OpAccessChain %pfl %v %u5\n"
                    "%x = OpLoad %float %p\nOpStore %p %f1\n"),
     5, true, "", ""},
    {"store of an integer to a bool", "", "",
     pf + "%pb = OpTypePointer Function %bool\n%u1 = OpConstant %uint 1\n" +
       compute_main("%v = OpVariable %pb Function\nOpStore %v %u1 Aligned 4\n"),
     5, true, "OpStore of value of type OpTypeInt to a pointer to type OpTypeBool", "ine"},
    {"make-available on a load", "OpCapability Shader\nOpCapability VulkanMemoryModel\n"
                                 "OpMemoryModel Logical Vulkan\nOpEntryPoint GLCompute %main "
                                 "\"main\"\nOpExecutionMode %main LocalSize 1 1 1\n",
     "", pf + "%scope = OpConstant %uint 1\n" +
           compute_main("%v = OpVariable %pu Function\n"
                        "%x = OpLoad %uint %v MakePointerAvailable|NonPrivatePointer %scope\n"),
     5, false, "dest_scope", ""},
    {"copy of a value with another result type", "", "",
     pf + "%uint2 = OpTypeInt 32 0\n" + compute_main("%x = OpCopyObject %uint2 %u0\n"), 5, false,
     "Result Type must equal Operand type", ""},
  };
  run_cases(cases);
}

TEST(SpirvVariables, ComponentLoadsAndStoresRunInTheInterpreter)
{
  // A component past the vector reads an undefined value and a store to it changes nothing;
  // a dynamic component index selects through the bcsel tree.
  interp_config c;
  c.ssbos.push_back(buffer(0, std::vector<uint8_t>(8 * 4)));
  interp_result r = run_compute(R"(#version 450
layout(local_size_x = 8) in;
layout(std430, binding = 0) buffer Out { float v[]; } o;
void main() {
  uint i = gl_LocalInvocationIndex;
  vec3 t = vec3(float(i), 2.0 * float(i), 3.0 * float(i));
  t[i % 3u] = -1.0;
  o.v[i] = t[(i + 1u) % 3u] + t[i % 3u];
})",
                                c);
  std::vector<float> want;
  for (int i = 0; i < 8; i++) {
    float t[3] = {(float)i, 2.0f * i, 3.0f * i};
    t[i % 3] = -1.0f;
    want.push_back(t[(i + 1) % 3] + t[i % 3]);
  }
  EXPECT_EQ(values_of<float>(r.ssbos.empty() ? std::vector<uint8_t>{} : r.ssbos[0].bytes), want);
}

} // namespace

namespace {

struct builtin_row {
  uint32_t builtin;
  unsigned stage;
  uint32_t mode_in;   // the variable's IR mode before the decoration
  int32_t location;   // the location afterwards (the numbers of the IR core's enumerations)
  uint32_t mode_out;  // the IR mode afterwards
};

// Applies one decoration to a blank data record of the mode in a translator of the stage.
bool apply_decoration(unsigned stage, uint32_t decoration, uint32_t operand, nir_var_data *data,
                      std::string *messages, bool viewport_layer = false)
{
  spv_run run;
  spirv_capabilities caps = *vtn_implemented_caps();
  spirv_capabilities_set(&caps, SpvCapabilityShaderViewportIndexLayerEXT, viewport_layer);
  run.options.capabilities = &caps;
  const std::vector<uint32_t> words = spv_assemble(
    "OpCapability Shader\nOpCapability Geometry\nOpCapability Tessellation\n"
    "OpMemoryModel Logical GLSL450\n" +
    std::string(stage == 4 ? "OpEntryPoint Fragment %main \"main\"\nOpExecutionMode %main "
                             "OriginUpperLeft\n"
                           : stage == 5 ? "OpEntryPoint GLCompute %main \"main\"\n"
                                          "OpExecutionMode %main LocalSize 1 1 1\n"
                           : stage == 3 ? "OpEntryPoint Geometry %main \"main\"\n"
                                          "OpExecutionMode %main Triangles\nOpExecutionMode "
                                          "%main OutputVertices 3\nOpExecutionMode %main "
                                          "OutputTriangleStrip\n"
                           : stage == 2 ? "OpEntryPoint TessellationEvaluation %main \"main\"\n"
                                          "OpExecutionMode %main Triangles\n"
                                        : "OpEntryPoint Vertex %main \"main\"\n") +
    "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%main = OpFunction %void None %fn\n"
    "%l = OpLabel\nOpReturn\nOpFunctionEnd\n");
  EXPECT_FALSE(words.empty());
  const bool ok = spv_with_sections(run, words, stage, [&](vtn_translator *b) {
    vtn_variable v = {};
    v.attachment_index = -1;
    v.first_location = -1;
    vtn_decoration dec = {};
    dec.scope = VTN_DEC_DECORATION;
    dec.num_operands = 1;
    dec.operands = &operand;
    dec.decoration = decoration;
    vtn_apply_var_data_decoration(b, &v, data, &dec);
  });
  *messages = run.all_text();
  return ok;
}

TEST(SpirvVariables, BuiltInsTakeTheIrNumbers)
{
  const uint32_t in = nir_var_shader_in, out = nir_var_shader_out, sys = nir_var_system_value;
  // Locations as numbers: each must equal the IR core's enumerator the code names.
  const builtin_row rows[] = {
    {0, 0, out, 0, out},        // Position
    {1, 0, out, 12, out},       // PointSize
    {3, 0, out, 17, out},       // ClipDistance
    {4, 0, out, 19, out},       // CullDistance
    {7, 3, out, 21, out},       // PrimitiveId written by a geometry shader
    {7, 4, in, 37, sys},        // PrimitiveId read
    {9, 4, in, 33, sys},        // Layer in a fragment shader
    {9, 3, out, 22, out},       // Layer in a geometry shader
    {10, 4, in, 23, in},        // ViewportIndex read by a fragment shader
    {11, 2, in, 26, in},        // TessLevelOuter
    {12, 2, in, 27, in},        // TessLevelInner
    {15, 4, in, 19, sys},       // FragCoord
    {16, 4, in, 25, sys},       // PointCoord
    {20, 4, out, 3, out},       // SampleMask written
    {20, 4, in, 32, sys},       // SampleMask read
    {22, 4, out, 0, out},       // FragDepth
    {5014, 4, out, 1, out},     // FragStencilRefEXT
    {42, 0, in, 9, sys},        // VertexIndex
    {43, 0, in, 11, sys},       // InstanceIndex
    {24, 5, in, 50, sys},       // NumWorkgroups
    {25, 5, in, 51, sys},       // WorkgroupSize
    {26, 5, in, 47, sys},       // WorkgroupId
    {27, 5, in, 42, sys},       // LocalInvocationId
    {28, 5, in, 44, sys},       // GlobalInvocationId
    {29, 5, in, 43, sys},       // LocalInvocationIndex
    {36, 5, in, 0, sys},        // SubgroupSize
    {38, 5, in, 7, sys},        // NumSubgroups
    {40, 5, in, 8, sys},        // SubgroupId
    {41, 5, in, 1, sys},        // SubgroupLocalInvocationId
    {4416, 5, in, 2, sys},      // SubgroupEqMask
    {4420, 5, in, 6, sys},      // SubgroupLtMask
    {4424, 0, in, 14, sys},     // BaseVertex in Vulkan: the first vertex
    {4425, 0, in, 16, sys},     // BaseInstance
    {4426, 0, in, 17, sys},     // DrawIndex
    {4438, 0, in, 55, sys},     // DeviceIndex
    {4440, 0, in, 56, sys},     // ViewIndex
    {17, 4, in, 27, sys},       // FrontFacing
    {18, 4, in, 29, sys},       // SampleId
    {19, 4, in, 30, sys},       // SamplePosition
    {23, 4, in, 34, sys},       // HelperInvocation
    {13, 2, in, 35, sys},       // TessCoord
    {14, 2, in, 36, sys},       // PatchVertices
    {8, 3, in, 18, sys},        // InvocationId
    {4995, 4, in, 59, sys},     // BaryCoordSmoothAMD
    {4996, 4, in, 61, sys},     // BaryCoordSmoothCentroidAMD
    {4997, 4, in, 60, sys},     // BaryCoordSmoothSampleAMD
    {5286, 4, in, 67, sys},     // BaryCoordKHR
    {5287, 4, in, 68, sys},     // BaryCoordNoPerspKHR
    {4444, 4, in, 90, sys},     // ShadingRateKHR
    {5327, 5, in, 82, sys},     // InstanceCustomIndexKHR
  };
  for (const builtin_row &r : rows) {
    SCOPED_TRACE("BuiltIn " + std::to_string(r.builtin) + " in stage " + std::to_string(r.stage));
    nir_var_data data = {};
    data.mode_word = r.mode_in;
    std::string messages;
    ASSERT_TRUE(apply_decoration(r.stage, SpvDecorationBuiltIn, r.builtin, &data, &messages))
      << messages;
    EXPECT_EQ(data.location, r.location);
    EXPECT_EQ(nir_var_mode(&data), r.mode_out);
  }
  // Flat interpolation for a ViewportIndex input, compact clip distances.
  nir_var_data data = {};
  data.mode_word = in;
  std::string messages;
  ASSERT_TRUE(apply_decoration(4, SpvDecorationBuiltIn, 10, &data, &messages));
  EXPECT_EQ((data.qualifiers & NIR_VAR_INTERP_MASK) >> NIR_VAR_INTERP_SHIFT, 2u);
  data = {};
  data.mode_word = out;
  ASSERT_TRUE(apply_decoration(0, SpvDecorationBuiltIn, 3, &data, &messages));
  EXPECT_TRUE(data.layout_flags & NIR_VAR_COMPACT);

  // Layer in a vertex shader needs ShaderViewportIndexLayerEXT.
  data = {};
  data.mode_word = out;
  EXPECT_FALSE(apply_decoration(0, SpvDecorationBuiltIn, 9, &data, &messages));
  EXPECT_NE(messages.find("invalid stage for SpvBuiltInLayer"), std::string::npos) << messages;
  data = {};
  data.mode_word = out;
  EXPECT_TRUE(apply_decoration(0, SpvDecorationBuiltIn, 9, &data, &messages, true)) << messages;
  EXPECT_EQ(data.location, 22);
  // The sample inputs and the helper flag exist only in fragment shaders; a written sample mask
  // is no input.
  for (const uint32_t builtin : {18u, 19u, 20u, 23u}) {
    data = {};
    data.mode_word = in;
    messages.clear();
    EXPECT_FALSE(apply_decoration(5, SpvDecorationBuiltIn, builtin, &data, &messages)) << builtin;
    EXPECT_NE(messages.find("invalid stage for SpvBuiltIn"), std::string::npos) << messages;
  }
  // A system value cannot be an output; an unknown built-in is refused by name.
  data = {};
  data.mode_word = out;
  EXPECT_FALSE(apply_decoration(5, SpvDecorationBuiltIn, 28, &data, &messages));
  data = {};
  data.mode_word = in;
  EXPECT_FALSE(apply_decoration(5, SpvDecorationBuiltIn, 6000, &data, &messages));
  EXPECT_NE(messages.find("Unsupported builtin: unknown (6000)"), std::string::npos) << messages;
}

TEST(SpirvVariables, DecorationsOfVariables)
{
  // Locations by the kind of variable, alignments, interface blocks and inline samplers, all
  // through whole modules.
  const std::string frag_head = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %o
OpExecutionMode %main OriginUpperLeft
)";
  const std::string vert_head = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Vertex %main "main" %a %blk
)";
  const std::string tesc_head = R"(
OpCapability Shader
OpCapability Tessellation
OpMemoryModel Logical GLSL450
OpEntryPoint TessellationControl %main "main" %pv
OpExecutionMode %main OutputVertices 3
)";
  const std::string private_head = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main" %p
OpExecutionMode %main LocalSize 1 1 1
)";
  const std::string kernel_head = R"(
OpCapability Addresses
OpCapability Kernel
OpCapability LiteralSampler
OpMemoryModel Physical64 OpenCL
OpEntryPoint Kernel %main "main"
)";
  const std::vector<variable_case> cases = {
    {"fragment output location", frag_head, "OpDecorate %o Location 3\n",
     "%po = OpTypePointer Output %v4f\n%o = OpVariable %po Output\n" + compute_main(""), 4,
     true, "", "(FRAG_RESULT_DATA3"},
    {"vertex input location and an output block", vert_head,
     "OpDecorate %a Location 3\nOpDecorate %B Block\nOpMemberDecorate %B 0 BuiltIn Position\n"
     "OpMemberDecorate %B 1 Location 2\n",
     "%pa = OpTypePointer Input %v4f\n%a = OpVariable %pa Input\n%B = OpTypeStruct %v4f %v4f\n"
     "%pb = OpTypePointer Output %B\n%blk = OpVariable %pb Output\n" + compute_main(""),
     0, true, "", "VERT_ATTRIB_GENERIC3"},
    {"patch output location 33 and past the patch slots", tesc_head,
     "OpDecorate %pv Patch\nOpDecorate %pv Location 1\n",
     "%pp = OpTypePointer Output %v4f\n%pv = OpVariable %pp Output\n" + compute_main(""), 1,
     true, "", "VARYING_SLOT_PATCH1"},
    {"patch output at a location of the patch slots", tesc_head,
     "OpDecorate %pv Patch\nOpDecorate %pv Location 32\n",
     "%pp = OpTypePointer Output %v4f\n%pv = OpVariable %pp Output\n" + compute_main(""), 1,
     false, "data[i].location < VARYING_SLOT_PATCH0", ""},
    {"location on a private variable", private_head, "OpDecorate %p Location 1\n",
     "%pp = OpTypePointer Private %uint\n%p = OpVariable %pp Private\n" + compute_main(""), 5,
     true, "Location must be on input, output, uniform, sampler or image variable", ""},
    {"alignment that is no power of two", private_head, "OpDecorate %p Alignment 12\n",
     "%pp = OpTypePointer Private %uint\n%p = OpVariable %pp Private\n" + compute_main(""), 5,
     true, "Alignment of 12 specified, which not a power of two, using 4 instead", ""},
  };
  run_cases(cases);

  // An inline sampler keeps three bits of its addressing mode (9 stores 1).
  std::vector<uint32_t> words = spv_assemble(kernel_head + common_types +
                                             "%st = OpTypeSampler\n"
                                             "%smp = OpConstantSampler %st Repeat 1 Linear\n" +
                                             compute_main(""));
  ASSERT_FALSE(words.empty());
  for (size_t i = 5; i < words.size(); i += words[i] >> 16) {
    if ((words[i] & 0xffff) == SpvOpConstantSampler)
      words[i + 3] = 9;
  }
  spv_run run;
  run.use_buffer_formats();
  run.options.environment = NIR_SPIRV_OPENCL;
  EXPECT_TRUE(spv_with_sections(run, words, ZORN_SHADER_KERNEL, [](vtn_translator *b) {
    bool found = false;
    for (nir_seq_link *l = nir_seq_list_first(&b->shader->variables); l; l = nir_seq_link_next(l)) {
      const nir_variable *var = nir_link_owner<nir_variable>(l);
      if (var->data.format_or_sampler & 0x1) {
        found = true;
        EXPECT_EQ((var->data.format_or_sampler >> 1) & 7, 1u);
        EXPECT_EQ((var->data.format_or_sampler >> 4) & 1, 1u);
        EXPECT_EQ((var->data.format_or_sampler >> 5) & 1, 1u);
      }
    }
    EXPECT_TRUE(found);
  })) << run.all_text();
}

TEST(SpirvVariables, KernelEntryWrapper)
{
  // A kernel with parameters gets a wrapper named after it that reads each argument from a
  // variable at the argument's driver location; one without keeps its own function.
  const std::string head = R"(
OpCapability Addresses
OpCapability Kernel
OpCapability Int64
OpMemoryModel Physical64 OpenCL
OpEntryPoint Kernel %main "main"
)";
  const std::string types = R"(
%void = OpTypeVoid
%uint = OpTypeInt 32 0
%S = OpTypeStruct %uint %uint
%pg = OpTypePointer CrossWorkgroup %uint
%pw = OpTypePointer Workgroup %uint
%fn = OpTypeFunction %void %uint %S %pg %pw
%main = OpFunction %void None %fn
%x = OpFunctionParameter %uint
%s = OpFunctionParameter %S
%g = OpFunctionParameter %pg
%w = OpFunctionParameter %pw
%l = OpLabel
OpStore %g %x
OpReturn
OpFunctionEnd
)";
  const std::vector<uint32_t> words = spv_assemble(head + types);
  ASSERT_FALSE(words.empty());
  spv_run run;
  run.use_buffer_formats();
  run.options.environment = NIR_SPIRV_OPENCL;
  nir_shader_ir *shader = run.translate_shader(words, ZORN_SHADER_KERNEL);
  ASSERT_TRUE(shader) << run.all_text();
  EXPECT_EQ(spv_cfg_validate(shader), "");
  const std::string text = spv_print_shader(shader);
  EXPECT_NE(text.find("decl_function __wrapped_main () (entrypoint)"), std::string::npos) << text;
  EXPECT_TRUE(shader->info.kernel_workgroup_pointer_args);
  unsigned uniforms = 0;
  for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
    nir_variable *var = nir_link_owner<nir_variable>(l);
    if (nir_var_mode(&var->data) == nir_var_uniform) {
      EXPECT_EQ(var->data.driver_location, uniforms++);
    }
  }
  EXPECT_EQ(uniforms, 4u);
  memctx_free(shader);

  const std::vector<uint32_t> plain = spv_assemble(head + R"(
%void = OpTypeVoid
%fn = OpTypeFunction %void
%main = OpFunction %void None %fn
%l = OpLabel
OpReturn
OpFunctionEnd
)");
  shader = run.translate_shader(plain, ZORN_SHADER_KERNEL);
  ASSERT_TRUE(shader) << run.all_text();
  EXPECT_NE(spv_print_shader(shader).find("decl_function main () (entrypoint)"),
            std::string::npos);
  memctx_free(shader);
}

} // namespace

namespace {

TEST(SpirvVariables, PointerDifferences)
{
  // The byte difference of two workgroup pointers divided by the element size; a pointee of
  // no size is refused instead of dividing by zero.
  const std::string head = R"(
OpCapability Shader
OpCapability VariablePointers
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main" %wg
OpExecutionMode %main LocalSize 1 1 1
)";
  const std::string arr = "%arr = OpTypeArray %uint %i5\n%pw = OpTypePointer Workgroup %arr\n"
                          "%pu = OpTypePointer Workgroup %uint\n%wg = OpVariable %pw Workgroup\n"
                          "%i3 = OpConstant %int 3\n";
  const std::vector<variable_case> cases = {
    {"difference of two elements", head, "",
     arr + compute_main("%a = OpAccessChain %pu %wg %i3\n%c = OpAccessChain %pu %wg %i1\n"
                        "%d = OpPtrDiff %int %a %c\n%e = OpPtrEqual %bool %a %c\n"),
     5, true, "", ""},
    {"difference of pointers to an empty struct", head, "",
     "%E = OpTypeStruct\n%pe = OpTypePointer Workgroup %E\n%wg = OpVariable %pe Workgroup\n" +
       compute_main("%d = OpPtrDiff %int %wg %wg\n"),
     5, false, "OpPtrDiff of pointers to a type of no size", ""},
  };
  run_cases(cases);
}

TEST(SpirvVariables, PointerAccessChainsOnAVariableStepItFirst)
{
  // The element operand of a pointer access chain applies to the variable itself; the next
  // index selects within the array.
  const std::vector<uint32_t> words = spv_assemble(R"(OpCapability Addresses
OpCapability Kernel
OpCapability Int8
OpCapability Int64
OpMemoryModel Physical64 OpenCL
OpEntryPoint Kernel %main "main"
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%uchar = OpTypeInt 8 0
%ulong = OpTypeInt 64 0
%ul0 = OpConstant %ulong 0
%ul1 = OpConstant %ulong 1
%u2 = OpConstant %uint 2
%arr = OpTypeArray %uchar %u2
%parr = OpTypePointer UniformConstant %arr
%pc = OpTypePointer UniformConstant %uchar
%c7 = OpConstant %uchar 7
%init = OpConstantComposite %arr %c7 %c7
%s = OpVariable %parr UniformConstant %init
%main = OpFunction %void None %fn
%l = OpLabel
%p = OpInBoundsPtrAccessChain %pc %s %ul0 %ul1
%x = OpLoad %uchar %p
OpReturn
OpFunctionEnd
)", "spv1.2");
  ASSERT_FALSE(words.empty());
  spv_run run;
  run.options.environment = NIR_SPIRV_OPENCL;
  run.use_buffer_formats();
  std::vector<uint32_t> chain; // deref types from the load back to the variable
  std::vector<uint64_t> indices;
  run.accepted = spv_with_bodies(run, words, ZORN_SHADER_KERNEL, [&](vtn_translator *b) {
    for (nir_seq_link *fl = nir_seq_list_first(&b->shader->functions); fl; fl = nir_seq_link_next(fl)) {
      nir_func_record *fn = nir_link_owner<nir_func_record>(fl);
      if (!fn->impl)
        continue;
      nir_impl_walk_insns(fn->impl, [&](nir_bblock *, nir_insn *insn) {
        nir_intrinsic_insn *in = nir_insn_as_intrinsic_of(insn, nir_intrinsic_load_deref);
        if (!in)
          return;
        for (nir_deref_insn *d = nir_value_deref(in->src[0].value); d; d = nir_deref_parent(d)) {
          chain.push_back(d->deref_type);
          uint64_t k = 0;
          if ((d->deref_type == nir_deref_type_array || d->deref_type == nir_deref_type_ptr_as_array) &&
              nir_value_const_u64(d->arr.index.value, &k))
            indices.push_back(k);
        }
      });
    }
  });
  ASSERT_TRUE(run.accepted) << run.all_text();
  ASSERT_GE(chain.size(), 3u);
  EXPECT_EQ(chain[0], (uint32_t)nir_deref_type_array);
  EXPECT_EQ(chain[1], (uint32_t)nir_deref_type_ptr_as_array);
  EXPECT_EQ(chain.back(), (uint32_t)nir_deref_type_var);
  EXPECT_EQ(indices, (std::vector<uint64_t>{1, 0}));
}

} // namespace
