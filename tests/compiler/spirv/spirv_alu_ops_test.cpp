// ALU instructions beyond the opcode map: float controls from the module's defaults and the
// result's decorations, RelaxedPrecision in 16 bits, conversions with rounding modes and the
// narrow float kinds, integer dot products and derivatives; each either checked against the
// instructions it must emit or run in the interpreter against the host.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/ir/shader_enums.h"
#include "interp.h"
#include "spirv_cfg_harness.h"
#include "spirv_test_util.h"

namespace {

// A compute module around a body that starts after %x (a float loaded from a function
// variable, so that nothing folds); decorations and extra types go where they belong.
std::string float_module(const std::string &decorations, const std::string &body,
                         const std::string &modes = "", const std::string &caps = "")
{
  // The pieces are joined in the section order SPIR-V demands: capabilities and extensions, memory
  // model, entry point, execution modes, decorations, types, function. An OpExtension line can
  // therefore be passed in caps. Each argument must end its own lines with a newline, and the body
  // has to store what it computes, since the frame only adds the return.
  return "OpCapability Shader\n" + caps +
         "OpMemoryModel Logical GLSL450\nOpEntryPoint GLCompute %main \"main\"\n"
         "OpExecutionMode %main LocalSize 1 1 1\n" +
         modes + decorations +
         R"(
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%half = OpTypeFloat 16
%int = OpTypeInt 32 1
%bool = OpTypeBool
%f1 = OpConstant %float 1
%f2 = OpConstant %float 2
%pf = OpTypePointer Function %float
%main = OpFunction %void None %fn
%l = OpLabel
%v = OpVariable %pf Function
%x = OpLoad %float %v
)" + body + "OpReturn\nOpFunctionEnd\n";
}

// Finds an instruction by its exact name and returns a pointer into the vector passed in, so the
// vector must outlive the result. It is null when no instruction has that name, which is why most
// callers assert on it before reading a field.
const spv_insn_seen *first(const std::vector<spv_insn_seen> &insns, const std::string &name)
{
  for (const spv_insn_seen &s : insns) {
    if (s.name == name)
      return &s;
  }
  return nullptr;
}

// Each row decorates a product %r, a comparison %c of it, or the whole module, and reads back the
// control masks that the two emitted instructions carry.
TEST(SpirvAluOps, FloatControlsComeFromDefaultsAndDecorations)
{
  // The rows show how the product's mask is built. FPFastMathMode None sets all six bits, 0x3f;
  // allowing NotNaN, NotInf and NSZ clears the low three and leaves 0x38; allowing contraction and
  // reassociation as well clears 0x18 and leaves 0x20. NoContraction puts 0x38 back even when the
  // fast flags are present.
  struct control_case {
    const char *what;
    std::string modes, decorations;
    unsigned fmul, flt; // expected controls of the product and of a comparison of it
  };
  // Names the three value assumptions plus contraction and reassociation, but no general
  // transformation flag, so one control bit is still expected on the product.
  const std::string fast = "NotNaN|NotInf|NSZ|AllowContractFastINTEL|AllowReassocINTEL";
  // The comparison's expected mask is 0x6 in every row, so a change that lets the product's
  // decoration leak into the comparison, or the reverse, shows up here.
  const control_case cases[] = {
    {"fast by default", "", "", 0, 0x6},
    {"NoContraction", "", "OpDecorate %r NoContraction\n", 0x38, 0x6},
    {"nothing allowed", "", "OpDecorate %r FPFastMathMode None\n", 0x3f, 0x6},
    {"no NaN, inf or signed zero", "", "OpDecorate %r FPFastMathMode NotNaN|NotInf|NSZ\n", 0x38,
     0x6},
    {"only transformation kept", "", "OpDecorate %r FPFastMathMode " + fast + "\n", 0x20, 0x6},
    {"NoContraction over FPFastMathMode", "",
     "OpDecorate %r FPFastMathMode " + fast + "\nOpDecorate %r NoContraction\n", 0x38, 0x6},
    // A comparison takes only the bits its opcode has (infinities and NaN).
    {"the module's 32-bit default", "OpExecutionMode %main SignedZeroInfNanPreserve 32\n", "",
     0x7, 0x6},
    // The comparison keeps NaN and infinities whatever its own decoration allows.
    {"fast comparison", "", "OpDecorate %c FPFastMathMode NotNaN|NotInf|NSZ|" +
                              std::string("AllowContractFastINTEL|AllowReassocINTEL\n"),
     0, 0x6},
  };
  for (const control_case &c : cases) {
    spv_run run;
    // The execution mode needs its capability declared, so the capability is added just for the
    // rows that set a mode.
    const std::string caps =
      c.modes.empty() ? "" : "OpCapability SignedZeroInfNanPreserve\n";
    // The decorations in the table refer to %r and %c, so these ids must keep their names. The
    // select uses both the comparison and the product, and its result is stored, which gives the
    // two instructions under test a use.
    const auto insns = spv_translate_insns(
      run, float_module(c.decorations, "%r = OpFMul %float %x %f2\n"
                                       "%c = OpFOrdLessThan %bool %r %f1\n"
                                       "%s = OpSelect %float %c %r %f1\nOpStore %v %s\n",
                        c.modes, caps));
    ASSERT_TRUE(run.accepted) << c.what << ": " << run.all_text();
    const spv_insn_seen *mul = first(insns, "fmul"), *lt = first(insns, "flt");
    ASSERT_TRUE(mul && lt) << c.what;
    EXPECT_EQ(mul->fp_math, c.fmul) << c.what;
    EXPECT_EQ(lt->fp_math, c.flt) << c.what;
  }
}

