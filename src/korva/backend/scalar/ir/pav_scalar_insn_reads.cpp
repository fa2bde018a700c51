// What a scalar instruction reads and writes: components, bytes and registers of each source,
// the flag bytes it reads and writes, the message registers it writes implicitly, and whether it
// overwrites its destination only partly.
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"
#include "korva/backend/scalar/ir/pav_scalar_opcode_classes.h"

namespace {

constexpr unsigned REG_SIZE = 32;

unsigned imm_value(const pav_scalar_insn *i, unsigned n) { return i->src[n].hw.ud; }

unsigned type_size(const pav_scalar_reg &r) { return unsigned(pav_reg_type_byte_size(r.hw.type)); }

// Data components an atomic operation reads, by its hardware operation code: none for
// increment, decrement and the other unary forms, two for the compare-exchanges.
unsigned atomic_data_components(unsigned op) {
  switch (op) {
  case 0:
  case 2:
  case 8:
  case 9:
  case 31:
    return 0;
  case 18:
  case 23:
    return 2;
  default:
    return 1;
  }
}

unsigned sampler_components(const pav_scalar_insn *i, unsigned n) {
  switch (n) {
  case PAV_TEX_SRC_COORDINATE:
    return imm_value(i, PAV_TEX_SRC_COORD_COMPONENTS);
  case PAV_TEX_SRC_LOD:
  case PAV_TEX_SRC_LOD2:
    return i->opcode == PAV_OPCODE_TXD_LOGICAL ? imm_value(i, PAV_TEX_SRC_GRAD_COMPONENTS) : 1;
  case PAV_TEX_SRC_TG4_OFFSET:
    return 2;
  case PAV_TEX_SRC_MCS:
    if (i->opcode == PAV_OPCODE_TXF_CMS_W_LOGICAL)
      return 2;
    return i->opcode == PAV_OPCODE_TXF_CMS_W_GFX12_LOGICAL ? 4 : 1;
  default:
    return 1;
  }
}

bool is_fixed(unsigned file) {
  return file == PAV_ARCHITECTURE_REGISTER_FILE || file == PAV_GENERAL_REGISTER_FILE;
}

bool is_send(unsigned op) { return op == PAV_OPCODE_VIRTUAL_SEND; }

bool src_used(const pav_scalar_insn *i, unsigned n) {
  return n < i->sources && i->src[n].hw.file != PAV_BAD_FILE;
}

// Bits [lo, hi) of a 32-bit mask; bits at 32 and above fall away.
uint32_t byte_mask(unsigned lo, unsigned hi) {
  if (lo >= 32 || hi <= lo)
    return 0;
  const uint32_t upto = hi >= 32 ? ~0u : (1u << hi) - 1;
  return upto & ~((1u << lo) - 1);
}

// The flag bytes of the channels [b, b + n).
uint32_t channel_flag_bytes(unsigned b, unsigned n) { return byte_mask(b / 8, (b + n + 7) / 8); }

bool is_flag_reg(const pav_scalar_reg &r) {
  return r.hw.file == PAV_ARCHITECTURE_REGISTER_FILE && (r.hw.nr & 0xf0) == PAV_ARF_FLAG;
}

// The flag bytes a register of the flag file covers over its next bytes; 0 for other registers.
uint32_t flag_reg_bytes(const pav_scalar_reg &r, unsigned bytes) {
  if (!is_flag_reg(r))
    return 0;
  const unsigned e = (r.hw.nr - PAV_ARF_FLAG) * 4 + r.hw.subnr;
  return e < 32 ? byte_mask(e, e + bytes) : 0;
}

// The first flag bit the instruction's predicate or conditional modifier uses.
unsigned first_flag_bit(const pav_scalar_insn *i) { return i->group + 16u * i->flag_subreg; }

// The bodies of the exported counts, local so that the counts built on them inline them (an
// exported function of a shared library is not inlined into its neighbours).
unsigned src_components(const pav_scalar_insn *i, unsigned n) {
  if (n >= i->sources || i->src[n].hw.file == PAV_BAD_FILE)
    return 0;
  const unsigned op = i->opcode;
  if (pav_opcode_is_sampler_logical(op))
    return sampler_components(i, n);
  switch (op) {
  case PAV_OPCODE_FB_WRITE_LOGICAL:
    return n <= 1 ? imm_value(i, 6) : 1;
  case PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL:
  case PAV_OPCODE_TYPED_ATOMIC_LOGICAL:
    if (n == 2)
      return imm_value(i, 4);
    return n == 3 ? atomic_data_components(imm_value(i, 5)) : 1;
  case PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL:
  case PAV_OPCODE_TYPED_SURFACE_READ_LOGICAL:
    if (n == 2)
      return imm_value(i, 4);
    return n == 3 ? 0 : 1;
  case PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL:
  case PAV_OPCODE_TYPED_SURFACE_WRITE_LOGICAL:
    if (n == 2)
      return imm_value(i, 4);
    return n == 3 ? imm_value(i, 5) : 1;
  case PAV_OPCODE_BYTE_SCATTERED_READ_LOGICAL:
  case PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL:
    return n == 3 ? 0 : 1;
  case PAV_OPCODE_OWORD_BLOCK_WRITE_LOGICAL:
    return n == 3 ? imm_value(i, 5) / i->exec_size : 1;
  case PAV_OPCODE_A64_UNTYPED_WRITE_LOGICAL:
    return n == 1 ? imm_value(i, 2) : 1;
  case PAV_OPCODE_A64_OWORD_BLOCK_WRITE_LOGICAL:
    return n == 1 ? imm_value(i, 2) / i->exec_size : 1;
  case PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL:
    return n == 1 ? atomic_data_components(imm_value(i, 2)) : 1;
  case PAV_OPCODE_URB_WRITE_LOGICAL:
    return n == 3 ? imm_value(i, 4) : 1;
  case PAV_OPCODE_LINTERP:
  case PAV_OPCODE_PIXEL_X:
  case PAV_OPCODE_PIXEL_Y:
  case PAV_OPCODE_INTERP_PER_SLOT_OFFSET:
    return n == 0 ? 2 : 1;
  default:
    return 1;
  }
}

// The bytes n channels of a register outside the fixed files cover, t bytes an element: the
// region span without a second look-up of the type's size.
uint32_t unfixed_span(const pav_scalar_reg &r, unsigned n, uint32_t t) {
  const unsigned elements = n * r.stride;
  return (elements > 1 ? elements : 1) * t;
}

unsigned src_bytes_read(const pav_scalar_insn *i, unsigned n) {
  const unsigned op = i->opcode;
  // Native instructions, the most of every program, read one component of each source and
  // have none of the message forms below: only the file and the region count.
  if (op < PAV_NUM_NATIVE_OPCODES) {
    if (n >= i->sources)
      return 0;
    const pav_scalar_reg &s = i->src[n];
    switch (s.hw.file) {
    case PAV_BAD_FILE:
    case PAV_MESSAGE_REGISTER_FILE:
      return 0;
    case PAV_IMMEDIATE_VALUE:
    case PAV_UNIFORM:
      return type_size(s);
    case PAV_ARCHITECTURE_REGISTER_FILE:
    case PAV_GENERAL_REGISTER_FILE:
      return pav_reg_region_span_bytes(s, i->exec_size);
    default:
      return unfixed_span(s, i->exec_size, type_size(s));
    }
  }
  const pav_scalar_reg &s = i->src[n];
  if ((op == PAV_OPCODE_FB_WRITE || op == PAV_OPCODE_REP_FB_WRITE) && n == 0) {
    if (i->base_mrf < 0)
      return i->mlen * REG_SIZE;
    return src_used(i, 0) ? 2 * REG_SIZE : 0;
  }
  if (is_send(op) && n == 1)
    return i->mlen * REG_SIZE;
  if (pav_opcode_is_sampler_message(op) && n == 0 && s.hw.file == PAV_VGRF)
    return i->mlen * REG_SIZE;
  if (op == PAV_OPCODE_LOAD_PAYLOAD && n < i->header_size) {
    pav_scalar_reg ud = s;
    ud.hw.type = PAV_TYPE_UD;
    return pav_reg_region_span_bytes(ud, 8);
  }
  if (op == PAV_OPCODE_LINTERP && n == 1)
    return 16;
  if (op == PAV_OPCODE_SET_SAMPLE_ID && n == 1)
    return 1;
  if ((op == PAV_OPCODE_INTERP_SAMPLE || op == PAV_OPCODE_INTERP_SHARED_OFFSET) && n == 0)
    return i->mlen * REG_SIZE;
  if (op == PAV_OPCODE_CS_TERMINATE || op == PAV_OPCODE_BARRIER)
    return REG_SIZE;
  if (op == PAV_OPCODE_MOV_INDIRECT && n == 0)
    return imm_value(i, 2);
  switch (s.hw.file) {
  case PAV_IMMEDIATE_VALUE:
  case PAV_UNIFORM:
    return src_components(i, n) * type_size(s);
  case PAV_MESSAGE_REGISTER_FILE:
    return 0;
  default:
    return src_components(i, n) * pav_reg_region_span_bytes(s, i->exec_size);
  }
}

} // namespace

