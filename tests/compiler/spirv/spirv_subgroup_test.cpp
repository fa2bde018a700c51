// Group and subgroup instructions: every opcode to its intrinsic with its sizes and constant
// indices, the refusals, and glslang and spirv-as shaders run in the interpreter over
// subgroups of 8, 16 and 32 lanes against a host model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compiler/ir/nir.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/shader_enums.h"
#include "interp.h"
#include "spirv_cfg_harness.h"
#include "spirv_test_util.h"
#include "util/mem/memctx.h"

namespace {

// A compute module whose body runs after undefined operands of every kind it names: %b bool,
// %u uint, %i int, %f float, %v3 vec3, %bal uvec4, %s ushort, %d ulong, %bv2 bvec2.
std::string group_module(const std::string &body, const char *model = "GLCompute",
                         const char *mode = "LocalSize 8 1 1")
{
  // The body lands between the last OpUndef and OpReturn, so callers pass bare instructions
  // without a terminator. Undefined operands suffice where a module is translated and not run:
  // they give each operand a type without making it a constant. The constants %k0 to %k4 and %fc
  // are there for operands that must be constant, such as a cluster size or a quad direction, and
  // %sub is the Subgroup scope.
  return std::string(R"(OpCapability Shader
OpCapability GroupNonUniform
OpCapability Groups
OpCapability Int16
OpCapability Int64
OpMemoryModel Logical GLSL450
OpEntryPoint )") + model + " %main \"main\"\nOpExecutionMode %main " + mode + R"(
%void = OpTypeVoid
%fn = OpTypeFunction %void
%bool = OpTypeBool
%uint = OpTypeInt 32 0
%int = OpTypeInt 32 1
%float = OpTypeFloat 32
%ushort = OpTypeInt 16 0
%ulong = OpTypeInt 64 0
%v3 = OpTypeVector %float 3
%v4u = OpTypeVector %uint 4
%v4i = OpTypeVector %int 4
%v2b = OpTypeVector %bool 2
%St = OpTypeStruct %uint %uint
%sub = OpConstant %uint 3
%k0 = OpConstant %uint 0
%k1 = OpConstant %uint 1
%k2 = OpConstant %uint 2
%k3 = OpConstant %uint 3
%k4 = OpConstant %uint 4
%fc = OpConstant %float 1
%main = OpFunction %void None %fn
%l = OpLabel
%b = OpUndef %bool
%u = OpUndef %uint
%i = OpUndef %int
%f = OpUndef %float
%fv = OpUndef %v3
%bal = OpUndef %v4u
%s = OpUndef %ushort
%d = OpUndef %ulong
%bv2 = OpUndef %v2b
%st = OpUndef %St
)" + body + "\nOpReturn\nOpFunctionEnd\n";
}

// An edit of the assembled words: the first instruction of opcode `from` becomes opcode `to`
// (for opcodes the assembler does not know), and its word `word` takes `value` when word is
// not 0.
struct word_patch {
  // A `from` of 0 means no patch at all. `word` counts from the start of the instruction, where
  // word 0 holds the length and opcode, so 0 is free to mean that no operand changes.
  uint32_t from = 0, to = 0, word = 0, value = 0;
};

void apply_patch(std::vector<uint32_t> &words, const word_patch &p)
{
  if (!p.from)
    return;
  // A SPIR-V module opens with five header words. After them the first word of each instruction
  // has its length in words in the upper 16 bits and its opcode in the lower 16, so adding the
  // length steps to the next one. A length of 0 ends the loop, which would otherwise stay on the
  // same word forever.
  for (size_t i = 5; i < words.size() && (words[i] >> 16); i += words[i] >> 16) {
    if ((words[i] & 0xffff) != p.from)
      continue;
    // The length in the upper half is kept, so the new opcode has to take as many words as the old
    // one.
    words[i] = (words[i] & 0xffff0000u) | p.to;
    if (p.word)
      words[i + p.word] = p.value;
    return;
  }
  // Without this failure a patch that matched nothing would leave the test checking the unpatched
  // module.
  ADD_FAILURE() << "no instruction of opcode " << p.from;
}

// Assembles the text, applies the patch and returns the instructions as the translator produced
// them, with `more` given access to the translator. The verdict and messages stay in `run` for the
// caller to check.
std::vector<spv_insn_seen> as_translated(spv_run &run, const std::string &text,
                                         unsigned stage = ZORN_SHADER_COMPUTE,
                                         const std::function<void(vtn_translator *)> &more = {},
                                         const word_patch &patch = {})
{
  std::vector<uint32_t> words = spv_assemble(text);
  // EXPECT and not ASSERT, because a function that returns a value cannot use GoogleTest's fatal
  // assertions.
  EXPECT_FALSE(words.empty()) << text;
  apply_patch(words, patch);
  return spv_insns_as_translated(run, words, stage, more);
}

