// The memory model of the front end: scopes and semantics to the exact barriers of memory and
// control barriers per stage and environment, atomics on pointers (the intrinsic, data
// operands and access bits of each opcode, the barriers their semantics ask for) and glslang
// atomics run in the interpreter over a workgroup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/ir/nir.h"
#include "compiler/ir/shader_enums.h"
#include "compiler/spirv/spirv_capabilities.h"
#include "interp.h"
#include "spirv_cfg_harness.h"
#include "spirv_test_util.h"
#include "util/mem/memctx.h"

namespace {

// IR memory modes of barriers.
constexpr int64_t M_IMAGE = 0x10, M_OUT = 0x8, M_SSBO = 0x200, M_SHARED = 0x1000000,
                  M_GLOBAL = 0x2000000;

using barrier_seen = spv_barrier_seen;

// The expectations in this document list a barrier as execution scope, memory scope, semantics,
// memory modes. In the scopes, 0 stands for none, 1 invocation, 2 subgroup, 4 workgroup and 6
// device; in the semantics, 1 is acquire, 2 release and 4 make available, so 3 is acquire-release.
std::vector<barrier_seen> barriers_of(const std::vector<spv_insn_seen> &insns)
{
  return spv_barriers_of(insns);
}

// A module of one stage whose entry runs one instruction on the constants %k<value> (made for
// every value the instruction names).
struct stage_head {
  // Pasted into OpEntryPoint as it stands, so it must be the exact SPIR-V execution model name.
  const char *model;
  // Goes straight between two lines of assembly, so the text has to end in a newline of its own.
  const char *modes;
  // The stage handed to the translator. It has to name the same stage as the model string, because
  // the entry point is looked up for one and declared with the other.
  unsigned stage;
};
const stage_head compute = {"GLCompute", "OpExecutionMode %main LocalSize 1 1 1\n",
                            ZORN_SHADER_COMPUTE};
const stage_head fragment = {"Fragment", "OpExecutionMode %main OriginUpperLeft\n",
                             ZORN_SHADER_FRAGMENT};
const stage_head tess_ctrl = {"TessellationControl", "OpExecutionMode %main OutputVertices 3\n",
                              ZORN_SHADER_TESS_CTRL};

// Builds the assembly text around one instruction. The values must include each constant that insn
// refers to through k(), otherwise the text uses an id that nothing defines; surplus values only
// add unused constants.
std::string constant_module(const stage_head &h, const std::vector<uint32_t> &values,
                            const std::string &insn)
{
  // The section order is fixed by SPIR-V: capabilities, memory model, entry point, execution
  // modes, then types and constants, and functions last.
  std::string text = "OpCapability Shader\nOpCapability Tessellation\n"
                     "OpCapability VulkanMemoryModel\nOpMemoryModel Logical GLSL450\n"
                     "OpEntryPoint " + std::string(h.model) + " %main \"main\"\n" + h.modes +
                     "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%uint = OpTypeInt 32 0\n";
  // An id may be defined only once in a module, so repeated values are skipped. For {2, 2, 0x108}
  // the text gets %k2 once and then %k264.
  std::vector<uint32_t> seen;
  for (uint32_t v : values) {
    if (std::find(seen.begin(), seen.end(), v) != seen.end())
      continue;
    seen.push_back(v);
    text += "%k" + std::to_string(v) + " = OpConstant %uint " + std::to_string(v) + "\n";
  }
  // The instruction becomes the whole body of the entry's single block, ahead of the return. It
  // needs no newline at its end, unlike the bodies given to atomic_module.
  return text + "%main = OpFunction %void None %fn\n%l = OpLabel\n" + insn +
         "\nOpReturn\nOpFunctionEnd\n";
}

// The name is decimal even where the caller writes hexadecimal: k(0x108) gives " %k264", matching
// the declaration in constant_module. The leading space lets operands be chained directly after an
// opcode.
std::string k(uint32_t v)
{
  return " %k" + std::to_string(v);
}

// Each row is translated in a module of its own, and the full barrier list is compared, so an
// extra barrier fails a row just as a missing or altered one does. An empty list means that the
// instruction must leave no barrier behind.
TEST(SpirvMemory, BarriersFollowScopesSemanticsStageAndEnvironment)
{
  enum { MEMORY, CONTROL };
  // The semantics word joins ordering bits (0x2 acquire, 0x4 release, 0x8 acquire-release) with
  // storage bits (0x40 buffers, 0x100 workgroup, 0x200 cross-workgroup, 0x400 atomic counters,
  // 0x800 images, 0x1000 outputs) and 0x2000 make available or 0x4000 make visible. So 0x848 is
  // acquire-release over buffers and images.
  struct barrier_case {
    const char *what;
    int op;
    // Memory barriers have no execution scope, so their rows put 0 here; it still reaches
    // constant_module, where it merely yields an unused constant.
    uint32_t exec, mem, sem;
    const stage_head *stage;
    // Selects the client API rules: 0 is Vulkan, 1 OpenCL and 2 OpenGL. The same semantics word
    // can give a barrier in one and nothing in another, as the cross-workgroup and atomic counter
    // rows show.
    uint32_t environment;
    // Tessellation control is the special case: its control barriers gain the output mode, and the
    // last row's subgroup scope and plain acquire (0x42) are raised to workgroup scope and
    // acquire-release. For make available, shared memory drops out: 0x2140 keeps just the buffer
    // modes, and 0x4100 leaves nothing to order.
    std::vector<barrier_seen> want;
  };
  // SPIR-V scopes: Device 1, Workgroup 2, Subgroup 3, Invocation 4.
  const barrier_case cases[] = {
    {"workgroup acquire-release", MEMORY, 0, 2, 0x108, &compute, 0, {{0, 4, 3, M_SHARED}}},
    {"workgroup memory without ordering", MEMORY, 0, 2, 0x100, &compute, 0, {}},
    {"make available on buffers", MEMORY, 0, 1, 0x2040, &compute, 0,
     {{0, 6, 4, M_SSBO | M_GLOBAL}}},
    {"make visible on shared memory only", MEMORY, 0, 2, 0x4100, &compute, 0, {}},
    {"cross-workgroup memory under Vulkan", MEMORY, 0, 1, 0x208, &compute, 0, {}},
    {"cross-workgroup memory under OpenCL", MEMORY, 0, 1, 0x208, &compute, 1,
     {{0, 6, 3, M_GLOBAL}}},
    {"subgroup scope over buffers and images", MEMORY, 0, 3, 0x848, &compute, 0,
     {{0, 2, 3, M_SSBO | M_GLOBAL | M_IMAGE}}},
    {"release of outputs", MEMORY, 0, 2, 0x1004, &fragment, 0, {{0, 4, 2, M_OUT}}},
    {"atomic counters under Vulkan", MEMORY, 0, 1, 0x408, &compute, 0, {}},
    {"atomic counters under OpenGL", MEMORY, 0, 1, 0x408, &compute, 2, {{0, 6, 3, M_SSBO}}},
    {"shared and buffers, make available, no ordering", MEMORY, 0, 2, 0x2140, &compute, 0,
     {{0, 4, 4, M_SSBO | M_GLOBAL}}},
    {"fragment control barrier without semantics", CONTROL, 2, 2, 0, &fragment, 0,
     {{4, 0, 0, 0}}},
    {"invocation control barrier", CONTROL, 4, 4, 0, &compute, 0, {}},
    {"invocation scopes with semantics", CONTROL, 4, 4, 0x108, &compute, 0, {}},
    {"invocation execution, workgroup memory", CONTROL, 4, 2, 0x108, &compute, 0,
     {{1, 4, 3, M_SHARED}}},
    {"compute control barrier", CONTROL, 2, 2, 0x108, &compute, 0, {{4, 4, 3, M_SHARED}}},
    {"compute control barrier with shared memory but no ordering", CONTROL, 2, 2, 0x100,
     &compute, 0, {{4, 0, 0, 0}}},
    {"tessellation control outputs", CONTROL, 2, 2, 0, &tess_ctrl, 0, {{4, 4, 3, M_OUT}}},
    {"tessellation control, invocation memory scope", CONTROL, 2, 4, 0, &tess_ctrl, 0,
     {{4, 4, 3, M_OUT}}},
    {"tessellation control keeps buffer modes", CONTROL, 2, 3, 0x42, &tess_ctrl, 0,
     {{4, 4, 3, M_OUT | M_SSBO | M_GLOBAL}}},
  };
  for (const barrier_case &c : cases) {
    SCOPED_TRACE(c.what);
    // The operand order is the SPIR-V one: memory scope and semantics for a memory barrier, with
    // the execution scope in front for a control barrier.
    const std::string insn = c.op == MEMORY ? "OpMemoryBarrier" + k(c.mem) + k(c.sem)
                                            : "OpControlBarrier" + k(c.exec) + k(c.mem) + k(c.sem);
    spv_run run;
    // Must be set before the translation below, which reads the options of the run.
    run.options.environment = c.environment;
    const std::vector<spv_insn_seen> insns =
      spv_translate_insns(run, constant_module(*c.stage, {c.exec, c.mem, c.sem}, insn),
                          c.stage->stage);
    // A rejected module ends the whole test here, since an empty barrier list from a failed
    // translation would otherwise satisfy the rows that want none.
    ASSERT_TRUE(run.accepted) << run.all_text();
    EXPECT_EQ(barriers_of(insns), c.want);
  }
}

// The same module is translated twice and differs only in its generator version, so a difference
// in the barriers can come from nothing but that word.
TEST(SpirvMemory, OldGlslangComputeBarriersBecomeWorkgroupBarriers)
{
  // glslang up to its second version wrote barrier() as a Device control barrier without
  // semantics.
  const std::string text =
    constant_module(compute, {1, 0}, "OpControlBarrier" + k(1) + k(1) + k(0));
  std::vector<uint32_t> words = spv_assemble(text);
  // Also guards the write to the header below, which needs at least three words.
  ASSERT_FALSE(words.empty());
  for (uint32_t version : {2u, 3u}) {
    // Word 2 of a SPIR-V header holds the tool number in its high half and the tool's version in
    // its low half, so version 2 gives 0x80002. The module itself stays valid, as the word has no
    // effect on its meaning.
    words[2] = 8u << 16 | version; // the glslang generator
    spv_run run;
    nir_shader_ir *shader = run.translate_shader(words, ZORN_SHADER_COMPUTE);
    ASSERT_TRUE(shader) << run.all_text();
    // The barriers are collected as values before the shader is freed, and the comparisons below
    // use only that copy.
    const std::vector<barrier_seen> seen = barriers_of(spv_list_insns(shader));
    memctx_free(shader);
    // Version 2 turns the Device scope into a workgroup barrier with acquire-release on shared
    // memory. From version 3 the instruction is taken literally: device execution scope, and no
    // memory part because the semantics are 0.
    if (version == 2)
      EXPECT_EQ(seen, (std::vector<barrier_seen>{{4, 4, 3, M_SHARED}}));
    else
      EXPECT_EQ(seen, (std::vector<barrier_seen>{{6, 0, 0, 0}}));
  }
}

// The scope and semantics checks are driven through OpMemoryBarrier in a compute module. Apart
// from the two make-available and make-visible rows, the semantics stay at 0x48, acquire-release
// on buffers, so that the scope alone decides the outcome.
TEST(SpirvMemory, ScopeAndSemanticsRefusalsAndWarnings)
{
  // Holds the three capabilities that constant_module declares and nothing else, so what is absent
  // is the device scope one.
  spirv_capabilities no_device_scope = {};
  spirv_capabilities_set(&no_device_scope, SpvCapabilityShader, true);
  spirv_capabilities_set(&no_device_scope, SpvCapabilityVulkanMemoryModel, true);
  spirv_capabilities_set(&no_device_scope, SpvCapabilityTessellation, true);
  // Copied after the three calls above, so it starts with their result and then loses the memory
  // model. The device scope capability is absent here too.
  spirv_capabilities no_memory_model = no_device_scope;
  spirv_capabilities_set(&no_memory_model, SpvCapabilityVulkanMemoryModel, false);
  struct refusal_case {
    const char *what;
    uint32_t scope, sem;
    const spirv_capabilities *caps;
    // Doubles as the expected verdict: the loop derives acceptance from whether the string is
    // empty.
    const char *message; // "" for accepted
  };
  const refusal_case cases[] = {
    {"cross-device scope", 0, 0x48, nullptr, "Invalid memory scope"},
    {"unknown scope", 9, 0x48, nullptr, "Invalid memory scope"},
    {"device scope without its capability", 1, 0x48, &no_device_scope,
     "the VulkanMemoryModelDeviceScope capability must be declared."},
    {"queue family without the memory model", 5, 0x48, &no_memory_model,
     "To use Queue Family scope, the VulkanMemoryModel capability must be declared."},
    {"make available without the memory model", 2, 0x2048, &no_memory_model,
     "To use MakeAvailable memory semantics"},
    {"make visible without the memory model", 2, 0x4048, &no_memory_model,
     "To use MakeVisible memory semantics"},
    {"queue family with the memory model", 5, 0x48, nullptr, ""},
    {"shader-call scope", 6, 0x48, nullptr, ""},
  };
  for (const refusal_case &c : cases) {
    SCOPED_TRACE(c.what);
    spv_run run;
    // Null in the rows that do not restrict the capabilities; the sets pointed to otherwise are
    // locals that outlive the loop.
    run.options.capabilities = c.caps;
    spv_translate_insns(run, constant_module(compute, {c.scope, c.sem},
                                             "OpMemoryBarrier" + k(c.scope) + k(c.sem)));
    EXPECT_EQ(run.accepted, !*c.message) << run.all_text();
    if (*c.message) {
      EXPECT_TRUE(run.mentions(c.message)) << run.all_text();
    }
  }
  // Two ordering bits on a barrier: a warning, and acquire-release.
  spv_run run;
  // 0x46 is buffers (0x40) with acquire (0x2) and release (0x4) both set. The expected semantics
  // of 3 show that neither bit is dropped.
  const std::vector<spv_insn_seen> insns =
    spv_translate_insns(run, constant_module(compute, {2, 0x46}, "OpMemoryBarrier" + k(2) + k(0x46)));
  ASSERT_TRUE(run.accepted) << run.all_text();
  EXPECT_TRUE(run.mentions("Multiple memory ordering semantics bits specified, assuming "
                           "AcquireRelease."));
  EXPECT_EQ(barriers_of(insns), (std::vector<barrier_seen>{{0, 4, 3, M_SSBO | M_GLOBAL}}));
}

// A compute module with a uint storage buffer %buf (member 0: uint, member 1: int16 for the
// 16-bit atomics) and a shared uint %sh; body after %p (pointer to buffer member 0), %ps
// (pointer to the shared uint) and %p16 (pointer to the 16-bit member).
std::string atomic_module(const std::string &body, const std::string &types = "")
{
  // Kernel is declared for the flag atomics and the weak compare-exchange, which SPIR-V ties to
  // that capability. Among the semantics constants, 0x50 is sequentially consistent on buffers,
  // 0x46 acquire plus release on buffers, and 0x8000 the volatile bit alone.
  return R"(OpCapability Shader
OpCapability Int16
OpCapability StorageBuffer16BitAccess
OpCapability Kernel
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main" %buf %sh
OpExecutionMode %main LocalSize 1 1 1
OpDecorate %S Block
OpMemberDecorate %S 0 Offset 0
OpMemberDecorate %S 1 Offset 4
OpDecorate %buf DescriptorSet 0
OpDecorate %buf Binding 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%ushort = OpTypeInt 16 0
%bool = OpTypeBool
%S = OpTypeStruct %uint %ushort
%pS = OpTypePointer StorageBuffer %S
%pu = OpTypePointer StorageBuffer %uint
%pu16 = OpTypePointer StorageBuffer %ushort
%pw = OpTypePointer Workgroup %uint
%buf = OpVariable %pS StorageBuffer
%sh = OpVariable %pw Workgroup
%k0 = OpConstant %uint 0
%k1 = OpConstant %uint 1
%k2 = OpConstant %uint 2
%k5 = OpConstant %uint 5
%k7 = OpConstant %uint 7
%relaxed = OpConstant %uint 0
%seqcst = OpConstant %uint 0x50
%acqrel2 = OpConstant %uint 0x46
%volatile = OpConstant %uint 0x8000
%s3 = OpConstant %ushort 3
)" + types + R"(%main = OpFunction %void None %fn
%l = OpLabel
%p = OpAccessChain %pu %buf %k0
%p16 = OpAccessChain %pu16 %buf %k1
%ps = OpCopyObject %pw %sh
)" + body + "OpReturn\nOpFunctionEnd\n";
}

