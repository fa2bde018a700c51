// The function section: malformed functions, parameters, calls and phis refused with their
// messages; the flattening of parameters; the return workaround of old generators; the jumps
// of the unstructured emission; and the structured analysis's dump for the shapes it must
// recognise.
#include <gtest/gtest.h>

#include <string>

#include "compiler/ir/nir_validate.h"
#include "compiler/ir/shader_enums.h"
#include "spirv_cfg_harness.h"
#include "spirv_test_util.h"
#include "util/mem/memctx.h"

namespace {

// Runs small compute modules, written as SPIR-V assembly, through the translator and checks
// refusals, warnings, analysis dumps and the resulting IR. Cases are joined to shared header and
// type text, assembled into words and, where the assembler would not write the wanted module,
// patched word by word. Some tests stop at the translator's verdict and messages, while others
// call spirv_to_nir and walk the shader it returns, which they must free. The debug flags and
// vtn_force_unstructured are globals shared by the tests, so a test that changes them puts them
// back before a check that could leave the test early.
const char *const compute_head = spv_compute_head;

// Shared by the bodies below, which refer to these names without declaring them. A body may add
// types of its own ahead of its functions, as the void parameter case does with %fvoid, but it
// must not declare one of these names again.
const char *const common_types = R"(
%void = OpTypeVoid
%fn = OpTypeFunction %void
%int = OpTypeInt 32 1
%uint = OpTypeInt 32 0
%bool = OpTypeBool
%true = OpConstantTrue %bool
%false = OpConstantFalse %bool
%i0 = OpConstant %int 0
%i1 = OpConstant %int 1
%i2 = OpConstant %int 2
%fii = OpTypeFunction %int %int
%pint = OpTypePointer Function %int
)";

// Decorations get a slot of their own because SPIR-V wants them ahead of the types, while
// functions come last. They may name ids such as %x that only the body defines. The result is
// empty when the text does not assemble, so callers test for that first.
std::vector<uint32_t> module(const std::string &decorations, const std::string &body)
{
  return spv_assemble(std::string(compute_head) + decorations + common_types + body);
}

// Cases are expected to be refused; message is the part of the diagnostic that does not depend on
// ids, such as "is a value of another function".
struct message_case {
  const char *name;
  std::string decorations;
  std::string body;
  const char *message;
};

