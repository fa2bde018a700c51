// The vec4 translation of texture instructions: the parameters written into consecutive message
// registers from m2 on, the sampler message of a virtual texture opcode, and the fix-ups around
// it (the multisample control fetch, the layer count of txs, the level count of query_levels).
// A plain lookup goes out as an explicit-level lookup: vertex-pipeline stages have no
// derivatives.
#include "compiler/ir/nir_info.h"
#include "korva/backend/isa/pav_native_insn.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/vec4/translate/pav_vec4_translate.h"

namespace {

// Both base_mrf and the first parameter register are computed from this, so the moves and the
// message that reads them shift together.
constexpr unsigned kFirstMrf = 2;


// Message register r with the write mask, of the type.
pav_vec4_dst mrf(unsigned r, unsigned mask, unsigned type) {
  return pav_vec4_dst_from_reg_type(PAV_MESSAGE_REGISTER_FILE, r, type, mask);
}

pav_vec4_src swizzled(pav_vec4_src s, unsigned swizzle) {
  // The new swizzle is composed with the one the source already has, not put in its place. A
  // swizzle is four 2-bit fields, hence the 8-bit mask.
  s.swizzle = pav_vec4_swizzle_compose(swizzle, s.swizzle) & 0xff;
  return s;
}

void mov(pav::vec4_visitor *v, const pav_vec4_dst &dst, const pav_vec4_src &src) {
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, dst, src);
}

// A zero immediate of the type.
pav_vec4_src zero_of(unsigned type) {
  // Zero has the same bits as an integer and as a float, so changing the type is enough and no
  // conversion is needed.
  pav_vec4_src z = pav_vec4_imm_d(0);
  z.type = type;
  return z;
}

// Moves the coordinate into the channels of its components of message register r and zero
// into the others.
void emit_coordinate(pav::vec4_visitor *v, unsigned r, const pav_vec4_src &coord, unsigned n) {
  // For n = 2 the mask is 3: xy take the coordinate and the second move zeroes zw (mask 12). With
  // n = 4 nothing is left to zero. A parameter that shares this register, such as a level in w,
  // has to be moved after this call or the zero would overwrite it.
  const unsigned mask = pav_vec4_low_mask(n);
  mov(v, mrf(r, mask, coord.type), coord);
  if (mask != 15u)
    mov(v, mrf(r, 15u & ~mask, coord.type), zero_of(coord.type));
}

[[noreturn]] void untranslatable(const pav::vec4_visitor *v, const char *what) {
  pav_vec4_internal_error(v, what);
}

} // namespace

pav_vec4_src pav_vec4_visitor_emit_mcs_fetch(pav::vec4_visitor *v, const glsl_type *coord_type,
                                             const pav_vec4_src &coord,
                                             const pav_vec4_src &surface) {
  const pav_vec4_dst dst = pav_vec4_dst_for_type(v, glsl_uint_vector_of_size(4));
  // Built as a mov without a source and then turned into the fetch. It joins the instruction list
  // only at the emit below, after the coordinate move whose result it reads.
  pav_vec4_insn *fetch = pav_vec4_make_mov(v, dst, pav_vec4_bad_src());
  fetch->opcode = PAV_OPCODE_TXF_MCS;
  fetch->base_mrf = int8_t(kFirstMrf);
  fetch->src[1] = surface;
  fetch->src[2] = pav_vec4_imm_ud(0);
  // The coordinate in m2 is the whole message; there is no header.
  fetch->mlen = 1;
  pav_vec4_src c = coord;
  c.type = pav_reg_type_for_glsl_base(coord_type);
  emit_coordinate(v, kFirstMrf, c, coord_type->vector_elements);
  pav_vec4_visitor_emit(v, fetch);
  return pav_vec4_src_from_dst(dst);
}