// The entry's instructions as translated, before the clean-up passes remove unused results.
std::vector<spv_insn_seen> insns_as_translated(spv_run &run, const std::string &text)
{
  const std::vector<uint32_t> words = spv_assemble(text);
  // An EXPECT, because the fatal ASSERT macros return without a value and so cannot be used in a
  // function that returns a vector.
  EXPECT_FALSE(words.empty()) << text;
  return spv_insns_as_translated(run, words, ZORN_SHADER_COMPUTE);
}

// Yields the first match, or null when there is none. The pointer refers into the caller's vector,
// so that vector must stay alive and unchanged while the result is used.
const spv_insn_seen *find_insn(const std::vector<spv_insn_seen> &insns, const std::string &name)
{
  for (const spv_insn_seen &s : insns)
    if (s.name == name)
      return &s;
  return nullptr;
}

// Increment, decrement and subtract share atomic operation 0 with plain addition: only the data
// operand tells them apart, which this table does not check and the interpreter test at the end
// does. The flag test and set becomes a compare and swap, and the flag clear a plain store without
// the atomic access bit.
TEST(SpirvMemory, PointerAtomicsBecomeTheirIntrinsics)
{
  struct atomic_case {
    const char *insn;
    const char *intrinsic;
    // Loads and stores are no read-modify-writes and carry no such index, hence the -1.
    int64_t atomic_op; // -1: none
    // A sum of access bits: 0x40001 is an atomic load or store on the coherent buffer, 5 is
    // coherent plus volatile, and 0x40000 is an atomic load from shared memory.
    int64_t access;
  };
  // Coherent 0x1, volatile 0x4, atomic 0x40000.
  const atomic_case cases[] = {
    {"%r = OpAtomicLoad %uint %p %k1 %relaxed", "@load_deref", -1, 0x40001},
    {"OpAtomicStore %p %k1 %relaxed %k7", "@store_deref", -1, 0x40001},
    {"%r = OpAtomicExchange %uint %p %k1 %relaxed %k7", "@deref_atomic", 9, 1},
    {"%r = OpAtomicCompareExchange %uint %p %k1 %relaxed %relaxed %k7 %k5",
     "@deref_atomic_swap", 13, 1},
    {"%r = OpAtomicCompareExchangeWeak %uint %p %k1 %relaxed %relaxed %k7 %k5",
     "@deref_atomic_swap", 13, 1},
    {"%r = OpAtomicIIncrement %uint %p %k1 %relaxed", "@deref_atomic", 0, 1},
    {"%r = OpAtomicIDecrement %uint %p %k1 %relaxed", "@deref_atomic", 0, 1},
    {"%r = OpAtomicIAdd %uint %p %k1 %relaxed %k7", "@deref_atomic", 0, 1},
    {"%r = OpAtomicISub %uint %p %k1 %relaxed %k7", "@deref_atomic", 0, 1},
    {"%r = OpAtomicSMin %uint %p %k1 %relaxed %k7", "@deref_atomic", 2, 1},
    {"%r = OpAtomicUMin %uint %p %k1 %relaxed %k7", "@deref_atomic", 3, 1},
    {"%r = OpAtomicSMax %uint %p %k1 %relaxed %k7", "@deref_atomic", 4, 1},
    {"%r = OpAtomicUMax %uint %p %k1 %relaxed %k7", "@deref_atomic", 5, 1},
    {"%r = OpAtomicAnd %uint %p %k1 %relaxed %k7", "@deref_atomic", 6, 1},
    {"%r = OpAtomicOr %uint %p %k1 %relaxed %k7", "@deref_atomic", 7, 1},
    {"%r = OpAtomicXor %uint %p %k1 %relaxed %k7", "@deref_atomic", 8, 1},
    {"%r = OpAtomicFlagTestAndSet %bool %p %k1 %relaxed", "@deref_atomic_swap", 13, 1},
    {"OpAtomicFlagClear %p %k1 %relaxed", "@store_deref", -1, 1},
    {"%r = OpAtomicIAdd %uint %p %k1 %volatile %k7", "@deref_atomic", 0, 5},
    // Shared memory is never coherent.
    {"%r = OpAtomicIAdd %uint %ps %k2 %relaxed %k7", "@deref_atomic", 0, 0},
    {"%r = OpAtomicLoad %uint %ps %k2 %relaxed", "@load_deref", -1, 0x40000},
  };
  for (const atomic_case &c : cases) {
    SCOPED_TRACE(c.insn);
    spv_run run;
    run.use_buffer_formats();
    // Read before the clean-up, as %r is never used and a load without a user could be removed.
    const std::vector<spv_insn_seen> insns =
      insns_as_translated(run, atomic_module(std::string(c.insn) + "\n"));
    ASSERT_TRUE(run.accepted) << run.all_text();
    const spv_insn_seen *in = find_insn(insns, c.intrinsic);
    ASSERT_TRUE(in) << c.intrinsic;
    EXPECT_EQ(in->index("atomic_op"), c.atomic_op);
    EXPECT_EQ(in->index("access"), c.access);
    // Neither relaxed nor volatile semantics carry an ordering bit, so no row may gain a barrier.
    EXPECT_TRUE(barriers_of(insns).empty());
  }
}