TEST(SpirvFunctions, MalformedFunctionsAreRefused)
{
  // A correct caller for cases whose fault lies in %f. It passes one %int and takes an %int back,
  // so an %f used with it must have type %fii for the call itself to be right.
  const std::string main_calls_f = R"(
%main = OpFunction %void None %fn
%m0 = OpLabel
%r = OpFunctionCall %int %f %i1
OpReturn
OpFunctionEnd
)";
  // A function whose loop reads a value of its caller: the value is numbered past every value
  // of the callee's body, whose liveness the dead-code pass keeps in a set sized for that body.
  std::string chain = "%a0 = OpIAdd %int %i1 %i2\n";
  // Adds %a1 to %a39, which with %a0 makes forty values in main. %f reads only the last one by
  // name, so the bound here and the %a39 in the case below must change together.
  for (int i = 1; i < 40; i++)
    chain += "%a" + std::to_string(i) + " = OpIAdd %int %a" + std::to_string(i - 1) + " %i2\n";
  // Parameters and arguments are counted from 0, so the extra second parameter is reported as
  // parameter 1. Recursion is tried as a function calling itself, as a cycle of %f and %g, and as
  // main calling itself. In the phi case three operands follow the result id, which leaves %i1
  // without a parent. In the last case %m1 jumps to %m4 although its selection merges at %m3.
  const message_case cases[] = {
    {"a value of the caller read in a loop", "", R"(
%main = OpFunction %void None %fn
%m0 = OpLabel
)" + chain + R"(%r = OpFunctionCall %void %f
OpReturn
OpFunctionEnd
%f = OpFunction %void None %fn
%f0 = OpLabel
OpBranch %head
%head = OpLabel
OpLoopMerge %merge %cont None
OpBranch %body
%body = OpLabel
%done = OpIEqual %bool %a39 %i1
OpBranchConditional %done %merge %cont
%cont = OpLabel
OpBranch %head
%merge = OpLabel
OpReturn
OpFunctionEnd
)",
     "is a value of another function"},
    {"a parameter of another function", "", R"(
%f = OpFunction %int None %fii
%x = OpFunctionParameter %int
%f0 = OpLabel
OpReturnValue %x
OpFunctionEnd
%main = OpFunction %void None %fn
%m0 = OpLabel
%r = OpFunctionCall %int %f %i1
%s = OpIAdd %int %x %i1
OpReturn
OpFunctionEnd
)",
     "is a value of another function"},
    {"a variable of the caller", "", R"(
%main = OpFunction %void None %fn
%m0 = OpLabel
%v = OpVariable %pint Function
%r = OpFunctionCall %void %f
OpReturn
OpFunctionEnd
%f = OpFunction %void None %fn
%f0 = OpLabel
OpStore %v %i1
OpReturn
OpFunctionEnd
)",
     "is a value of another function"},
    {"parameter of another type", "", R"(
%f = OpFunction %int None %fii
%x = OpFunctionParameter %bool
%f0 = OpLabel
OpReturnValue %i0
OpFunctionEnd
)" + main_calls_f,
     "does not match parameter 0 of the function type"},
    {"more parameters than the type has", "", R"(
%f = OpFunction %int None %fii
%x = OpFunctionParameter %int
%y = OpFunctionParameter %int
%f0 = OpLabel
OpReturnValue %x
OpFunctionEnd
)" + main_calls_f,
     "does not match parameter 1 of the function type"},
    {"recursion", "", R"(
%f = OpFunction %int None %fii
%x = OpFunctionParameter %int
%f0 = OpLabel
%again = OpFunctionCall %int %f %x
OpReturnValue %again
OpFunctionEnd
)" + main_calls_f,
     "Recursive function calls are not supported"},
    {"recursion through a second function", "", R"(
%f = OpFunction %int None %fii
%x = OpFunctionParameter %int
%f0 = OpLabel
%c = OpFunctionCall %int %g %x
OpReturnValue %c
OpFunctionEnd
%g = OpFunction %int None %fii
%y = OpFunctionParameter %int
%g0 = OpLabel
%d = OpFunctionCall %int %f %y
OpReturnValue %d
OpFunctionEnd
)" + main_calls_f,
     "Recursive function calls are not supported"},
    {"the entry point calling itself", "", R"(
%main = OpFunction %void None %fn
%m0 = OpLabel
%r = OpFunctionCall %void %main
OpReturn
OpFunctionEnd
)",
     "Recursive function calls are not supported"},
    {"call with too few arguments", "", R"(
%f = OpFunction %int None %fii
%x = OpFunctionParameter %int
%f0 = OpLabel
OpReturnValue %x
OpFunctionEnd
%main = OpFunction %void None %fn
%m0 = OpLabel
%r = OpFunctionCall %int %f
OpReturn
OpFunctionEnd
)",
     "OpFunctionCall passes 0 arguments to a function of 1 parameters"},
    {"argument of another type", "", R"(
%f = OpFunction %int None %fii
%x = OpFunctionParameter %int
%f0 = OpLabel
OpReturnValue %x
OpFunctionEnd
%main = OpFunction %void None %fn
%m0 = OpLabel
%r = OpFunctionCall %int %f %true
OpReturn
OpFunctionEnd
)",
     "Argument 0 of OpFunctionCall does not have the parameter's type"},
    {"phi without whole pairs", "", R"(
%main = OpFunction %void None %fn
%m0 = OpLabel
OpBranch %m1
%m1 = OpLabel
%p = OpPhi %int %i0 %m0 %i1
OpReturn
OpFunctionEnd
)",
     "OpPhi operands after the result id must be (value, parent) pairs"},
    {"return value from a void function", "", R"(
%main = OpFunction %void None %fn
%m0 = OpLabel
OpReturnValue %i0
OpFunctionEnd
)",
     "Return with a value from a function returning void"},
    {"declaration without linkage", "", R"(
%f = OpFunction %int None %fii
%x = OpFunctionParameter %int
OpFunctionEnd
)" + main_calls_f,
     "A function declaration (an OpFunction with no basic blocks), must have a Linkage "
     "Attributes Decoration with the Import Linkage Type."},
    {"void parameter", "", R"(
%fvoid = OpTypeFunction %int %void
%f = OpFunction %int None %fvoid
%x = OpFunctionParameter %void
%f0 = OpLabel
OpReturnValue %i0
OpFunctionEnd
%main = OpFunction %void None %fn
%m0 = OpLabel
OpReturn
OpFunctionEnd
)",
     "Parameter 0 of an OpTypeFunction must be a type of values"},
    {"branch out of a selection", "", R"(
%main = OpFunction %void None %fn
%m0 = OpLabel
OpSelectionMerge %m3 None
OpBranchConditional %true %m1 %m3
%m1 = OpLabel
OpBranch %m4
%m3 = OpLabel
OpBranch %m4
%m4 = OpLabel
OpReturn
OpFunctionEnd
)",
     "Unable to identify branch type"},
  };
  // A run is created per case, so messages of one module cannot satisfy the check of the next.
  for (const message_case &c : cases) {
    const std::vector<uint32_t> words = module(c.decorations, c.body);
    ASSERT_FALSE(words.empty()) << c.name;
    spv_run run;
    run.translate(words);
    // Refusal alone is not enough: the text check that follows makes sure the module fell over the
    // rule the case is about and not over some other mistake in its assembly.
    EXPECT_FALSE(run.accepted) << c.name;
    EXPECT_TRUE(run.mentions(c.message)) << c.name << ": " << run.all_text();
  }
}

