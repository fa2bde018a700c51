// The vec4 generator's URB and thread-control sequences: URB writes and reads, thread ends, the
// generation-6 geometry messages (FF_SYNC, streamed-vertex-buffer writes), the header arithmetic
// of the geometry and tessellation visitors and two payload helpers. A header register holds
// one URB handle, offset and channel mask per half of the SIMD4x2 thread: dwords 0 and 1, 3 and
// 4, and the masks in dword 5; a <2;2,1> destination writes both halves at once.
#include "korva/backend/isa/pav_eu_emit.h"
#include "korva/backend/isa/pav_eu_send.h"
#include "korva/backend/scalar/gen/pav_scalar_gen.h"
#include "korva/backend/vec4/gen/pav_vec4_gen.h"

namespace {

const char *opcode_name(const pav_eu_codegen *p, unsigned op) { return pav_gen_opcode_name(p->isa, op); }

bool is_imm(const pav_hw_reg &r) { return r.file == PAV_IMMEDIATE_VALUE; }

constexpr unsigned kSwizzleNone = 0, kSwizzleInterleave = 1;
constexpr unsigned kUrbWriteOword = 1, kUrbReadOword = 3;

unsigned base_mrf(const pav_eu_codegen *p, const pav_vec4_insn *insn) {
  if (insn->base_mrf < 0)
    pav_gen_internal_error(p->devinfo, "\"%s\" without a message register", opcode_name(p, insn->opcode));
  return unsigned(insn->base_mrf);
}

uint32_t imm_of(const pav_eu_codegen *p, const pav_vec4_insn *insn, pav_hw_reg r, const char *what) {
  if (!is_imm(r))
    pav_gen_internal_error(p->devinfo, "\"%s\" with %s in a register", opcode_name(p, insn->opcode), what);
  return r.ud;
}

pav_hw_reg g0_ud(unsigned n) { return pav_reg_ud_element(pav_vec8_grf(0, 0), n); }

// n dwords of r from dword `first` on, as a contiguous <n;n,1> UD region.
pav_hw_reg ud_run(pav_hw_reg r, unsigned first, unsigned n) {
  const unsigned width = n == 2 ? PAV_WIDTH_2 : n == 4 ? PAV_WIDTH_4 : PAV_WIDTH_8;
  const unsigned vstride = n == 2 ? PAV_VSTRIDE_2 : n == 4 ? PAV_VSTRIDE_4 : PAV_VSTRIDE_8;
  return pav_suboffset(pav_stride(pav_retype(r, PAV_TYPE_UD), vstride, width, PAV_HSTRIDE_1), first);
}

// A whole register as eight UD channels.
pav_hw_reg ud_reg(pav_hw_reg r) { return ud_run(r, 0, 8); }

// The header sequences: the state pushed, align1 and NoMask, popped at their end.
void begin_header(pav_eu_codegen *p) {
  pav_eu_push_state(p);
  pav_eu_default_access_mode(p, PAV_ALIGN_1);
  pav_eu_default_mask_control(p, 1);
}
// Sequences that run in align1 but keep the instruction's channel enables.
void begin_align1(pav_eu_codegen *p) {
  pav_eu_push_state(p);
  pav_eu_default_access_mode(p, PAV_ALIGN_1);
}
void end_sequence(pav_eu_codegen *p) { pav_eu_pop_state(p); }

// A header register cleared, eight channels.
void clear_header(pav_eu_codegen *p, pav_hw_reg dst) {
  pav_eu_push_state(p);
  pav_eu_default_exec_size(p, 3);
  pav_eu_emit_mov(p, ud_reg(dst), pav_imm_ud(0));
  pav_eu_pop_state(p);
}

// The per-slot offsets of both halves (dwords 0 and 4 of src, or an immediate) into dwords 3
// and 4 of a header.
void set_per_slot_offsets(pav_eu_codegen *p, pav_hw_reg dst, pav_hw_reg offsets) {
  const pav_hw_reg from =
    is_imm(offsets) ? offsets : pav_stride(offsets, PAV_VSTRIDE_4, PAV_WIDTH_1, PAV_HSTRIDE_0);
  pav_eu_emit_mov(p, ud_run(dst, 3, 2), from);
}

// The URB fields of a hand-built message's descriptor.
uint32_t urb_fields(const korva_device_info *d, unsigned opcode, unsigned offset, unsigned swizzle, bool complete,
                    bool per_slot) {
  if (d->ver >= 8)
    return (opcode & 0xf) | (offset & 0x7ff) << 4 | (swizzle & 1) << 15 | uint32_t(per_slot) << 17;
  return (opcode & 7) | (offset & 0x7ff) << 3 | (swizzle & 1) << 14 | uint32_t(complete) << 15 |
         uint32_t(per_slot) << 16;
}

// A URB message built by hand (generation 7 and later): one SEND to the URB with a header.
void urb_send(pav_eu_codegen *p, pav_hw_reg dst, pav_hw_reg payload, unsigned mlen, unsigned rlen, uint32_t fields) {
  const korva_device_info *d = p->devinfo;
  pav_native_insn *send = pav_eu_next_insn(p, PAV_OPCODE_SEND);
  pav_eu_set_dest(p, send, dst);
  pav_eu_set_src0(p, send, payload);
  pav_eu_set_desc_imm(p, send, pav_message_desc(d, mlen, rlen, true) | fields);
  pav_insn_set_sfid(d, send, PAV_SFID_URB);
}

// The URB handle of input vertex v: dword v mod 8 of g(1 + v / 8).
pav_hw_reg input_handle(unsigned v) { return pav_reg_ud_element(pav_vec8_grf(1 + v / 8, 0), v % 8); }

void release_input(pav_eu_codegen *p, const pav_vec4_insn *insn, pav_hw_reg dst, pav_hw_reg vertex,
                   pav_hw_reg single) {
  const korva_device_info *d = p->devinfo;
  const uint32_t v = imm_of(p, insn, vertex, "the vertex index");
  const bool paired = imm_of(p, insn, single, "the pairing") == 0;
  begin_header(p);
  clear_header(p, dst);
  if (v % 8 != 7) {
    pav_eu_emit_mov(p, ud_run(dst, 0, 2), ud_run(pav_vec8_grf(1 + v / 8, 0), v % 8, 2));
  } else {
    // The pair's handles lie in two registers, which one region cannot span.
    pav_eu_emit_mov(p, pav_reg_ud_element(dst, 0), input_handle(v));
    pav_eu_emit_mov(p, pav_reg_ud_element(dst, 1), input_handle(v + 1));
  }
  end_sequence(p);
  urb_send(p, pav_null_reg(), dst, 1, 0,
           urb_fields(d, kUrbReadOword, 0, paired ? kSwizzleInterleave : kSwizzleNone, true, false));
}

bool is_platform_7_0(const korva_device_info *d) {
  return d->platform == KORVA_PLATFORM_MGT || d->platform == KORVA_PLATFORM_LWD;
}

} // namespace