TEST(SpirvMemory, AtomicSemanticsPutBarriersAroundTheAccess)
{
  // Sequentially consistent on a buffer: release before, acquire after.
  {
    spv_run run;
    run.use_buffer_formats();
    const std::vector<spv_insn_seen> insns =
      spv_translate_insns(run, atomic_module("%r = OpAtomicIAdd %uint %p %k1 %seqcst %k7\n"));
    ASSERT_TRUE(run.accepted) << run.all_text();
    // barriers_of drops the other instructions and so cannot show where the atomic sits. This list
    // keeps both kinds, which proves that one barrier comes before the access and one after it.
    std::vector<std::string> order;
    for (const spv_insn_seen &s : insns)
      if (s.name == "@barrier" || s.name == "@deref_atomic")
        order.push_back(s.name);
    EXPECT_EQ(order, (std::vector<std::string>{"@barrier", "@deref_atomic", "@barrier"}));
    // Scope constant %k1 is Device, hence memory scope 6; the blocks below use %k2, Workgroup, and
    // expect 4.
    EXPECT_EQ(barriers_of(insns), (std::vector<barrier_seen>{{0, 6, 2, M_SSBO | M_GLOBAL},
                                                             {0, 6, 1, M_SSBO | M_GLOBAL}}));
  }
  // Acquire and Release together: two warnings, then both barriers.
  {
    spv_run run;
    run.use_buffer_formats();
    const std::vector<spv_insn_seen> insns =
      spv_translate_insns(run, atomic_module("%r = OpAtomicIAdd %uint %p %k2 %acqrel2 %k7\n"));
    ASSERT_TRUE(run.accepted) << run.all_text();
    EXPECT_TRUE(run.mentions("Multiple memory ordering semantics specified, assuming "
                             "AcquireRelease."));
    // The 6 is the two ordering bits 0x2 and 0x4 taken together, without the storage bit 0x40.
    EXPECT_TRUE(run.mentions("Ignoring unhandled memory semantics: 6\n")) << run.all_text();
    EXPECT_EQ(barriers_of(insns), (std::vector<barrier_seen>{{0, 4, 2, M_SSBO | M_GLOBAL},
                                                             {0, 4, 1, M_SSBO | M_GLOBAL}}));
  }
  // Acquire-release on shared memory: the barriers cover shared memory.
  {
    spv_run run;
    run.use_buffer_formats();
    // The semantics are 0x8 with no storage bit at all, so the shared mode in the result must come
    // from the pointer being accessed.
    const std::vector<spv_insn_seen> insns = spv_translate_insns(
      run, atomic_module("%r = OpAtomicIAdd %uint %ps %k2 %acqrel %k7\n",
                         "%acqrel = OpConstant %uint 0x8\n"));
    ASSERT_TRUE(run.accepted) << run.all_text();
    EXPECT_EQ(barriers_of(insns),
              (std::vector<barrier_seen>{{0, 4, 2, M_SHARED}, {0, 4, 1, M_SHARED}}));
  }
}