// Checks that each arithmetic instruction gets the wrap flags of its own decoration and of no
// neighbour's.
TEST(SpirvAluOps, WrapDecorationsMarkIntegerArithmetic)
{
  spv_run run;
  // The four operations form a chain that starts at a converted run-time value and ends in a
  // store, so none is a constant or without a use. The extension travels in the capability
  // argument because it belongs before the memory model.
  const auto insns = spv_translate_insns(
    run, float_module("OpDecorate %a NoSignedWrap\nOpDecorate %m NoUnsignedWrap\n"
                      "OpDecorate %s NoSignedWrap\nOpDecorate %s NoUnsignedWrap\n",
                      "%i = OpConvertFToS %int %x\n%a = OpIAdd %int %i %i\n"
                      "%m = OpIMul %int %a %i\n%s = OpShiftLeftLogical %int %m %i\n"
                      "%n = OpISub %int %s %i\n%o = OpConvertSToF %float %n\n"
                      "OpStore %v %o\n",
                      "", "OpExtension \"SPV_KHR_no_integer_wrap_decoration\"\n"),
    5, "spv1.4");
  ASSERT_TRUE(run.accepted) << run.all_text();
  // NoSignedWrap gives bit 0x1 and NoUnsignedWrap bit 0x2. The shift carries both decorations and
  // so expects 0x3, while the undecorated subtraction at the end of the chain expects 0.
  EXPECT_EQ(first(insns, "iadd")->flags, 0x1);
  EXPECT_EQ(first(insns, "imul")->flags, 0x2);
  EXPECT_EQ(first(insns, "ishl")->flags, 0x3);
  EXPECT_EQ(first(insns, "isub")->flags, 0x0);
}

TEST(SpirvAluOps, RelaxedPrecisionComputesInSixteenBits)
{
  // A mediump product: f2fmp on both operands, a 16-bit fmul, f2f32 on the result, with the
  // option; a plain 32-bit product without it.
  const std::string body = "  mediump float a = x * 3.0 + 0.5;\n  o.v[l] = a;\n";
  const std::vector<float> in = {-2.5f, -1.0f, -0.25f, 0.0f, 0.5f, 1.0f, 2.75f, 10.0f};
  // The same body runs with the option off and on: first for the numeric result over eight lanes,
  // then, further down, a second shader is inspected for the instructions emitted.
  for (const bool relaxed : {false, true}) {
    const std::vector<float> v = spv_run_glsl_lanes(body, 1, in, "", [&](spv_run &r) {
      r.options.relaxed_precision_16bit = relaxed;
    });
    ASSERT_EQ(v.size(), 8u);
    // The largest result is 10 * 3 + 0.5 = 30.5, where neighbouring 16-bit floats are 1/64 =
    // 0.0156 apart. The relaxed tolerance of 0.02 is thus just over one step there, while the
    // 32-bit run must be nearly exact.
    for (unsigned l = 0; l < 8; l++)
      EXPECT_NEAR(v[l], in[l] * 3.0f + 0.5f, relaxed ? 0.02f : 1e-6f) << l;
  }
  const std::string glsl = "#version 450\nlayout(local_size_x = 1) in;\n"
                           "layout(std430, binding = 0) buffer B { float x; mediump float y; } b;\n"
                           "void main() { mediump float t = b.x; b.y = t * t; }\n";
  nir_shader_ir *shader = spv_glsl_compute_shader(
      glsl, [](spv_run &run) { run.options.relaxed_precision_16bit = true; });
  ASSERT_TRUE(shader);
  // The listing is taken while the shader is alive and is what the checks below use, so the shader
  // can be freed right after it.
  const auto insns = spv_list_insns(shader);
  memctx_free(shader);
  const spv_insn_seen *mul = first(insns, "fmul");
  ASSERT_TRUE(mul);
  EXPECT_EQ(mul->bit_size, 16u);
  // Both operands of the product are the same value t, so one shared narrowing conversion is as
  // acceptable as one per operand. The widening must occur exactly once, for the 32-bit store into
  // the buffer.
  EXPECT_GE(spv_count(insns, "f2fmp"), 1u);
  EXPECT_EQ(spv_count(insns, "f2f32"), 1u);
}

TEST(SpirvAluOps, RelaxedDerivativesNeedTheirOwnOption)
{
  const std::string glsl = "#version 450\nlayout(location = 0) in mediump float v;\n"
                           "layout(location = 0) out mediump float o;\n"
                           "void main() { o = dFdx(v); }\n";
  const std::vector<uint32_t> words = spv_compile_glsl(glsl, "frag");
  ASSERT_FALSE(words.empty());
  // The general 16-bit option stays on in both runs and only the derivative option changes, so a
  // 32-bit derivative in the first run shows that the general option alone does not narrow it.
  for (const bool derivatives : {false, true}) {
    spv_run run;
    run.options.relaxed_precision_16bit = true;
    run.options.relaxed_precision_16bit_derivatives = derivatives;
    nir_shader_ir *shader = run.translate_shader(words, ZORN_SHADER_FRAGMENT);
    ASSERT_TRUE(shader) << run.all_text();
    const auto insns = spv_list_insns(shader);
    memctx_free(shader);
    const spv_insn_seen *d = first(insns, "@ddx");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bit_size, derivatives ? 16u : 32u);
  }
}

