// Scratch access of the vec4 path: offsets of scratch messages, the reads and writes around an
// instruction, and the move of registers accessed through a relative address into scratch.
#include "korva/backend/vec4/lower/pav_vec4_scratch.h"

#include <cstdlib>
#include <initializer_list>
#include <new>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/vec4/translate/pav_vec4_translate.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

// Replaces register accesses by scratch messages, using fresh temporaries to carry the data.
// pav_vec4_move_arrays_to_scratch first gives locations to the registers reached through a
// relative address, then rewrites the instructions one by one: the destination becomes a temporary
// that is stored afterwards, and sources go through pav_vec4_resolve_reladdr, which loads them
// beforehand. Both directions get message offsets from pav_vec4_scratch_offset. Locations count
// whole registers and come from the running total v->scratch_regs_used; the location map must be
// complete before the first rewrite.
bool is_64bit(unsigned type) { return pav_reg_type_byte_size(type) == 8; }

// A scratch message serving insn: its IR instruction, annotation and force bit.
pav_vec4_insn *make_message(pav::vec4_visitor *v, const pav_vec4_insn *insn, unsigned opcode,
                            const pav_vec4_dst &dst, const pav_vec4_src &s0,
                            const pav_vec4_src &s1) {
  pav_vec4_insn *m = pav_vec4_make_mov(v, dst, s0);
  m->opcode = opcode;
  m->src[1] = s1;
  m->exec_size = 8;
  m->annotation_ir = insn->annotation_ir;
  m->annotation = insn->annotation;
  m->no_mask = insn->no_mask;
  return m;
}

pav_vec4_insn *make_read(pav::vec4_visitor *v, const pav_vec4_insn *insn, const pav_vec4_dst &dst,
                         const pav_vec4_src &offset) {
  pav_vec4_insn *r = make_message(v, insn, PAV_OPCODE_GFX4_SCRATCH_READ, dst, offset,
                                  pav_vec4_bad_src());
  r->mlen = 2;
  // The read has no data register and starts one later, so both messages end at the same place: 22
  // to 23 against 21 to 23 on generation 6, 14 to 15 against 13 to 15 elsewhere.
  r->base_mrf = int8_t(pav_vec4_first_spill_mrf(v->devinfo) + 1);
  r->size_written = dst.file == PAV_BAD_FILE ||
                        (dst.file == PAV_ARCHITECTURE_REGISTER_FILE && dst.nr == PAV_ARF_NULL)
                      ? 0
                      : 8u * unsigned(pav_reg_type_byte_size(dst.type));
  // The load must fill the temporary even where insn is predicated off, or a later use of those
  // channels would see undefined data.
  r->predicate = PAV_PREDICATE_NONE;
  return r;
}

pav_vec4_insn *make_write(pav::vec4_visitor *v, const pav_vec4_insn *insn, unsigned mask,
                          const pav_vec4_src &data, const pav_vec4_src &offset) {
  // This destination carries the mask of channels to store; the data itself travels in the first
  // source.
  const pav_vec4_dst dst =
    pav_vec4_dst_from_reg_type(PAV_GENERAL_REGISTER_FILE, 0, PAV_TYPE_F, mask);
  pav_vec4_insn *w = make_message(v, insn, PAV_OPCODE_GFX4_SCRATCH_WRITE, dst, data, offset);
  w->mlen = 3;
  w->base_mrf = int8_t(pav_vec4_first_spill_mrf(v->devinfo));
  w->size_written = 32;
  // A sel's predicate picks between its sources and it writes its channels either way, so its
  // store is unpredicated. Other instructions store only under their own predicate, which leaves
  // the remaining channels in scratch as they were.
  w->predicate = insn->opcode == PAV_OPCODE_SEL ? uint8_t(PAV_PREDICATE_NONE) : insn->predicate;
  w->predicate_inverse = insn->opcode == PAV_OPCODE_SEL ? 0 : insn->predicate_inverse;
  return w;
}

