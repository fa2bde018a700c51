// The small peephole and register-shaping passes of the vec4 path: swizzle reduction, algebraic
// simplification, find-live-channel elimination, vector-float packing, the split of virtual
// registers and the registers given to three-source instructions writing null.
#include <cstdlib>
#include <cstring>
#include <new>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/vec4/opt/pav_vec4_passes.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

// Rewrites vec4 instructions in place, walking the control-flow graph once per pass, except for
// the register split, which surveys all operands first and renumbers them in a second walk. The
// algebraic and find-live-channel passes turn instructions into plain moves without moving them,
// while the vector-float pass inserts a new move and unlinks the ones it replaces. The passes
// returning a bool drop analyses only after a change; the two void ones drop them on every call,
// because they may allocate virtual registers. Nothing is shared between passes except the program
// and the visitor's register allocation.
constexpr unsigned swizzle4(unsigned x, unsigned y, unsigned z, unsigned w) {
  return x | y << 2 | z << 4 | w << 6;
}

bool is_null_dst(const pav_vec4_dst &d) {
  return d.file == PAV_ARCHITECTURE_REGISTER_FILE && d.nr == PAV_ARF_NULL;
}

// The channels an instruction reads of every source, as a swizzle.
unsigned channels_used(const pav_vec4_insn *insn) {
  // Dot products read a fixed set of channels whatever they write, so their write mask says
  // nothing about their reads. The last channel read is repeated to fill the four slots: DP3 gives
  // x, y, z, z.
  switch (insn->opcode) {
  case PAV_OPCODE_DP4:
  case PAV_OPCODE_DPH:
  case PAV_OPCODE_PACK_BYTES: return PAV_SWIZZLE_XYZW;
  case PAV_OPCODE_DP3: return swizzle4(0, 1, 2, 2);
  case PAV_OPCODE_DP2: return swizzle4(0, 1, 1, 1);
  default:
    // These opcodes do not pair source channels with written ones, so all four are kept.
    if (pav_vec4_is_align1_df_opcode(insn->opcode))
      return PAV_SWIZZLE_XYZW;
    return pav_vec4_swizzle_for_mask(insn->dst.writemask);
  }
}

void make_mov(pav_vec4_insn *insn) {
  insn->opcode = PAV_OPCODE_MOV;
  // Only the second source is reset; destination, write mask, predicate and saturate flag carry
  // over to the move.
  pav_vec4_src_init(&insn->src[1]);
}

// Whether the fragment program's channels are packed from channel 0 (no per-sample dispatch,
// the vector mask in use); every other stage's are.
bool has_packed_dispatch(const pav::vec4_visitor *v) {
  if (v->stage != ZORN_SHADER_FRAGMENT)
    return true;
  // The cast is valid only for fragment programs, so it has to stay below the stage test.
  const auto *fs = reinterpret_cast<const pav_fragment_program_info *>(v->prog_data);
  return !fs->persample_dispatch && fs->uses_vector_mask;
}

// The eight-bit vector-float form of an immediate, and the type it needs: the value read as a
// signed integer (type D) or, when that does not fit, its bits read as a float (type F); -1
// when neither fits.
int vf_of(const pav_vec4_src &imm, unsigned *needed) {
  // An integer 1 converts to 1.0 and is found here. The bits of 1.0f read as an integer are
  // 1065353216, far too large for eight bits, so that immediate falls through to the float
  // reading.
  int vf = pav_float_to_vf8(float(imm.d));
  *needed = PAV_TYPE_D;
  if (vf == -1) {
    vf = pav_float_to_vf8(imm.f);
    *needed = PAV_TYPE_F;
  }
  return vf;
}

bool same_register(const pav_vec4_dst &a, const pav_vec4_dst &b) {
  // Type and write mask are left out on purpose: moves into different channels of one register
  // must compare equal.
  return a.file == b.file && a.nr == b.nr && a.offset == b.offset;
}

} // namespace

bool pav_vec4_is_align1_df_opcode(unsigned opcode) {
  // A range test, so the conversion opcodes must stay contiguous in the enumeration, with these
  // two at its ends.
  return opcode >= PAV_OPCODE_DOUBLE_TO_F32 && opcode <= PAV_OPCODE_SET_HIGH_32BIT;
}

bool pav_vec4_src_is_interleaved_attr(const pav::vec4_visitor *v, const pav_vec4_src &src) {
  if (src.file != PAV_ATTR)
    return false;
  return v->stage == ZORN_SHADER_TESS_EVAL ||
         (v->stage == ZORN_SHADER_GEOMETRY && v->prog_info->dispatch_mode != 2);
}