TEST(SpirvSubgroup, EveryOpcodeBecomesItsIntrinsic)
{
  // `components` and `bits` describe the result, while `own_components` is the intrinsic's own
  // num_components, which can differ. An AllEqual vote on a vec3 returns one 1-bit component but
  // has an own count of 3; a ballot bit extract has 4, the width of its ballot.
  struct group_case {
    const char *insn;
    const char *intrinsic;
    unsigned components, bits, own_components;
    int64_t reduction, cluster;
    const char *before = nullptr; // an instruction that must come ahead (index conversion)
    const char *after = nullptr;  // one that must follow (result conversion)
    uint32_t opcode = 0;          // the opcode an OpSubgroupAllKHR becomes
  };
  // Expected where an intrinsic carries no such index. It has to differ from 0, because 0 is a
  // real cluster size here: @reduce and @rotate have it when the instruction names no cluster,
  // while the two scans expect -1.
  const int64_t none = -1;
  // Some rows pin choices that are easy to undo by accident. OpSubgroupAllEqualKHR compares floats
  // with @vote_ieq, whereas OpGroupNonUniformAllEqual uses @vote_feq for them. A ballot bit count
  // with ClusteredReduce becomes the plain reduce form. Ballot counts and bit searches give 32
  // bits, so a ushort or ulong result needs a conversion after them, and lane indices of 16 or 64
  // bits are brought to 32 bits ahead of the intrinsic.
  const group_case cases[] = {
    {"%r = OpGroupNonUniformElect %bool %sub", "@elect", 1, 1, 1, none, none},
    {"%r = OpGroupAll %bool %sub %b", "@vote_all", 1, 1, 1, none, none},
    {"%r = OpGroupNonUniformAll %bool %sub %b", "@vote_all", 1, 1, 1, none, none},
    {"%r = OpGroupAny %bool %sub %b", "@vote_any", 1, 1, 1, none, none},
    {"%r = OpGroupNonUniformAny %bool %sub %b", "@vote_any", 1, 1, 1, none, none},
    {"%r = OpGroupNonUniformAllEqual %bool %sub %fv", "@vote_feq", 1, 1, 3, none, none},
    {"%r = OpGroupNonUniformAllEqual %bool %sub %u", "@vote_ieq", 1, 1, 1, none, none},
    {"%r = OpGroupNonUniformAllEqual %bool %sub %bv2", "@vote_ieq", 1, 1, 2, none, none},
    {"%r = OpSubgroupAllKHR %bool %b", "@vote_all", 1, 1, 1, none, none},
    {"%r = OpSubgroupAnyKHR %bool %b", "@vote_any", 1, 1, 1, none, none},
    {"%r = OpSubgroupAllEqualKHR %bool %f", "@vote_ieq", 1, 1, 1, none, none},
    {"%r = OpGroupBroadcast %float %sub %f %u", "@read_invocation", 1, 32, 1, none, none},
    {"%r = OpGroupNonUniformBroadcast %v3 %sub %fv %s", "@read_invocation", 3, 32, 3, none,
     none, "u2u32"},
    {"%r = OpSubgroupReadInvocationKHR %uint %u %u", "@read_invocation", 1, 32, 1, none, none},
    {"%r = OpGroupNonUniformBroadcastFirst %ulong %sub %d", "@read_first_invocation", 1, 64, 1,
     none, none},
    {"%r = OpSubgroupFirstInvocationKHR %int %i", "@read_first_invocation", 1, 32, 1, none, none},
    {"%r = OpGroupNonUniformBallot %v4u %sub %b", "@ballot", 4, 32, 4, none, none},
    {"%r = OpSubgroupBallotKHR %v4u %b", "@ballot", 4, 32, 4, none, none},
    {"%r = OpGroupNonUniformInverseBallot %bool %sub %bal", "@inverse_ballot", 1, 1, 4, none,
     none},
    {"%r = OpGroupNonUniformBallotBitExtract %bool %sub %bal %u", "@ballot_bitfield_extract", 1,
     1, 4, none, none},
    {"%r = OpGroupNonUniformBallotBitCount %uint %sub Reduce %bal", "@ballot_bit_count_reduce",
     1, 32, 4, none, none},
    {"%r = OpGroupNonUniformBallotBitCount %uint %sub InclusiveScan %bal",
     "@ballot_bit_count_inclusive", 1, 32, 4, none, none},
    {"%r = OpGroupNonUniformBallotBitCount %uint %sub ExclusiveScan %bal",
     "@ballot_bit_count_exclusive", 1, 32, 4, none, none},
    {"%r = OpGroupNonUniformBallotBitCount %ulong %sub ClusteredReduce %bal",
     "@ballot_bit_count_reduce", 1, 32, 4, none, none, nullptr, "i2i64"},
    {"%r = OpGroupNonUniformBallotFindLSB %ushort %sub %bal", "@ballot_find_lsb", 1, 32, 4, none,
     none, nullptr, "i2i16"},
    {"%r = OpGroupNonUniformBallotFindMSB %uint %sub %bal", "@ballot_find_msb", 1, 32, 4, none,
     none},
    {"%r = OpGroupNonUniformShuffle %float %sub %f %u", "@shuffle", 1, 32, 1, none, none},
    {"%r = OpGroupNonUniformShuffle %float %sub %f %d", "@shuffle", 1, 32, 1, none, none, "u2u32"},
    {"%r = OpGroupNonUniformShuffleXor %uint %sub %u %u", "@shuffle_xor", 1, 32, 1, none, none},
    {"%r = OpGroupNonUniformShuffleUp %v3 %sub %fv %u", "@shuffle_up", 3, 32, 3, none, none},
    {"%r = OpGroupNonUniformShuffleDown %ushort %sub %s %u", "@shuffle_down", 1, 16, 1, none,
     none},
    {"%r = OpGroupNonUniformRotateKHR %uint %sub %u %u", "@rotate", 1, 32, 1, none, 0},
    {"%r = OpGroupNonUniformRotateKHR %uint %sub %u %u %k4", "@rotate", 1, 32, 1, none, 4},
    {"%r = OpGroupNonUniformQuadBroadcast %float %sub %f %u", "@quad_broadcast", 1, 32, 1, none,
     none},
    {"%r = OpGroupNonUniformQuadSwap %float %sub %f %k0", "@quad_swap_horizontal", 1, 32, 1, none,
     none},
    {"%r = OpGroupNonUniformQuadSwap %float %sub %f %k1", "@quad_swap_vertical", 1, 32, 1, none,
     none},
    {"%r = OpGroupNonUniformQuadSwap %float %sub %f %k2", "@quad_swap_diagonal", 1, 32, 1, none,
     none},
    // The assembler knows no quad votes: a vote of the same shape takes their opcodes.
    {"%r = OpSubgroupAllKHR %bool %b", "@quad_vote_all", 1, 1, 1, none, none, nullptr, nullptr,
     SpvOpGroupNonUniformQuadAllKHR},
    {"%r = OpSubgroupAllKHR %bool %b", "@quad_vote_any", 1, 1, 1, none, none, nullptr, nullptr,
     SpvOpGroupNonUniformQuadAnyKHR},
    {"%r = OpSubgroupShuffleINTEL %uint %u %u", "@shuffle", 1, 32, 1, none, none},
    {"%r = OpSubgroupShuffleDownINTEL %float %f %f %u", "@shuffle_down_korva", 1, 32, 1, none,
     none},
    {"%r = OpSubgroupShuffleUpINTEL %float %f %f %u", "@shuffle_up_korva", 1, 32, 1, none, none},
    {"%r = OpSubgroupShuffleXorINTEL %uint %u %u", "@shuffle_xor", 1, 32, 1, none, none},
    // Reductions: the group operation picks the intrinsic, the opcode the reduction.
    {"%r = OpGroupNonUniformIAdd %uint %sub Reduce %u", "@reduce", 1, 32, 1, nir_op_iadd, 0},
    {"%r = OpGroupNonUniformIAdd %uint %sub InclusiveScan %u", "@inclusive_scan", 1, 32, 1,
     nir_op_iadd, none},
    {"%r = OpGroupNonUniformIAdd %uint %sub ExclusiveScan %u", "@exclusive_scan", 1, 32, 1,
     nir_op_iadd, none},
    {"%r = OpGroupNonUniformIAdd %uint %sub ClusteredReduce %u %k4", "@reduce", 1, 32, 1,
     nir_op_iadd, 4},
    {"%r = OpGroupIAdd %uint %sub Reduce %u", "@reduce", 1, 32, 1, nir_op_iadd, 0},
    {"%r = OpGroupIAddNonUniformAMD %uint %sub Reduce %u", "@reduce", 1, 32, 1, nir_op_iadd, 0},
    {"%r = OpGroupFAdd %v3 %sub Reduce %fv", "@reduce", 3, 32, 3, nir_op_fadd, 0},
    {"%r = OpGroupNonUniformFAdd %float %sub Reduce %f", "@reduce", 1, 32, 1, nir_op_fadd, 0},
    {"%r = OpGroupFAddNonUniformAMD %float %sub Reduce %f", "@reduce", 1, 32, 1, nir_op_fadd, 0},
    {"%r = OpGroupNonUniformIMul %uint %sub Reduce %u", "@reduce", 1, 32, 1, nir_op_imul, 0},
    {"%r = OpGroupIMulKHR %uint %sub Reduce %u", "@reduce", 1, 32, 1, nir_op_imul, 0},
    {"%r = OpGroupNonUniformFMul %float %sub Reduce %f", "@reduce", 1, 32, 1, nir_op_fmul, 0},
    {"%r = OpGroupFMulKHR %float %sub Reduce %f", "@reduce", 1, 32, 1, nir_op_fmul, 0},
    {"%r = OpGroupSMin %int %sub Reduce %i", "@reduce", 1, 32, 1, nir_op_imin, 0},
    {"%r = OpGroupNonUniformSMin %int %sub Reduce %i", "@reduce", 1, 32, 1, nir_op_imin, 0},
    {"%r = OpGroupSMinNonUniformAMD %int %sub Reduce %i", "@reduce", 1, 32, 1, nir_op_imin, 0},
    {"%r = OpGroupUMin %uint %sub Reduce %u", "@reduce", 1, 32, 1, nir_op_umin, 0},
    {"%r = OpGroupNonUniformUMin %uint %sub Reduce %u", "@reduce", 1, 32, 1, nir_op_umin, 0},
    {"%r = OpGroupUMinNonUniformAMD %uint %sub Reduce %u", "@reduce", 1, 32, 1, nir_op_umin, 0},
    {"%r = OpGroupFMin %float %sub Reduce %f", "@reduce", 1, 32, 1, nir_op_fmin, 0},
    {"%r = OpGroupNonUniformFMin %float %sub Reduce %f", "@reduce", 1, 32, 1, nir_op_fmin, 0},
    {"%r = OpGroupFMinNonUniformAMD %float %sub Reduce %f", "@reduce", 1, 32, 1, nir_op_fmin, 0},
    {"%r = OpGroupSMax %int %sub Reduce %i", "@reduce", 1, 32, 1, nir_op_imax, 0},
    {"%r = OpGroupNonUniformSMax %int %sub Reduce %i", "@reduce", 1, 32, 1, nir_op_imax, 0},
    {"%r = OpGroupSMaxNonUniformAMD %int %sub Reduce %i", "@reduce", 1, 32, 1, nir_op_imax, 0},
    {"%r = OpGroupUMax %uint %sub Reduce %u", "@reduce", 1, 32, 1, nir_op_umax, 0},
    {"%r = OpGroupNonUniformUMax %uint %sub Reduce %u", "@reduce", 1, 32, 1, nir_op_umax, 0},
    {"%r = OpGroupUMaxNonUniformAMD %uint %sub Reduce %u", "@reduce", 1, 32, 1, nir_op_umax, 0},
    {"%r = OpGroupFMax %float %sub Reduce %f", "@reduce", 1, 32, 1, nir_op_fmax, 0},
    {"%r = OpGroupNonUniformFMax %float %sub Reduce %f", "@reduce", 1, 32, 1, nir_op_fmax, 0},
    {"%r = OpGroupFMaxNonUniformAMD %float %sub Reduce %f", "@reduce", 1, 32, 1, nir_op_fmax, 0},
    {"%r = OpGroupNonUniformBitwiseAnd %uint %sub Reduce %u", "@reduce", 1, 32, 1, nir_op_iand, 0},
    {"%r = OpGroupNonUniformLogicalAnd %bool %sub Reduce %b", "@reduce", 1, 1, 1, nir_op_iand, 0},
    {"%r = OpGroupBitwiseAndKHR %uint %sub Reduce %u", "@reduce", 1, 32, 1, nir_op_iand, 0},
    {"%r = OpGroupLogicalAndKHR %bool %sub Reduce %b", "@reduce", 1, 1, 1, nir_op_iand, 0},
    {"%r = OpGroupNonUniformBitwiseOr %uint %sub Reduce %u", "@reduce", 1, 32, 1, nir_op_ior, 0},
    {"%r = OpGroupNonUniformLogicalOr %bool %sub Reduce %b", "@reduce", 1, 1, 1, nir_op_ior, 0},
    {"%r = OpGroupBitwiseOrKHR %uint %sub Reduce %u", "@reduce", 1, 32, 1, nir_op_ior, 0},
    {"%r = OpGroupLogicalOrKHR %bool %sub Reduce %b", "@reduce", 1, 1, 1, nir_op_ior, 0},
    {"%r = OpGroupNonUniformBitwiseXor %uint %sub Reduce %u", "@reduce", 1, 32, 1, nir_op_ixor, 0},
    {"%r = OpGroupNonUniformLogicalXor %bool %sub Reduce %b", "@reduce", 1, 1, 1, nir_op_ixor, 0},
    {"%r = OpGroupBitwiseXorKHR %uint %sub Reduce %u", "@reduce", 1, 32, 1, nir_op_ixor, 0},
    {"%r = OpGroupLogicalXorKHR %bool %sub Reduce %b", "@reduce", 1, 1, 1, nir_op_ixor, 0},
  };
  for (const group_case &c : cases) {
    SCOPED_TRACE(c.insn);
    spv_run run;
    word_patch patch;
    // Both quad votes have the shape of OpSubgroupAllKHR, with a result type, a result and one
    // bool, so swapping the opcode alone yields a well-formed instruction. The zeros leave the
    // operands untouched.
    if (c.opcode)
      patch = {SpvOpSubgroupAllKHR, c.opcode, 0, 0};
    const std::vector<spv_insn_seen> insns =
      as_translated(run, group_module(c.insn), ZORN_SHADER_COMPUTE, {}, patch);
    // ASSERT leaves the whole test, so the first refused row also hides the rows below it.
    ASSERT_TRUE(run.accepted) << run.all_text();
    // Looks the intrinsic up by name, since conversions and the instructions made for other parts
    // of the module may stand around it.
    auto at = std::find_if(insns.begin(), insns.end(),
                           [&](const spv_insn_seen &s) { return s.name == c.intrinsic; });
    // Has to hold before `at` is read below.
    ASSERT_NE(at, insns.end()) << c.intrinsic;
    EXPECT_EQ(at->components, c.components);
    EXPECT_EQ(at->bit_size, c.bits);
    EXPECT_EQ(at->num_components, c.own_components);
    EXPECT_EQ(at->index("reduction_op"), c.reduction);
    EXPECT_EQ(at->index("cluster_size"), c.cluster);
    // The scope index is checked for rotations alone; %sub has to arrive as SCOPE_SUBGROUP.
    if (std::string(c.intrinsic) == "@rotate") {
      EXPECT_EQ(at->index("execution_scope"), SCOPE_SUBGROUP);
    }
    if (c.before) {
      // The range stops short of the intrinsic, so a conversion that comes after it does not count
      // as an index conversion.
      EXPECT_TRUE(std::any_of(insns.begin(), at, [&](const spv_insn_seen &s) {
        return s.name == c.before;
      })) << c.before;
    }
    if (c.after) {
      // Searching from the intrinsic on accepts only a conversion that can work on its result.
      EXPECT_TRUE(std::any_of(at, insns.end(), [&](const spv_insn_seen &s) {
        return s.name == c.after;
      })) << c.after;
    }
  }
}