// A fresh register of one (vec4) or two (dvec4) registers.
pav_vec4_dst temporary(pav::vec4_visitor *v, bool wide) {
  return pav_vec4_dst_for_type(v, wide ? glsl_double_vector_of_size(4)
                                       : glsl_float_vector_of_size(4));
}

template <typename T> T register_at(T r, unsigned i) {
  r.offset = uint16_t(r.offset + 32 * i);
  return r;
}

// The virtual registers along an operand's relative-address chain that themselves have one,
// the operand first.
template <typename F> void for_each_indirect_vgrf(const pav_vec4_operand *op, F &&f) {
  // For a[b[i]], with all three in virtual registers, this reports a and b. The index i has no
  // relative address itself, so it ends the walk.
  for (; op && op->rel_addr; op = op->rel_addr)
    if (op->file == PAV_VGRF)
      f(op->nr);
}

} // namespace

unsigned pav_vec4_first_spill_mrf(const korva_device_info *devinfo) {
  return devinfo->ver == 6 ? 21 : 13;
}

pav_vec4_src pav_vec4_scratch_offset(pav::vec4_visitor *v, pav_bblock *block, pav_vec4_insn *insn,
                                     const pav_vec4_src *rel_addr, int reg_offset) {
  // Register 3 lies at offset 6 from generation 6 on, and at 96 before.
  const int scale = v->devinfo->ver >= 6 ? 2 : 32;
  if (!rel_addr)
    return pav_vec4_imm_d(reg_offset * scale);
  const pav_vec4_src index = pav_vec4_src_for_type(v, glsl_int_vector_of_size(1));
  const pav_vec4_dst index_dst = pav_vec4_dst_from_src(index);
  pav_vec4_insn *first, *second;
  // With a 64-bit destination type the index steps over two registers, while reg_offset already
  // counts single ones and must not be doubled. For index 3, reg_offset 5 and scale 2, the first
  // form gives (3 + 5) * 2 = 16 and the second 3 * 4 + 5 * 2 = 22.
  if (!is_64bit(insn->dst.type)) {
    first = pav_vec4_make_add(v, index_dst, *rel_addr, pav_vec4_imm_d(reg_offset));
    second = pav_vec4_make_mul(v, index_dst, index, pav_vec4_imm_d(scale));
  } else {
    first = pav_vec4_make_mul(v, index_dst, *rel_addr, pav_vec4_imm_d(scale * 2));
    second = pav_vec4_make_add(v, index_dst, index, pav_vec4_imm_d(reg_offset * scale));
  }
  // The second instruction reads the index register the first one writes, so they go in in this
  // order.
  for (pav_vec4_insn *i : {first, second}) {
    i->annotation_ir = insn->annotation_ir;
    i->annotation = insn->annotation;
    i->exec_size = 8;
    pav_insn_insert_before(insn, block, i);
  }
  return index;
}

void pav_vec4_emit_scratch_read(pav::vec4_visitor *v, pav_bblock *block, pav_vec4_insn *insn,
                                pav_vec4_dst temp, pav_vec4_src src, int base) {
  // Only whole registers count here: byte offset 48 with base 10 loads register 11, and the caller
  // keeps the remaining 16 bytes on its operand.
  const int reg_offset = base + src.offset / 32;
  if (!is_64bit(src.type)) {
    const pav_vec4_src offset =
      pav_vec4_scratch_offset(v, block, insn, src.rel_addr, reg_offset);
    pav_insn_insert_before(insn, block, make_read(v, insn, temp, offset));
    return;
  }
  // Two registers read as 32-bit data, then interleaved into the 64-bit layout.
  pav_vec4_dst raw = temporary(v, true);
  // As float data, each of the two reads counts 32 bytes, one register, as written.
  raw.type = PAV_TYPE_F;
  const pav_vec4_src offset0 = pav_vec4_scratch_offset(v, block, insn, src.rel_addr, reg_offset);
  pav_insn_insert_before(insn, block, make_read(v, insn, raw, offset0));
  const pav_vec4_src offset1 =
    pav_vec4_scratch_offset(v, block, insn, src.rel_addr, reg_offset + 1);
  pav_vec4_insn *second = make_read(v, insn, register_at(raw, 1), offset1);
  pav_insn_insert_before(insn, block, second);
  pav_vec4_src raw_src = pav_vec4_src_from_dst(raw);
  raw_src.type = PAV_TYPE_DF;
  // The shuffle is anchored at the second read because it needs both registers loaded.
  pav_vec4_shuffle_64bit_data(v, temp, raw_src, false, true, block, second);
}

