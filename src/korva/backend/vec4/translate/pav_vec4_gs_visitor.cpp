// The vec4 geometry-shader visitor: its payload, the prologue, vertex emission with the
// control-data bits, the control-data header writes and the thread end.
#include "korva/backend/vec4/translate/pav_vec4_gs_visitor.h"

#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_intrinsic_indices.h"
#include "compiler/ir/nir_op_info.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/vec4/opt/pav_vec4_passes.h"
#include "korva/backend/vec4/ra/pav_vec4_payload.h"
#include "korva/backend/vec4/translate/pav_vec4_translate.h"
#include "korva/backend/vec4/translate/pav_vec4_urb_writes.h"

namespace {

// Register size in bytes. It splits a source's byte offset into whole registers and a remainder
// within one.
constexpr unsigned REG_BYTES = 32;

pav_vec4_dst dst_of(const pav_vec4_src &s) { return pav_vec4_dst_from_src(s); }

pav_vec4_dst r0_dst() {
  return pav_vec4_dst_from_hw_reg(pav_retype(pav_vec8_reg(PAV_GENERAL_REGISTER_FILE, 0, 0), PAV_TYPE_UD));
}

template <typename T> T retyped(T r, unsigned type) {
  r.type = type;
  return r;
}

// Reads the first constant slot only, zero-extended from the value's own bit size and cut to 32
// bits. When the operand isn't constant it returns false and leaves *value untouched, so callers
// must test the result before using it.
bool const_value(const nir_operand *src, uint32_t *value) {
  const nir_const_slot *slots = nir_value_constant_slots(src->value);
  if (!slots)
    return false;
  *value = uint32_t(nir_const_slot_zext(slots[0], src->value->bit_size));
  return true;
}

} // namespace

pav_vec4_src pav_vec4_gs_new_uint(pav::vec4_visitor *v) {
  return pav_vec4_src_for_type(v, glsl_uint_type());
}

pav_vec4_dst pav_vec4_gs_ud_null() {
  return pav_vec4_dst_from_hw_reg(pav_retype(pav_null_reg(), PAV_TYPE_UD));
}

pav_vec4_src pav_vec4_gs_r0() {
  return pav_vec4_src_from_hw_reg(
    pav_retype(pav_vec8_reg(PAV_GENERAL_REGISTER_FILE, 0, 0), PAV_TYPE_UD));
}

pav_vec4_dst pav_vec4_gs_mrf_ud(unsigned nr) {
  return pav_vec4_dst_from_reg_type(PAV_MESSAGE_REGISTER_FILE, nr, PAV_TYPE_UD, PAV_WRITEMASK_XYZW);
}

// Sets no_mask so the instruction writes its channels whatever the execution mask says. It returns
// the same instruction, which lets it wrap an emit call in place.
pav_vec4_insn *pav_vec4_forced(pav_vec4_insn *insn) {
  insn->no_mask = 1;
  return insn;
}

// Both per-thread registers start as bad sources. The prologue gives them real ones, so nothing
// that reads the counter or the control bits may be emitted before it. The state and prog_data
// pointers are kept rather than copied and must outlive the visitor.
void pav_vec4_gs_visitor_init(pav::vec4_gs_visitor *v, const pav_compiler *compiler,
                              const pav_compile_request *request,
                              const pav_gs_compile_params *state, pav_gs_program_info *prog_data,
                              nir_shader_ir *shader, bool spills_forbidden, bool debug_enabled) {
  pav_vec4_visitor_init(v, compiler, request, &state->key.base.sampler, &prog_data->base, shader,
                        spills_forbidden, debug_enabled);
  v->vertex_counter = pav_vec4_bad_src();
  v->control_bits = pav_vec4_bad_src();
  v->gs_state = state;
  v->gs_prog_info = prog_data;
}

// ---- Payload -------------------------------------------------------------------------------

unsigned pav_vec4_gs_attribute_slots_per_register(const pav::vec4_gs_visitor *v) {
  return v->gs_prog_info->base.dispatch_mode == 2 /* dual object */ ? 1 : 2;
}

