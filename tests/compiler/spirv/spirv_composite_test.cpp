// Composite instructions: shuffles, insertion and extraction at every level, dynamic vector
// components, selects and logical copies of aggregates, run in the interpreter against the
// host; the instructions they cost; and the malformed forms that are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/shader_enums.h"
#include "spirv_cfg_harness.h"
#include "spirv_test_util.h"

namespace {

// Only %stb carries these offsets. %st has the same members without them, so the two stay distinct
// types that match member by member, which is what OpCopyLogical needs of its operand and result.
const char *const composite_decorations = "OpMemberDecorate %stb 0 Offset 0\n"
                                          "OpMemberDecorate %stb 1 Offset 8\n";
// Uses %int and %uint without declaring them, and the bodies also need %k1, so the text in front
// must define all three; entry_insns spells them out itself. %k3 is the array length, so %arr
// takes indices 0 to 2.
const char *const composite_types = R"(%bool = OpTypeBool
%v2 = OpTypeVector %int 2
%v3 = OpTypeVector %int 3
%v4 = OpTypeVector %int 4
%st = OpTypeStruct %int %v2
%stb = OpTypeStruct %int %v2
%k3 = OpConstant %uint 3
%arr = OpTypeArray %v2 %k3
%k0 = OpConstant %int 0
%k2 = OpConstant %int 2
%k5 = OpConstant %int 5
%k7 = OpConstant %int 7
%k9 = OpConstant %int 9
%k4 = OpConstant %int 4
)";

// A body passed here may use %x and has to end with its own OpReturnValue, unlike one given to
// entry_insns, which appends the return.
std::string composite_module(const std::string &body)
{
  return spv_int_function_module("", composite_decorations, composite_types, body);
}

