// Storage-image instructions: the intrinsic, indices and sources of each read, write, query
// and texel-pointer atomic, the image-operand rules and refusals, four-component coordinates,
// the barriers of texel availability and visibility and of atomic semantics, size widening,
// the heap form, and glslang and assembled shaders run through the interpreter's images.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/ir/nir.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/shader_enums.h"
#include "compiler/spirv/spirv_capabilities.h"
#include "interp.h"
#include "spirv_cfg_harness.h"
#include "spirv_test_util.h"
#include "util/mem/memctx.h"

namespace {

// The last field of each barrier expected in this file.
constexpr int64_t M_IMAGE = 0x10;

// A compute module with storage images %i2d (rgba32f), %i2da (arrayed), %ims (multisample),
// %iu (r32ui), %i3d, %icube, %ibuf, %iu64 (r64ui), %iro (read-only) and the texel pointers
// %pu (of %iu at (1, 0)) and %pu64; constants %k<n> (uint), %i0 %i1 (int), %c2 %c3 (ivec2,
// ivec3), %c1 (int), %f4 (vec4), %h4 (half4) and %l0 (ulong).
std::string image_module(const std::string &body, const std::string &types = "",
                         const std::string &decorations = "", const std::string &more_interface = "")
{
  // Type name and variable suffix. Bindings are numbered by position, from %i2d at 0 to %iro at 8,
  // and the interpreter test at the end supplies its images by these numbers (0, 2, 3 and 7), so
  // new entries belong at the end.
  const char *const images[][2] = {{"img2d", "i2d"},   {"img2da", "i2da"}, {"imgms", "ims"},
                                   {"imgu", "iu"},     {"img3d", "i3d"},   {"imgcube", "icube"},
                                   {"imgbuf", "ibuf"}, {"imgu64", "iu64"}, {"imgro", "iro"}};
  std::string vars, loads, interface = more_interface, decos;
  uint32_t binding = 0;
  for (auto &i : images) {
    const std::string type = i[0], name = i[1];
    // From SPIR-V 1.4 on, an entry point lists all the global variables it uses, not just inputs
    // and outputs, and these modules are assembled as 1.6. A variable added through types
    // therefore needs its name in more_interface.
    interface += " %v" + name;
    // The pointer type gets a name as well, such as %pi2d, which the heap cases reuse for their
    // access chains.
    vars += "%p" + name + " = OpTypePointer UniformConstant %" + type + "\n%v" + name +
            " = OpVariable %p" + name + " UniformConstant\n";
    // Kept apart from the variables because loads must stand inside the function, while variables
    // of this storage class stand before it.
    loads += "%" + name + " = OpLoad %" + type + " %v" + name + "\n";
    decos += "OpDecorate %v" + name + " DescriptorSet 0\nOpDecorate %v" + name + " Binding " +
             std::to_string(binding++) + "\n";
  }
  // The pieces follow the section order SPIR-V prescribes: capabilities, extension, memory model,
  // entry point, execution mode, decorations, types and constants, function. So types may refer to
  // the constants above it, such as %k4, and body may use every loaded image and both texel
  // pointers, but cannot declare constants of its own.
  return R"(OpCapability Shader
OpCapability StorageImageReadWithoutFormat
OpCapability StorageImageWriteWithoutFormat
OpCapability ImageQuery
OpCapability SparseResidency
OpCapability StorageImageMultisample
OpCapability ImageBuffer
OpCapability Int64
OpCapability Int64ImageEXT
OpCapability Int64Atomics
OpCapability Float16
OpCapability Int16
OpCapability VulkanMemoryModel
OpCapability Kernel
OpExtension "SPV_EXT_shader_image_int64"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main")" + interface + R"(
OpExecutionMode %main LocalSize 1 1 1
)" + decos + decorations + R"(%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%half = OpTypeFloat 16
%int = OpTypeInt 32 1
%uint = OpTypeInt 32 0
%ulong = OpTypeInt 64 0
%ushort = OpTypeInt 16 0
%v4 = OpTypeVector %float 4
%v4h = OpTypeVector %half 4
%v2i = OpTypeVector %int 2
%v3i = OpTypeVector %int 3
%v4u = OpTypeVector %uint 4
%v2u = OpTypeVector %uint 2
%v3u = OpTypeVector %uint 3
%v2l = OpTypeVector %ulong 2
%v2s = OpTypeVector %ushort 2
%sparse4 = OpTypeStruct %int %v4
%img2d = OpTypeImage %float 2D 0 0 0 2 Rgba32f
%img2da = OpTypeImage %float 2D 0 1 0 2 Rgba32f
%imgms = OpTypeImage %float 2D 0 0 1 2 Rgba32f
%imgu = OpTypeImage %uint 2D 0 0 0 2 R32ui
%img3d = OpTypeImage %float 3D 0 0 0 2 Rgba32f
%imgcube = OpTypeImage %float Cube 0 1 0 2 Rgba32f
%imgbuf = OpTypeImage %float Buffer 0 0 0 2 Rgba32f
%imgu64 = OpTypeImage %ulong 2D 0 0 0 2 R64ui
%imgro = OpTypeImage %float 2D 0 0 0 2 Rgba32f ReadOnly
%ptexel = OpTypePointer Image %uint
%ptexel64 = OpTypePointer Image %ulong
)" + vars + R"(%k0 = OpConstant %uint 0
%k1 = OpConstant %uint 1
%k2 = OpConstant %uint 2
%k4 = OpConstant %uint 4
%k7 = OpConstant %uint 7
%k8 = OpConstant %uint 8
%k9 = OpConstant %uint 9
%i0 = OpConstant %int 0
%i1 = OpConstant %int 1
%i2 = OpConstant %int 2
%c1 = OpConstant %int 1
%c2 = OpConstantComposite %v2i %i1 %i0
%c3 = OpConstantComposite %v3i %i1 %i0 %i1
%f1 = OpConstant %float 1
%f4 = OpConstantComposite %v4 %f1 %f1 %f1 %f1
%hf = OpConstant %half 1
%h4 = OpConstantComposite %v4h %hf %hf %hf %hf
%l0 = OpConstant %ulong 0
%l5 = OpConstant %ulong 5
%acqrel = OpConstant %uint 0x8
%volatile = OpConstant %uint 0x8000
)" + types + R"(%main = OpFunction %void None %fn
%l = OpLabel
)" + loads + R"(%pu = OpImageTexelPointer %ptexel %viu %c2 %k0
%pu64 = OpImageTexelPointer %ptexel64 %viu64 %c2 %k0
)" + body + "\nOpReturn\nOpFunctionEnd\n";
}