TEST(SpirvFunctions, SwitchSelectorsMustBeIntegers)
{
  // The selector is written as %i1 so that the case literal 1 is assembled as one 32-bit word; the
  // loop below then swaps only the selector id and leaves the instruction's length alone.
  std::vector<uint32_t> words = module("", R"(
%main = OpFunction %void None %fn
%m0 = OpLabel
OpSelectionMerge %m2 None
OpSwitch %i1 %m2 1 %m1
%m1 = OpLabel
OpBranch %m2
%m2 = OpLabel
OpReturn
OpFunctionEnd
)");
  ASSERT_FALSE(words.empty());
  // The assembler types literals by the selector, so the boolean goes in afterwards.
  uint32_t true_id = 0;
  // A SPIR-V module starts with a five-word header, and the first word of an instruction holds its
  // length in the high 16 bits and its opcode in the low 16. Adding the length therefore steps
  // from one instruction to the next.
  for (size_t i = 5; i < words.size(); i += words[i] >> 16) {
    // The words of OpConstantTrue are opcode, type id and result id, so the id is at offset 2.
    // Constants stand before functions in a module, so true_id is known by the time the switch is
    // reached.
    if ((words[i] & 0xffff) == SpvOpConstantTrue)
      true_id = words[i + 2];
    // The selector is the first operand of OpSwitch, directly after the opcode word.
    if ((words[i] & 0xffff) == SpvOpSwitch)
      words[i + 1] = true_id;
  }
  // The structured and the unstructured paths must both refuse the selector, so the same words are
  // run through each.
  for (const bool unstructured : {false, true}) {
    // The one-time set-up of the debug flags comes before the override is written; the other tests
    // that change these globals keep the same order.
    vtn_debug_flags_init_once();
    vtn_force_unstructured = unstructured;
    spv_run run;
    run.translate(words);
    // Reset straight after the run, so that the global does not carry over into later tests
    // whatever the checks below find.
    vtn_force_unstructured = false;
    EXPECT_FALSE(run.accepted);
    EXPECT_TRUE(run.mentions("Selector of OpSwitch must have a type of OpTypeInt"))
      << run.all_text();
  }
}

TEST(SpirvFunctions, LinkageOfLibraries)
{
  // These modules have no entry point, so compute_head cannot serve. Linkage is declared for the
  // LinkageAttributes decoration.
  const std::string head = "OpCapability Shader\nOpCapability Linkage\n"
                           "OpMemoryModel Logical GLSL450\n";
  // Has to be joined between the memory model and the types, where SPIR-V expects decorations.
  const std::string decl = "OpDecorate %f LinkageAttributes \"f\" Import\n";
  const std::string declaration = R"(
%f = OpFunction %int None %fii
%x = OpFunctionParameter %int
OpFunctionEnd
)";
  const std::string definition = R"(
%f = OpFunction %int None %fii
%x = OpFunctionParameter %int
%f0 = OpLabel
OpReturnValue %x
OpFunctionEnd
)";
  spv_run run;
  // The modules are translated as a library, with no OpEntryPoint to start from. The option stays
  // set for the three translations, which share this run.
  run.options.create_library = true;
  run.translate(spv_assemble(head + decl + common_types + declaration));
  EXPECT_TRUE(run.accepted) << run.all_text();
  // The decoration is the same as before and only the body is new, so the refusal must come from
  // importing a function that is also defined here.
  run.translate(spv_assemble(head + decl + common_types + definition));
  EXPECT_FALSE(run.accepted);
  EXPECT_TRUE(run.mentions("A function definition (an OpFunction with basic blocks) cannot be "
                           "decorated with the Import Linkage Type."))
    << run.all_text();
  // Without the Import decoration the same definition is accepted, which shows that the body was
  // not at fault.
  run.translate(spv_assemble(head + common_types + definition));
  EXPECT_TRUE(run.accepted) << run.all_text();
}

TEST(SpirvFunctions, UnhandledParameterDecorationsWarn)
{
  // Both decorations sit on the same parameter, so one run shows that Flat is reported while
  // Restrict passes without a message. Neither may stop the translation.
  const std::vector<uint32_t> words = module("OpDecorate %x Flat\nOpDecorate %x Restrict\n", R"(
%f = OpFunction %int None %fii
%x = OpFunctionParameter %int
%f0 = OpLabel
OpReturnValue %x
OpFunctionEnd
%main = OpFunction %void None %fn
%m0 = OpLabel
%r = OpFunctionCall %int %f %i1
OpReturn
OpFunctionEnd
)");
  spv_run run;
  run.translate(words);
  EXPECT_TRUE(run.accepted) << run.all_text();
  EXPECT_TRUE(run.mentions("Function parameter Decoration not handled: SpvDecorationFlat"))
    << run.all_text();
  // Checks for silence, so it means something only together with the check above, which proves
  // that decorations of this parameter are looked at.
  EXPECT_FALSE(run.mentions("SpvDecorationRestrict")) << run.all_text();
}