TEST(SpirvSubgroup, RefusedInstructions)
{
  // An empty message marks a row that must be accepted. The uint broadcast is that row, a
  // counterpart to the vec3 broadcast of a scalar below it, which fails on the type alone. The KHR
  // spellings share the code of the core instructions, so a bad OpSubgroupBallotKHR is reported
  // under the name OpGroupNonUniformBallot. A rotation's cluster size of 0 or 3 is refused, as
  // neither is a power of 2.
  const struct {
    const char *insn;
    const char *message;
  } cases[] = {
    {"%r = OpGroupNonUniformElect %uint %sub", "OpGroupNonUniformElect must return a Bool"},
    {"%r = OpGroupNonUniformBallot %v4i %sub %b", "OpGroupNonUniformBallot must return a uvec4"},
    {"%r = OpSubgroupBallotKHR %uint %b", "OpGroupNonUniformBallot must return a uvec4"},
    {"%r = OpGroupNonUniformAll %uint %sub %b",
     "OpGroupNonUniform(All|Any|AllEqual) must return a bool"},
    {"%r = OpSubgroupAnyKHR %v2b %b", "OpGroupNonUniform(All|Any|AllEqual) must return a bool"},
    {"%r = OpGroupNonUniformAllEqual %uint %sub %u",
     "OpGroupNonUniform(All|Any|AllEqual) must return a bool"},
    {"%r = OpGroupNonUniformQuadSwap %float %sub %f %k3",
     "Invalid constant value in OpGroupNonUniformQuadSwap"},
    {"%r = OpGroupNonUniformQuadSwap %float %sub %f %u", "wrong kind of value"},
    {"%r = OpGroupNonUniformQuadSwap %float %sub %f %fc", "Expected id"},
    {"%r = OpGroupNonUniformRotateKHR %uint %sub %u %u %k0",
     "Behavior is undefined unless ClusterSize is at least 1 and a power of 2."},
    {"%r = OpGroupNonUniformRotateKHR %uint %sub %u %u %k3",
     "Behavior is undefined unless ClusterSize is at least 1 and a power of 2."},
    {"%r = OpGroupNonUniformIAdd %uint %sub ClusteredReduce %u %u", "wrong kind of value"},
    // Without the optional cluster size a clustered reduction would read the next word.
    {"%r = OpGroupNonUniformIAdd %uint %sub ClusteredReduce %u", "needs its ClusterSize operand"},
    {"%r = OpGroupNonUniformIAdd %ulong %sub Reduce %u", "Mismatch between NIR and SPIR-V type."},
    {"%r = OpGroupNonUniformShuffle %St %sub %st %u", "glsl_type_is_vector_or_scalar(dst->type)"},
    {"%r = OpSubgroupShuffleDownINTEL %float %f %u %u", "src1->type == src0->type"},
    {"%r = OpGroupNonUniformBroadcast %uint %sub %u %k0", ""},
    {"%r = OpGroupNonUniformBroadcast %v3 %sub %u %k0", "Mismatch between NIR and SPIR-V type."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.insn);
    spv_run run;
    as_translated(run, group_module(c.insn));
    // *c.message is the first character, so the expression is true just for the empty string.
    EXPECT_EQ(run.accepted, !*c.message) << run.all_text();
    if (*c.message) {
      EXPECT_TRUE(run.mentions(c.message)) << run.all_text();
    }
  }
  // A group operation outside the four SPIR-V defines.
  spv_run run;
  // The patch keeps the opcode by naming it twice and changes word 4. Word 0 is the length and
  // opcode, 1 the result type, 2 the result and 3 the scope, so word 4 is the group operation, and
  // 7 takes the place of Reduce. The assembler takes the operation by name, so the number has to
  // be put in afterwards.
  as_translated(run, group_module("%r = OpGroupNonUniformIAdd %uint %sub Reduce %u"),
                ZORN_SHADER_COMPUTE, {}, {SpvOpGroupNonUniformIAdd, SpvOpGroupNonUniformIAdd, 4, 7});
  EXPECT_FALSE(run.accepted);
  EXPECT_TRUE(run.mentions("Invalid group operation 7")) << run.all_text();
}