// Gives the first instruction whose name starts with @image_, or null if there is none. The result
// points into insns, so the vector must outlive it.
const spv_insn_seen *find_image_insn(const std::vector<spv_insn_seen> &insns)
{
  for (const spv_insn_seen &s : insns)
    if (s.name.rfind("@image_", 0) == 0)
      return &s;
  return nullptr;
}

// The intrinsic and its first source as translated (before the clean-up passes).
struct image_seen {
  std::vector<spv_insn_seen> insns;
  const nir_intrinsic_insn *in = nullptr;
  std::vector<std::string> src_kinds; // producer of each source after the image
};

std::vector<spv_insn_seen> translate_image(spv_run &run, const std::string &text,
                                           std::vector<uint32_t> *words_out = nullptr)
{
  std::vector<uint32_t> words = spv_assemble(text, "spv1.6");
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one. After a failure here the translation still runs on the empty
  // module.
  EXPECT_FALSE(words.empty()) << text;
  if (words_out)
    *words_out = words;
  return spv_insns_as_translated(run, words, ZORN_SHADER_COMPUTE);
}

TEST(SpirvImage, EveryInstructionBuildsItsIntrinsic)
{
  // Kept as int64_t to match the index values they are compared with.
  const int64_t F32 = nir_type_float32, U32 = nir_type_uint32, I32 = nir_type_int32,
                U64 = nir_type_uint64, F16 = nir_type_float16;
  const int64_t D2 = GLSL_SAMPLER_DIM_2D, D3 = GLSL_SAMPLER_DIM_3D, CUBE = GLSL_SAMPLER_DIM_CUBE,
                BUF = GLSL_SAMPLER_DIM_BUF, DMS = GLSL_SAMPLER_DIM_MS;
  // Bits of the access index. The cases compare the whole value, so an unexpected extra bit fails
  // as well.
  const int64_t COHERENT = 0x1, VOLATILE = 0x4, RO = 0x10, NONTEMPORAL = 0x80, ATOMIC = 0x40000;
  struct image_case {
    const char *insn;
    const char *intrinsic;
    // image_dim, image_array and access as the intrinsic should carry them.
    int64_t dim, array, access;
    // Null for the queries, which then skip the type check.
    const char *type_index; // dest_type, src_type or atomic_op
    int64_t type_value;
    // num_components is the count stored on the intrinsic, components and bit_size describe its
    // result. Stores have no result and expect 0 for the last two; the read-modify-write atomics
    // expect a stored count of 0 with a result of one component.
    unsigned num_components, components, bit_size;
  };
  // Points that are easy to miss: a sparse read yields five components, the residency code besides
  // the four of the texel; SignExtend makes the type int32 although the texel is unsigned; a store
  // counts four components even for a scalar texel; subtraction and increment both become iadd;
  // atomic loads and stores carry the ATOMIC bit, the read-modify-write forms do not.
  const image_case cases[] = {
    {"%r = OpImageRead %v4 %i2d %c2", "@image_deref_load", D2, 0, 0, "dest_type", F32, 4, 4, 32},
    {"%r = OpImageRead %float %i2d %c2", "@image_deref_load", D2, 0, 0, "dest_type", F32, 1, 1,
     32},
    {"%r = OpImageRead %v4 %i2da %c3", "@image_deref_load", D2, 1, 0, "dest_type", F32, 4, 4, 32},
    {"%r = OpImageRead %v4 %ims %c2 Sample %i1", "@image_deref_load", DMS, 0, 0, "dest_type", F32,
     4, 4, 32},
    {"%r = OpImageRead %v4 %i3d %c3", "@image_deref_load", D3, 0, 0, "dest_type", F32, 4, 4, 32},
    {"%r = OpImageRead %v4 %icube %c3", "@image_deref_load", CUBE, 1, 0, "dest_type", F32, 4, 4,
     32},
    {"%r = OpImageRead %v4 %ibuf %c1", "@image_deref_load", BUF, 0, 0, "dest_type", F32, 4, 4,
     32},
    {"%r = OpImageRead %v4 %iro %c2", "@image_deref_load", D2, 0, RO, "dest_type", F32, 4, 4, 32},
    {"%r = OpImageRead %v4 %i2d %c2 VolatileTexel|Nontemporal", "@image_deref_load", D2, 0,
     VOLATILE | NONTEMPORAL, "dest_type", F32, 4, 4, 32},
    {"%r = OpImageRead %v4u %iu %c2 SignExtend", "@image_deref_load", D2, 0, 0, "dest_type", I32,
     4, 4, 32},
    {"%r = OpImageRead %v4u %iu %c2 ZeroExtend", "@image_deref_load", D2, 0, 0, "dest_type", U32,
     4, 4, 32},
    {"%r = OpImageRead %v4h %i2d %c2", "@image_deref_load", D2, 0, 0, "dest_type", F16, 4, 4, 16},
    {"%r = OpImageSparseRead %sparse4 %i2d %c2", "@image_deref_sparse_load", D2, 0, 0,
     "dest_type", F32, 5, 5, 32},
    {"OpImageWrite %i2d %c2 %f4", "@image_deref_store", D2, 0, 0, "src_type", F32, 4, 0, 0},
    {"OpImageWrite %i2d %c2 %h4", "@image_deref_store", D2, 0, 0, "src_type", F16, 4, 0, 0},
    {"OpImageWrite %iu %c2 %k1 SignExtend", "@image_deref_store", D2, 0, 0, "src_type", I32, 4, 0,
     0},
    {"%r = OpImageQueryFormat %uint %i2d", "@image_deref_format", D2, 0, 0, nullptr, 0, 0, 1, 32},
    {"%r = OpImageQueryOrder %uint %i2d", "@image_deref_order", D2, 0, 0, nullptr, 0, 0, 1, 32},
    {"%r = OpImageQuerySize %v2i %i2d", "@image_deref_size", D2, 0, 0, nullptr, 0, 2, 2, 32},
    {"%r = OpImageQuerySize %v3i %i2da", "@image_deref_size", D2, 1, 0, nullptr, 0, 3, 3, 32},
    {"%r = OpImageQuerySize %int %ibuf", "@image_deref_size", BUF, 0, 0, nullptr, 0, 1, 1, 32},
    {"%r = OpImageQuerySizeLod %v2i %i2d %i1", "@image_deref_size", D2, 0, 0, nullptr, 0, 2, 2,
     32},
    {"%r = OpImageQueryLevels %int %i2d", "@image_deref_levels", D2, 0, 0, nullptr, 0, 0, 1, 32},
    {"%r = OpImageQuerySamples %int %ims", "@image_deref_samples", DMS, 0, 0, nullptr, 0, 0, 1,
     32},
    {"%r = OpAtomicLoad %uint %pu %k1 %k0", "@image_deref_load", D2, 0, COHERENT | ATOMIC,
     "dest_type", U32, 1, 1, 32},
    {"OpAtomicStore %pu %k1 %k0 %k7", "@image_deref_store", D2, 0, COHERENT | ATOMIC, "src_type",
     U32, 4, 0, 0},
    {"%r = OpAtomicExchange %uint %pu %k1 %k0 %k7", "@image_deref_atomic", D2, 0, COHERENT,
     "atomic_op", nir_atomic_op_xchg, 0, 1, 32},
    {"%r = OpAtomicCompareExchange %uint %pu %k1 %k0 %k0 %k7 %k9", "@image_deref_atomic_swap", D2,
     0, COHERENT, "atomic_op", nir_atomic_op_cmpxchg, 0, 1, 32},
    {"%r = OpAtomicIIncrement %uint %pu %k1 %k0", "@image_deref_atomic", D2, 0, COHERENT,
     "atomic_op", nir_atomic_op_iadd, 0, 1, 32},
    {"%r = OpAtomicISub %uint %pu %k1 %k0 %k7", "@image_deref_atomic", D2, 0, COHERENT,
     "atomic_op", nir_atomic_op_iadd, 0, 1, 32},
    {"%r = OpAtomicSMin %uint %pu %k1 %k0 %k7", "@image_deref_atomic", D2, 0, COHERENT,
     "atomic_op", nir_atomic_op_imin, 0, 1, 32},
    {"%r = OpAtomicUMax %uint %pu %k1 %k0 %k7", "@image_deref_atomic", D2, 0, COHERENT,
     "atomic_op", nir_atomic_op_umax, 0, 1, 32},
    {"%r = OpAtomicXor %uint %pu %k1 %k0 %k7", "@image_deref_atomic", D2, 0, COHERENT,
     "atomic_op", nir_atomic_op_ixor, 0, 1, 32},
    {"%r = OpAtomicOr %uint %pu %k1 %volatile %k7", "@image_deref_atomic", D2, 0,
     COHERENT | VOLATILE, "atomic_op", nir_atomic_op_ior, 0, 1, 32},
    {"%r = OpAtomicIAdd %ulong %pu64 %k1 %k0 %l5", "@image_deref_atomic", D2, 0, COHERENT,
     "atomic_op", nir_atomic_op_iadd, 0, 1, 64},
    {"%r = OpAtomicLoad %ulong %pu64 %k1 %k0", "@image_deref_load", D2, 0, COHERENT | ATOMIC,
     "dest_type", U64, 1, 1, 64},
  };
  for (const image_case &c : cases) {
    SCOPED_TRACE(c.insn);
    // A new run for each case, so that acceptance and messages of one instruction cannot leak into
    // the next.
    spv_run run;
    const std::vector<spv_insn_seen> insns = translate_image(run, image_module(c.insn));
    ASSERT_TRUE(run.accepted) << run.all_text();
    const spv_insn_seen *in = find_image_insn(insns);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->name, c.intrinsic);
    EXPECT_EQ(in->index("image_dim"), c.dim);
    EXPECT_EQ(in->index("image_array"), c.array);
    EXPECT_EQ(in->index("access"), c.access);
    if (c.type_index) {
      EXPECT_EQ(in->index(c.type_index), c.type_value);
    }
    EXPECT_EQ(in->num_components, c.num_components);
    EXPECT_EQ(in->components, c.components);
    EXPECT_EQ(in->bit_size, c.bit_size);
    // The atomics above use semantics 0 or just the volatile bit, neither of which orders memory,
    // so no barrier may appear.
    EXPECT_TRUE(spv_count(insns, "@barrier") == 0);
  }
}