// Old glslang emitted an OpReturn after a block's terminator; up to its generator version 10
// that return is ignored.
TEST(SpirvFunctions, StrayReturnOfOldGenerators)
{
  // Assembled once and then reused, since the cases differ only in the header's generator word.
  std::vector<uint32_t> words = module("", R"(
%main = OpFunction %void None %fn
%m0 = OpLabel
OpReturn
OpReturn
OpFunctionEnd
)");
  ASSERT_FALSE(words.empty());
  // The generator word holds a tool id in its high half and a version in its low half. Each limit
  // is tested on both sides: tool 8 is let through at 10 and refused at 11, and tool 19 is let
  // through at 17 and refused at 18. A word of 0 gets no workaround.
  const struct {
    uint32_t generator;
    bool accepted;
  } cases[] = {{8u << 16 | 10, true}, {8u << 16 | 11, false}, {19u << 16 | 17, true},
               {19u << 16 | 18, false}, {0, false}};
  for (const auto &c : cases) {
    // Word 2 of the SPIR-V header is the generator; overwriting it leaves the instructions
    // untouched.
    words[2] = c.generator;
    spv_run run;
    run.translate(words);
    EXPECT_EQ(run.accepted, c.accepted) << std::hex << c.generator << ": " << run.all_text();
  }
}

// The structured analysis reads merge and branch operands only of instructions the walker has
// measured against the grammar's minimum.
TEST(SpirvFunctions, ShortControlFlowInstructionsAreRefused)
{
  // The module is well formed as written; each pass of the loop below shortens one instruction in
  // a fresh copy of it.
  const std::vector<uint32_t> words = module("", R"(
%main = OpFunction %void None %fn
%m0 = OpLabel
OpBranch %m1
%m1 = OpLabel
OpLoopMerge %m3 %m2 None
OpBranchConditional %true %m2 %m3
%m2 = OpLabel
OpBranch %m1
%m3 = OpLabel
OpReturn
OpFunctionEnd
)");
  ASSERT_FALSE(words.empty());
  for (const uint32_t opcode : {SpvOpLoopMerge, SpvOpBranchConditional}) {
    std::vector<uint32_t> cut = words;
    for (size_t i = 5; i < cut.size(); i += cut[i] >> 16) {
      if ((cut[i] & 0xffff) != opcode)
        continue;
      // Both opcodes take four words here. Cutting one leaves OpLoopMerge without its control mask
      // and OpBranchConditional without its false label.
      const uint32_t n = cut[i] >> 16;
      // The length in the first word must drop together with the erased word. If only one of them
      // changed, the reader would lose its place and the refusal would concern the next
      // instruction instead of this one.
      cut[i] = (n - 1) << 16 | opcode;
      cut.erase(cut.begin() + (long)(i + n - 1));
      // Only the first match is cut, and leaving here also keeps the walk from going on with a
      // length that has just changed.
      break;
    }
    spv_run run;
    run.translate(cut);
    EXPECT_FALSE(run.accepted);
    // The message is expected to begin with the opcode's name, so each pass must be refused for
    // the instruction it cut.
    EXPECT_TRUE(run.mentions(std::string(spirv_opcode_name(opcode)) + " has")) << run.all_text();
  }
}

TEST(SpirvFunctions, ParametersFlattenToTheirLeaves)
{
  const glsl_type *f = glsl_float_type();
  // Two elements of three floats each, so flattening gives 2 * 3 = 6 leaves.
  const glsl_type *arr23 = glsl_array_of(glsl_array_of(f, 3, 0), 2, 0);
  glsl_member_desc members[2] = {};
  // A vector of four floats counts as one leaf and is not split into components. With the two ints
  // of the array member the struct comes to 1 + 2 = 3.
  members[0].type = glsl_numeric_type_with_layout(GLSL_TYPE_FLOAT, 4, 1, 0, false, 0);
  members[0].name = "v";
  members[1].type = glsl_array_of(glsl_int_type(), 2, 0);
  members[1].name = "a";
  const glsl_type *strct = glsl_struct_of(members, 2, "s", false, 0);
  EXPECT_EQ(vtn_count_function_params(arr23), 6u);
  EXPECT_EQ(vtn_count_function_params(strct), 3u);
  EXPECT_EQ(vtn_count_function_params(f), 1u);
}

// The structured analysis's dump of the shapes it must recognise: an early merge (the first
// arm runs into the second), an if_break that is not the natural end of its arm (and the
// wrapper loop it needs), a loop header's conditional without a selection merge, a single-block
// loop, literals sharing a target and a case going to the merge, and a default case that falls
// through into another case.
TEST(SpirvFunctions, StructuredDumps)
{
  // The function's first label is part of the head, so each body starts inside block %10. Labels
  // are numbers because the dump prints ids, and its text can be compared only if they stay the
  // same.
  const std::string head = std::string(compute_head) + R"(
%void = OpTypeVoid
%fn = OpTypeFunction %void
%int = OpTypeInt 32 1
%bool = OpTypeBool
%c = OpConstantTrue %bool
%i1 = OpConstant %int 1
%main = OpFunction %void None %fn
%10 = OpLabel
)";
  // Block numbers are positions in the analysis's order, and a range a->b leaves b out: blocks 0
  // to 5 make the function 0->6. In early_merge the declared merge %15 is block 5, yet the
  // selection shows merge=3, the block where the first arm runs into the second. In
  // shared_switch_targets literals 1 and 2 share one case, while literal 3 goes to the merge and
  // gets no construct.
  const struct {
    const char *name;
    const char *body;
    const char *dump;
  } cases[] = {
    {"early_merge",
     R"(OpSelectionMerge %15 None
OpBranchConditional %c %11 %13
%11 = OpLabel
OpBranch %12
%12 = OpLabel
OpBranch %13
%13 = OpLabel
OpBranch %14
%14 = OpLabel
OpBranch %15
%15 = OpLabel
OpReturn
OpFunctionEnd
)",
     R"(
BLOCKS (6):
[id=10    ]    0 -> 1/forward 3/forward
[id=11    ]    1 -> 2/forward
[id=12    ]    2 -> 3/forward
[id=13    ]    3 -> 4/forward
[id=14    ]    4 -> 5/if_break
[id=15    ]    5 -> return

CONSTRUCTS (2):
C0/function   0->6  merge=6
    C1/selection   0->5  merge=3  then=1  else=3

)"},
    {"if_break_wrapper",
     R"(OpSelectionMerge %15 None
OpBranchConditional %c %11 %13
%11 = OpLabel
OpBranchConditional %c %15 %12
%12 = OpLabel
OpBranch %15
%13 = OpLabel
OpBranch %15
%15 = OpLabel
OpReturn
OpFunctionEnd
)",
     R"(