unsigned pav_scalar_insn_src_components(const pav_scalar_insn *i, unsigned n) {
  return src_components(i, n);
}

unsigned pav_scalar_insn_src_bytes_read(const pav_scalar_insn *i, unsigned n) {
  return src_bytes_read(i, n);
}

unsigned pav_scalar_insn_src0_bytes_read(const pav_scalar_insn *i) {
  return pav_scalar_insn_src_bytes_read(i, 0);
}

unsigned pav_scalar_insn_src_regs_read_general(const pav_scalar_insn *i, unsigned n) {
  const pav_scalar_reg &r = i->src[n];
  if (r.hw.file == PAV_IMMEDIATE_VALUE)
    return 1;
  const unsigned s = src_bytes_read(i, n);
  if (s == 0)
    return 0; // a source that reads no bytes reads no register, wherever it starts
  // A fixed region's span ends at its last element, so every byte of it counts; the spans of
  // the other files end with the gap a stride leaves behind the last element, which is not read.
  if (is_fixed(r.hw.file))
    return ((r.hw.subnr + r.offset) % REG_SIZE + s + REG_SIZE - 1) / REG_SIZE;
  const unsigned t = type_size(r);
  const unsigned unit = r.hw.file == PAV_UNIFORM ? 4 : REG_SIZE;
  unsigned start;
  switch (r.hw.file) {
  case PAV_UNIFORM:
    start = r.offset + r.hw.nr * 4;
    break;
  case PAV_MESSAGE_REGISTER_FILE:
  case PAV_BAD_FILE:
    start = r.offset + r.hw.nr * REG_SIZE;
    break;
  default:
    start = r.offset;
    break;
  }
  const unsigned gap = r.stride ? (r.stride - 1u) * t : 0;
  return (unit + start % unit + s - (s < gap ? s : gap) - 1) / unit;
}