void pav_vec4_emit_scratch_write(pav::vec4_visitor *v, pav_bblock *block, pav_vec4_insn *insn,
                                 int base) {
  const int reg_offset = base + insn->dst.offset / 32;
  const bool wide = is_64bit(insn->dst.type);
  // The offset is computed before insn although the store follows it, so an insn that overwrites
  // its own index still stores to the element it addressed.
  const pav_vec4_src offset =
    pav_vec4_scratch_offset(v, block, insn, insn->dst.rel_addr, reg_offset);
  const pav_vec4_dst temp_dst = temporary(v, wide);
  pav_vec4_src temp = pav_vec4_src_from_dst(temp_dst);
  temp.type = insn->dst.type;
  temp.swizzle = uint8_t(pav_vec4_swizzle_for_mask(insn->dst.writemask));
  const unsigned mask = insn->dst.writemask;

  if (!wide) {
    pav_insn_insert_after(insn, block, make_write(v, insn, mask, temp, offset));
  } else {
    pav_vec4_dst shuffled = temporary(v, true);
    pav_vec4_insn *last = pav_vec4_shuffle_64bit_data(v, shuffled, temp, true, true, block, insn);
    pav_vec4_src data = pav_vec4_src_from_dst(shuffled);
    data.type = PAV_TYPE_F;
    // A 64-bit channel covers two 32-bit ones, with x and y in the first register and z and w in
    // the second. A mask of .xyz gives 0xf and 0x3; a mask of .y gives 0xc and 0, and then the
    // second message is left out.
    const unsigned first_mask = (mask & PAV_WRITEMASK_X ? 0x3u : 0u) | (mask & PAV_WRITEMASK_Y ? 0xcu : 0u);
    const unsigned second_mask = (mask & PAV_WRITEMASK_Z ? 0x3u : 0u) | (mask & PAV_WRITEMASK_W ? 0xcu : 0u);
    if (first_mask)
      pav_insn_insert_after(last, block, make_write(v, insn, first_mask, data, offset));
    if (second_mask) {
      const pav_vec4_src offset1 =
        pav_vec4_scratch_offset(v, block, insn, insn->dst.rel_addr, reg_offset + 1);
      // This also goes directly after the shuffle, hence ahead of the first write; they store to
      // different registers, so the order does not matter.
      pav_insn_insert_after(last, block,
                            make_write(v, insn, second_mask, register_at(data, 1), offset1));
    }
  }

  // The destination is redirected last because the offsets above still read its old offset and
  // relative address.
  insn->dst.file = temp_dst.file;
  insn->dst.nr = temp_dst.nr;
  insn->dst.offset = uint16_t(insn->dst.offset % 32);
  insn->dst.rel_addr = nullptr;
}

pav_vec4_src pav_vec4_resolve_reladdr(pav::vec4_visitor *v, const int *scratch_loc,
                                      uint32_t loc_count, pav_bblock *block, pav_vec4_insn *insn, pav_vec4_src src) {
  // The address is resolved first, innermost level first, so the load of an index stands before
  // the message that uses it. The resolved copy lives in the shader's memory context because the
  // operand keeps a pointer to it.
  if (src.rel_addr) {
    void *mem = memctx_alloc(v->mem_ctx, sizeof(pav_vec4_src));
    if (!mem)
      util_alloc_abort("vec4 relative address");
    auto *resolved = new (mem) pav_vec4_src(
      pav_vec4_resolve_reladdr(v, scratch_loc, loc_count, block, insn, *src.rel_addr));
    src.rel_addr = resolved;
  }
  if (src.file == PAV_VGRF && src.nr < loc_count && scratch_loc[src.nr] != -1) {
    const pav_vec4_dst temp = temporary(v, is_64bit(src.type));
    pav_vec4_dst typed = temp;
    typed.type = src.type;
    pav_vec4_emit_scratch_read(v, block, insn, typed, src, scratch_loc[src.nr]);
    // Only the location changes; type, swizzle and source modifiers stay and apply to the loaded
    // value. An operand outside scratch skips this and keeps its resolved relative address.
    src.nr = temp.nr;
    src.offset = uint16_t(src.offset % 32);
    src.rel_addr = nullptr;
  }
  return src;
}