TEST(SpirvAluOps, DerivativesOfVectorsAndWidths)
{
  const std::string glsl = "#version 450\nlayout(location = 0) in vec3 v;\n"
                           "layout(location = 0) out vec3 o;\n"
                           "layout(location = 1) out vec3 w;\n"
                           "void main() { o = dFdxFine(v); w = fwidthCoarse(v); }\n";
  const std::vector<uint32_t> words = spv_compile_glsl(glsl, "frag");
  ASSERT_FALSE(words.empty());
  // With scalar_derivatives set, each vec3 derivative has to be split into three one-component
  // instructions; without it, one three-component instruction is expected.
  for (const bool scalar : {false, true}) {
    nir_compiler_options o = {};
    o.scalar_derivatives = scalar;
    spv_run run;
    run.nir_options = &o;
    nir_shader_ir *shader = run.translate_shader(words, ZORN_SHADER_FRAGMENT);
    ASSERT_TRUE(shader) << run.all_text();
    const auto insns = spv_list_insns(shader);
    memctx_free(shader);
    std::vector<std::string> derivs;
    for (const spv_insn_seen &s : insns) {
      // An rfind limited to position 0 is a prefix test, so it picks up the fine and coarse
      // variants of both directions alike.
      if (s.name.rfind("@dd", 0) == 0) {
        derivs.push_back(s.name);
        EXPECT_EQ(s.components, scalar ? 1u : 3u) << s.name;
      }
    }
    // In the scalar run each name is expected three times in a row: three @ddx_fine, then three
    // @ddy_coarse, then three @ddx_coarse. Splitting must therefore finish one derivative before
    // it starts the next.
    const unsigned n = scalar ? 3 : 1;
    std::vector<std::string> want;
    for (const char *name : {"@ddx_fine", "@ddy_coarse", "@ddx_coarse"})
      want.insert(want.end(), n, name);
    // fwidth takes the y derivative first.
    EXPECT_EQ(derivs, want) << scalar;
    // fwidth is |dx| + |dy|, so two absolute values are expected. The count is the same in both
    // runs, because splitting the derivatives leaves the fabs instructions on whole vectors.
    EXPECT_EQ(spv_count(insns, "fabs"), 2u);
  }
}

TEST(SpirvAluOps, DerivativesInComputeShaders)
{
  // Without derivative groups a compute derivative is zero; with linear groups the lanes form
  // quads of four, and the derivative is the difference of the neighbours.
  const std::string body = "  o.v[l * 3u] = dFdx(x * x);\n  o.v[l * 3u + 1u] = dFdy(x * x);\n"
                           "  o.v[l * 3u + 2u] = dFdyCoarse(x * x);\n";
  const std::vector<float> in = {0, 1, 2, 3, 4, 5, 6, 7};
  // The layout line passed here selects the linear groups; the module built further down has none
  // and covers the zero case.
  const std::vector<float> v = spv_run_glsl_lanes(
    body, 3, in,
    "#extension GL_NV_compute_shader_derivatives : require\n"
    "layout(derivative_group_linearNV) in;\n");
  ASSERT_EQ(v.size(), 24u);
  for (unsigned l = 0; l < 8; l++) {
    const auto sq = [](unsigned k) { return (float)(k * k); };
    // Clearing and setting bit 0 of the lane gives the left and right neighbours in a quad, and
    // bit 1 does the same for top and bottom. For lane 5 the x derivative is 25 - 16 = 9, the y
    // derivative 49 - 25 = 24, and the coarse one, taken from the quad's first column, 36 - 16 =
    // 20.
    EXPECT_EQ(v[l * 3], sq(l | 1) - sq(l & ~1u)) << l;
    EXPECT_EQ(v[l * 3 + 1], sq(l | 2) - sq(l & ~2u)) << l;
    EXPECT_EQ(v[l * 3 + 2], sq((l & ~3u) | 2) - sq(l & ~3u)) << l;
  }

  spv_run run;
  // Uses the derivative and the fwidth in a stored sum, then expects no derivative instruction of
  // either direction to be left.
  const auto insns =
    spv_translate_insns(run, float_module("", "%d = OpDPdx %float %x\n%e = OpFwidth %float %x\n"
                                              "%s = OpFAdd %float %d %e\nOpStore %v %s\n"));
  ASSERT_TRUE(run.accepted) << run.all_text();
  EXPECT_EQ(spv_count(insns, "@ddx") + spv_count(insns, "@ddy"), 0u);
}

