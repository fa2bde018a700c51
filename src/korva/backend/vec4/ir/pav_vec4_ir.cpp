// The vec4 operands: channel algebra, constructors and comparisons, region overlap; and the
// questions the vec4 passes ask of an instruction, with the channel remapping of coalescing.
#include "korva/backend/vec4/ir/pav_vec4_ir.h"

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/devinfo/korva_device_info.h"

namespace {

// Bytes in one general or message register. A uniform slot is half of this, 16 bytes.
constexpr unsigned REG_SIZE = 32;

// The scalar register the shared comparisons take: the hardware part and the offset (the
// stride is not compared).
pav_scalar_reg as_scalar(const pav_vec4_operand &r) {
  // Assigning to hw keeps just the hardware part of the operand, so rel_addr is lost here. Callers
  // that care about indirect access must test it themselves, as pav_vec4_src_same does.
  pav_scalar_reg s{};
  s.hw = r;
  s.offset = r.offset;
  return s;
}

unsigned lowest_channel(unsigned mask) {
  for (unsigned c = 0; c < 4; c++)
    if (mask & (1u << c))
      return c;
  // An empty mask yields channel 0, which makes pav_vec4_swizzle_for_mask select x throughout.
  return 0;
}

// Both ends are included. The ranges tested with this rest on the numeric order of the opcodes, so
// an opcode inserted between two ends joins the range.
bool in(unsigned op, unsigned lo, unsigned hi) { return op >= lo && op <= hi; }

bool is_sampler_opcode(unsigned op) { return in(op, PAV_OPCODE_TEX, PAV_OPCODE_SAMPLEINFO_LOGICAL); }

bool is_unsigned_type(unsigned type) {
  return type == PAV_TYPE_UQ || type == PAV_TYPE_UD || type == PAV_TYPE_UW || type == PAV_TYPE_UB;
}

// Opcodes whose source channels do not map one to one onto result channels.
// pav_vec4_insn_remap_channels leaves their sources alone and changes just the writemask.
bool is_dot_product(unsigned op) {
  return op == PAV_OPCODE_DP4 || op == PAV_OPCODE_DPH || op == PAV_OPCODE_DP3 ||
         op == PAV_OPCODE_DP2 || op == PAV_OPCODE_PACK_BYTES;
}

} // namespace

// ---- Channels ------------------------------------------------------------------------------

unsigned pav_vec4_swizzle_for_mask(unsigned mask) {
  // For mask yw (binary 1010) last starts at 1. Channels x, y and z then take y, and w takes
  // itself, which gives 1 + 4 + 16 + 192 = 0xD5, or YYYW.
  unsigned last = lowest_channel(mask), swizzle = 0;
  for (unsigned c = 0; c < 4; c++) {
    if (mask & (1u << c))
      last = c;
    swizzle |= last << (2 * c);
  }
  return swizzle;
}

unsigned pav_vec4_swizzle_mask(unsigned swizzle) {
  unsigned mask = 0;
  for (unsigned c = 0; c < 4; c++)
    mask |= 1u << pav_swz(swizzle, c);
  // Repeated channels collapse into one bit: XYYY gives mask 3 (xy).
  return mask;
}

unsigned pav_vec4_swizzle_compose(unsigned a, unsigned b) {
  unsigned swizzle = 0;
  // The order of the arguments matters. With a = YXXX and b = ZWXX, result x reads b's y, which is
  // W, and the rest read b's x, giving WZZZ. Swapped, the result is XXYY.
  for (unsigned c = 0; c < 4; c++)
    swizzle |= pav_swz(b, pav_swz(a, c)) << (2 * c);
  return swizzle;
}

unsigned pav_vec4_mask_remapped(unsigned swizzle, unsigned mask) {
  unsigned out = 0;
  // One source channel can spread to several results: swizzle XXXX turns mask x into xyzw, and
  // turns mask y into an empty mask.
  for (unsigned c = 0; c < 4; c++)
    if (mask & (1u << pav_swz(swizzle, c)))
      out |= 1u << c;
  return out;
}

// ---- Operands ------------------------------------------------------------------------------

