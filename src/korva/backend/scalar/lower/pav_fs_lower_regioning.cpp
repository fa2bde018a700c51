// Region lowering: rewrites every instruction whose destination modifiers, destination or source
// regions, source modifiers or execution type break a rule of the device, through temporaries
// and moves, until it can be encoded as it stands.
#include "korva/backend/scalar/lower/pav_fs_lower_regioning.h"

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

constexpr unsigned REG_SIZE = 32;
// The generation-8 low-power platform, whose destination must line up with its sources when
// 64-bit data (or a 32-bit integer product) is involved.
constexpr int32_t ALIGNED_REGION_PLATFORM = KORVA_PLATFORM_SMR;

unsigned type_size(unsigned type) { return unsigned(pav_reg_type_byte_size(type)); }
bool is_float(unsigned type) { return type <= PAV_TYPE_HF; }

unsigned unsigned_type_of_size(unsigned size) { return pav_reg_type_for_bit_size(8 * size, PAV_TYPE_UD); }

// Raw copies move data in dwords where the type allows it, else in its own size.
unsigned raw_copy_type(unsigned type) {
  const unsigned size = type_size(type);
  return size >= 4 ? PAV_TYPE_UD : size == 2 ? PAV_TYPE_UW : PAV_TYPE_UB;
}
unsigned raw_copy_count(unsigned type) {
  const unsigned size = type_size(type);
  return size >= 4 ? size / 4 : 1;
}

bool is_fixed(unsigned file) {
  return file == PAV_ARCHITECTURE_REGISTER_FILE || file == PAV_GENERAL_REGISTER_FILE;
}

bool is_null(const pav_scalar_reg &r) {
  return r.hw.file == PAV_ARCHITECTURE_REGISTER_FILE && r.hw.nr == PAV_ARF_NULL;
}

bool is_vector_imm(const pav_scalar_reg &r) {
  return r.hw.file == PAV_IMMEDIATE_VALUE &&
         (r.hw.type == PAV_TYPE_VF || r.hw.type == PAV_TYPE_V || r.hw.type == PAV_TYPE_UV);
}

// Every channel reads the same element.
bool is_uniform(const pav_scalar_reg &r) {
  if (r.hw.file == PAV_IMMEDIATE_VALUE)
    return !is_vector_imm(r);
  if (is_fixed(r.hw.file))
    return r.hw.vstride == 0 && (r.hw.hstride == 0 || r.hw.width == 0);
  return r.stride == 0;
}

// The byte position of a register within its file, modulo one register.
unsigned sub_register_offset(const pav_scalar_reg &r) {
  uint32_t at;
  switch (r.hw.file) {
  case PAV_UNIFORM:
    at = r.hw.nr * 4 + r.offset;
    break;
  case PAV_MESSAGE_REGISTER_FILE:
  case PAV_BAD_FILE:
    at = r.hw.nr * REG_SIZE + r.offset;
    break;
  case PAV_ARCHITECTURE_REGISTER_FILE:
  case PAV_GENERAL_REGISTER_FILE:
    at = r.hw.nr * REG_SIZE + r.offset + r.hw.subnr;
    break;
  default: // VGRF, ATTR and immediates
    at = r.offset;
    break;
  }
  return at % REG_SIZE;
}

bool is_message(const pav_scalar_insn *insn) {
  return insn->mlen > 0 || pav_scalar_insn_payload_from_grf(insn);
}

// sel, csel, if and while read their condition instead of writing the flag.
bool reads_condition(unsigned opcode) {
  return opcode == PAV_OPCODE_SEL || opcode == PAV_OPCODE_CSEL || opcode == PAV_OPCODE_IF ||
         opcode == PAV_OPCODE_WHILE;
}

// A source that reads a region of its own: not absent, not null, not uniform, not a control
// operand.
bool is_regioned_src(const pav_scalar_insn *insn, unsigned i) {
  const pav_scalar_reg &s = insn->src[i];
  return s.hw.file != PAV_BAD_FILE && !is_null(s) && !is_uniform(s) &&
         !pav_scalar_insn_src_is_control(insn, i);
}