// Assembles the text and retypes the integer types given by id into float types of an
// encoding (the assembler knows neither the encodings nor 8-bit floats), and the decoration
// spelt RelaxedPrecision on an id into the 8-bit float saturation.
std::vector<uint32_t> assemble_narrow(const std::string &text,
                                      const std::vector<std::pair<uint32_t, uint32_t>> &floats,
                                      uint32_t saturated_id = 0)
{
  // The edits below keep each instruction's length, so the word stream stays well formed. If
  // assembly gives no words, the loop does not run and the empty vector goes back to the caller,
  // which asserts on it.
  std::vector<uint32_t> words = spv_assemble(text);
  // The first five words are the module header. Each instruction's first word holds its length in
  // the upper half and its opcode in the lower half, so adding the length steps to the next one; a
  // length of zero ends the walk, since it would otherwise loop forever.
  for (size_t w = 5; w < words.size() && (words[w] >> 16); w += words[w] >> 16) {
    // The default saturated_id of 0 matches nothing, because 0 is not a valid SPIR-V id.
    if (words[w] == ((3u << 16) | SpvOpDecorate) && words[w + 1] == saturated_id &&
        words[w + 2] == SpvDecorationRelaxedPrecision)
      words[w + 2] = SpvDecorationSaturatedToLargestFloat8NormalConversionEXT;
    for (const auto &[id, encoding] : floats) {
      // OpTypeInt has the id, width and signedness as operands; OpTypeFloat with an encoding has
      // the id, width and encoding. Both are four words long, so the opcode is swapped and the
      // signedness word overwritten in place.
      if (words[w] == ((4u << 16) | SpvOpTypeInt) && words[w + 1] == id) {
        words[w] = (4u << 16) | SpvOpTypeFloat;
        words[w + 3] = encoding;
      }
    }
  }
  return words;
}