void pav_vec4_src_init(pav_vec4_src *src) {
  *src = {};
  src->type = PAV_TYPE_UD;
  src->file = PAV_BAD_FILE;
}

pav_vec4_src pav_vec4_src_from_type(unsigned file, uint32_t nr, const glsl_type *type) {
  pav_vec4_src s{};
  s.file = file & 7;
  s.nr = nr;
  // Without a GLSL type the swizzle stays 0, which is XXXX, so a caller that wants more than x has
  // to set it.
  s.type = PAV_TYPE_UD;
  if (!type)
    return s;
  s.type = pav_reg_type_for_glsl_base(type) & 15;
  const unsigned kind = type->base_kind;
  // This comparison relies on the GLSL base kinds being ordered with the numeric ones and bool
  // first.
  const bool numeric = kind <= GLSL_TYPE_BOOL;
  const bool float_kind =
    kind == GLSL_TYPE_FLOAT || kind == GLSL_TYPE_FLOAT16 || kind == GLSL_TYPE_DOUBLE;
  // A vec3 has the mask 7 and so reads XYZZ, and a scalar reads XXXX. A floating-point matrix uses
  // the length of its column. Everything else reads all four channels.
  if (numeric && (glsl_type_is_scalar(type) || glsl_type_is_numeric_vector(type) ||
                  (float_kind && glsl_type_is_matrix(type))))
    s.swizzle = pav_vec4_swizzle_for_mask((1u << type->vector_elements) - 1) & 0xff;
  else
    s.swizzle = PAV_SWIZZLE_XYZW;
  return s;
}

pav_vec4_src pav_vec4_src_from_hw_reg(const pav_hw_reg &reg) {
  pav_vec4_src s{};
  // Just the hardware part is assigned. The offset stays 0 and rel_addr null from the
  // initialisation.
  static_cast<pav_hw_reg &>(s) = reg;
  return s;
}

pav_vec4_src pav_vec4_src_from_dst(const pav_vec4_dst &dst) {
  pav_vec4_src s{};
  // Assigning through the shared base copies the hardware operand, the offset and the relative
  // address. The swizzle has to be set afterwards, or the copy would overwrite it.
  static_cast<pav_vec4_operand &>(s) = dst;
  s.swizzle = pav_vec4_swizzle_for_mask(dst.writemask) & 0xff;
  return s;
}

void pav_vec4_dst_init(pav_vec4_dst *dst) {
  *dst = {};
  dst->type = PAV_TYPE_UD;
  dst->file = PAV_BAD_FILE;
  dst->writemask = PAV_WRITEMASK_XYZW;
}

pav_vec4_dst pav_vec4_dst_from_file_nr(unsigned file, uint32_t nr) {
  return pav_vec4_dst_from_reg_type(file, nr, PAV_TYPE_UD, PAV_WRITEMASK_XYZW);
}

pav_vec4_dst pav_vec4_dst_from_type(unsigned file, uint32_t nr, const glsl_type *type,
                                    unsigned writemask) {
  return pav_vec4_dst_from_reg_type(file, nr, pav_reg_type_for_glsl_base(type), writemask);
}

pav_vec4_dst pav_vec4_dst_from_reg_type(unsigned file, uint32_t nr, unsigned type,
                                        unsigned writemask) {
  pav_vec4_dst d{};
  d.file = file & 7;
  d.nr = nr;
  d.type = type & 15;
  d.writemask = writemask & 15;
  return d;
}

pav_vec4_dst pav_vec4_dst_from_hw_reg(const pav_hw_reg &reg) {
  pav_vec4_dst d{};
  static_cast<pav_hw_reg &>(d) = reg;
  // The writemask is whatever reg carries, since no default is applied here.
  return d;
}

pav_vec4_dst pav_vec4_null_dst(unsigned type) {
  return pav_vec4_dst_from_hw_reg(pav_retype(pav_null_reg(), type));
}

pav_vec4_dst pav_vec4_acc_dst(unsigned type) {
  return pav_vec4_dst_from_hw_reg(
    pav_retype(pav_vec8_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_ACCUMULATOR, 0), type));
}