void pav_vec4_gen_tcs_thread_end(pav_eu_codegen *p, const pav_vec4_insn *insn) {
  const unsigned mrf = base_mrf(p, insn);
  const pav_hw_reg m = pav_message_reg(mrf);
  // A header that writes nothing: no channel enabled, the thread's own handle.
  begin_header(p);
  pav_eu_default_exec_size(p, 3);
  pav_eu_emit_mov(p, m, pav_imm_ud(0));
  pav_eu_emit_mov(p, pav_reg_ud_element(m, 5), pav_imm_ud(0x100));
  pav_eu_emit_mov(p, pav_reg_ud_element(m, 0), g0_ud(0));
  pav_eu_emit_mov(p, pav_message_reg(mrf + 1), pav_imm_ud(0));
  end_sequence(p);
  pav_eu_emit_urb_write(p, pav_null_reg(), mrf, m,
                        PAV_URB_WRITE_OWORD | PAV_URB_WRITE_USE_CHANNEL_MASKS | PAV_URB_WRITE_EOT, insn->mlen, 0, 0,
                        kSwizzleNone);
}

void pav_vec4_gen_tcs_instance_id(pav_eu_codegen *p, pav_hw_reg dst) {
  const korva_device_info *d = p->devinfo;
  // The instance field of g0.2, shifted to one above its place: 2i for the first half.
  const uint32_t mask = is_platform_7_0(d) ? 0x7f0000 : 0xfe0000;
  const unsigned shift = is_platform_7_0(d) ? 15 : 16;
  const pav_hw_reg x = pav_reg_ud_element(dst, 0);
  begin_align1(p);
  pav_eu_emit_and(p, x, g0_ud(2), pav_imm_ud(mask));
  pav_eu_emit_shr(p, x, x, pav_imm_ud(shift));
  pav_eu_emit_add(p, pav_reg_ud_element(dst, 4), x, pav_imm_ud(1));
  end_sequence(p);
}

