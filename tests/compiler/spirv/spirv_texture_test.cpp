// Texture instructions: each opcode's texture instruction (operation, dimension, sources in
// order, destination type, flags), the image-operand rules and refusals, sparse, 16-bit and
// non-uniform forms, and glslang shaders sampled through the interpreter's texture unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

// What a test reads of the first texture instruction of the entry body.
struct tex_seen {
  // Tells whether the other fields mean anything: without a texture instruction they keep their
  // zeros, and 0 may also be a valid operation or dimension.
  bool found = false;
  uint32_t op = 0, dim = 0, dest_type = 0, coord_components = 0;
  bool is_array = false, is_shadow = false, new_style = false, sparse = false;
  bool texture_non_uniform = false, sampler_non_uniform = false, speculatable = false;
  uint8_t flags = 0;
  // The four (x, y) texel offsets of a gather, signed.
  int8_t offsets[4][2] = {};
  // The source kinds in the order the instruction holds them, so a comparison checks the order as
  // well as the set.
  std::vector<uint32_t> srcs;
  // Components of the result; a sparse instruction counts its residency code too, so a vec4 gives
  // 5.
  unsigned components = 0;
  // The ALU opcodes after the instruction (conversions of the texels).
  std::vector<std::string> after;
};

// Copies everything out of the shader, so the result stays usable after the translator or shader
// is freed. The walk does not stop at the texture instruction: it goes on through the remaining
// blocks to gather the ALU opcodes for after.
tex_seen first_tex(nir_shader_ir *shader)
{
  tex_seen t;
  for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
    nir_func_record *fn = nir_link_owner<nir_func_record>(l);
    if (!fn->impl || !fn->is_entrypoint)
      continue;
    for (nir_bblock *bl = nir_impl_entry_block(fn->impl); bl; bl = nir_block_walk_next(bl)) {
      for (nir_seq_link *il = nir_seq_list_first(&bl->instrs); il; il = nir_seq_link_next(il)) {
        nir_insn *insn = nir_link_owner<nir_insn>(il);
        // ALU instructions in front of the texture instruction are passed over because found is
        // still false at that point. What is recorded are the operations that can work on its
        // result.
        if (t.found && insn->kind == nir_insn_alu)
          t.after.push_back(nir_alu_op_table[nir_insn_as_alu(insn)->op].name);
        // Only the first texture instruction is described; later ones are skipped without ending
        // the walk.
        if (t.found || insn->kind != nir_insn_tex)
          continue;
        // The kind test above is what makes this cast valid.
        const nir_tex_insn *tex = reinterpret_cast<const nir_tex_insn *>(insn);
        t.found = true;
        t.op = tex->op;
        t.dim = tex->sampler_dim;
        t.dest_type = tex->dest_type;
        t.coord_components = tex->coord_components;
        t.is_array = tex->is_array;
        t.is_shadow = tex->shadow_compare;
        t.new_style = tex->shadow_scalar_result;
        t.sparse = tex->sparse_residency;
        t.texture_non_uniform = tex->texture_non_uniform;
        t.sampler_non_uniform = tex->sampler_non_uniform;
        t.speculatable = tex->can_speculate;
        t.flags = tex->tex_flags;
        // The copy takes its size from the destination, 8 bytes for four pairs of int8_t, so both
        // arrays need the same layout.
        memcpy(t.offsets, tex->tg4_offsets, sizeof(t.offsets));
        for (unsigned i = 0; i < tex->num_srcs; i++)
          t.srcs.push_back(tex->src[i].src_type);
        t.components = tex->def.num_components;
      }
    }
  }
  return t;
}