TEST(SpirvAluOps, ConversionsOfNarrowFloatsAndRoundingModes)
{
  // A row either lists the conversions it must produce, with a null refusal, or gives the message
  // with which translation must fail, with an empty list. When saturate_40 is set, the decoration
  // on result %40 is rewritten after assembly.
  struct conversion_case {
    const char *what;
    std::string decorations, body;
    bool saturate_40;
    std::vector<std::string> want; // the conversions emitted, in order
    const char *refusal;
  };
  // Conversions between two narrow formats are expected to pass through 32 bits. Half to e4m3fn,
  // for example, widens with f2f32 before f2e4m3fn, and e5m2 to half goes through e5m22f before
  // f2f16.
  const conversion_case cases[] = {
    // Each result is converted back to float and stored, so that it stays.
    {"half to e4m3fn", "", "%h = OpFConvert %half %x\n%40 = OpFConvert %e4 %h\n"
                           "%41 = OpFConvert %float %40\n", false,
     {"f2f16", "f2f32", "f2e4m3fn", "e4m3fn2f"}, nullptr},
    {"saturated e4m3fn", "OpDecorate %40 RelaxedPrecision\n",
     "%h = OpFConvert %half %x\n%40 = OpFConvert %e4 %h\n%41 = OpFConvert %float %40\n", true,
     {"f2f16", "f2f32", "f2e4m3fn_sat", "e4m3fn2f"}, nullptr},
    {"int to bfloat16", "", "%i = OpConvertFToS %int %x\n%40 = OpConvertSToF %bf %i\n"
                            "%41 = OpFConvert %float %40\n", false,
     {"f2i32", "i2f32", "f2bf", "bf2f"}, nullptr},
    {"e5m2 to half", "", "%e = OpFConvert %e5 %x\n%40 = OpFConvert %half %e\n"
                         "%41 = OpFConvert %float %40\n", false,
     {"f2e5m2", "e5m22f", "f2f16", "f2f32"}, nullptr},
    {"bfloat16 to float", "", "%e = OpFConvert %bf %x\n%41 = OpFConvert %float %e\n", false,
     {"f2bf", "bf2f"}, nullptr},
    {"round toward zero to half", "OpDecorate %40 FPRoundingMode RTZ\n",
     "%40 = OpFConvert %half %x\n%41 = OpFConvert %float %40\n", false,
     {"f2f16_rtz", "f2f32"}, nullptr},
    {"round to nearest even to half", "OpDecorate %40 FPRoundingMode RTE\n",
     "%40 = OpFConvert %half %x\n%41 = OpFConvert %float %40\n", false,
     {"f2f16_rtne", "f2f32"}, nullptr},
    {"rounding to int", "OpDecorate %40 FPRoundingMode RTZ\n", "%40 = OpConvertFToS %int %x\n",
     false, {}, "Rounding modes are only allowed on conversions to 16-bit float types"},
    {"upward rounding in a shader", "OpDecorate %40 FPRoundingMode RTP\n",
     "%40 = OpFConvert %half %x\n", false, {}, "FPRoundingModeRTP is only supported in kernels"},
    {"saturation in a shader", "OpDecorate %40 SaturatedConversion\n",
     "%40 = OpConvertFToS %int %x\n", false, {}, "Saturated conversions are only allowed in kernels"},
    // A float conversion whose result type is no float: the IR has no 1-bit float.
    {"float to bool", "", "%40 = OpFConvert %bool %x\n", false, {},
     "SpvOpFConvert has no IR conversion to its 1-bit result type"},
    {"int to bool as a float", "", "%i = OpConvertFToS %int %x\n%40 = OpConvertSToF %bool %i\n",
     false, {}, "SpvOpConvertSToF has no IR conversion to its 1-bit result type"},
  };
  for (const conversion_case &c : cases) {
    // Accepted rows define %41 as a float for this store. The refused rows have no %41, so storing
    // it would make the text fail to assemble instead of reaching the translator.
    const std::string store = c.refusal ? "" : "OpStore %v %41\n";
    std::string text = float_module(c.decorations, c.body + store,
                                    "", "OpCapability Float16\nOpCapability Int8\n");
    // The placeholder types go in before %bool, ahead of their first use in the function. The two
    // 8-bit ones differ in signedness because SPIR-V forbids declaring the same integer type
    // twice.
    text.replace(text.find("%bool = OpTypeBool"), 0,
                 "%bf = OpTypeInt 16 0\n%e4 = OpTypeInt 8 0\n%e5 = OpTypeInt 8 1\n");
    // Fixed ids for the narrow types: %bf 90, %e4 91, %e5 92.
    text = "; narrow\n" + text;
    // The narrow types need known numbers because assemble_narrow finds them by id in the binary.
    // This is a plain text replacement, so no other id in a row may begin with %bf, %e4 or %e5;
    // the bodies use %e, which does not match.
    for (const auto &[name, id] : {std::pair<std::string, std::string>{"%bf", "%90"},
                                   {"%e4", "%91"}, {"%e5", "%92"}}) {
      for (size_t p = text.find(name); p != std::string::npos; p = text.find(name, p + 1))
        text.replace(p, name.size(), id);
    }
    std::vector<uint32_t> words =
      assemble_narrow(text, {{90, 0}, {91, 4214}, {92, 4215}}, c.saturate_40 ? 40 : 0);
    ASSERT_FALSE(words.empty()) << c.what << "\n" << text;
    spv_run run;
    nir_shader_ir *shader = run.translate_shader(words);
    // A refused row needs both a null shader and the expected message, so a failure for some other
    // reason does not pass. The shader is still handed to the free call in case translation
    // succeeded unexpectedly.
    if (c.refusal) {
      EXPECT_FALSE(shader) << c.what;
      EXPECT_TRUE(run.mentions(c.refusal)) << c.what << ": " << run.all_text();
      memctx_free(shader);
      continue;
    }
    ASSERT_TRUE(shader) << c.what << ": " << run.all_text();
    std::vector<std::string> got;
    for (const spv_insn_seen &s : spv_list_insns(shader)) {
      // Conversion names contain a 2, as in f2f16 or bf2f, which separates them from the other ALU
      // instructions of these scalar bodies. Intrinsics start with @ and are left out along with
      // moves.
      if (s.name[0] != '@' && s.name != "mov" && s.name.find('2') != std::string::npos)
        got.push_back(s.name);
    }
    memctx_free(shader);
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// An int function of the lane index, run over 16 lanes (see spirv_alu_test.cpp).
std::vector<int32_t> run_int_function(const std::string &types, const std::string &body,
                                      const std::string &caps = "",
                                      const std::string &decorations = "")
{
  // The caller supplies the extra types and the body, which reads the lane index as %x and returns
  // an int. Results come back in lane order, one per lane.
  const std::string text = spv_int_function_module(caps, decorations, types, body);
  const std::vector<uint32_t> words = spv_assemble(text, "spv1.6");
  // The checks here are EXPECT and not ASSERT because ASSERT returns without a value and so cannot
  // be used in a function with a result. After a failed translation the empty vector makes the
  // caller's size check stop its test.
  EXPECT_FALSE(words.empty()) << text;
  spv_cfg_translation t;
  t.shader = spv_cfg_translate(words, false);
  EXPECT_NE(t.shader, nullptr) << text;
  if (!t.shader)
    return {};
  EXPECT_EQ(spv_cfg_validate(t.shader), "");
  return spv_cfg_run_function(t.shader, "rand", 16, true);
}

TEST(SpirvAluOps, KernelConversionsCarryRoundingAndSaturation)
{
  // %int is declared with signedness 0, so the integer results are unsigned. %s saturates through
  // its decoration and %t through its opcode, while %u has neither and serves as the plain case;
  // each result reaches a store.
  const std::string text = R"(OpCapability Kernel
OpCapability Addresses
OpCapability Float16
OpCapability Int64
OpMemoryModel Physical64 OpenCL
OpEntryPoint Kernel %main "main"
OpDecorate %c FPRoundingMode RTP
OpDecorate %s SaturatedConversion
%void = OpTypeVoid
%half = OpTypeFloat 16
%float = OpTypeFloat 32
%int = OpTypeInt 32 0
%ph = OpTypePointer CrossWorkgroup %half
%pf = OpTypePointer CrossWorkgroup %float
%pi = OpTypePointer CrossWorkgroup %int
%fn = OpTypeFunction %void %ph %pf %pi
%main = OpFunction %void None %fn
%p = OpFunctionParameter %ph
%q = OpFunctionParameter %pf
%r = OpFunctionParameter %pi
%l = OpLabel
%x = OpLoad %float %q
%c = OpFConvert %half %x
OpStore %p %c
%s = OpConvertFToU %int %x
%t = OpSatConvertSToU %int %s
%u = OpConvertFToU %int %x
%v = OpIAdd %int %t %u
OpStore %r %v
OpReturn
OpFunctionEnd
)";
  const std::vector<uint32_t> words = spv_assemble(text);
  ASSERT_FALSE(words.empty());
  spv_run run;
  // The environment matters: upward rounding and saturated conversions are refused for shaders, as
  // the conversion table above checks.
  run.options.environment = NIR_SPIRV_OPENCL;
  nir_shader_ir *shader = run.translate_shader(words, ZORN_SHADER_KERNEL);
  ASSERT_TRUE(shader) << run.all_text();
  // The conversion's types, rounding and saturation are read from the printed form, where they
  // appear as one run of text that the checks match literally.
  const std::string ir = spv_print_shader(shader);
  memctx_free(shader);
  auto count = [&](const std::string &part) {
    unsigned n = 0;
    for (size_t p = ir.find(part); p != std::string::npos; p = ir.find(part, p + 1))
      n++;
    return n;
  };
  // Rounding upward to half; the decorated and the always-saturating conversions; the plain
  // conversion stays an ALU instruction.
  EXPECT_EQ(count("@convert_alu_types"), 3u) << ir;
  EXPECT_EQ(count("dest_type=float16, rounding_mode=ru, saturate=0"), 1u) << ir;
  // No rounding mode was given for the conversions to integers, so it prints as undef. The source
  // type of the second one is int32 although %s is declared unsigned, because OpSatConvertSToU
  // reads its operand as signed.
  EXPECT_EQ(count("src_type=float32, dest_type=uint32, rounding_mode=undef, saturate=1"), 1u);
  EXPECT_EQ(count("src_type=int32, dest_type=uint32, rounding_mode=undef, saturate=1"), 1u);
  EXPECT_EQ(count("f2u32"), 1u) << ir;
}

TEST(SpirvAluOps, HalfConversionsRoundAsDecorated)
{
  // Floats in [1, 2) whose low mantissa bits decide the rounding to half: RTZ drops them, RTE
  // rounds to nearest with ties to even.
  const std::string types = R"(%float = OpTypeFloat 32
%half = OpTypeFloat 16
%ushort = OpTypeInt 16 0
%kbase = OpConstant %int 0x3f800000
%kstep = OpConstant %int 0x0ffd
%k16 = OpConstant %uint 16
)";
  // Adding x * 0x0ffd to the bits of 1.0f varies just the low mantissa bits. Both conversions of
  // that float are packed into one result, RTZ in the upper 16 bits and RTE in the lower, so a
  // single int per lane covers the two modes.
  const std::string body = R"(%m = OpIMul %int %x %kstep
%bits = OpIAdd %int %kbase %m
%fl = OpBitcast %float %bits
%hz = OpFConvert %half %fl
%he = OpFConvert %half %fl
%uz = OpBitcast %ushort %hz
%ue = OpBitcast %ushort %he
%wz = OpUConvert %uint %uz
%we = OpUConvert %uint %ue
%sh = OpShiftLeftLogical %uint %wz %k16
%both = OpBitwiseOr %uint %sh %we
%r = OpBitcast %int %both
OpReturnValue %r
)";
  const std::vector<int32_t> got =
    run_int_function(types, body, "OpCapability Float16\nOpCapability Int16\n",
                     "OpDecorate %hz FPRoundingMode RTZ\nOpDecorate %he FPRoundingMode RTE\n");
  ASSERT_EQ(got.size(), 16u);
  for (uint32_t x = 0; x < 16; x++) {
    // For x = 2 the mantissa is 0x1ffa. Its top ten bits are 0, so RTZ gives 0x3c00; the dropped
    // 13 bits are above half a step, 0x1000, so RTE gives 0x3c01 and the lane returns 0x3c003c01.
    const uint32_t mant = x * 0x0ffdu; // below 2^23: the exponent stays 0
    const uint32_t rtz = 0x3c00u | (mant >> 13);
    const uint32_t rest = mant & 0x1fffu, half_ulp = 0x1000u;
    uint32_t rte = rtz;
    if (rest > half_ulp || (rest == half_ulp && (rtz & 1)))
      rte++;
    EXPECT_EQ((uint32_t)got[x], rtz << 16 | rte) << x;
  }
}

