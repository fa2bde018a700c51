// The instruction builder of the vec4 path, the math instruction with its per-generation
// operand and destination rules, and the fixed sequences that pack four floats (or two) into
// one 32-bit value and unpack them again.
#include <initializer_list>
#include <new>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/vec4/translate/pav_vec4_translate.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

// A freshly initialised source stands for an operand that is not there; the math code recognises
// it by its PAV_BAD_FILE file.
pav_vec4_src bad_src() {
  pav_vec4_src s;
  pav_vec4_src_init(&s);
  return s;
}

pav_vec4_src imm(const pav_hw_reg &r) { return pav_vec4_src_from_hw_reg(r); }

pav_vec4_src swizzled(pav_vec4_src s, unsigned swizzle) {
  s.swizzle = swizzle & 0xff;
  return s;
}

// Relies on the math opcodes being numbered in one run from RCP to COS: an opcode added between
// the two is treated as math.
bool is_math(unsigned opcode) {
  return opcode >= PAV_OPCODE_RCP && opcode <= PAV_OPCODE_COS;
}

// The math rules over a builder: sources the unit cannot read are copied first (source 1's copy
// ahead of source 0's); on generation 6 a partial destination is written through a full
// temporary; before generation 6 the message takes one register per operand from m1.
pav_vec4_insn *emit_math_with(const pav_vec4_builder &b, unsigned opcode, const pav_vec4_dst &dst,
                              pav_vec4_src s0, pav_vec4_src s1, bool copy_from_gen8) {
  const korva_device_info *devinfo = b.shader->devinfo;
  // Which sources are copied depends on the generation: none before 6, all on 6, immediates alone
  // on 7, and from 8 on immediates plus, with copy_from_gen8, everything else. An absent operand
  // is left as it is, so the file of s1 still tells below whether there are two operands.
  auto prepare = [&](pav_vec4_src &s) {
    if (devinfo->ver < 6 || s.file == PAV_BAD_FILE)
      return;
    if (devinfo->ver == 7 && s.file != PAV_IMMEDIATE_VALUE)
      return;
    if (devinfo->ver >= 8 && !copy_from_gen8 && s.file != PAV_IMMEDIATE_VALUE)
      return;
    pav_vec4_dst temp = pav_vec4_dst_for_type(b.shader, glsl_float_vector_of_size(4));
    // With the source's own type the copy converts nothing, and the MOV settles the swizzle and
    // modifiers, so that the math reads a plain register.
    temp.type = s.type;
    pav_vec4_builder_mov(b, temp, s);
    s = pav_vec4_src_from_dst(temp);
  };
  prepare(s1);
  prepare(s0);
  if (devinfo->ver == 6 && dst.writemask != PAV_WRITEMASK_XYZW) {
    pav_vec4_dst temp = pav_vec4_dst_for_type(b.shader, glsl_float_vector_of_size(4));
    temp.type = dst.type;
    pav_vec4_builder_emit(b, opcode, temp, s0, s1, bad_src());
    // The caller receives the copy and not the math instruction, so a modifier set on the returned
    // instruction acts on the write to the real destination.
    return pav_vec4_builder_mov(b, dst, pav_vec4_src_from_dst(temp));
  }
  pav_vec4_insn *math = pav_vec4_builder_emit(b, opcode, dst, s0, s1, bad_src());
  if (devinfo->ver < 6) {
    math->base_mrf = 1;
    math->mlen = s1.file == PAV_BAD_FILE ? 1 : 2;
  }
  return math;
}

// A temporary of four components of a base type (F, UD or D), writing xyzw.
pav_vec4_dst temp4(pav::vec4_visitor *v, unsigned type) {
  switch (type) {
  case PAV_TYPE_UD: return pav_vec4_dst_for_type(v, glsl_uint_vector_of_size(4));
  case PAV_TYPE_D: return pav_vec4_dst_for_type(v, glsl_int_vector_of_size(4));
  default: return pav_vec4_dst_for_type(v, glsl_float_vector_of_size(4));
  }
}

pav_vec4_src src_of(const pav_vec4_dst &d) { return pav_vec4_src_from_dst(d); }

