// Texture instructions: sampled images and their parts, sampling, fetches, gathers and texture
// queries as IR texture instructions, with the image operands of each, their sparse and
// non-uniform forms and the conversion of texels narrower than the instruction's 32 bits.
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/shader_enums.h"
#include "compiler/spirv/vtn_private.h"

namespace {

// Turns SPIR-V image instructions into IR texture instructions, with w[1] as the result type, w[2]
// as the result id and w[3] as the resource or code operated on. vtn_emit_texture_instruction
// sends the three pack, unpack and residency opcodes to small handlers and the rest to
// emit_texture. There form_of checks the dimension and picks the operation, a tex_sources list
// gathers the sources, and add_image_operands may still change the operation on a scratch record.
// The real instruction is allocated last, once the number of sources is known. Non-uniformity
// travels separately, as a flag on the value that OpSampledImage or OpImage produced, which
// emit_texture reads back.
constexpr unsigned MAX_TEX_SOURCES = 16;

// The per-opcode form of a texture instruction.
struct tex_form {
  uint32_t op;            // nir_texop
  bool sampler;           // takes the sampler of a sampled image
  bool coord;             // a coordinate at w[4]
  // The coordinate operand carries a divisor in the component after the last one the dimension
  // needs; see take_coordinate.
  bool projective;
  bool comparator;        // at w[5]
  bool gather_component;  // a constant at w[5]
  // The result is a struct of residency code and texel, so emit_texture gives the instruction one
  // extra component and splits it afterwards.
  bool sparse;
  // If this index is not below the instruction's word count, the instruction has no mask and no
  // image operands.
  uint32_t ops_word;      // where the image-operand mask stands
  // When it is 0 the type comes from the result type in vtn_texel_type_code; queries have no texel
  // to take it from and fix it here.
  nir_alu_type_code dest; // fixed destination type, or 0
};

bool dim_in(unsigned dim, std::initializer_list<unsigned> dims)
{
  for (unsigned d : dims)
    if (d == dim)
      return true;
  return false;
}

// The form of an opcode, after checking the image's dimension (the failed condition is the
// message).
tex_form form_of(vtn_translator *b, uint32_t opcode, unsigned dim, bool arrayed)
{
  // The lambdas below only check. They run before the return in the cases that use them, so a bad
  // dimension is reported before any source is built.
  const unsigned Buf = GLSL_SAMPLER_DIM_BUF, MS = GLSL_SAMPLER_DIM_MS,
                 SubMS = GLSL_SAMPLER_DIM_SUBPASS_MS, D1 = GLSL_SAMPLER_DIM_1D,
                 D2 = GLSL_SAMPLER_DIM_2D, D3 = GLSL_SAMPLER_DIM_3D, Cube = GLSL_SAMPLER_DIM_CUBE,
                 Rect = GLSL_SAMPLER_DIM_RECT;
  auto sample_dims = [&] {
    vtn_fail_if(b, dim_in(dim, {Buf, MS, SubMS}), "%s",
                "sampler_dim != GLSL_SAMPLER_DIM_BUF && sampler_dim != GLSL_SAMPLER_DIM_MS && "
                "sampler_dim != GLSL_SAMPLER_DIM_SUBPASS_MS");
  };
  // Arrayed images are refused here, which lets emit_texture leave the layer out of a projective
  // coordinate and read the projector directly after the dimension's own components.
  auto proj_dims = [&] {
    vtn_fail_if(b, !dim_in(dim, {D1, D2, D3, Rect}), "%s",
                "sampler_dim == GLSL_SAMPLER_DIM_1D || sampler_dim == GLSL_SAMPLER_DIM_2D || "
                "sampler_dim == GLSL_SAMPLER_DIM_3D || sampler_dim == GLSL_SAMPLER_DIM_RECT");
    vtn_fail_if(b, arrayed, "%s", "!is_array");
  };
  auto gather_dims = [&] {
    vtn_fail_if(b, !dim_in(dim, {D2, Cube, Rect}), "%s",
                "sampler_dim == GLSL_SAMPLER_DIM_2D || sampler_dim == GLSL_SAMPLER_DIM_CUBE || "
                "sampler_dim == GLSL_SAMPLER_DIM_RECT");
  };
  auto basic_dims = [&] {
    vtn_fail_if(b, !dim_in(dim, {D1, D2, D3, Cube}), "%s",
                "sampler_dim == GLSL_SAMPLER_DIM_1D || sampler_dim == GLSL_SAMPLER_DIM_2D || "
                "sampler_dim == GLSL_SAMPLER_DIM_3D || sampler_dim == GLSL_SAMPLER_DIM_CUBE");
  };
  auto fetch_dims = [&] {
    vtn_fail_if(b, dim == Cube, "%s", "sampler_dim != GLSL_SAMPLER_DIM_CUBE");
  };
  auto ms_dims = [&] {
    vtn_fail_if(b, dim != MS && dim != SubMS, "%s",
                "sampler_dim == GLSL_SAMPLER_DIM_MS || sampler_dim == GLSL_SAMPLER_DIM_SUBPASS_MS");
  };
  // A multisampled image needs its own fetch operation, and add_image_operands accepts the Sample
  // operand for that operation alone.
  const uint32_t fetch_op = dim == MS ? nir_texop_txf_ms : nir_texop_txf;
  switch (opcode) {
  // The initialisers are positional and follow the field order of tex_form. The mask position is
  // the word after the last fixed operand: 5 when w[4] is the last one, 6 when a comparator or
  // gather component takes w[5].
  case SpvOpImageSampleImplicitLod: sample_dims(); return {nir_texop_tex, true, true, false, false, false, false, 5, 0};
  case SpvOpImageSampleExplicitLod: sample_dims(); return {nir_texop_txl, true, true, false, false, false, false, 5, 0};
  case SpvOpImageSampleDrefImplicitLod: sample_dims(); return {nir_texop_tex, true, true, false, true, false, false, 6, 0};
  case SpvOpImageSampleDrefExplicitLod: sample_dims(); return {nir_texop_txl, true, true, false, true, false, false, 6, 0};
  case SpvOpImageSampleProjImplicitLod: proj_dims(); return {nir_texop_tex, true, true, true, false, false, false, 5, 0};
  case SpvOpImageSampleProjExplicitLod: proj_dims(); return {nir_texop_txl, true, true, true, false, false, false, 5, 0};
  case SpvOpImageSampleProjDrefImplicitLod: proj_dims(); return {nir_texop_tex, true, true, true, true, false, false, 6, 0};
  case SpvOpImageSampleProjDrefExplicitLod: proj_dims(); return {nir_texop_txl, true, true, true, true, false, false, 6, 0};
  case SpvOpImageFetch: fetch_dims(); return {fetch_op, false, true, false, false, false, false, 5, 0};
  case SpvOpImageGather: gather_dims(); return {nir_texop_tg4, true, true, false, false, true, false, 6, 0};
  case SpvOpImageDrefGather: gather_dims(); return {nir_texop_tg4, true, true, false, true, false, false, 6, 0};
  // The level sits in w[4] as a fixed operand, not behind a mask, so emit_texture adds it as a
  // source itself.
  case SpvOpImageQuerySizeLod: basic_dims(); return {nir_texop_txs, false, false, false, false, false, false, 5, nir_type_int32};
  case SpvOpImageQuerySize:
    vtn_fail_if(b, !dim_in(dim, {D1, D2, D3, Cube, Rect, MS, Buf}), "%s",
                "sampler_dim == GLSL_SAMPLER_DIM_1D || sampler_dim == GLSL_SAMPLER_DIM_2D || "
                "sampler_dim == GLSL_SAMPLER_DIM_3D || sampler_dim == GLSL_SAMPLER_DIM_CUBE || "
                "sampler_dim == GLSL_SAMPLER_DIM_RECT || sampler_dim == GLSL_SAMPLER_DIM_MS || "
                "sampler_dim == GLSL_SAMPLER_DIM_BUF");
    return {nir_texop_txs, false, false, false, false, false, false, 4, nir_type_int32};
  case SpvOpImageQueryLod: basic_dims(); return {nir_texop_lod, true, true, false, false, false, false, 5, nir_type_float32};
  case SpvOpImageQueryLevels:
    if (dim != MS)
      basic_dims();
    return {nir_texop_query_levels, false, false, false, false, false, false, 4, nir_type_int32};
  case SpvOpImageQuerySamples:
    vtn_fail_if(b, dim != MS, "%s", "sampler_dim == GLSL_SAMPLER_DIM_MS");
    return {nir_texop_texture_samples, false, false, false, false, false, false, 4, nir_type_int32};
  case SpvOpImageSparseSampleImplicitLod: sample_dims(); return {nir_texop_tex, true, true, false, false, false, true, 5, 0};
  case SpvOpImageSparseSampleExplicitLod: sample_dims(); return {nir_texop_txl, true, true, false, false, false, true, 5, 0};
  case SpvOpImageSparseSampleDrefImplicitLod: sample_dims(); return {nir_texop_tex, true, true, false, true, false, true, 6, 0};
  case SpvOpImageSparseSampleDrefExplicitLod: sample_dims(); return {nir_texop_txl, true, true, false, true, false, true, 6, 0};
  case SpvOpImageSparseFetch: fetch_dims(); return {fetch_op, false, true, false, false, false, true, 5, 0};
  case SpvOpImageSparseGather: gather_dims(); return {nir_texop_tg4, true, true, false, false, true, true, 6, 0};
  case SpvOpImageSparseDrefGather: gather_dims(); return {nir_texop_tg4, true, true, false, true, false, true, 6, 0};
  // These QCOM forms make no dimension check. Their extra operands start at w[5]: one word here
  // and for the box filter, three for the block matches, which moves the mask to word 8.
  case SpvOpImageSampleWeightedQCOM: return {nir_texop_sample_weighted_qcom, true, true, false, false, false, false, 6, 0};
  case SpvOpImageBoxFilterQCOM: return {nir_texop_box_filter_qcom, true, true, false, false, false, false, 6, 0};
  case SpvOpImageBlockMatchSSDQCOM: return {nir_texop_block_match_ssd_qcom, true, true, false, false, false, false, 8, 0};
  case SpvOpImageBlockMatchSADQCOM: return {nir_texop_block_match_sad_qcom, true, true, false, false, false, false, 8, 0};
  case SpvOpFragmentMaskFetchAMD: ms_dims(); return {nir_texop_fragment_mask_fetch_amd, false, true, false, false, false, false, 5, nir_type_uint32};
  case SpvOpFragmentFetchAMD: ms_dims(); return {nir_texop_fragment_fetch_amd, false, true, false, false, false, false, 6, 0};
  default: vtn_fail_unhandled_opcode(b, opcode);
  }
}

// Sources in the order they were found, kept apart from the instruction because nir_tex_alloc
// needs the final count up front.
struct tex_sources {
  nir_tex_source src[MAX_TEX_SOURCES];
  unsigned count = 0;
  void add(vtn_translator *b, uint32_t kind, nir_value *v)
  {
    // The array has a fixed size, so a new kind of source must keep the worst case of a single
    // instruction within MAX_TEX_SOURCES.
    vtn_assert(b, count < MAX_TEX_SOURCES);
    src[count].src.value = v;
    src[count].src_type = kind;
    count++;
  }
};

// Wraps a descriptor value in a deref that carries its GLSL type, since later steps read
// dimension, arrayness and sampled kind from that type. Storage images get the image mode; sampled
// images and samplers both get the uniform mode.
nir_deref_insn *image_cast(vtn_translator *b, nir_value *value, const glsl_type *type)
{
  const uint32_t mode =
    glsl_get_base_kind(type) == GLSL_TYPE_IMAGE ? nir_var_image : nir_var_uniform;
  return nir_build_deref_cast(&b->nb, value, mode, type, 0, 0, 0);
}

bool is_float_kind(unsigned kind)
{
  return kind == GLSL_TYPE_FLOAT || kind == GLSL_TYPE_FLOAT16 || kind == GLSL_TYPE_DOUBLE;
}

// The coordinate of a kernel's integer explicit-lod sample: texel centres (+0.5), the layer
// of an arrayed image converted only.
nir_value *integer_coord_to_float(vtn_translator *b, nir_value *coord, bool arrayed)
{
  nir_scalar_pick picks[4];
  nir_value *comps[4];
  const unsigned n = coord->num_components;
  vtn_assert(b, n <= 4);
  for (unsigned c = 0; c < n; c++) {
    nir_value *f = nir_builder_alu_1src(&b->nb, nir_op_i2f32, vtn_build_channel(b, coord, c));
    // Texel 3 becomes 3.5, the middle of that texel. The last component of an arrayed image is a
    // layer index, so layer 2 stays 2.0 and does not move half a layer.
    if (!(arrayed && c == n - 1))
      f = nir_builder_alu_2src(&b->nb, nir_op_fadd, f, nir_builder_imm_float(&b->nb, 0.5, 32));
    comps[c] = f;
    picks[c] = {comps[c], 0};
  }
  // A one-component coordinate is returned as the scalar itself; the vector builder is used from
  // two components up.
  return n == 1 ? comps[0] : nir_builder_vec_from_scalars(&b->nb, picks, n);
}

// The gather offsets of a ConstOffsets operand.
void read_const_offsets(vtn_translator *b, nir_tex_insn *tex, uint32_t id)
{
  // The offsets are stored in the instruction and are not a source, so the id has to name a
  // constant.
  vtn_value *val = vtn_value_of_kind(b, id, vtn_value_type_constant);
  const char *shape = "ConstOffsets must be an array of size four of vectors of two integer components";
  const vtn_type *t = val->type;
  vtn_fail_if(b, !t || t->base_type != vtn_base_type_array || t->length != 4 || !t->array_element,
              "%s", shape);
  const vtn_type *e = t->array_element;
  // Accepts signed and unsigned integer vectors of two; the width is sorted out when the values
  // are read.
  vtn_fail_if(b, e->base_type != vtn_base_type_vector || e->length != 2 || !e->type ||
                   !glsl_base_kind_is_numeric(glsl_get_base_kind(e->type)) ||
                   is_float_kind(glsl_get_base_kind(e->type)),
              "%s", shape);
  const unsigned bits = vtn_base_kind_value_bits(glsl_get_base_kind(e->type));
  const nir_const_init *c = val->constant;
  // A null constant may come without elements, so the element count is checked only for the
  // others.
  vtn_fail_if(b, !c || (!c->is_null && (c->num_elements < 4 || !c->elements)), "%s", shape);
  for (unsigned i = 0; i < 4; i++) {
    // For a null constant the element pointer stays null and v keeps its 0, which gives four (0,
    // 0) offsets.
    const nir_const_init *elem = c->is_null ? nullptr : c->elements[i];
    for (unsigned j = 0; j < 2; j++) {
      int64_t v = 0;
      if (elem) {
        // The member that matches the declared width must be read. The signed members also keep
        // the sign, so a 16-bit -8 arrives as -8 in v.
        switch (bits) {
        case 8: v = elem->values[j].i8; break;
        case 16: v = elem->values[j].i16; break;
        case 32: v = elem->values[j].i32; break;
        case 64: v = elem->values[j].i64; break;
        default: vtn_fail(b, "Unsupported bit size: %u", bits);
        }
      }
      tex->tg4_offsets[i][j] = (int8_t)v;
    }
  }
}

bool is_non_uniform_operand(vtn_translator *b, uint32_t id)
{
  return vtn_id_is_non_uniform(b, id);
}

} // namespace