// Takes the sum in 64 bits so that it is still exact when it is clamped to the 32-bit range.
int32_t sat32(int64_t v)
{
  return (int32_t)std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v));
}

TEST(SpirvAluOps, IntegerDotProductsRunLikeTheHost)
{
  // a and b are four signed bytes each, derived from the lane; the packed scalar, the 4x8
  // vector, the 3-component generic sum, the saturating accumulation and the mixed-sign form
  // are combined into one word per lane.
  const std::string types = R"(%char = OpTypeInt 8 1
%uchar = OpTypeInt 8 0
%v4c = OpTypeVector %char 4
%v3c = OpTypeVector %char 3
%v4uc = OpTypeVector %uchar 4
%ka = OpConstant %int 0x11f3a97f
%kb = OpConstant %int 0x7d81053c
%kmax = OpConstant %int 0x7ffffff0
%k8 = OpConstant %int 8
)";
  // %d0 and %d1 are the same dot product from packed and vector operands, so they must be equal.
  // Multiplying one by 8 before the XOR keeps them from cancelling to zero, which would hide an
  // error common to both forms. %x8 moves the lane into the second byte of %a.
  const std::string body = R"(%x8 = OpShiftLeftLogical %int %x %k8
%a = OpIAdd %int %ka %x8
%b = OpISub %int %kb %x
%ua = OpBitcast %uint %a
%ub = OpBitcast %uint %b
%d0 = OpSDot %int %ua %ub PackedVectorFormat4x8Bit
%va = OpBitcast %v4c %a
%vb = OpBitcast %v4c %b
%d1 = OpSDot %int %va %vb
%sa = OpVectorShuffle %v3c %va %va 0 1 2
%sb = OpVectorShuffle %v3c %vb %vb 0 1 2
%d2 = OpSDot %int %sa %sb
%acc = OpIAdd %int %kmax %x
%d3 = OpSDotAccSat %int %ua %ub %acc PackedVectorFormat4x8Bit
%vua = OpBitcast %v4uc %b
%d4 = OpSUDot %int %va %vua
%r1 = OpIMul %int %d0 %k8
%r2 = OpBitwiseXor %int %r1 %d1
%r3 = OpIAdd %int %r2 %d2
%r4 = OpBitwiseXor %int %r3 %d3
%r5 = OpISub %int %r4 %d4
OpReturnValue %r5
)";
  const std::vector<int32_t> got =
    run_int_function(types, body, "OpCapability Int8\nOpCapability DotProduct\n"
                                  "OpCapability DotProductInput4x8Bit\n"
                                  "OpCapability DotProductInput4x8BitPacked\n");
  ASSERT_EQ(got.size(), 16u);
  for (int32_t x = 0; x < 16; x++) {
    const uint32_t a = 0x11f3a97fu + ((uint32_t)x << 8), b = 0x7d81053cu - (uint32_t)x;
    // The names differ from the module's: d4 here is the four-byte sum of %d0 and %d1, d3 the
    // three-byte sum of %d2, and mixed the signed-by-unsigned sum of %d4. In lane 0 the signed
    // bytes are 127, -87, -13, 17 and 60, 5, -127, 125, so d4 = 10961, d3 = 8836 and mixed = 7633.
    int64_t d4 = 0, d3 = 0, mixed = 0;
    for (unsigned i = 0; i < 4; i++) {
      const int8_t ai = (int8_t)(a >> (8 * i)), bi = (int8_t)(b >> (8 * i));
      d4 += ai * bi;
      if (i < 3)
        d3 += ai * bi;
      mixed += ai * (int64_t)(uint8_t)(b >> (8 * i));
    }
    // The accumulator starts at most 15 below INT32_MAX and reaches it exactly in lane 15, so the
    // addition here does not overflow. Each lane's dot product is well above 15, so the saturating
    // path is taken every time.
    const int32_t acc = 0x7ffffff0 + x;
    const int32_t want =
      (((((int32_t)d4 * 8) ^ (int32_t)d4) + (int32_t)d3) ^ sat32(d4 + acc)) - (int32_t)mixed;
    EXPECT_EQ(got[(size_t)x], want) << x;
  }

  spv_run run;
  const auto insns = spv_translate_insns(run, R"(OpCapability Shader
OpCapability DotProduct
OpCapability DotProductInput4x8BitPacked
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%int = OpTypeInt 32 1
%uint = OpTypeInt 32 0
%pu = OpTypePointer Function %uint
%main = OpFunction %void None %fn
%l = OpLabel
%v = OpVariable %pu Function
%a = OpLoad %uint %v
%acc = OpBitcast %int %a
%d = OpSDotAccSat %int %a %a %acc PackedVectorFormat4x8Bit
%du = OpBitcast %uint %d
OpStore %v %du
OpReturn
OpFunctionEnd
)", 5, "spv1.6");
  ASSERT_TRUE(run.accepted) << run.all_text();
  // Dot product and saturating addition must come out as one fused instruction. Neither the
  // non-saturating fused form nor a separate iadd_sat may appear, as either would mean the
  // accumulation had been split or had lost its saturation.
  EXPECT_EQ(spv_count(insns, "sdot_4x8_iadd_sat"), 1u);
  EXPECT_EQ(spv_count(insns, "sdot_4x8_iadd") + spv_count(insns, "iadd_sat"), 0u);
}

