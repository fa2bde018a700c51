// Attribute operands after optimisation: each ATTR source becomes the fixed register where the
// hardware put that input, in the area behind the payload and the pushed constants.
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/translate/pav_thread_payload.h"

namespace {

// The region code of a stride or width value: 0 for 0, else log2 + 1.
unsigned stride_code(unsigned value) {
  unsigned code = 0;
  while (value) {
    code++;
    value >>= 1;
  }
  return code;
}

unsigned width_code(unsigned value) { return stride_code(value) - 1; }

// The first register of the attribute area.
unsigned attr_area_start(const pav_fs_visitor *v) {
  return v->payload->num_regs + v->prog_data->push_read_length;
}

// The fixed register at byte position pos, with src's type and modifiers, a packed operand.
pav_scalar_reg fixed_at(const pav_scalar_reg &src, unsigned pos) {
  pav_scalar_reg r;
  pav_hw_reg hw = pav_vec8_grf(pos / 32, pos % 32);
  hw = pav_retype(hw, src.hw.type);
  hw.negate = src.hw.negate;
  hw.abs = src.hw.abs;
  pav_scalar_reg_from_hw(&r, hw);
  return r;
}

} // namespace

void pav_fs_convert_attr_sources(pav_fs_visitor *v) {
  const unsigned u = attr_area_start(v);
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    for (unsigned i = 0; i < insn->sources; i++) {
      const pav_scalar_reg &src = insn->src[i];
      if (src.hw.file != PAV_ATTR)
        continue;
      const unsigned stride = src.stride;
      const unsigned bytes = insn->exec_size * stride * unsigned(pav_reg_type_byte_size(src.hw.type));
      // A region may not span more than two registers: wider ones cover half the channels.
      const unsigned e = bytes > 32 ? insn->exec_size / 2 : insn->exec_size;
      const unsigned w = stride == 0 ? 1 : e;
      pav_scalar_reg r = fixed_at(src, u * 32 + src.offset);
      r.hw = pav_stride(r.hw, stride_code(e * stride), width_code(w), stride_code(stride));
      insn->src[i] = r;
    }
  });
}

void pav_fs_assign_urb_setup(pav_fs_visitor *v) {
  const unsigned u = attr_area_start(v);
  const auto *pd = reinterpret_cast<const pav_fragment_program_info *>(v->prog_data);
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    for (unsigned i = 0; i < insn->sources; i++) {
      const pav_scalar_reg &src = insn->src[i];
      if (src.hw.file != PAV_ATTR)
        continue;
      // Each scalar input is 16 bytes of setup data.
      const unsigned stride = src.stride;
      const unsigned m = insn->exec_size < 8 ? insn->exec_size : 8;
      pav_scalar_reg r = fixed_at(src, u * 32 + src.hw.nr * 16 + src.offset);
      if (stride == 0)
        r.hw = pav_scalar(r.hw);
      else
        r.hw = pav_stride(r.hw, stride_code(stride * m), width_code(m), stride_code(stride));
      insn->src[i] = r;
    }
  });
  v->first_free_grf += 2 * pd->num_varying_inputs;
}