// ---- Resources ----------------------------------------------------------------------------------

bool vtn_id_is_non_uniform(vtn_translator *b, uint32_t id)
{
  // An explicit NonUniform decoration settles it. Without one, the id is uniform unless
  // DescriptorHeapEXT is enabled, in which case the default flips and only a Uniform decoration
  // makes it uniform.
  vtn_value *val = vtn_value_at(b, id);
  if (vtn_has_decoration(b, val, SpvDecorationNonUniform))
    return true;
  return spirv_capabilities_get(&b->enabled_caps, SpvCapabilityDescriptorHeapEXT) &&
         !vtn_has_decoration(b, val, SpvDecorationUniform);
}

// Both out parameters may be null. Access bits are ORed into what the caller already has, so the
// caller must initialise them, while the format is overwritten.
nir_deref_insn *vtn_image_deref_from_id(vtn_translator *b, uint32_t id, uint32_t *access,
                                        uint32_t *format)
{
  const vtn_type *type = vtn_get_value_type(b, id);
  vtn_fail_if(b, type->base_type != vtn_base_type_image || !type->glsl_image,
              "Expected an image for id %u", id);
  if (access) {
    switch (type->access_qualifier) {
    case SpvAccessQualifierReadOnly: *access |= ACCESS_NON_WRITEABLE; break;
    case SpvAccessQualifierWriteOnly: *access |= ACCESS_NON_WRITEABLE_ONLY; break;
    case SpvAccessQualifierReadWrite: break;
    default: vtn_fail(b, "Invalid image access qualifier");
    }
  }
  if (format)
    *format = type->image_format;
  return image_cast(b, vtn_get_scalar_or_vector_def(b, id), type->glsl_image);
}