// The shift counts 0, 8, 16 and 24 as a packed vector float (its bytes 0x00, 0x60, 0x70, 0x78)
// moved into x, y, z and w, then the source's x shifted right by each.
pav_vec4_dst shifted_bytes(pav::vec4_visitor *v, const pav_vec4_src &src) {
  const pav_vec4_dst shifts = temp4(v, PAV_TYPE_UD);
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, shifts, imm(pav_imm_vf(0x78706000)));
  const pav_vec4_dst h = temp4(v, PAV_TYPE_UD);
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_SHR, h, swizzled(src, PAV_SWIZZLE_XXXX), src_of(shifts));
  return h;
}

} // namespace

// ---- Builder --------------------------------------------------------------------------------

pav_vec4_builder pav_vec4_builder_at_end(pav::vec4_visitor *v) {
  // The cursor is the list's tail and insertion goes before it, so instructions from one builder
  // keep their order. The null block selects plain list linking. The note and the IR pointer are
  // those of the moment the builder is made.
  return {v, nullptr, &v->instructions.tail, 8, 0, false, v->current_note, v->current_ir};
}

// Returns a changed copy. The given builder keeps its mask setting, so a helper can mix masked and
// unmasked instructions.
pav_vec4_builder pav_vec4_builder_exec_all(const pav_vec4_builder &b) {
  pav_vec4_builder e = b;
  e.force_writemask_all = true;
  return e;
}

pav_vec4_builder pav_vec4_builder_group(const pav_vec4_builder &b, unsigned width, unsigned group) {
  pav_vec4_builder g = b;
  g.dispatch_width = width;
  g.group = group;
  return g;
}

pav_vec4_dst pav_vec4_builder_vgrf(const pav_vec4_builder &b, unsigned type, unsigned n) {
  // A register holds eight 4-byte channels, so wider types need two registers per value: n = 2 of
  // DF takes 2 * 2 = 4, n = 3 of UD takes 3.
  const unsigned slots = pav_reg_type_byte_size(type) > 4 ? 2 : 1;
  return pav_vec4_dst_from_reg_type(PAV_VGRF, pav_vgrf_alloc_new(&b.shader->alloc, slots * n),
                                    type, PAV_WRITEMASK_XYZW);
}

// Stamps the builder's settings over whatever the instruction held. Fields that must differ, such
// as exec_size, no_mask or size_written, have to be set after this call.
pav_vec4_insn *pav_vec4_builder_insert(const pav_vec4_builder &b, pav_vec4_insn *insn) {
  insn->exec_size = uint8_t(b.dispatch_width);
  insn->group = uint8_t(b.group);
  insn->no_mask = b.force_writemask_all;
  insn->annotation = b.annotation;
  insn->annotation_ir = b.annotation_ir;
  // At width 8 a UD destination counts 8 * 4 = 32 bytes and a DF one 64. The surface messages
  // replace this value by the size of their result.
  insn->size_written = insn->dst.file == PAV_BAD_FILE
                         ? 0
                         : b.dispatch_width * unsigned(pav_reg_type_byte_size(insn->dst.type));
  if (b.block)
    pav_insn_insert_before(b.cursor, b.block, insn);
  else
    nir_seq_link_insert_before(b.cursor, insn);
  return insn;
}

pav_vec4_insn *pav_vec4_builder_emit(const pav_vec4_builder &b, unsigned opcode,
                                     const pav_vec4_dst &dst, const pav_vec4_src &s0,
                                     const pav_vec4_src &s1, const pav_vec4_src &s2) {
  // The instruction lives in the shader's memory context, so callers do not free it one by one.
  void *mem = memctx_alloc(b.shader->mem_ctx, sizeof(pav_vec4_insn));
  if (!mem)
    util_alloc_abort("vec4 instruction");
  auto *insn = new (mem) pav_vec4_insn;
  pav_vec4_insn_init(insn, opcode, dst, s0, s1, s2);
  // These three write the accumulator besides their destination; no operand shows that, so the
  // flag has to.
  insn->writes_accumulator =
    opcode == PAV_OPCODE_MACH || opcode == PAV_OPCODE_ADDC || opcode == PAV_OPCODE_SUBB;
  return pav_vec4_builder_insert(b, insn);
}

pav_vec4_insn *pav_vec4_builder_emit_op1(const pav_vec4_builder &b, unsigned opcode,
                                         const pav_vec4_dst &dst, const pav_vec4_src &src) {
  // Math opcodes are turned aside so that the generation rules hold for builder users too. Passing
  // false leaves register sources uncopied from generation 8 on.
  if (is_math(opcode))
    return emit_math_with(b, opcode, dst, src, bad_src(), false);
  return pav_vec4_builder_emit(b, opcode, dst, src, bad_src(), bad_src());
}