uint32_t pav_scalar_insn_flags_read_mask_general(const pav_scalar_insn *i,
                                                 const korva_device_info *devinfo) {
  const unsigned b = first_flag_bit(i);
  switch (i->predicate) {
  case PAV_PREDICATE_NONE: {
    // Only sources in the flag file read flag bytes; the bytes of the others are not needed.
    uint32_t mask = 0;
    for (unsigned n = 0; n < i->sources; n++)
      if (is_flag_reg(i->src[n]))
        mask |= flag_reg_bytes(i->src[n], src_bytes_read(i, n));
    return mask;
  }
  case PAV_PREDICATE_NORMAL:
    return channel_flag_bytes(b, i->exec_size);
  case 2:
  case 3: {
    // The any and all forms across both flag registers read the same channels of each.
    const uint32_t mask = channel_flag_bytes(b, i->exec_size);
    return mask | mask << (devinfo->ver >= 7 ? 4 : 2);
  }
  default: {
    // The any and all forms over groups of 2, 4, 8, 16 or 32 channels read whole groups.
    const unsigned g = 2u << ((i->predicate - 4u) / 2 > 4 ? 4 : (i->predicate - 4u) / 2);
    const unsigned start = b / g * g;
    const unsigned length = (i->exec_size + g - 1) / g * g;
    return channel_flag_bytes(start, length);
  }
  }
}

uint32_t pav_scalar_insn_flags_written_mask_general(const pav_scalar_insn *i,
                                                    const korva_device_info *devinfo) {
  const unsigned op = i->opcode;
  const unsigned b = first_flag_bit(i);
  if (i->cond_mod) {
    // sel (from generation 6), csel, if and while test without writing the flag.
    const bool tests_only = (op == PAV_OPCODE_SEL && devinfo->ver >= 6) ||
                            op == PAV_OPCODE_CSEL || op == PAV_OPCODE_IF || op == PAV_OPCODE_WHILE;
    if (!tests_only)
      return channel_flag_bytes(b, i->exec_size);
  } else {
    if (op == PAV_OPCODE_FB_WRITE)
      return channel_flag_bytes(b, i->exec_size);
    if (op == PAV_OPCODE_FIND_LIVE_CHANNEL || op == PAV_OPCODE_FIND_LAST_LIVE_CHANNEL ||
        op == PAV_OPCODE_LOAD_LIVE_CHANNELS)
      return channel_flag_bytes(b / 32 * 32, (i->exec_size + 31u) / 32 * 32);
  }
  return flag_reg_bytes(i->dst, i->size_written);
}

unsigned pav_scalar_insn_implied_mrf_count(const pav_scalar_insn *i) {
  if (i->mlen == 0 || i->base_mrf == -1)
    return 0;
  const unsigned op = i->opcode;
  switch (op) {
  case PAV_OPCODE_FB_WRITE:
  case PAV_OPCODE_REP_FB_WRITE:
    return src_used(i, 0) ? 2 : 0;
  case PAV_OPCODE_FB_WRITE_LOGICAL:
  case PAV_OPCODE_RCP:
  case PAV_OPCODE_RSQ:
  case PAV_OPCODE_SQRT:
  case PAV_OPCODE_EXP2:
  case PAV_OPCODE_LOG2:
  case PAV_OPCODE_SIN:
  case PAV_OPCODE_COS:
    return i->exec_size / 8u;
  case PAV_OPCODE_POW:
  case PAV_OPCODE_INT_QUOT:
  case PAV_OPCODE_INT_REM:
    return i->exec_size / 4u;
  case PAV_OPCODE_UNIFORM_PULL_CONST:
    return 1;
  default:
    if (op >= PAV_OPCODE_VIRTUAL_SEND && op < PAV_OPCODE_GFX4_SCRATCH_WRITE)
      return 1;
    return op >= PAV_OPCODE_GFX4_SCRATCH_WRITE ? i->mlen : 0;
  }
}
