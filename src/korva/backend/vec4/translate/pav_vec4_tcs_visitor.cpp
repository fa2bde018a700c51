// The vec4 tessellation-control visitor: the instance id, the URB reads of input vertices and
// outputs, the output writes, the barrier, and the thread end that releases the input vertices.
#include "korva/backend/vec4/translate/pav_vec4_tcs_visitor.h"

#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_intrinsic_indices.h"
#include "compiler/ir/shader_enums.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/vec4/ra/pav_vec4_payload.h"
#include "korva/backend/vec4/translate/pav_vec4_translate.h"

namespace {

pav_vec4_src new_uvec4(pav::vec4_visitor *v) {
  return pav_vec4_src_for_type(v, glsl_uint_vector_of_size(4));
}

// A new signed vec4 register read as type.
pav_vec4_src new_vec4_typed(pav::vec4_visitor *v, unsigned type) {
  // The register is allocated as four 32-bit integers whatever the type; setting type changes how
  // the bits are read, not how much room there is.
  pav_vec4_src s = pav_vec4_src_for_type(v, glsl_int_vector_of_size(4));
  s.type = type;
  return s;
}

// A destination for instructions run for their flag result or their message, where no register is
// to be written.
pav_vec4_dst null_of(unsigned type) {
  return pav_vec4_dst_from_hw_reg(pav_retype(pav_null_reg(), type));
}

// Lets the instruction write every channel, including those the execution mask has off. The setup
// of message headers and output data goes through here, since a message takes whole registers and
// a half left unwritten would send stale bits.
pav_vec4_insn *forced(pav_vec4_insn *insn) {
  insn->no_mask = 1;
  return insn;
}

// A URB read of one slot into dst through header, at the base offset.
void urb_read(pav::vec4_visitor *v, const pav_vec4_dst &dst, const pav_vec4_src &header,
              unsigned base_offset) {
  // The header is the whole payload, hence a length of 1; base_mrf at -1 means the payload is the
  // source register itself and not a run of message registers.
  pav_vec4_insn *read = pav_vec4_visitor_emit_op1(v, PAV_OPCODE_URB_READ, dst, header);
  read->offset = base_offset;
  read->mlen = 1;
  read->base_mrf = -1;
}

// dst from temp, channel i reading component i + first.
void move_components(pav::vec4_visitor *v, const pav_vec4_dst &dst, pav_vec4_src temp,
                     unsigned first) {
  // Replaces the swizzle temp came with. For a two-component value at component 2, dst has x and y
  // enabled and they take z and w of temp.
  temp.swizzle = pav_vec4_swizzle_from_component(first);
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, dst, temp);
}

// Two steps: a header built in a register of its own, then the barrier message sent from it. The
// message returns nothing, so its destination is null.
void emit_barrier(pav::vec4_visitor *v) {
  const pav_vec4_src header = new_uvec4(v);
  pav_vec4_visitor_emit_op_dst(v, PAV_OPCODE_TCS_CREATE_BARRIER_HEADER, pav_vec4_dst_from_src(header));
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_BARRIER, null_of(PAV_TYPE_UD), header);
}

uint32_t output_vertices(const pav::vec4_tcs_visitor *v) {
  return v->nir->info.tess.tcs_vertices_out;
}

} // namespace

// A step function that falls as the patch grows, apart from 0 for patches of up to 4 vertices: 3
// vertices give 0, 6 give 5, 9 give 3 and 32 give 1.
uint32_t pav_tcs_patch_threshold(uint32_t input_vertices) {
  if (input_vertices <= 4)
    return 0;
  if (input_vertices <= 6)
    return 5;
  if (input_vertices <= 8)
    return 4;
  if (input_vertices <= 10)
    return 3;
  if (input_vertices <= 14)
    return 2;
  return 1;
}

void pav_vec4_tcs_visitor_init(pav::vec4_tcs_visitor *v, const pav_compiler *compiler,
                               const pav_compile_request *request, const pav_tcs_program_key *key,
                               pav_tcs_program_info *prog_data, nir_shader_ir *shader,
                               bool debug_enabled) {
  pav_vec4_visitor_init(v, compiler, request, &key->base.sampler, &prog_data->base, shader, false,
                        debug_enabled);
  // Both pointers are kept, not copied: the thread end reads input_vertices through the key and
  // instances through the program data, so both must outlive the translation.
  v->tcs_key = key;
  v->tcs_prog_info = prog_data;
  // Bad until the prologue makes the register, which has to happen before the body is translated
  // because load_invocation_id copies from it.
  v->invocation_id_reg = pav_vec4_bad_src();
}