// Undoes the packing done for OpSampledImage: component 0 of the value is the image and component
// 1 the sampler. The image type comes from the SPIR-V type; the sampler gets the plain sampler
// type.
vtn_sampled_image_pair vtn_sampled_image_derefs(vtn_translator *b, uint32_t id)
{
  const vtn_type *type = vtn_get_value_type(b, id);
  vtn_fail_if(b, type->base_type != vtn_base_type_sampled_image || !type->image ||
                   !type->image->glsl_image,
              "Expected a sampled image for id %u", id);
  nir_value *value = vtn_get_scalar_or_vector_def(b, id);
  // Checked before the channels are taken, because reading channel 1 of a single-component value
  // would be out of range.
  vtn_fail_if(b, value->num_components < 2, "A sampled image needs an image and a sampler");
  vtn_sampled_image_pair pair;
  pair.image = image_cast(b, vtn_build_channel(b, value, 0), type->image->glsl_image);
  pair.sampler = image_cast(b, vtn_build_channel(b, value, 1), glsl_plain_sampler_type());
  return pair;
}

// ---- Instructions -------------------------------------------------------------------------------

namespace {

// Packs an image and a sampler into one value that vtn_sampled_image_derefs can take apart again.
// No texture instruction is emitted here.
void emit_sampled_image(vtn_translator *b, const uint32_t *w)
{
  nir_deref_insn *image = vtn_image_deref_from_id(b, w[3], nullptr, nullptr);
  const vtn_type *sampler_type = vtn_get_value_type(b, w[4]);
  vtn_fail_if(b, sampler_type->base_type != vtn_base_type_sampler,
              "The Sampler operand of OpSampledImage must be a sampler");
  nir_deref_insn *sampler =
    image_cast(b, vtn_get_scalar_or_vector_def(b, w[4]), glsl_plain_sampler_type());
  const unsigned dim = glsl_type_sampler_dim(image->type);
  vtn_fail_if(b, dim == GLSL_SAMPLER_DIM_SUBPASS || dim == GLSL_SAMPLER_DIM_SUBPASS_MS,
              "%s must not have a Dim of SubpassData.", "Type of Image operand of OpSampledImage");
  // The version word holds the major number in bits 16 to 23 and the minor in bits 8 to 15, so 1.5
  // is 0x10500 and 1.6 is 0x10600, the first to pass this test. It is a warning only, and
  // translation goes on.
  if (dim == GLSL_SAMPLER_DIM_BUF && b->version > 0x105ff)
    vtn_warn(b, "Starting with SPIR-V 1.6, %s must not have a Dim of Buffer.",
             "Type of Image operand of OpSampledImage");
  // The sampler's decorations count only when the image's are not decisive.
  const bool non_uniform = is_non_uniform_operand(b, w[3]) || is_non_uniform_operand(b, w[4]);
  vtn_fail_if(b, vtn_get_type(b, w[1])->base_type != vtn_base_type_sampled_image,
              "The result of OpSampledImage must be a sampled image");
  vtn_value *val = vtn_set_def_result(b, w[2], vtn_pack_sampled_image(b, image, sampler));
  // The result id need not be decorated itself, so the flag carries the operands' non-uniformity
  // to emit_texture, which sees only the packed value.
  if (non_uniform)
    val->flags |= VTN_VALUE_NON_UNIFORM_PROPAGATED;
}

// Gives back the image half of a sampled image. The sampler half is dropped, and the operand's
// non-uniform decoration is passed on as a flag, as for OpSampledImage.
void emit_image_of(vtn_translator *b, const uint32_t *w)
{
  const vtn_sampled_image_pair pair = vtn_sampled_image_derefs(b, w[3]);
  vtn_fail_if(b, vtn_get_type(b, w[1])->base_type != vtn_base_type_image,
              "The result of OpImage must be an image");
  vtn_value *val = vtn_set_def_result(b, w[2], &pair.image->def);
  if (is_non_uniform_operand(b, w[3]))
    val->flags |= VTN_VALUE_NON_UNIFORM_PROPAGATED;
}

// Turns the residency code of a sparse instruction, its first struct member, into a one-bit
// boolean.
void emit_texels_resident(vtn_translator *b, const uint32_t *w)
{
  nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_is_sparse_texels_resident);
  vtn_fail_if(b, !in, "Out of memory");
  in->src[0].value = vtn_get_scalar_or_vector_def(b, w[3]);
  in->num_components = 1;
  nir_value_setup(&in->insn, &in->def, 1, 1);
  nir_builder_emit_instr(&b->nb, &in->insn);
  vtn_set_def_result(b, w[2], &in->def);
}