// A fragment module with one sampled image per dimension (%s2d, %s2da, %s3d, %scube, %s1d,
// %srect, %sbuf, %sms, %sshadow), their images (%i2d ...), a sampler %smp, storage image
// %stor, coordinates %c1 (float), %c2, %c3, %c4 and integer %ic2, %ic3, %i0 and %i1 (int),
// %f1 (float) and the types used by results.
std::string texture_module(const std::string &body, const std::string &caps = "",
                           const std::string &decorations = "", const std::string &types = "")
{
  // Pairs of type name and value name. Each pair yields a pointer type, a variable and a load:
  // {"si2d", "s2d"} gives %ps2d, the variable %vs2d and the loaded value %s2d of type %si2d. A new
  // resource needs one entry here and its type in the text below.
  const char *const vars[][2] = {{"si2d", "s2d"},       {"si2da", "s2da"}, {"si3d", "s3d"},
                                 {"sicube", "scube"},   {"si1d", "s1d"},   {"sirect", "srect"},
                                 {"sibuf", "sbuf"},     {"sishadow", "sshadow"},
                                 {"siu", "su"},         {"img2d", "i2d"},  {"img2da", "i2da"},
                                 {"imgms", "ims"},      {"imgbuf", "ibuf"}, {"imgcube", "icube"},
                                 {"samp", "smp"},       {"imgstor", "istor"}};
  std::string loads, interface, globals;
  for (auto &v : vars) {
    const std::string type = v[0], name = v[1];
    // From SPIR-V 1.4 on, an entry point has to list all the global variables it uses, not just
    // inputs and outputs. The loads use each of these variables, so all of them go into the
    // interface.
    interface.append(" %v").append(name);
    globals.append("%p").append(name).append(" = OpTypePointer UniformConstant %").append(type);
    globals.append("\n%v").append(name).append(" = OpVariable %p").append(name);
    globals.append(" UniformConstant\n");
    loads.append("%").append(name).append(" = OpLoad %").append(type).append(" %v");
    loads.append(name).append("\n");
  }
  // The pieces are joined in the order SPIR-V demands: capabilities, memory model, entry point,
  // execution mode, decorations, then types with the variables after them. That is why caps and
  // decorations are separate parameters, and why each one must end with a newline when it is not
  // empty.
  std::string text = R"(OpCapability Shader
OpCapability Sampled1D
OpCapability SampledRect
OpCapability SampledBuffer
OpCapability ImageQuery
OpCapability SparseResidency
OpCapability MinLod
OpCapability ImageGatherExtended
OpCapability Float16
OpCapability Int16
OpCapability StorageImageReadWithoutFormat
)" + caps + R"(OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main")" + interface + R"(
OpExecutionMode %main OriginUpperLeft
)" + decorations + R"(%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%half = OpTypeFloat 16
%int = OpTypeInt 32 1
%uint = OpTypeInt 32 0
%ushort = OpTypeInt 16 0
%v2 = OpTypeVector %float 2
%v3 = OpTypeVector %float 3
%v4 = OpTypeVector %float 4
%v4h = OpTypeVector %half 4
%v2i = OpTypeVector %int 2
%v3i = OpTypeVector %int 3
%v4i = OpTypeVector %int 4
%v4u = OpTypeVector %uint 4
%v2u = OpTypeVector %uint 2
%sparse4 = OpTypeStruct %int %v4
%img2d = OpTypeImage %float 2D 0 0 0 1 Unknown
%img2da = OpTypeImage %float 2D 0 1 0 1 Unknown
%img3d = OpTypeImage %float 3D 0 0 0 1 Unknown
%imgcube = OpTypeImage %float Cube 0 0 0 1 Unknown
%img1d = OpTypeImage %float 1D 0 0 0 1 Unknown
%imgrect = OpTypeImage %float Rect 0 0 0 1 Unknown
%imgbuf = OpTypeImage %float Buffer 0 0 0 1 Unknown
%imgms = OpTypeImage %float 2D 0 0 1 1 Unknown
%imgshadow = OpTypeImage %float 2D 1 0 0 1 Unknown
%imgu = OpTypeImage %uint 2D 0 0 0 1 Unknown
%imgstor = OpTypeImage %float 2D 0 0 0 2 Rgba8
%si2d = OpTypeSampledImage %img2d
%si2da = OpTypeSampledImage %img2da
%si3d = OpTypeSampledImage %img3d
%sicube = OpTypeSampledImage %imgcube
%si1d = OpTypeSampledImage %img1d
%sirect = OpTypeSampledImage %imgrect
%sibuf = OpTypeSampledImage %imgbuf
%sishadow = OpTypeSampledImage %imgshadow
%siu = OpTypeSampledImage %imgu
%samp = OpTypeSampler
)" + globals;
  // The caller's types come last before the function, so they may refer to any type or constant
  // defined above, such as %v2i, %arr4 or %i2. The names they add must not repeat one used here.
  text += R"(%f0 = OpConstant %float 0
%f05 = OpConstant %float 0.5
%f1 = OpConstant %float 1
%i0 = OpConstant %int 0
%i1 = OpConstant %int 1
%i2 = OpConstant %int 2
%c1 = OpConstant %float 0.25
%c2 = OpConstantComposite %v2 %f05 %f05
%c3 = OpConstantComposite %v3 %f05 %f05 %f1
%c4 = OpConstantComposite %v4 %f05 %f05 %f1 %f1
%ic2 = OpConstantComposite %v2i %i1 %i0
%ic3 = OpConstantComposite %v3i %i1 %i0 %i1
%uint_4 = OpConstant %uint 4
%arr4 = OpTypeArray %v2i %uint_4
%offs = OpConstantComposite %arr4 %ic2 %ic2 %ic2 %ic2
)" + types + R"(%main = OpFunction %void None %fn
%l = OpLabel
)";
  // All resources are loaded before the body, whether or not it uses them. This lets a body be a
  // single instruction and lets decorations name a loaded value such as %s2d. The body must not
  // end its block, since the return is added here.
  return text + loads + body + "\nOpReturn\nOpFunctionEnd\n";
}

// The module translated (sections and bodies, before the clean-up passes), with its first
// texture instruction.
tex_seen translate_tex(spv_run &run, const std::string &text, const std::string &target = "spv1.5")
{
  // Stays as it is when the module is refused, because the callback then never runs. found is
  // false in that case.
  tex_seen t;
  std::vector<uint32_t> words = spv_assemble(text, target);
  EXPECT_FALSE(words.empty()) << text;
  // The assembler does not know DescriptorHeapEXT: a capability no test uses stands for it.
  for (size_t i = 5; i < words.size() && (words[i] >> 16); i += words[i] >> 16)
    if ((words[i] & 0xffff) == SpvOpCapability && words[i + 1] == SpvCapabilitySampleMaskPostDepthCoverage)
      words[i + 1] = SpvCapabilityDescriptorHeapEXT;
  // Uses the sections-and-bodies path because a result such as %r has no user in these modules,
  // and the clean-up passes would be free to remove the instruction under test. first_tex has to
  // run inside the callback, while the translator is still alive.
  run.accepted = spv_with_bodies(run, words, ZORN_SHADER_FRAGMENT,
                                 [&](vtn_translator *b) { t = first_tex(b->shader); });
  return t;
}

// Short names that keep the case tables readable. The underlying type matches the elements of
// tex_seen::srcs, so lists of them compare directly.
enum : uint32_t {
  COORD = nir_tex_src_coord, PROJ = nir_tex_src_projector, CMP = nir_tex_src_comparator,
  OFFSET = nir_tex_src_offset, BIAS = nir_tex_src_bias, LOD = nir_tex_src_lod,
  MINLOD = nir_tex_src_min_lod, MS = nir_tex_src_ms_index, DDX = nir_tex_src_ddx,
  DDY = nir_tex_src_ddy, TEX = nir_tex_src_texture_deref, SMP = nir_tex_src_sampler_deref,
};

