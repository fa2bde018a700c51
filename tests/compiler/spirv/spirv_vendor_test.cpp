// The vendor extended instruction sets: the instructions each number builds, the swizzle masks
// and operand orders, the constant reordering of the three-operand sets with their values run
// in the interpreter, interpolation at a vertex, and the refusals of unknown numbers and short
// instructions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/ir/nir.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/shader_enums.h"
#include "interp.h"
#include "spirv_test_util.h"
#include "util/mem/memctx.h"

namespace {

// A compute module importing the four sets (%gcn, %ballot, %tri, %vtx) with a buffer %buf of
// eight uints and eight floats (%pu<i>, %pf<i> the pointers of element i), constants %u<n>,
// %f<n>, the float vector %c3 = (1, 1, 1) and the uvec4 and uvec3 swizzle constants.
std::string vendor_module(const std::string &body, const std::string &model = "GLCompute",
                          const std::string &more = "")
{
  // The model name lands in OpEntryPoint and also picks the execution mode: OriginUpperLeft for
  // "Fragment", a 1x1x1 local size for anything else. The text in more goes between the global
  // constants and %main, so it can declare constants or types a body needs, which may not stand
  // inside a function.
  std::string text = R"(OpCapability Shader
OpCapability Int64
%gcn = OpExtInstImport "SPV_AMD_gcn_shader"
%ballot = OpExtInstImport "SPV_AMD_shader_ballot"
%tri = OpExtInstImport "SPV_AMD_shader_trinary_minmax"
%vtx = OpExtInstImport "SPV_AMD_shader_explicit_vertex_parameter"
OpMemoryModel Logical GLSL450
OpEntryPoint )" + model + R"( %main "main" %buf %in
)" + (model == "Fragment" ? "OpExecutionMode %main OriginUpperLeft\n" : "OpExecutionMode %main LocalSize 1 1 1\n") +
                     R"(OpDecorate %B Block
OpMemberDecorate %B 0 Offset 0
OpMemberDecorate %B 1 Offset 32
OpDecorate %au ArrayStride 4
OpDecorate %af ArrayStride 4
OpDecorate %buf DescriptorSet 0
OpDecorate %buf Binding 0
OpDecorate %in Location 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%uint = OpTypeInt 32 0
%int = OpTypeInt 32 1
%ulong = OpTypeInt 64 0
%v2 = OpTypeVector %float 2
%v3 = OpTypeVector %float 3
%v4 = OpTypeVector %float 4
%v3u = OpTypeVector %uint 3
%v4u = OpTypeVector %uint 4
%u8 = OpConstant %uint 8
%au = OpTypeArray %uint %u8
%af = OpTypeArray %float %u8
%B = OpTypeStruct %au %af
%pB = OpTypePointer StorageBuffer %B
%pu = OpTypePointer StorageBuffer %uint
%pf = OpTypePointer StorageBuffer %float
%buf = OpVariable %pB StorageBuffer
%pin = OpTypePointer Input %v4
%pinf = OpTypePointer Input %float
%in = OpVariable %pin Input
%u0 = OpConstant %uint 0
%u1 = OpConstant %uint 1
%u2 = OpConstant %uint 2
%u3 = OpConstant %uint 3
%u7 = OpConstant %uint 7
%u31 = OpConstant %uint 31
%f1 = OpConstant %float 1
%f2 = OpConstant %float 2
%c3 = OpConstantComposite %v3 %f1 %f1 %f1
%swz = OpConstantComposite %v4u %u3 %u2 %u1 %u0
%msk = OpConstantComposite %v3u %u31 %u0 %u1
)" + more + R"(%main = OpFunction %void None %fn
%l = OpLabel
)";
  // These pointers open the function, ahead of the body. Result ids are unique in a module, so a
  // body must not define %pu0 to %pu7 again, nor any id of the header.
  for (unsigned i = 0; i < 8; i++) {
    const std::string n = std::to_string(i);
    text += "%pu" + n + " = OpAccessChain %pu %buf %u0 %u" + (i < 4 ? std::to_string(i) : "0") + "\n";
  }
  // The leading newline ends the last instruction of the body, so a body may come with or without
  // its own.
  return text + body + "\nOpReturn\nOpFunctionEnd\n";
}