pav_vec4_dst pav_vec4_dst_from_src(const pav_vec4_src &src) {
  pav_vec4_dst d{};
  static_cast<pav_vec4_operand &>(d) = src;
  // Channel order is lost on this way back: a source YXXX gives mask xy, and pav_vec4_src_from_dst
  // would read that as XYYY.
  d.writemask = pav_vec4_swizzle_mask(src.swizzle) & 15;
  return d;
}

bool pav_scalar_reg_same_hw(const pav_vec4_operand &a, const pav_vec4_operand &b) {
  return pav_scalar_reg_same_hw(as_scalar(a), as_scalar(b));
}

bool pav_reg_negative_equals(const pav_vec4_operand &a, const pav_vec4_operand &b) {
  return pav_reg_negative_equals(as_scalar(a), as_scalar(b));
}

bool pav_vec4_src_is_uniform(const pav_vec4_src &src) {
  // The chain is followed iteratively; each link lives in the shader's memory context.
  for (const pav_vec4_src *s = &src; s; s = s->rel_addr) {
    // Among the architecture registers just the null register passes. An accumulator, address or
    // flag source makes the answer false.
    const bool fixed_null = s->file == PAV_ARCHITECTURE_REGISTER_FILE && s->nr == PAV_ARF_NULL;
    if (s->file != PAV_IMMEDIATE_VALUE && s->file != PAV_UNIFORM && !fixed_null)
      return false;
  }
  return true;
}

bool pav_vec4_src_same(const pav_vec4_src &a, const pav_vec4_src &b) {
  // Two indirect operands count as different even when their addresses match, because the address
  // chains are not compared.
  return pav_scalar_reg_same_hw(a, b) && !a.rel_addr && !b.rel_addr;
}

bool pav_vec4_src_same_negated(const pav_vec4_src &a, const pav_vec4_src &b) {
  return pav_reg_negative_equals(a, b) && !a.rel_addr && !b.rel_addr;
}

namespace {

// A register's space (the file, and the virtual register within VGRF) and where its region
// starts in it.
uint32_t region_space(const pav_vec4_operand &r) {
  // Each virtual register is a space of its own, so two different ones never overlap whatever
  // their offsets. In the other files registers lie end to end, and an offset beyond one register
  // reaches the next.
  return uint32_t(r.file) << 16 | (r.file == PAV_VGRF ? r.nr : 0);
}

uint64_t region_start(const pav_vec4_operand &r) {
  // A virtual register counts from its own start. Elsewhere the number is scaled first: u2 with
  // offset 4 starts at byte 36, and g3 with subregister byte 8 at byte 104.
  uint64_t start = r.offset;
  if (r.file == PAV_UNIFORM)
    start += uint64_t(r.nr) * 16;
  else if (r.file != PAV_IMMEDIATE_VALUE && r.file != PAV_VGRF)
    start += uint64_t(r.nr) * REG_SIZE;
  if (r.file == PAV_ARCHITECTURE_REGISTER_FILE || r.file == PAV_GENERAL_REGISTER_FILE)
    start += r.subnr;
  return start;
}

bool paired_mrf(const pav_vec4_operand &r) {
  return r.file == PAV_MESSAGE_REGISTER_FILE && (r.nr & PAV_MRF_PAIRED_HALVES);
}

} // namespace

bool pav_reg_regions_intersect(const pav_vec4_operand &r, unsigned dr, const pav_vec4_operand &s,
                               unsigned ds) {
  // A paired message operand covers two separate halves, four registers apart. For m2 with dr = 64
  // these are 32 bytes from m2 and 32 from m6, and m3 is not touched. Clearing the flag bit in
  // low, from which high is copied, is what ends the recursion.
  if (paired_mrf(r)) {
    pav_vec4_operand low = r;
    low.nr &= ~PAV_MRF_PAIRED_HALVES;
    pav_vec4_operand high = low;
    high.offset = uint16_t(high.offset + 4 * REG_SIZE);
    return pav_reg_regions_intersect(low, dr / 2, s, ds) ||
           pav_reg_regions_intersect(high, dr / 2, s, ds);
  }
  // Overlap is symmetric, so swapping the operands lets the branch above split s. When both are
  // paired, r is split first and each half then comes through here.
  if (paired_mrf(s))
    return pav_reg_regions_intersect(s, ds, r, dr);
  if (region_space(r) != region_space(s))
    return false;
  const uint64_t a = region_start(r), b = region_start(s);
  // The end of each range is exclusive, so 32 bytes from 0 and 32 bytes from 32 touch without
  // overlapping.
  return a < b + ds && b < a + dr;
}