// Translates one module per row and compares the whole texture instruction with the row. A row
// that is refused or yields no texture instruction ends the test at once, while a wrong field is
// reported and the remaining fields and rows are still checked.
TEST(SpirvTexture, EveryOpcodeBuildsItsTextureInstruction)
{
  // components is the width of the IR result, so sparse rows count the residency code: %sparse4
  // gives 5 and %sparsef gives 2.
  struct tex_case {
    const char *insn;
    uint32_t op, dim;
    std::vector<uint32_t> srcs;
    uint32_t dest_type, coord_components;
    bool is_array, is_shadow, sparse;
    unsigned components;
  };
  const uint32_t F32 = nir_type_float32, I32 = nir_type_int32, U32 = nir_type_uint32;
  const uint32_t D2 = GLSL_SAMPLER_DIM_2D, D3 = GLSL_SAMPLER_DIM_3D, D1 = GLSL_SAMPLER_DIM_1D,
                 CUBE = GLSL_SAMPLER_DIM_CUBE, RECT = GLSL_SAMPLER_DIM_RECT,
                 BUF = GLSL_SAMPLER_DIM_BUF, DMS = GLSL_SAMPLER_DIM_MS;
  // Sources come in a fixed order: texture, sampler, coordinate, projector, comparator, then the
  // image operands. Fetches and size queries have no sampler. coord_components counts what the
  // image needs, not what the operand offers: %c4 on a 2D image still gives 2, an array adds its
  // layer, and a projective sample with %c3 gives 2 plus a separate projector. OpImageQueryLod on
  // an array takes no layer, hence 2 with is_array set. The component number of a gather is not a
  // source.
  const tex_case cases[] = {
    {"%r = OpImageSampleImplicitLod %v4 %s2d %c2", nir_texop_tex, D2, {TEX, SMP, COORD}, F32, 2,
     false, false, false, 4},
    {"%r = OpImageSampleImplicitLod %v4 %s2d %c4", nir_texop_tex, D2, {TEX, SMP, COORD}, F32, 2,
     false, false, false, 4},
    {"%r = OpImageSampleImplicitLod %v4 %s2d %c2 Bias %f1", nir_texop_txb, D2,
     {TEX, SMP, COORD, BIAS}, F32, 2, false, false, false, 4},
    {"%r = OpImageSampleImplicitLod %v4 %s2d %c2 Bias|MinLod %f1 %f05", nir_texop_txb, D2,
     {TEX, SMP, COORD, BIAS, MINLOD}, F32, 2, false, false, false, 4},
    {"%r = OpImageSampleImplicitLod %v4 %s2da %c3 ConstOffset %ic2", nir_texop_tex, D2,
     {TEX, SMP, COORD, OFFSET}, F32, 3, true, false, false, 4},
    {"%r = OpImageSampleExplicitLod %v4 %s3d %c3 Lod %f0", nir_texop_txl, D3,
     {TEX, SMP, COORD, LOD}, F32, 3, false, false, false, 4},
    {"%r = OpImageSampleExplicitLod %v4 %scube %c3 Grad %c3 %c3", nir_texop_txd, CUBE,
     {TEX, SMP, COORD, DDX, DDY}, F32, 3, false, false, false, 4},
    {"%r = OpImageSampleExplicitLod %v4 %s2d %c2 Grad|ConstOffset|MinLod %c2 %c2 %ic2 %f1",
     nir_texop_txd, D2, {TEX, SMP, COORD, DDX, DDY, OFFSET, MINLOD}, F32, 2, false, false, false,
     4},
    {"%r = OpImageSampleDrefImplicitLod %float %sshadow %c2 %f05", nir_texop_tex, D2,
     {TEX, SMP, COORD, CMP}, F32, 2, false, true, false, 1},
    {"%r = OpImageSampleDrefExplicitLod %float %sshadow %c2 %f05 Lod %f0", nir_texop_txl, D2,
     {TEX, SMP, COORD, CMP, LOD}, F32, 2, false, true, false, 1},
    {"%r = OpImageSampleProjImplicitLod %v4 %s2d %c3", nir_texop_tex, D2, {TEX, SMP, COORD, PROJ},
     F32, 2, false, false, false, 4},
    {"%r = OpImageSampleProjExplicitLod %v4 %s1d %c2 Lod %f0", nir_texop_txl, D1,
     {TEX, SMP, COORD, PROJ, LOD}, F32, 1, false, false, false, 4},
    {"%r = OpImageSampleProjDrefImplicitLod %float %sshadow %c3 %f05", nir_texop_tex, D2,
     {TEX, SMP, COORD, PROJ, CMP}, F32, 2, false, true, false, 1},
    {"%r = OpImageSampleProjDrefExplicitLod %float %sshadow %c3 %f05 Lod %f0", nir_texop_txl, D2,
     {TEX, SMP, COORD, PROJ, CMP, LOD}, F32, 2, false, true, false, 1},
    {"%r = OpImageFetch %v4 %i2d %ic2 Lod %i0", nir_texop_txf, D2, {TEX, COORD, LOD}, F32, 2,
     false, false, false, 4},
    {"%r = OpImageFetch %v4 %i2da %ic3 Lod|ConstOffset %i0 %ic2", nir_texop_txf, D2,
     {TEX, COORD, LOD, OFFSET}, F32, 3, true, false, false, 4},
    {"%r = OpImageFetch %v4 %ibuf %i1", nir_texop_txf, BUF, {TEX, COORD}, F32, 1, false, false,
     false, 4},
    {"%r = OpImageFetch %v4 %ims %ic2 Sample %i1", nir_texop_txf_ms, DMS, {TEX, COORD, MS}, F32,
     2, false, false, false, 4},
    {"%r = OpImageGather %v4 %s2d %c2 %i1", nir_texop_tg4, D2, {TEX, SMP, COORD}, F32, 2, false,
     false, false, 4},
    {"%r = OpImageGather %v4 %s2d %c2 %i1 Bias|Lod %f0 %f0", nir_texop_tg4, D2,
     {TEX, SMP, COORD, BIAS, LOD}, F32, 2, false, false, false, 4},
    {"%r = OpImageGather %v4 %s2d %c2 %i1 Offset %ic2", nir_texop_tg4, D2,
     {TEX, SMP, COORD, OFFSET}, F32, 2, false, false, false, 4},
    {"%r = OpImageDrefGather %v4 %sshadow %c2 %f05", nir_texop_tg4, D2, {TEX, SMP, COORD, CMP},
     F32, 2, false, true, false, 4},
    {"%r = OpImageQuerySizeLod %v2i %i2d %i0", nir_texop_txs, D2, {TEX, LOD}, I32, 0, false,
     false, false, 2},
    {"%r = OpImageQuerySizeLod %v3i %i2da %i0", nir_texop_txs, D2, {TEX, LOD}, I32, 0, true,
     false, false, 3},
    {"%r = OpImageQuerySize %int %ibuf", nir_texop_txs, BUF, {TEX}, I32, 0, false, false, false,
     1},
    {"%r = OpImageQuerySize %v2i %ims", nir_texop_txs, DMS, {TEX}, I32, 0, false, false, false,
     2},
    {"%r = OpImageQueryLod %v2 %s2da %c2", nir_texop_lod, D2, {TEX, SMP, COORD}, F32, 2, true,
     false, false, 2},
    {"%r = OpImageQueryLevels %int %icube", nir_texop_query_levels, CUBE, {TEX}, I32, 0, false,
     false, false, 1},
    {"%r = OpImageQuerySamples %int %ims", nir_texop_texture_samples, DMS, {TEX}, I32, 0, false,
     false, false, 1},
    {"%r = OpImageSparseSampleImplicitLod %sparse4 %s2d %c2", nir_texop_tex, D2,
     {TEX, SMP, COORD}, F32, 2, false, false, true, 5},
    {"%r = OpImageSparseSampleExplicitLod %sparse4 %s2d %c2 Lod %f0", nir_texop_txl, D2,
     {TEX, SMP, COORD, LOD}, F32, 2, false, false, true, 5},
    {"%r = OpImageSparseSampleDrefImplicitLod %sparsef %sshadow %c2 %f05", nir_texop_tex, D2,
     {TEX, SMP, COORD, CMP}, F32, 2, false, true, true, 2},
    {"%r = OpImageSparseSampleDrefExplicitLod %sparsef %sshadow %c2 %f05 Lod %f0", nir_texop_txl,
     D2, {TEX, SMP, COORD, CMP, LOD}, F32, 2, false, true, true, 2},
    {"%r = OpImageSparseFetch %sparse4 %i2d %ic2 Lod %i0", nir_texop_txf, D2, {TEX, COORD, LOD},
     F32, 2, false, false, true, 5},
    {"%r = OpImageSparseGather %sparse4 %s2d %c2 %i2", nir_texop_tg4, D2, {TEX, SMP, COORD}, F32,
     2, false, false, true, 5},
    {"%r = OpImageSparseDrefGather %sparse4 %sshadow %c2 %f05", nir_texop_tg4, D2,
     {TEX, SMP, COORD, CMP}, F32, 2, false, true, true, 5},
    {"%r = OpImageSampleImplicitLod %v4u %su %c2", nir_texop_tex, D2, {TEX, SMP, COORD}, U32, 2,
     false, false, false, 4},
    {"%r = OpImageSampleImplicitLod %v4u %su %c2 SignExtend", nir_texop_tex, D2,
     {TEX, SMP, COORD}, I32, 2, false, false, false, 4},
    {"%r = OpImageSampleImplicitLod %v4 %srect %c2", nir_texop_tex, RECT, {TEX, SMP, COORD}, F32,
     2, false, false, false, 4},
  };
  for (const tex_case &c : cases) {
    SCOPED_TRACE(c.insn);
    // A new run per row, so neither messages nor options carry over from the row before.
    spv_run run;
    // texture_module defines only the four-component sparse result, so the struct for the sparse
    // depth comparisons is added through its types parameter.
    const tex_seen t =
      translate_tex(run, texture_module(c.insn, "", "", "%sparsef = OpTypeStruct %int %float\n"));
    ASSERT_TRUE(run.accepted) << run.all_text();
    ASSERT_TRUE(t.found);
    EXPECT_EQ(t.op, c.op);
    EXPECT_EQ(t.dim, c.dim);
    EXPECT_EQ(t.srcs, c.srcs);
    EXPECT_EQ(t.dest_type, c.dest_type);
    EXPECT_EQ(t.coord_components, c.coord_components);
    EXPECT_EQ(t.is_array, c.is_array);
    EXPECT_EQ(t.is_shadow, c.is_shadow);
    // The scalar shadow form is expected when a comparison returns one value besides the residency
    // code. A sparse comparison has 2 - 1 = 1 and qualifies; a depth gather has 4, or 5 - 1 = 4
    // when sparse, and does not.
    EXPECT_EQ(t.new_style, c.is_shadow && c.components - (c.sparse ? 1 : 0) == 1);
    EXPECT_EQ(t.sparse, c.sparse);
    EXPECT_EQ(t.components, c.components);
    // No row decorates anything as NonUniform, so the flag has to stay clear throughout.
    EXPECT_FALSE(t.texture_non_uniform);
  }
}