TEST(SpirvSubgroup, QuadOperationsInFragmentShadersNeedHelpers)
{
  // Quad broadcast and swap read other lanes of the 2x2 quad, which in a fragment shader may be
  // helper invocations. The subgroup vote and the shuffle are the contrast: they must leave the
  // flag off.
  const struct {
    const char *insn;
    bool helpers;
  } cases[] = {
    {"%r = OpGroupNonUniformQuadBroadcast %float %sub %f %k1", true},
    {"%r = OpGroupNonUniformQuadSwap %float %sub %f %k2", true},
    {"%r = OpSubgroupAllKHR %bool %b", false},
    {"%r = OpGroupNonUniformShuffle %float %sub %f %u", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.insn);
    spv_run run;
    bool helpers = false;
    // A fragment entry point takes OriginUpperLeft in place of the LocalSize that the default
    // arguments give a compute one.
    as_translated(run, group_module(c.insn, "Fragment", "OriginUpperLeft"), ZORN_SHADER_FRAGMENT,
                  [&](vtn_translator *b) {
                    // Copied out inside the callback, where the translator is at hand. If the
                    // callback did not run, `helpers` would stay false and the first two rows
                    // would fail.
                    helpers = b->shader->info.fs.needs_coarse_quad_helper_invocations;
                  });
    ASSERT_TRUE(run.accepted) << run.all_text();
    EXPECT_EQ(helpers, c.helpers);
  }
}