// The intrinsic of the entry body's first image intrinsic, inspected as translated.
template <typename F>
void with_first_image_intrinsic(const std::string &text, F &&inspect)
{
  // Unlike translate_image, which returns flat records, this hands inspect the instruction itself,
  // so that a test can follow its sources back to the instructions that produce them.
  const std::vector<uint32_t> words = spv_assemble(text, "spv1.6");
  ASSERT_FALSE(words.empty());
  spv_run run;
  // The callback works on the translator's own shader, so inspect should do all its checks inside
  // the call and keep no pointers.
  const bool accepted = spv_with_bodies(run, words, ZORN_SHADER_COMPUTE, [&](vtn_translator *b) {
    for (nir_seq_link *l = nir_seq_list_first(&b->shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_record *fn = nir_link_owner<nir_func_record>(l);
      // Other functions of the module are passed over; the instruction under test is in the entry
      // point.
      if (!fn->is_entrypoint)
        continue;
      for (nir_bblock *bl = nir_impl_entry_block(fn->impl); bl; bl = nir_block_walk_next(bl))
        for (nir_seq_link *il = nir_seq_list_first(&bl->instrs); il; il = nir_seq_link_next(il)) {
          nir_insn *insn = nir_link_owner<nir_insn>(il);
          if (insn->kind != nir_insn_intrinsic)
            continue;
          nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
          // The table's names lack the leading @ that the recorded instruction names have.
          if (std::string(nir_intrinsic_table[in->intrinsic].name).rfind("image_", 0) == 0) {
            inspect(in);
            // Leaves the callback at the first match, so the failure after the loops is reached
            // just when no block holds an image intrinsic.
            return;
          }
        }
    }
    ADD_FAILURE() << "no image intrinsic";
  });
  EXPECT_TRUE(accepted) << run.all_text();
}

// The component sources of a vector-building instruction.
std::vector<nir_value *> vec_parts(nir_value *v)
{
  // Lists the inputs of the ALU instruction that produced v, or nothing if another kind of
  // instruction did; callers check for a size of 4 before indexing. Swizzles are not looked at, so
  // two parts taken from different components of one vector appear as the same value.
  std::vector<nir_value *> parts;
  nir_insn *p = nir_value_producer(v);
  if (p->kind != nir_insn_alu)
    return parts;
  nir_alu_insn *alu = nir_insn_as_alu(p);
  for (unsigned i = 0; i < nir_alu_op_table[alu->op].num_inputs; i++)
    parts.push_back(alu->src[i].src.value);
  return parts;
}

TEST(SpirvImage, CoordinatesAndTexelsArePaddedToFourComponents)
{
  // A two-component coordinate: components 2 and 3 are one undefined value; without a mask the
  // sample is undefined and the level 0.
  with_first_image_intrinsic(image_module("%r = OpImageRead %v4 %i2d %c2"), [](nir_intrinsic_insn *in) {
    // The checks below rely on the source order: 0 is the image, 1 the coordinate, 2 the sample,
    // and 3 the level of a load or the data of a store or atomic.
    ASSERT_EQ(in->src[1].value->num_components, 4u);
    const std::vector<nir_value *> parts = vec_parts(in->src[1].value);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(nir_value_producer(parts[2])->kind, nir_insn_undef);
    // Pointer equality: both padding components come from a single undefined value, not from two
    // separate ones.
    EXPECT_EQ(parts[2], parts[3]);
    EXPECT_EQ(nir_value_producer(in->src[2].value)->kind, nir_insn_undef);
    EXPECT_EQ(in->src[2].value->bit_size, 32u);
    EXPECT_EQ(nir_value_producer(in->src[3].value)->kind, nir_insn_load_const);
  });
  // A scalar texel stored: three undefined components of its bit size after it.
  with_first_image_intrinsic(image_module("OpImageWrite %i2d %c2 %hf"), [](nir_intrinsic_insn *in) {
    ASSERT_EQ(in->src[3].value->num_components, 4u);
    // %hf is a 16-bit constant, so the padded vector must stay at 16 bits.
    EXPECT_EQ(in->src[3].value->bit_size, 16u);
    const std::vector<nir_value *> parts = vec_parts(in->src[3].value);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(nir_value_producer(parts[1])->kind, nir_insn_undef);
    EXPECT_EQ(parts[1], parts[3]);
  });
  // Lod and Sample operands in mask order, with Bias ahead of Lod.
  with_first_image_intrinsic(image_module("%r = OpImageRead %v4 %ims %c2 Lod|Sample %i0 %i2"),
                             [](nir_intrinsic_insn *in) {
    // Operands follow the mask from its lowest bit up, and Lod's bit is below Sample's, so %i0 is
    // the level and %i2 the sample. Taking them in the wrong order would give 0 here.
    nir_insn *sample = nir_value_producer(in->src[2].value);
    ASSERT_EQ(sample->kind, nir_insn_load_const);
    EXPECT_EQ(nir_insn_as_load_const(sample)->value[0].u32, 2u);
  });
  with_first_image_intrinsic(image_module("%r = OpImageRead %v4 %i2d %c2 Bias|Lod %f1 %i2"),
                             [](nir_intrinsic_insn *in) {
    // Bias has the lowest bit, so its operand %f1 comes first and has to be stepped over to reach
    // the level in %i2.
    nir_insn *lod = nir_value_producer(in->src[3].value);
    ASSERT_EQ(lod->kind, nir_insn_load_const);
    EXPECT_EQ(nir_insn_as_load_const(lod)->value[0].u32, 2u);
  });
  // A texel pointer keeps its coordinate and sample for the atomic; the data operand follows.
  with_first_image_intrinsic(image_module("%r = OpAtomicIAdd %uint %pu %k1 %k0 %k7"),
                             [](nir_intrinsic_insn *in) {
    // The coordinate was given to OpImageTexelPointer, not to the atomic, and must still arrive
    // padded like that of a direct access.
    const std::vector<nir_value *> parts = vec_parts(in->src[1].value);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[2], parts[3]);
    nir_insn *data = nir_value_producer(in->src[3].value);
    ASSERT_EQ(data->kind, nir_insn_load_const);
    // The value of %k7. The scope and semantics operands before it must not end up as the data
    // source.
    EXPECT_EQ(nir_insn_as_load_const(data)->value[0].u32, 7u);
  });
}

