// ALU instructions run in the interpreter against the host: comparisons with NaN and
// infinities, boolean reductions, products, conversions and bit counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "compiler/ir/nir_validate.h"
#include "compiler/ir/shader_enums.h"
#include "interp.h"
#include "spirv_cfg_harness.h"
#include "spirv_test_util.h"

namespace {

// What the SPIR-V function below computes, on the host.
int32_t reference(int32_t x)
{
  const float xf = (float)x;
  float v = xf - 3.0f;
  if (x == 5)
    v = NAN;
  // The inputs 5 and 6 replace the plain differences 2 and 3 with NaN and infinity, so a run over
  // 0..15 meets both special values as well as negative, zero and positive ones.
  if (x == 6)
    v = INFINITY;
  const bool lt = v < 0.0f, nan = std::isnan(v);
  // The position in this array is the bit number in the result and must match the number of the %c
  // value in the assembly. NaN makes <, <=, > and >= false, so negating the opposite comparison
  // gives the unordered form: for x = 5 bits 1, 3, 4, 6, 8, 11, 12, 13 and 14 are set, 0x795a in
  // all.
  const bool bits[] = {
    lt,                          // FOrdLessThan
    !(v >= 0.0f),                // FUnordLessThan
    !nan && v != 1.0f,           // FOrdNotEqual
    nan || v != 1.0f,            // FUnordNotEqual
    nan || v == 1.0f,            // FUnordEqual
    v == 1.0f,                   // FOrdEqual
    nan,                         // IsNan
    std::isinf(v),               // IsInf
    nan,                         // Unordered(v, 0)
    !nan,                        // Ordered(v, 0)
    !nan && v != 0.0f,           // LessOrGreater
    !(v < 0.0f),                 // FUnordGreaterThanEqual
    !(v > 0.0f),                 // FUnordLessThanEqual
    !(v <= 0.0f),                // FUnordGreaterThan
    lt || nan,                   // Any(lt, nan)
    lt && !nan,                  // All(lt, !nan)
  };
  uint32_t r = 0;
  for (unsigned i = 0; i < 16; i++)
    r |= (uint32_t)bits[i] << i;
  const float ys = (xf - 7.0f) * 2.5f;
  // The cast truncates toward zero, as OpConvertFToS does: x = 0 gives -17.5 and then -17.
  const int32_t conv = (int32_t)ys;
  const float dot = ys * xf + xf * 1.0f;
  const int32_t dot_int = (int32_t)dot;
  const int32_t bitcount = __builtin_popcount((uint32_t)(x * 37));
  r ^= (uint32_t)conv << 16;
  // Shifting as unsigned keeps just the low eight bits of the product: x = 15 gives 20 * 15 + 15 =
  // 315, or 0x13b, of which 0x3b remains. The fields overlap, so both sides have to combine them
  // with XOR.
  r ^= (uint32_t)dot_int << 24;
  r ^= (uint32_t)bitcount;
  return (int32_t)r;
}

// The text stops without a terminator; alu_module continues the same block and closes the
// function. It relies on the names %c0 to %c15, %x and %xf defined here.
const char *const alu_function = R"(
%f = OpFunction %int None %fpi
%px = OpFunctionParameter %pint
%f0 = OpLabel
%x = OpLoad %int %px
%xf = OpConvertSToF %float %x
%y = OpFSub %float %xf %f3
%nan = OpFDiv %float %fz %fz
%inf = OpFDiv %float %f1 %fz
%is5 = OpIEqual %bool %x %k5
%is6 = OpIEqual %bool %x %k6
%v0 = OpSelect %float %is5 %nan %y
%v = OpSelect %float %is6 %inf %v0
%c0 = OpFOrdLessThan %bool %v %fz
%c1 = OpFUnordLessThan %bool %v %fz
%c2 = OpFOrdNotEqual %bool %v %f1
%c3 = OpFUnordNotEqual %bool %v %f1
%c4 = OpFUnordEqual %bool %v %f1
%c5 = OpFOrdEqual %bool %v %f1
%c6 = OpIsNan %bool %v
%c7 = OpIsInf %bool %v
%c8 = OpUnordered %bool %v %fz
%c9 = OpOrdered %bool %v %fz
%c10 = OpLessOrGreater %bool %v %fz
%c11 = OpFUnordGreaterThanEqual %bool %v %fz
%c12 = OpFUnordLessThanEqual %bool %v %fz
%c13 = OpFUnordGreaterThan %bool %v %fz
%pair = OpCompositeConstruct %bvec2 %c0 %c6
%c14 = OpAny %bool %pair
%notnan = OpLogicalNot %bool %c6
%pair2 = OpCompositeConstruct %bvec2 %c0 %notnan
%c15 = OpAll %bool %pair2
)";

