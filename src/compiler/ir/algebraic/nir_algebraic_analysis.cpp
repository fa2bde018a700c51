// The algebraic conditions' value facts, forwarded to the range analyses.
#include "compiler/ir/algebraic/nir_algebraic_analysis.h"

#include "compiler/ir/nir_info.h"

// Most calls of the engine ask no range question: the state and the map are made at the first.
static nir_range_state *range_of(nir_algebraic_analysis_ctx *ctx)
{
   // Until range_made is set the storage behind range holds no valid state, so readers in this
   // file go through here and not through the field.
   if (!ctx->range_made) {
      *ctx->range = nir_range_state_create(ctx->body);
      ctx->range_made = true;
   }
   return ctx->range;
}

static util_hashmap *cache_of(nir_algebraic_analysis_ctx *ctx)
{
   // Once set, cache points into the context itself, so a copied context would still refer to the
   // map of the one it was copied from.
   if (!ctx->cache) {
      util_hashmap_init_pointer_keyed(&ctx->cache_storage, nullptr);
      ctx->cache = &ctx->cache_storage;
   }
   return ctx->cache;
}

nir_fclass_set nir_algebraic_fclass_query(nir_algebraic_analysis_ctx *ctx, const nir_value *value,
                                          unsigned component)
{
   // Copies are followed first, so a constant behind a move is still classified from its own slot
   // and not from the whole value.
   const nir_scalar_ref s = nir_scalar_follow_copies(const_cast<nir_value *>(value), component);
   if (const nir_const_slot *slots = nir_value_constant_slots(s.value)) {
      const unsigned bits = s.value->bit_size;
      // Only these sizes are decoded as floats; for the rest the full set is returned, which rules
      // nothing out.
      if (bits != 16 && bits != 32 && bits != 64)
         return nir_fclass_any;
      return nir_fclass_of_constant(slots[s.component].u64, bits);
   }
   if (ctx)
      return nir_float_class_query(range_of(ctx), s.value);
   // The state covers the function body that holds the producer's block and lives for this one
   // query, so repeated calls without a context redo the analysis.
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
      return nir_ssa_known_trailing_zeros(cache_of(ctx), v, component);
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