// A run keeps the verdict and the messages of its translation, so the tests make a new one for
// each module. The refusal test ends with a plain spv_run instead, to see what happens with the
// sets left off.
spv_run vendor_run()
{
  spv_run run;
  run.options.amd_gcn_shader = run.options.amd_shader_ballot = run.options.amd_trinary_minmax =
    run.options.amd_shader_explicit_vertex_parameter = true;
  run.use_buffer_formats();
  return run;
}

// The words with w[4] of the first OpExtInst set to number.
std::vector<uint32_t> with_number(std::vector<uint32_t> words, uint32_t number)
{
  // A module starts with five header words. After them the high half of each instruction's first
  // word is its length in words and the low half its opcode. A length of zero would never advance,
  // so it ends the walk.
  for (size_t i = 5; i < words.size() && (words[i] >> 16); i += words[i] >> 16)
    if ((words[i] & 0xffff) == SpvOpExtInst) {
      // The words of OpExtInst are length and opcode, result type, result id, set, number, then
      // operands: i + 4 is the number and the first operand sits at word 5. Only the number
      // changes, so the length and the operands still fit. Without an OpExtInst the words come
      // back unchanged.
      words[i + 4] = number;
      break;
    }
  return words;
}

// Gives the first match, or null when the name does not occur. The pointer points into insns, so
// the vector must outlive it.
const spv_insn_seen *find(const std::vector<spv_insn_seen> &insns, const std::string &name)
{
  for (const spv_insn_seen &s : insns)
    if (s.name == name)
      return &s;
  return nullptr;
}

// Leaves out buffer access and nops, so that the expected lists hold just what the vendor
// instruction itself builds. The order is kept and duplicates stay.
std::vector<std::string> names_of(const std::vector<spv_insn_seen> &insns)
{
  std::vector<std::string> n;
  for (const spv_insn_seen &s : insns)
    if (s.name != "@load_deref" && s.name != "@store_deref" && s.name != "@vulkan_resource_index" &&
        s.name != "@load_vulkan_descriptor" && s.name != "@nop")
      n.push_back(s.name);
  return n;
}