void pav_vec4_move_arrays_to_scratch(pav::vec4_visitor *v) {
  pav_backend_shader_ensure_cfg(v);
  // The count is fixed now, as the rewrite below allocates temporaries that have no entry in the
  // map.
  const uint32_t count = v->alloc.count, loc_count = count;
  // At least one entry is requested, since malloc may return null for zero bytes and that would
  // pass for a failure.
  int *scratch_loc = static_cast<int *>(malloc(sizeof(int) * (count ? count : 1)));
  if (!scratch_loc)
    util_alloc_abort("vec4 scratch locations");
  for (uint32_t i = 0; i < count; i++)
    scratch_loc[i] = -1;
  auto place = [&](uint32_t nr) {
    // A register gets its place once, however often it is indexed. Starting from 0, registers of
    // sizes 4 and 2 land at 0 and 4, and the total becomes 6.
    if (nr < count && scratch_loc[nr] == -1) {
      scratch_loc[nr] = int(v->scratch_regs_used);
      v->scratch_regs_used += v->alloc.sizes[nr];
    }
  };

  // This scan finishes before any rewrite because a register indexed late in the shader may be
  // accessed directly earlier, and those accesses must go to scratch too.
  for (int b = 0; b < v->cfg->num_blocks; b++)
    for (nir_seq_link *l = nir_seq_list_first(&v->cfg->blocks[b]->instructions); l;
         l = nir_seq_link_next(l)) {
      const auto *insn = static_cast<const pav_vec4_insn *>(static_cast<pav_ir_insn *>(l));
      for_each_indirect_vgrf(&insn->dst, place);
      for (const pav_vec4_src &s : insn->src)
        for_each_indirect_vgrf(&s, place);
    }

  for (int b = 0; b < v->cfg->num_blocks; b++) {
    pav_bblock *block = v->cfg->blocks[b];
    nir_seq_link *next = nullptr;
    for (nir_seq_link *l = nir_seq_list_first(&block->instructions); l; l = next) {
      // The successor is taken before the rewrite, so the messages inserted around insn are not
      // visited themselves.
      next = nir_seq_link_next(l);
      auto *insn = static_cast<pav_vec4_insn *>(static_cast<pav_ir_insn *>(l));
      v->current_ir = insn->annotation_ir;
      v->current_note = insn->annotation;
      // The destination's address must be loaded first, as the scratch write computes its offset
      // from it.
      if (insn->dst.rel_addr) {
        void *mem = memctx_alloc(v->mem_ctx, sizeof(pav_vec4_src));
        if (!mem)
          util_alloc_abort("vec4 relative address");
        insn->dst.rel_addr = new (mem) pav_vec4_src(
          pav_vec4_resolve_reladdr(v, scratch_loc, loc_count, block, insn, *insn->dst.rel_addr));
      }
      if (insn->dst.file == PAV_VGRF && insn->dst.nr < count && scratch_loc[insn->dst.nr] != -1)
        pav_vec4_emit_scratch_write(v, block, insn, scratch_loc[insn->dst.nr]);
      // Loads go before insn and the store after it, so an instruction that both reads and writes
      // a scratch register sees the old value.
      for (pav_vec4_src &s : insn->src)
        s = pav_vec4_resolve_reladdr(v, scratch_loc, loc_count, block, insn, s);
    }
  }
  free(scratch_loc);
}