// Rewrites each PAV_ATTR source into a fixed payload register and returns the first register after
// the inputs. Positions are counted in slots, k to a register. With first_reg 2, k 2 and attribute
// 3, the slot is 2 * 2 + 3 = 7, which is register 3 at byte 16. With k 1 the same attribute sits
// in register 5.
int pav_vec4_gs_visitor_map_input_attributes(pav::vec4_gs_visitor *v, int first_reg,
                                             unsigned slots_per_reg) {
  const unsigned k = slots_per_reg;
  pav_vec4_for_each_insn_safe(v, [&](pav_bblock *, pav_vec4_insn *insn) {
    for (pav_vec4_src &s : insn->src) {
      if (s.file != PAV_ATTR)
        continue;
      const unsigned slot = unsigned(first_reg) * k + s.nr + s.offset / REG_BYTES;
      const unsigned size = pav_reg_type_byte_size(s.type);
      // Components per 16-byte half: 4 for types of up to four bytes, 2 for eight-byte types. The
      // region width follows from it.
      const unsigned w = 16 / (size > 4 ? size : 4);
      const unsigned width = w == 4 ? PAV_WIDTH_4 : PAV_WIDTH_2;
      if (k == 2) // two slots a register, both halves reading the same one
        pav_vec4_src_set_fixed(&s, pav_reg(PAV_GENERAL_REGISTER_FILE, slot / 2, (slot % 2) * 16,
                                           s.type, PAV_VSTRIDE_0, width, PAV_HSTRIDE_1,
                                           s.swizzle, PAV_WRITEMASK_XYZW));
      else // one object a half: a split instruction's second half reads from its offset
        pav_vec4_src_set_fixed(&s, pav_reg(PAV_GENERAL_REGISTER_FILE, slot, s.offset % REG_BYTES, s.type,
                                           w == 4 ? PAV_VSTRIDE_4 : PAV_VSTRIDE_2, width,
                                           PAV_HSTRIDE_1, s.swizzle, PAV_WRITEMASK_XYZW));
    }
  });
  // Each vertex takes two slots per unit of read length, the same stride the per-vertex load uses
  // to number its attributes. The register count is rounded up: read length 1 with 3 vertices
  // gives 6 slots, so 3 registers at k 2 or 6 at k 1.
  const unsigned slots = 2 * v->gs_prog_info->base.urb_read_length * v->gs_prog_info->vertices_in;
  return first_reg + int((slots + k - 1) / k);
}

void pav_vec4_gs_visitor_lay_out_payload(pav::vec4_gs_visitor *v) {
  int reg = 1; // g0 is the thread header
  // The primitive id, when included, has to stay in g1, directly after the header, because the
  // load_primitive_id case reads register 1 by number. Push constants and then inputs follow it.
  if (v->gs_prog_info->include_primitive_id)
    reg++;
  reg = pav_vec4_layout_push_constants(v, reg);
  v->first_free_grf =
    pav_vec4_gs_visitor_map_input_attributes(v, reg, pav_vec4_gs_attribute_slots_per_register(v));
}

// ---- Prologue, URB writes and thread end ---------------------------------------------------

void pav_vec4_gs_visitor_emit_prologue(pav::vec4_gs_visitor *v) {
  v->current_note = "clear r0.2";
  // This has to come before any message is built, since each header here starts as a copy of r0
  // and would otherwise carry the old dword 2 along.
  pav_vec4_forced(pav_vec4_visitor_emit_op1(v, PAV_OPCODE_SET_DWORD_2, r0_dst(), pav_vec4_imm_ud(0)));
  v->current_note = "initialize vertex_count";
  v->vertex_counter = pav_vec4_gs_new_uint(v);
  pav_vec4_forced(pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, dst_of(v->vertex_counter), pav_vec4_imm_ud(0)));
  if (v->gs_state->control_data_header_size_bits > 0) {
    v->control_bits = pav_vec4_gs_new_uint(v);
    // A header of up to 32 bits is a single batch, cleared once here. Larger headers are cleared
    // in gs_output_vertex instead, whose batch test also succeeds for vertex 0.
    if (v->gs_state->control_data_header_size_bits <= 32) {
      v->current_note = "initialize control data bits";
      pav_vec4_forced(pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, dst_of(v->control_bits), pav_vec4_imm_ud(0)));
    }
  }
  v->current_note = nullptr;
}