// Each row is one instruction that the translator must either accept or refuse with a message
// containing the given text. Rows with an empty message sit next to refused relatives and show
// where the rule ends: ConstOffsets passes on a gather with an array, but not on a plain sample or
// with a single vector.
TEST(SpirvTexture, OperandRulesAndRefusals)
{
  // Several texts are the condition that failed, spelled as in the translator's source, so
  // rewording such a check there means changing the row here. The coordinate rows show the
  // counting: a 2D image needs two components, so %c1 is too short, and a projective sample needs
  // one more, so %c2 is too short as well.
  const struct {
    const char *insn;
    const char *message; // "" when accepted
  } cases[] = {
    {"%r = OpImageSampleImplicitLod %v4 %s2d %c1", "fewer components than sampler dimensionality"},
    {"%r = OpImageSampleProjImplicitLod %v4 %s2d %c2", "fewer components than sampler dimensionality"},
    {"%r = OpImageSampleImplicitLod %v4 %s2d %c2 Grad %c2 %c2", "texop == nir_texop_txl"},
    {"%r = OpImageSampleImplicitLod %v4 %s2d %c2 Bias|Lod %f0 %f0", "texop == nir_texop_txl"},
    {"%r = OpImageSampleExplicitLod %v4 %s2d %c2 Bias %f0", "texop == nir_texop_tex"},
    {"%r = OpImageFetch %v4 %i2d %ic2 Sample %i0", "texop == nir_texop_txf_ms"},
    {"%r = OpImageSampleImplicitLod %v4 %s2d %c2 ConstOffset|Offset %ic2 %ic2",
     "At most one of the ConstOffset, Offset, and ConstOffsets image operands"},
    {"%r = OpImageSampleImplicitLod %v4 %s2d %c2 ConstOffsets %offs", "texop == nir_texop_tg4"},
    {"%r = OpImageGather %v4 %s2d %c2 %i0 ConstOffsets %ic2", "ConstOffsets must be an array"},
    {"%r = OpImageGather %v4 %s2d %c2 %i0 ConstOffsets %offs", ""},
    {"%r = OpImageSampleImplicitLod %v4 %s2d %c2 MinLod %f0", ""},
    {"%r = OpImageSampleExplicitLod %v4 %s2d %c2 Lod|MinLod %f0 %f0", "texop == nir_texop_tex"},
    {"%r = OpImageSampleImplicitLod %v4 %i2d %c2",
     "SpvOpImageSampleImplicitLod requires an image of type OpTypeSampledImage"},
    {"%r = OpImageSampleImplicitLod %v4 %sbuf %f0", "sampler_dim != GLSL_SAMPLER_DIM_BUF"},
    {"%r = OpImageSampleProjImplicitLod %v4 %s2da %c4", "!is_array"},
    {"%r = OpImageGather %v4 %s1d %c1 %i0", "sampler_dim == GLSL_SAMPLER_DIM_2D"},
    {"%r = OpImageFetch %v4 %icube %ic3", "sampler_dim != GLSL_SAMPLER_DIM_CUBE"},
    {"%r = OpImageQuerySamples %int %i2d", "sampler_dim == GLSL_SAMPLER_DIM_MS"},
    {"%r = OpImageSampleImplicitLod %v4i %s2d %c2", "SPIR-V return type mismatches image type."},
    {"%r = OpImageSampleImplicitLod %v4 %s2d %c2 SignExtend",
     "SignExtend/ZeroExtend used on floating-point texel type"},
    {"%r = OpImageSampleImplicitLod %v4u %su %c2 SignExtend|ZeroExtend",
     "SignExtend and ZeroExtend both specified"},
    {"%r = OpImageSampleImplicitLod %v2 %s2d %c2", "must have 4 components"},
    {"%r = OpImageSparseSampleImplicitLod %v4 %s2d %c2", "glsl_type_is_struct_or_interface"},
    {"%r = OpImageSampleExplicitLod %v4 %s2d %ic2 Lod %f0",
     "Unless the Kernel capability is being used, the coordinate parameter "
     "OpImageSampleExplicitLod must be floating point."},
    {"%r = OpImageSparseSampleProjImplicitLod %sparse4 %s2d %c3", "Unhandled opcode"},
    {"%r = OpImage %img2d %s2d", ""},
    {"%r = OpImage %img3d %i2d", "Expected a sampled image"},
    {"%r = OpSampledImage %si2d %i2d %smp", ""},
    {"%r = OpSampledImage %si2d %i2d %i2d", "The Sampler operand of OpSampledImage must be a sampler"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.insn);
    spv_run run;
    // The returned description is ignored, since run already holds the verdict and the messages.
    translate_tex(run, texture_module(c.insn));
    // An empty message has the terminator as its first character, so the negation is true exactly
    // for the rows that should pass.
    EXPECT_EQ(run.accepted, !*c.message) << run.all_text();
    if (*c.message) {
      EXPECT_TRUE(run.mentions(c.message)) << run.all_text();
    }
  }
}