TEST(SpirvVendorSets, GcnShaderInstructions)
{
  using strs = std::vector<std::string>;
  // The names must match in full and in order. The face index is one component of the four that
  // cube_kiro yields, hence the lone mov. The face coordinates divide two of the others by the
  // third, as a reciprocal and a multiply-add with 0.5.
  const struct {
    const char *insn;
    strs names;
  } cases[] = {
    {"%r = OpExtInst %ulong %gcn TimeAMD", {"@shader_clock", "pack_64_2x32"}},
    {"%r = OpExtInst %float %gcn CubeFaceIndexAMD %c3", {"cube_kiro", "mov"}},
    {"%r = OpExtInst %v2 %gcn CubeFaceCoordAMD %c3", {"cube_kiro", "frcp", "ffma_weak"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.insn);
    spv_run run = vendor_run();
    const std::vector<uint32_t> words = spv_assemble(vendor_module(c.insn));
    ASSERT_FALSE(words.empty());
    const std::vector<spv_insn_seen> insns = spv_insns_as_translated(run, words);
    ASSERT_TRUE(run.accepted) << run.all_text();
    EXPECT_EQ(names_of(insns), c.names);
    // Null for the two cube cases, so these checks apply to TimeAMD alone: the clock is read as
    // two 32-bit halves, which the pack joins into the 64-bit result.
    if (const spv_insn_seen *clock = find(insns, "@shader_clock")) {
      EXPECT_EQ(clock->index("memory_scope"), SCOPE_SUBGROUP);
      EXPECT_EQ(clock->components, 2u);
      EXPECT_EQ(find(insns, "pack_64_2x32")->bit_size, 64u);
    }
  }
}

// The face and the face coordinates of (1, 1, 1), and of (-3, 1, 2) read from the buffer,
// through the interpreter.
TEST(SpirvVendorSets, CubeFacesRunInTheInterpreter)
{
  // Floats 0 to 2 are both input and output. All three loads come before the first store, so both
  // cube computations see the original vector; a store moved up would change %v.
  const std::string body = R"(%p0 = OpAccessChain %pf %buf %u1 %u0
%p1 = OpAccessChain %pf %buf %u1 %u1
%p2 = OpAccessChain %pf %buf %u1 %u2
%x = OpLoad %float %p0
%y = OpLoad %float %p1
%z = OpLoad %float %p2
%v = OpCompositeConstruct %v3 %x %y %z
%i1 = OpExtInst %float %gcn CubeFaceIndexAMD %c3
%k1 = OpExtInst %v2 %gcn CubeFaceCoordAMD %c3
%i2 = OpExtInst %float %gcn CubeFaceIndexAMD %v
%k2 = OpExtInst %v2 %gcn CubeFaceCoordAMD %v
%k1x = OpCompositeExtract %float %k1 0
%k1y = OpCompositeExtract %float %k1 1
%k2x = OpCompositeExtract %float %k2 0
%k2y = OpCompositeExtract %float %k2 1
%q3 = OpAccessChain %pf %buf %u1 %u3
%q4 = OpAccessChain %pf %buf %u1 %u4
%q5 = OpAccessChain %pf %buf %u1 %u5
%q6 = OpAccessChain %pf %buf %u1 %u6
%q7 = OpAccessChain %pf %buf %u1 %u7
OpStore %p0 %i1
OpStore %p1 %k1x
OpStore %p2 %k1y
OpStore %q3 %i2
OpStore %q4 %k2x
OpStore %q5 %k2y
)";
  // The header has no constants 4, 5 and 6, which the pointers %q4 to %q6 index with, so they are
  // added at global scope.
  const std::vector<uint32_t> words = spv_assemble(vendor_module(
    body, "GLCompute", "%u4 = OpConstant %uint 4\n%u5 = OpConstant %uint 5\n%u6 = OpConstant %uint 6\n"));
  ASSERT_FALSE(words.empty());
  spv_run run = vendor_run();
  nir_shader_ir *shader = run.translate_shader(words, ZORN_SHADER_COMPUTE);
  ASSERT_TRUE(shader) << run.all_text();
  interp_config cfg;
  interp_buffer buf;
  // Two arrays of eight 4-byte elements: the uints fill bytes 0 to 31 and the floats bytes 32 to
  // 63, matching the member offsets 0 and 32 in the module.
  buf.bytes.resize(64);
  const float in[3] = {-3, 1, 2};
  memcpy(&buf.bytes[32], in, 12);
  cfg.ssbos = {buf};
  const interp_result r = interp_run(shader, cfg);
  // Freed before the status is checked, because a failing ASSERT leaves the test at once and would
  // skip a later free.
  memctx_free(shader);
  ASSERT_EQ(r.status, interp_ok) << r.message;
  float out[6];
  // Six floats of 4 bytes, in the order of the stores: face, x and y of the constant vector, then
  // the same of the loaded one.
  memcpy(out, &r.ssbos[0].bytes[32], 24);
  // cube of (1, 1, 1) is (-1, 1, 2, 4): face 4, coordinates (1/2 + 0.5, -1/2 + 0.5); of
  // (-3, 1, 2) it is (-1, 2, -6, 1): face 1, coordinates (2/-6 + 0.5, -1/-6 + 0.5).
  EXPECT_EQ(out[0], 4.0f);
  // 1 * 1/2 + 0.5 = 1 and -1 * 1/2 + 0.5 = 0 have no rounding in binary, so exact comparison
  // holds.
  EXPECT_EQ(out[1], 1.0f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(out[3], 1.0f);
  // 1/-6 has no exact float, and the shader multiplies by a reciprocal where the host divides, so
  // these two, about 0.167 and 0.667, are compared with a tolerance of a few units in the last
  // place.
  EXPECT_FLOAT_EQ(out[4], 2.0f / -6.0f + 0.5f);
  EXPECT_FLOAT_EQ(out[5], -1.0f / -6.0f + 0.5f);
}

TEST(SpirvVendorSets, BallotMasksAndOperands)
{
  // The quad mask packs two bits per lane from the lowest up: (3, 2, 1, 0) gives 3 | 2 << 2 | 1 <<
  // 4 | 0 << 6 = 0x1b. The masked form packs five bits per component: (31, 0, 1) gives 31 | 0 << 5
  // | 1 << 10 = 0x41f. A mask of -1 marks an intrinsic that has no swizzle mask, which is what
  // index() is expected to answer for it.
  const struct {
    const char *insn;
    const char *intrinsic;
    int64_t mask;
    unsigned num_components;
  } cases[] = {
    {"%r = OpExtInst %uint %ballot SwizzleInvocationsAMD %u7 %swz", "@quad_swizzle_amd", 0x1b, 1},
    {"%r = OpExtInst %uint %ballot SwizzleInvocationsMaskedAMD %u7 %msk", "@masked_swizzle_amd",
     0x41f, 1},
    {"%r = OpExtInst %v3 %ballot WriteInvocationAMD %c3 %c3 %u1", "@write_invocation_amd", -1, 3},
    {"%r = OpExtInst %uint %ballot MbcntAMD %ul", "@mbcnt_amd", -1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.insn);
    spv_run run = vendor_run();
    const std::vector<uint32_t> words =
      spv_assemble(vendor_module(c.insn, "GLCompute", "%ul = OpConstant %ulong 5\n"));
    ASSERT_FALSE(words.empty());
    const std::vector<spv_insn_seen> insns = spv_insns_as_translated(run, words);
    ASSERT_TRUE(run.accepted) << run.all_text();
    const spv_insn_seen *in = find(insns, c.intrinsic);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->index("swizzle_mask"), c.mask);
    // Only the two swizzles carry fetch_inactive, so the rows with -1 skip this check.
    if (c.mask >= 0) {
      EXPECT_EQ(in->index("fetch_inactive"), 0);
    }
    EXPECT_EQ(in->num_components, c.num_components);
  }
}