bool is_32bit_integer_multiply(const pav_scalar_insn *insn) {
  auto smaller = [&](unsigned a, unsigned b) {
    const unsigned sa = type_size(insn->src[a].hw.type), sb = type_size(insn->src[b].hw.type);
    return sa < sb ? sa : sb;
  };
  if (insn->opcode == PAV_OPCODE_MUL && insn->sources >= 2)
    return smaller(0, 1) >= 4;
  if (insn->opcode == PAV_OPCODE_MAD && insn->sources >= 3)
    return smaller(1, 2) >= 4;
  return false;
}

bool dst_aligned_region_restriction(const korva_device_info *devinfo,
                                    const pav_scalar_insn *insn) {
  if (devinfo->platform != ALIGNED_REGION_PLATFORM)
    return false;
  const unsigned x = pav_scalar_insn_exec_type(insn);
  return type_size(insn->dst.hw.type) > 4 || type_size(x) > 4 ||
         (type_size(x) == 4 && !is_float(x) && is_32bit_integer_multiply(insn));
}

} // namespace

bool pav_fs_dst_aligned_region_restriction(const korva_device_info *devinfo,
                                           const pav_scalar_insn *insn, unsigned dst_type) {
  pav_scalar_insn probe = *insn; // shares the source array; only read
  probe.dst.hw.type = dst_type;
  return dst_aligned_region_restriction(devinfo, &probe);
}