// The coordinate of w[4]: trimmed to the components the dimension needs; the projector is
// the component after them.
nir_value *take_coordinate(vtn_translator *b, const uint32_t *w, unsigned n, bool projective,
                           nir_value **projector)
{
  vtn_ssa_tree *tree = vtn_get_ssa_value(b, w[4]);
  // A composite has no single def to read, so only a leaf of the value tree is accepted.
  vtn_fail_if(b, !vtn_tree_is_value(tree), "Expected a vector or scalar type");
  nir_value *full = tree->def;
  // For a projective 2D sample n is 2, so three components are required: 0 and 1 are the
  // coordinate, 2 is the projector and a fourth is ignored.
  vtn_fail_if(b, full->num_components < n + (projective ? 1 : 0),
              "Coordinate value passed has fewer components than sampler dimensionality.");
  // Taken from the full vector, before the trim below cuts this component off.
  if (projective)
    *projector = vtn_build_channel(b, full, n);
  return full->num_components > n ? nir_builder_resize_vector(&b->nb, full, n) : full;
}

// A multisampled image has a single mip level, so the query is answered with a constant and no
// instruction is emitted. The caller must return straight after, as the result id is already set.
void emit_query_levels_of_ms(vtn_translator *b, const uint32_t *w)
{
  vtn_warn(b, "OpImageQueryLevels 'Sampled Image' should have an MS of 0, but found MS of 1.  "
              "Replacing query with constant value 1.");
  vtn_set_def_result(b, w[2], nir_builder_imm_int(&b->nb, 1, 32));
}

