// Texture translation: the IR's texture instructions as logical sampler instructions.
#include "korva/backend/scalar/translate/pav_fs_texture.h"

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir_info.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"

namespace {

// Changes only how the bits are read; no conversion is emitted. The register is passed by value,
// so the caller's copy keeps its type.
pav_scalar_reg retyped(pav_scalar_reg r, unsigned type) {
  r.hw.type = type;
  return r;
}

pav_scalar_reg imm_d(int32_t value) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, pav_imm_d(value));
  return r;
}

// A bad register marks a source slot nobody has filled. The defaults for surface, sampler and
// control data, and the choice of gather opcode, depend on this.
bool is_bad(const pav_scalar_reg &r) { return r.hw.file == PAV_BAD_FILE; }

// The logical opcode of an operation; 0 for one that never reaches translation.
unsigned logical_opcode(unsigned op, bool has_tg4_offset) {
  switch (op) {
  case nir_texop_tex: return PAV_OPCODE_TEX_LOGICAL;
  case nir_texop_txb: return PAV_OPCODE_TXB_LOGICAL;
  case nir_texop_txl: return PAV_OPCODE_TXL_LOGICAL;
  case nir_texop_txd: return PAV_OPCODE_TXD_LOGICAL;
  case nir_texop_txf: return PAV_OPCODE_TXF_LOGICAL;
  case nir_texop_txf_ms: return PAV_OPCODE_TXF_CMS_LOGICAL;
  case nir_texop_txf_ms_mcs_korva: return PAV_OPCODE_TXF_MCS_LOGICAL;
  case nir_texop_txs:
  case nir_texop_query_levels: return PAV_OPCODE_TXS_LOGICAL;
  case nir_texop_lod: return PAV_OPCODE_LOD_LOGICAL;
  case nir_texop_tg4: return has_tg4_offset ? PAV_OPCODE_TG4_OFFSET_LOGICAL : PAV_OPCODE_TG4_LOGICAL;
  case nir_texop_texture_samples: return PAV_OPCODE_SAMPLEINFO_LOGICAL;
  default: return 0;
  }
}

// These operations address texels by whole numbers, so their coordinates are read as D instead of
// F.
bool integer_coordinates(unsigned op) {
  return op == nir_texop_txf || op == nir_texop_txf_ms || op == nir_texop_txf_ms_mcs_korva ||
         op == nir_texop_samples_identical;
}

// A lod-like source: the D immediate of a constant, else its register.
pav_scalar_reg src_or_const(pav_fs_translation_state *s, const nir_operand *src) {
  return pav_fs_const_producer(src->value) ? pav_scalar_reg_imm_from_const(src)
                                           : pav_fs_nir_src_reg(s, src);
}

// A binding index given by a constant index and an offset source: the rebuilt register of a
// resource_korva offset with index 0, else the sum made uniform.
void dynamic_binding_index(pav_fs_translation_state *s, const nir_operand *src, uint32_t index,
                           pav_scalar_reg *slot) {
  // A slot that is already filled wins, and no code is emitted for this source.
  if (!is_bad(*slot))
    return;
  // The rebuilt register can stand in only when there is nothing to add to it. Texture index 3
  // with an offset of 2 takes the addition below and gives 5.
  if (index == 0)
    if (const pav_scalar_reg *r = pav_fs_rebuilt_resource(s, src->value))
      *slot = *r;
  if (!is_bad(*slot))
    return;
  const pav_scalar_builder *b = &s->bld;
  const pav_scalar_reg t = pav_fs_vgrf_for_type(s->visitor, glsl_uint_type());
  pav_scalar_builder_emit_2src(b, PAV_OPCODE_ADD, t, pav_fs_nir_src_reg(s, src),
                               pav_fs_imm_ud(index));
  *slot = pav_scalar_builder_uniformize(b, t);
}

// A bindless handle: the rebuilt register of a resource_korva value, else the handle made
// uniform.
pav_scalar_reg bindless_handle(pav_fs_translation_state *s, const nir_operand *src) {
  if (const pav_scalar_reg *r = pav_fs_rebuilt_resource(s, src->value))
    return *r;
  return pav_scalar_builder_uniformize(&s->bld, pav_fs_nir_src_reg(s, src));
}