void pav_vec4_gs_visitor_build_urb_header(pav::vec4_gs_visitor *v, pav_vec4_dst mrf) {
  v->current_note = "URB write header";
  const pav_vec4_dst m = retyped(mrf, PAV_TYPE_UD);
  pav_vec4_forced(pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, m, pav_vec4_gs_r0()));
  // The offset depends on the current counter and the size of one vertex, so each vertex gets its
  // own place in the output. It must follow the copy of r0, which would overwrite it.
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_SET_WRITE_OFFSET, m, v->vertex_counter,
                            pav_vec4_imm_ud(v->gs_prog_info->output_vertex_size_hwords));
}

pav_vec4_insn *pav_vec4_gs_visitor_make_urb_write(pav::vec4_gs_visitor *v, bool) {
  pav_vec4_insn *insn = pav_vec4_visitor_emit_op0(v, PAV_OPCODE_GS_URB_WRITE);
  // The per-slot flag makes the write use the offset placed in the header, while insn->offset
  // moves all vertex data past the control-data header. The bool argument has no effect.
  insn->urb_write_flags = PAV_URB_WRITE_PER_SLOT_OFFSET;
  insn->offset = v->gs_prog_info->control_data_header_size_hwords;
  return insn;
}

void pav_vec4_gs_visitor_write_control_data(pav::vec4_gs_visitor *v) {
  const uint32_t header_bits = v->gs_state->control_data_header_size_bits;
  const uint32_t bits_per_vertex = v->gs_state->control_data_bits_per_vertex;
  uint32_t flags = PAV_URB_WRITE_OWORD;
  // The flags grow with the header. Up to 32 bits there is one dword and nothing to select; up to
  // 128 bits a channel mask picks the dword within one oword; beyond that a per-slot offset also
  // picks the oword.
  if (header_bits > 32)
    flags |= PAV_URB_WRITE_USE_CHANNEL_MASKS;
  if (header_bits > 128)
    flags |= PAV_URB_WRITE_PER_SLOT_OFFSET;

  // (vertex - 1) x bits per vertex / 32: the dword of the batch the last vertex belongs to.
  const pav_vec4_src prev = pav_vec4_gs_new_uint(v);
  // Adding 0xffffffff subtracts one by wraparound. The counter is already past the finished batch
  // when this runs, so the last emitted vertex is what identifies the batch.
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_ADD, dst_of(prev), v->vertex_counter,
                            pav_vec4_imm_ud(0xffffffffu));
  const pav_vec4_src dword_index = pav_vec4_gs_new_uint(v);
  // The shift is log2 of the vertices per dword: 5 for one bit per vertex, 4 for two. With two
  // bits and a counter of 17, prev is 16 and the dword index is 1.
  const unsigned bit_length = bits_per_vertex >= 2 ? 2 : 1;
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_SHR, dst_of(dword_index), prev,
                            pav_vec4_imm_ud(6 - bit_length));

  const pav_vec4_dst m1 = pav_vec4_gs_mrf_ud(1);
  pav_vec4_forced(pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, m1, pav_vec4_gs_r0()));
  if (flags & PAV_URB_WRITE_PER_SLOT_OFFSET) {
    // Four dwords an oword: the slot pair of the header holding the dword.
    const pav_vec4_src offset = pav_vec4_gs_new_uint(v);
    pav_vec4_visitor_emit_op2(v, PAV_OPCODE_SHR, dst_of(offset), dword_index, pav_vec4_imm_ud(2));
    pav_vec4_visitor_emit_op2(v, PAV_OPCODE_SET_WRITE_OFFSET, m1, offset, pav_vec4_imm_ud(1));
  }
  if (flags & PAV_URB_WRITE_USE_CHANNEL_MASKS) {
    const pav_vec4_src channel = pav_vec4_gs_new_uint(v);
    // Turns the low two bits of the dword index into a one-hot mask. Dword 5 lies in oword 1,
    // channel 1, so the mask is 1 << 1 = 2.
    pav_vec4_forced(pav_vec4_visitor_emit_op2(v, PAV_OPCODE_AND, dst_of(channel), dword_index, pav_vec4_imm_ud(3)));
    const pav_vec4_src one = pav_vec4_gs_new_uint(v);
    pav_vec4_forced(pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, dst_of(one), pav_vec4_imm_ud(1)));
    const pav_vec4_src channel_mask = pav_vec4_gs_new_uint(v);
    pav_vec4_forced(pav_vec4_visitor_emit_op2(v, PAV_OPCODE_SHL, dst_of(channel_mask), one, channel));
    // Rewrites channel_mask in place, so it has to sit between the shift that makes the mask and
    // the instruction that puts it in the header.
    pav_vec4_visitor_emit_op1(v, PAV_OPCODE_PREPARE_CHANNEL_MASKS, dst_of(channel_mask), channel_mask);
    pav_vec4_visitor_emit_op1(v, PAV_OPCODE_SET_CHANNEL_MASKS, m1, channel_mask);
  }
  pav_vec4_forced(pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, pav_vec4_gs_mrf_ud(2), v->control_bits));
  pav_vec4_insn *write = pav_vec4_visitor_emit_op0(v, PAV_OPCODE_GS_URB_WRITE);
  write->urb_write_flags = flags;
  // The message is two registers long: the header in m1 and the accumulated bits in m2.
  write->base_mrf = 1;
  write->mlen = 2;
}