void pav_vec4_gen_tcs_input_urb_offsets(pav_eu_codegen *p, pav_hw_reg dst, pav_hw_reg vertex, pav_hw_reg offset) {
  begin_header(p);
  clear_header(p, dst);
  pav_eu_emit_mov(p, pav_reg_ud_element(dst, 5), pav_imm_ud(0xff00));
  if (is_imm(vertex)) {
    pav_eu_emit_mov(p, ud_run(dst, 0, 2), input_handle(vertex.ud));
  } else {
    // Each half's handle from g1 on, through a0.0: ((index + 8) << 2) bytes.
    const pav_hw_reg a0 = pav_scalar(pav_retype(pav_address_reg(0), PAV_TYPE_UW));
    for (unsigned h = 0; h < 2; h++) {
      const pav_hw_reg index = pav_suboffset(pav_scalar(pav_retype(vertex, PAV_TYPE_UW)), 8 * h);
      pav_eu_emit_add(p, a0, index, pav_imm_uw(8));
      pav_eu_emit_shl(p, a0, a0, pav_imm_uw(2));
      pav_hw_reg handle = pav_scalar(pav_retype(pav_vec1_grf(0, 0), PAV_TYPE_UD));
      handle.address_mode = 1;
      handle.subnr = 0;
      handle.indirect_offset = 0;
      pav_eu_emit_mov(p, pav_reg_ud_element(dst, h), handle);
    }
  }
  if (offset.file != PAV_ARCHITECTURE_REGISTER_FILE)
    set_per_slot_offsets(p, dst, offset);
  end_sequence(p);
}

void pav_vec4_gen_tcs_barrier_header(pav_eu_codegen *p, const pav_program_info *prog_data, pav_hw_reg dst) {
  const korva_device_info *d = p->devinfo;
  if (!prog_data)
    pav_gen_internal_error(d, "a barrier header without the program's data");
  const uint32_t instances = reinterpret_cast<const pav_tcs_program_info *>(prog_data)->instances;
  // The barrier id of g0.2 moved to bits 24-27, the thread count from bit 9 and the enable bit.
  const uint32_t mask = is_platform_7_0(d) ? 0xf000 : 0x1e000;
  const unsigned shift = is_platform_7_0(d) ? 12 : 11;
  const pav_hw_reg x = pav_reg_ud_element(dst, 2);
  begin_header(p);
  clear_header(p, dst);
  pav_eu_emit_and(p, x, g0_ud(2), pav_imm_ud(mask));
  pav_eu_emit_shl(p, x, x, pav_imm_ud(shift));
  pav_eu_emit_or(p, x, x, pav_imm_ud(instances << 9 | 0x8000));
  end_sequence(p);
}

void pav_vec4_gen_ff_sync_set_primitives(pav_eu_codegen *p, pav_hw_reg dst, pav_hw_reg src0, pav_hw_reg src1,
                                         pav_hw_reg src2) {
  const pav_hw_reg x = pav_scalar(dst), a = pav_scalar(src0), b = pav_scalar(src1), t = pav_scalar(src2);
  begin_align1(p);
  pav_eu_emit_and(p, x, a, pav_imm_ud(0xffff));
  pav_eu_emit_shl(p, x, x, pav_imm_ud(16));
  pav_eu_emit_and(p, t, b, pav_imm_ud(0xffff));
  pav_eu_emit_or(p, x, x, t);
  end_sequence(p);
}

void pav_vec4_gen_unpack_flags_simd4x2(pav_eu_codegen *p, pav_hw_reg dst) {
  const pav_hw_reg f0 = pav_flag_reg(0, 0);
  const pav_hw_reg first = pav_scalar(dst), second = pav_suboffset(pav_scalar(dst), 4);
  begin_header(p);
  pav_eu_emit_and(p, first, f0, pav_imm_uw(0xf));
  pav_eu_emit_and(p, second, f0, pav_imm_uw(0xf0));
  pav_eu_emit_shr(p, second, second, pav_imm_uw(4));
  end_sequence(p);
}