std::string alu_module()
{
  std::string body = alu_function;
  std::string sum = "%k0";
  // Each boolean becomes its own power of two or 0 and is ORed into the running value: for i = 2,
  // %c2 selects %p2 = 4 or %k0. sum names the latest value, so it is %acc15 once the loop ends.
  for (int i = 0; i < 16; i++) {
    const std::string c = "%c" + std::to_string(i), bit = "%bit" + std::to_string(i),
                      acc = "%acc" + std::to_string(i);
    body += bit + " = OpSelect %int " + c + " %p" + std::to_string(i) + " %k0\n";
    body += acc + " = OpBitwiseOr %int " + sum + " " + bit + "\n";
    sum = acc;
  }
  body += R"(%x7 = OpFSub %float %xf %f7
%ys = OpFMul %float %x7 %f25
%conv = OpConvertFToS %int %ys
%shl = OpShiftLeftLogical %int %conv %k16
%r1 = OpBitwiseXor %int )" + sum + R"( %shl
%va = OpCompositeConstruct %vec2 %ys %xf
%vb = OpCompositeConstruct %vec2 %xf %f1
%dot = OpDot %float %va %vb
%doti = OpConvertFToS %int %dot
%dshl = OpShiftLeftLogical %int %doti %k24
%r2 = OpBitwiseXor %int %r1 %dshl
%x37 = OpIMul %int %x %k37
%bc = OpBitCount %int %x37
%r3 = OpBitwiseXor %int %r2 %bc
OpReturnValue %r3
OpFunctionEnd
)";
  // Constants have to stand before the functions in a module, so the powers 1 to 32768 are built
  // apart from the body that uses them.
  std::string consts;
  for (int i = 0; i < 16; i++)
    consts += "%p" + std::to_string(i) + " = OpConstant %int " + std::to_string(1 << i) + "\n";
  // The call in main just gives the function a caller. The test runs the function from a harness
  // entry instead and finds it by its OpName string.
  return R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpName %f "rand"
%void = OpTypeVoid
%fn = OpTypeFunction %void
%int = OpTypeInt 32 1
%float = OpTypeFloat 32
%bool = OpTypeBool
%bvec2 = OpTypeVector %bool 2
%vec2 = OpTypeVector %float 2
%pint = OpTypePointer Function %int
%fpi = OpTypeFunction %int %pint
%k0 = OpConstant %int 0
%k1 = OpConstant %int 1
%k5 = OpConstant %int 5
%k6 = OpConstant %int 6
%k16 = OpConstant %int 16
%k24 = OpConstant %int 24
%k37 = OpConstant %int 37
%fz = OpConstant %float 0
%f1 = OpConstant %float 1
%f3 = OpConstant %float 3
%f7 = OpConstant %float 7
%f25 = OpConstant %float 2.5
)" + consts + R"(%main = OpFunction %void None %fn
%m0 = OpLabel
%arg = OpVariable %pint Function
OpStore %arg %k1
%r0 = OpFunctionCall %int %f %arg
OpReturn
OpFunctionEnd
)" + body;
}

TEST(SpirvAlu, ComparisonsReductionsProductsAndConversionsRunLikeTheHost)
{
  const std::string text = alu_module();
  const std::vector<uint32_t> words = spv_assemble(text, "vulkan1.2");
  // OpOrdered, OpUnordered and OpLessOrGreater belong to kernels: spirv-val refuses them in a
  // shader module, which the front end translates all the same.
  ASSERT_FALSE(words.empty()) << text;
  spv_cfg_translation t;
  t.shader = spv_cfg_translate(words, false);
  ASSERT_NE(t.shader, nullptr);
  std::vector<int32_t> want;
  for (int32_t x = 0; x < 16; x++)
    want.push_back(reference(x));
  // The lane index is the argument, so lane x is compared with reference(x), and want has to be
  // filled in lane order.
  EXPECT_EQ(spv_cfg_run_function(t.shader, "rand", 16, true), want);
}

} // namespace