pav_vec4_insn *pav_vec4_builder_mov(const pav_vec4_builder &b, const pav_vec4_dst &dst,
                                    const pav_vec4_src &src) {
  return pav_vec4_builder_emit(b, PAV_OPCODE_MOV, dst, src, bad_src(), bad_src());
}

pav_vec4_insn *pav_vec4_builder_cmp(const pav_vec4_builder &b, const pav_vec4_dst &dst,
                                    const pav_vec4_src &s0, const pav_vec4_src &s1,
                                    unsigned cond_mod) {
  // make_cmp appends its copy of a negated unsigned source at the end of the list; a builder
  // placing elsewhere makes the copy itself.
  pav_vec4_src a = s0, c = s1;
  // The loop changes the local a and c, not the caller's operands. The MOV settles the negation in
  // 32 bits: a negated 1 becomes 0xffffffff and is compared as that number.
  for (pav_vec4_src *s : {&a, &c}) {
    if (s->type != PAV_TYPE_UD || !s->negate)
      continue;
    const pav_vec4_dst temp = pav_vec4_builder_vgrf(b, PAV_TYPE_UD);
    pav_vec4_builder_mov(b, temp, *s);
    *s = pav_vec4_src_from_dst(temp);
  }
  pav_vec4_dst d = dst;
  // The first source's type replaces the one the caller gave the destination.
  d.type = a.type;
  pav_vec4_insn *cmp = pav_vec4_builder_emit(b, PAV_OPCODE_CMP, d, a, c, bad_src());
  cmp->cond_mod = uint8_t(cond_mod);
  return cmp;
}

// ---- Math -----------------------------------------------------------------------------------

pav_vec4_insn *pav_vec4_visitor_emit_math(pav::vec4_visitor *v, unsigned opcode,
                                          const pav_vec4_dst &dst, const pav_vec4_src &s0,
                                          const pav_vec4_src &s1) {
  // Passing true makes this path copy register sources as well from generation 8 on, unlike
  // pav_vec4_builder_emit_op1.
  return emit_math_with(pav_vec4_builder_at_end(v), opcode, dst, s0, s1, true);
}

// ---- Packing --------------------------------------------------------------------------------

void pav_vec4_visitor_emit_pack_half_2x16(pav::vec4_visitor *v, const pav_vec4_dst &dst,
                                          const pav_vec4_src &src) {
  // Both halves are converted at once, then y is shifted up and x is merged in below. For (1.0,
  // -2.0) the halves are 0x3c00 and 0xc000, and the result is 0xc0003c00. The OR gives this only
  // if the upper half of t.x is zero.
  const pav_vec4_dst t = pav_vec4_dst_for_type(v, glsl_uint_vector_of_size(2));
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_F32TO16, t, src);
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_SHL, dst, swizzled(src_of(t), pav_swizzle4(1, 1, 1, 1)),
                            imm(pav_imm_ud(16)));
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_OR, dst, src_of(dst),
                            swizzled(src_of(t), PAV_SWIZZLE_XXXX));
}

void pav_vec4_visitor_emit_unpack_half_2x16(pav::vec4_visitor *v, pav_vec4_dst dst,
                                            const pav_vec4_src &src) {
  // The low half goes to x and the high half to y: 0xc0003c00 gives 0x3c00 and 0xc000, converted
  // to 1.0 and -2.0. The source is read through its own swizzle, so it must show the packed value
  // in both x and y.
  pav_vec4_dst t = pav_vec4_dst_for_type(v, glsl_uint_vector_of_size(2));
  t.writemask = PAV_WRITEMASK_X;
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_AND, t, src, imm(pav_imm_ud(0xffff)));
  t.writemask = PAV_WRITEMASK_Y;
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_SHR, t, src, imm(pav_imm_ud(16)));
  // The mask was narrowed for each write and has to cover both channels again before t is read as
  // the source of the conversion.
  t.writemask = PAV_WRITEMASK_X | PAV_WRITEMASK_Y;
  dst.writemask = PAV_WRITEMASK_X | PAV_WRITEMASK_Y;
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_F16TO32, dst, src_of(t));
}

