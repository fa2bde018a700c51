// Execution modes of the entry point: the (mode x stage) table, float-control conflicts, and
// the workgroup size from LocalSize, LocalSizeId and the WorkgroupSize built-in.
#include <gtest/gtest.h>

#include "compiler/ir/shader_enums.h"
#include "spirv_test_util.h"

namespace {

// Assembles tiny SPIR-V modules that hold an entry point and its execution modes but no function
// body, and checks what the translator makes of them. Both tests feed their tables through
// run_modes, which joins the shared header, the entry point line and the case's own text, then has
// the module's sections read. The first test compares acceptance and message with the table; the
// second passes a callback that reads the shader information from the translator it is handed. A
// case's stage must agree with its execution model, as with Fragment and 4, because the two are
// passed separately.
struct mode_case {
  const char *name;
  const char *model;   // execution model of the entry point
  unsigned stage;
  std::string modes;   // OpExecutionMode lines (on %1) and any types they need
  const char *message; // null: accepted
};

// SPIR-V fixes the order of a module's sections, so capabilities and memory model come first and
// the entry point and modes are added behind them. Kernel is declared beside Shader for
// ContractionOff, which is a kernel mode, and the Denorm and RoundingMode capabilities are there
// for the float controls.
const char *const head = "OpCapability Shader\nOpCapability Geometry\nOpCapability Tessellation\n"
                         "OpCapability Kernel\nOpCapability DenormPreserve\n"
                         "OpCapability DenormFlushToZero\nOpCapability RoundingModeRTE\n"
                         "OpCapability RoundingModeRTZ\nOpMemoryModel Logical GLSL450\n";

// Returns whether the sections were accepted. The text in c.modes must itself follow the SPIR-V
// order: execution modes, then decorations, then types and constants.
bool run_modes(spv_run &run, const mode_case &c,
               const std::function<void(vtn_translator *)> &inspect)
{
  std::vector<uint32_t> words = spv_assemble(std::string(head) + "OpEntryPoint " + c.model +
                                             " %1 \"main\"\n" + c.modes);
  // The ASSERT macros return without a value and so cannot be used in a function returning bool; a
  // failed assembly is recorded and the run still goes ahead with the empty words.
  EXPECT_FALSE(words.empty()) << c.name;
  return spv_with_sections(run, words, c.stage, inspect);
}

TEST(SpirvExecutionModes, ModesByStage)
{
  // The numeric ids in the text must survive assembly, since the last row expects the message to
  // speak of id 11. Float controls clash only for the same bit size: DenormPreserve 32 with
  // DenormFlushToZero 32 is refused here, while sizes 16 and 32 are accepted together in the next
  // test. 65536 is the first value too large for 16 bits.
  const mode_case cases[] = {
    {"LocalSize in fragment", "Fragment", 4, "OpExecutionMode %1 LocalSize 1 1 1\n",
     "Execution mode LocalSize not supported in stage fragment"},
    {"OutputVertices in vertex", "Vertex", 0, "OpExecutionMode %1 OutputVertices 3\n",
     "Execution mode OutputVertices not supported in stage vertex"},
    {"OutputPoints in fragment", "Fragment", 4, "OpExecutionMode %1 OutputPoints\n",
     "Execution mode OutputPoints not supported in stage fragment"},
    {"Invocations in vertex", "Vertex", 0, "OpExecutionMode %1 Invocations 2\n",
     "SpvExecutionModeInvocations not supported in stage vertex"},
    {"Quads as a geometry input", "Geometry", 3, "OpExecutionMode %1 Quads\n",
     "Invalid GS input mode: SpvExecutionModeQuads (24)"},
    {"InputPoints in tessellation", "TessellationEvaluation", 2,
     "OpExecutionMode %1 InputPoints\n", "Invalid tess primitive type: SpvExecutionModeInputPoints"},
    {"depth replacing", "Fragment", 4, "OpExecutionMode %1 DepthReplacing\n", nullptr},
    {"flush and preserve", "GLCompute", 5,
     "OpExecutionMode %1 DenormPreserve 32\nOpExecutionMode %1 DenormFlushToZero 32\n",
     "Cannot flush to zero and preserve denorms for the same bit size."},
    {"RTE and RTZ", "GLCompute", 5,
     "OpExecutionMode %1 RoundingModeRTE 64\nOpExecutionMode %1 RoundingModeRTZ 64\n",
     "Cannot set rounding mode to RTNE and RTZ for the same bit size."},
    {"float width", "GLCompute", 5, "OpExecutionMode %1 DenormPreserve 8\n",
     "Floating point type not supported"},
    {"LocalSize past 16 bits", "GLCompute", 5, "OpExecutionMode %1 LocalSize 65536 1 1\n",
     "Workgroup size 65536 of SpvExecutionModeLocalSize does not fit 16 bits"},
    {"LocalSizeId past 16 bits", "GLCompute", 5,
     "OpExecutionModeId %1 LocalSizeId %11 %12 %12\n%10 = OpTypeInt 32 0\n"
     "%11 = OpConstant %10 70000\n%12 = OpConstant %10 1\n",
     "Workgroup size 70000 of SpvExecutionModeLocalSizeId does not fit 16 bits"},
    {"LocalSizeId of a float", "GLCompute", 5,
     "OpExecutionModeId %1 LocalSizeId %11 %11 %11\n%10 = OpTypeFloat 32\n"
     "%11 = OpConstant %10 1\n",
     "Expected id 11 to be an integer constant"},
  };
  for (const mode_case &c : cases) {
    spv_run run;
    const bool ok = run_modes(run, c, [](vtn_translator *) {});
    // A null message stands for acceptance, so an unexpected refusal fails as much as a missing
    // one.
    EXPECT_EQ(ok, c.message == nullptr) << c.name << ": " << run.all_text();
    if (c.message) {
      EXPECT_TRUE(run.mentions(c.message)) << c.name << ": " << run.all_text();
    }
  }
}

TEST(SpirvExecutionModes, EffectsOnTheShaderInformation)
{
  struct effect_case {
    mode_case mode;
    std::function<void(const nir_shader_info &)> check;
  };
  // The two depth rows give the same modes in opposite order and expect the same layout, so
  // DepthReplacing must not overwrite DepthLess. The denorm row compares the whole mask, so a
  // stray extra bit would fail it too.
  const effect_case cases[] = {
    {{"depth replacing then less", "Fragment", 4,
      "OpExecutionMode %1 DepthReplacing\nOpExecutionMode %1 DepthLess\n", nullptr},
     [](const nir_shader_info &i) { EXPECT_EQ(i.fs.depth_layout, 3u); }},
    {{"depth less then replacing", "Fragment", 4,
      "OpExecutionMode %1 DepthLess\nOpExecutionMode %1 DepthReplacing\n", nullptr},
     [](const nir_shader_info &i) { EXPECT_EQ(i.fs.depth_layout, 3u); }},
    {{"fragment flags", "Fragment", 4,
      "OpExecutionMode %1 OriginUpperLeft\nOpExecutionMode %1 EarlyFragmentTests\n"
      "OpExecutionMode %1 PixelCenterInteger\n", nullptr},
     [](const nir_shader_info &i) {
       EXPECT_TRUE(i.fs.origin_upper_left);
       EXPECT_TRUE(i.fs.early_fragment_tests);
       EXPECT_TRUE(i.fs.pixel_center_integer);
     }},
    {{"denorms of two sizes", "GLCompute", 5,
      "OpExecutionMode %1 DenormPreserve 16\nOpExecutionMode %1 DenormFlushToZero 32\n"
      "OpExecutionMode %1 RoundingModeRTZ 64\n", nullptr},
     [](const nir_shader_info &i) { EXPECT_EQ(i.float_controls_execution_mode, 0x1u | 0x10 | 0x800); }},
    {{"geometry without invocations", "Geometry", 3,
      "OpExecutionMode %1 Triangles\nOpExecutionMode %1 OutputTriangleStrip\n"
      "OpExecutionMode %1 OutputVertices 3\n", nullptr},
     [](const nir_shader_info &i) {
       // No Invocations mode is given in this case and the count must still be 1; the next case
       // asks for 0 and must also end at 1.
       EXPECT_EQ(i.gs.invocations, 1u);
       // This 3 follows from Triangles, while the 3 of vertices_out comes from OutputVertices.
       EXPECT_EQ(i.gs.vertices_in, 3u);
       EXPECT_EQ(i.gs.input_primitive, 4u);
       EXPECT_EQ(i.gs.output_primitive, 5u);
       EXPECT_EQ(i.gs.vertices_out, 3u);
     }},
    {{"invocations 0", "Geometry", 3, "OpExecutionMode %1 Invocations 0\n", nullptr},
     [](const nir_shader_info &i) { EXPECT_EQ(i.gs.invocations, 1u); }},
    {{"tessellation", "TessellationEvaluation", 2,
      "OpExecutionMode %1 Quads\nOpExecutionMode %1 SpacingFractionalOdd\n"
      "OpExecutionMode %1 VertexOrderCcw\nOpExecutionMode %1 PointMode\n", nullptr},
     [](const nir_shader_info &i) {
       EXPECT_EQ(i.tess.primitive_mode, 2u);
       EXPECT_EQ(i.tess.spacing, 2u);
       EXPECT_TRUE(i.tess.ccw);
       EXPECT_TRUE(i.tess.point_mode);
     }},
    {{"LocalSize", "GLCompute", 5, "OpExecutionMode %1 LocalSize 65535 2 1\n", nullptr},
     [](const nir_shader_info &i) {
       // 65535 is the largest size that 16 bits hold, one below the 65536 refused in the first
       // test.
       EXPECT_EQ(i.workgroup_size[0], 65535);
       EXPECT_EQ(i.workgroup_size[1], 2);
       EXPECT_FALSE(i.workgroup_size_variable);
     }},
    {{"WorkgroupSize built-in over LocalSize", "GLCompute", 5,
      "OpExecutionMode %1 LocalSize 8 8 1\nOpDecorate %13 BuiltIn WorkgroupSize\n"
      "%10 = OpTypeInt 32 0\n%11 = OpConstant %10 16\n%12 = OpConstant %10 1\n"
      "%14 = OpTypeVector %10 3\n%13 = OpConstantComposite %14 %11 %12 %12\n", nullptr},
     [](const nir_shader_info &i) {
       EXPECT_EQ(i.workgroup_size[0], 16);
       // LocalSize gave 8 here and the built-in gives 1, so the built-in must replace the second
       // size as well as the first.
       EXPECT_EQ(i.workgroup_size[1], 1);
       EXPECT_EQ(i.workgroup_size[2], 1);
     }},
    {{"LocalSizeId", "GLCompute", 5,
      "OpExecutionModeId %1 LocalSizeId %11 %12 %12\n%10 = OpTypeInt 32 0\n"
      "%11 = OpConstant %10 64\n%12 = OpConstant %10 1\n", nullptr},
     [](const nir_shader_info &i) { EXPECT_EQ(i.workgroup_size[0], 64); }},
  };
  for (const effect_case &c : cases) {
    spv_run run;
    EXPECT_TRUE(run_modes(run, c.mode, [&](vtn_translator *b) { c.check(b->shader->info); }))
      << c.mode.name << ": " << run.all_text();
  }

  // ContractionOff only warns outside kernels.
  spv_run run;
  // The warning must not turn into a refusal, so acceptance and the text are checked separately.
  EXPECT_TRUE(run_modes(run, {"contraction", "GLCompute", 5, "OpExecutionMode %1 ContractionOff\n",
                              nullptr},
                        [](vtn_translator *) {}));
  EXPECT_TRUE(run.mentions("ExectionMode only allowed for CL-style kernels: "
                           "SpvExecutionModeContractionOff"));
}

} // namespace