// The second sampled image of the QCOM instructions; its absence is an error that the
// translation survives.
void add_second_image(vtn_translator *b, uint32_t id, tex_sources *srcs)
{
  const vtn_type *t = vtn_get_value_type(b, id);
  // On a wrong type the error is recorded and the two sources are left out, while the caller goes
  // on to build the rest of the instruction.
  if (t->base_type != vtn_base_type_sampled_image) {
    vtn_report_error(b, __FILE__, __LINE__, "Failed to look up sampled image for QCOM_image_processing");
    return;
  }
  const vtn_sampled_image_pair pair = vtn_sampled_image_derefs(b, id);
  srcs->add(b, nir_tex_src_texture_2_deref, &pair.image->def);
  srcs->add(b, nir_tex_src_sampler_2_deref, &pair.sampler->def);
}

// Bundles the instruction's words with the position of its mask, so that an operand can be fetched
// by its mask bit. The value method reads one word, which covers the operands other than Grad,
// whose second word the caller takes itself.
struct operand_reader {
  vtn_translator *b;
  const uint32_t *w;
  uint32_t count, mask_word, mask;
  nir_value *value(uint32_t bit) const
  {
    return vtn_get_scalar_or_vector_def(b, w[vtn_image_operand_word(b, w, count, mask_word, bit)]);
  }
};

// Step 7: the image operands, each as its source.
void add_image_operands(vtn_translator *b, nir_tex_insn *tex, const operand_reader &r,
                        tex_sources *srcs, bool *has_lod)
{
  // The order of the checks matters: Bias and Grad rewrite the operation, and the later tests see
  // the rewritten one. The MinLod test therefore lists txb and txd, and moving it ahead of them
  // would change what it has to accept.
  const uint32_t mask = r.mask;
  if (mask & SpvImageOperandsBias) {
    vtn_fail_if(b, tex->op != nir_texop_tex && tex->op != nir_texop_tg4, "%s",
                "texop == nir_texop_tex || texop == nir_texop_tg4");
    // A gather keeps its operation and just gains the bias source; an ordinary sample has a
    // separate operation for it.
    if (tex->op == nir_texop_tex)
      tex->op = nir_texop_txb;
    srcs->add(b, nir_tex_src_bias, r.value(SpvImageOperandsBias));
  }
  if (mask & SpvImageOperandsLod) {
    vtn_fail_if(b, tex->op != nir_texop_txl && tex->op != nir_texop_txf &&
                     tex->op != nir_texop_txs && tex->op != nir_texop_tg4,
                "%s", "texop == nir_texop_txl || texop == nir_texop_txf || "
                      "texop == nir_texop_txs || texop == nir_texop_tg4");
    srcs->add(b, nir_tex_src_lod, r.value(SpvImageOperandsLod));
    *has_lod = true;
  }
  // Explicit gradients arrive through the explicit-lod opcodes, which start as txl and become txd
  // here. If Lod was given as well, its source has already been added by this point.
  if (mask & SpvImageOperandsGrad) {
    vtn_fail_if(b, tex->op != nir_texop_txl, "%s", "texop == nir_texop_txl");
    tex->op = nir_texop_txd;
    // Grad is the only operand read here that takes two words, the x derivative and then the y
    // derivative. The lookup checks that both lie inside the instruction.
    const uint32_t at = vtn_image_operand_word(b, r.w, r.count, r.mask_word, SpvImageOperandsGrad);
    srcs->add(b, nir_tex_src_ddx, vtn_get_scalar_or_vector_def(b, r.w[at]));
    srcs->add(b, nir_tex_src_ddy, vtn_get_scalar_or_vector_def(b, r.w[at + 1]));
  }
  const uint32_t offsets = mask & (SpvImageOperandsConstOffset | SpvImageOperandsOffset |
                                   SpvImageOperandsConstOffsets);
  // Clearing the lowest set bit leaves something only if two or more are set: ConstOffset and
  // Offset together are 0x18, and 0x18 & 0x17 is 0x10, so the check fires. None at all is
  // accepted.
  vtn_fail_if(b, offsets & (offsets - 1),
              "At most one of the ConstOffset, Offset, and ConstOffsets image operands can be "
              "used on a given instruction.");
  if (mask & SpvImageOperandsConstOffset)
    srcs->add(b, nir_tex_src_offset, r.value(SpvImageOperandsConstOffset));
  if (mask & SpvImageOperandsOffset)
    srcs->add(b, nir_tex_src_offset, r.value(SpvImageOperandsOffset));
  if (mask & SpvImageOperandsConstOffsets) {
    vtn_fail_if(b, tex->op != nir_texop_tg4, "%s", "texop == nir_texop_tg4");
    // Passes the id and not its value, since read_const_offsets needs the constant itself. The
    // offsets go into the scratch record and emit_texture copies them over later.
    read_const_offsets(b, tex, r.w[vtn_image_operand_word(b, r.w, r.count, r.mask_word,
                                                          SpvImageOperandsConstOffsets)]);
  }
  if (mask & SpvImageOperandsSample) {
    vtn_fail_if(b, tex->op != nir_texop_txf_ms, "%s", "texop == nir_texop_txf_ms");
    srcs->add(b, nir_tex_src_ms_index, r.value(SpvImageOperandsSample));
  }
  if (mask & SpvImageOperandsMinLod) {
    vtn_fail_if(b, tex->op != nir_texop_tex && tex->op != nir_texop_txb && tex->op != nir_texop_txd,
                "%s", "texop == nir_texop_tex || texop == nir_texop_txb || texop == nir_texop_txd");
    srcs->add(b, nir_tex_src_min_lod, r.value(SpvImageOperandsMinLod));
  }
}

} // namespace