TEST(SpirvImage, OperandRulesAndRefusals)
{
  // Each instruction assembles but breaks one rule of the translator, and the message pins down
  // which one.
  const struct {
    const char *insn;
    const char *message;
  } cases[] = {
    {"%r = OpImageRead %v4 %i2d %c2 MakeTexelVisible %k2",
     "MakeTexelVisible requires NonPrivateTexel to also be set."},
    {"OpImageWrite %i2d %c2 %f4 MakeTexelAvailable %k2",
     "MakeTexelAvailable requires NonPrivateTexel to also be set."},
    {"%r = OpImageRead %v4u %iu %c2 SignExtend|ZeroExtend", "SignExtend and ZeroExtend both specified"},
    {"%r = OpImageRead %v4 %i2d %c2 ZeroExtend", "SignExtend/ZeroExtend used on floating-point texel type"},
    {"OpImageWrite %i2d %c2 %f4 SignExtend", "SignExtend/ZeroExtend used on floating-point texel type"},
    {"%r = OpAtomicFlagTestAndSet %bool %pu %k1 %k0", "Invalid image opcode: SpvOpAtomicFlagTestAndSet (318)"},
    {"OpAtomicFlagClear %pu %k1 %k0", "Invalid image opcode: SpvOpAtomicFlagClear (319)"},
    {"%r = OpImageSparseRead %v4 %i2d %c2", "glsl_type_is_struct_or_interface"},
    {"%r = OpImageRead %v4 %k1 %c2", "Expected an image"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.insn);
    spv_run run;
    // The result is ignored because the run should fail. The module has no boolean type of its
    // own, so the one the flag test needs is passed in here for all cases.
    translate_image(run, image_module(c.insn, "%bool = OpTypeBool\n"));
    EXPECT_FALSE(run.accepted);
    EXPECT_TRUE(run.mentions(c.message)) << run.all_text();
  }
  // An operand the mask announces but the instruction lacks.
  const struct {
    const char *insn;
    // Names the instruction to shorten; the module contains one with this opcode, the one from
    // insn.
    uint32_t opcode;
    const char *name;
  } short_cases[] = {
    {"%r = OpImageRead %v4 %ims %c2 Sample %i1", SpvOpImageRead, "SpvImageOperandsSample"},
    {"%r = OpImageRead %v4 %i2d %c2 Lod %i1", SpvOpImageRead, "SpvImageOperandsLod"},
    {"%r = OpImageRead %v4 %i2d %c2 MakeTexelVisible|NonPrivateTexel %k2", SpvOpImageRead,
     "SpvImageOperandsMakeTexelVisible"},
    {"OpImageWrite %i2d %c2 %f4 MakeTexelAvailable|NonPrivateTexel %k2", SpvOpImageWrite,
     "SpvImageOperandsMakeTexelAvailable"},
  };
  for (const auto &c : short_cases) {
    SCOPED_TRACE(c.insn);
    // The assembler is given the complete form and the last operand is cut off afterwards, so the
    // mask still announces it. In the first case the Sample bit stays while %i1 is gone.
    // NonPrivateTexel takes no operand, so in the last two cases the word removed is the scope.
    std::vector<uint32_t> words = spv_assemble(image_module(c.insn), "spv1.6");
    ASSERT_FALSE(words.empty());
    spv_run run;
    spv_insns_as_translated(run, spv_drop_last_word(words, c.opcode), ZORN_SHADER_COMPUTE);
    EXPECT_FALSE(run.accepted);
    EXPECT_TRUE(run.mentions(std::string("Image op claims to have ") + c.name +
                             " but does not enough following operands"))
      << run.all_text();
  }
}