// ---- Instructions --------------------------------------------------------------------------

unsigned pav_vec4_insn_bytes_read(const pav_vec4_insn *insn, unsigned i) {
  const unsigned op = insn->opcode;
  // In these messages the source names the first register of a payload, so the message length
  // decides the size and the source's type does not: mlen 2 reads 64 bytes. The version 7 pull
  // load keeps its payload in source 1 instead.
  if (i == 0 && (op == PAV_OPCODE_UNTYPED_ATOMIC || op == PAV_OPCODE_UNTYPED_SURFACE_READ ||
                 op == PAV_OPCODE_UNTYPED_SURFACE_WRITE || op == PAV_OPCODE_TCS_URB_WRITE))
    return insn->mlen * REG_SIZE;
  if (i == 1 && op == PAV_OPCODE_PULL_CONSTANT_LOAD_GFX7)
    return insn->mlen * REG_SIZE;
  const pav_vec4_src &s = insn->src[i];
  const unsigned type_size = unsigned(pav_reg_type_byte_size(s.type));
  switch (s.file) {
  case PAV_BAD_FILE: return 0;
  case PAV_IMMEDIATE_VALUE:
  // Uniforms and immediates supply one vec4 whatever the execution size, so a float one reads 16
  // bytes. A float register source at width 8 reads 32.
  case PAV_UNIFORM: return 4 * type_size;
  default: return insn->exec_size * type_size;
  }
}

bool pav_vec4_insn_is_grf_send(const pav_vec4_insn *insn) {
  // Source modifiers and the count of implicitly written message registers both depend on this
  // list, so a new message opcode with its payload in general registers belongs here.
  switch (insn->opcode) {
  case PAV_OPCODE_UNTYPED_ATOMIC:
  case PAV_OPCODE_UNTYPED_SURFACE_READ:
  case PAV_OPCODE_UNTYPED_SURFACE_WRITE:
  case PAV_OPCODE_PULL_CONSTANT_LOAD_GFX7:
  case PAV_OPCODE_BARRIER:
  case PAV_OPCODE_URB_READ:
  case PAV_OPCODE_TCS_URB_WRITE:
  case PAV_OPCODE_TCS_RELEASE_INPUT:
    return true;
  default:
    return false;
  }
}

bool pav_vec4_insn_has_src_dst_hazard(const pav_vec4_insn *insn) {
  switch (insn->opcode) {
  case PAV_OPCODE_TCS_SET_INPUT_URB_OFFSETS:
  case PAV_OPCODE_TCS_SET_OUTPUT_URB_OFFSETS:
  case PAV_OPCODE_TES_ADD_INDIRECT_URB_OFFSET:
    return true;
  default:
    // A result larger than 32 bytes spans more than one register, and its first part may land
    // before the sources of the rest are read. The opcodes above report the hazard whatever their
    // size.
    return insn->size_written > REG_SIZE;
  }
}

bool pav_vec4_insn_accepts_source_modifiers(const pav_vec4_insn *insn,
                                            const korva_device_info *devinfo) {
  // Math on version 6 is restricted in three places that have to agree: no source modifiers here,
  // no partial writemask, and no swizzle other than XYZW when channels are remapped.
  if (devinfo->ver == 6 && pav_insn_is_math(insn))
    return false;
  // A message sends its payload registers as they are, so a negate or abs on the operand would
  // have no effect on the data.
  if (pav_vec4_insn_is_grf_send(insn))
    return false;
  return pav_insn_accepts_src_modifiers(insn);
}

bool pav_vec4_insn_accepts_cond_mod(const pav_vec4_insn *insn) {
  if (!pav_insn_can_do_cmod(insn))
    return false;
  // One negated source of unsigned type is enough to refuse the modifier, and absent sources are
  // skipped.
  for (const pav_vec4_src &s : insn->src)
    if (s.file != PAV_BAD_FILE && s.negate && is_unsigned_type(s.type))
      return false;
  return true;
}