// Gives the type a texel has in the shader, including its signedness. SignExtend and ZeroExtend
// override the signedness of an integer texel but not its width: a 32-bit int texel with
// ZeroExtend becomes a 32-bit uint.
nir_alu_type_code vtn_texel_type_code(vtn_translator *b, const glsl_type *texel, uint32_t mask)
{
  const nir_alu_type_code code = nir_base_kind_type_code(glsl_get_base_kind(texel));
  vtn_fail_if(b, code == nir_type_invalid || nir_alu_type_base(code) == nir_type_bool,
              "Texels of type %s are not supported", glsl_type_name(texel));
  const bool sign = mask & SpvImageOperandsSignExtend, zero = mask & SpvImageOperandsZeroExtend;
  // Extension has no meaning for floats, so either flag is an error here and the code is returned
  // unchanged.
  if (nir_alu_type_base(code) == nir_type_float) {
    vtn_fail_if(b, sign || zero, "SignExtend/ZeroExtend used on floating-point texel type");
    return code;
  }
  vtn_fail_if(b, sign && zero, "SignExtend and ZeroExtend both specified");
  const unsigned bits = nir_alu_type_bit_size(code);
  if (sign)
    return (nir_alu_type_code)(nir_type_int | bits);
  if (zero)
    return (nir_alu_type_code)(nir_type_uint | bits);
  return code;
}