namespace {

bool is_byte_raw_move(const pav_scalar_insn *insn) {
  const pav_scalar_reg &s = insn->src[0];
  return type_size(insn->dst.hw.type) == 1 && insn->opcode == PAV_OPCODE_MOV &&
         insn->sources >= 1 && s.hw.type == insn->dst.hw.type && !insn->saturate &&
         !s.hw.negate && !s.hw.abs;
}

// x: the instruction's execution type.
bool is_narrowing_conversion(const pav_scalar_insn *insn, unsigned x) {
  return type_size(insn->dst.hw.type) < type_size(x) && !is_byte_raw_move(insn);
}

// The sub-register offset the destination must have: its own when every regioned source sits
// there too, else 0.
unsigned required_dst_offset(const pav_scalar_insn *insn) {
  const unsigned d = sub_register_offset(insn->dst);
  for (unsigned i = 0; i < insn->sources; i++)
    if (is_regioned_src(insn, i) && sub_register_offset(insn->src[i]) != d)
      return 0;
  return d;
}

// A temporary of type T whose channels lie stride elements apart, for an instruction of insn's
// execution size: the null register for stride 0, else a new virtual register, which marked
// declares wholly undefined before insn.
pav_scalar_reg make_temporary(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *insn,
                              unsigned type, unsigned stride, bool marked) {
  pav_scalar_reg t;
  if (stride == 0) {
    pav_scalar_reg_from_hw(&t, pav_retype(pav_null_reg(), type));
    t.stride = 0;
    return t; // nothing is written, so nothing needs marking
  }
  const unsigned regs = (stride * type_size(type) * insn->exec_size + REG_SIZE - 1) / REG_SIZE;
  pav_scalar_reg_init(&t, PAV_VGRF, pav_vgrf_alloc_new(&v->alloc, regs), type);
  if (marked) {
    pav_scalar_reg whole = t;
    whole.hw.type = PAV_TYPE_UD;
    pav_scalar_insn undef;
    pav_scalar_insn_init_no_src(&undef, PAV_OPCODE_UNDEF, insn->exec_size, whole);
    undef.size_written = regs * REG_SIZE - t.offset;
    pav_fs_lowering_add(v, block, insn, false, &undef);
  }
  t.stride = uint8_t(stride);
  return t;
}

// The predicate of one instruction handed to another: the flag register it reads comes along.
void copy_predicate(pav_scalar_insn *to, const pav_scalar_insn *from) {
  to->predicate = from->predicate;
  to->predicate_inverse = from->predicate_inverse;
  to->flag_subreg = from->flag_subreg;
}

void lower_dst_modifiers(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *insn) {
  const unsigned x = pav_scalar_insn_exec_type(insn);
  const pav_scalar_reg d = insn->dst;
  const unsigned dst_step = d.stride * type_size(d.hw.type);
  const unsigned stride = type_size(x) < dst_step ? dst_step / type_size(x) : 1;
  const pav_scalar_reg t = make_temporary(v, block, insn, x, stride, true);

  pav_scalar_insn mov;
  pav_scalar_insn_init_1src(&mov, PAV_OPCODE_MOV, insn->exec_size, d, t);
  mov.saturate = insn->saturate;
  if (!reads_condition(insn->opcode))
    mov.cond_mod = insn->cond_mod;
  if (insn->opcode != PAV_OPCODE_SEL) {
    mov.predicate = insn->predicate;
    mov.predicate_inverse = insn->predicate_inverse;
  }
  mov.flag_subreg = insn->flag_subreg;
  pav_scalar_insn *added = pav_fs_lowering_add(v, block, insn, true, &mov);
  pav_fs_lower_regioning_insn(v, block, added);

  insn->dst = t;
  insn->size_written = pav_reg_region_span_bytes(t, insn->exec_size);
  insn->saturate = 0;
  if (!reads_condition(insn->opcode))
    insn->cond_mod = 0;
}

void lower_dst_region(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *insn) {
  const pav_scalar_reg d = insn->dst;
  const unsigned type = d.hw.type;
  const unsigned stride = pav_fs_required_dst_byte_stride(insn) / type_size(type);
  const pav_scalar_reg t = make_temporary(v, block, insn, type, stride, true);
  const unsigned raw = raw_copy_type(type), n = raw_copy_count(type);

  // Channels the predicate leaves alone must keep the destination's old value.
  if (insn->predicate && insn->opcode != PAV_OPCODE_SEL)
    for (unsigned j = 0; j < n; j++)
      pav_fs_lowering_add_mov(v, block, insn, false, pav_scalar_reg_subscript(t, raw, j),
                              pav_scalar_reg_subscript(d, raw, j));
  for (unsigned j = 0; j < n; j++)
    pav_fs_lowering_add_mov(v, block, insn, true, pav_scalar_reg_subscript(d, raw, j),
                            pav_scalar_reg_subscript(t, raw, j));

  insn->dst = t;
  insn->size_written = pav_reg_region_span_bytes(t, insn->exec_size);
}

void lower_src_region(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *insn, unsigned i) {
  const pav_scalar_reg s = insn->src[i];
  const pav_scalar_reg &d = insn->dst;
  pav_scalar_reg plain = s;
  plain.hw.negate = 0;
  plain.hw.abs = 0;
  if (is_vector_imm(s)) {
    // A vector immediate is a different value in each channel, which raw copies of its bits
    // would lose: it is first moved, in its element type, into a packed temporary.
    const unsigned element = s.hw.type == PAV_TYPE_VF ? PAV_TYPE_F
                             : s.hw.type == PAV_TYPE_V ? PAV_TYPE_W
                                                       : PAV_TYPE_UW;
    const pav_scalar_reg packed = make_temporary(v, block, insn, element, 1, true);
    pav_fs_lowering_add_mov(v, block, insn, false, packed, plain);
    plain = packed;
  }
  const unsigned type = plain.hw.type;
  pav_scalar_reg t =
    make_temporary(v, block, insn, type, d.stride * type_size(d.hw.type) / type_size(type), true);
  const unsigned raw = raw_copy_type(type), n = raw_copy_count(type);
  for (unsigned j = 0; j < n; j++)
    pav_fs_lowering_add_mov(v, block, insn, false, pav_scalar_reg_subscript(t, raw, j),
                            pav_scalar_reg_subscript(plain, raw, j));
  t.hw.negate = s.hw.negate;
  t.hw.abs = s.hw.abs;
  insn->src[i] = t;
}

} // namespace

