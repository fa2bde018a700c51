// The widest execution size a scalar instruction may keep on a device: the sampler's limit on
// long payloads and the region and type rules of the other instructions. The SIMD-width lowering
// splits anything wider.
#include "korva/backend/isa/pav_device_caps.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"
#include "korva/backend/scalar/ir/pav_scalar_opcode_classes.h"

namespace {

constexpr unsigned REG_SIZE = 32;

unsigned min_u(unsigned a, unsigned b) { return a < b ? a : b; }
unsigned regs_of(unsigned bytes) { return (bytes + REG_SIZE - 1) / REG_SIZE; }
unsigned type_size(unsigned type) { return unsigned(pav_reg_type_byte_size(type)); }

bool is_fixed(unsigned file) {
  return file == PAV_ARCHITECTURE_REGISTER_FILE || file == PAV_GENERAL_REGISTER_FILE;
}

bool is_float(unsigned type) {
  return type == PAV_TYPE_NF || type == PAV_TYPE_DF || type == PAV_TYPE_F || type == PAV_TYPE_HF ||
         type == PAV_TYPE_VF;
}

// The type an operand takes part in execution as: byte and vector types widen to their word or
// float forms.
unsigned exec_form(unsigned type) {
  switch (type) {
  case PAV_TYPE_B:
  case PAV_TYPE_V:
    return PAV_TYPE_W;
  case PAV_TYPE_UB:
  case PAV_TYPE_UV:
    return PAV_TYPE_UW;
  case PAV_TYPE_VF:
    return PAV_TYPE_F;
  default:
    return type;
  }
}

// The largest type among the used, non-control sources (a float type at equal size), or the
// destination's type when there is none.
unsigned execution_type(const pav_scalar_insn *i) {
  bool found = false;
  unsigned best = 0;
  for (unsigned n = 0; n < i->sources; n++) {
    if (i->src[n].hw.file == PAV_BAD_FILE || pav_scalar_insn_src_is_control(i, n))
      continue;
    const unsigned t = exec_form(i->src[n].hw.type);
    if (!found || type_size(t) > type_size(best) ||
        (type_size(t) == type_size(best) && is_float(t) && !is_float(best))) {
      best = t;
      found = true;
    }
  }
  return found ? best : i->dst.hw.type;
}

// Every channel of the source reads one element.
bool src_is_uniform(const pav_scalar_reg &s) {
  const pav_hw_reg &hw = s.hw;
  if (hw.file == PAV_BAD_FILE || (hw.file == PAV_ARCHITECTURE_REGISTER_FILE && hw.nr == PAV_ARF_NULL))
    return true;
  if (hw.file == PAV_IMMEDIATE_VALUE)
    return hw.type != PAV_TYPE_VF && hw.type != PAV_TYPE_V && hw.type != PAV_TYPE_UV;
  if (is_fixed(hw.file))
    return hw.vstride == 0 && hw.width == 0 && hw.hstride == 0;
  return s.stride == 0;
}

bool is_packed(const pav_scalar_reg &r) {
  return r.hw.file != PAV_IMMEDIATE_VALUE && pav_scalar_reg_is_contiguous(r);
}

// The largest power of two not above limit (limit >= 1).
unsigned floor_pow2(unsigned limit) {
  unsigned p = 1;
  while (p * 2 <= limit)
    p *= 2;
  return p;
}

// The widest region any operand spans, in registers.
unsigned widest_operand_regs(const pav_scalar_insn *i) {
  unsigned m = regs_of(i->size_written);
  for (unsigned n = 0; n < i->sources; n++) {
    const unsigned r = regs_of(pav_scalar_insn_src_bytes_read(i, n));
    m = r > m ? r : m;
  }
  return m;
}

// Before generation 8, a source region that spans several registers next to a multi-register
// destination must cover them in step.
unsigned gfx7_region_limit(const korva_device_info *devinfo, const pav_scalar_insn *i,
                           unsigned limit) {
  const bool dst_packed_32 = is_packed(i->dst) && type_size(i->dst.hw.type) == 4;
  for (unsigned n = 0; n < i->sources; n++) {
    const pav_scalar_reg &s = i->src[n];
    bool uniform = src_is_uniform(s);
    if (uniform && type_size(s.hw.type) == 8 && devinfo->platform != KORVA_PLATFORM_TFL)
      uniform = false;
    const bool packed_half = n != 1 && dst_packed_32 && is_packed(s) && type_size(s.hw.type) == 2;
    const unsigned read = pav_scalar_insn_src_bytes_read(i, n);
    if (i->size_written > REG_SIZE && read > 0 && read < i->size_written && !uniform && !packed_half)
      limit = min_u(limit, i->exec_size / regs_of(i->size_written));
  }
  return limit;
}

// Before generation 8, an instruction writing several registers runs as many channels per
// register as its execution type fills.
unsigned gfx7_exec_type_limit(const korva_device_info *devinfo, const pav_scalar_insn *i,
                              unsigned limit) {
  const unsigned exec_type = execution_type(i);
  const bool exec_64 = type_size(exec_type) == 8;
  const unsigned r = i->exec_size / regs_of(i->size_written);
  if ((exec_64 && r != 4) || (!exec_64 && r != 8))
    limit = min_u(limit, r);
  if (devinfo->verx10 == 70 && (exec_64 || type_size(i->dst.hw.type) == 8))
    limit = min_u(limit, 4);
  return limit;
}

// Conversions between half and single float run at most 8 channels wide on every generation.
bool half_float_conversion(const pav_scalar_insn *i) {
  if (i->opcode == PAV_OPCODE_F16TO32)
    return true;
  if (i->opcode == PAV_OPCODE_F32TO16 && is_packed(i->dst))
    return true;
  const unsigned dst_type = i->dst.hw.type;
  for (unsigned n = 0; n < i->sources; n++) {
    const unsigned t = i->src[n].hw.type;
    if (i->src[n].hw.file == PAV_BAD_FILE)
      continue;
    if (dst_type == PAV_TYPE_F && t == PAV_TYPE_HF)
      return true;
    if (dst_type == PAV_TYPE_HF && is_packed(i->dst) && t == PAV_TYPE_F)
      return true;
  }
  return false;
}

} // namespace