void pav_vec4_tcs_visitor_lay_out_payload(pav::vec4_tcs_visitor *v) {
  // Inputs are read by message and not pushed, so nothing follows the constants and the register
  // after them is the first free one.
  v->first_free_grf = pav_vec4_layout_push_constants(v, 5);
}

void pav_vec4_tcs_visitor_emit_prologue(pav::vec4_tcs_visitor *v) {
  v->invocation_id_reg = pav_vec4_src_for_type(v, glsl_uint_type());
  pav_vec4_visitor_emit_op_dst(v, PAV_OPCODE_TCS_GET_INSTANCE_ID,
                               pav_vec4_dst_from_src(v->invocation_id_reg));
  // With an odd vertex count the last instance's second half has no vertex: it skips the body.
  if (output_vertices(v) % 2) {
    // Compared per half: with 3 output vertices the second instance holds ids 2 and 3, and 2 < 3
    // lets the first half in while the other stays out. The IF is left open around the whole body;
    // the thread finish closes it under the same parity test, so the two tests must stay alike.
    pav_vec4_visitor_emit(v, pav_vec4_make_cmp(v, null_of(PAV_TYPE_D), v->invocation_id_reg,
                                               pav_vec4_imm_ud(output_vertices(v)),
                                               PAV_CONDITIONAL_L));
    pav_vec4_visitor_emit(v, pav_vec4_make_if(v, PAV_PREDICATE_NORMAL));
  }
}

// Closes what the prologue opened, then emits the work that is not part of the body. The ENDIF has
// to come first, or the barrier, the release and the thread end would sit inside the IF that a
// half without a vertex skips.
void pav_vec4_tcs_visitor_emit_thread_finish(pav::vec4_tcs_visitor *v) {
  v->current_note = "thread end";
  if (output_vertices(v) % 2)
    pav_vec4_visitor_emit_op0(v, PAV_OPCODE_ENDIF);
  if (v->devinfo->ver == 7) {
    v->current_note = "release input vertices";
    // Every instance must be done reading its inputs before instance 0 releases them.
    if (v->tcs_prog_info->instances > 1)
      emit_barrier(v);
    // Run for its flag, which is set when the id is zero; the IF below is predicated on it, so the
    // release messages are sent by the instance that holds vertex 0.
    pav_vec4_insn *zero = pav_vec4_visitor_emit_op1(v, PAV_OPCODE_TCS_SRC0_0_1_0_IS_ZERO,
                                                    null_of(PAV_TYPE_D), v->invocation_id_reg);
    zero->cond_mod = PAV_CONDITIONAL_Z;
    pav_vec4_visitor_emit(v, pav_vec4_make_if(v, PAV_PREDICATE_NORMAL));
    const uint32_t inputs = v->tcs_key->input_vertices;
    // Unrolled at compile time, one message for each pair of input vertices. The last operand is 1
    // when the vertex has no partner: 3 inputs give (0, 0) and (2, 1), while 4 inputs give (0, 0)
    // and (2, 0).
    for (uint32_t i = 0; i < inputs; i += 2)
      pav_vec4_visitor_emit_op2(v, PAV_OPCODE_TCS_RELEASE_INPUT,
                                pav_vec4_dst_from_src(new_uvec4(v)), pav_vec4_imm_ud(i),
                                pav_vec4_imm_ud(i + 1 == inputs ? 1 : 0));
    // Ends the instance 0 block before the thread end, which every instance must reach.
    pav_vec4_visitor_emit_op0(v, PAV_OPCODE_ENDIF);
  }
  // Its message is two registers long and starts at message register 14, so it takes 14 and 15.
  pav_vec4_insn *end = pav_vec4_visitor_emit_op0(v, PAV_OPCODE_TCS_THREAD_END);
  end->base_mrf = 14;
  end->mlen = 2;
  v->current_note = nullptr;
}