namespace {

// Builds any instruction that form_of knows. Sources are gathered first, then the result type is
// examined, and the instruction is allocated, filled, emitted and recorded under w[2].
void emit_texture(vtn_translator *b, uint32_t opcode, const uint32_t *w, uint32_t count)
{
  // Step 1: the resource.
  nir_deref_insn *image, *sampler = nullptr;
  // The operand's type decides, not the opcode: a query may be given either kind. The sampler
  // stays null for a plain image, and later steps test for that.
  if (vtn_get_value_type(b, w[3])->base_type == vtn_base_type_sampled_image) {
    const vtn_sampled_image_pair pair = vtn_sampled_image_derefs(b, w[3]);
    image = pair.image;
    sampler = pair.sampler;
  } else {
    image = vtn_image_deref_from_id(b, w[3], nullptr, nullptr);
  }
  const unsigned dim = glsl_type_sampler_dim(image->type);
  const bool arrayed = glsl_type_is_arrayed(image->type);

  // Handled ahead of form_of because the answer needs no texture operation.
  if (opcode == SpvOpImageQueryLevels && dim == GLSL_SAMPLER_DIM_MS) {
    emit_query_levels_of_ms(b, w);
    return;
  }
  // Step 2: the operation.
  const tex_form form = form_of(b, opcode, dim, arrayed);

  // Step 3: texture and sampler.
  tex_sources srcs;
  srcs.add(b, nir_tex_src_texture_deref, &image->def);
  if (form.sampler) {
    // A form that samples needs both halves, so a plain image is refused here before the null
    // sampler is dereferenced.
    vtn_fail_if(b, !sampler, "%s requires an image of type OpTypeSampledImage",
                spirv_opcode_name(opcode));
    srcs.add(b, nir_tex_src_sampler_deref, &sampler->def);
  }

  // Steps 4 to 6: the coordinate and the fixed sources.
  unsigned coord_components = 0;
  nir_value *projector = nullptr;
  if (form.coord) {
    // The layer counts as one more component: sampling a 2D array takes 2 + 1 = 3. A lod query on
    // the same image takes 2, because the layer has no influence on the level.
    coord_components = glsl_dim_coord_components(dim) +
                       (arrayed && form.op != nir_texop_lod && !form.projective ? 1 : 0);
    nir_value *coord = take_coordinate(b, w, coord_components, form.projective, &projector);
    // The type is looked up again from the original operand, as the trimmed coordinate no longer
    // carries a GLSL type. Integer coordinates are accepted in kernels only.
    if (opcode == SpvOpImageSampleExplicitLod &&
        vtn_base_kind_is_integer(glsl_get_base_kind(vtn_get_ssa_value(b, w[4])->type))) {
      vtn_fail_if(b, !vtn_is_kernel(b),
                  "Unless the Kernel capability is being used, the coordinate parameter "
                  "OpImageSampleExplicitLod must be floating point.");
      coord = integer_coord_to_float(b, coord, arrayed);
    }
    srcs.add(b, nir_tex_src_coord, coord);
  }
  if (projector)
    srcs.add(b, nir_tex_src_projector, projector);
  if (form.comparator)
    srcs.add(b, nir_tex_src_comparator, vtn_get_scalar_or_vector_def(b, w[5]));
  if (opcode == SpvOpImageQuerySizeLod)
    srcs.add(b, nir_tex_src_lod, vtn_get_scalar_or_vector_def(b, w[4]));
  // Fixed operands that just one or two opcodes have. They stand before the mask word, so they are
  // read by position and not through operand_reader.
  switch (opcode) {
  case SpvOpImageSampleWeightedQCOM:
    add_second_image(b, w[5], &srcs);
    break;
  case SpvOpImageBoxFilterQCOM:
    srcs.add(b, nir_tex_src_box_size, vtn_get_scalar_or_vector_def(b, w[5]));
    break;
  case SpvOpImageBlockMatchSSDQCOM:
  case SpvOpImageBlockMatchSADQCOM:
    add_second_image(b, w[5], &srcs);
    srcs.add(b, nir_tex_src_ref_coord, vtn_get_scalar_or_vector_def(b, w[6]));
    srcs.add(b, nir_tex_src_block_size, vtn_get_scalar_or_vector_def(b, w[7]));
    break;
  case SpvOpFragmentFetchAMD:
    srcs.add(b, nir_tex_src_ms_index, vtn_get_scalar_or_vector_def(b, w[5]));
    break;
  default: break;
  }

  // The instruction is built on a scratch record until its sources are known.
  nir_tex_insn scratch = {};
  scratch.op = form.op;
  // Words past the end must not be read, so a missing mask counts as 0 and the later tests on it
  // are simply false.
  const uint32_t mask = form.ops_word < count ? w[form.ops_word] : 0;
  bool has_lod = false;
  if (form.ops_word < count) {
    const operand_reader reader = {b, w, count, form.ops_word, mask};
    add_image_operands(b, &scratch, reader, &srcs, &has_lod);
  }

  // Step 8: the texel type.
  const vtn_type *ret = vtn_get_type(b, w[1]);
  const glsl_type *texel = ret->type;
  vtn_fail_if(b, !texel, "The result of %s must have a type of values", spirv_opcode_name(opcode));
  // The rest of the function works on the texel alone, so the struct is opened here: member 0 is
  // the residency code and member 1 replaces texel. The full struct type stays reachable through
  // ret.
  if (form.sparse) {
    vtn_fail_if(b, !glsl_type_is_struct_or_interface(texel), "%s",
                "glsl_type_is_struct_or_interface(ret_type->type)");
    vtn_fail_if(b, glsl_type_length(texel) < 2, "The result of a sparse instruction has two members");
    const glsl_type *code_type = glsl_type_member_type(texel, 0);
    vtn_fail_if(b, !glsl_type_is_scalar(code_type) ||
                     vtn_base_kind_value_bits(glsl_get_base_kind(code_type)) != 32,
                "The residency code of a sparse instruction must be a 32-bit scalar");
    texel = glsl_type_member_type(texel, 1);
  }
  vtn_fail_if(b, !glsl_type_is_vector_or_scalar(texel), "Expected a vector or scalar type");

  // Step 9: the instruction.
  nir_tex_insn *tex = nir_tex_alloc(b->shader, srcs.count);
  vtn_fail_if(b, !tex, "Out of memory");
  for (unsigned i = 0; i < srcs.count; i++) {
    tex->src[i].src.value = srcs.src[i].src.value;
    tex->src[i].src_type = srcs.src[i].src_type;
  }
  // Taken from the scratch record and not from form.op, since the operands may have turned tex
  // into txb or txl into txd.
  tex->op = scratch.op;
  if (mask & SpvImageOperandsConstOffsets)
    memcpy(tex->tg4_offsets, scratch.tg4_offsets, sizeof(tex->tg4_offsets));
  tex->sampler_dim = dim;
  tex->coord_components = coord_components;
  tex->is_array = arrayed;
  tex->shadow_compare = form.comparator;
  // A comparison normally yields one value, but a depth-compare gather yields four, so the flag
  // depends on the result type as well as on the comparator.
  tex->shadow_scalar_result = form.comparator && glsl_type_is_scalar(texel);
  tex->sparse_residency = form.sparse;
  // The component must be a constant, as it is encoded in the instruction's flags and not passed
  // as a source.
  if (form.gather_component)
    tex->tex_flags |= (uint8_t)(vtn_constant_as_uint(b, w[5]) & NIR_TEX_GATHER_COMPONENT_MASK);
  tex->can_speculate = b->options->environment == NIR_SPIRV_OPENGL;
  // has_lod was set while the operands were read. With the capability on, a gather without an
  // explicit Lod operand is marked as choosing its level implicitly.
  if (tex->op == nir_texop_tg4 && !has_lod &&
      spirv_capabilities_get(&b->enabled_caps, SpvCapabilityImageGatherBiasLodAMD))
    tex->tex_flags |= NIR_TEX_GATHER_IMPLICIT_LOD;

  // Step 10: non-uniform resources.
  const bool non_uniform = (vtn_value_at(b, w[3])->flags & VTN_VALUE_NON_UNIFORM_PROPAGATED) ||
                           is_non_uniform_operand(b, w[3]);
  // This tests the operand and not form.sampler, so a sampled image marks both halves even if the
  // operation uses only the texture. The force option is consulted in this branch only.
  if (sampler) {
    if (non_uniform || b->options->tex_force_non_uniform)
      tex->texture_non_uniform = tex->sampler_non_uniform = 1;
  } else if (non_uniform) {
    tex->texture_non_uniform = 1;
  }

  // Step 11: the destination type.
  nir_alu_type_code texel_type = form.dest;
  if (!texel_type) {
    const unsigned sampled = image->type->sampled_kind;
    // A void sampled kind means that the image leaves its texel type open, so any result type
    // passes; otherwise the base kinds must be equal.
    vtn_fail_if(b, sampled != GLSL_TYPE_VOID && sampled != glsl_get_base_kind(texel),
                "SPIR-V return type mismatches image type. This is only valid for untyped "
                "images (OpenCL).");
    texel_type = vtn_texel_type_code(b, texel, mask);
  }
  const unsigned texel_bits = nir_alu_type_bit_size(texel_type);
  // The instruction returns 32-bit components: for a float16 texel the destination type is float32
  // and the value is converted back after emission.
  tex->dest_type = texel_bits == 32 ? texel_type
                                    : (nir_alu_type_code)(nir_alu_type_base(texel_type) | 32);

  // Step 12: the result.
  const unsigned n = nir_tex_instr_result_size(tex);
  // A scalar type may report 0 vector elements, which counts as 1.
  vtn_fail_if(b, (texel->vector_elements ? texel->vector_elements : 1u) != n,
              "The result of %s must have %u components", spirv_opcode_name(opcode), n);
  // The extra component of a sparse result comes last, at index n, behind the texel components.
  nir_value_setup(&tex->insn, &tex->def, n + (form.sparse ? 1 : 0), 32);
  nir_builder_emit_instr(&b->nb, &tex->insn);

  // Step 14: conversion and recording.
  nir_value *result = &tex->def;
  if (form.sparse) {
    // The IR places the residency code after the texels and SPIR-V places it first. With n = 4,
    // components 0 to 3 become member 1 and component 4 becomes member 0. Only the texels are
    // converted, as the code stays 32 bits wide.
    nir_value *texels = nir_builder_resize_vector(&b->nb, result, n);
    if (texel_bits != 32)
      texels = nir_builder_type_conversion(&b->nb, texels, tex->dest_type, texel_type, 0);
    vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, ret->type);
    tree->elems[0]->def = vtn_build_channel(b, result, n);
    tree->elems[1]->def = texels;
    // Guards the recorded tree: the converted texels must have the width that the SPIR-V member
    // type declares.
    vtn_fail_if(b, texels->bit_size != vtn_base_kind_value_bits(glsl_get_base_kind(texel)),
                "Mismatch between NIR and SPIR-V type.");
    vtn_set_ssa_result(b, w[2], tree);
    return;
  }
  if (texel_bits != 32)
    result = nir_builder_type_conversion(&b->nb, result, tex->dest_type, texel_type, 0);
  vtn_set_def_result(b, w[2], result);
}

} // namespace