uint32_t pav_scalar_reg_byte_stride(const pav_scalar_reg &r) {
  const unsigned size = type_size(r.hw.type);
  if (!is_fixed(r.hw.file))
    return r.stride * size;
  if (is_null(r))
    return 0;
  const unsigned hs = r.hw.hstride ? 1u << (r.hw.hstride - 1) : 0;
  const unsigned vs = r.hw.vstride ? 1u << (r.hw.vstride - 1) : 0;
  const unsigned w = 1u << r.hw.width;
  if (w == 1)
    return vs * size;
  if (vs == hs * w)
    return hs * size;
  return 0xffffffffu; // not one-dimensional
}

namespace {

// The execution type the device needs the instruction in, from its own, t.
unsigned required_exec_type(const korva_device_info *devinfo, const pav_scalar_insn *insn,
                            unsigned t) {
  const bool wide = type_size(t) > 4;
  const bool has_64bit = is_float(t) ? devinfo->has_64bit_float : devinfo->has_64bit_int;
  const bool low_power = devinfo->platform == ALIGNED_REGION_PLATFORM;
  switch (insn->opcode) {
  case PAV_OPCODE_BROADCAST:
  case PAV_OPCODE_MOV_INDIRECT:
    if ((devinfo->verx10 == 70 || low_power) && type_size(insn->src[0].hw.type) > 4)
      return unsigned_type_of_size(type_size(t));
    break;
  case PAV_OPCODE_SHUFFLE:
    if ((!devinfo->has_64bit_int || low_power) && wide)
      return PAV_TYPE_UD;
    if (dst_aligned_region_restriction(devinfo, insn))
      return unsigned_type_of_size(type_size(t));
    break;
  case PAV_OPCODE_SEL_EXEC:
    // The second 64-bit float flag forces the split as well.
    if ((!has_64bit || devinfo->table_flag_2) && wide)
      return PAV_TYPE_UD;
    break;
  case PAV_OPCODE_QUAD_SWIZZLE:
    if (dst_aligned_region_restriction(devinfo, insn))
      return unsigned_type_of_size(type_size(t));
    break;
  case PAV_OPCODE_CLUSTER_BROADCAST:
    if ((!has_64bit || low_power) && wide)
      return PAV_TYPE_UD;
    return unsigned_type_of_size(type_size(t));
  default:
    break;
  }
  return t;
}

// The sources to convert to the required execution type (none when the instruction has it).
unsigned invalid_exec_type_srcs(const pav_scalar_insn *insn, unsigned x, unsigned required) {
  if (required == x)
    return 0;
  return insn->opcode == PAV_OPCODE_SEL_EXEC ? 3 : 1;
}

uint32_t required_dst_byte_stride(const pav_scalar_insn *insn, unsigned x) {
  const pav_scalar_reg &d = insn->dst;
  if (pav_reg_is_accumulator(d.hw))
    return d.stride * type_size(d.hw.type);
  if (is_narrowing_conversion(insn, x))
    return type_size(x);
  unsigned max = d.stride * type_size(d.hw.type);
  unsigned min = type_size(d.hw.type);
  for (unsigned i = 0; i < insn->sources; i++) {
    if (!is_regioned_src(insn, i))
      continue;
    const pav_scalar_reg &s = insn->src[i];
    const unsigned size = type_size(s.hw.type);
    if (s.stride * size > max)
      max = s.stride * size;
    if (size < min)
      min = size;
  }
  return max < 4 * min ? max : 4 * min;
}

} // namespace

unsigned pav_fs_required_exec_type(const korva_device_info *devinfo, const pav_scalar_insn *insn) {
  return required_exec_type(devinfo, insn, pav_scalar_insn_exec_type(insn));
}

unsigned pav_fs_invalid_exec_type_srcs(const korva_device_info *devinfo,
                                       const pav_scalar_insn *insn) {
  const unsigned x = pav_scalar_insn_exec_type(insn);
  return invalid_exec_type_srcs(insn, x, required_exec_type(devinfo, insn, x));
}