// ---- Runs ---------------------------------------------------------------------------------------

constexpr unsigned LANES = 32;

// Translates the module, runs it in the interpreter as one workgroup of 32 lanes split into
// subgroups of `subgroup_size`, and returns the output buffer with `per_lane` words for each lane.
// If translation or the run fails, the result is empty, so callers check its size before indexing.
std::vector<uint32_t> run_lanes(const std::vector<uint32_t> &words, unsigned subgroup_size,
                                const std::vector<uint32_t> &in, unsigned per_lane)
{
  spv_run run;
  run.use_buffer_formats();
  nir_shader_ir *shader = run.translate_shader(words, ZORN_SHADER_COMPUTE);
  EXPECT_TRUE(shader) << run.all_text();
  if (!shader)
    return {};
  // An empty string means that the validator found nothing to report; the check comes before the
  // interpreter relies on the shader.
  EXPECT_EQ(spv_cfg_validate(shader), "");
  interp_config c;
  // Has to equal the local size of 32 that the shaders declare, since the buffers are sized and
  // indexed by LANES.
  c.workgroup_size[0] = LANES;
  c.subgroup_size = subgroup_size;
  interp_buffer a, out;
  a.bytes.resize(in.size() * 4);
  memcpy(a.bytes.data(), in.data(), a.bytes.size());
  // The shaders write to binding 1 and read their input from binding 0, which is the binding `a`
  // has to have by default.
  out.binding = 1;
  // The output is a runtime array in the shader, so its length comes from here: 32 lanes with 32
  // results of 4 bytes make 4096 bytes.
  out.bytes.resize(LANES * per_lane * 4);
  // The order counts: the output is second in this list and is read back below as r.ssbos[1].
  c.ssbos = {a, out};
  const interp_result r = interp_run(shader, c);
  // Freed ahead of the status check, so the early return after a failed run does not leak the
  // shader.
  memctx_free(shader);
  EXPECT_EQ(r.status, interp_ok) << r.message;
  if (r.status != interp_ok)
    return {};
  std::vector<uint32_t> v(LANES * per_lane);
  memcpy(v.data(), r.ssbos[1].bytes.data(), v.size() * 4);
  return v;
}

