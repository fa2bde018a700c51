// Operand-type restrictions: 64-bit support, packed bytes, conversions and the destination's
// stride and alignment against the execution type; mixed-float mode; vector immediates; and the
// restrictions of 64-bit execution.
#include <cstdint>

#include "korva/backend/isa/pav_validate_internal.h"

using namespace pav_validate_detail;

namespace {

// The platform singled out below: it gets its own rule for conversions to HF, is let off the
// stride ratio for mixed float, and carries the extra 64-bit region rules.
constexpr int LOW_POWER_GEN8 = KORVA_PLATFORM_SMR;

// DF is left out because platforms report 64-bit float and 64-bit integer support through separate
// flags, so each needs its own test.
bool is_qword_int(int type) { return type == PAV_TYPE_Q || type == PAV_TYPE_UQ; }

// Tests one destination and source pair against the platform's flags. A caller with a second
// source passes dst_too as false, so that the destination is not tested twice.
void check_64bit_support(const view &v, int dst, int src, pav_error_text *t, bool dst_too = true) {
  if (dst_too) {
    if (dst == PAV_TYPE_DF && !v.d->has_64bit_float)
      error(t, "64-bit float destination, but platform does not support it");
    if (is_qword_int(dst) && !v.d->has_64bit_int)
      error(t, "64-bit int destination, but platform does not support it");
  }
  if (src == PAV_TYPE_DF && !v.d->has_64bit_float)
    error(t, "64-bit float source, but platform does not support it");
  if (is_qword_int(src) && !v.d->has_64bit_int)
    error(t, "64-bit int source, but platform does not support it");
}

// The conversion rules of a non-send instruction with a destination and more than one channel.
void check_conversions(const view &v, pav_error_text *t) {
  int dst = v.dst_type(), s0 = v.src_type(0), s1 = v.n == 2 ? v.src_type(1) : -1;
  bool two = v.n == 2;
  unsigned stride = v.dst_stride(), subreg = v.dst_subreg();

  // From here x is the size in bytes of the execution type and y that of the destination type; the
  // stride and alignment rules compare the two.
  unsigned x = type_size(execution_type(v));
  unsigned y = type_size(dst);
  // Counting a 4-byte destination as 8 makes x equal to y, so the instruction leaves at the x <= y
  // test and owes no stride ratio or alignment.
  if (v.d->verx10 == 70 && x == 8 && y == 4)
    y = 8;

  // True if some source differs in type from the destination and either of that pair is of the
  // given kind. Each source is paired with the destination on its own, so F = HF + F counts as an
  // HF conversion through source 0 alone. s1 is -1 with one source, hence the guard on two.
  auto converts = [&](bool (*kind)(int)) {
    return (dst != s0 && (kind(dst) || kind(s0))) || (two && dst != s1 && (kind(dst) || kind(s1)));
  };
  auto either_src = [&](bool (*pred)(int)) { return pred(s0) || (two && pred(s1)); };
  auto is_qword = [](int type) { return type_size(type) == 8; };
  auto is_byte_size = [](int type) { return type_size(type) == 1; };
  auto is_hf = [](int type) { return type == PAV_TYPE_HF; };

  if (converts(is_byte_type)) {
    if ((type_size(dst) == 1 && either_src(is_qword)) || (type_size(dst) == 8 && either_src(is_byte_size)))
      error(t, "There are no direct conversions between 64-bit types and B/UB");
  }

  if (converts(is_hf)) {
    if ((dst == PAV_TYPE_HF && either_src(is_qword)) || (type_size(dst) == 8 && either_src(is_hf)))
      error(t, "There are no direct conversions between 64-bit types and HF");
    bool int_hf = (dst == PAV_TYPE_HF && either_src(is_integer_type)) || (is_integer_type(dst) && either_src(is_hf));
    if (!v.align16() && int_hf) {
      // The stride in bytes must be 4: D to HF needs stride 2 (2 * 2), while HF to D needs stride
      // 1 (1 * 4).
      if (stride * y != 4)
        error(t, "Conversions between integer and half-float must be strided by a DWord on the destination");
      if (subreg % 4 != 0)
        error(t, "Conversions between integer and half-float must be aligned to a DWord on the destination");
    } else if (!v.align16() && dst == PAV_TYPE_HF && v.d->platform == LOW_POWER_GEN8) {
      // The exception to the stride of 2: mixed float may write packed words, provided the
      // destination starts at byte 0 or 16 of its register.
      bool packed_mixed = is_mixed_float(v) && stride == 1 && subreg % 16 == 0;
      if (stride != 2 && !packed_mixed)
        error(t, "Conversions to HF must have either all words in even word locations or all words in odd word "
                 "locations or be mixed-float with Oword-aligned packed destination");
    }
  }

  // This must come before the ratio rule, which could otherwise refuse the packed HF destination
  // accepted just above.
  if (v.d->platform == LOW_POWER_GEN8 && is_mixed_float(v))
    return;
  // Only a destination narrower than the execution type has to be spread out; equal or widening
  // cases are done.
  if (x <= y)
    return;
  bool byte_dst = is_byte_type(dst);
  // With a 4-byte execution type, a W destination needs stride 2 and a B destination stride 4. Raw
  // byte moves are free of the ratio but still go through the alignment test below.
  if (!(byte_dst && is_raw_move(v)) && stride * y != x)
    error(t, "Destination stride must be equal to the ratio of the sizes of the execution data type to the "
             "destination type");
  if (v.align16() || v.dst_indirect())
    return;
  // A byte destination may also sit one byte above the aligned position: with x = 4, offsets 0, 1,
  // 4 and 5 pass, 2 and 3 do not.
  if (v.d->verx10 >= 45 && byte_dst) {
    if (subreg % x != 0 && subreg % x != 1)
      error(t, "Destination subreg must be aligned to the size of the execution data type (or to the next lowest "
               "byte for byte destinations)");
  } else if (subreg % x != 0) {
    error(t, "Destination subreg must be aligned to the size of the execution data type");
  }
}

} // namespace