void pav_vec4_gen_zero_oob_push_regs(pav_eu_codegen *p, const pav_program_info *prog_data, pav_hw_reg dst,
                                     pav_hw_reg src0) {
  if (!prog_data)
    pav_gen_internal_error(p->devinfo, "\"zero_oob_push_regs\" without the program's data");
  const uint64_t checked = prog_data->range_check_push_regs;
  const unsigned push_start = prog_data->dispatch_grf_start_reg;
  const pav_hw_reg words = pav_retype(dst, PAV_TYPE_W);
  pav_hw_reg masks = pav_retype(dst, PAV_TYPE_D);
  masks.nr += 1;
  // The mask words start at the component src0's swizzle reads first.
  const pav_hw_reg mask_words = pav_suboffset(pav_scalar(pav_retype(src0, PAV_TYPE_W)), 2 * (src0.swizzle & 3));
  begin_header(p);
  for (unsigned group = 0; group < 4; group++) {
    if (((checked >> (16 * group)) & 0xffff) == 0)
      continue;
    // Word j of the sixteen: the group's mask word shifted so that its bit j is the sign bit.
    pav_eu_default_exec_size(p, 3);
    const pav_hw_reg high = pav_stride(pav_suboffset(words, 8), PAV_VSTRIDE_8, PAV_WIDTH_8, PAV_HSTRIDE_1);
    pav_eu_emit_shl(p, high, pav_suboffset(mask_words, group), pav_imm_v(0x01234567));
    pav_eu_emit_shl(p, pav_stride(words, PAV_VSTRIDE_8, PAV_WIDTH_8, PAV_HSTRIDE_1), high, pav_imm_w(8));
    // Dword j of the next two registers: all ones when bit j is set, else 0.
    pav_eu_default_exec_size(p, 4);
    pav_eu_emit_asr(p, pav_stride(masks, PAV_VSTRIDE_16, PAV_WIDTH_16, PAV_HSTRIDE_1),
                    pav_stride(words, PAV_VSTRIDE_16, PAV_WIDTH_16, PAV_HSTRIDE_1), pav_imm_w(15));
    pav_eu_default_exec_size(p, 3);
    for (unsigned i = 16 * group; i < 16 * group + 16; i++) {
      if (!((checked >> i) & 1))
        continue;
      const pav_hw_reg reg = pav_retype(pav_vec8_grf(push_start + i, 0), PAV_TYPE_D);
      pav_eu_emit_and(p, reg, reg, pav_suboffset(pav_scalar(masks), i % 16));
    }
  }
  end_sequence(p);
}

// ---- The opcode switch -------------------------------------------------------------------------