// Each row spoils one operand of an otherwise valid add: the pointer is an integer constant, then
// the scope and the semantics are a float constant.
TEST(SpirvMemory, AtomicRefusals)
{
  const struct {
    const char *insn;
    const char *message;
  } cases[] = {
    {"%r = OpAtomicIAdd %uint %k0 %k1 %relaxed %k7", "expected 'pointer' OR null constant"},
    {"%r = OpAtomicIAdd %uint %p %kf %relaxed %k7", "Expected id"},
    {"%r = OpAtomicIAdd %uint %p %k1 %kf %k7", "Expected id"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.insn);
    spv_run run;
    run.use_buffer_formats();
    spv_translate_insns(run, atomic_module(std::string(c.insn) + "\n",
                                           "%float = OpTypeFloat 32\n%kf = OpConstant %float 1\n"));
    EXPECT_FALSE(run.accepted);
    EXPECT_TRUE(run.mentions(c.message)) << run.all_text();
  }
}

// Atomic counters: every read-modify-write keeps its data operand.
TEST(SpirvMemory, AtomicCountersKeepTheirDataOperands)
{
  // Stops right after the entry's label, so a caller appends the instruction under test, the
  // return and the function end.
  const std::string head = R"(OpCapability Shader
OpCapability AtomicStorage
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main" %c
OpExecutionMode %main LocalSize 1 1 1
OpDecorate %c DescriptorSet 0
OpDecorate %c Binding 0
OpDecorate %c Offset 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%pc = OpTypePointer AtomicCounter %uint
%c = OpVariable %pc AtomicCounter
%k1 = OpConstant %uint 1
%k0 = OpConstant %uint 0
%k7 = OpConstant %uint 7
%k9 = OpConstant %uint 9
%main = OpFunction %void None %fn
%l = OpLabel
)";
  struct counter_case {
    const char *insn;
    const char *intrinsic;
    // In source order, without the counter itself. A number is the value of a constant and "ineg"
    // a negation. Compare-exchange swaps the SPIR-V order: the instruction names the new value 7
    // and then the comparator 9, while the intrinsic takes 9 first.
    std::vector<std::string> data; // what each data operand's instruction is
  };
  const counter_case cases[] = {
    {"%r = OpAtomicLoad %uint %c %k1 %k0", "atomic_counter_read_deref", {}},
    {"%r = OpAtomicIIncrement %uint %c %k1 %k0", "atomic_counter_inc_deref", {}},
    {"%r = OpAtomicIDecrement %uint %c %k1 %k0", "atomic_counter_post_dec_deref", {}},
    {"%r = OpAtomicIAdd %uint %c %k1 %k0 %k7", "atomic_counter_add_deref", {"7"}},
    {"%r = OpAtomicISub %uint %c %k1 %k0 %k7", "atomic_counter_add_deref", {"ineg"}},
    {"%r = OpAtomicExchange %uint %c %k1 %k0 %k7", "atomic_counter_exchange_deref", {"7"}},
    {"%r = OpAtomicCompareExchange %uint %c %k1 %k0 %k0 %k7 %k9",
     "atomic_counter_comp_swap_deref", {"9", "7"}},
    {"%r = OpAtomicUMin %uint %c %k1 %k0 %k7", "atomic_counter_min_deref", {"7"}},
    {"%r = OpAtomicUMax %uint %c %k1 %k0 %k7", "atomic_counter_max_deref", {"7"}},
    {"%r = OpAtomicAnd %uint %c %k1 %k0 %k7", "atomic_counter_and_deref", {"7"}},
    {"%r = OpAtomicOr %uint %c %k1 %k0 %k7", "atomic_counter_or_deref", {"7"}},
    {"%r = OpAtomicXor %uint %c %k1 %k0 %k7", "atomic_counter_xor_deref", {"7"}},
  };
  for (const counter_case &c : cases) {
    SCOPED_TRACE(c.insn);
    const std::vector<uint32_t> words =
      spv_assemble(head + c.insn + "\nOpReturn\nOpFunctionEnd\n");
    ASSERT_FALSE(words.empty());
    spv_run run;
    // Set inside the callback and checked at its end; without it, a translation that never emitted
    // the intrinsic would skip the operand checks and pass.
    bool found = false;
    // Inspected as translated: the clean-up passes remove the unused counter read.
    const bool accepted = spv_with_bodies(run, words, ZORN_SHADER_COMPUTE, [&](vtn_translator *b) {
    nir_shader_ir *shader = b->shader;
    nir_func_body *impl = nullptr;
    for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_link_owner<nir_func_record>(l)->is_entrypoint)
        impl = nir_link_owner<nir_func_record>(l)->impl;
    // A fatal assertion in the callback returns from the callback only, so the loop over the cases
    // still goes on to the next row.
    ASSERT_TRUE(impl);
    for (nir_bblock *bl = nir_impl_entry_block(impl); bl; bl = nir_block_walk_next(bl)) {
      for (nir_seq_link *il = nir_seq_list_first(&bl->instrs); il; il = nir_seq_link_next(il)) {
        nir_insn *insn = nir_link_owner<nir_insn>(il);
        if (insn->kind != nir_insn_intrinsic)
          continue;
        nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
        if (c.intrinsic != std::string(nir_intrinsic_table[in->intrinsic].name))
          continue;
        found = true;
        // Source 0 is the counter, so the data operands start at source 1. Checking the count
        // first keeps the index in the loop below within the intrinsic's sources.
        ASSERT_EQ(nir_intrinsic_table[in->intrinsic].num_srcs, c.data.size() + 1);
        for (size_t i = 0; i < c.data.size(); i++) {
          nir_value *v = in->src[i + 1].value;
          ASSERT_TRUE(v) << "data operand " << i << " is unset";
          nir_insn *def = nir_value_producer(v);
          if (c.data[i] == "ineg") {
            ASSERT_EQ(def->kind, nir_insn_alu);
            // The subtraction is expected as an addition of the negated operand, so before any
            // folding the producer is the negation and not a constant.
            EXPECT_EQ(nir_insn_as_alu(def)->op, (uint32_t)nir_op_ineg);
          } else {
            ASSERT_EQ(def->kind, nir_insn_load_const);
            EXPECT_EQ(std::to_string(nir_insn_as_load_const(def)->value[0].u32), c.data[i]);
          }
        }
      }
    }
    EXPECT_TRUE(found) << spv_print_shader(shader);
    });
    EXPECT_TRUE(accepted) << run.all_text();
  }
  // Signed minimum has no counter intrinsic.
  spv_run run;
  // The same module head with an instruction that must be refused, which shows that the refusal
  // comes from the opcode and not from the setup.
  spv_translate_insns(run, head + "%r = OpAtomicSMin %uint %c %k1 %k0 %k7\nOpReturn\nOpFunctionEnd\n");
  EXPECT_FALSE(run.accepted);
  EXPECT_TRUE(run.mentions("Invalid uniform atomic")) << run.all_text();
}