uint32_t pav_fs_required_dst_byte_stride(const pav_scalar_insn *insn) {
  return required_dst_byte_stride(insn, pav_scalar_insn_exec_type(insn));
}

pav_scalar_insn *pav_fs_lowering_add(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *at,
                                     bool after, pav_scalar_insn *tmp) {
  auto *insn = (pav_scalar_insn *)memctx_alloc(v->mem_ctx, sizeof(pav_scalar_insn));
  if (!insn)
    util_alloc_abort("a lowering's instruction");
  *insn = *tmp; // the source array moves into the new instruction
  tmp->src = nullptr;
  tmp->sources = 0;
  insn->next = insn->prev = nullptr;
  memctx_set_destructor(insn, pav_scalar_insn_node_destructor);
  insn->exec_size = at->exec_size;
  insn->group = at->group;
  insn->no_mask = at->no_mask;
  insn->annotation_ir = at->annotation_ir;
  insn->annotation = at->annotation;
  if (block) {
    if (after)
      pav_insn_insert_after(at, block, insn);
    else
      pav_insn_insert_before(at, block, insn);
  } else if (after) {
    nir_seq_link_insert_after(at, insn);
  } else {
    nir_seq_link_insert_before(at, insn);
  }
  return insn;
}

pav_scalar_insn *pav_fs_lowering_add_mov(pav_fs_visitor *v, pav_bblock *block,
                                         pav_scalar_insn *at, bool after,
                                         const pav_scalar_reg &dst, const pav_scalar_reg &src) {
  pav_scalar_insn mov;
  pav_scalar_insn_init_1src(&mov, PAV_OPCODE_MOV, at->exec_size, dst, src);
  return pav_fs_lowering_add(v, block, at, after, &mov);
}

bool pav_fs_lower_src_modifiers(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *insn,
                                unsigned n) {
  const pav_scalar_reg t =
    make_temporary(v, block, insn, pav_scalar_insn_exec_type(insn), 1, false);
  pav_scalar_insn *mov = pav_fs_lowering_add_mov(v, block, insn, false, t, insn->src[n]);
  pav_fs_lower_regioning_insn(v, block, mov);
  insn->src[n] = t;
  return true;
}

void pav_fs_lower_exec_type(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *insn) {
  const korva_device_info *devinfo = v->devinfo;
  const unsigned mask = pav_fs_invalid_exec_type_srcs(devinfo, insn);
  const unsigned required = pav_fs_required_exec_type(devinfo, insn);
  const unsigned n = type_size(pav_scalar_insn_exec_type(insn)) / type_size(required);
  const pav_scalar_reg d = insn->dst;
  const pav_scalar_reg t = make_temporary(v, block, insn, d.hw.type, d.stride, true);

  for (unsigned j = 0; j < n; j++) {
    pav_scalar_insn part;
    pav_scalar_insn_copy(&part, insn);
    for (unsigned i = 0; i < insn->sources; i++)
      if (mask & (1u << i))
        part.src[i] = pav_scalar_reg_subscript(insn->src[i], required, j);
    part.dst = pav_scalar_reg_subscript(t, required, j);
    pav_fs_lowering_add(v, block, insn, false, &part);

    pav_scalar_insn mov;
    pav_scalar_insn_init_1src(&mov, PAV_OPCODE_MOV, insn->exec_size,
                              pav_scalar_reg_subscript(d, required, j),
                              pav_scalar_reg_subscript(t, required, j));
    if (insn->opcode != PAV_OPCODE_SEL)
      copy_predicate(&mov, insn);
    pav_scalar_insn *added = pav_fs_lowering_add(v, block, insn, false, &mov);
    pav_fs_lower_regioning_insn(v, block, added);
  }
  pav_fs_remove_insn(block, insn);
}