namespace pav {

// Works in a fixed order: operands are collected by source type, the opcode is chosen, the message
// is built but held back, the parameter moves are emitted, and only then the message itself. Any
// fix-up of the result follows it.
void vec4_visitor::translate_texture(nir_tex_insn *tex) {
  const unsigned op = tex->op;
  // Unsupported operations stop here before anything is emitted. The cases without a break rely on
  // untranslatable never returning, and the opcode switch further down relies on this list for its
  // default to mean samples_identical alone.
  switch (op) {
  case nir_texop_txb:
    untranslatable(this, "a txb");
  case nir_texop_lod:
    untranslatable(this, "a lod query");
  case nir_texop_txf_ms_fb:
    untranslatable(this, "a txf_ms_fb");
  case nir_texop_txf_ms_mcs_korva:
    untranslatable(this, "a txf_ms_mcs_korva");
  case nir_texop_tex: case nir_texop_txl: case nir_texop_txd: case nir_texop_txf:
  case nir_texop_txf_ms: case nir_texop_txs: case nir_texop_query_levels:
  case nir_texop_texture_samples: case nir_texop_tg4: case nir_texop_samples_identical:
    break;
  default:
    untranslatable(this, "a texture operation outside the vec4 table");
  }

  pav_vec4_src texture = pav_vec4_imm_ud(tex->texture_index);
  pav_vec4_src sampler = pav_vec4_imm_ud(tex->sampler_index);
  pav_vec4_dst dest = pav_vec4_visitor_get_dst(this, &tex->def);
  dest.type = pav_reg_type_for_nir_alu_type(devinfo, uint8_t(tex->dest_type));

  // Operands start in the bad file, and later code tests for that to learn whether the instruction
  // had such a source.
  pav_vec4_src coord = pav_vec4_bad_src(), comparator = pav_vec4_bad_src(), offset_value = pav_vec4_bad_src();
  pav_vec4_src lod = pav_vec4_bad_src(), lod2 = pav_vec4_bad_src(), sample_index = pav_vec4_bad_src(), mcs = pav_vec4_bad_src();
  const glsl_type *coord_type = nullptr;
  uint32_t offset_word = 0;
  // The txf case below moves lod without testing it, so a buffer lookup gets level 0 here in case
  // it has no level source. A level source found in the loop replaces it.
  if (tex->sampler_dim == GLSL_SAMPLER_DIM_BUF)
    lod = pav_vec4_imm_d(0);
  const bool int_coords =
    op == nir_texop_txf || op == nir_texop_txf_ms || op == nir_texop_samples_identical;

  for (unsigned i = 0; i < tex->num_srcs; i++) {
    const nir_operand *src = &tex->src[i].src;
    const unsigned n = nir_tex_src_component_count(tex, i);
    switch (tex->src[i].src_type) {
    case nir_tex_src_coord:
      coord = pav_vec4_visitor_get_src(this, src, int_coords ? PAV_TYPE_D : PAV_TYPE_F, n);
      coord_type = int_coords ? glsl_int_vector_of_size(n) : glsl_float_vector_of_size(n);
      break;
    case nir_tex_src_comparator:
      comparator = pav_vec4_visitor_get_src(this, src, PAV_TYPE_F, 1);
      break;
    case nir_tex_src_offset: {
      uint32_t bits = 0;
      // A constant offset is packed into the word that travels in the message header. One that is
      // not constant stays in a register, and for tg4 its presence selects the opcode with an
      // offset parameter.
      if (pav_tex_const_offset_bits(tex, i, &bits))
        offset_word |= bits;
      else
        offset_value = pav_vec4_visitor_get_src(this, src, PAV_TYPE_D, 2);
      break;
    }
    case nir_tex_src_lod:
      lod = pav_vec4_visitor_get_src(this, src,
                                     op == nir_texop_txf || op == nir_texop_txs ? PAV_TYPE_D
                                                                                : PAV_TYPE_F,
                                     1);
      break;
    // For txd, lod and lod2 hold the x and y gradients rather than a level, with as many
    // components as the source has.
    case nir_tex_src_ddx:
      lod = pav_vec4_visitor_get_src(this, src, PAV_TYPE_F, n);
      break;
    case nir_tex_src_ddy:
      lod2 = pav_vec4_visitor_get_src(this, src, PAV_TYPE_F, n);
      break;
    case nir_tex_src_ms_index:
      sample_index = pav_vec4_visitor_get_src(this, src, PAV_TYPE_D, 1);
      break;
    // The value replaces the immediate texture index set above; the two are not added. One message
    // addresses one surface, so the index of a live channel is spread to all of them.
    case nir_tex_src_texture_offset:
      texture = pav_vec4_visitor_broadcast_live_channel(
        this, pav_vec4_visitor_get_src(this, src, PAV_TYPE_UD, 1));
      break;
    case nir_tex_src_sampler_offset:
      sampler = pav_vec4_visitor_broadcast_live_channel(
        this, pav_vec4_visitor_get_src(this, src, PAV_TYPE_UD, 1));
      break;
    default:
      untranslatable(this, "a texture source the vec4 path does not take");
    }
  }

  // Done after the loop because sources may come in any order and the fetch needs both coordinate
  // and surface. It also has to precede the moves below, since both messages build their
  // parameters from m2.
  if (op == nir_texop_txf_ms || op == nir_texop_samples_identical) {
    if (devinfo->ver >= 7) {
      if (!coord_type)
        untranslatable(this, "a multisample fetch without a coordinate");
      mcs = pav_vec4_visitor_emit_mcs_fetch(this, coord_type, coord, texture);
    } else {
      mcs = pav_vec4_imm_ud(0);
    }
  }

  if (op == nir_texop_tg4) {
    const unsigned component = tex->tex_flags & NIR_TEX_GATHER_COMPONENT_MASK;
    // The key can redirect component 1 to 2 for a given texture: the field becomes 2 << 16 =
    // 0x20000 instead of 0x10000. The bound of 32 keeps the shift within the mask's width.
    const bool remapped = component == 1 && tex->texture_index < 32 &&
                          (sampler_key->gather_component_remap_mask >> tex->texture_index) & 1;
    offset_word |= (remapped ? 2u : component) << 16;
  }

  unsigned opcode;
  switch (op) {
  case nir_texop_tex: case nir_texop_txl: opcode = PAV_OPCODE_TXL; break;
  case nir_texop_txd: opcode = PAV_OPCODE_TXD; break;
  case nir_texop_txf: opcode = PAV_OPCODE_TXF; break;
  case nir_texop_txf_ms: opcode = PAV_OPCODE_TXF_CMS; break;
  case nir_texop_txs: case nir_texop_query_levels: opcode = PAV_OPCODE_TXS; break;
  case nir_texop_texture_samples: opcode = PAV_OPCODE_SAMPLEINFO; break;
  case nir_texop_tg4:
    opcode = offset_value.file != PAV_BAD_FILE ? PAV_OPCODE_TG4_OFFSET : PAV_OPCODE_TG4;
    break;
  default: // samples_identical: the sample values are never all equal as far as this path knows
    mov(this, dest, pav_vec4_imm_ud(0));
    return;
  }

  // The message gets its own copy of the destination, so dest keeps the mask with which the
  // query_levels move at the end writes.
  pav_vec4_dst msg_dst = dest;
  msg_dst.writemask = PAV_WRITEMASK_XYZW;
  pav_vec4_insn *msg = pav_vec4_make_mov(this, msg_dst, pav_vec4_bad_src());
  msg->opcode = opcode;
  msg->offset = offset_word;
  msg->base_mrf = int8_t(kFirstMrf);
  msg->shadow_compare = comparator.file != PAV_BAD_FILE;
  msg->src[1] = texture;
  msg->src[2] = sampler;
  // The descriptor holds four bits of sampler index: from generation 7 an immediate index of 16
  // or more reaches its sampler through the header's sampler-state pointer, which the generator
  // advances. A register index takes that way on 7.5; 7.0 has at most 16 samplers a stage.
  const bool far_sampler =
    devinfo->ver >= 7 && (sampler.file == PAV_IMMEDIATE_VALUE ? sampler.ud >= 16
                                                               : devinfo->verx10 == 75);
  // Gathers are listed by opcode because component 0 without a constant offset leaves offset_word
  // at 0, which would not ask for a header by itself.
  const bool header = devinfo->ver < 5 || offset_word != 0 || opcode == PAV_OPCODE_TG4 ||
                      opcode == PAV_OPCODE_TG4_OFFSET || opcode == PAV_OPCODE_SAMPLEINFO ||
                      far_sampler;
  msg->header_size = header ? 1 : 0;
  unsigned mlen = msg->header_size;
  // Parameters start at m3 behind a header and at m2 without one. From here mlen grows by one for
  // each further message register used, not for each move.
  const unsigned param = kFirstMrf + msg->header_size;

  if (opcode == PAV_OPCODE_TXS) {
    mov(this, mrf(param, devinfo->ver == 4 ? PAV_WRITEMASK_W : PAV_WRITEMASK_X, lod.type), lod);
    mlen++;
  } else if (opcode == PAV_OPCODE_SAMPLEINFO) {
    // No parameter is written for this message, so its length stays at the one header register.
    msg->dst.writemask = PAV_WRITEMASK_X;
  } else {
    if (coord.file == PAV_BAD_FILE)
      untranslatable(this, "a texture lookup without a coordinate");
    emit_coordinate(this, param, coord, tex->coord_components);
    mlen++;
    const bool has_comparator = comparator.file != PAV_BAD_FILE;
    // The two excluded opcodes place the comparator themselves: txd behind the gradients, the
    // offset gather in w of the coordinate register.
    if (has_comparator && opcode != PAV_OPCODE_TXD && opcode != PAV_OPCODE_TG4_OFFSET) {
      mov(this, mrf(param + 1, PAV_WRITEMASK_X, comparator.type), comparator);
      mlen++;
    }
    switch (opcode) {
    case PAV_OPCODE_TXL:
      // With a comparator the level joins it in y of a register already counted; alone it takes x
      // of a new one. A shadow lookup without a header is thus m2 = coordinate, m3.x = comparator,
      // m3.y = level, with mlen 2.
      if (devinfo->ver >= 5) {
        mov(this, mrf(param + 1, has_comparator ? PAV_WRITEMASK_Y : PAV_WRITEMASK_X, lod.type),
            lod);
        if (!has_comparator)
          mlen++;
      } else {
        // Before generation 5 the level sits in w of the coordinate register, over the zero put
        // there, and adds no length.
        mov(this, mrf(param, PAV_WRITEMASK_W, lod.type), lod);
      }
      break;
    case PAV_OPCODE_TXF:
      mov(this, mrf(param, PAV_WRITEMASK_W, lod.type), lod);
      break;
    case PAV_OPCODE_TXF_CMS:
      mov(this, mrf(param + 1, PAV_WRITEMASK_X, sample_index.type), sample_index);
      if (devinfo->ver >= 7)
        mov(this, mrf(param + 1, PAV_WRITEMASK_Y, PAV_TYPE_UD), swizzled(mcs, PAV_SWIZZLE_XXXX));
      mlen++;
      break;
    case PAV_OPCODE_TXD:
      if (devinfo->ver >= 5) {
        // The gradients are interleaved: reading xxyy under masks xz and yw gives the register
        // ddx.x, ddy.x, ddx.y, ddy.y.
        const unsigned xxyy = pav_swizzle4(0, 0, 1, 1);
        mov(this, mrf(param + 1, PAV_WRITEMASK_X | PAV_WRITEMASK_Z, lod.type), swizzled(lod, xxyy));
        mov(this, mrf(param + 1, PAV_WRITEMASK_Y | PAV_WRITEMASK_W, lod2.type),
            swizzled(lod2, xxyy));
        mlen++;
        if (tex->def.num_components == 3 || has_comparator) {
          mov(this, mrf(param + 2, PAV_WRITEMASK_X, lod.type), swizzled(lod, pav_swizzle4(2, 2, 2, 2)));
          mov(this, mrf(param + 2, PAV_WRITEMASK_Y, lod2.type), swizzled(lod2, pav_swizzle4(2, 2, 2, 2)));
          mlen++;
          if (has_comparator)
            mov(this, mrf(param + 2, PAV_WRITEMASK_Z, comparator.type), comparator);
        }
      } else {
        // Before generation 5 each gradient has a register of its own, so nothing is interleaved.
        mov(this, mrf(param + 1, 7u, lod.type), lod);
        mov(this, mrf(param + 2, 7u, lod2.type), lod2);
        mlen += 2;
      }
      break;
    case PAV_OPCODE_TG4_OFFSET:
      if (has_comparator)
        mov(this, mrf(param, PAV_WRITEMASK_W, comparator.type), comparator);
      mov(this, mrf(param + 1, PAV_WRITEMASK_X | PAV_WRITEMASK_Y, PAV_TYPE_D), offset_value);
      mlen++;
      break;
    default:
      break;
    }
  }
  // The length is known only now, and the message has to follow every move into its registers.
  msg->mlen = uint8_t(mlen);
  pav_vec4_visitor_emit(this, msg);

  if (opcode == PAV_OPCODE_TXS && devinfo->ver < 7) {
    // The layer count of a texture that is not an array reads 0 before generation 7.
    pav_vec4_dst z = msg->dst;
    z.writemask = PAV_WRITEMASK_Z;
    z.type = PAV_TYPE_D;
    // The larger of each value and 1 is taken, written to z alone: a layer count of 0 becomes 1,
    // while 6 stays 6.
    pav_vec4_src all = pav_vec4_src_from_dst(msg->dst);
    all.type = PAV_TYPE_D;
    pav_vec4_visitor_emit_minmax(this, PAV_CONDITIONAL_GE, z, all, pav_vec4_imm_d(1));
  }
  if (op == nir_texop_query_levels) {
    // Every component gets the level count, which the size message returns in w.
    mov(this, dest, swizzled(pav_vec4_src_from_dst(msg->dst), pav_swizzle4(3, 3, 3, 3)));
  }
}

} // namespace pav
