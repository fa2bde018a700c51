// The vec4 tessellation-evaluation visitor: its payload, the pushed and pulled patch inputs,
// the domain coordinates and levels, and the vertex written at the thread's end.
#include "korva/backend/vec4/translate/pav_vec4_tes_visitor.h"

#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_intrinsic_indices.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/vec4/opt/pav_vec4_passes.h"
#include "korva/backend/vec4/ra/pav_vec4_payload.h"
#include "korva/backend/vec4/translate/pav_vec4_translate.h"
#include "korva/backend/vec4/translate/pav_vec4_urb_writes.h"

namespace {

// The tessellation domains of the program data.
constexpr uint32_t kDomainQuads = 0, kDomainIsolines = 2;
// The largest indirect patch offset the URB read can take.
constexpr uint32_t kMaxIndirectOffset = 0x0fffffff;

pav_vec4_src new_uvec4(pav::vec4_visitor *v) {
  return pav_vec4_src_for_type(v, glsl_uint_vector_of_size(4));
}

// The register number is a patch slot, not a real register; pav_vec4_tes_visitor_lay_out_payload
// turns it into a fixed one once the size of the push constants is known.
pav_vec4_src attr_slot(unsigned slot, unsigned type, uint8_t swizzle) {
  pav_vec4_src s = pav_vec4_src_from_type(PAV_ATTR, slot, glsl_float_vector_of_size(4));
  s.type = type;
  s.swizzle = swizzle;
  return s;
}

// Chooses between two routes. A slot known at compile time and below PAV_TES_PUSHED_SLOTS is a
// move from the payload; a higher slot, or one with an indirect offset, costs a URB read.
void translate_input(pav::vec4_tes_visitor *v, nir_intrinsic_insn *in) {
  uint32_t base = uint32_t(nir_intrinsic_base(in));
  const unsigned first = unsigned(nir_intrinsic_component(in));
  pav_vec4_src offset = pav_vec4_visitor_get_indirect_offset(v, in);
  if (offset.file == PAV_BAD_FILE) {
    // A constant offset the lowering left in the source adds to the base.
    const int at = nir_io_offset_src_index(in);
    if (const nir_const_slot *c = nir_value_constant_slots(in->src[at].value))
      base += uint32_t(nir_const_slot_zext(c[0], in->src[at].value->bit_size));
  }
  pav_vec4_dst dest = pav_vec4_visitor_get_dst_typed(v, &in->def, PAV_TYPE_D);
  dest.writemask = pav_vec4_low_mask(in->num_components);

  pav_vec4_src header = v->input_header_reg;
  if (offset.file != PAV_BAD_FILE) {
    const pav_vec4_src clamped = new_uvec4(v);
    // The L condition keeps the smaller of the two, so an offset beyond the limit becomes
    // 0x0fffffff.
    pav_vec4_visitor_emit_minmax(v, PAV_CONDITIONAL_L, pav_vec4_dst_from_src(clamped), offset,
                                 pav_vec4_imm_ud(kMaxIndirectOffset));
    // The sum goes to a new register because the prologue's header is shared by the other pulled
    // reads and must keep its value.
    header = new_uvec4(v);
    pav_vec4_visitor_emit_op2(v, PAV_OPCODE_TES_ADD_INDIRECT_URB_OFFSET,
                              pav_vec4_dst_from_src(header), v->input_header_reg, clamped);
  } else if (base < PAV_TES_PUSHED_SLOTS) {
    pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, dest, attr_slot(base, PAV_TYPE_D, pav_vec4_swizzle_from_component(first)));
    uint32_t &read_length = v->prog_info->urb_read_length;
    // The length counts pairs of slots and grows to cover the highest one used: slot 5 needs 5 / 2
    // + 1 = 3 units, and slot 23, the last that can be pushed, needs 12. The payload layout reads
    // this length, so it must run after the inputs are translated.
    if (base / 2 + 1 > read_length)
      read_length = base / 2 + 1;
    return;
  }
  pav_vec4_src temp = pav_vec4_src_for_type(v, glsl_int_vector_of_size(4));
  pav_vec4_insn *read =
    pav_vec4_visitor_emit_op1(v, PAV_OPCODE_URB_READ, pav_vec4_dst_from_src(temp), header);
  // The base goes in the message as a constant offset, while the header carries the per-slot part,
  // including the indirect offset if there is one.
  read->urb_write_flags = PAV_URB_WRITE_PER_SLOT_OFFSET;
  read->offset = base;
  read->mlen = 1;
  read->base_mrf = -1;
  // Shifts the value down to x: with first at 1, the x channel of dest takes y of the slot.
  temp.swizzle = pav_vec4_swizzle_from_component(first);
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, dest, temp);
}

} // namespace

void pav_vec4_tes_visitor_init(pav::vec4_tes_visitor *v, const pav_compiler *compiler,
                               const pav_compile_request *request, const pav_tes_program_key *key,
                               pav_tes_program_info *prog_data, nir_shader_ir *shader,
                               bool debug_enabled) {
  pav_vec4_visitor_init(v, compiler, request, &key->base.sampler, &prog_data->base, shader, false,
                        debug_enabled);
  // Bad until the prologue makes it; pulled inputs translated before then would have no header to
  // read through.
  v->input_header_reg = pav_vec4_bad_src();
  v->tes_prog_info = prog_data;
}