using barrier_seen = spv_barrier_seen;

// The barriers and image intrinsics in order, as names, and the barriers' indices.
std::vector<std::string> order_of(const std::vector<spv_insn_seen> &insns,
                                  std::vector<barrier_seen> *barriers)
{
  // Other instructions are left out, so the lists in the cases describe the relative order alone.
  // Barriers are appended without clearing, so the caller passes an empty vector; its nth entry
  // belongs to the nth "barrier" in the result.
  std::vector<std::string> order;
  for (const spv_insn_seen &s : insns) {
    if (s.name == "@barrier") {
      order.push_back("barrier");
      barriers->push_back(spv_barrier_of(s));
    } else if (s.name.rfind("@image_", 0) == 0) {
      order.push_back("image");
    }
  }
  return order;
}

TEST(SpirvImage, TexelAvailabilityVisibilityAndAtomicSemanticsBecomeBarriers)
{
  using strs = std::vector<std::string>;
  using bars = std::vector<barrier_seen>;
  // In the expected barriers the second value is the scope and the third the semantics: 4 for
  // availability, 8 for visibility, 2 for release and 1 for acquire. The sparse read also has a
  // Lod operand ahead of the scope, which must not be taken for it.
  const struct {
    const char *insn;
    strs order;
    bars barriers;
  } cases[] = {
    // Availability before the store, visibility after the read, at the operand's scope
    // (Workgroup 2 is IR scope 4, Device 1 is 6).
    {"OpImageWrite %i2d %c2 %f4 MakeTexelAvailable|NonPrivateTexel %k2",
     {"barrier", "image"}, {{0, 4, 4, M_IMAGE}}},
    {"%r = OpImageRead %v4 %i2d %c2 MakeTexelVisible|NonPrivateTexel %k1",
     {"image", "barrier"}, {{0, 6, 8, M_IMAGE}}},
    {"%r = OpImageSparseRead %sparse4 %i2d %c2 Lod|MakeTexelVisible|NonPrivateTexel %i0 %k2",
     {"image", "barrier"}, {{0, 4, 8, M_IMAGE}}},
    // Acquire-release atomics: release before, acquire after; relaxed ones none.
    {"%r = OpAtomicIAdd %uint %pu %k2 %acqrel %k7", {"barrier", "image", "barrier"},
     {{0, 4, 2, M_IMAGE}, {0, 4, 1, M_IMAGE}}},
    {"%r = OpAtomicCompareExchange %uint %pu %k1 %acqrel %k0 %k7 %k9",
     {"barrier", "image", "barrier"}, {{0, 6, 2, M_IMAGE}, {0, 6, 1, M_IMAGE}}},
    {"%r = OpAtomicIAdd %uint %pu %k2 %k0 %k7", {"image"}, {}},
    {"OpImageWrite %i2d %c2 %f4", {"image"}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.insn);
    spv_run run;
    const std::vector<spv_insn_seen> insns = translate_image(run, image_module(c.insn));
    ASSERT_TRUE(run.accepted) << run.all_text();
    bars barriers;
    // order_of fills barriers while it builds the names, so this line has to run before the
    // barriers are compared.
    EXPECT_EQ(order_of(insns, &barriers), c.order);
    EXPECT_EQ(barriers, c.barriers);
  }
  // A driver without the Vulkan memory model cannot make texels available.
  spirv_capabilities caps = *vtn_implemented_caps();
  spirv_capabilities_set(&caps, SpvCapabilityVulkanMemoryModel, false);
  spv_run run;
  run.options.capabilities = &caps;
  // The module still declares VulkanMemoryModel; what makes the difference is the driver's set in
  // the options.
  translate_image(run, image_module("OpImageWrite %i2d %c2 %f4 MakeTexelAvailable|NonPrivateTexel %k2"));
  EXPECT_FALSE(run.accepted);
  EXPECT_TRUE(run.mentions("To use MakeAvailable memory semantics the VulkanMemoryModel "
                           "capability must be declared."))
    << run.all_text();
}

TEST(SpirvImage, SizeQueriesRunAtMostAt32BitsAndWiden)
{
  const struct {
    const char *insn;
    // Bit size of the query itself. A 64-bit result is queried at 32 bits and widened, while a
    // 16-bit result is queried at 16 bits directly.
    unsigned query_bits;
    const char *conversion; // after the query, or "" for none
  } cases[] = {
    {"%r = OpImageQuerySize %v2l %i2d", 32, "u2u64"},
    {"%r = OpImageQuerySize %v2s %i2d", 16, ""},
    {"%r = OpImageQuerySize %v2u %i2d", 32, ""},
    {"%r = OpImageQuerySizeLod %v2l %i2d %i1", 32, "u2u64"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.insn);
    spv_run run;
    const std::vector<spv_insn_seen> insns = translate_image(run, image_module(c.insn));
    ASSERT_TRUE(run.accepted) << run.all_text();
    size_t at = 0;
    // Looks for the position instead of using find_image_insn, because the instruction after the
    // query matters too.
    while (at < insns.size() && insns[at].name != "@image_deref_size")
      at++;
    ASSERT_LT(at, insns.size());
    EXPECT_EQ(insns[at].bit_size, c.query_bits);
    if (*c.conversion) {
      ASSERT_LT(at + 1, insns.size());
      // The widening has to come directly after the query.
      EXPECT_EQ(insns[at + 1].name, c.conversion);
    } else {
      // The sum is zero just when none of the three conversions occurs anywhere in the shader.
      EXPECT_EQ(spv_count(insns, "u2u64") + spv_count(insns, "u2u16") + spv_count(insns, "u2u32"), 0u);
    }
  }
}

// Replaces the BuiltIn decoration value from by to (the assembler does not know every
// built-in).
std::vector<uint32_t> patch_builtin(std::vector<uint32_t> words, uint32_t from, uint32_t to)
{
  // Skips the five header words, then steps from instruction to instruction: the upper half of the
  // first word is the length in words, the lower half the opcode. A length of 0 ends the walk,
  // which would otherwise stay on the same word. A BuiltIn decoration has four words, with the
  // decoration at i + 2 and its value at i + 3.
  for (size_t i = 5; i < words.size() && (words[i] >> 16); i += words[i] >> 16)
    if ((words[i] & 0xffff) == SpvOpDecorate && (words[i] >> 16) == 4 &&
        words[i + 2] == SpvDecorationBuiltIn && words[i + 3] == from)
      words[i + 3] = to;
  // Without a matching decoration the words come back unchanged, as happens for the plain array in
  // the heap cases.
  return words;
}