void pav_vec4_gs_visitor_emit_thread_finish(pav::vec4_gs_visitor *v) {
  // The last batch is still in the accumulator here, because gs_output_vertex writes a batch only
  // when a later vertex opens the next one.
  if (v->gs_state->control_data_header_size_bits > 0) {
    v->current_note = "thread end: emit control data bits";
    pav_vec4_gs_visitor_write_control_data(v);
  }
  v->current_note = "thread end";
  const pav_vec4_dst m1 = pav_vec4_gs_mrf_ud(1);
  // m1 is built afresh from r0, since the control-data write above may have left its own offset
  // and channel masks there.
  pav_vec4_forced(pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, m1, pav_vec4_gs_r0()));
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_SET_VERTEX_COUNT, m1, v->vertex_counter);
  // The ending message is the header alone, carrying the final vertex count.
  pav_vec4_insn *end = pav_vec4_visitor_emit_op0(v, PAV_OPCODE_GS_THREAD_END);
  end->base_mrf = 1;
  end->mlen = 1;
  v->current_note = nullptr;
}

// ---- Vertices, primitives and control data -------------------------------------------------

void pav_vec4_gs_visitor_set_stream_bits(pav::vec4_gs_visitor *v, unsigned stream_id) {
  const pav_vec4_src sid = pav_vec4_gs_new_uint(v);
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, dst_of(sid), pav_vec4_imm_ud(stream_id));
  const pav_vec4_src shift = pav_vec4_gs_new_uint(v);
  // Two bits per vertex, so the shift is twice the vertex's index. For vertex 17 on stream 3 the
  // shift is 34, its low five bits are 2, and the mask becomes 3 << 2 = 12, the second pair of the
  // second batch.
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_SHL, dst_of(shift), v->vertex_counter, pav_vec4_imm_ud(1));
  // The shift count's low five bits place the id within the batch of 32 bits.
  const pav_vec4_src mask = pav_vec4_gs_new_uint(v);
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_SHL, dst_of(mask), sid, shift);
  // The OR can only set bits, so it relies on the pair still being zero from the clear at the
  // start of the batch.
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_OR, dst_of(v->control_bits), v->control_bits, mask);
}