// samples_identical: true where the multisample control data is zero, false without any.
void emit_samples_identical(pav_fs_translation_state *s, const nir_tex_insn *tex,
                            const pav_scalar_reg &mcs) {
  const pav_scalar_builder *b = &s->bld;
  const pav_scalar_reg d =
      retyped(pav_fs_nir_def_reg(s, const_cast<nir_value *>(&tex->def)), PAV_TYPE_D);
  // An immediate means that no control data was fetched. It is 0, so comparing it like a real
  // value would wrongly report identical samples everywhere.
  if (mcs.hw.file == PAV_IMMEDIATE_VALUE)
    pav_scalar_builder_mov(b, d, pav_fs_imm_ud(0));
  else
    pav_scalar_builder_cmp(b, d, mcs, pav_fs_imm_ud(0), PAV_CONDITIONAL_Z);
}

} // namespace

// Answers false for every device, so cube textures are not marked to keep their trailing zeros.
bool pav_keeps_cube_trailing_zeros(const korva_device_info *) { return false; }

// Sorts the sources into the slots of a logical sampler instruction, fills the empty slots with
// defaults, emits the instruction into a temporary of four or five components, and repairs single
// components before copying them to the destination. Slots start out bad, and later steps test for
// that, so the defaults must come after the source loop.
void pav_fs_nir_emit_texture(pav_fs_translation_state *s, const nir_tex_insn *tex) {
  const pav_scalar_builder *b = &s->bld;
  const korva_device_info *devinfo = s->devinfo;
  const bool sparse = tex->sparse_residency != 0;
  const unsigned op = tex->op;

  pav_scalar_reg srcs[PAV_TEX_LOGICAL_NUM_SRCS];
  for (pav_scalar_reg &r : srcs)
    r = pav_bad_reg;
  srcs[PAV_TEX_LOGICAL_SRC_RESIDENCY] = pav_fs_imm_ud(sparse ? 1 : 0);
  // Set before the loop, so a lod source of the instruction still replaces it.
  if (tex->sampler_dim == GLSL_SAMPLER_DIM_BUF)
    srcs[PAV_TEX_LOGICAL_SRC_LOD] = imm_d(0);

  // Collects the constant texel offsets and, for gathers, the component number; it ends up in the
  // offset field of the instruction.
  uint32_t header = 0;
  unsigned grad_components = 0;
  for (unsigned i = 0; i < tex->num_srcs; i++) {
    const nir_operand *src = &tex->src[i].src;
    switch (tex->src[i].src_type) {
    case nir_tex_src_coord:
      srcs[PAV_TEX_LOGICAL_SRC_COORDINATE] =
          retyped(pav_fs_nir_src_reg(s, src), integer_coordinates(op) ? PAV_TYPE_D : PAV_TYPE_F);
      break;
    case nir_tex_src_comparator:
      srcs[PAV_TEX_LOGICAL_SRC_SHADOW_C] = retyped(pav_fs_nir_src_reg(s, src), PAV_TYPE_F);
      break;
    case nir_tex_src_offset: {
      uint32_t bits = 0;
      // A constant offset is packed into the header bits. A dynamic one needs its own slot, and
      // filling that slot is what later selects the gather opcode with offsets.
      if (pav_tex_const_offset_bits(tex, i, &bits))
        header |= bits;
      else
        srcs[PAV_TEX_LOGICAL_SRC_TG4_OFFSET] = retyped(pav_fs_nir_src_reg(s, src), PAV_TYPE_D);
      break;
    }
    // Bias, lod and the x gradient all use the LOD slot; the opcode tells the sampler which of
    // them it holds.
    case nir_tex_src_bias:
      srcs[PAV_TEX_LOGICAL_SRC_LOD] = retyped(src_or_const(s, src), PAV_TYPE_F);
      break;
    case nir_tex_src_lod:
      // A size query takes an unsigned level and a texel fetch a signed one, while sampling takes
      // a fractional level.
      srcs[PAV_TEX_LOGICAL_SRC_LOD] =
          retyped(src_or_const(s, src), op == nir_texop_txs   ? PAV_TYPE_UD
                                        : op == nir_texop_txf ? PAV_TYPE_D
                                                              : PAV_TYPE_F);
      break;
    case nir_tex_src_min_lod:
      srcs[PAV_TEX_LOGICAL_SRC_MIN_LOD] = retyped(src_or_const(s, src), PAV_TYPE_F);
      break;
    case nir_tex_src_ms_index:
      srcs[PAV_TEX_LOGICAL_SRC_SAMPLE_INDEX] = retyped(pav_fs_nir_src_reg(s, src), PAV_TYPE_UD);
      break;
    case nir_tex_src_ms_mcs_korva:
      srcs[PAV_TEX_LOGICAL_SRC_MCS] = retyped(pav_fs_nir_src_reg(s, src), PAV_TYPE_D);
      break;
    case nir_tex_src_ddx:
      srcs[PAV_TEX_LOGICAL_SRC_LOD] = retyped(pav_fs_nir_src_reg(s, src), PAV_TYPE_F);
      // The number of gradient components is taken from the x gradient alone and passed on as a
      // source of its own.
      grad_components = nir_tex_src_component_count(tex, i);
      break;
    case nir_tex_src_ddy:
      srcs[PAV_TEX_LOGICAL_SRC_LOD2] = retyped(pav_fs_nir_src_reg(s, src), PAV_TYPE_F);
      break;
    case nir_tex_src_texture_offset:
      dynamic_binding_index(s, src, tex->texture_index, &srcs[PAV_TEX_LOGICAL_SRC_SURFACE]);
      break;
    case nir_tex_src_sampler_offset:
      dynamic_binding_index(s, src, tex->sampler_index, &srcs[PAV_TEX_LOGICAL_SRC_SAMPLER]);
      break;
    case nir_tex_src_texture_handle:
      // A handle replaces the binding index, so an index found by an earlier source is dropped.
      srcs[PAV_TEX_LOGICAL_SRC_SURFACE] = pav_bad_reg;
      srcs[PAV_TEX_LOGICAL_SRC_SURFACE_HANDLE] = bindless_handle(s, src);
      break;
    case nir_tex_src_sampler_handle:
      srcs[PAV_TEX_LOGICAL_SRC_SAMPLER] = pav_bad_reg;
      srcs[PAV_TEX_LOGICAL_SRC_SAMPLER_HANDLE] = bindless_handle(s, src);
      break;
    default: break; // the projector and the kinds lowered away earlier
    }
  }

  // Without an offset or a handle the constant binding index is used directly.
  if (is_bad(srcs[PAV_TEX_LOGICAL_SRC_SURFACE]) && is_bad(srcs[PAV_TEX_LOGICAL_SRC_SURFACE_HANDLE]))
    srcs[PAV_TEX_LOGICAL_SRC_SURFACE] = pav_fs_imm_ud(tex->texture_index);
  if (is_bad(srcs[PAV_TEX_LOGICAL_SRC_SAMPLER]) && is_bad(srcs[PAV_TEX_LOGICAL_SRC_SAMPLER_HANDLE]))
    srcs[PAV_TEX_LOGICAL_SRC_SAMPLER] = pav_fs_imm_ud(tex->sampler_index);
  // Has to follow the surface defaults, because the fetch reads its data through the surface or
  // handle chosen there.
  if ((op == nir_texop_txf_ms || op == nir_texop_samples_identical) &&
      is_bad(srcs[PAV_TEX_LOGICAL_SRC_MCS])) {
    // No fetch on these generations: the immediate 0 also tells emit_samples_identical that there
    // is no control data.
    if (devinfo->ver <= 6)
      srcs[PAV_TEX_LOGICAL_SRC_MCS] = pav_fs_imm_ud(0);
    else // the first of the four components the fetch returns
      srcs[PAV_TEX_LOGICAL_SRC_MCS] = retyped(
          pav_fs_fetch_mcs(s, srcs[PAV_TEX_LOGICAL_SRC_COORDINATE], tex->coord_components,
                           srcs[PAV_TEX_LOGICAL_SRC_SURFACE],
                           srcs[PAV_TEX_LOGICAL_SRC_SURFACE_HANDLE]),
          PAV_TYPE_D);
  }
  srcs[PAV_TEX_LOGICAL_SRC_COORD_COMPONENTS] = imm_d(int32_t(tex->coord_components));
  srcs[PAV_TEX_LOGICAL_SRC_GRAD_COMPONENTS] = imm_d(int32_t(grad_components));

  // Needs only the control data and emits no sampler instruction. It must leave before the opcode
  // lookup, which has no entry for it and would report a failure.
  if (op == nir_texop_samples_identical) {
    emit_samples_identical(s, tex, srcs[PAV_TEX_LOGICAL_SRC_MCS]);
    return;
  }

  const unsigned opcode = logical_opcode(op, !is_bad(srcs[PAV_TEX_LOGICAL_SRC_TG4_OFFSET]));
  if (opcode == 0) {
    pav_fs_fail(s->visitor, "texture operation %u cannot be translated", op);
    return;
  }
  if (op == nir_texop_tg4) {
    // Hardware whose gather of component 1 reads the wrong channel for some formats is told
    // to gather component 2 of those textures.
    const unsigned c = tex->tex_flags & NIR_TEX_GATHER_COMPONENT_MASK;
    // The key may be absent, which means no remapping, and the bound on the texture index keeps
    // the shift below 32.
    const pav_sampler_prog_key *key = s->visitor->sampler_key;
    const bool remap = c == 1 && key && tex->texture_index < 32 &&
                       ((key->gather_component_remap_mask >> tex->texture_index) & 1);
    // The component sits at bit 16: gathering component 1 adds 0x10000, or 0x20000 when it is
    // remapped.
    header |= (remap ? 2u : c) << 16;
  }

  const unsigned width = b->dispatch_width;
  const unsigned type = pav_reg_type_for_nir_alu_type(devinfo, uint8_t(tex->dest_type));
  // Four components are reserved whatever the destination reads, plus one for the residency data
  // of a sparse access.
  const pav_scalar_reg dst =
      pav_scalar_builder_vgrf_typed(s->visitor, width, type, 4 + (sparse ? 1 : 0));
  pav_scalar_insn *insn = pav_scalar_builder_emit_tex_logical(b, opcode, dst, srcs);
  insn->offset = header;
  // Residency adds 32 bytes, not a full component. For 16 channels of a 4-byte type at stride 1
  // this gives 4 * 4 * 1 * 16 = 256 bytes, or 288 when sparse.
  insn->size_written =
      4 * uint32_t(pav_reg_type_byte_size(type)) * dst.stride * insn->exec_size + (sparse ? 32 : 0);
  insn->shadow_compare = !is_bad(srcs[PAV_TEX_LOGICAL_SRC_SHADOW_C]);
  insn->keep_trailing_zeros =
      tex->sampler_dim == GLSL_SAMPLER_DIM_CUBE && pav_keeps_cube_trailing_zeros(devinfo);

  // Counts the components copied to the destination at the end, which can be fewer than the
  // sampler writes.
  const unsigned n = nir_tex_instr_result_size(tex) + (sparse ? 1 : 0);
  pav_scalar_reg comp[5];
  for (unsigned i = 0; i < 5; i++)
    comp[i] = pav_scalar_reg_offset(dst, width, i);

  if (op == nir_texop_query_levels) {
    // The level count is component 3; a surface whose width reads 0 has none.
    pav_scalar_builder_mov(b, pav_scalar_reg_null_d(), comp[0])->cond_mod = PAV_CONDITIONAL_NZ;
    const pav_scalar_reg t = pav_scalar_builder_vgrf(b, PAV_TYPE_D);
    // Channels whose flag was set by the move above keep the level count and the others take 0, so
    // no instruction that writes the flag may come between the two.
    pav_scalar_builder_emit_2src(b, PAV_OPCODE_SEL, t, comp[3], imm_d(0))->predicate =
        PAV_PREDICATE_NORMAL;
    comp[0] = t;
  } else if (op == nir_texop_txs && devinfo->ver <= 6 && n >= 3) {
    // These generations report depth 0 for a single-layer surface.
    const pav_scalar_reg t = pav_fs_vgrf_for_type(s->visitor, glsl_int_type());
    // The GE condition makes this a maximum: depth 0 becomes 1, and depth 6 stays 6.
    pav_scalar_builder_minmax(b, t, comp[2], imm_d(1), PAV_CONDITIONAL_GE);
    comp[2] = t;
  }
  if (sparse) // the residency bits are in the first channel
    comp[n - 1] = pav_scalar_reg_component(comp[n - 1], 0);

  // Copies from the comp array, not straight from dst, so that the replaced components take
  // effect.
  pav_scalar_builder_load_payload(b, pav_fs_nir_def_reg(s, const_cast<nir_value *>(&tex->def)),
                                  comp, n, 0);
}
