// Integer vector equality reductions: whether any component of two N-component vectors differs
// (any_inequal) or all are equal (all_iequal), compared as bit patterns at the bit size, giving
// one boolean of the opcode's width.
#include "compiler/ir/consteval/nir_const_eval_frame.h"

template <unsigned N, bool any, unsigned rw>
static nir_const_undef_mask ce_reduce(nir_const_slot *dst, unsigned w,
                                      const nir_const_slot *const *src)
{
   bool differ = false;
   for (unsigned i = 0; i < N; i++)
      differ |= ce_read_u(src[0][i], w) != ce_read_u(src[1][i], w);
   ce_write(dst[0], rw, ce_bool(rw, any ? differ : !differ));
   return 0;
}

#define CE_REDUCE_PREFIX(prefix, rw, N)                                                        \
   NIR_CONST_EVAL(prefix##any_inequal##N) { return ce_reduce<N, true, rw>(dst, bit_size, src); } \
   NIR_CONST_EVAL(prefix##all_iequal##N) { return ce_reduce<N, false, rw>(dst, bit_size, src); }
#define CE_REDUCE(N)                                                                           \
   CE_REDUCE_PREFIX(b, 1, N)                                                                   \
   CE_REDUCE_PREFIX(b8, 8, N) CE_REDUCE_PREFIX(b16, 16, N) CE_REDUCE_PREFIX(b32, 32, N)

CE_REDUCE(2)
CE_REDUCE(3)
CE_REDUCE(4)
CE_REDUCE(5)
CE_REDUCE(8)
CE_REDUCE(16)
