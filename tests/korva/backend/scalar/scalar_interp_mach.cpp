// The high half of a 32 x 32-bit product as the hardware forms it: a mul into the accumulator
// followed by mach. The model takes mach for the pair: its destination gets the high 32 bits of
// the full product of its sources (signed when source 0 is), and its implicit accumulator write
// the low 32 bits, which is what the pair leaves there.
#include "korva/backend/scalar/lower/pav_fs_pass_walk.h"
#include "scalar_interp_internal.h"

namespace scalar_interp_detail {

bool machine::mach_message() {
  if (cur->opcode != PAV_OPCODE_MACH)
    return false;
  if (cur->saturate || cur->cond_mod || cur->predicate)
    fail("mach is modelled without saturation, conditional modifier or predicate");
  const bool is_signed = scalar_type_is_signed(cur->src[0].hw.type);
  const pav_scalar_reg acc = pav_fs_accumulator(cur->dst.hw.type, cur->exec_size, cur->group);
  pending.clear();
  defer_writes = true;
  for (unsigned c = 0; c < cur->exec_size; c++) {
    bool strict;
    if (!enabled(c, &strict))
      continue;
    // A NoMask mach computes the half of another channel group (the generation-7.0 form of a
    // SIMD16 product), whose live channels are not those of its own group.
    strict = strict && !cur->no_mask;
    const num a = read(0, c, strict), b = read(1, c, strict);
    const int64_t product =
        is_signed ? int64_t(int32_t(a.i)) * int64_t(int32_t(b.i))
                  : int64_t(uint64_t(uint32_t(a.i)) * uint64_t(uint32_t(b.i)));
    write(c, interp_rules::inum(is_signed ? product >> 32 : int64_t(uint64_t(product) >> 32)));
    pending.push_back({acc, c, uint64_t(product) & 0xffffffffu});
  }
  defer_writes = false;
  for (const pending_write &w : pending)
    write_raw(w.r, w.c, w.bits);
  pending.clear();
  return true;
}

} // namespace scalar_interp_detail