void pav_vec4_visitor_emit_unpack_unorm_4x8(pav::vec4_visitor *v, const pav_vec4_dst &dst,
                                            const pav_vec4_src &src) {
  pav_vec4_dst h = shifted_bytes(v, src);
  // Unsigned bytes give 0 to 255, which the last MUL scales to 0.0 to 1.0: byte 51 becomes 0.2.
  h.type = PAV_TYPE_UB;
  const pav_vec4_dst f = temp4(v, PAV_TYPE_F);
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV_BYTES, f, src_of(h));
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_MUL, dst, src_of(f), imm(pav_imm_f(1.0f / 255.0f)));
}

void pav_vec4_visitor_emit_unpack_snorm_4x8(pav::vec4_visitor *v, const pav_vec4_dst &dst,
                                            const pav_vec4_src &src) {
  pav_vec4_dst h = shifted_bytes(v, src);
  // The signed type makes the conversion extend the sign: byte 0xff becomes -1.0, not 255.0.
  h.type = PAV_TYPE_B;
  const pav_vec4_dst f = temp4(v, PAV_TYPE_F);
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV_BYTES, f, src_of(h));
  const pav_vec4_dst m = temp4(v, PAV_TYPE_F);
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_MUL, m, src_of(f), imm(pav_imm_f(1.0f / 127.0f)));
  const pav_vec4_dst x = temp4(v, PAV_TYPE_F);
  // Byte 0x80 is -128 and scales to about -1.008, so the larger of it and -1.0 is taken; the
  // second step takes the smaller of that and 1.0.
  pav_vec4_visitor_emit_minmax(v, PAV_CONDITIONAL_GE, x, src_of(m), imm(pav_imm_f(-1.0f)));
  pav_vec4_visitor_emit_minmax(v, PAV_CONDITIONAL_L, dst, src_of(x), imm(pav_imm_f(1.0f)));
}

void pav_vec4_visitor_emit_pack_unorm_4x8(pav::vec4_visitor *v, const pav_vec4_dst &dst,
                                          const pav_vec4_src &src) {
  const pav_vec4_dst a = temp4(v, PAV_TYPE_F);
  // Saturation holds the value within 0.0 to 1.0 before scaling, so that the rounded number fits
  // one byte; 1.5 would otherwise give 382.
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, a, src)->saturate = 1;
  const pav_vec4_dst b = temp4(v, PAV_TYPE_F);
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_MUL, b, src_of(a), imm(pav_imm_f(255.0f)));
  const pav_vec4_dst c = temp4(v, PAV_TYPE_F);
  // Rounding to even comes before the integer conversion, which would cut the fraction off: 0.5 *
  // 255 = 127.5 becomes 128, not 127.
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_RNDE, c, src_of(b));
  const pav_vec4_dst u = temp4(v, PAV_TYPE_UD);
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, u, src_of(c));
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_PACK_BYTES, dst, src_of(u));
}

void pav_vec4_visitor_emit_pack_snorm_4x8(pav::vec4_visitor *v, const pav_vec4_dst &dst,
                                          const pav_vec4_src &src) {
  const pav_vec4_dst a = temp4(v, PAV_TYPE_F);
  // Saturation would lose the negative half of the range, so the bounds -1.0 and 1.0 are applied
  // in two steps: -2.0 becomes -1.0 and later -127.
  pav_vec4_visitor_emit_minmax(v, PAV_CONDITIONAL_GE, a, src, imm(pav_imm_f(-1.0f)));
  const pav_vec4_dst b = temp4(v, PAV_TYPE_F);
  pav_vec4_visitor_emit_minmax(v, PAV_CONDITIONAL_L, b, src_of(a), imm(pav_imm_f(1.0f)));
  const pav_vec4_dst c = temp4(v, PAV_TYPE_F);
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_MUL, c, src_of(b), imm(pav_imm_f(127.0f)));
  const pav_vec4_dst d = temp4(v, PAV_TYPE_F);
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_RNDE, d, src_of(c));
  // The integer is signed to carry negative values: -0.5 scales to -63.5, rounds to -64 and leaves
  // 0xc0 in the low byte.
  const pav_vec4_dst i = temp4(v, PAV_TYPE_D);
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, i, src_of(d));
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_PACK_BYTES, dst, src_of(i));
}