TEST(SpirvComposite, AggregatesAndVectorsRunLikeTheHost)
{
  // Every composite is finally taken apart into scalars, and these are folded into one integer
  // with multipliers 7, 5 and 2, so a wrong component shifts the returned value. For x = 5, %ins
  // is (7, 25, 5, 10), %dyn is 7 and %idyn is (7, 9, 5, 10); the function returns 10108758.
  const std::string body = R"(%x1 = OpIAdd %int %x %k1
%x2 = OpIMul %int %x %k2
%x5 = OpIMul %int %x %k5
%a = OpCompositeConstruct %v2 %x %x1
%b = OpCompositeConstruct %v2 %x2 %k7
%s = OpVectorShuffle %v4 %a %b 3 0xFFFFFFFF 0 2
%ins = OpCompositeInsert %v4 %x5 %s 1
%idx = OpBitwiseAnd %int %x %k2
%dyn = OpVectorExtractDynamic %int %ins %idx
%idx2 = OpShiftRightArithmetic %int %x %k2
%idyn = OpVectorInsertDynamic %v4 %ins %k9 %idx2
%same = OpVectorInsertDynamic %v4 %ins %k9 %k4
%st1 = OpCompositeConstruct %st %x %a
%st2 = OpCompositeInsert %st %b %st1 1
%st3 = OpCompositeInsert %st %k9 %st2 1 0
%odd = OpBitwiseAnd %int %x %k1
%cond = OpIEqual %bool %odd %k1
%sel = OpSelect %st %cond %st1 %st3
%stb1 = OpCompositeConstruct %stb %x5 %b
%cl = OpCopyLogical %st %stb1
%ar = OpCompositeConstruct %arr %a %b %a
%ar2 = OpCompositeInsert %arr %b %ar 2
%e0 = OpCompositeExtract %int %idyn 0
%e1 = OpCompositeExtract %int %idyn 1
%e2 = OpCompositeExtract %int %idyn 2
%e3 = OpCompositeExtract %int %idyn 3
%sa = OpCompositeExtract %int %sel 1 0
%sb = OpCompositeExtract %int %sel 0
%c0 = OpCompositeExtract %int %cl 0
%c1 = OpCompositeExtract %int %cl 1 1
%a2 = OpCompositeExtract %int %ar2 2 0
%s3 = OpCompositeExtract %int %same 3
%t0 = OpIMul %int %e0 %k7
%t1 = OpIAdd %int %t0 %e1
%t2 = OpIMul %int %t1 %k7
%t3 = OpIAdd %int %t2 %e2
%t4 = OpIMul %int %t3 %k7
%t5 = OpIAdd %int %t4 %e3
%t6 = OpIMul %int %t5 %k7
%t7 = OpIAdd %int %t6 %dyn
%t8 = OpIMul %int %t7 %k5
%t9 = OpIAdd %int %t8 %sa
%t10 = OpIMul %int %t9 %k5
%t11 = OpIAdd %int %t10 %sb
%t12 = OpIMul %int %t11 %k5
%t13 = OpIAdd %int %t12 %c0
%t14 = OpIAdd %int %t13 %c1
%t15 = OpIMul %int %t14 %k2
%t16 = OpIAdd %int %t15 %a2
%t17 = OpIMul %int %t16 %k2
%t18 = OpIAdd %int %t17 %s3
OpReturnValue %t18
)";
  // Version 1.4 is required by the body: OpCopyLogical and OpSelect on whole structs are not
  // available in earlier SPIR-V.
  const std::vector<uint32_t> words = spv_assemble(composite_module(body), "spv1.4");
  ASSERT_FALSE(words.empty());
  // One set of words is translated twice, with and without the unstructured flag, and both shaders
  // must give the same host values.
  for (const bool unstructured : {false, true}) {
    spv_cfg_translation t;
    t.shader = spv_cfg_translate(words, unstructured);
    ASSERT_NE(t.shader, nullptr);
    EXPECT_EQ(spv_cfg_validate(t.shader), "");
    const std::vector<int32_t> got = spv_cfg_run_function(t.shader, "rand", 16, !unstructured);
    // Fatal on purpose: the loop below indexes sixteen results without a further check.
    ASSERT_EQ(got.size(), 16u);
    for (int32_t x = 0; x < 16; x++) {
      // shuffle (7, undef, x, 2x), then component 1 = 5x.
      int32_t ins[4] = {7, 5 * x, x, 2 * x};
      // x & 2 is either 0 or 2, so this reads the constant 7 or x. The component the shuffle left
      // undefined is number 1, and %ins has already overwritten it with 5x, so no undefined value
      // reaches the sum.
      const int32_t dyn = ins[x & 2];
      int32_t idyn[4] = {ins[0], ins[1], ins[2], ins[3]};
      // A run-time index past the end selects nothing.
      if ((x >> 2) < 4)
        idyn[x >> 2] = 9;
      // Odd lanes select %st1, whose vector starts with x. Even lanes select %st3, where the
      // nested insert at 1 0 has put 9 over the 2x that came from %b. Member 0 is x on both sides,
      // hence one value for sb.
      const bool odd = x & 1;
      const int32_t sa = odd ? x : 9, sb = x;
      // Repeats the %t chain step by step, so a change to a multiplier in the SPIR-V text must be
      // made here too. The largest lane, x = 15, ends near 22 million, well inside int32_t.
      int32_t t = ((((idyn[0] * 7 + idyn[1]) * 7 + idyn[2]) * 7 + idyn[3]) * 7 + dyn);
      t = ((t * 5 + sa) * 5 + sb) * 5 + 5 * x + 7;
      // The last term is ins[3], not idyn[3]: %same inserts at constant index 4 of a
      // four-component vector, which must leave %ins unchanged.
      t = (t * 2 + 2 * x) * 2 + ins[3];
      EXPECT_EQ(got[(size_t)x], t) << "lane " << x << (unstructured ? " unstructured" : "");
    }
  }
}

// Takes the same kind of body as composite_module, with its own return. The outcome is left in
// run, so a caller interested only in acceptance and messages can drop the returned list.
std::vector<spv_insn_seen> function_insns(spv_run &run, const std::string &body)
{
  return spv_translate_insns(run, composite_module(body), ZORN_SHADER_COMPUTE, "spv1.4");
}