// The host's answers for one lane: a function of the subgroup's inputs and the lane's index in
// it.
typedef std::function<uint32_t(const std::vector<uint32_t> &sg, unsigned i)> host_op;

// Combines the lanes from `from` up to but not including `to`, in lane order. An empty range
// returns the identity, which is what an exclusive scan owes lane 0. With inputs 11, 48, 85 and
// addition, the range 0 to 2 gives 59.
uint32_t fold(const std::vector<uint32_t> &sg, unsigned from, unsigned to, uint32_t identity,
              const std::function<uint32_t(uint32_t, uint32_t)> &op)
{
  uint32_t acc = identity;
  for (unsigned l = from; l < to; l++)
    acc = op(acc, sg[l]);
  return acc;
}

// Bit l is the lowest bit of lane l's input, matching the shader's subgroupBallot((x & 1u) != 0u).
// The first eight inputs 11, 48, 85, 21, 58, 95, 31, 68 are odd in lanes 0, 2, 3, 5 and 6, which
// gives 109. At most 32 lanes fit the result, so the host compares with bal.x alone.
uint32_t ballot_of(const std::vector<uint32_t> &sg)
{
  uint32_t bits = 0;
  for (unsigned l = 0; l < sg.size(); l++)
    bits |= (sg[l] & 1u) << l;
  return bits;
}