TEST(SpirvTexture, OperandWordsMustBeThere)
{
  // An image-operand mask that promises more words than the instruction has: the words are
  // cut off after the mask, and the translation must not read past them.
  const std::string text = texture_module("%r = OpImageSampleExplicitLod %v4 %s2d %c2 Grad %c2 %c2");
  // The module is assembled intact first and then edited in binary form, because the assembler
  // would not write an instruction whose operands are incomplete.
  std::vector<uint32_t> words = spv_assemble(text, "spv1.3");
  ASSERT_FALSE(words.empty());
  // Find the instruction (opcode 88) and drop its last word (ddy).
  for (size_t i = 5; i < words.size(); i += words[i] >> 16) {
    // The low half of the first word is the opcode, the high half the number of words.
    if ((words[i] & 0xffff) == SpvOpImageSampleExplicitLod) {
      const uint32_t n = words[i] >> 16;
      // The instruction has 8 words: opcode, result type, result id, image, coordinate, mask and
      // the two gradients. Its count becomes 7, so the mask still announces two gradients while
      // only one is left inside the instruction.
      words[i] = (n - 1) << 16 | SpvOpImageSampleExplicitLod;
      // A word count of 1 with opcode 0. Filling the freed place keeps the later instructions
      // where they were, so the refusal comes from the image operands and not from a broken
      // instruction stream.
      words[i + n - 1] = 0x10000; // an OpNop in its place
      break;
    }
  }
  spv_run run;
  // The callback has nothing to do, since the module should be refused before it would be called.
  EXPECT_FALSE(spv_with_bodies(run, words, ZORN_SHADER_FRAGMENT, [](vtn_translator *) {}));
  EXPECT_TRUE(run.mentions("Image op claims to have SpvImageOperandsGrad but does not enough "
                           "following operands"))
    << run.all_text();
}