// Emits code for one vertex in a fixed order: flush a full batch, write the vertex data, then
// record the stream id. The counter still holds this vertex's zero-based index, and nothing here
// increments it.
void pav_vec4_gs_visitor_gs_output_vertex(pav::vec4_gs_visitor *v, unsigned stream_id) {
  v->current_note = "emit vertex: safety check";
  // Without transform feedback varyings, a vertex for a nonzero stream produces no instructions at
  // all.
  if (stream_id > 0 && !v->nir->info.has_transform_feedback_varyings) {
    v->current_note = nullptr;
    return;
  }
  const uint32_t header_bits = v->gs_state->control_data_header_size_bits;
  if (header_bits > 32) {
    // A vertex that starts a new batch of 32 bits writes the finished one first (except the
    // first vertex, before which nothing was gathered) and clears the accumulator.
    v->current_note = "emit vertex: emit control data bits";
    // 32 or 16 vertices a batch for one or two bits each. The AND below works as a modulo only
    // because this is a power of two; with 16, the test succeeds at vertices 0, 16 and 32.
    const uint32_t per_batch = 32 / v->gs_state->control_data_bits_per_vertex;
    pav_vec4_insn *test = pav_vec4_visitor_emit_op2(v, PAV_OPCODE_AND, pav_vec4_gs_ud_null(), v->vertex_counter,
                                                    pav_vec4_imm_ud(per_batch - 1));
    test->cond_mod = PAV_CONDITIONAL_Z;
    pav_vec4_visitor_emit(v, pav_vec4_make_if(v, PAV_PREDICATE_NORMAL));
    pav_vec4_visitor_emit(v, pav_vec4_make_cmp(v, pav_vec4_gs_ud_null(), v->vertex_counter, pav_vec4_imm_ud(0),
                                               PAV_CONDITIONAL_NZ));
    pav_vec4_visitor_emit(v, pav_vec4_make_if(v, PAV_PREDICATE_NORMAL));
    // With two bits per vertex and the counter at 16, the write computes prev as 15 and dword 0,
    // the batch just finished. It must come before the clear below, or the gathered bits would be
    // lost.
    pav_vec4_gs_visitor_write_control_data(v);
    pav_vec4_visitor_emit_op0(v, PAV_OPCODE_ENDIF);
    // Placed after the inner ENDIF so that vertex 0 also clears the accumulator, which the
    // prologue leaves unset for headers over 32 bits.
    pav_vec4_forced(pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, dst_of(v->control_bits), pav_vec4_imm_ud(0)));
    pav_vec4_visitor_emit_op0(v, PAV_OPCODE_ENDIF);
  }
  v->current_note = "emit vertex: vertex data";
  pav_vec4_visitor_write_vertex(v);
  // This has to follow the flush above, or the new vertex's bits would land in the previous batch.
  // Stream 0 needs no code because its pair is already zero.
  if (header_bits > 0 && v->gs_prog_info->control_data_format == 1) {
    v->current_note = "emit vertex: Stream control data bits";
    if (stream_id != 0)
      pav_vec4_gs_visitor_set_stream_bits(v, stream_id);
  }
  v->current_note = nullptr;
}

void pav_vec4_gs_visitor_gs_finish_primitive(pav::vec4_gs_visitor *v, unsigned) {
  // Cut bits are recorded only for format 0; format 1 uses the same accumulator for stream ids.
  // The stream argument is ignored.
  if (v->gs_prog_info->control_data_format != 0 || v->gs_state->control_data_header_size_bits == 0)
    return;
  // Cut bit (vertices emitted - 1) of the batch; before the first vertex that is bit 31.
  const pav_vec4_src one = pav_vec4_gs_new_uint(v);
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, dst_of(one), pav_vec4_imm_ud(1));
  const pav_vec4_src prev = pav_vec4_gs_new_uint(v);
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_ADD, dst_of(prev), v->vertex_counter,
                            pav_vec4_imm_ud(0xffffffffu));
  const pav_vec4_src mask = pav_vec4_gs_new_uint(v);
  // After 5 vertices this sets bit 4. After 40, prev is 39 and its low five bits give bit 7 of the
  // second batch. After exactly 32 it sets bit 31 of the first batch, which is still in the
  // accumulator because flushing waits for the next vertex.
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_SHL, dst_of(mask), one, prev);
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_OR, dst_of(v->control_bits), v->control_bits, mask);
}

// ---- Intrinsics ----------------------------------------------------------------------------