BLOCKS (5):
[id=10    ]    0 -> 1/forward 3/forward
[id=11    ]    1 -> 4/if_break 2/forward
[id=12    ]    2 -> 4/if_break
[id=13    ]    3 -> 4/if_break
[id=15    ]    4 -> return

CONSTRUCTS (2):
C0/function   0->5  merge=5
    C1/selection   0->4  merge=4  then=1  else=3  nloop

)"},
    {"loop_header_conditional",
     R"(OpBranch %11
%11 = OpLabel
OpLoopMerge %15 %14 None
OpBranchConditional %c %12 %13
%12 = OpLabel
OpBranch %14
%13 = OpLabel
OpBranch %14
%14 = OpLabel
OpBranchConditional %c %11 %15
%15 = OpLabel
OpReturn
OpFunctionEnd
)",
     R"(
BLOCKS (6):
[id=10    ]    0 -> 1/forward
[id=11    ]    1 -> 2/forward 3/forward
[id=12    ]    2 -> 4/loop_continue
[id=13    ]    3 -> 4/loop_continue
[id=14    ]    4 -> 1/loop_back_edge 5/loop_break
[id=15    ]    5 -> return

CONSTRUCTS (4):
C0/function   0->6  merge=6
    C1/loop   1->5  merge=5  cont=4
        C2/selection   1->4  merge=4  then=2  else=3  continue_prop
        C3/continue   4->5  merge=5  break_prop

)"},
    {"single_block_loop",
     R"(OpBranch %11
%11 = OpLabel
OpLoopMerge %12 %11 Unroll
OpBranchConditional %c %11 %12
%12 = OpLabel
OpReturn
OpFunctionEnd
)",
     R"(
BLOCKS (3):
[id=10    ]    0 -> 1/forward
[id=11    ]    1 -> 1/loop_back_edge 2/loop_break
[id=12    ]    2 -> return

CONSTRUCTS (2):
C0/function   0->3  merge=3
    C1/loop   1->2  merge=2  single_block_loop

)"},
    {"shared_switch_targets",
     R"(OpSelectionMerge %15 None
OpSwitch %i1 %13 1 %11 2 %11 3 %15
%11 = OpLabel
OpBranch %15
%13 = OpLabel
OpBranch %15
%15 = OpLabel
OpReturn
OpFunctionEnd
)",
     R"(
BLOCKS (4):
[id=10    ]    0 -> 1/forward 2/forward 3/switch_break
[id=13    ]    1 -> 3/switch_break
[id=11    ]    2 -> 3/switch_break
[id=15    ]    3 -> return

CONSTRUCTS (4):
C0/function   0->4  merge=4
    C1/switch   0->3  merge=3
        C2/case   1->2  merge=2 [default]
        C3/case   2->3  merge=3 [values: 1 2]

)"},
    {"default_fallthrough",
     R"(OpSelectionMerge %15 None
OpSwitch %i1 %13 1 %11 2 %12
%11 = OpLabel
OpBranch %15
%13 = OpLabel
OpBranch %12
%12 = OpLabel
OpBranch %15
%15 = OpLabel
OpReturn
OpFunctionEnd
)",
     R"(
BLOCKS (5):
[id=10    ]    0 -> 1/forward 2/forward 3/forward
[id=11    ]    1 -> 4/switch_break
[id=13    ]    2 -> 3/switch_fallthrough
[id=12    ]    3 -> 4/switch_break
[id=15    ]    4 -> return