// The offsets must arrive as constants inside the instruction, in the order of the array and with
// their signs. A distinct pair at alternating places would reveal swapped elements or swapped x
// and y.
TEST(SpirvTexture, ConstOffsetsBecomeGatherOffsets)
{
  spv_run run;
  // %offs2 is made of %ic2 = (1, 0) and %o1 = (-3, 2) in turn. Its constants go in through the
  // types parameter because they build on %i2, %v2i and %arr4.
  const tex_seen t = translate_tex(
    run, texture_module("%r = OpImageGather %v4 %s2d %c2 %i2 ConstOffsets %offs2", "", "",
                        "%i3 = OpConstant %int -3\n%o1 = OpConstantComposite %v2i %i3 %i2\n"
                        "%offs2 = OpConstantComposite %arr4 %ic2 %o1 %ic2 %o1\n"));
  ASSERT_TRUE(run.accepted) << run.all_text();
  const int8_t want[4][2] = {{1, 0}, {-3, 2}, {1, 0}, {-3, 2}};
  EXPECT_EQ(memcmp(t.offsets, want, sizeof(want)), 0);
  // The gathered component, %i2 = 2, is carried in the low flag bits and not as a source.
  EXPECT_EQ(t.flags & NIR_TEX_GATHER_COMPONENT_MASK, 2);
}

// Three cases of how a result's type relates to what the instruction returns: a struct with a
// residency code, a signedness change that costs no extra instruction, and a half-float result
// that needs a conversion.
TEST(SpirvTexture, SixteenBitAndSparseResults)
{
  // A sparse sample: member 0 of the result is the residency code the query reads.
  {
    spv_run run;
    const std::vector<uint32_t> words = spv_assemble(texture_module(R"(%r = OpImageSparseSampleImplicitLod %sparse4 %s2d %c2
%code = OpCompositeExtract %int %r 0
%texel = OpCompositeExtract %v4 %r 1
%ok = OpImageSparseTexelsResident %bool %code
)", "", "", "%bool = OpTypeBool\n"));
    ASSERT_FALSE(words.empty());
    // %ok is used by nothing, so the list has to be taken before the clean-up passes, which remove
    // unused results.
    const std::vector<spv_insn_seen> insns =
      spv_insns_as_translated(run, words, ZORN_SHADER_FRAGMENT);
    ASSERT_TRUE(run.accepted) << run.all_text();
    EXPECT_EQ(spv_count(insns, "@is_sparse_texels_resident"), 1u);
  }
  // SignExtend on a uint texel type makes the destination int32 without a conversion.
  {
    spv_run run;
    const tex_seen t =
      translate_tex(run, texture_module("%r = OpImageSampleImplicitLod %v4u %su %c2 SignExtend"));
    ASSERT_TRUE(run.accepted) << run.all_text();
    EXPECT_EQ(t.dest_type, nir_type_int32);
    // The resource loads and constants come before the sample, so a conversion of the texels would
    // be the only reason for an entry here.
    EXPECT_TRUE(t.after.empty());
  }
  // Half-float texels of an untyped (kernel) image: the instruction runs at 32 bits and its
  // result is converted.
  const std::string kernel = R"(OpCapability Kernel
OpCapability Addresses
OpCapability ImageBasic
OpCapability LiteralSampler
OpCapability Float16
OpMemoryModel Physical64 OpenCL
OpEntryPoint Kernel %k "k"
%void = OpTypeVoid
%half = OpTypeFloat 16
%float = OpTypeFloat 32
%v2 = OpTypeVector %float 2
%v4h = OpTypeVector %half 4
%img = OpTypeImage %void 2D 0 0 0 0 Unknown ReadOnly
%samp = OpTypeSampler
%si = OpTypeSampledImage %img
%fn = OpTypeFunction %void %img
%smp = OpConstantSampler %samp None 0 Nearest
%f0 = OpConstant %float 0
%c = OpConstantComposite %v2 %f0 %f0
%k = OpFunction %void None %fn
%im = OpFunctionParameter %img
%l = OpLabel
%s = OpSampledImage %si %im %smp
%r = OpImageSampleExplicitLod %v4h %s %c Lod %f0
OpReturn
OpFunctionEnd
)";
  // The module is written out in full because texture_module builds fragment shaders with typed
  // images, while this one needs a kernel with an image of void texels and a constant sampler.
  const std::vector<uint32_t> words = spv_assemble(kernel, "spv1.2");
  ASSERT_FALSE(words.empty());
  spv_run run;
  // Has to be set before the translation, as the module is a kernel with the OpenCL memory model.
  run.options.environment = NIR_SPIRV_OPENCL;
  tex_seen t;
  // first_tex skips functions that are not marked as entry points, so the mark is set on all of
  // them before the search. The change dies with the translator.
  run.accepted = spv_with_bodies(run, words, ZORN_SHADER_KERNEL, [&](vtn_translator *b) {
    for (nir_seq_link *l = nir_seq_list_first(&b->shader->functions); l; l = nir_seq_link_next(l))
      nir_link_owner<nir_func_record>(l)->is_entrypoint = 1;
    t = first_tex(b->shader);
  }, "k");
  ASSERT_TRUE(run.accepted) << run.all_text();
  ASSERT_TRUE(t.found);
  // The module asks for %v4h, four halves, yet the instruction itself returns 32-bit floats, and
  // the step down to 16 bits shows as f2f16 among the operations after it.
  EXPECT_EQ(t.dest_type, nir_type_float32);
  EXPECT_EQ(t.components, 4u);
  EXPECT_NE(std::find(t.after.begin(), t.after.end(), "f2f16"), t.after.end());
}