// The instructions of a compute entry whose body stores its results into function variables
// (%o4 a vec4, %os the struct), so that whole composites stay alive.
std::vector<spv_insn_seen> entry_insns(spv_run &run, const std::string &body)
{
  // The order of the pieces matters: %int, %uint and %k1 come before composite_types, which uses
  // them, and the pointers to %v4 and %st after it. The variables open the block, as SPIR-V
  // demands, and the load of %x follows. %vi is never initialised, which does no harm because
  // these modules are translated and not run.
  const std::string text = std::string("OpCapability Shader\nOpMemoryModel Logical GLSL450\n"
                                       "OpEntryPoint GLCompute %main \"main\"\n"
                                       "OpExecutionMode %main LocalSize 1 1 1\n") +
                           composite_decorations +
                           "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n"
                           "%int = OpTypeInt 32 1\n%uint = OpTypeInt 32 0\n"
                           "%pint = OpTypePointer Function %int\n%k1 = OpConstant %int 1\n" +
                           composite_types + "%pv4 = OpTypePointer Function %v4\n"
                           "%pst = OpTypePointer Function %st\n"
                           "%main = OpFunction %void None %fn\n%m0 = OpLabel\n"
                           "%vi = OpVariable %pint Function\n%o4 = OpVariable %pv4 Function\n"
                           "%os = OpVariable %pst Function\n%x = OpLoad %int %vi\n" +
                           body + "OpReturn\nOpFunctionEnd\n";
  return spv_translate_insns(run, text, ZORN_SHADER_COMPUTE, "spv1.4");
}

TEST(SpirvComposite, InstructionCosts)
{
  // Each pair in counts is an opcode name and the exact number expected; a count of 0 asserts that
  // the opcode is absent.
  struct cost_case {
    const char *what;
    std::string body;
    std::vector<std::pair<std::string, unsigned>> counts;
  };
  // A run-time extract costs one compare and one select fewer than the vector has components, so a
  // vec3 needs two of each. A run-time insert manages all four components with a single ieq and
  // bcsel. Constant indices need no select, even past the end, and replacing a struct member
  // builds no new vector and copies nothing.
  const cost_case cases[] = {
    {"insert into a vec4 component",
     "%a = OpCompositeConstruct %v4 %x %x %x %x\n%i = OpCompositeInsert %v4 %k9 %a 2\n"
     "OpStore %o4 %i\n",
     {{"vec4", 1}}},
    {"insert into a struct member",
     "%a = OpCompositeConstruct %v2 %x %x\n%s = OpCompositeConstruct %st %x %a\n"
     "%i = OpCompositeInsert %st %k9 %s 0\nOpStore %os %i\n",
     {{"vec2", 1}, {"vec4", 0}, {"mov", 0}}},
    {"run-time component of a vec3",
     "%a = OpCompositeConstruct %v3 %x %k1 %k2\n%e = OpVectorExtractDynamic %int %a %x\n"
     "OpStore %vi %e\n",
     {{"ilt", 2}, {"bcsel", 2}}},
    {"constant component past the end",
     "%a = OpCompositeConstruct %v4 %x %x %x %x\n%e = OpVectorExtractDynamic %int %a %k4\n"
     "OpStore %vi %e\n",
     {{"ilt", 0}, {"bcsel", 0}}},
    {"constant insert past the end",
     "%a = OpCompositeConstruct %v4 %x %x %x %x\n"
     "%i = OpVectorInsertDynamic %v4 %a %k9 %k4\nOpStore %o4 %i\n",
     {{"vec4", 1}, {"bcsel", 0}}},
    {"run-time insert",
     "%a = OpCompositeConstruct %v4 %x %x %x %x\n"
     "%i = OpVectorInsertDynamic %v4 %a %k9 %x\nOpStore %o4 %i\n",
     {{"ieq", 1}, {"bcsel", 1}}},
    {"shuffle", "%a = OpCompositeConstruct %v2 %x %k1\n%s = OpVectorShuffle %v4 %a %a 3 1 0 2\n"
                "OpStore %o4 %s\n",
     {{"vec4", 1}}},
  };
  for (const cost_case &c : cases) {
    spv_run run;
    const auto insns = entry_insns(run, c.body);
    // Fatal because counts taken from a rejected module would mean nothing. The message names the
    // case, as this stops the remaining ones.
    ASSERT_TRUE(run.accepted) << c.what << ": " << run.all_text();
    for (const auto &[name, n] : c.counts)
      EXPECT_EQ(spv_count(insns, name), n) << c.what << ": " << name;
  }
}