void pav_vec4_tcs_visitor_write_output(pav::vec4_tcs_visitor *v, const pav_vec4_src &value,
                                       unsigned write_mask, unsigned base_offset,
                                       const pav_vec4_src &indirect_offset) {
  // The header, then the data, in one register pair.
  const pav_vec4_src message = pav_vec4_src_for_array(v, glsl_uint_vector_of_size(4), 2);
  pav_vec4_dst header = pav_vec4_dst_from_src(message);
  header.writemask = PAV_WRITEMASK_XYZW;
  // The write mask travels in the header, not on the instructions: the data move below copies all
  // four channels, and the mask in the message picks those that reach the patch entry.
  forced(pav_vec4_visitor_emit_op2(v, PAV_OPCODE_TCS_SET_OUTPUT_URB_OFFSETS, header,
                                   pav_vec4_imm_ud(write_mask), indirect_offset));
  pav_vec4_dst data = header;
  // One register is 32 bytes, so this is the second register of the pair, directly after the
  // header as the two-register message needs.
  data.offset = uint16_t(data.offset + 32);
  // Taking the type of value makes the move a plain copy; left as the header's unsigned type, a
  // float value would be converted to integer.
  data.type = value.type;
  forced(pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, data, value));
  pav_vec4_insn *write =
    pav_vec4_visitor_emit_op1(v, PAV_OPCODE_TCS_URB_WRITE, null_of(PAV_TYPE_F), message);
  write->offset = base_offset;
  write->mlen = 2;
  write->base_mrf = -1;
}

void pav_vec4_tcs_visitor_read_input(pav::vec4_tcs_visitor *v, const pav_vec4_dst &dst,
                                     const pav_vec4_src &vertex, unsigned base_offset,
                                     unsigned first_component, const pav_vec4_src &indirect_offset) {
  // Typed like dst so that the final move copies bits and converts nothing.
  const pav_vec4_src temp = new_vec4_typed(v, dst.type);
  const pav_vec4_src header = new_uvec4(v);
  forced(pav_vec4_visitor_emit_op2(v, PAV_OPCODE_TCS_SET_INPUT_URB_OFFSETS,
                                   pav_vec4_dst_from_src(header), vertex, indirect_offset));
  urb_read(v, pav_vec4_dst_from_src(temp), header, base_offset);
  // first_component plays no part in this case: whatever component is asked for, each enabled
  // channel of dst gets w. Slot 0 reached with an indirect offset is read like any other slot.
  if (base_offset == 0 && indirect_offset.file == PAV_BAD_FILE) {
    // The header slot: the point size lives in w.
    pav_vec4_src w = temp;
    w.swizzle = pav_swizzle4(3, 3, 3, 3);
    pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, dst, w);
  } else {
    move_components(v, dst, temp, first_component);
  }
}

void pav_vec4_tcs_visitor_read_output(pav::vec4_tcs_visitor *v, const pav_vec4_dst &dst,
                                      unsigned base_offset, unsigned first_component,
                                      const pav_vec4_src &indirect_offset) {
  const pav_vec4_src header = new_uvec4(v);
  // The header names the channels in slot terms, so the mask is moved up by the first component: a
  // vec2 (0x3) at component 2 asks for 0xc.
  forced(pav_vec4_visitor_emit_op2(v, PAV_OPCODE_TCS_SET_OUTPUT_URB_OFFSETS,
                                   pav_vec4_dst_from_src(header),
                                   pav_vec4_imm_ud(dst.writemask << first_component),
                                   indirect_offset));
  // Channel i of dst is component i of the slot here, so the read can land in dst directly;
  // otherwise it goes through a temporary to be shifted down.
  if (first_component == 0) {
    urb_read(v, dst, header, base_offset);
    return;
  }
  const pav_vec4_src temp = new_vec4_typed(v, dst.type);
  urb_read(v, pav_vec4_dst_from_src(temp), header, base_offset);
  move_components(v, dst, temp, first_component);
}