TEST(SpirvImage, NonUniformAndHeapImages)
{
  // A NonUniform image operand (or texel pointer) marks the access.
  const char *const non_uniform[] = {
    "%nu = OpCopyObject %img2d %i2d\n%r = OpImageRead %v4 %nu %c2",
    "%nu = OpImageTexelPointer %ptexel %viu %c2 %k0\n%r = OpAtomicIAdd %uint %nu %k1 %k0 %k7",
  };
  for (const char *body : non_uniform) {
    SCOPED_TRACE(body);
    spv_run run;
    const std::vector<spv_insn_seen> insns =
      translate_image(run, image_module(body, "", "OpDecorate %nu NonUniform\n"));
    ASSERT_TRUE(run.accepted) << run.all_text();
    const spv_insn_seen *in = find_image_insn(insns);
    ASSERT_TRUE(in);
    // Just the one bit is tested, since the atomic also carries the coherent bit.
    EXPECT_TRUE(in->index("access") & 0x20);
  }
  // Images of a resource heap take the heap form; the same images of a plain array do not.
  const std::string heap_types = "%harr = OpTypeArray %img2d %k4\n"
                                 "%pharr = OpTypePointer UniformConstant %harr\n"
                                 "%vheap = OpVariable %pharr UniformConstant\n";
  const struct {
    const char *body;
    const char *heap, *plain;
  } heap_cases[] = {
    {"%hp = OpAccessChain %pi2d %vheap %i1\n%hi = OpLoad %img2d %hp\n%r = OpImageRead %v4 %hi %c2",
     "@image_heap_load", "@image_deref_load"},
    {"%hp = OpAccessChain %pi2d %vheap %i1\n%hi = OpLoad %img2d %hp\nOpImageWrite %hi %c2 %f4",
     "@image_heap_store", "@image_deref_store"},
    {"%hp = OpAccessChain %pi2d %vheap %i1\n%hi = OpLoad %img2d %hp\n%r = OpImageQuerySize %v2i %hi",
     "@image_heap_size", "@image_deref_size"},
  };
  for (const auto &c : heap_cases) {
    SCOPED_TRACE(c.body);
    // The same body runs with and without the decoration on the array, so the decoration alone
    // decides between the two forms.
    for (const bool heap : {true, false}) {
      // SMIDNV merely holds the place: the assembler knows its name, and the value is replaced by
      // the heap's after assembly.
      const std::string deco = heap ? "OpDecorate %vheap BuiltIn SMIDNV\n" : "";
      std::vector<uint32_t> words = spv_assemble(image_module(c.body, heap_types, deco, " %vheap"), "spv1.6");
      ASSERT_FALSE(words.empty());
      words = patch_builtin(words, SpvBuiltInSMIDNV, SpvBuiltInResourceHeapEXT);
      spv_run run;
      const std::vector<spv_insn_seen> insns =
        spv_insns_as_translated(run, words, ZORN_SHADER_COMPUTE);
      ASSERT_TRUE(run.accepted) << run.all_text();
      const spv_insn_seen *in = find_image_insn(insns);
      ASSERT_TRUE(in);
      EXPECT_EQ(in->name, heap ? c.heap : c.plain);
    }
  }
}

// An image of w x h pixels (layers l) whose texel words are filled by fn(pixel, sample, c).
template <typename F>
interp_image make_image(uint32_t binding, uint32_t w, uint32_t h, uint32_t l, uint32_t samples,
                        F &&fn)
{
  interp_image img;
  img.binding = binding;
  img.width = w;
  img.height = h;
  img.layers = l;
  img.samples = samples;
  // Every pixel has room for eight samples of four words, whatever samples says, so pixel p starts
  // at word p * 32 and a 4 x 2 image of one layer holds 256 words. Layers follow one another, so
  // in such an image layer 1 begins at p = 8.
  img.texels.resize((size_t)w * h * l * 8 * 4);
  for (uint32_t p = 0; p < w * h * l; p++)
    for (uint32_t s = 0; s < 8; s++)
      for (uint32_t c = 0; c < 4; c++)
        img.texels[(p * 8 + s) * 4 + c] = fn(p, s, c);
  // Levels and channel descriptions keep their defaults; a test that queries them sets them on the
  // returned image.
  return img;
}