TEST(SpirvComposite, MalformedInstructionsAreRefused)
{
  struct refusal {
    const char *what;
    std::string body;
    const char *message;
  };
  // The bad indices sit exactly on the boundary: two vec2 operands offer shuffle literals 0 to 3,
  // so 4 is the first invalid one, and %st has members 0 and 1, so 2 is the first past its end.
  const refusal cases[] = {
    {"shuffle literal past both vectors",
     "%a = OpCompositeConstruct %v2 %x %x\n%s = OpVectorShuffle %v2 %a %a 4 0\n",
     "OpVectorShuffle: All Component literals must either be FFFFFFFF or in [0, N - 1] "
     "(inclusive)"},
    {"short shuffle", "%a = OpCompositeConstruct %v2 %x %x\n%s = OpVectorShuffle %v4 %a %a 0 1\n",
     "component literals for 4 components"},
    {"insert without an index",
     "%a = OpCompositeConstruct %v2 %x %x\n%s = OpCompositeInsert %v2 %a %a\n",
     "OpCompositeInsert needs at least one index"},
    {"insert past a struct",
     "%a = OpCompositeConstruct %v2 %x %x\n%s = OpCompositeConstruct %st %x %a\n"
     "%i = OpCompositeInsert %st %x %s 2\n",
     "All indices in an OpCompositeInsert must be in-bounds"},
    {"insert indexing into a component",
     "%a = OpCompositeConstruct %v2 %x %x\n%i = OpCompositeInsert %v2 %x %a 0 0\n",
     "OpCompositeInsert has too many indices."},
    {"extract at the member count",
     "%a = OpCompositeConstruct %v2 %x %x\n%s = OpCompositeConstruct %st %x %a\n"
     "%e = OpCompositeExtract %int %s 2\n",
     "All indices in an OpCompositeExtract must be in-bounds"},
    {"vec4 from a vec3 and a vec2",
     "%a = OpCompositeConstruct %v3 %x %x %x\n%b = OpCompositeConstruct %v2 %x %x\n"
     "%c = OpCompositeConstruct %v4 %a %b\n",
     "more components than its result"},
    {"struct with a missing member", "%s = OpCompositeConstruct %st %x\n",
     "has 1 constituents, expected 2"},
  };
  for (const refusal &c : cases) {
    spv_run run;
    // The return is added here so that the module is complete and the flaw in the case is the only
    // thing wrong with it.
    function_insns(run, c.body + "OpReturnValue %x\n");
    EXPECT_FALSE(run.accepted) << c.what;
    // Checking the text as well as the rejection ensures that the module was refused for the
    // intended reason and not for some other mistake in the body.
    EXPECT_TRUE(run.mentions(c.message)) << c.what << ": " << run.all_text();
  }
}

// A pointer of a storage class without addresses (here the function variable %vi) names a
// variable; arithmetic and the composite instructions take values, and refuse it rather than
// computing with the variable's place.
TEST(SpirvComposite, PointersWithoutAnAddressAreNotValues)
{
  struct refusal {
    const char *what;
    std::string body;
    const char *message;
  };
  // The messages differ by path: the arithmetic operand gets a shorter one, while the index and
  // the constituent share the wording about a missing address.
  const refusal cases[] = {
    {"arithmetic operand", "%m = OpIMul %int %vi %x\n", "is a pointer, not a value"},
    {"extract index",
     "%a = OpCompositeConstruct %v2 %x %x\n%e = OpVectorExtractDynamic %int %a %vi\n",
     "is a pointer without an address where a value is expected"},
    {"vector constituent", "%a = OpCompositeConstruct %v2 %vi %x\n",
     "is a pointer without an address where a value is expected"},
  };
  for (const refusal &c : cases) {
    spv_run run;
    // These bodies have to go through entry_insns, since %vi is declared only in its text. It also
    // supplies the return.
    entry_insns(run, c.body);
    EXPECT_FALSE(run.accepted) << c.what;
    EXPECT_TRUE(run.mentions(c.message)) << c.what << ": " << run.all_text();
  }
}