// Finds the word of one image operand. Operands follow the mask in ascending bit order, so the
// position is the number of lower bits set, plus one if Grad is among them because it takes two
// words. The bit argument must be a single bit that is set in the mask; this is not checked here.
uint32_t vtn_image_operand_word(vtn_translator *b, const uint32_t *w, uint32_t count,
                                uint32_t mask_word, uint32_t bit)
{
  const uint32_t mask = w[mask_word];
  const uint32_t below = mask & (bit - 1);
  // With the mask at word 5 and Grad (4) and ConstOffset (8) set, the gradients are words 6 and 7.
  // For ConstOffset one lower bit gives 7, and the Grad step below moves it to 8.
  uint32_t at = mask_word + 1 + (uint32_t)__builtin_popcount(below);
  if (below & SpvImageOperandsGrad)
    at++;
  // For Grad itself the second word has to fit too, since the caller reads at + 1 without another
  // check.
  const uint32_t last = bit == SpvImageOperandsGrad ? at + 1 : at;
  vtn_fail_if(b, last >= count, "Image op claims to have %s but does not enough following operands",
              spirv_image_operands_name(bit));
  return at;
}

// Entry point for texture opcodes. Those not named here go to emit_texture, where form_of rejects
// the ones it does not know.
void vtn_emit_texture_instruction(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                                  uint32_t count)
{
  switch (opcode) {
  case SpvOpSampledImage: emit_sampled_image(b, w); return;
  case SpvOpImage: emit_image_of(b, w); return;
  case SpvOpImageSparseTexelsResident: emit_texels_resident(b, w); return;
  default: emit_texture(b, opcode, w, count); return;
  }
}