// glslang storage images over a workgroup of 4 x 2 lanes: loads, stores seen by a neighbour
// after a barrier, arrayed and multisample loads, atomics of every kind on one texel, sizes
// and sample counts.
TEST(SpirvImage, GlslangImagesRunThroughTheImageUnit)
{
  const std::string glsl = R"(#version 450
layout(local_size_x = 4, local_size_y = 2) in;
layout(set = 0, binding = 0, rgba32f) uniform readonly image2D src;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, r32ui) uniform uimage2D counters;
layout(set = 0, binding = 3, rgba32f) uniform readonly image2DArray layers;
layout(set = 0, binding = 4, rgba32f) uniform readonly image2DMS ms;
layout(set = 0, binding = 5, r32ui) uniform coherent uimage2D shared_img;
layout(std430, binding = 6) buffer Out { uint v[]; } o;
void main() {
  ivec2 p = ivec2(gl_LocalInvocationID.xy);
  uint i = gl_LocalInvocationIndex;
  vec4 t = imageLoad(src, p);
  imageStore(dst, p, t * 2.0 + vec4(imageLoad(layers, ivec3(p, 1)).x));
  o.v[i * 8u + 0u] = imageAtomicAdd(counters, ivec2(0, 0), i + 1u);
  imageAtomicMax(counters, ivec2(1, 0), i * 3u);
  imageAtomicMin(counters, ivec2(2, 0), i + 5u);
  o.v[i * 8u + 1u] = imageAtomicCompSwap(counters, ivec2(3, 0), 0u, 100u + i);
  imageAtomicExchange(counters, ivec2(0, 1), i);
  imageAtomicOr(counters, ivec2(1, 1), 1u << i);
  imageAtomicXor(counters, ivec2(2, 1), 3u << i);
  imageAtomicAnd(counters, ivec2(3, 1), ~(1u << i));
  imageStore(shared_img, p, uvec4(i * 10u));
  memoryBarrierImage();
  barrier();
  o.v[i * 8u + 2u] = imageLoad(shared_img, ivec2(p.x ^ 1, p.y)).x;
  ivec2 s = imageSize(src);
  ivec3 sl = imageSize(layers);
  o.v[i * 8u + 3u] = uint(s.x * 100 + s.y * 10 + sl.z);
  o.v[i * 8u + 4u] = uint(imageSamples(ms));
  o.v[i * 8u + 5u] = floatBitsToUint(imageLoad(ms, p, int(i % 4u)).y);
})";
  const std::vector<uint32_t> words = spv_compile_glsl(glsl, "comp");
  ASSERT_FALSE(words.empty());
  spv_run run;
  run.use_buffer_formats();
  nir_shader_ir *shader = run.translate_shader(words, ZORN_SHADER_COMPUTE);
  ASSERT_TRUE(shader) << run.all_text();
  // An empty string means that the validator found nothing to report.
  EXPECT_EQ(spv_cfg_validate(shader), "");

  interp_config c;
  // Has to agree with local_size in the shader. The eight lanes match the eight pixels of a 4 x 2
  // image, so lane i works on pixel i.
  c.workgroup_size[0] = 4;
  c.workgroup_size[1] = 2;
  // Pixel (x, y) of src holds (x, y, x + y, 1); layer 1 of the array 10 + pixel in red; sample
  // s of the multisample image s * 2 in green.
  c.images.push_back(make_image(0, 4, 2, 1, 1, [](uint32_t p, uint32_t, uint32_t ch) {
    const float v[4] = {(float)(p % 4), (float)(p / 4), (float)(p % 4 + p / 4), 1};
    return fbits(v[ch]);
  }));
  c.images.push_back(make_image(1, 4, 2, 1, 1, [](uint32_t, uint32_t, uint32_t) { return 0u; }));
  c.images.push_back(make_image(2, 4, 2, 1, 1, [](uint32_t p, uint32_t, uint32_t) {
    // One start value for each atomic, chosen so that the operation changes it: the minimum starts
    // at 1000, above every operand; the exchange at 77; the or with bit 8 set, which must survive;
    // the and with the eight bits that the lanes clear one by one.
    const uint32_t init[8] = {0, 0, 1000, 0, 77, 0x100, 0xf0, 0xff};
    return init[p];
  }));
  c.images.push_back(make_image(3, 4, 2, 3, 1, [](uint32_t p, uint32_t, uint32_t ch) {
    // Layer 0 stays zero, so a load that dropped the layer index would lose the 10 + pixel term in
    // the checks below.
    return fbits(ch == 0 && p >= 8 ? 10.0f + (float)(p % 8) : 0.0f);
  }));
  c.images.push_back(make_image(4, 4, 2, 1, 4, [](uint32_t, uint32_t s, uint32_t ch) {
    return fbits(ch == 1 ? (float)s * 2.0f : 0.0f);
  }));
  c.images.push_back(make_image(5, 4, 2, 1, 1, [](uint32_t, uint32_t, uint32_t) { return 0u; }));
  interp_buffer out;
  out.binding = 6;
  // Eight lanes of eight words each. The shader fills words 0 to 5 of a lane; 6 and 7 are spare.
  out.bytes.resize(8 * 8 * 4);
  c.ssbos = {out};
  const interp_result r = interp_run(shader, c);
  // Printed before the shader is freed, so the text is there for a failure message, and freed
  // before the ASSERT, which may leave the test early.
  const std::string printed = spv_print_shader(shader);
  memctx_free(shader);
  ASSERT_EQ(r.status, interp_ok) << r.message << "\n" << printed;

  std::vector<uint32_t> v(8 * 8);
  memcpy(v.data(), r.ssbos[0].bytes.data(), v.size() * 4);
  // Results are found by the order in which the images were added to the config, which here equals
  // the binding. The config's own images still hold the start values.
  const interp_image &dst = r.images[1], &counters = r.images[2];
  auto word = [](const interp_image &img, uint32_t p, uint32_t ch) {
    // Reads sample 0 of pixel p.
    return img.texels[(p * 8) * 4 + ch];
  };
  for (uint32_t i = 0; i < 8; i++) {
    SCOPED_TRACE("lane " + std::to_string(i));
    const float x = (float)(i % 4), y = (float)(i / 4);
    // Twice the source texel plus red of layer 1. Lane 6 is pixel (2, 1): red is 2 * 2 + 10 + 6 =
    // 20, green 1 * 2 + 16 = 18, and alpha 2 + 16 = 18.
    EXPECT_EQ(ffrom(word(dst, i, 0)), x * 2 + 10 + (float)i);
    EXPECT_EQ(ffrom(word(dst, i, 1)), y * 2 + 10 + (float)i);
    EXPECT_EQ(ffrom(word(dst, i, 3)), 2 + 10 + (float)i);
    // The add returns the value before it, so lane i sees 1 + 2 + ... + i; lane 3 gets 6. This
    // holds because the interpreter takes the lanes in index order.
    EXPECT_EQ(v[i * 8 + 0], i * (i + 1) / 2); // lanes add in order
    EXPECT_EQ(v[i * 8 + 1], i == 0 ? 0u : 100u); // the first lane swaps
    EXPECT_EQ(v[i * 8 + 2], (i ^ 1) * 10);    // the neighbour's store, after the barrier
    EXPECT_EQ(v[i * 8 + 3], 4u * 100 + 2 * 10 + 3);
    EXPECT_EQ(v[i * 8 + 4], 4u);
    // Lane i reads sample i % 4, whose green is twice its number: lane 7 reads sample 3 and gets
    // 6.
    EXPECT_EQ(ffrom(v[i * 8 + 5]), (float)(i % 4) * 2);
  }
  // Final values of the counters: the sum 1 + ... + 8, the largest i * 3, the smallest i + 5, the
  // single successful swap, the exchange of the last lane, and 0x100 with the eight low bits
  // added.
  EXPECT_EQ(word(counters, 0, 0), 36u);
  EXPECT_EQ(word(counters, 1, 0), 21u);
  EXPECT_EQ(word(counters, 2, 0), 5u);
  EXPECT_EQ(word(counters, 3, 0), 100u);
  EXPECT_EQ(word(counters, 4, 0), 7u);
  EXPECT_EQ(word(counters, 5, 0), 0x1ffu);
  // The order of the lanes does not matter for xor. Bits 1 to 7 are flipped twice and bits 0 and 8
  // once, so 0xf0 ends as 0x1f1.
  uint32_t x = 0xf0;
  for (uint32_t i = 0; i < 8; i++)
    x ^= 3u << i;
  EXPECT_EQ(word(counters, 6, 0), x);
  EXPECT_EQ(word(counters, 7, 0), 0u);
}