bool pav_vec4_insn_accepts_writemask(const pav_vec4_insn *insn, const korva_device_info *devinfo) {
  const unsigned op = insn->opcode;
  // The sampler messages of the vec4 path (their logical forms never reach it).
  switch (op) {
  case PAV_OPCODE_TEX: case PAV_OPCODE_TXD: case PAV_OPCODE_TXF: case PAV_OPCODE_TXL:
  case PAV_OPCODE_TXS: case PAV_OPCODE_TXB: case PAV_OPCODE_TXF_CMS: case PAV_OPCODE_TXF_CMS_W:
  case PAV_OPCODE_TXF_UMS: case PAV_OPCODE_TXF_MCS: case PAV_OPCODE_LOD: case PAV_OPCODE_TG4:
  case PAV_OPCODE_TG4_OFFSET: case PAV_OPCODE_SAMPLEINFO:
  case PAV_OPCODE_GFX4_SCRATCH_READ:
  case PAV_OPCODE_PULL_CONSTANT_LOAD:
  case PAV_OPCODE_PULL_CONSTANT_LOAD_GFX7:
  case PAV_OPCODE_MOV_INDIRECT:
  case PAV_OPCODE_URB_READ:
  case PAV_OPCODE_TCS_SET_INPUT_URB_OFFSETS:
  case PAV_OPCODE_TCS_SET_OUTPUT_URB_OFFSETS:
  case PAV_OPCODE_TES_CREATE_INPUT_READ_HEADER:
  case PAV_OPCODE_TES_ADD_INDIRECT_URB_OFFSET:
    return false;
  default:
    break;
  }
  // The eight 64-bit conversion opcodes, double_to_f32 to set_high_32bit.
  if (in(op, PAV_OPCODE_DOUBLE_TO_F32, PAV_OPCODE_SET_HIGH_32BIT))
    return false;
  return !(devinfo->ver == 6 && pav_insn_is_math(insn));
}

bool pav_vec4_insn_types_changeable(const pav_vec4_insn *insn) {
  const pav_vec4_src &s0 = insn->src[0], &s1 = insn->src[1];
  // The type can change just when the instruction moves bits untouched. A float to int move
  // converts, and negate, abs and saturate all depend on how the bits are read.
  if (insn->dst.type != s0.type || s0.abs || s0.negate || insn->saturate)
    return false;
  if (insn->opcode == PAV_OPCODE_MOV)
    return true;
  // A predicated select copies one of its sources by the flag, so the type does not matter as long
  // as both sources meet the same conditions. Without a predicate it compares the values, and the
  // result then depends on their type.
  return insn->opcode == PAV_OPCODE_SEL && insn->predicate != 0 && insn->dst.type == s1.type &&
         !s1.abs && !s1.negate;
}

bool pav_vec4_insn_can_remap_channels(const pav_vec4_insn *insn, const korva_device_info *devinfo,
                                      unsigned dst_writemask, unsigned swizzle,
                                      unsigned swizzle_mask) {
  const unsigned op = insn->opcode;
  if (devinfo->ver == 6 && pav_insn_is_math(insn) && swizzle != PAV_SWIZZLE_XYZW)
    return false;
  // A conditional modifier writes the flag register, whose channels would not follow; select,
  // csel, if and while only read it (select from generation 6 on).
  if (insn->cond_mod != PAV_CONDITIONAL_NONE) {
    const bool reads_only = op == PAV_OPCODE_SEL || op == PAV_OPCODE_CSEL ||
                            op == PAV_OPCODE_IF || op == PAV_OPCODE_WHILE;
    if (!reads_only || (op == PAV_OPCODE_SEL && devinfo->ver < 6))
      return false;
  }
  // Accumulator channels stay where they are and cannot be reordered by a swizzle, so an implicit
  // read rules the change out, as an explicit accumulator source does below.
  if (pav_insn_reads_acc_implicitly(insn))
    return false;
  // An instruction that cannot mask its write fills all four channels, so it can take over a new
  // destination just when that one is written whole.
  if (!pav_vec4_insn_accepts_writemask(insn, devinfo) && dst_writemask != PAV_WRITEMASK_XYZW)
    return false;
  // Each channel the instruction writes must be in swizzle_mask. If it writes xy and the mask
  // holds x alone, the answer is no, since the value in y would be dropped.
  if (insn->dst.writemask & ~swizzle_mask)
    return false;
  // A message has its data laid out in payload registers, which a source swizzle does not
  // rearrange.
  if (insn->mlen > 0)
    return false;
  for (const pav_vec4_src &s : insn->src)
    if (s.file == PAV_ARCHITECTURE_REGISTER_FILE && s.nr == PAV_ARF_ACCUMULATOR)
      return false;
  return true;
}