TEST(SpirvSubgroup, GlslangSubgroupOperationsRunOver8_16And32Lanes)
{
  // Lane l writes 32 results from v[l * 32] on, and the number added to `at` is the index of the
  // matching host function in `ops`. The relative shuffles use a distance of 0 at the edge lane,
  // because a distance of 1 there would read outside the subgroup, where the value is undefined.
  // Setting the low bit in the product keeps it odd, so it cannot wrap to 0 however many lanes are
  // multiplied.
  const std::string glsl = R"(#version 450
#extension GL_KHR_shader_subgroup_basic : enable
#extension GL_KHR_shader_subgroup_vote : enable
#extension GL_KHR_shader_subgroup_arithmetic : enable
#extension GL_KHR_shader_subgroup_ballot : enable
#extension GL_KHR_shader_subgroup_shuffle : enable
#extension GL_KHR_shader_subgroup_shuffle_relative : enable
#extension GL_KHR_shader_subgroup_clustered : enable
#extension GL_KHR_shader_subgroup_quad : enable
layout(local_size_x = 32) in;
layout(std430, binding = 0) buffer In { uint x[]; } i;
layout(std430, binding = 1) buffer Out { uint v[]; } o;
void main() {
  uint l = gl_LocalInvocationIndex;
  uint x = i.x[l];
  uint id = gl_SubgroupInvocationID, n = gl_SubgroupSize;
  uint at = l * 32u;
  o.v[at + 0u] = subgroupAdd(x);
  o.v[at + 1u] = subgroupInclusiveAdd(x);
  o.v[at + 2u] = subgroupExclusiveMul(x | 1u);
  o.v[at + 3u] = subgroupMin(x);
  o.v[at + 4u] = uint(subgroupMax(int(x) - 50));
  o.v[at + 5u] = subgroupClusteredAdd(x, 4u);
  o.v[at + 6u] = subgroupBroadcast(x, 3u);
  o.v[at + 7u] = subgroupBroadcastFirst(x);
  o.v[at + 8u] = subgroupShuffle(x, (id * 5u + 1u) % n);
  o.v[at + 9u] = subgroupShuffleXor(x, 3u);
  o.v[at + 10u] = subgroupShuffleUp(x, id == 0u ? 0u : 1u);
  o.v[at + 11u] = subgroupShuffleDown(x, id == n - 1u ? 0u : 1u);
  o.v[at + 12u] = subgroupQuadBroadcast(x, 2u);
  o.v[at + 13u] = subgroupQuadSwapHorizontal(x);
  o.v[at + 14u] = subgroupQuadSwapVertical(x);
  o.v[at + 15u] = subgroupQuadSwapDiagonal(x);
  uvec4 bal = subgroupBallot((x & 1u) != 0u);
  o.v[at + 16u] = bal.x;
  o.v[at + 17u] = subgroupBallotBitCount(bal);
  o.v[at + 18u] = subgroupBallotInclusiveBitCount(bal);
  o.v[at + 19u] = subgroupBallotExclusiveBitCount(bal);
  o.v[at + 20u] = subgroupBallotFindLSB(bal);
  o.v[at + 21u] = subgroupBallotFindMSB(bal);
  o.v[at + 22u] = subgroupBallotBitExtract(bal, 5u) ? 1u : 0u;
  o.v[at + 23u] = subgroupInverseBallot(bal) ? 1u : 0u;
  o.v[at + 24u] = subgroupAll(x < 90u) ? 1u : 0u;
  o.v[at + 25u] = subgroupAny(x == 7u) ? 1u : 0u;
  o.v[at + 26u] = subgroupAllEqual(x / 64u) ? 1u : 0u;
  o.v[at + 27u] = subgroupElect() ? 1u : 0u;
  o.v[at + 28u] = subgroupAnd(x | 0x100u);
  o.v[at + 29u] = subgroupOr(x);
  o.v[at + 30u] = subgroupXor(x);
  o.v[at + 31u] = subgroupExclusiveMin(x) + uint(subgroupAdd(float(x)));
})";
  const std::vector<uint32_t> words = spv_compile_glsl(glsl, "comp");
  ASSERT_FALSE(words.empty());
  std::vector<uint32_t> in(LANES);
  // The values are distinct, since 101 is prime and there are fewer than 101 lanes, so a read from
  // the wrong lane shows up. Every run of eight holds an odd value, which keeps the ballots
  // nonzero; the host's __builtin_ctz and __builtin_clz are undefined for 0. A change of formula
  // has to keep that. In subgroups of 8, lanes 8 to 15 alone are all below 90, and lanes 16 to 23
  // alone contain 7, so those votes give both answers.
  for (unsigned l = 0; l < LANES; l++)
    in[l] = (l * 37 + 11) % 101;
  auto add = [](uint32_t a, uint32_t b) { return a + b; };
  // Entry k answers for o.v[at + k], so the order must follow the shader's. For the signed maximum
  // the host subtracts 50 after taking the maximum: with inputs of at most 100 the order is the
  // same either way, and unsigned wraparound gives the bits of a negative result.
  const host_op ops[32] = {
    [&](auto &sg, unsigned) { return fold(sg, 0, sg.size(), 0, add); },
    [&](auto &sg, unsigned i) { return fold(sg, 0, i + 1, 0, add); },
    [](auto &sg, unsigned i) {
      // The shader's x | 1u is applied to each factor here, and lane 0 gets the identity 1.
      return fold(sg, 0, i, 1, [](uint32_t a, uint32_t b) { return a * (b | 1u); });
    },
    [](auto &sg, unsigned) { return *std::min_element(sg.begin(), sg.end()); },
    [](auto &sg, unsigned) { return *std::max_element(sg.begin(), sg.end()) - 50u; },
    [&](auto &sg, unsigned i) { return fold(sg, i / 4 * 4, i / 4 * 4 + 4, 0, add); },
    [](auto &sg, unsigned) { return sg[3]; },
    [](auto &sg, unsigned) { return sg[0]; },
    [](auto &sg, unsigned i) { return sg[(i * 5 + 1) % sg.size()]; },
    [](auto &sg, unsigned i) { return sg[i ^ 3]; },
    [](auto &sg, unsigned i) { return sg[i == 0 ? 0 : i - 1]; },
    [](auto &sg, unsigned i) { return sg[i == sg.size() - 1 ? i : i + 1]; },
    [](auto &sg, unsigned i) { return sg[i / 4 * 4 + 2]; },
    [](auto &sg, unsigned i) { return sg[i ^ 1]; },
    [](auto &sg, unsigned i) { return sg[i ^ 2]; },
    [](auto &sg, unsigned i) { return sg[i ^ 3]; },
    [](auto &sg, unsigned) { return ballot_of(sg); },
    [](auto &sg, unsigned) { return (uint32_t)__builtin_popcount(ballot_of(sg)); },
    [](auto &sg, unsigned i) {
      // Keeps bits 0 to i: i = 2 gives the mask 7. At i = 31 the 64-bit shift gives 2 to the power
      // 32, and subtracting 1 leaves all 32 bits set.
      return (uint32_t)__builtin_popcount(ballot_of(sg) & (uint32_t)((2ull << i) - 1));
    },
    [](auto &sg, unsigned i) {
      // Keeps the bits below i, so lane 0 has the mask 0 and counts nothing. As i is at most 31,
      // the 32-bit shift stays defined.
      return (uint32_t)__builtin_popcount(ballot_of(sg) & ((1u << i) - 1));
    },
    [](auto &sg, unsigned) { return (uint32_t)__builtin_ctz(ballot_of(sg)); },
    [](auto &sg, unsigned) { return (uint32_t)(31 - __builtin_clz(ballot_of(sg))); },
    [](auto &sg, unsigned) { return ballot_of(sg) >> 5 & 1; },
    [](auto &sg, unsigned i) { return ballot_of(sg) >> i & 1; },
    [](auto &sg, unsigned) {
      return (uint32_t)std::all_of(sg.begin(), sg.end(), [](uint32_t v) { return v < 90; });
    },
    [](auto &sg, unsigned) {
      return (uint32_t)std::any_of(sg.begin(), sg.end(), [](uint32_t v) { return v == 7; });
    },
    [](auto &sg, unsigned) {
      // Comparing with lane 0 is enough, because equality with one lane implies equality among
      // all.
      return (uint32_t)std::all_of(sg.begin(), sg.end(),
                                   [&](uint32_t v) { return v / 64 == sg[0] / 64; });
    },
    [](auto &, unsigned i) { return (uint32_t)(i == 0); },
    [](auto &sg, unsigned) {
      // The identity of AND has all bits set. As every input gets bit 8, the result is never below
      // 0x100.
      return fold(sg, 0, sg.size(), ~0u, [](uint32_t a, uint32_t b) { return a & (b | 0x100u); });
    },
    [](auto &sg, unsigned) {
      return fold(sg, 0, sg.size(), 0, [](uint32_t a, uint32_t b) { return a | b; });
    },
    [](auto &sg, unsigned) {
      return fold(sg, 0, sg.size(), 0, [](uint32_t a, uint32_t b) { return a ^ b; });
    },
    [&](auto &sg, unsigned i) {
      // Lane 0 has no lanes before it, so its minimum is ~0u and the addition wraps, as it does in
      // the shader. The first subgroup of 8 sums to 417, which makes lane 0's result 416.
      const uint32_t mn = fold(sg, 0, i, ~0u, [](uint32_t a, uint32_t b) { return std::min(a, b); });
      return mn + fold(sg, 0, sg.size(), 0, add); // the float sum of small integers is exact
    },
  };
  // One compiled module serves the three sizes, as the shader takes its size from gl_SubgroupSize.
  for (unsigned size : {8u, 16u, 32u}) {
    SCOPED_TRACE("subgroups of " + std::to_string(size));
    const std::vector<uint32_t> out = run_lanes(words, size, in, 32);
    ASSERT_EQ(out.size(), LANES * 32u);
    for (unsigned l = 0; l < LANES; l++) {
      // Cuts out the inputs of the subgroup that holds lane l. With subgroups of 8, lane 19 gets
      // lanes 16 to 23 and has the index 3 in them.
      const std::vector<uint32_t> sg(in.begin() + l / size * size,
                                     in.begin() + l / size * size + size);
      for (unsigned op = 0; op < 32; op++)
        EXPECT_EQ(out[l * 32 + op], ops[op](sg, l % size)) << "lane " << l << ", result " << op;
    }
  }
}