// Checks where the two non-uniform flags of a texture instruction come from: a decoration on the
// image, on the sampler or on a value they were combined into or taken out of, the descriptor heap
// capability, and the option that forces them.
TEST(SpirvTexture, NonUniformResources)
{
  // texture and sampler are the expected flags. An instruction without a sampler, such as a fetch,
  // is expected to leave the sampler flag clear.
  struct nu_case {
    const char *what;
    std::string caps, decorations, body;
    bool texture, sampler;
  };
  // A decoration on a combined image sets both flags, and so does one on %smp alone once
  // OpSampledImage has joined it with an image. It also survives OpImage, which takes the image
  // back out. With the heap capability, which translate_tex writes over
  // SampleMaskPostDepthCoverage, the default is reversed: undecorated resources count as
  // non-uniform and Uniform clears both flags.
  const nu_case cases[] = {
    {"uniform", "", "", "%r = OpImageSampleImplicitLod %v4 %s2d %c2", false, false},
    {"NonUniform sampled image", "OpCapability ShaderNonUniform\n",
     "OpDecorate %s2d NonUniform\n", "%r = OpImageSampleImplicitLod %v4 %s2d %c2", true, true},
    {"NonUniform image of a fetch", "OpCapability ShaderNonUniform\n",
     "OpDecorate %i2d NonUniform\n", "%r = OpImageFetch %v4 %i2d %ic2", true, false},
    {"through OpSampledImage", "OpCapability ShaderNonUniform\n", "OpDecorate %smp NonUniform\n",
     "%si = OpSampledImage %si2d %i2d %smp\n%r = OpImageSampleImplicitLod %v4 %si %c2", true,
     true},
    {"through OpImage", "OpCapability ShaderNonUniform\n", "OpDecorate %s2d NonUniform\n",
     "%im = OpImage %img2d %s2d\n%r = OpImageFetch %v4 %im %ic2", true, false},
    {"descriptor heaps without Uniform", "OpCapability SampleMaskPostDepthCoverage\n", "",
     "%r = OpImageSampleImplicitLod %v4 %s2d %c2", true, true},
    {"descriptor heaps with Uniform", "OpCapability SampleMaskPostDepthCoverage\n",
     "OpDecorate %s2d Uniform\n", "%r = OpImageSampleImplicitLod %v4 %s2d %c2", false, false},
  };
  for (const nu_case &c : cases) {
    SCOPED_TRACE(c.what);
    spv_run run;
    // The decorations name loaded values like %s2d, not the variables behind them.
    const tex_seen t = translate_tex(run, texture_module(c.body, c.caps, c.decorations));
    ASSERT_TRUE(run.accepted) << run.all_text();
    EXPECT_EQ(t.texture_non_uniform, c.texture);
    EXPECT_EQ(t.sampler_non_uniform, c.sampler);
  }
  // The option forces both flags on instructions with a sampler.
  spv_run run;
  // The option belongs to the run, so it holds for both translations below; only the messages
  // start afresh each time.
  run.options.tex_force_non_uniform = true;
  tex_seen t = translate_tex(run, texture_module("%r = OpImageSampleImplicitLod %v4 %s2d %c2"));
  EXPECT_TRUE(t.texture_non_uniform && t.sampler_non_uniform);
  t = translate_tex(run, texture_module("%r = OpImageFetch %v4 %i2d %ic2"));
  // A fetch has no sampler, so the option leaves it alone.
  EXPECT_FALSE(t.texture_non_uniform);
}

// In both cases the module is accepted although it breaks a rule of the specification, so the
// tests look at the message and at acceptance together.
TEST(SpirvTexture, WarningsThatLetTheTranslationGoOn)
{
  // Levels of a multisample texture: the constant 1.
  {
    spv_run run;
    const tex_seen t = translate_tex(run, texture_module("%r = OpImageQueryLevels %int %ims"));
    ASSERT_TRUE(run.accepted) << run.all_text();
    // The query is replaced by a constant, so no texture instruction may remain in the entry body.
    EXPECT_FALSE(t.found);
    EXPECT_TRUE(run.mentions("OpImageQueryLevels 'Sampled Image' should have an MS of 0, but "
                             "found MS of 1.  Replacing query with constant value 1."));
  }
  // A buffer sampled image: a warning from SPIR-V 1.6 on only.
  for (const char *target : {"spv1.5", "spv1.6"}) {
    SCOPED_TRACE(target);
    spv_run run;
    // The target decides the version in the module header, which is what the warning depends on;
    // the text is the same for both.
    translate_tex(run, texture_module("%si = OpSampledImage %sibuf %ibuf %smp"), target);
    ASSERT_TRUE(run.accepted) << run.all_text();
    // Comparing the two truth values checks both directions in one line: the warning must appear
    // for spv1.6 and must be absent for spv1.5. The target is turned into a std::string because
    // comparing two char pointers would compare addresses.
    EXPECT_EQ(run.mentions("Starting with SPIR-V 1.6, Type of Image operand of OpSampledImage "
                           "must not have a Dim of Buffer."),
              std::string(target) == "spv1.6");
  }
}