pav_error_text pav_validate_detail::operand_types(const view &v) {
  pav_error_text t = {};
  if (v.is_send())
    return t;
  // Three-source instructions keep their types in fields of their own, with one type read for the
  // sources, so they are decoded separately and get no conversion checks.
  if (v.n == 3) {
    check_64bit_support(v, pav_3src_hw_type_to_reg_type(v.d, v.get(PAV_F_3SRC_DST_TYPE)),
                        pav_3src_hw_type_to_reg_type(v.d, v.get(PAV_F_3SRC_SRC_TYPE)), &t);
    return t;
  }
  int dst = v.dst_type();
  check_64bit_support(v, dst, v.n >= 1 ? v.src_type(0) : -1, &t);
  if (v.n == 2)
    check_64bit_support(v, dst, v.src_type(1), &t, false);

  // A single channel has no stride between elements, so the packing and conversion rules are
  // skipped.
  if (v.exec_size() == 1 || !v.has_dst())
    return t;
  // Packed bytes are settled here and never reach check_conversions, whose HF and stride rules
  // would judge them differently.
  if (is_byte_type(dst) && v.dst_stride() == 1) {
    if (!is_raw_move(v))
      error(&t, "Only raw MOV supports a packed-byte destination");
    return t;
  }
  check_conversions(v, &t);
  return t;
}