unsigned pav_scalar_insn_sampler_simd_width(const korva_device_info *devinfo,
                                            const pav_scalar_insn *i) {
  if (pav_scalar_insn_src_components(i, PAV_TEX_SRC_MIN_LOD) > 0)
    return 8;
  unsigned c = pav_scalar_insn_src_components(i, PAV_TEX_SRC_COORDINATE);
  if (devinfo->ver < 7 && c > 0) {
    const bool short_coords = devinfo->ver == 4 || i->opcode == PAV_OPCODE_TXF_LOGICAL ||
                              i->opcode == PAV_OPCODE_TXF_CMS_LOGICAL;
    const unsigned least = short_coords ? 3 : 4;
    c = c < least ? least : c;
  }
  unsigned sum = c;
  static const unsigned more[] = {PAV_TEX_SRC_SHADOW_C, PAV_TEX_SRC_LOD, PAV_TEX_SRC_LOD2,
                                  PAV_TEX_SRC_SAMPLE_INDEX, PAV_TEX_SRC_MCS};
  for (unsigned n : more)
    sum += pav_scalar_insn_src_components(i, n);
  if (i->opcode == PAV_OPCODE_TG4_OFFSET_LOGICAL)
    sum += pav_scalar_insn_src_components(i, PAV_TEX_SRC_TG4_OFFSET);
  return min_u(i->exec_size, sum < 6 ? 16 : 8);
}

unsigned pav_scalar_insn_max_simd_width(const pav_compiler *compiler, const pav_scalar_insn *i) {
  const korva_device_info *devinfo = compiler->devinfo;
  unsigned limit = min_u(i->exec_size, 32);
  const unsigned m = widest_operand_regs(i);
  if (m > 2)
    limit = min_u(limit, i->exec_size / ((m + 1) / 2));
  if (devinfo->ver < 8)
    limit = gfx7_region_limit(devinfo, i, limit);
  if (devinfo->ver <= 5) {
    for (unsigned n = 0; n < i->sources; n++) {
      const pav_scalar_reg &s = i->src[n];
      if (s.hw.file == PAV_GENERAL_REGISTER_FILE && (s.hw.nr & 1) &&
          pav_scalar_insn_src_bytes_read(i, n) > REG_SIZE)
        limit = min_u(limit, 8);
    }
  }
  const bool three_source = pav_insn_is_three_source(i, compiler);
  if (devinfo->ver < 8 && !(i->no_mask && !i->cond_mod))
    limit = min_u(limit, 16);
  if (devinfo->ver == 8 && three_source && i->cond_mod)
    limit = min_u(limit, 16);
  if (three_source && !pav_devinfo_has_simd16_3src(devinfo))
    limit = min_u(limit, i->exec_size / (m ? m : 1));
  if (devinfo->ver < 8 && i->size_written > REG_SIZE && !i->no_mask)
    limit = gfx7_exec_type_limit(devinfo, i, limit);
  if (half_float_conversion(i))
    limit = min_u(limit, 8);
  return floor_pow2(limit ? limit : 1);
}