// glslang fragment-free sampling through the interpreter's texture unit: a compute shader
// samples, fetches, gathers and queries a 4x4 texture of two levels.
TEST(SpirvTexture, GlslangTexturesRunThroughTheTextureUnit)
{
  // Each of the four invocations writes eight vec4 values, so value k of lane i lies at index i *
  // 8 + k and no two lanes touch the same element. The coordinate (i + 0.5) / 4 hits the centre of
  // column i, and 0.6 * 4 = 2.4 falls in row 2. The shadow reference is i * 10, so against a red
  // value of i the comparison passes only in lane 0, where 0 is compared with 0.
  const std::string glsl = R"(#version 450
layout(local_size_x = 4) in;
layout(set = 0, binding = 0) uniform sampler2D tex;
layout(set = 0, binding = 1) uniform texture2D img;
layout(set = 0, binding = 2) uniform sampler smp;
layout(set = 0, binding = 3) uniform sampler2DShadow shadow;
layout(std430, binding = 4) buffer Out { vec4 v[]; } o;
void main() {
  uint i = gl_LocalInvocationIndex;
  vec2 c = vec2((float(i) + 0.5) / 4.0, 0.6);
  o.v[i * 8u + 0u] = textureLod(tex, c, 0.0);
  o.v[i * 8u + 1u] = texelFetch(tex, ivec2(i, 3), 0);
  o.v[i * 8u + 2u] = texelFetch(tex, ivec2(i / 2u, 0), 1);
  o.v[i * 8u + 3u] = textureLodOffset(sampler2D(img, smp), c, 0.0, ivec2(-1, 0));
  o.v[i * 8u + 4u] = vec4(textureSize(tex, 0), textureSize(tex, 1));
  o.v[i * 8u + 5u] = vec4(float(textureQueryLevels(tex)), 0.0, 0.0, 0.0);
  o.v[i * 8u + 6u] = vec4(textureLod(shadow, vec3(c, float(i) * 10.0), 0.0));
  o.v[i * 8u + 7u] = texelFetchOffset(tex, ivec2(i / 2u, 1), 0, ivec2(1, 0));
})";
  nir_shader_ir *shader = spv_glsl_compute_shader(glsl);
  ASSERT_TRUE(shader);
  // Texel (x, y) of level 0 holds (x, y, 0, 1) plus 10 * level in red; level 1 is 2x2.
  interp_texture t;
  // Texels are stored as 32-bit words, four per texel, level after level and row after row. Level
  // 0 takes 4 * 4 * 4 = 64 words and level 1 takes 2 * 2 * 4 = 16, so the two loops below must run
  // in this order.
  t.width = t.height = 4;
  t.levels = 2;
  // Appends one texel as the bit patterns of its four floats.
  auto push = [&](float r, float g, float b, float a) {
    for (float v : {r, g, b, a}) {
      uint32_t bits;
      memcpy(&bits, &v, 4);
      t.texels.push_back(bits);
    }
  };
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++)
      push((float)x, (float)y, 0, 1);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 2; x++)
      push(10.0f + (float)x, (float)y, 0, 1);
  interp_config c;
  // Has to agree with local_size_x in the shader, as each lane is one gl_LocalInvocationIndex.
  c.workgroup_size[0] = 4;
  // The combined sampler, the separate image and the shadow sampler all see the same texels.
  // Binding 2 is a bare sampler and has no texels to bind.
  for (uint32_t binding : {0u, 1u, 3u}) {
    interp_texture bound = t;
    bound.binding = binding;
    c.textures.push_back(bound);
  }
  interp_buffer out;
  out.binding = 4;
  // 4 lanes * 8 values * 16 bytes = 512 bytes, the size of everything the shader writes.
  out.bytes.resize(4 * 8 * 16);
  c.ssbos = {out};
  const interp_result r = interp_run(shader, c);
  // The text is made before the shader is freed, because the check below prints it when the run
  // fails.
  const std::string printed = spv_print_shader(shader);
  memctx_free(shader);
  ASSERT_EQ(r.status, interp_ok) << r.message << "\n" << printed;
  // The same 512 bytes seen as 128 floats.
  std::vector<float> v(4 * 8 * 4);
  memcpy(v.data(), r.ssbos[0].bytes.data(), v.size() * 4);
  // Value k of a lane as four floats: lane 2 with k = 3 starts at (2 * 8 + 3) * 4 = 76 and takes
  // elements 76 to 79.
  auto at = [&](unsigned lane, unsigned k) {
    return std::vector<float>(v.begin() + (lane * 8 + k) * 4, v.begin() + (lane * 8 + k) * 4 + 4);
  };
  for (unsigned i = 0; i < 4; i++) {
    SCOPED_TRACE("lane " + std::to_string(i));
    // Column i and row 2, read from level 0.
    EXPECT_EQ(at(i, 0), (std::vector<float>{(float)i, 2, 0, 1}));
    EXPECT_EQ(at(i, 1), (std::vector<float>{(float)i, 3, 0, 1}));
    // The integer division puts lanes 0 and 1 on column 0 and lanes 2 and 3 on column 1 of level
    // 1, so red is 10, 10, 11, 11.
    EXPECT_EQ(at(i, 2), (std::vector<float>{10.0f + (float)(i / 2), 0, 0, 1}));
    // The offset of -1 moves one column to the left. Lane 0 would leave the texture and is
    // expected to be clamped to column 0, so red is 0, 0, 1, 2.
    EXPECT_EQ(at(i, 3), (std::vector<float>{(float)(i == 0 ? 0 : i - 1), 2, 0, 1}));
    // Width and height of level 0, then of level 1.
    EXPECT_EQ(at(i, 4), (std::vector<float>{4, 4, 2, 2}));
    EXPECT_EQ(at(i, 5)[0], 2.0f);
    // The comparison passes while the reference is at most the red channel (i).
    EXPECT_EQ(at(i, 6)[0], (float)i * 10.0f <= (float)i ? 1.0f : 0.0f);
    // The offset is added to the fetched column in texels: i / 2 + 1 gives 1, 1, 2, 2 in row 1,
    // which stays inside the texture and needs no clamping.
    EXPECT_EQ(at(i, 7), (std::vector<float>{(float)(i / 2 + 1), 1, 0, 1}));
  }
}

} // namespace