void pav_vec4_gs_visitor_translate_intrinsic(pav::vec4_gs_visitor *v, nir_intrinsic_insn *in) {
  switch (in->intrinsic) {
  case nir_intrinsic_load_per_vertex_input: {
    uint32_t vertex = 0, offset = 0;
    // Vertex index and offset must both be compile-time constants, since the attribute number is
    // worked out here and not by emitted code.
    if (!const_value(&in->src[0], &vertex) || !const_value(&in->src[1], &offset))
      pav_vec4_internal_error(v, "an indirect geometry input load");
    // Attributes are numbered vertex by vertex. With read length 2, vertex 1, base 3 and offset 0,
    // this gives 2 * 2 * 1 + 3 = 7. pav_vec4_gs_visitor_map_input_attributes later turns the
    // number into a payload register.
    const uint32_t attr =
      2 * v->gs_prog_info->base.urb_read_length * vertex + uint32_t(nir_intrinsic_base(in)) + offset;
    pav_vec4_src src =
      pav_vec4_src_from_type(PAV_ATTR, attr, glsl_int_vector_of_size(in->num_components));
    // Starts the swizzle at the intrinsic's component, while the write mask below limits the copy
    // to the components asked for.
    src.swizzle = pav_vec4_swizzle_from_component(unsigned(nir_intrinsic_component(in)));
    pav_vec4_dst dest = pav_vec4_visitor_get_dst_typed(v, &in->def, src.type);
    dest.writemask = pav_vec4_low_mask(in->num_components);
    pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, dest, src);
    break;
  }
  case nir_intrinsic_emit_vertex_with_counter:
    // From here on the counter is the shader's own operand, replacing the register the prologue
    // set to zero. It must be assigned before the call, which reads it for the batch test and the
    // URB offset.
    v->vertex_counter = retyped(pav_vec4_visitor_get_src_int(v, &in->src[0], 1), PAV_TYPE_UD);
    v->gs_output_vertex(unsigned(nir_intrinsic_stream_id(in)));
    break;
  case nir_intrinsic_end_primitive_with_counter:
    v->vertex_counter = retyped(pav_vec4_visitor_get_src_int(v, &in->src[0], 1), PAV_TYPE_UD);
    v->gs_finish_primitive(unsigned(nir_intrinsic_stream_id(in)));
    break;
  case nir_intrinsic_set_vertex_and_primitive_count:
    // Emits no message itself. It only records the final count, which emit_thread_finish puts in
    // the last header, so it has to be translated before the thread end.
    v->vertex_counter = retyped(pav_vec4_visitor_get_src_int(v, &in->src[0], 1), PAV_TYPE_UD);
    break;
  case nir_intrinsic_load_primitive_id: {
    const pav_vec4_dst dest = pav_vec4_visitor_get_dst_typed(v, &in->def, PAV_TYPE_D);
    pav_vec4_visitor_emit_op1(
      v, PAV_OPCODE_MOV, dest,
      pav_vec4_src_from_hw_reg(pav_retype(pav_vec4_reg(PAV_GENERAL_REGISTER_FILE, 1, 0), PAV_TYPE_D)));
    break;
  }
  case nir_intrinsic_load_invocation_id: {
    const pav_vec4_dst dest = pav_vec4_visitor_get_dst_typed(v, &in->def, PAV_TYPE_D);
    // With a single invocation the id can only be 0, so a constant replaces the instance id read.
    if (v->gs_prog_info->invocations > 1)
      pav_vec4_visitor_emit_op_dst(v, PAV_OPCODE_GET_INSTANCE_ID, dest);
    else
      pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, dest, pav_vec4_imm_ud(0));
    break;
  }
  default:
    // The qualified name calls the base class version directly. An unqualified call would come
    // back to this function through the override below and recurse without end.
    v->vec4_visitor::translate_intrinsic(in);
    break;
  }
}

namespace pav {

// The members below only forward to the free functions above, so changes in behaviour belong
// there.
void vec4_gs_visitor::translate_intrinsic(nir_intrinsic_insn *insn) {
  pav_vec4_gs_visitor_translate_intrinsic(this, insn);
}
void vec4_gs_visitor::lay_out_payload() { pav_vec4_gs_visitor_lay_out_payload(this); }
void vec4_gs_visitor::emit_prologue() { pav_vec4_gs_visitor_emit_prologue(this); }
void vec4_gs_visitor::emit_thread_finish() { pav_vec4_gs_visitor_emit_thread_finish(this); }
void vec4_gs_visitor::build_urb_header(pav_vec4_dst mrf) {
  pav_vec4_gs_visitor_build_urb_header(this, mrf);
}
pav_vec4_insn *vec4_gs_visitor::make_urb_write(bool complete) {
  return pav_vec4_gs_visitor_make_urb_write(this, complete);
}
void vec4_gs_visitor::gs_output_vertex(unsigned stream_id) {
  pav_vec4_gs_visitor_gs_output_vertex(this, stream_id);
}
void vec4_gs_visitor::gs_finish_primitive(unsigned stream_id) {
  pav_vec4_gs_visitor_gs_finish_primitive(this, stream_id);
}

} // namespace pav