pav_vec4_insn *pav_vec4_insn_clone(pav::vec4_visitor *v, const pav_vec4_insn *insn) {
  void *mem = memctx_alloc(v->mem_ctx, sizeof(pav_vec4_insn));
  // Allocation failure aborts, so callers get a non-null copy that belongs to the visitor's
  // context.
  if (!mem)
    util_alloc_abort("vec4 instruction");
  return new (mem) pav_vec4_insn(*insn);
}

bool pav_vec4_opt_reduce_swizzle(pav::vec4_visitor *v) {
  bool progress = false;
  pav_vec4_for_each_insn_safe(v, [&](pav_bblock *, pav_vec4_insn *insn) {
    const unsigned file = insn->dst.file;
    if (file == PAV_BAD_FILE || file == PAV_ARCHITECTURE_REGISTER_FILE ||
        file == PAV_GENERAL_REGISTER_FILE || pav_vec4_insn_is_grf_send(insn))
      return;
    const unsigned used = channels_used(insn);
    for (pav_vec4_src &s : insn->src) {
      if (s.file != PAV_VGRF && s.file != PAV_ATTR && s.file != PAV_UNIFORM)
        continue;
      // Slot c of the result is the source's swizzle at slot used[c]. For DP3, used is xyzz, so a
      // source swizzled wzyx becomes wzyy: the fourth slot, which is never read, now repeats the
      // third.
      const unsigned reduced = pav_vec4_swizzle_compose(used, s.swizzle);
      // Comparing first keeps a second run from reporting progress on swizzles that are already
      // narrow.
      if (reduced != s.swizzle) {
        s.swizzle = reduced & 0xff;
        progress = true;
      }
    }
  });
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSN_DETAIL);
  return progress;
}

bool pav_vec4_opt_algebraic(pav::vec4_visitor *v) {
  bool progress = false;
  pav_vec4_for_each_insn_safe(v, [&](pav_bblock *, pav_vec4_insn *insn) {
    pav_vec4_src &s0 = insn->src[0], &s1 = insn->src[1];
    switch (insn->opcode) {
    case PAV_OPCODE_MOV:
      // The clamp is tested last because it modifies the immediate; the flag is cleared only when
      // the clamp was really applied.
      if (s0.file == PAV_IMMEDIATE_VALUE && insn->saturate &&
          pav_imm_saturate_in_place(s0.type, &s0)) {
        insn->saturate = 0;
        progress = true;
      }
      break;
    case PAV_OPCODE_OR:
    case PAV_OPCODE_ADD:
      // Only the second source is examined, so a zero in the first one leaves the instruction
      // alone.
      if (pav_reg_is_imm_zero(s1)) {
        make_mov(insn);
        progress = true;
      }
      break;
    case PAV_OPCODE_MUL: {
      if (s1.file != PAV_IMMEDIATE_VALUE)
        break;
      const unsigned t = s1.type;
      // Floating-point products are left alone: a NaN or infinity times zero is not zero, so the
      // folds below hold for integers only.
      if (t == PAV_TYPE_NF || t == PAV_TYPE_DF || t == PAV_TYPE_F || t == PAV_TYPE_HF)
        break;
      if (pav_reg_is_imm_zero(s1)) {
        // The zero takes the type the first source had, with a float zero standing in for types
        // other than D and UD.
        const unsigned old = s0.type;
        s0 = pav_vec4_src_from_hw_reg(old == PAV_TYPE_D    ? pav_imm_d(0)
                                      : old == PAV_TYPE_UD ? pav_imm_ud(0)
                                                           : pav_imm_f(0.0f));
        make_mov(insn);
        progress = true;
      } else if (pav_reg_is_imm_one(s1)) {
        make_mov(insn);
        progress = true;
      } else if (pav_reg_is_imm_minus_one(s1)) {
        // Toggling rather than setting the flag makes an already negated source come out positive,
        // as -x times -1 is x.
        s0.negate = !s0.negate;
        make_mov(insn);
        progress = true;
      }
      break;
    }
    case PAV_OPCODE_BROADCAST:
      if (pav_vec4_src_is_uniform(s0) || pav_reg_is_imm_zero(s1)) {
        make_mov(insn);
        // The broadcast value must reach every channel, so the move ignores the execution mask;
        // otherwise channels disabled at this point would keep stale data.
        insn->no_mask = 1;
        progress = true;
      }
      break;
    case PAV_OPCODE_UNPACK_UNIFORM:
      if (s0.file != PAV_UNIFORM) {
        insn->opcode = PAV_OPCODE_MOV;
        progress = true;
      }
      break;
    default: break;
    }
  });
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSN_DETAIL | PAV_ANALYSIS_INSN_DATA_FLOW);
  return progress;
}