// glslang atomics run over eight lanes: every lane adds to, exchanges and compares on one
// buffer word and on shared memory.
TEST(SpirvMemory, GlslangAtomicsRunOverAWorkgroup)
{
  // Lane 0 sets s before the first barrier, so the eight additions start from 100. The second
  // barrier lets them finish before lane 0 reads s, and its plain addition to sum comes after the
  // last atomic one.
  const std::string glsl = R"(#version 450
layout(local_size_x = 8) in;
layout(std430, binding = 0) buffer B { uint sum; int smin; uint umax; uint bits; uint xchg; uint cas; uint sub; int smax; uint old[8]; } b;
shared uint s;
void main() {
  uint i = gl_LocalInvocationIndex;
  if (i == 0u) s = 100u;
  barrier();
  b.old[i] = atomicAdd(b.sum, i + 1u);
  atomicMin(b.smin, int(i) - 3);
  atomicMax(b.umax, i * 7u);
  atomicOr(b.bits, 1u << i);
  atomicAnd(b.bits, ~(1u << 9u));
  atomicXor(b.bits, 1u << (i + 16u));
  atomicExchange(b.xchg, i);
  atomicCompSwap(b.cas, i, i + 1u);
  atomicAdd(b.sub, -2);
  atomicMax(b.smax, -int(i));
  atomicAdd(s, 1u);
  memoryBarrierShared();
  barrier();
  if (i == 0u) b.sum += s;
})";
  nir_shader_ir *shader = spv_glsl_compute_shader(glsl);
  ASSERT_TRUE(shader);
  interp_config c;
  // Must match local_size_x in the shader, as the expected totals count eight lanes.
  c.workgroup_size[0] = 8;
  interp_buffer buf;
  // Follows the order of the buffer members. Bit 9 starts set so that the atomicAnd has something
  // to clear, and smax starts at -100 so that a lane has to raise it. The resize adds zeros for
  // old[8], making 16 words.
  std::vector<uint32_t> init = {0, 0, 0, 0x200, 0, 0, 100, (uint32_t)-100};
  init.resize(16);
  buf.bytes.resize(init.size() * 4);
  memcpy(buf.bytes.data(), init.data(), buf.bytes.size());
  c.ssbos = {buf};
  // Four bytes, the size of the single shared uint.
  c.shared.resize(4);
  const interp_result r = interp_run(shader, c);
  memctx_free(shader);
  // Checked before the buffers of the result are read, since those mean nothing after a failed
  // run.
  ASSERT_EQ(r.status, interp_ok) << r.message;
  std::vector<uint32_t> out(16);
  memcpy(out.data(), r.ssbos[0].bytes.data(), 64);
  // 36 + 108 = 144. The 108 would be smaller if lane 0 read s before the other lanes had added to
  // it.
  EXPECT_EQ(out[0], 36u + 108u);        // 1 + ... + 8, then the shared count 100 + 8
  EXPECT_EQ((int32_t)out[1], -3);       // the smallest of i - 3
  EXPECT_EQ(out[2], 49u);               // 7 * 7
  EXPECT_EQ(out[3], 0xff00ffu);         // bits 0-7, bit 9 cleared, bits 16-23 flipped
  EXPECT_EQ(out[4], 7u);                // the lanes exchange in order
  // This relies on the lanes running in ascending order: 0 becomes 1, 1 becomes 2, up to 8. In
  // descending order only lane 0 would match, leaving 1.
  EXPECT_EQ(out[5], 8u);                // each lane finds its own index and bumps it
  // Adding -2 to an unsigned word wraps, so eight lanes take 16 away and leave 84.
  EXPECT_EQ(out[6], 100u - 16u);
  EXPECT_EQ((int32_t)out[7], 0);        // max(-100, 0, -1, ...)
  // Lane i adds i + 1, so it must read the sum of the earlier lanes: lane 3 gets 1 + 2 + 3 = 6.
  for (uint32_t i = 0; i < 8; i++)
    EXPECT_EQ(out[8 + i], i * (i + 1) / 2) << "lane " << i; // what the sum held before it
}