// Column-major matrices of the host: m[c][r].
template <size_t C, size_t R>
using mat = std::array<std::array<float, R>, C>;

// Multiplies a, with K columns of R rows, by b, with C columns of K rows. The result must start at
// zero because the products are accumulated into it. A vector is passed as a matrix with one
// column.
template <size_t K, size_t R, size_t C>
mat<C, R> multiply(const mat<K, R> &a, const mat<C, K> &b)
{
  mat<C, R> r{};
  for (unsigned c = 0; c < C; c++)
    for (unsigned i = 0; i < R; i++)
      for (unsigned k = 0; k < K; k++)
        r[c][i] += a[k][i] * b[c][k];
  return r;
}

template <size_t C, size_t R>
mat<R, C> transpose(const mat<C, R> &m)
{
  mat<R, C> t{};
  for (unsigned c = 0; c < C; c++)
    for (unsigned r = 0; r < R; r++)
      t[r][c] = m[c][r];
  return t;
}

// Writes column after column, the order in which the shader's loops with j outside and i inside
// fill r.
template <size_t C, size_t R>
void append(std::vector<float> &out, const mat<C, R> &m)
{
  for (const auto &col : m)
    out.insert(out.end(), col.begin(), col.end());
}

TEST(SpirvAluOps, MatrixArithmeticMatchesTheHost)
{
  // Each lane writes 81 values: two vectors of 3, seven 3x3 matrices and two matrices of 6, so 6 +
  // 63 + 12. Adding or reordering a result here means changing the array size, the stride, the
  // host's append order and the index range of the exact zeros together.
  const std::string body = R"(
  mat3 a = mat3(x, 1.0, 2.0, -1.0, x * 0.5, 3.0, 0.25, -2.0, x + 1.0);
  mat3 c = mat3(1.0, x, 0.0, 2.0, 1.0, -x, 0.5, 0.0, 1.0);
  mat2x3 d = mat2x3(1.0, 2.0, x, -x, 0.5, 3.0);
  vec3 v = vec3(x, 2.0, -1.0);
  float r[81];
  vec3 mv = a * v, vm = v * a;
  mat3 ac = a * c, t = transpose(a), s = a * 2.5, sum = a + c, diff = a - c, neg = -a;
  mat3 ident = transpose(a * c) - transpose(c) * transpose(a);
  mat2x3 ad = a * d;
  mat2x3 op = outerProduct(v, vec2(1.0, x));
  uint k = 0u;
  for (int i = 0; i < 3; i++) { r[k++] = mv[i]; }
  for (int i = 0; i < 3; i++) { r[k++] = vm[i]; }
  for (int j = 0; j < 3; j++) for (int i = 0; i < 3; i++) { r[k++] = ac[j][i]; }
  for (int j = 0; j < 3; j++) for (int i = 0; i < 3; i++) { r[k++] = t[j][i]; }
  for (int j = 0; j < 3; j++) for (int i = 0; i < 3; i++) { r[k++] = s[j][i]; }
  for (int j = 0; j < 3; j++) for (int i = 0; i < 3; i++) { r[k++] = sum[j][i]; }
  for (int j = 0; j < 3; j++) for (int i = 0; i < 3; i++) { r[k++] = diff[j][i]; }
  for (int j = 0; j < 3; j++) for (int i = 0; i < 3; i++) { r[k++] = neg[j][i]; }
  for (int j = 0; j < 3; j++) for (int i = 0; i < 3; i++) { r[k++] = ident[j][i]; }
  for (int j = 0; j < 2; j++) for (int i = 0; i < 3; i++) { r[k++] = ad[j][i]; }
  for (int j = 0; j < 2; j++) for (int i = 0; i < 3; i++) { r[k++] = op[j][i]; }
  for (uint q = 0u; q < k; q++) { o.v[l * 81u + q] = r[q]; }
)";
  const std::vector<float> in = {-2.5f, -1.0f, -0.25f, 0.0f, 0.5f, 1.0f, 2.75f, 10.0f};
  const std::vector<float> v = spv_run_glsl_lanes(body, 81, in);
  ASSERT_EQ(v.size(), 8u * 81u);
  for (unsigned l = 0; l < 8; l++) {
    const float x = in[l];
    // The inner braces are columns, matching the GLSL constructor, which also fills a matrix
    // column by column.
    const mat<3, 3> a = {{{x, 1, 2}, {-1, x * 0.5f, 3}, {0.25f, -2, x + 1}}};
    const mat<3, 3> c = {{{1, x, 0}, {2, 1, -x}, {0.5f, 0, 1}}};
    const mat<2, 3> d = {{{1, 2, x}, {-x, 0.5f, 3}}};
    const mat<1, 3> vv = {{{x, 2, -1}}};
    std::vector<float> want;
    append(want, multiply(a, vv));
    // A vector on the left is a row, so the host multiplies the transposed vector by a and
    // transposes the resulting row back into a column.
    append(want, transpose(multiply(transpose(vv), a)));
    append(want, multiply(a, c));
    append(want, transpose(a));
    // The copies of a are overwritten in full by the loop below; zero is the expected value of the
    // difference of the two transposed products.
    mat<3, 3> s = a, sum = a, diff = a, neg = a, zero{};
    for (unsigned j = 0; j < 3; j++)
      for (unsigned i = 0; i < 3; i++) {
        s[j][i] = a[j][i] * 2.5f;
        sum[j][i] = a[j][i] + c[j][i];
        diff[j][i] = a[j][i] - c[j][i];
        neg[j][i] = -a[j][i];
      }
    append(want, s);
    append(want, sum);
    append(want, diff);
    append(want, neg);
    append(want, zero);
    append(want, multiply(a, d));
    // The outer product is the column v times the row (1, x), written here as two columns of one
    // row each, which gives two columns of three.
    append(want, multiply(vv, mat<2, 1>{{{1}, {x}}}));
    ASSERT_EQ(want.size(), 81u);
    // The tolerance is relative for results above 1 in magnitude and absolute below, so small
    // values are not held to an impossible precision. The exact range starts at 60 because two
    // vectors and six matrices, 6 + 54 values, come before it.
    for (unsigned k = 0; k < 81; k++) {
      if (k >= 60 && k < 69) // transpose(A C) - C^T A^T is computed as one product: exactly 0
        EXPECT_EQ(v[l * 81 + k], 0.0f) << "lane " << l << " value " << k;
      else
        EXPECT_NEAR(v[l * 81 + k], want[k], 1e-5f * std::fmax(1.0f, std::fabs(want[k])))
          << "lane " << l << " value " << k;
    }
  }
}

} // namespace