// Rotations and the vendor shuffles (no glslang form): spirv-as over the same lanes.
TEST(SpirvSubgroup, RotationsAndVendorShufflesRunOver8_16And32Lanes)
{
  // Lane i writes four results from index i * 4 on: a rotation by 3 over the whole subgroup, a
  // rotation by 1 within clusters of 4, then the two shuffles. Those take two values, x and y = x
  // + 1, so the result tells which operand it was read from as well as which lane. Their distance
  // is the subgroup lane index & 3, at most 3 and so below the smallest subgroup size.
  const std::string text = R"(OpCapability Shader
OpCapability GroupNonUniform
OpCapability GroupNonUniformRotateKHR
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main" %in %out %lid %sid
OpExecutionMode %main LocalSize 32 1 1
OpDecorate %ra ArrayStride 4
OpDecorate %S Block
OpMemberDecorate %S 0 Offset 0
OpDecorate %in DescriptorSet 0
OpDecorate %in Binding 0
OpDecorate %out DescriptorSet 0
OpDecorate %out Binding 1
OpDecorate %lid BuiltIn LocalInvocationIndex
OpDecorate %sid BuiltIn SubgroupLocalInvocationId
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%ra = OpTypeRuntimeArray %uint
%S = OpTypeStruct %ra
%pS = OpTypePointer StorageBuffer %S
%pu = OpTypePointer StorageBuffer %uint
%pin = OpTypePointer Input %uint
%in = OpVariable %pS StorageBuffer
%out = OpVariable %pS StorageBuffer
%lid = OpVariable %pin Input
%sid = OpVariable %pin Input
%sub = OpConstant %uint 3
%k0 = OpConstant %uint 0
%k1 = OpConstant %uint 1
%k2 = OpConstant %uint 2
%k3 = OpConstant %uint 3
%k4 = OpConstant %uint 4
%main = OpFunction %void None %fn
%l = OpLabel
%i = OpLoad %uint %lid
%id = OpLoad %uint %sid
%px = OpAccessChain %pu %in %k0 %i
%x = OpLoad %uint %px
%y = OpIAdd %uint %x %k1
%r0 = OpGroupNonUniformRotateKHR %uint %sub %x %k3
%r1 = OpGroupNonUniformRotateKHR %uint %sub %x %k1 %k4
%d = OpBitwiseAnd %uint %id %k3
%r2 = OpSubgroupShuffleDownINTEL %uint %x %y %d
%r3 = OpSubgroupShuffleUpINTEL %uint %x %y %d
%base = OpIMul %uint %i %k4
%o0 = OpAccessChain %pu %out %k0 %base
OpStore %o0 %r0
%b1 = OpIAdd %uint %base %k1
%o1 = OpAccessChain %pu %out %k0 %b1
OpStore %o1 %r1
%b2 = OpIAdd %uint %base %k2
%o2 = OpAccessChain %pu %out %k0 %b2
OpStore %o2 %r2
%b3 = OpIAdd %uint %base %k3
%o3 = OpAccessChain %pu %out %k0 %b3
OpStore %o3 %r3
OpReturn
OpFunctionEnd
)";
  const std::vector<uint32_t> words = spv_assemble(text);
  ASSERT_FALSE(words.empty());
  std::vector<uint32_t> in(LANES);
  // Inputs lie 10 apart, so x + 1 from one lane cannot be mistaken for x from another.
  for (unsigned l = 0; l < LANES; l++)
    in[l] = l * 10 + 3;
  for (unsigned size : {8u, 16u, 32u}) {
    SCOPED_TRACE("subgroups of " + std::to_string(size));
    const std::vector<uint32_t> out = run_lanes(words, size, in, 4);
    ASSERT_EQ(out.size(), LANES * 4u);
    for (unsigned l = 0; l < LANES; l++) {
      // Splits the lane as the shader sees it: with subgroups of 8, lane 13 has first = 8, i = 5
      // and d = 1.
      const unsigned first = l / size * size, i = l % size, d = i & 3;
      auto x = [&](unsigned sg_lane) { return in[first + sg_lane]; };
      // A rotation reads from i + 3 and wraps at the subgroup's end: with 8 lanes, lane 6 reads
      // lane 1.
      EXPECT_EQ(out[l * 4 + 0], x((i + 3) % size)) << "lane " << l;
      // Here the wrap is at the cluster's end, so lane 7 reads lane 4 and not lane 8 or 0.
      EXPECT_EQ(out[l * 4 + 1], x(i / 4 * 4 + (i + 1) % 4)) << "lane " << l;
      // Down: lanes past the end read the next value (x + 1) from the start.
      const unsigned down = i + d;
      // With 8 lanes, lane 7 has the distance 3 and reaches 10, which is lane 2 of the second
      // operand: in the first subgroup 23 + 1 = 24. Lane 5 reaches 6, still inside, and gets x
      // from there.
      EXPECT_EQ(out[l * 4 + 2], down < size ? x(down) : x(down - size) + 1) << "lane " << l;
      // Up: lanes before the start read the previous value (x) from the end.
      EXPECT_EQ(out[l * 4 + 3], i >= d ? x(i - d) + 1 : x(i + size - d)) << "lane " << l;
    }
  }
}

} // namespace