bool pav_vec4_gen_emit_urb(pav_eu_codegen *p, const pav_program_info *prog_data, const pav_vec4_insn *insn,
                           pav_hw_reg dst, const pav_hw_reg *src, pav_vec4_gen_counts *counts) {
  const korva_device_info *d = p->devinfo;
  const unsigned op = insn->opcode;
  const pav_hw_reg null_f = pav_retype(pav_null_reg(), PAV_TYPE_F);
  // The tessellation opcodes and the URB messages built by hand exist from generation 7, the
  // FF_SYNC and streamed-vertex-buffer messages of the geometry thread on generation 6 only.
  switch (op) {
  case PAV_OPCODE_URB_READ:
  case PAV_OPCODE_TCS_URB_WRITE:
  case PAV_OPCODE_TCS_RELEASE_INPUT:
  case PAV_OPCODE_TCS_THREAD_END:
  case PAV_OPCODE_TCS_GET_INSTANCE_ID:
  case PAV_OPCODE_TCS_SET_INPUT_URB_OFFSETS:
  case PAV_OPCODE_TCS_SET_OUTPUT_URB_OFFSETS:
  case PAV_OPCODE_TCS_GET_PRIMITIVE_ID:
  case PAV_OPCODE_TCS_CREATE_BARRIER_HEADER:
  case PAV_OPCODE_TES_GET_PRIMITIVE_ID:
  case PAV_OPCODE_TES_CREATE_INPUT_READ_HEADER:
  case PAV_OPCODE_TES_ADD_INDIRECT_URB_OFFSET:
    if (d->ver < 7)
      pav_gen_internal_error(d, "\"%s\", which needs generation 7", opcode_name(p, op));
    break;
  case PAV_OPCODE_FF_SYNC:
  case PAV_OPCODE_GS_SVB_WRITE:
  case PAV_OPCODE_GS_SVB_SET_DST_INDEX:
  case PAV_OPCODE_GS_FF_SYNC_SET_PRIMITIVES:
    if (d->ver != 6)
      pav_gen_internal_error(d, "\"%s\", which only the generation-6 geometry thread sends", opcode_name(p, op));
    break;
  default: break;
  }

  switch (op) {
  // URB writes and thread ends.
  case PAV_OPCODE_VS_URB_WRITE:
    pav_eu_emit_urb_write(p, null_f, base_mrf(p, insn), pav_retype(pav_vec8_grf(0, 0), PAV_TYPE_F),
                          insn->urb_write_flags, insn->mlen, 0, insn->offset, kSwizzleInterleave);
    break;
  case PAV_OPCODE_GS_URB_WRITE:
    pav_eu_emit_urb_write(p, null_f, base_mrf(p, insn), pav_message_reg(base_mrf(p, insn)), insn->urb_write_flags,
                          insn->mlen, 0, insn->offset, kSwizzleInterleave);
    break;
  case PAV_OPCODE_GS_URB_WRITE_ALLOCATE: {
    const unsigned mrf = base_mrf(p, insn);
    pav_eu_emit_urb_write(p, src[0], mrf, pav_message_reg(mrf), PAV_URB_WRITE_ALLOCATE | PAV_URB_WRITE_COMPLETE,
                          insn->mlen, 1, insn->offset, kSwizzleInterleave);
    // The new URB handle into dword 0: one channel, whatever the channels enabled.
    begin_header(p);
    pav_eu_emit_mov(p, pav_reg_ud_scalar(dst), pav_reg_ud_scalar(src[0]));
    end_sequence(p);
    break;
  }
  case PAV_OPCODE_GS_THREAD_END:
    pav_eu_emit_urb_write(p, null_f, base_mrf(p, insn), pav_message_reg(base_mrf(p, insn)),
                          insn->urb_write_flags | PAV_URB_WRITE_EOT, insn->mlen, 0, 0, kSwizzleInterleave);
    break;
  case PAV_OPCODE_TCS_THREAD_END:
    pav_vec4_gen_tcs_thread_end(p, insn);
    break;

  // URB messages built by hand.
  case PAV_OPCODE_URB_READ:
    urb_send(p, dst, src[0], 1, 1, urb_fields(d, kUrbReadOword, insn->offset, kSwizzleInterleave, false, true));
    break;
  case PAV_OPCODE_TCS_URB_WRITE:
    urb_send(p, null_f, src[0], insn->mlen, 0,
             urb_fields(d, kUrbWriteOword, insn->offset, kSwizzleInterleave, false, true));
    break;
  case PAV_OPCODE_TCS_RELEASE_INPUT:
    release_input(p, insn, dst, src[0], src[1]);
    break;

  // The generation-6 geometry thread.
  case PAV_OPCODE_FF_SYNC: {
    const unsigned mrf = base_mrf(p, insn);
    const pav_hw_reg m = pav_message_reg(mrf);
    begin_header(p);
    pav_eu_emit_mov(p, pav_reg_ud_element(m, 0), pav_reg_ud_scalar(src[1]));
    pav_eu_emit_mov(p, pav_reg_ud_element(m, 1), pav_reg_ud_scalar(src[0]));
    end_sequence(p);
    pav_eu_emit_ff_sync(p, dst, 0, pav_retype(m, PAV_TYPE_UD), true, 1, false);
    // The URB handle it returns goes into the header, the rest of the answer (the streamed-vertex
    // indices) into src1 when that is a register; an immediate src1 takes nothing back.
    begin_header(p);
    pav_eu_emit_mov(p, pav_reg_ud_element(m, 0), pav_reg_ud_scalar(dst));
    if (!is_imm(src[1])) {
      pav_eu_default_exec_size(p, 2);
      pav_eu_emit_mov(p, pav_stride(src[1], PAV_VSTRIDE_4, PAV_WIDTH_4, PAV_HSTRIDE_1),
                      pav_suboffset(pav_stride(dst, PAV_VSTRIDE_4, PAV_WIDTH_4, PAV_HSTRIDE_1), 1));
    }
    end_sequence(p);
    break;
  }
  case PAV_OPCODE_GS_SVB_WRITE: {
    const bool final = insn->sol_final_write;
    pav_eu_push_state(p);
    pav_eu_default_exec_size(p, 2);
    pav_eu_emit_mov(p, pav_stride(dst, PAV_VSTRIDE_4, PAV_WIDTH_4, PAV_HSTRIDE_1),
                    pav_stride(pav_retype(src[0], PAV_TYPE_UD), PAV_VSTRIDE_4, PAV_WIDTH_4, PAV_HSTRIDE_1));
    pav_eu_pop_state(p);
    pav_eu_push_state(p);
    pav_eu_emit_svb_write(p, final ? src[1] : null_f, 1, dst, insn->sol_binding, final);
    // The commit's answer arrives in src1: reading it waits for the write.
    if (final)
      pav_eu_emit_mov(p, src[1], src[1]);
    pav_eu_pop_state(p);
    break;
  }
  case PAV_OPCODE_GS_SVB_SET_DST_INDEX:
    if (insn->sol_vertex > 2)
      pav_gen_internal_error(d, "\"%s\" for vertex %u of a primitive", opcode_name(p, op), unsigned(insn->sol_vertex));
    begin_header(p);
    pav_eu_emit_mov(p, pav_reg_ud_element(dst, 5), pav_reg_ud_element(src[0], insn->sol_vertex));
    end_sequence(p);
    return true;
  case PAV_OPCODE_GS_FF_SYNC_SET_PRIMITIVES:
    pav_vec4_gen_ff_sync_set_primitives(p, dst, src[0], src[1], src[2]);
    return true;

  // Header arithmetic of the geometry visitor.
  case PAV_OPCODE_SET_WRITE_OFFSET: {
    // Dwords 0 and 4 (each half's vertex) times the stride. Generation 6 multiplies a dword by a
    // word only with the dword in source 1, the later ones only with it in source 0.
    const pav_hw_reg to = pav_suboffset(pav_stride(dst, PAV_VSTRIDE_2, PAV_WIDTH_2, PAV_HSTRIDE_1), 3);
    const pav_hw_reg vertices = pav_stride(src[0], PAV_VSTRIDE_8, PAV_WIDTH_2, PAV_HSTRIDE_4);
    const pav_hw_reg stride = pav_retype(src[1], PAV_TYPE_UW);
    if (d->ver == 6 && is_imm(stride))
      pav_gen_internal_error(d, "\"%s\" with an immediate stride, which generation 6 cannot multiply by",
                             opcode_name(p, op));
    begin_header(p);
    if (is_imm(src[0]) && is_imm(stride)) {
      // Copy propagation hands a constant vertex count on; no multiply takes two immediates,
      // so the product is moved.
      pav_eu_emit_mov(p, to, pav_imm_ud(src[0].ud * (stride.ud & 0xffff)));
    } else if (d->ver == 6)
      pav_eu_emit_mul(p, to, stride, vertices);
    else
      pav_eu_emit_mul(p, to, vertices, stride);
    end_sequence(p);
    return true;
  }
  case PAV_OPCODE_SET_VERTEX_COUNT:
    begin_header(p);
    pav_eu_emit_mov(p, pav_suboffset(pav_stride(pav_retype(dst, PAV_TYPE_UW), PAV_VSTRIDE_2, PAV_WIDTH_2, PAV_HSTRIDE_1), 4),
                    pav_stride(pav_retype(src[0], PAV_TYPE_UW), PAV_VSTRIDE_8, PAV_WIDTH_1, PAV_HSTRIDE_0));
    end_sequence(p);
    return true;
  case PAV_OPCODE_SET_DWORD_2:
    begin_header(p);
    pav_eu_emit_mov(p, pav_suboffset(pav_scalar(dst), 2), pav_scalar(src[0]));
    end_sequence(p);
    return true;
  case PAV_OPCODE_PREPARE_CHANNEL_MASKS:
    begin_header(p);
    pav_eu_emit_shl(p, pav_reg_ud_element(dst, 4), pav_reg_ud_element(dst, 4), pav_imm_ud(4));
    end_sequence(p);
    return true;
  case PAV_OPCODE_SET_CHANNEL_MASKS: {
    const pav_hw_reg bytes = pav_scalar(pav_retype(src[0], PAV_TYPE_UB));
    begin_header(p);
    pav_eu_emit_or(p, pav_suboffset(pav_scalar(pav_retype(dst, PAV_TYPE_UB)), 21), bytes, pav_suboffset(bytes, 16));
    end_sequence(p);
    return true;
  }
  case PAV_OPCODE_GET_INSTANCE_ID:
    // The first four channels from g0.0, the last four from g0.1.
    begin_align1(p);
    pav_eu_emit_shr(p, pav_retype(dst, PAV_TYPE_UD),
                    pav_stride(pav_retype(pav_vec8_grf(0, 0), PAV_TYPE_UD), PAV_VSTRIDE_1, PAV_WIDTH_4, PAV_HSTRIDE_0),
                    pav_imm_ud(27));
    end_sequence(p);
    return true;
  case PAV_OPCODE_SET_PRIMITIVE_ID:
    begin_header(p);
    pav_eu_emit_mov(p, pav_reg_ud_scalar(dst), g0_ud(1));
    end_sequence(p);
    return true;

  // Header arithmetic of the tessellation visitors.
  case PAV_OPCODE_TCS_GET_INSTANCE_ID:
    pav_vec4_gen_tcs_instance_id(p, dst);
    return true;
  case PAV_OPCODE_TCS_SET_INPUT_URB_OFFSETS:
    pav_vec4_gen_tcs_input_urb_offsets(p, dst, src[0], src[1]);
    return true;
  case PAV_OPCODE_TCS_SET_OUTPUT_URB_OFFSETS: {
    const uint32_t m = imm_of(p, insn, src[0], "the write mask");
    begin_header(p);
    clear_header(p, dst);
    pav_eu_emit_mov(p, pav_reg_ud_element(dst, 5), pav_imm_ud((m << 8) | (m << 12)));
    pav_eu_emit_mov(p, ud_run(dst, 0, 2), g0_ud(0));
    if (src[1].file != PAV_ARCHITECTURE_REGISTER_FILE)
      set_per_slot_offsets(p, dst, src[1]);
    end_sequence(p);
    return true;
  }
  case PAV_OPCODE_TCS_GET_PRIMITIVE_ID:
    begin_align1(p);
    pav_eu_emit_mov(p, dst, g0_ud(1));
    end_sequence(p);
    return true;
  case PAV_OPCODE_TCS_CREATE_BARRIER_HEADER:
    pav_vec4_gen_tcs_barrier_header(p, prog_data, dst);
    return true;
  case PAV_OPCODE_TES_GET_PRIMITIVE_ID:
    begin_align1(p);
    pav_eu_emit_mov(p, dst, pav_retype(pav_reg_ud_element(pav_vec8_grf(1, 0), 7), PAV_TYPE_D));
    end_sequence(p);
    return true;
  case PAV_OPCODE_TES_CREATE_INPUT_READ_HEADER:
    begin_header(p);
    clear_header(p, dst);
    pav_eu_emit_mov(p, pav_reg_ud_element(dst, 5), pav_imm_ud(0xff00));
    pav_eu_emit_and(p, ud_run(dst, 0, 2), pav_reg_ud_element(pav_vec8_grf(1, 0), 3), pav_imm_ud(0x1fff));
    end_sequence(p);
    return true;
  case PAV_OPCODE_TES_ADD_INDIRECT_URB_OFFSET:
    begin_header(p);
    pav_eu_default_exec_size(p, 3);
    pav_eu_emit_mov(p, ud_reg(dst), ud_reg(src[0]));
    set_per_slot_offsets(p, dst, src[1]);
    end_sequence(p);
    return true;

  // Payload helpers.
  case PAV_OPCODE_UNPACK_FLAGS_SIMD4X2:
    pav_vec4_gen_unpack_flags_simd4x2(p, dst);
    return true;
  case PAV_OPCODE_ZERO_OOB_PUSH_REGS:
    pav_vec4_gen_zero_oob_push_regs(p, prog_data, dst, src[0]);
    return true;

  default:
    return false;
  }
  counts->sends++;
  return true;
}