// Changes the instruction in place and checks nothing, so pav_vec4_insn_can_remap_channels has to
// be asked first with the same writemask and swizzle.
void pav_vec4_insn_remap_channels(pav_vec4_insn *insn, unsigned dst_writemask, unsigned swizzle) {
  // A dot product reduces its channels, so its sources keep their order.
  if (!is_dot_product(insn->opcode)) {
    for (pav_vec4_src &s : insn->src) {
      if (s.file == PAV_BAD_FILE)
        continue;
      if (s.file == PAV_IMMEDIATE_VALUE) {
        // A packed vector immediate holds one byte per channel and has no swizzle to compose, so
        // the bytes themselves move: 0x44332211 under YXXX becomes 0x11111122. Other immediates
        // have the same value in every channel and stay as they are.
        if (s.type == PAV_TYPE_VF) {
          uint32_t bytes = 0;
          for (unsigned c = 0; c < 4; c++)
            bytes |= ((s.ud >> (8 * pav_swz(swizzle, c))) & 0xff) << (8 * c);
          s.ud = bytes;
        }
        continue;
      }
      // New channel c must read what old channel swz(swizzle, c) read, so the new swizzle goes
      // first and the source's own second.
      s.swizzle = pav_vec4_swizzle_compose(swizzle, s.swizzle) & 0xff;
    }
  }
  // The old mask follows the swizzle before it is cut to the new destination. An instruction that
  // wrote x, remapped with XXXX for a destination mask y, could fill xyzw and ends up writing y.
  // Dot products take this step too.
  insn->dst.writemask = dst_writemask & pav_vec4_mask_remapped(swizzle, insn->dst.writemask) & 15;
}

unsigned pav_vec4_message_register_writes(const pav_vec4_insn *insn) {
  // For messages sent from general registers mlen counts those registers, so no message register
  // is involved.
  if (insn->mlen == 0 || pav_vec4_insn_is_grf_send(insn))
    return 0;
  const unsigned op = insn->opcode;
  switch (op) {
  case PAV_OPCODE_RCP: case PAV_OPCODE_RSQ: case PAV_OPCODE_SQRT: case PAV_OPCODE_EXP2:
  case PAV_OPCODE_LOG2: case PAV_OPCODE_SIN: case PAV_OPCODE_COS: case PAV_OPCODE_SEND:
  case PAV_OPCODE_VIRTUAL_SEND:
  case PAV_OPCODE_VS_URB_WRITE: case PAV_OPCODE_FF_SYNC:
    return 1;
  case PAV_OPCODE_POW: case PAV_OPCODE_INT_QUOT: case PAV_OPCODE_INT_REM:
  case PAV_OPCODE_GFX4_SCRATCH_READ: case PAV_OPCODE_PULL_CONSTANT_LOAD:
  case PAV_OPCODE_TCS_THREAD_END:
    return 2;
  case PAV_OPCODE_GFX4_SCRATCH_WRITE:
    return 3;
  case PAV_OPCODE_GET_BUFFER_SIZE:
    // Just the header is filled implicitly here, so the count is 0 for a message without one. The
    // sampler messages below follow the same rule.
    return insn->header_size;
  default:
    // gs_urb_write and the other URB writes fill their message registers explicitly.
    return is_sampler_opcode(op) ? insn->header_size : 0;
  }
}
