// The moves that copy a run of components between element sizes: equal sizes move whole
// components, a wider destination is assembled from consecutive narrow pieces, a narrower one
// takes pieces of wide components, always as signed integers of the narrower size so that the
// bits are copied without conversion.
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/translate/pav_fs_translation.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"

namespace {

unsigned signed_int_type(unsigned bytes) {
  switch (bytes) {
  case 1: return PAV_TYPE_B;
  case 2: return PAV_TYPE_W;
  case 4: return PAV_TYPE_D;
  default: return PAV_TYPE_Q;
  }
}

pav_scalar_reg retyped(pav_scalar_reg r, unsigned type) {
  r.hw.type = type & 15;
  return r;
}

} // namespace

void pav_fs_shuffle_src_to_dst(const pav_scalar_builder *b, const pav_scalar_reg &dst,
                               const pav_scalar_reg &src, unsigned first, unsigned count) {
  const unsigned s = unsigned(pav_reg_type_byte_size(src.hw.type));
  const unsigned d = unsigned(pav_reg_type_byte_size(dst.hw.type));
  const unsigned w = b->dispatch_width;
  for (unsigned i = 0; i < count; i++) {
    if (s == d) {
      pav_scalar_builder_mov(b, retyped(pav_scalar_reg_offset(dst, w, i), src.hw.type),
                             pav_scalar_reg_offset(src, w, first + i));
    } else if (s < d) {
      const unsigned r = d / s, t = signed_int_type(s);
      pav_scalar_builder_mov(
        b, pav_scalar_reg_subscript(pav_scalar_reg_offset(dst, w, i / r), t, i % r),
        retyped(pav_scalar_reg_offset(src, w, first + i), t));
    } else {
      const unsigned r = s / d, t = signed_int_type(d);
      pav_scalar_builder_mov(
        b, retyped(pav_scalar_reg_offset(dst, w, i), t),
        pav_scalar_reg_subscript(pav_scalar_reg_offset(src, w, (first + i) / r), t,
                                 (first + i) % r));
    }
  }
}

void pav_fs_shuffle_from_32bit_read(const pav_scalar_builder *b, const pav_scalar_reg &dst,
                                    const pav_scalar_reg &src, unsigned first, unsigned count) {
  if (pav_reg_type_byte_size(dst.hw.type) > 4) {
    first *= 2;
    count *= 2;
  }
  pav_fs_shuffle_src_to_dst(b, dst, src, first, count);
}