bool pav_vec4_eliminate_find_live_channel(pav::vec4_visitor *v) {
  if (!has_packed_dispatch(v))
    return false;
  bool progress = false;
  // The depth lives outside the callback because a construct spans several blocks. ELSE needs no
  // case, as it lies between IF and ENDIF, where the depth is already above zero.
  int depth = 0;
  pav_vec4_for_each_insn_safe(v, [&](pav_bblock *, pav_vec4_insn *insn) {
    switch (insn->opcode) {
    case PAV_OPCODE_IF:
    case PAV_OPCODE_DO: depth++; break;
    case PAV_OPCODE_ENDIF:
    case PAV_OPCODE_WHILE: depth--; break;
    case PAV_OPCODE_FIND_LIVE_CHANNEL:
      if (depth == 0) {
        insn->opcode = PAV_OPCODE_MOV;
        insn->src[0] = pav_vec4_src_from_hw_reg(pav_imm_d(0));
        insn->no_mask = 1;
        progress = true;
      }
      break;
    default: break;
    }
  });
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSN_DETAIL);
  return progress;
}

bool pav_vec4_opt_vector_float(pav::vec4_visitor *v) {
  pav_backend_shader_ensure_cfg(v);
  bool progress = false;
  for (int32_t b = 0; b < v->cfg->num_blocks; b++) {
    pav_bblock *block = v->cfg->blocks[b];
    // All run state is declared per block, so a run never extends over a block boundary.
    bool have_last = false;
    pav_vec4_dst last = {};
    pav_vec4_insn *collected[4] = {};
    unsigned count = 0, mask = 0, type = PAV_TYPE_F;
    uint8_t vf[4] = {};
    nir_seq_link *next;
    for (nir_seq_link *l = nir_seq_list_first(&block->instructions); l; l = next) {
      next = nir_seq_link_next(l);
      auto *insn = static_cast<pav_vec4_insn *>(static_cast<pav_ir_insn *>(l));
      const pav_vec4_src &s0 = insn->src[0];
      int value = -1;
      unsigned needed = PAV_TYPE_F;
      // Immediates of 8 bytes are excluded because vf_of looks at 32 bits only. A full-mask move
      // is already a single instruction, and a type-converting move is accepted only when its bits
      // are all zero, which mean zero in either type.
      if (insn->opcode == PAV_OPCODE_MOV && s0.file == PAV_IMMEDIATE_VALUE &&
          pav_reg_type_byte_size(s0.type) < 8 && insn->predicate == PAV_PREDICATE_NONE &&
          insn->dst.writemask != PAV_WRITEMASK_XYZW &&
          (s0.type == insn->dst.type || s0.ud == 0))
        value = vf_of(s0, &needed);
      else
        have_last = false;

      // The run is closed before the current instruction is considered. Zero fits both types and
      // never forces a split: integer 1 then 0 stay together as type D, while integer 1 then 1.0f
      // are separated. A value that splits a run starts the next one.
      if (!have_last || !same_register(insn->dst, last) || (value > 0 && needed != type)) {
        // A single collected move is left as it is, since replacing it would save nothing.
        if (count > 1) {
          pav_vec4_dst dst = collected[0]->dst;
          dst.type = type & 15;
          dst.writemask = mask & 15;
          // Channel x sits in the lowest byte and w in the highest. Channels outside the mask hold
          // zero here and are not written.
          const uint32_t bits =
            uint32_t(vf[0]) | uint32_t(vf[1]) << 8 | uint32_t(vf[2]) << 16 | uint32_t(vf[3]) << 24;
          pav_vec4_insn *mov = pav_vec4_make_mov(v, dst, pav_vec4_src_from_hw_reg(pav_imm_vf(bits)));
          mov->annotation_ir = collected[0]->annotation_ir;
          mov->annotation = collected[0]->annotation;
          // The current instruction is the first after the run, so the packed move still lands
          // ahead of any reader of the register. The collected moves all lie before it, which
          // keeps the saved next link valid while they are unlinked.
          pav_insn_insert_before(insn, block, mov);
          for (unsigned i = 0; i < count; i++)
            pav_insn_unlink(collected[i], block, false);
          progress = true;
        }
        count = 0;
        mask = 0;
        type = PAV_TYPE_F;
        memset(vf, 0, sizeof(vf));
      }

      if (value != -1) {
        // When a run writes a channel twice, the later value replaces the earlier one, matching
        // program order.
        for (unsigned c = 0; c < 4; c++)
          if (insn->dst.writemask & (1u << c))
            vf[c] = uint8_t(value);
        mask |= insn->dst.writemask;
        // From the fifth move on, values still enter vf and mask but the move itself stays in the
        // program; the packed move comes after it and writes the same final values.
        if (count < 4)
          collected[count++] = insn;
        last = insn->dst;
        have_last = true;
        // A zero leaves the run's type untouched, so only nonzero values decide it.
        if (value > 0)
          type = needed;
      }
    }
  }
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSNS);
  return progress;
}

