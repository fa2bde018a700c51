// The two rules of scalar copy propagation that rewrite one source from one available copy: an
// immediate copied into a register is read as the immediate where the opcode takes one in that
// source, and a register copied into another is read in place of the copy where the region,
// modifiers and types the instruction would then read are still encodable and mean the same.
#include <cstdint>

#include "korva/backend/isa/pav_device_caps.h"
#include "korva/backend/isa/pav_eu_codegen.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/opt/pav_fs_copy_propagation.h"
#include "korva/backend/scalar/opt/pav_fs_cse.h"
#include "korva/backend/scalar/lower/pav_fs_lower_regioning.h"
#include "korva/backend/scalar/ir/pav_scalar_opcode_classes.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"

namespace {

unsigned type_size(unsigned t) { return unsigned(pav_reg_type_byte_size(t)); }

bool is_logic(unsigned op) {
  return op == PAV_OPCODE_NOT || op == PAV_OPCODE_AND || op == PAV_OPCODE_OR ||
         op == PAV_OPCODE_XOR;
}

// Whether source i lies wholly inside the bytes the copy wrote.
bool contained(const pav_scalar_insn *insn, unsigned i, const pav_acp_entry *e) {
  const pav_scalar_reg &s = insn->src[i];
  return s.hw.file == PAV_VGRF && e->dst.hw.file == PAV_VGRF && s.hw.nr == e->dst.hw.nr &&
         s.offset >= e->dst.offset &&
         uint32_t(s.offset) + pav_scalar_insn_src_bytes_read(insn, i) <=
             uint32_t(e->dst.offset) + e->size_written;
}

// The opcodes that take an immediate in any source.
bool takes_imm_anywhere(unsigned op) {
  switch (op) {
  case PAV_OPCODE_MOV: case PAV_OPCODE_MAD: case PAV_OPCODE_LRP: case PAV_OPCODE_AND:
  case PAV_OPCODE_OR: case PAV_OPCODE_SHR: case PAV_OPCODE_SHL: case PAV_OPCODE_ASR:
  case PAV_OPCODE_BFE: case PAV_OPCODE_BFI1: case PAV_OPCODE_BFI2:
  case PAV_OPCODE_LOAD_PAYLOAD: case PAV_OPCODE_PACK: case PAV_OPCODE_PACK_HALF_2X16_SPLIT:
  case PAV_OPCODE_BROADCAST: case PAV_OPCODE_SHUFFLE: case PAV_OPCODE_UNIFORM_PULL_CONST:
  case PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL: case PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL:
  case PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL: case PAV_OPCODE_TYPED_ATOMIC_LOGICAL:
  case PAV_OPCODE_TYPED_SURFACE_READ_LOGICAL: case PAV_OPCODE_TYPED_SURFACE_WRITE_LOGICAL:
  case PAV_OPCODE_BYTE_SCATTERED_READ_LOGICAL: case PAV_OPCODE_BYTE_SCATTERED_WRITE_LOGICAL:
    return true;
  default:
    return pav_opcode_is_sampler_logical(op);
  }
}

// Source 1 of insn becomes v, source 0 the old source 1 (the caller has checked that swapping
// means the same).
void swap_in(pav_scalar_insn *insn, const pav_scalar_reg &v) {
  insn->src[0] = insn->src[1];
  insn->src[1] = v;
}

bool is_imm(const pav_scalar_reg &r) { return r.hw.file == PAV_IMMEDIATE_VALUE; }

// Places the immediate v into source i where the opcode can take it.
bool place_constant(const korva_device_info *devinfo, pav_scalar_insn *insn, unsigned i,
                    const pav_scalar_reg &v) {
  const unsigned op = insn->opcode;
  if (takes_imm_anywhere(op)) {
    insn->src[i] = v;
    return true;
  }
  switch (op) {
  case PAV_OPCODE_INT_QUOT:
  case PAV_OPCODE_INT_REM:
    if (devinfo->ver == 6)
      return false;
    insn->src[i] = v;
    return true;
  case PAV_OPCODE_FB_WRITE_LOGICAL:
    // The sample mask is read from a register.
    if (i == 5)
      return false;
    insn->src[i] = v;
    return true;
  case PAV_OPCODE_SUBB:
    if (i != 1)
      return false;
    insn->src[1] = v;
    return true;
  case PAV_OPCODE_POW:
    if (i != 1 || devinfo->ver == 6)
      return false;
    insn->src[1] = v;
    return true;
  case PAV_OPCODE_ADD: case PAV_OPCODE_MUL: case PAV_OPCODE_MACH: case PAV_OPCODE_ADDC:
  case PAV_OPCODE_XOR: case PAV_OPCODE_MULH:
    if (i == 1) {
      insn->src[1] = v;
      return true;
    }
    if (i != 0 || is_imm(insn->src[1]))
      return false;
    if (op == PAV_OPCODE_MUL && type_size(insn->src[1].hw.type) < 4 &&
        type_size(v.hw.type) == 4)
      return false;
    if ((op == PAV_OPCODE_MUL && pav_reg_is_accumulator(insn->dst.hw)) ||
        (op == PAV_OPCODE_MACH &&
         (insn->src[1].hw.type == PAV_TYPE_D || insn->src[1].hw.type == PAV_TYPE_UD)))
      return false;
    swap_in(insn, v);
    return true;
  case PAV_OPCODE_CMP:
  case PAV_OPCODE_IF:
    if (i == 1) {
      insn->src[1] = v;
      return true;
    }
    if (i == 0 && !is_imm(insn->src[1])) {
      const unsigned m = pav_cmod_swapped(insn->cond_mod);
      if (m == PAV_CONDITIONAL_NONE)
        return false;
      swap_in(insn, v);
      insn->cond_mod = uint8_t(m);
      return true;
    }
    return false;
  case PAV_OPCODE_SEL:
    if (i == 1) {
      insn->src[1] = v;
      return true;
    }
    if (i != 0)
      return false;
    if (!is_imm(insn->src[1]) && insn->cond_mod == PAV_CONDITIONAL_NONE) {
      swap_in(insn, v);
      insn->predicate_inverse = !insn->predicate_inverse;
      return true;
    }
    if (!is_imm(insn->src[1]) &&
        (insn->cond_mod == PAV_CONDITIONAL_GE || insn->cond_mod == PAV_CONDITIONAL_L)) {
      swap_in(insn, v);
      return true;
    }
    insn->src[0] = v;
    return true;
  default:
    return false;
  }
}

// Every source a multi-copy payload gathers is one register's part, in any order.
bool is_multi_copy_payload(const pav_scalar_insn *insn) {
  if (insn->opcode != PAV_OPCODE_LOAD_PAYLOAD || pav_scalar_insn_writes_partially(insn) ||
      insn->saturate || insn->dst.hw.file != PAV_VGRF)
    return false;
  for (unsigned i = 0; i < insn->sources; i++) {
    const pav_scalar_reg &s = insn->src[i];
    if (s.hw.file != PAV_VGRF || s.hw.abs || s.hw.negate || !pav_scalar_reg_is_contiguous(s) ||
        pav_scalar_regions_overlap(insn->dst, insn->size_written, s,
                                   pav_scalar_insn_src_bytes_read(insn, i)) ||
        s.hw.nr != insn->src[0].hw.nr)
      return false;
  }
  return true;
}

bool is_derivative_or_swizzle(unsigned op) {
  return op == PAV_OPCODE_QUAD_SWIZZLE || op == PAV_OPCODE_DDX_COARSE ||
         op == PAV_OPCODE_DDX_FINE || op == PAV_OPCODE_DDY_COARSE || op == PAV_OPCODE_DDY_FINE;
}

// The byte of a register's first element within its 32-byte register.
unsigned byte_in_register(const pav_scalar_reg &r) { return pav_scalar_reg_byte_position(r) % 32; }

unsigned stride_code(unsigned s) {
  unsigned code = 0;
  while (s) {
    code++;
    s >>= 1;
  }
  return code; // 0 -> 0, 1 -> 1, 2 -> 2, 4 -> 3 ...
}

unsigned log2_of(unsigned v) {
  unsigned l = 0;
  while ((1u << (l + 1)) <= v)
    l++;
  return l;
}

} // namespace