pav_error_text pav_validate_detail::mixed_float_mode(const view &v) {
  pav_error_text t = {};
  if (v.n >= 3 || !is_mixed_float(v))
    return t;
  int dst = v.dst_type();
  unsigned e = v.exec_size(), stride = v.dst_stride();
  bool two = v.n == 2;

  if (v.src_indirect(0) || (two && v.src_indirect(1)))
    error(&t, "Indirect addressing on source is not supported when source and destination data types are mixed float");
  if (e > 8 && dst == PAV_TYPE_F)
    error(&t, "Mixed float mode with 32-bit float destination is limited to SIMD8");

  // The two access modes have separate rules: Align16 returns at the end of this block, and all
  // that follows is for Align1.
  if (v.align16()) {
    for (int s = 0; s < (two ? 2 : 1); s++)
      if (v.src_vstride_field(s) != PAV_VSTRIDE_4)
        error(&t, "Align16 mixed float mode assumes packed data (vstride must be 4");
    if (e > 8)
      error(&t, "Align16 mixed float mode is limited to SIMD8");
    if (reads_accumulator(v))
      error(&t, "No accumulator read access for Align16 mixed float");
    return t;
  }

  if (e > 8 && stride == 1 && dst == PAV_TYPE_HF)
    error(&t, "Align1 mixed float mode is limited to SIMD8 when destination is packed half-float");
  if (v.ir() == PAV_OPCODE_MATH) {
    // A horizontal stride of 0, which repeats one element, counts as unstrided just like 1.
    auto unstrided_hf = [&](int s) { return v.src_type(s) == PAV_TYPE_HF && v.src_hstride(s) <= 1; };
    if (unstrided_hf(0) || (two && unstrided_hf(1)))
      error(&t, "Align1 mixed mode math needs strided half-float inputs");
  }
  if (dst == PAV_TYPE_HF && stride == 1) {
    unsigned subreg = v.dst_indirect() ? v.get(PAV_F_DST_IA_SUBREG) : v.dst_subreg();
    if (subreg % 16 != 0)
      error(&t, "Align1 mixed mode packed half-float output must be oword aligned");
    // Eight half-floats fill 16 bytes, exactly one oword from an aligned start. A wider packed
    // instruction therefore gets this error as well as the SIMD8 one above.
    if (e > 8)
      error(&t, "Align1 mixed mode packed half-float output must not cross oword boundaries (max exec size is 8)");
    auto unaligned_acc = [&](int s) {
      int type = v.src_type(s);
      return v.src_is_accumulator(s) && (type == PAV_TYPE_F || type == PAV_TYPE_HF) && v.src_subreg(s) != 0;
    };
    if (unaligned_acc(0) || (two && unaligned_acc(1)))
      error(&t, "Mixed float mode requires register-aligned accumulator source reads when destination is packed "
                "half-float");
  }
  // This holds for packed destinations too: an accumulator read at subregister 0 passes the check
  // above but still fails here with stride 1.
  if (dst == PAV_TYPE_HF && reads_accumulator(v) && stride != 2)
    error(&t, "Mixed float mode with implicit/explicit accumulator source and half-float destination requires a "
              "stride of 2 on the destination");
  return t;
}

pav_error_text pav_validate_detail::vector_immediates(const view &v) {
  pav_error_text t = {};
  if (v.n == 0 || v.n == 3)
    return t;
  // Only the last source is looked at: source 0 of a one-source instruction, source 1 of a
  // two-source one.
  int s = v.n == 1 ? 0 : 1;
  if (!v.src_is_imm(s))
    return t;
  int type = v.src_type(s);
  // Align16 uses offset 0, so the 128-bit alignment test cannot fail in that mode.
  unsigned offset = v.align16() ? 0 : v.dst_subreg();
  // The distance in bytes between destination elements. VF wants 4, as with F at stride 1 or W at
  // stride 2; V and UV want 2, as with W at stride 1.
  unsigned dst_bytes = type_size(v.dst_type()) * v.dst_stride();
  bool vf = type == PAV_TYPE_VF, vint = type == PAV_TYPE_V || type == PAV_TYPE_UV;
  if ((vf || vint) && offset % 16 != 0)
    error(&t, "Destination must be 128-bit aligned in order to use immediate vector types");
  if (vf && dst_bytes != 4)
    error(&t, "Destination must have stride equivalent to dword in order to use the VF type");
  if (vint && dst_bytes != 2)
    error(&t, "Destination must have stride equivalent to word in order to use the V or UV type");
  return t;
}