CONSTRUCTS (5):
C0/function   0->5  merge=5
    C1/switch   0->4  merge=4
        C2/case   1->2  merge=2 [values: 1]
        C3/case   2->3  merge=3 [default]
        C4/case   3->4  merge=4 [values: 2]

)"},
  };
  vtn_debug_flags_init_once();
  const uint32_t saved = vtn_debug_flags;
  for (const auto &c : cases) {
    const std::vector<uint32_t> words = spv_assemble(head + c.body);
    ASSERT_FALSE(words.empty()) << c.name;
    // The shapes are checked by the validator as well, so a dump is not fixed for a module that
    // breaks SPIR-V's own rules.
    EXPECT_TRUE(spv_validate(words)) << c.name;
    // The dump flag is added to those already set rather than replacing them, and is taken away
    // again after the run.
    vtn_debug_flags = saved | VTN_DEBUG_STRUCTURED;
    // Capture must start before the translation, because the dump is printed to stdout while it
    // runs.
    testing::internal::CaptureStdout();
    spv_run run;
    run.translate(words);
    const std::string dump = testing::internal::GetCapturedStdout();
    vtn_debug_flags = saved;
    EXPECT_TRUE(run.accepted) << c.name << ": " << run.all_text();
    // An exact comparison: the line break that opens each expected string, the padding and the
    // blank lines are part of the format, so a change to the printer must be repeated in the
    // table.
    EXPECT_EQ(dump, c.dump) << c.name;
  }
}

// ---- Unstructured jumps ---------------------------------------------------------------------

struct jump_counts {
  // The zero initialisers matter, as count_jumps only ever adds to these.
  unsigned gotos = 0, goto_ifs = 0, iors = 0;
};

// Counts over all functions of the shader that have a body. It looks at blocks standing directly
// in the body's list and does not go down into loops or ifs.
jump_counts count_jumps(nir_shader_ir *shader)
{
  jump_counts n;
  for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
    nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
    // A function without a body has nothing to count.
    if (!impl)
      continue;
    for (nir_seq_link *c = nir_seq_list_first(&impl->body); c; c = nir_seq_link_next(c)) {
      nir_cf_item *item = nir_cf_from_link(c);
      if (item->kind != nir_cf_block)
        continue;
      for (nir_insn *i = nir_block_first_insn(nir_cf_as_block(item)); i; i = nir_insn_next(i)) {
        if (i->kind == nir_insn_jump) {
          // The comparison yields 0 or 1, so adding it counts the matches without a branch.
          n.gotos += nir_insn_as_jump(i)->type == nir_jump_goto;
          n.goto_ifs += nir_insn_as_jump(i)->type == nir_jump_goto_if;
        }
        n.iors += i->kind == nir_insn_alu && nir_insn_as_alu(i)->op == nir_op_ior;
      }
    }
  }
  return n;
}

struct unstructured_case {
  const char *name;
  std::string body;
  unsigned gotos, goto_ifs, iors;
};

TEST(SpirvFunctions, UnstructuredJumps)
{
  // The totals include a goto for the block that ends in OpReturn, which is why two blocks joined
  // by one branch give 2. In the shared case the 3 are the switch's goto to its default, the
  // branch from %m1 to %m2 and the return of %m2.
  const unstructured_case cases[] = {
    // Both labels of the conditional are one block: one goto, no condition.
    {"one target", R"(
%main = OpFunction %void None %fn
%m0 = OpLabel
OpSelectionMerge %m1 None
OpBranchConditional %true %m1 %m1
%m1 = OpLabel
OpReturn
OpFunctionEnd
)",
     2, 0, 0},
    // Only the default: a goto, no compare chain.
    {"default only", R"(
%main = OpFunction %void None %fn
%m0 = OpLabel
OpSelectionMerge %m1 None
OpSwitch %i1 %m1 3 %m1
%m1 = OpLabel
OpReturn
OpFunctionEnd
)",
     2, 0, 0},
    // Two literals of one case share one goto_if on the ior of two compares (and the ior
    // with the starting false).
    {"shared case", R"(
%main = OpFunction %void None %fn
%m0 = OpLabel
OpSelectionMerge %m2 None
OpSwitch %i1 %m2 3 %m1 4 %m1
%m1 = OpLabel
OpBranch %m2
%m2 = OpLabel
OpReturn
OpFunctionEnd
)",
     3, 1, 2},
  };
  for (const unstructured_case &c : cases) {
    const std::vector<uint32_t> words = module("", c.body);
    ASSERT_FALSE(words.empty()) << c.name;
    spv_run run;
    nir_compiler_options nir_options = {};
    vtn_debug_flags_init_once();
    vtn_force_unstructured = true;
    // The jumps as emitted, before the clean-up's goto structurisation.
    jump_counts n;
    // Starts as true so that the later check fails if the callback is never called.
    bool structured = true;
    EXPECT_TRUE(spv_with_bodies(run, words, ZORN_SHADER_COMPUTE, [&](vtn_translator *b) {
      n = count_jumps(b->shader);
      structured = spv_cfg_find_function(b->shader, "main")->impl->structured;
    })) << c.name << ": " << run.all_text();
    // The words are translated a second time, now through to the finished shader, with the
    // unstructured path still forced. The first pass only gave a view of the jumps before
    // clean-up.
    nir_shader_ir *shader = spirv_to_nir(words.data(), (uint32_t)words.size(), nullptr,
                                         ZORN_SHADER_COMPUTE, "main", &run.options, &nir_options);
    // Must come before the ASSERT below, which leaves the test at once on failure and would
    // otherwise keep the override on for later tests.
    vtn_force_unstructured = false;
    ASSERT_NE(shader, nullptr) << c.name << ": " << run.all_text();
    EXPECT_FALSE(structured) << c.name;
    EXPECT_EQ(n.gotos, c.gotos) << c.name;
    EXPECT_EQ(n.goto_ifs, c.goto_ifs) << c.name;
    EXPECT_EQ(n.iors, c.iors) << c.name;
    // The translation's result is structured: no jump between blocks is left.
    const jump_counts after = count_jumps(shader);
    EXPECT_EQ(after.gotos + after.goto_ifs, 0u) << c.name;
    EXPECT_TRUE(spv_cfg_find_function(shader, "main")->impl->structured) << c.name;
    char *messages = nullptr;
    // The validator returns its number of errors and may hand back a text, which is shown on
    // failure and freed by the caller.
    EXPECT_EQ(nir_validate_shader(shader, &messages), 0u) << (messages ? messages : "");
    memctx_free(messages);
    memctx_free(shader);
  }
}