TEST(SpirvMemory, AtomicDataOperandsRunInTheInterpreter)
{
  // 16-bit decrement adds 0xffff; the flag test returns whether it was set already; a
  // flag clear stores zero.
  const std::string body = R"(%d = OpAtomicIDecrement %ushort %p16 %k1 %relaxed
%t0 = OpAtomicFlagTestAndSet %bool %p %k1 %relaxed
%t1 = OpAtomicFlagTestAndSet %bool %p %k1 %relaxed
%u0 = OpSelect %uint %t0 %k1 %k0
%u1 = OpSelect %uint %t1 %k2 %k0
%u = OpIAdd %uint %u0 %u1
OpAtomicFlagClear %p %k1 %relaxed
%old = OpAtomicISub %uint %p %k1 %relaxed %k7
%sum = OpIAdd %uint %old %u
OpAtomicStore %p %k1 %relaxed %sum
)";
  // The steps feed one final store, so a wrong result in either flag test shows in the word: the
  // first contributes 1 if it wrongly reports set, the second 2 if it rightly does.
  const std::vector<uint32_t> words = spv_assemble(atomic_module(body));
  ASSERT_FALSE(words.empty());
  spv_run run;
  run.use_buffer_formats();
  nir_shader_ir *shader = run.translate_shader(words, ZORN_SHADER_COMPUTE);
  ASSERT_TRUE(shader) << run.all_text();
  EXPECT_EQ(spv_cfg_validate(shader), "");
  interp_config c;
  interp_buffer buf;
  // Word 0 starts clear, so the first flag test has to return false. The 16-bit member lies at
  // offset 4 and starts at 5; the last two bytes are padding.
  buf.bytes = {0, 0, 0, 0, 5, 0, 0, 0};
  c.ssbos = {buf};
  const interp_result r = interp_run(shader, c);
  memctx_free(shader);
  ASSERT_EQ(r.status, interp_ok) << r.message;
  uint32_t word;
  uint16_t half;
  memcpy(&word, r.ssbos[0].bytes.data(), 4);
  memcpy(&half, r.ssbos[0].bytes.data() + 4, 2);
  // 5 + 0xffff is 0x10004, which keeps only its low 16 bits, 4.
  EXPECT_EQ(half, 4u);
  // Cleared to 0, then 0 - 7 leaves -7 and returns 0, plus 2 from the second flag test.
  EXPECT_EQ(word, 2u);
}

} // namespace