bool pav_fs_lower_regioning_insn(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *insn) {
  const korva_device_info *devinfo = v->devinfo;
  bool progress = false;
  // The instruction's execution type and the one it needs, found again after each lowering
  // that changes the instruction.
  unsigned x = 0, required = 0;
  auto find_types = [&] {
    x = pav_scalar_insn_exec_type(insn);
    required = required_exec_type(devinfo, insn, x);
  };
  find_types();

  // 1. Destination modifiers and conversions the required execution type cannot do.
  {
    const unsigned m = invalid_exec_type_srcs(insn, x, required);
    bool invalid = m != 0 && (insn->saturate || insn->cond_mod);
    if (insn->opcode == PAV_OPCODE_SEL)
      invalid = invalid || insn->dst.hw.type != x;
    else if (insn->opcode != PAV_OPCODE_MOV)
      invalid = invalid || (m != 0 && insn->dst.hw.type != x);
    if (invalid) {
      lower_dst_modifiers(v, block, insn);
      progress = true;
      find_types();
    }
  }

  // An instruction without a destination (a fence reading registers) has no region to line
  // its sources up with.
  const bool regions_checked = !is_message(insn) && !pav_insn_is_math(insn) &&
                               insn->dst.hw.file != PAV_BAD_FILE;

  // 2. The destination region.
  if (regions_checked) {
    const uint32_t stride = required_dst_byte_stride(insn, x);
    const uint32_t actual = pav_scalar_reg_byte_stride(insn->dst);
    const bool misaligned =
      dst_aligned_region_restriction(devinfo, insn) &&
      (stride != actual || required_dst_offset(insn) != sub_register_offset(insn->dst));
    if (misaligned || (is_narrowing_conversion(insn, x) && stride != actual)) {
      lower_dst_region(v, block, insn);
      progress = true;
      find_types();
    }
  }

  // 3. Each source: its modifiers, then its region.
  for (unsigned i = 0; i < insn->sources; i++) {
    {
      const pav_scalar_reg &s = insn->src[i];
      const bool modified = s.hw.negate || s.hw.abs;
      const unsigned split = insn->opcode == PAV_OPCODE_SEL_EXEC ? 3 : 1;
      const bool invalid =
        (modified && !pav_scalar_insn_accepts_src_modifiers(insn, devinfo)) ||
        (required != x && (split & (1u << i)) && (modified || s.hw.type != x));
      if (invalid) {
        pav_fs_lower_src_modifiers(v, block, insn, i);
        progress = true;
        find_types();
      }
    }
    if (!regions_checked || pav_scalar_insn_src_is_control(insn, i))
      continue;
    const pav_scalar_reg &s = insn->src[i];
    bool invalid;
    if (devinfo->ver == 8 && insn->opcode == PAV_OPCODE_MAD && s.hw.type == PAV_TYPE_HF &&
        sub_register_offset(s) != 0 && s.stride != 0)
      invalid = true;
    else
      invalid = dst_aligned_region_restriction(devinfo, insn) && s.hw.file != PAV_BAD_FILE &&
                !is_null(s) && !is_uniform(s) &&
                (pav_scalar_reg_byte_stride(s) != pav_scalar_reg_byte_stride(insn->dst) ||
                 sub_register_offset(s) != sub_register_offset(insn->dst));
    if (invalid) {
      lower_src_region(v, block, insn, i);
      progress = true;
      find_types();
    }
  }

  // 4. The execution type.
  if (invalid_exec_type_srcs(insn, x, required) != 0) {
    pav_fs_lower_exec_type(v, block, insn);
    progress = true;
  }
  return progress;
}

bool pav_fs_lower_regioning(pav_fs_visitor *v) {
  bool progress = false;
  // Instructions added after one were lowered as they were added.
  pav_fs_for_each_insn_safe(v, [&](pav_bblock *block, pav_scalar_insn *insn) {
    progress |= pav_fs_lower_regioning_insn(v, block, insn);
  });
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSNS | PAV_ANALYSIS_VARIABLES);
  return progress;
}