// The first loop's and the first if's controls, or a refusal.
struct control_case {
  // loop_control and selection_control are pasted into the assembly as mask names. The expected
  // loop and selection values are compared only when message is null, so rows that expect a
  // refusal leave them at 0.
  const char *name;
  const char *loop_control;
  const char *selection_control;
  uint32_t loop, selection;
  const char *message;
  // Masks the assembler refuses, written into the module afterwards (0: none).
  uint32_t loop_patch = 0, selection_patch = 0;
};

// Searches depth first in program order: an item is tested before its contents, and a then list
// before its else list. The result is therefore the outermost match of the first branch that has
// one, or null.
nir_cf_item *first_node(nir_seq_list *list, uint32_t kind)
{
  for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
    nir_cf_item *item = nir_cf_from_link(l);
    if (item->kind == kind)
      return item;
    nir_cf_item *inner = nullptr;
    if (item->kind == nir_cf_loop)
      inner = first_node(&nir_cf_as_loop(item)->body, kind);
    if (item->kind == nir_cf_if) {
      inner = first_node(&nir_cf_as_if(item)->then_list, kind);
      // The else list is searched only if the then list had no match, which keeps the earlier one.
      if (!inner)
        inner = first_node(&nir_cf_as_if(item)->else_list, kind);
    }
    if (inner)
      return inner;
  }
  return nullptr;
}