bool pav_fs_try_constant_propagate(const pav_compiler *compiler, pav_scalar_insn *insn,
                                   unsigned i, const pav_acp_entry *e) {
  const korva_device_info *devinfo = compiler->devinfo;
  const pav_scalar_reg &s = insn->src[i];
  // A 64-bit immediate is never a source of these opcodes.
  if (type_size(e->src.hw.type) > 4 || !contained(insn, i, e) ||
      type_size(e->dst.hw.type) < type_size(s.hw.type))
    return false;
  // A load_payload's header sources are copied as dwords: a narrower constant would not fill them.
  if (insn->opcode == PAV_OPCODE_LOAD_PAYLOAD && i < insn->header_size && type_size(s.hw.type) != 4)
    return false;
  pav_scalar_reg v = e->src;
  v.hw.type = s.hw.type;
  if (type_size(s.hw.type) < type_size(e->dst.hw.type)) {
    if (type_size(s.hw.type) != 2 || type_size(e->dst.hw.type) != 4)
      return false;
    // The half the source reads: the high one at byte 2 of the dword.
    const uint32_t half = s.offset % 4 == 2 ? e->src.hw.ud >> 16 : e->src.hw.ud & 0xffff;
    v.hw.ud = half | half << 16;
  }
  if (s.hw.abs) {
    if ((devinfo->ver >= 8 && is_logic(insn->opcode)) || !pav_imm_abs_in_place(v.hw.type, &v.hw))
      return false;
  }
  if (s.hw.negate) {
    if ((devinfo->ver >= 8 && is_logic(insn->opcode)) ||
        !pav_imm_negate_in_place(v.hw.type, &v.hw))
      return false;
  }
  v.hw.abs = 0;
  v.hw.negate = 0;
  return place_constant(devinfo, insn, i, v);
}