// Assembled texel-pointer atomics, a sparse read, level queries and 64-bit atomics through the
// interpreter; an access outside the image stops the run.
TEST(SpirvImage, AssembledImageOperationsRunThroughTheImageUnit)
{
  // The first four instructions work on one texel and depend on each other's results, so their
  // order fixes the expected numbers.
  const std::string body = R"(%d = OpAtomicIDecrement %uint %pu %k1 %k0
%e = OpAtomicCompareExchange %uint %pu %k1 %k0 %k0 %k8 %k9
%s = OpAtomicISub %uint %pu %k1 %k0 %k2
%q = OpAtomicLoad %uint %pu %k1 %k0
%a64 = OpAtomicIAdd %ulong %pu64 %k1 %k0 %l5
%sp = OpImageSparseRead %sparse4 %i2d %c2
%spc = OpCompositeExtract %int %sp 0
%spt = OpCompositeExtract %v4 %sp 1
%spx = OpCompositeExtract %float %spt 0
%lv = OpImageQueryLevels %int %i2d
%sz = OpImageQuerySizeLod %v2i %i2d %i1
%szx = OpCompositeExtract %int %sz 0
%smp = OpImageQuerySamples %int %ims
%fmt = OpImageQueryFormat %uint %i2d
%ord = OpImageQueryOrder %uint %i2d
%bd = OpBitcast %uint %d
OpImageWrite %iu %c2b %vres
)";
  const std::string types = R"(%i3 = OpConstant %int 3
%c2b = OpConstantComposite %v2i %i3 %i0
)";
  // The results gathered into one vector written to (3, 0) of %iu, then two more writes.
  std::string text = image_module(body + R"(%u0 = OpBitcast %uint %spc
%u1 = OpConvertFToU %uint %spx
%u2 = OpBitcast %uint %lv
%u3 = OpBitcast %uint %szx
%vres = OpCompositeConstruct %v4u %d %e %u0 %u1
%vres2 = OpCompositeConstruct %v4u %u2 %u3 %fmt %ord
%c2c = OpConstantComposite %v2i %i2 %i0
OpImageWrite %iu %c2c %vres2
%usmp = OpBitcast %uint %smp
%w64 = OpUConvert %uint %a64
%vres3 = OpCompositeConstruct %v4u %s %q %usmp %w64
%c2d = OpConstantComposite %v2i %i0 %i1
OpImageWrite %iu %c2d %vres3
)", types);
  // The image write of %vres comes after the values it uses.
  const size_t at = text.find("OpImageWrite %iu %c2b %vres\n");
  // The write names %vres before the text appended after body defines it, and SPIR-V requires a
  // definition to come before its use within a block. The line is therefore taken out and put back
  // just before the return.
  ASSERT_NE(at, std::string::npos);
  text.erase(at, strlen("OpImageWrite %iu %c2b %vres\n"));
  text.insert(text.find("OpReturn"), "OpImageWrite %iu %c2b %vres\n");
  // Composite constants must stand before the function.
  for (const char *line : {"%c2c = OpConstantComposite %v2i %i2 %i0\n", "%c2d = OpConstantComposite %v2i %i0 %i1\n"}) {
    const size_t p = text.find(line);
    ASSERT_NE(p, std::string::npos);
    text.erase(p, strlen(line));
    // Goes in front of the function, where %v2i, %i0, %i1 and %i2 are already declared. The search
    // text matches the definition of %main, not the entry point line that also names it.
    text.insert(text.find("%main = OpFunction"), line);
  }
  const std::vector<uint32_t> words = spv_assemble(text, "spv1.6");
  ASSERT_FALSE(words.empty()) << text;
  spv_run run;
  nir_shader_ir *shader = run.translate_shader(words, ZORN_SHADER_COMPUTE);
  ASSERT_TRUE(shader) << run.all_text();

  interp_config c;
  interp_image i2d = make_image(0, 4, 2, 1, 1, [](uint32_t p, uint32_t, uint32_t) {
    // Pixel 1, the one at (1, 0) that the sparse read fetches, holds 1.5 in all channels.
    return fbits((float)p + 0.5f);
  });
  // More than one level, so that the level query gives 3 and a size at level 1 exists: 4 halved is
  // 2.
  i2d.levels = 3;
  // The two channel values have to come back unchanged from the format and order queries.
  i2d.channel_data_type = 0x10de;
  i2d.channel_order = 0x10b5;
  c.images.push_back(i2d);
  // Needed for the sample count alone; its texels are not read.
  c.images.push_back(make_image(2, 4, 2, 1, 4, [](uint32_t, uint32_t, uint32_t) { return 0u; }));
  c.images.push_back(make_image(3, 4, 2, 1, 1, [](uint32_t p, uint32_t, uint32_t) {
    return p == 1 ? 10u : 0u;
  }));
  interp_image u64 = make_image(7, 4, 2, 1, 1, [](uint32_t p, uint32_t, uint32_t ch) {
    // A 64-bit texel is two words, low word first: pixel 1 holds 0x1fffffffe and the others 0. The
    // comparison used as a factor is 1 just for the low word of pixel 1.
    return p == 1 && ch == 1 ? 1u : 0xfffffffeu * (p == 1 && ch == 0);
  });
  c.images.push_back(u64);
  const interp_result r = interp_run(shader, c);
  const std::string printed = spv_print_shader(shader);
  ASSERT_EQ(r.status, interp_ok) << r.message << "\n" << printed;
  // Position in the config, not the binding: %iu has binding 3 but was added third, and %iu64 with
  // binding 7 was added fourth.
  const interp_image &iu = r.images[2];
  auto texel = [&](uint32_t p) {
    // Copies the four words of sample 0; 32 is eight samples of four words.
    return std::vector<uint32_t>(iu.texels.begin() + p * 32, iu.texels.begin() + p * 32 + 4);
  };
  // (1, 0) held 10: decrement returns 10 (9 left), the swap finds 9 and stores 8, the
  // subtraction returns 8 and leaves 6, the load sees 6; the sparse read is resident and reads
  // 1.5; the size at level 1 is 2 wide; the 64-bit add returns the low word 0xfffffffe.
  EXPECT_EQ(texel(3), (std::vector<uint32_t>{10, 9, 0, 1}));
  // Levels, width at level 1, format and order, as packed into %vres2.
  EXPECT_EQ(texel(2), (std::vector<uint32_t>{3, 2, 0x10de, 0x10b5}));
  EXPECT_EQ(texel(4), (std::vector<uint32_t>{8, 6, 4, 0xfffffffeu}));
  const interp_image &w64 = r.images[3];
  // 0x1fffffffe + 5, low word first.
  EXPECT_EQ(w64.texels[32], 3u);
  // The sum is 0x200000003, so the carry out of the low word has to reach the high one; two
  // separate 32-bit adds would leave 1 here.
  EXPECT_EQ(w64.texels[33], 2u);

  // The same module on a one-pixel-wide image reads outside it.
  c.images[0].width = 1;
  const interp_result outside = interp_run(shader, c);
  // Freed here and not after the first run, because both runs use the same shader.
  memctx_free(shader);
  EXPECT_EQ(outside.status, interp_stopped);
  EXPECT_NE(outside.message.find("outside the image"), std::string::npos) << outside.message;
}

} // namespace