TEST(SpirvFunctions, LoopAndSelectionControls)
{
  // When contradictory bits are given together, the "don't" bit wins: Unroll|DontUnroll must end
  // as dont_unroll. DependencyInfinite has no counterpart in the result, so it leaves the loop
  // control at none.
  const control_case cases[] = {
    {"none", "None", "None", nir_loop_control_none, nir_selection_control_none, nullptr},
    {"hints only", "DependencyInfinite", "Flatten", nir_loop_control_none,
     nir_selection_control_flatten, nullptr},
    {"both unroll bits", "Unroll|DontUnroll", "Flatten|DontFlatten",
     nir_loop_control_dont_unroll, nir_selection_control_dont_flatten, nullptr},
    {"unroll", "Unroll", "DontFlatten", nir_loop_control_unroll,
     nir_selection_control_dont_flatten, nullptr},
    {"unknown loop bit", "None", "None", 0, 0, "Invalid loop control", 0x200, 0},
    {"unknown selection bit", "None", "None", 0, 0, "Invalid selection control", 0, 0x4},
  };
  for (const control_case &c : cases) {
    // The loop header %m1 merges at %m5 and continues at %m4. The selection in %m2 merges at that
    // same %m4, so the if lies inside the loop, where the search below looks for it.
    std::vector<uint32_t> words = module("", std::string(R"(
%main = OpFunction %void None %fn
%m0 = OpLabel
OpBranch %m1
%m1 = OpLabel
OpLoopMerge %m5 %m4 )") + c.loop_control + R"(
OpBranch %m2
%m2 = OpLabel
OpSelectionMerge %m4 )" + c.selection_control + R"(
OpBranchConditional %true %m3 %m4
%m3 = OpLabel
OpBranch %m4
%m4 = OpLabel
OpBranchConditional %true %m1 %m5
%m5 = OpLabel
OpReturn
OpFunctionEnd
)");
    ASSERT_FALSE(words.empty()) << c.name;
    for (size_t i = 5; i < words.size(); i += words[i] >> 16) {
      // The mask follows the merge and continue labels, which puts it at offset 3.
      if ((words[i] & 0xffff) == SpvOpLoopMerge && c.loop_patch)
        words[i + 3] = c.loop_patch;
      // A selection merge has no continue label, so its mask is one word earlier, at offset 2.
      if ((words[i] & 0xffff) == SpvOpSelectionMerge && c.selection_patch)
        words[i + 2] = c.selection_patch;
    }
    spv_run run;
    nir_compiler_options nir_options = {};
    nir_shader_ir *shader = spirv_to_nir(words.data(), (uint32_t)words.size(), nullptr,
                                         ZORN_SHADER_COMPUTE, "main", &run.options, &nir_options);
    // A refusal must give a null shader as well as the message; the free covers the case where a
    // shader came back against expectation.
    if (c.message) {
      EXPECT_EQ(shader, nullptr) << c.name;
      EXPECT_TRUE(run.mentions(c.message)) << c.name << ": " << run.all_text();
      memctx_free(shader);
      continue;
    }
    ASSERT_NE(shader, nullptr) << c.name << ": " << run.all_text();
    // The module has a single function, so the first record in the list is main.
    nir_func_body *impl = nir_link_owner<nir_func_record>(nir_seq_list_first(&shader->functions))->impl;
    nir_cf_item *loop = first_node(&impl->body, nir_cf_loop);
    // Searches only inside the loop, so an if placed outside it would not be mistaken for the one
    // under test. A missing loop gives null and is caught by the ASSERT below.
    nir_cf_item *nif = loop ? first_node(&nir_cf_as_loop(loop)->body, nir_cf_if) : nullptr;
    ASSERT_TRUE(loop && nif) << c.name;
    EXPECT_EQ(nir_cf_as_loop(loop)->control, c.loop) << c.name;
    EXPECT_EQ(nir_cf_as_if(nif)->control, c.selection) << c.name;
    memctx_free(shader);
  }
}

// A phi naming a parent that no jump reaches keeps the sources of the emitted parents only.
TEST(SpirvFunctions, PhiSourcesOfUnreachedParentsAreDropped)
{
  // No branch leads to %m2, though it ends in a jump to %m3 and the phi names it. Each parent
  // brings its own constant, 1 from %m1, 2 from %m2 and 0 from %m0, so a stored value tells which
  // source it came from.
  const std::vector<uint32_t> words = module("", R"(
%main = OpFunction %void None %fn
%m0 = OpLabel
OpSelectionMerge %m3 None
OpBranchConditional %true %m1 %m3
%m1 = OpLabel
OpBranch %m3
%m2 = OpLabel
OpBranch %m3
%m3 = OpLabel
%p = OpPhi %int %i1 %m1 %i2 %m2 %i0 %m0
OpReturn
OpFunctionEnd
)");
  ASSERT_FALSE(words.empty());
  // Both paths emit the phi's stores, so the unreached parent must be dropped in each.
  for (const bool unstructured : {false, true}) {
    vtn_debug_flags_init_once();
    vtn_force_unstructured = unstructured;
    spv_run run;
    nir_compiler_options nir_options = {};
    nir_shader_ir *shader = spirv_to_nir(words.data(), (uint32_t)words.size(), nullptr,
                                         ZORN_SHADER_COMPUTE, "main", &run.options, &nir_options);
    vtn_force_unstructured = false;
    ASSERT_NE(shader, nullptr) << run.all_text();
    // Stores of constants 0 and 1 into the phi variable, none of 2.
    unsigned stores[3] = {};
    nir_func_body *impl = nir_link_owner<nir_func_record>(nir_seq_list_first(&shader->functions))->impl;
    for (nir_bblock *blk = nir_impl_entry_block(impl); blk; blk = nir_block_walk_next(blk)) {
      for (nir_insn *i = nir_block_first_insn(blk); i; i = nir_insn_next(i)) {
        // The phi's sources appear as stores into a variable, and this module has no other stores
        // of its own, so counting them counts the sources.
        if (i->kind != nir_insn_intrinsic ||
            nir_insn_as_intrinsic(i)->intrinsic != nir_intrinsic_store_deref)
          continue;
        // Source 1 of store_deref is the value being stored; source 0 is the destination.
        nir_insn *value = nir_value_producer(nir_insn_as_intrinsic(i)->src[1].value);
        if (value->kind == nir_insn_load_const) {
          const uint32_t k = nir_insn_as_load_const(value)->value[0].u32;
          // Keeps an unexpected constant from indexing past the three counters.
          if (k < 3)
            stores[k]++;
        }
      }
    }
    EXPECT_EQ(stores[0], 1u) << unstructured;
    EXPECT_EQ(stores[1], 1u) << unstructured;
    // A count of 1 here would mean that a source was emitted for the unreached %m2.
    EXPECT_EQ(stores[2], 0u) << unstructured;
    memctx_free(shader);
  }
}

// A function of one long chain of blocks: the analysis walks it without deep recursion.
TEST(SpirvFunctions, LongChainsOfBlocks)
{
  std::string body = "%main = OpFunction %void None %fn\n";
  // Large enough that one level of recursion per block would be likely to exhaust the stack.
  const unsigned blocks = 200000;
  // Each round writes a label and a branch to the next one, so the last round jumps to %b200000.
  // That block is added after the loop and holds the return, which makes 200001 blocks in all.
  for (unsigned i = 0; i < blocks; i++)
    body += "%b" + std::to_string(i) + " = OpLabel\nOpBranch %b" + std::to_string(i + 1) + "\n";
  body += "%b" + std::to_string(blocks) + " = OpLabel\nOpReturn\nOpFunctionEnd\n";
  const std::vector<uint32_t> words = module("", body);
  ASSERT_FALSE(words.empty());
  spv_run run;
  run.translate(words);
  EXPECT_TRUE(run.accepted) << run.all_text();
}

} // namespace