void pav_vec4_tes_visitor_lay_out_payload(pav::vec4_tes_visitor *v) {
  const int first = pav_vec4_layout_push_constants(v, 2);
  // Replaces every patch slot source by the payload register that holds it, keeping its type and
  // swizzle.
  pav_vec4_for_each_insn_safe(v, [&](pav_bblock *, pav_vec4_insn *insn) {
    for (pav_vec4_src &s : insn->src) {
      if (s.file != PAV_ATTR)
        continue;
      // A slot is 16 bytes, so the byte offset adds whole slots, and two slots share a register.
      // If the constants end at register 4, slot 5 is the upper half of register 4 + 2 = 6. The
      // vertical stride of 0 makes both vertices of the thread read the same four values, as patch
      // inputs belong to the patch and not to a vertex.
      const unsigned slot = s.nr + s.offset / 16;
      pav_vec4_src_set_fixed(&s, pav_reg(PAV_GENERAL_REGISTER_FILE, unsigned(first) + slot / 2,
                                         (slot % 2) * 16, s.type, PAV_VSTRIDE_0, PAV_WIDTH_4,
                                         PAV_HSTRIDE_1, s.swizzle, PAV_WRITEMASK_XYZW));
    }
  });
  // Two slots a register: the pushed inputs take one register per unit of the read length.
  v->first_free_grf = first + int(v->prog_info->urb_read_length);
}

// Makes the header once, ahead of the body, so that each pulled read can use it or derive its own
// from it.
void pav_vec4_tes_visitor_emit_prologue(pav::vec4_tes_visitor *v) {
  v->input_header_reg = new_uvec4(v);
  pav_vec4_visitor_emit_op_dst(v, PAV_OPCODE_TES_CREATE_INPUT_READ_HEADER,
                               pav_vec4_dst_from_src(v->input_header_reg));
  v->current_note = nullptr;
}

// The vertex goes out with the vertex shader's write opcode. The complete write also carries the
// end-of-thread flag, so it must be the last message; earlier writes of a longer vertex carry no
// flags.
pav_vec4_insn *pav_vec4_tes_visitor_make_urb_write(pav::vec4_tes_visitor *v, bool complete) {
  pav_vec4_insn *insn = pav_vec4_visitor_emit_op0(v, PAV_OPCODE_VS_URB_WRITE);
  insn->urb_write_flags = complete ? PAV_URB_WRITE_EOT | PAV_URB_WRITE_COMPLETE : 0;
  return insn;
}

void pav_vec4_tes_visitor_translate_intrinsic(pav::vec4_tes_visitor *v, nir_intrinsic_insn *in) {
  switch (in->intrinsic) {
  case nir_intrinsic_load_tess_coord: {
    const pav_vec4_dst dest = pav_vec4_visitor_get_dst_typed(v, &in->def, PAV_TYPE_F);
    // The coordinates arrive in register 1 of the payload, ahead of the push constants, so no slot
    // is read.
    pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, dest,
                              pav_vec4_src_from_hw_reg(pav_vec8_reg(PAV_GENERAL_REGISTER_FILE, 1, 0)));
    break;
  }
  case nir_intrinsic_load_tess_level_outer: {
    const pav_vec4_dst dest = pav_vec4_visitor_get_dst_typed(v, &in->def, PAV_TYPE_F);
    // The levels are stored in reverse, so the first outer level is in w and the swizzle 3, 2, 1,
    // 0 turns them round. Isolines have two, kept in order in z and w.
    const uint8_t swizzle = v->tes_prog_info->domain == kDomainIsolines ? pav_swizzle4(2, 3, 2, 3)
                                                                         : pav_swizzle4(3, 2, 1, 0);
    pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, dest, attr_slot(1, PAV_TYPE_F, swizzle));
    break;
  }
  case nir_intrinsic_load_tess_level_inner: {
    const pav_vec4_dst dest = pav_vec4_visitor_get_dst_typed(v, &in->def, PAV_TYPE_F);
    // Quads keep their two inner levels reversed in w and z of slot 0. The other domains read x of
    // slot 1, the channel that the three outer levels of a triangle leave free.
    const pav_vec4_src level = v->tes_prog_info->domain == kDomainQuads
                                 ? attr_slot(0, PAV_TYPE_F, pav_swizzle4(3, 2, 1, 0))
                                 : attr_slot(1, PAV_TYPE_F, pav_swizzle4(0, 0, 0, 0));
    pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, dest, level);
    break;
  }
  case nir_intrinsic_load_primitive_id:
    pav_vec4_visitor_emit_op_dst(v, PAV_OPCODE_TES_GET_PRIMITIVE_ID,
                                 pav_vec4_visitor_get_dst_typed(v, &in->def, PAV_TYPE_UD));
    break;
  case nir_intrinsic_load_input:
  case nir_intrinsic_load_per_vertex_input:
    translate_input(v, in);
    break;
  default:
    // Qualified so that the base version runs; the virtual call would lead straight back here.
    v->vec4_visitor::translate_intrinsic(in);
    break;
  }
}

namespace pav {

void vec4_tes_visitor::translate_intrinsic(nir_intrinsic_insn *insn) {
  pav_vec4_tes_visitor_translate_intrinsic(this, insn);
}
void vec4_tes_visitor::lay_out_payload() { pav_vec4_tes_visitor_lay_out_payload(this); }
void vec4_tes_visitor::emit_prologue() { pav_vec4_tes_visitor_emit_prologue(this); }
// The outputs gathered by the body are written here as one vertex, and the last of those writes
// ends the thread.
void vec4_tes_visitor::emit_thread_finish() { pav_vec4_visitor_write_vertex(this); }
// Adds nothing to the header register it is given.
void vec4_tes_visitor::build_urb_header(pav_vec4_dst) {}
pav_vec4_insn *vec4_tes_visitor::make_urb_write(bool complete) {
  return pav_vec4_tes_visitor_make_urb_write(this, complete);
}

} // namespace pav