void pav_vec4_tcs_visitor_translate_intrinsic(pav::vec4_tcs_visitor *v, nir_intrinsic_insn *in) {
  switch (in->intrinsic) {
  // The two scopes are handled apart and one intrinsic may ask for both. The base class translates
  // the memory part first, then the threads wait; an execution scope other than workgroup adds no
  // wait.
  case nir_intrinsic_barrier:
    if (nir_intrinsic_memory_scope(in) != SCOPE_NONE)
      v->vec4_visitor::translate_intrinsic(in);
    if (nir_intrinsic_execution_scope(in) == SCOPE_WORKGROUP)
      emit_barrier(v);
    break;
  case nir_intrinsic_load_invocation_id:
    pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV,
                              pav_vec4_visitor_get_dst_typed(v, &in->def, PAV_TYPE_UD),
                              v->invocation_id_reg);
    break;
  case nir_intrinsic_load_primitive_id:
    pav_vec4_visitor_emit_op_dst(v, PAV_OPCODE_TCS_GET_PRIMITIVE_ID,
                                 pav_vec4_visitor_get_dst_typed(v, &in->def, PAV_TYPE_UD));
    break;
  case nir_intrinsic_load_patch_vertices_in:
    // The vertex count is part of the key, so it is an immediate and the compiled program holds
    // for that patch size alone.
    pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV,
                              pav_vec4_visitor_get_dst_typed(v, &in->def, PAV_TYPE_D),
                              pav_vec4_imm_d(int32_t(v->tcs_key->input_vertices)));
    break;
  case nir_intrinsic_load_per_vertex_input: {
    pav_vec4_dst dst = pav_vec4_visitor_get_dst_typed(v, &in->def, PAV_TYPE_D);
    dst.writemask = pav_vec4_low_mask(in->num_components);
    pav_vec4_src vertex = pav_vec4_visitor_get_src_or_imm(v, &in->src[0]);
    // The index is used as unsigned in the header setup, whatever type the source was read with.
    vertex.type = PAV_TYPE_UD;
    pav_vec4_tcs_visitor_read_input(v, dst, vertex, unsigned(nir_intrinsic_base(in)),
                                    unsigned(nir_intrinsic_component(in)),
                                    pav_vec4_visitor_get_indirect_offset(v, in));
    break;
  }
  // Per-patch and per-vertex outputs share one path, as both live in the patch entry: the base and
  // the indirect offset alone give the slot.
  case nir_intrinsic_load_output:
  case nir_intrinsic_load_per_vertex_output: {
    pav_vec4_dst dst = pav_vec4_visitor_get_dst_typed(v, &in->def, PAV_TYPE_D);
    dst.writemask = pav_vec4_low_mask(in->num_components);
    pav_vec4_tcs_visitor_read_output(v, dst, unsigned(nir_intrinsic_base(in)),
                                     unsigned(nir_intrinsic_component(in)),
                                     pav_vec4_visitor_get_indirect_offset(v, in));
    break;
  }
  case nir_intrinsic_store_output:
  case nir_intrinsic_store_per_vertex_output: {
    pav_vec4_src value = pav_vec4_visitor_get_src(v, &in->src[0], PAV_TYPE_F, 4);
    unsigned mask = unsigned(nir_intrinsic_write_mask(in));
    const unsigned c = unsigned(nir_intrinsic_component(in));
    // Moves the value up to its place in the slot. A vec2 at component 2 turns mask 0x3 into 0xc,
    // and shifting the swizzle by two bits per channel makes z read x and w read y; the channels
    // below c are masked off, so what they read does not matter.
    if (c) {
      mask = (mask << c) & 0xf;
      value.swizzle = uint8_t(PAV_SWIZZLE_XYZW << (2 * c));
    }
    // With no channel left to write, no message is sent.
    if (mask)
      pav_vec4_tcs_visitor_write_output(v, value, mask, unsigned(nir_intrinsic_base(in)),
                                        pav_vec4_visitor_get_indirect_offset(v, in));
    break;
  }
  default:
    // The qualified name calls the base version directly; a plain virtual call would come back to
    // this function and recurse without end.
    v->vec4_visitor::translate_intrinsic(in);
    break;
  }
}

namespace pav {

void vec4_tcs_visitor::translate_intrinsic(nir_intrinsic_insn *insn) {
  pav_vec4_tcs_visitor_translate_intrinsic(this, insn);
}
void vec4_tcs_visitor::lay_out_payload() { pav_vec4_tcs_visitor_lay_out_payload(this); }
void vec4_tcs_visitor::emit_prologue() { pav_vec4_tcs_visitor_emit_prologue(this); }
void vec4_tcs_visitor::emit_thread_finish() { pav_vec4_tcs_visitor_emit_thread_finish(this); }
// These two hooks have nothing to build in this stage: outputs are sent by
// pav_vec4_tcs_visitor_write_output as the shader stores them, and the thread finish emits its own
// final message.
void vec4_tcs_visitor::build_urb_header(pav_vec4_dst) {}
pav_vec4_insn *vec4_tcs_visitor::make_urb_write(bool) { return nullptr; }

} // namespace pav