TEST(SpirvVendorSets, RefusalsOfUnknownNumbersAndShortInstructions)
{
  // With number 0 the assembled number stays, so a row cannot ask for number 0 itself. The trinary
  // set runs from 1 to 9, which makes 10 the first one past its end. 0x80000000 has the top bit
  // set and must be reported as 2147483648, not as a negative number. The rows with drop_last lose
  // their last operand: FMin3AMD keeps two of three, CubeFaceIndexAMD none.
  const struct {
    const char *insn;
    uint32_t number; // 0: as assembled
    bool drop_last;
    const char *message;
  } cases[] = {
    {"%r = OpExtInst %uint %ballot MbcntAMD %ul", 5, false, "Unknown SPV_AMD_shader_ballot instruction 5"},
    {"%r = OpExtInst %uint %ballot MbcntAMD %ul", 0x80000000u, false,
     "Unknown SPV_AMD_shader_ballot instruction 2147483648"},
    {"%r = OpExtInst %float %tri FMin3AMD %f1 %f2 %f1", 10, false,
     "Unknown SPV_AMD_shader_trinary_minmax instruction 10"},
    {"%r = OpExtInst %float %tri FMin3AMD %f1 %f2 %f1", 0, true,
     "SPV_AMD_shader_trinary_minmax instruction 1 needs three operands"},
    {"%r = OpExtInst %uint %ballot SwizzleInvocationsAMD %u7 %u1", 0, false,
     "The swizzle operand must be a constant vector of 4 32-bit components"},
    {"%r = OpExtInst %uint %ballot SwizzleInvocationsAMD %u7 %swz", 0, true,
     "SwizzleInvocationsAMD needs its offset"},
    {"%r = OpExtInst %float %gcn CubeFaceIndexAMD %c3", 0, true, "needs an operand at word 5"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.insn);
    std::vector<uint32_t> words =
      spv_assemble(vendor_module(c.insn, "GLCompute", "%ul = OpConstant %ulong 5\n"));
    ASSERT_FALSE(words.empty());
    if (c.number)
      words = with_number(words, c.number);
    if (c.drop_last)
      words = spv_drop_last_word(words, SpvOpExtInst);
    spv_run run = vendor_run();
    // The returned list does not matter here; the verdict and the messages are left in run.
    spv_insns_as_translated(run, words);
    EXPECT_FALSE(run.accepted);
    EXPECT_TRUE(run.mentions(c.message)) << run.all_text();
  }
  // Without the option the set is not known.
  spv_run run;
  // The message names the gcn set, which is the first of the four imports in the module.
  run.translate(spv_assemble(vendor_module("%r = OpExtInst %ulong %gcn TimeAMD")));
  EXPECT_FALSE(run.accepted);
  EXPECT_TRUE(run.mentions("Unsupported extension: SPV_AMD_gcn_shader")) << run.all_text();
}