pav_error_text pav_validate_detail::execution_64bit(const view &v) {
  pav_error_text t = {};
  if (v.n == 0 || v.n == 3)
    return t;
  // A lone source is copied into s1, so the tests on both sources below need no separate case.
  int dst = v.dst_type(), s0 = v.src_type(0), s1 = v.n == 2 ? v.src_type(1) : s0;
  unsigned dst_size = type_size(dst);
  // On version 8 a multiply of two dword integers is held to the 64-bit rules even if neither its
  // destination nor its execution type is 8 bytes wide.
  bool dword_mul = v.d->ver == 8 && v.ir() == PAV_OPCODE_MUL && is_dword_int(s0) && is_dword_int(s1);
  if (dst_size != 8 && type_size(execution_type(v)) != 8 && !dword_mul)
    return t;

  bool low_power = v.d->platform == LOW_POWER_GEN8;
  if (low_power) {
    bool dst_arf = is_arf_not_null(v.get(PAV_F_DST_REG_FILE), v.get(PAV_F_DST_REG_NR));
    for (int s = 0; s < v.n; s++) {
      if (v.src_is_imm(s))
        continue;
      unsigned size = type_size(v.src_type(s));
      unsigned vs = v.src_vstride(s), w = v.src_width(s), h = v.src_hstride(s);
      bool scalar = v.src_is_scalar(s);
      if (!v.align16()) {
        // With no horizontal stride the step between elements is the vertical one. A D source with
        // region <8;4,2> steps 4 * 2 = 8 bytes and so matches a Q destination at stride 1.
        unsigned src_bytes = h ? size * h : size * vs;
        unsigned dst_bytes = dst_size * v.dst_stride();
        if (!scalar && (src_bytes % 8 != 0 || dst_bytes % 8 != 0 || src_bytes != dst_bytes))
          error(&t, "Source and destination horizontal stride must equal and a multiple of a qword when the "
                    "execution type is 64-bit");
        // Scalars need no exemption here, since <0;1,0> gives 0 = 1 * 0.
        if (vs != w * h)
          error(&t, "Vstride must be Width * Hstride when the execution type is 64-bit");
        if (!scalar && v.dst_subreg() != v.src_subreg(s))
          error(&t, "Source and destination offset must be the same when the execution type is 64-bit");
      }
      if (v.src_indirect(s) || v.dst_indirect())
        error(&t, "Indirect addressing is not allowed when the execution type is 64-bit");
      // MAC is refused whatever its operands, because it reads the accumulator implicitly;
      // accumulator write control is refused for the matching implicit write. The null register is
      // allowed.
      if (v.ir() == PAV_OPCODE_MAC || v.get(PAV_F_ACC_WR_CONTROL) || is_arf_not_null(v.src_file(s), v.src_nr(s)) ||
          dst_arf)
        error(&t, "Architecture registers cannot be used when the execution type is 64-bit");
    }
  }

  // This rule covers every version 8 platform, not just the low-power one, and a one-source
  // instruction is judged by that source alone.
  if (v.d->ver == 8 && v.align16() && dst_size == 8 && (type_size(s0) != 8 || type_size(s1) != 8) &&
      v.get(PAV_F_EXEC_SIZE) >= 2)
    error(&t, "In Align16 exec size cannot exceed 2 with a QWord destination and a non-QWord source");
  if (low_power && (v.get(PAV_F_DEP_NO_CLEAR) || v.get(PAV_F_DEP_NO_CHECK)))
    error(&t, "DepCtrl is not allowed when the execution type is 64-bit");
  return t;
}

// The public checks each build their own view of the encoded instruction and run one group of
// rules, so they can be called singly and in any order.
pav_error_text pav_check_operand_types(const pav_isa_info *isa, const pav_native_insn *insn) {
  return operand_types(make_view(isa, insn));
}

pav_error_text pav_check_mixed_float_mode(const pav_isa_info *isa, const pav_native_insn *insn) {
  return mixed_float_mode(make_view(isa, insn));
}

pav_error_text pav_check_vector_immediates(const pav_isa_info *isa, const pav_native_insn *insn) {
  return vector_immediates(make_view(isa, insn));
}

pav_error_text pav_check_64bit_execution(const pav_isa_info *isa, const pav_native_insn *insn) {
  return execution_64bit(make_view(isa, insn));
}