namespace {

// Whether an operand of bytes bytes reaches past the register its offset lies in.
bool crosses_register(const pav_vec4_operand &op, unsigned bytes) {
  // At offset 16, 16 bytes end exactly at 32 and stay inside; 32 bytes would end at 48 and cross.
  return op.offset % 32 + bytes > 32;
}

} // namespace

void pav_vec4_split_virtual_grfs(pav::vec4_visitor *v) {
  pav_backend_shader_ensure_cfg(v);
  const uint32_t n = v->alloc.count;
  bool *splittable = static_cast<bool *>(calloc(n ? n : 1, sizeof(bool)));
  uint32_t *new_nr = static_cast<uint32_t *>(calloc(n ? n : 1, sizeof(uint32_t)));
  if (!splittable || !new_nr)
    util_alloc_abort("vec4 register split");
  // Registers of size 1 have nothing to split; the survey below can only clear further entries.
  for (uint32_t i = 0; i < n; i++)
    splittable[i] = v->alloc.sizes[i] != 1;

  pav_vec4_for_each_insn_safe(v, [&](pav_bblock *, pav_vec4_insn *insn) {
    if (insn->dst.file == PAV_VGRF && insn->dst.nr < n &&
        crosses_register(insn->dst, insn->size_written))
      splittable[insn->dst.nr] = false;
    for (unsigned i = 0; i < 3; i++) {
      const pav_vec4_src &s = insn->src[i];
      if (s.file == PAV_VGRF && s.nr < n && crosses_register(s, pav_vec4_insn_bytes_read(insn, i)))
        splittable[s.nr] = false;
    }
  });

  for (uint32_t i = 0; i < n; i++) {
    if (!splittable[i])
      continue;
    const uint32_t size = v->alloc.sizes[i];
    // The first piece keeps the old number and the others get new ones. Only the first new number
    // is stored, so the allocator has to hand out consecutive numbers within this loop.
    new_nr[i] = pav_vgrf_alloc_new(&v->alloc, 1);
    for (uint32_t k = 2; k < size; k++)
      pav_vgrf_alloc_new(&v->alloc, 1);
    v->alloc.sizes[i] = 1;
  }
  // The running offsets follow the new sizes.
  uint32_t sum = 0;
  // Shrinking a register shifts all that follow. Sizes 1, 3, 1 become five registers of size 1,
  // and register 2 moves from offset 4 to offset 2.
  for (uint32_t i = 0; i < v->alloc.count; i++) {
    v->alloc.offsets[i] = sum;
    sum += v->alloc.sizes[i];
  }
  v->alloc.total_size = sum;

  auto renumber = [&](pav_vec4_operand &op) {
    if (op.file == PAV_VGRF && op.nr < n && splittable[op.nr] && op.offset >= 32) {
      // With new_nr 10, byte offset 72 becomes register 10 + 2 - 1 = 11 at offset 8. Offsets below
      // 32 stay in the old register. The number must be computed before the offset is reduced, and
      // registers numbered n or higher have no entry in the arrays.
      op.nr = new_nr[op.nr] + op.offset / 32 - 1;
      op.offset = uint16_t(op.offset % 32);
    }
  };
  pav_vec4_for_each_insn_safe(v, [&](pav_bblock *, pav_vec4_insn *insn) {
    renumber(insn->dst);
    for (pav_vec4_src &s : insn->src)
      renumber(s);
  });
  free(splittable);
  free(new_nr);
  v->drop_analyses(PAV_ANALYSIS_INSN_DETAIL | PAV_ANALYSIS_VARIABLES);
}

void pav_vec4_fix_three_source_null_dst(pav::vec4_visitor *v) {
  pav_vec4_for_each_insn_safe(v, [&](pav_bblock *, pav_vec4_insn *insn) {
    if (!pav_insn_is_three_source(insn, v->compiler) || !is_null_dst(insn->dst))
      return;
    const unsigned type = insn->dst.type;
    // Rounds the type's size up to whole registers: 4 or 8 bytes both give 1.
    const unsigned size = (unsigned(pav_reg_type_byte_size(type)) + 31) / 32;
    insn->dst = pav_vec4_dst_from_reg_type(PAV_VGRF, pav_vgrf_alloc_new(&v->alloc, size), type,
                                           PAV_WRITEMASK_XYZW);
  });
  v->drop_analyses(PAV_ANALYSIS_INSN_DETAIL | PAV_ANALYSIS_VARIABLES);
}