// The three-operand sets over values read from a buffer: minimum, maximum and median of each
// kind against the host, with a constant first operand moved behind the others.
TEST(SpirvVendorSets, TrinaryMinMaxRunsInTheInterpreter)
{
  // The order is that of the instruction numbers, so names[number - 1] fits. The remainder by 3
  // gives the kind (float, unsigned, signed) and the quotient the group (minimum, maximum,
  // median): number 8 has kind 1 and group 2, which is UMid3AMD.
  const char *const names[9] = {"FMin3AMD", "UMin3AMD", "SMin3AMD", "FMax3AMD", "UMax3AMD",
                                "SMax3AMD", "FMid3AMD", "UMid3AMD", "SMid3AMD"};
  // Negative values tell the signed from the unsigned forms: of (-4, 2, 7) SMin3AMD gives -4, but
  // UMin3AMD gives 2, as -4 reads as 4294967292. The row with two nines covers equal operands,
  // whose median is 9.
  const int32_t ints[][3] = {{1, 5, 3}, {-4, 2, 7}, {9, 9, -1}, {3, -8, 0}};
  for (unsigned number = 1; number <= 9; number++) {
    const unsigned kind = (number - 1) % 3, group = (number - 1) / 3;
    for (const auto &v : ints) {
      SCOPED_TRACE(std::string(names[number - 1]) + " of " + std::to_string(v[0]) + ", " +
                   std::to_string(v[1]) + ", " + std::to_string(v[2]));
      // Operands: words 0 to 2 of the buffer (or floats 0 to 2), the result to word 4.
      std::string body;
      // The signed forms use %uint as well: the instruction decides how the bits are compared, not
      // the type of its operands.
      const char *type = kind == 0 ? "%float" : "%uint";
      const char *ptr = kind == 0 ? "%pf" : "%pu";
      const char *member = kind == 0 ? "%u1" : "%u0";
      for (unsigned i = 0; i < 3; i++)
        body += "%p" + std::to_string(i) + "x = OpAccessChain " + ptr + " %buf " + member +
                " %u" + std::to_string(i) + "\n%a" + std::to_string(i) + " = OpLoad " + type +
                " %p" + std::to_string(i) + "x\n";
      body += std::string("%r = OpExtInst ") + type + " %tri " + names[number - 1] + " %a0 %a1 %a2\n";
      // The result goes to element 7 of the same array, clear of the operands in elements 0 to 2.
      // That is byte 28 for the integers and byte 32 + 28 for the floats, where the checks below
      // read it.
      body += std::string("%po = OpAccessChain ") + ptr + " %buf " + member + " %u7\nOpStore %po %r\n";
      const std::vector<uint32_t> words = spv_assemble(vendor_module(body));
      ASSERT_FALSE(words.empty());
      spv_run run = vendor_run();
      nir_shader_ir *shader = run.translate_shader(words, ZORN_SHADER_COMPUTE);
      ASSERT_TRUE(shader) << run.all_text();
      interp_config cfg;
      interp_buffer buf;
      buf.bytes.resize(64);
      // Each value is stored twice, as integer bits in the first array and converted to float in
      // the second, so one buffer serves all three kinds.
      for (unsigned i = 0; i < 3; i++) {
        const float f = (float)v[i];
        memcpy(&buf.bytes[i * 4], &v[i], 4);
        memcpy(&buf.bytes[32 + i * 4], &f, 4);
      }
      cfg.ssbos = {buf};
      const interp_result r = interp_run(shader, cfg);
      memctx_free(shader);
      ASSERT_EQ(r.status, interp_ok) << r.message;
      // The median is what remains of the sum after taking away the smallest and the largest. For
      // uint32_t the sum may wrap, but the subtractions wrap back: 4294967292 + 2 + 7 becomes 5,
      // and 5 - 2 - 4294967292 becomes 7. The floats are small whole numbers, so their sums are
      // exact. All arguments must share one type, which is also the type of the result.
      auto pick = [&](auto a, auto b, auto c) {
        using T = decltype(a);
        const T lo = std::min(a, std::min(b, c)), hi = std::max(a, std::max(b, c));
        return group == 0 ? lo : group == 1 ? hi : (T)(a + b + c - lo - hi);
      };
      if (kind == 0) {
        float got;
        memcpy(&got, &r.ssbos[0].bytes[32 + 28], 4);
        EXPECT_EQ(got, pick((float)v[0], (float)v[1], (float)v[2]));
      } else if (kind == 1) {
        uint32_t got;
        memcpy(&got, &r.ssbos[0].bytes[28], 4);
        EXPECT_EQ(got, pick((uint32_t)v[0], (uint32_t)v[1], (uint32_t)v[2]));
      } else {
        int32_t got;
        memcpy(&got, &r.ssbos[0].bytes[28], 4);
        EXPECT_EQ(got, pick(v[0], v[1], v[2]));
      }
    }
  }
  // A constant first operand moves behind the others: FMin3AMD(2.0, x, y) is built as
  // fmin(x, fmin(2.0, y)).
  spv_run run = vendor_run();
  const std::vector<uint32_t> words = spv_assemble(vendor_module(
    "%px = OpAccessChain %pf %buf %u1 %u0\n%x = OpLoad %float %px\n"
    "%py = OpAccessChain %pf %buf %u1 %u1\n%y = OpLoad %float %py\n"
    "%r = OpExtInst %float %tri FMin3AMD %f2 %x %y\nOpStore %px %r\n"));
  ASSERT_FALSE(words.empty());
  // The callback looks at the built instructions themselves, since the operand order cannot be
  // seen from the computed value. An ASSERT in it leaves only the callback, and the outcome of the
  // translation is still checked afterwards.
  const bool accepted = spv_with_bodies(run, words, ZORN_SHADER_COMPUTE, [](vtn_translator *b) {
    std::vector<nir_alu_insn *> mins;
    for (nir_seq_link *l = nir_seq_list_first(&b->shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_record *fn = nir_link_owner<nir_func_record>(l);
      if (!fn->is_entrypoint)
        continue;
      for (nir_bblock *bl = nir_impl_entry_block(fn->impl); bl; bl = nir_block_walk_next(bl))
        for (nir_seq_link *il = nir_seq_list_first(&bl->instrs); il; il = nir_seq_link_next(il)) {
          nir_insn *insn = nir_link_owner<nir_insn>(il);
          if (insn->kind == nir_insn_alu && nir_insn_as_alu(insn)->op == nir_op_fmin)
            mins.push_back(nir_insn_as_alu(insn));
        }
    }
    ASSERT_EQ(mins.size(), 2u);
    // The walk follows program order and a value is defined before its use, so the inner minimum
    // comes first.
    nir_alu_insn *inner = mins[0], *outer = mins[1];
    // The inner minimum takes the constant 2.0 first. The outer one starts with a loaded value and
    // has the inner result as its second operand.
    EXPECT_EQ(nir_value_producer(inner->src[0].src.value)->kind, nir_insn_load_const);
    EXPECT_EQ(nir_value_producer(outer->src[0].src.value)->kind, nir_insn_intrinsic);
    EXPECT_EQ(outer->src[1].src.value, &inner->def);
  });
  EXPECT_TRUE(accepted) << run.all_text();
}

TEST(SpirvVendorSets, InterpolateAtVertex)
{
  // Taking component 2 of %in interpolates the whole vector and then picks the component with a
  // mov. Index 7 lies outside the four components: the module is still accepted, but no
  // instruction follows the interpolation. Interpolating %in as a whole needs no selection either.
  const struct {
    const char *body;
    std::vector<std::string> after; // what follows the interpolation
  } cases[] = {
    {"%e = OpAccessChain %pinf %in %u2\n%r = OpExtInst %float %vtx InterpolateAtVertexAMD %e %u1",
     {"mov"}},
    {"%e = OpAccessChain %pinf %in %u7\n%r = OpExtInst %float %vtx InterpolateAtVertexAMD %e %u1",
     {}},
    {"%r = OpExtInst %v4 %vtx InterpolateAtVertexAMD %in %u1", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    spv_run run = vendor_run();
    // The entry point's model must agree with the stage passed to the translation below.
    const std::vector<uint32_t> words = spv_assemble(vendor_module(c.body, "Fragment"));
    ASSERT_FALSE(words.empty());
    const std::vector<spv_insn_seen> insns =
      spv_insns_as_translated(run, words, ZORN_SHADER_FRAGMENT);
    ASSERT_TRUE(run.accepted) << run.all_text();
    size_t at = 0;
    while (at < insns.size() && insns[at].name != "@interp_deref_at_vertex")
      at++;
    ASSERT_LT(at, insns.size());
    // The interpolation covers all four components even where the shader asks for a single float.
    EXPECT_EQ(insns[at].components, 4u);
    EXPECT_EQ(insns[at].num_components, 4u);
    std::vector<std::string> after;
    // Unlike names_of, this drops nothing but nops, so a stray load or store after the
    // interpolation would fail the comparison.
    for (size_t i = at + 1; i < insns.size(); i++)
      if (insns[i].name != "@nop")
        after.push_back(insns[i].name);
    EXPECT_EQ(after, c.after);
  }
}

} // namespace