bool pav_fs_try_copy_propagate(const pav_fs_visitor *v, pav_scalar_insn *insn, unsigned i,
                               const pav_acp_entry *e, const uint32_t *vgrf_sizes) {
  const korva_device_info *devinfo = v->devinfo;
  const unsigned op = insn->opcode;
  pav_scalar_reg &s = insn->src[i];
  const pav_scalar_reg &es = e->src;
  if (e->opcode == PAV_OPCODE_LOAD_PAYLOAD && op == PAV_OPCODE_LOAD_PAYLOAD &&
      (pav_fs_cse_is_coalescing_payload(v, insn) || is_multi_copy_payload(insn)))
    return false;
  if (!contained(insn, i, e))
    return false;
  // A load_payload copies its header sources as whole registers of dwords: only a contiguous
  // region of the copy's own element size may stand in for one (a uniform, a strided region or
  // narrower elements would be read as whole dwords).
  if (op == PAV_OPCODE_LOAD_PAYLOAD && i < insn->header_size &&
      (es.hw.file == PAV_UNIFORM || !pav_scalar_reg_is_contiguous(es) || s.stride != 1 ||
       type_size(es.hw.type) != type_size(e->dst.hw.type)))
    return false;
  // An end-of-thread message is sent from the top registers, never from payload registers.
  if (insn->eot) {
    if (es.hw.file == PAV_GENERAL_REGISTER_FILE)
      return false;
    if ((op == PAV_OPCODE_SEND || op == PAV_OPCODE_VIRTUAL_SEND) && es.hw.file == PAV_VGRF &&
        vgrf_sizes[es.hw.nr] >= 16)
      return false;
  }
  // The look-up of the device's opcodes comes last: it walks the opcode table, and the other
  // tests rule out nearly every source first.
  if (devinfo->ver <= 6 && es.hw.file == PAV_GENERAL_REGISTER_FILE && (es.hw.nr & 1) &&
      op == PAV_OPCODE_LINTERP && i == 0 && pav_devinfo_has_pln(devinfo))
    return false;
  if (es.hw.type == PAV_TYPE_UD && es.hw.negate)
    return false;
  const bool has_mods = es.hw.abs || es.hw.negate;
  if (has_mods && !pav_scalar_insn_accepts_src_modifiers(insn, devinfo))
    return false;
  if ((es.hw.file == PAV_UNIFORM || !pav_scalar_reg_is_contiguous(es)) &&
      ((pav_insn_is_math(insn) && devinfo->ver == 6) || pav_scalar_insn_payload_from_grf(insn) ||
       pav_insn_reads_indexed_channel(insn)))
    return false;
  if (has_mods && op == PAV_OPCODE_GFX4_SCRATCH_WRITE)
    return false;
  const unsigned step = es.hw.file == PAV_GENERAL_REGISTER_FILE ? 1u : es.stride;
  if (is_derivative_or_swizzle(op) && step != 1)
    return false;
  const unsigned composed = step * s.stride;
  const unsigned t = has_mods && e->dst.hw.type != s.hw.type ? e->dst.hw.type : insn->dst.hw.type;
  if (composed > 4)
    return false;
  const bool aligned = pav_fs_dst_aligned_region_restriction(devinfo, insn, t);
  if (aligned && composed != 0 &&
      type_size(s.hw.type) * composed != type_size(t) * insn->dst.stride)
    return false;
  if (pav_insn_is_three_source(insn, v->compiler)) {
    if (!(composed == 1 || (composed == 0 && type_size(s.hw.type) <= 4)))
      return false;
  } else if (pav_insn_is_math(insn)) {
    if ((devinfo->ver == 6 || devinfo->ver == 7) && composed > 1)
      return false;
    if (devinfo->ver >= 8 && composed != 0 && composed != insn->dst.stride)
      return false;
  }
  if (aligned && step != 0 && byte_in_register(insn->dst) != byte_in_register(es))
    return false;
  if (es.hw.file == PAV_GENERAL_REGISTER_FILE &&
      (s.stride > 4 || pav_reg_region_span_bytes(s, insn->exec_size) <
                           pav_reg_region_span_bytes(insn->dst, insn->exec_size)))
    return false;
  if (op != PAV_OPCODE_MOV &&
      (type_size(e->dst.hw.type) < type_size(s.hw.type) || e->is_partial_write))
    return false;
  if (step != 1 && (s.stride * type_size(s.hw.type)) % type_size(es.hw.type) != 0)
    return false;
  if (has_mods && e->dst.hw.type != s.hw.type &&
      (!pav_scalar_insn_is_plain_copy(insn) || type_size(e->dst.hw.type) != type_size(s.hw.type)))
    return false;
  if (devinfo->ver >= 8 && has_mods && is_logic(op))
    return false;

  // Rewrite.
  const unsigned rel = s.offset - e->dst.offset;
  const unsigned old_stride = s.stride;
  s.hw.file = es.hw.file;
  s.hw.nr = es.hw.nr;
  s.hw.subnr = es.hw.subnr;
  s.offset = es.offset;
  if (es.hw.file == PAV_GENERAL_REGISTER_FILE) {
    if (old_stride != 0) {
      unsigned w = 1u << es.hw.width;
      const unsigned cap = 32 / (old_stride * type_size(s.hw.type));
      if (cap < w)
        w = cap;
      s.hw.width = log2_of(w);
      s.hw.hstride = stride_code(old_stride);
      s.hw.vstride = stride_code(old_stride * w);
    } else {
      s.hw.vstride = PAV_VSTRIDE_0;
      s.hw.width = PAV_WIDTH_1;
      s.hw.hstride = PAV_HSTRIDE_0;
    }
    s.stride = 1;
    s.hw.swizzle = es.hw.swizzle;
  } else {
    s.stride = uint8_t(old_stride * es.stride);
  }
  const unsigned dsize = type_size(e->dst.hw.type);
  s = pav_scalar_reg_byte_offset(s, (rel / dsize) * step * type_size(es.hw.type) + rel % dsize);
  if (has_mods) {
    if (e->dst.hw.type != s.hw.type) {
      for (unsigned k = 0; k < insn->sources; k++)
        insn->src[k].hw.type = e->dst.hw.type;
      insn->dst.hw.type = e->dst.hw.type;
    }
    if (!s.hw.abs) {
      s.hw.abs = es.hw.abs;
      s.hw.negate ^= es.hw.negate;
    }
  }
  return true;
}
