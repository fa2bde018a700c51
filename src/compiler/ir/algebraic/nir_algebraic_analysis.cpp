// The algebraic conditions' value facts, forwarded to the range analyses.
#include "compiler/ir/algebraic/nir_algebraic_analysis.h"

#include "compiler/ir/nir_info.h"

nir_fclass_set nir_algebraic_fclass_query(nir_algebraic_analysis_ctx *ctx, const nir_value *value,
                                          unsigned component)
{
   const nir_scalar_ref s = nir_scalar_follow_copies(const_cast<nir_value *>(value), component);
   if (const nir_const_slot *slots = nir_value_constant_slots(s.value)) {
      const unsigned bits = s.value->bit_size;
      if (bits != 16 && bits != 32 && bits != 64)
         return nir_fclass_any;
      return nir_fclass_of_constant(slots[s.component].u64, bits);
   }
   if (ctx)
      return nir_float_class_query(ctx->range, s.value);
   nir_range_state range =
      nir_range_state_create(nir_cf_node_owner_impl(&nir_value_producer(s.value)->block->cf));
   const nir_fclass_set set = nir_float_class_query(&range, s.value);
   nir_range_state_destroy(&range);
   return set;
}

unsigned nir_algebraic_known_trailing_zeros(nir_algebraic_analysis_ctx *ctx,
                                            const nir_value *value, unsigned component)
{
   auto *v = const_cast<nir_value *>(value);
   if (ctx)
      return nir_ssa_known_trailing_zeros(ctx->cache, v, component);
   util_hashmap cache;
   util_hashmap_init_pointer_keyed(&cache, nullptr);
   const unsigned n = nir_ssa_known_trailing_zeros(&cache, v, component);
   util_hashmap_fini(&cache, nullptr);
   return n;
}

uint64_t nir_algebraic_bits_read_mask(const nir_value *value)
{
   return nir_value_bits_read_mask(const_cast<nir_value *>(value));
}