TEST(SpirvComposite, ReplicatedConstruction)
{
  // The assembler does not know OpCompositeConstructReplicateEXT: a one-constituent
  // construction is renumbered into it.
  const std::string body = R"(%a = OpCompositeConstruct %v4 %x
%v = OpCompositeConstruct %v2 %x
%s = OpCompositeConstruct %arr %v
%e = OpCompositeExtract %int %a 3
%g = OpCompositeExtract %int %s 2 1
%r = OpIAdd %int %e %g
OpReturnValue %r
)";
  std::vector<uint32_t> words = spv_assemble(composite_module(body), "spv1.4");
  ASSERT_FALSE(words.empty());
  // Instructions start after the five-word header, and the high half of each first word holds the
  // instruction's length. A zero length ends the walk, which would otherwise never advance.
  for (size_t w = 5; w < words.size() && (words[w] >> 16); w += words[w] >> 16) {
    // Four words are the opcode, result type, result id and one constituent, so only
    // single-constituent constructions match; all three in the body do. The replacement has the
    // same length, so nothing needs moving.
    if (words[w] == ((4u << 16) | SpvOpCompositeConstruct))
      words[w] = (4u << 16) | SpvOpCompositeConstructReplicateEXT;
  }
  spv_cfg_translation t;
  t.shader = spv_cfg_translate(words, false);
  ASSERT_NE(t.shader, nullptr);
  const std::vector<int32_t> got = spv_cfg_run_function(t.shader, "rand", 4, true);
  // Component 3 of %a and component 1 of the last array element are both copies of x, so each lane
  // returns 2x.
  EXPECT_EQ(got, (std::vector<int32_t>{0, 2, 4, 6}));
}

TEST(SpirvComposite, DynamicSelectionIsABalancedTree)
{
  // Five values: the index is compared with 2 first, then with 1 on the lower side and with 3
  // and 4 on the upper side; four compares and four selects in all.
  nir_compiler_options options = {};
  nir_build_ctx b = nir_builder_simple_shader(ZORN_SHADER_COMPUTE, &options, "select");
  // The index comes from an intrinsic, so its value is unknown while building and every level of
  // the tree has to be emitted.
  nir_value *index =
    nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_local_invocation_index, 0, 1, 32);
  nir_value *values[5];
  for (unsigned i = 0; i < 5; i++)
    values[i] = nir_builder_imm_int(&b, 100 + i, 32);
  // The result is not used. The test reads the instructions straight from the entry block, with no
  // pass run in between that could remove them.
  nir_select_from_value_array(&b, values, 5, index);
  std::vector<uint64_t> compared;
  unsigned selects = 0;
  for (nir_seq_link *l = nir_seq_list_first(&nir_impl_entry_block(b.impl)->instrs); l;
       l = nir_seq_link_next(l)) {
    nir_insn *insn = nir_link_owner<nir_insn>(l);
    if (insn->kind != nir_insn_alu)
      continue;
    nir_alu_insn *alu = nir_insn_as_alu(insn);
    selects += alu->op == nir_op_bcsel;
    // The index is the left operand and the bound the right one, so each compare asks whether the
    // index is below the first element of the upper half.
    if (alu->op == nir_op_ilt) {
      nir_insn *k = nir_value_producer(alu->src[1].src.value);
      ASSERT_EQ(k->kind, nir_insn_load_const);
      compared.push_back(nir_insn_as_load_const(k)->value[0].u32);
    }
  }
  // The order counts: range 0 to 4 splits at 2, then 0 to 1 at 1, then 2 to 4 at 3, and finally 3
  // to 4 at 4. Building the upper side before the lower would fail here.
  EXPECT_EQ(compared, (std::vector<uint64_t>{2, 1, 3, 4}));
  EXPECT_EQ(selects, 4u);
  memctx_free(b.shader);
}

} // namespace
