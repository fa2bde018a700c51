// Calling a function that was compiled ahead and kept in the binary form: it is read into a
// temporary shader and inlined at the builder's cursor.
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/nir_serialize.h"
#include "compiler/ir/nir_validate.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "util/log/log.h"
#include "util/mem/memctx.h"
#include "util/mem/alloc_fail.h"

namespace {

// A function read on its own can only call functions that no longer exist once it is freed.
bool has_calls(nir_func_body *impl)
{
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
      for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
         if (i->kind == nir_insn_call || i->kind == nir_insn_cmat_call)
            return true;
   return false;
}

} // namespace

nir_value *nir_builder_call_serialized(nir_build_ctx *b, const void *bytes, size_t size,
                                       nir_value *const *params)
{
   void *temp = memctx_create(nullptr);
   if (!temp)
      return nullptr;
   blob_cursor cursor;
   blob_cursor_init(&cursor, bytes, size);
   nir_func_record *f = nir_deserialize_function(temp, b->shader->options, &cursor);
   nir_value *result = nullptr;
   if (!f || !f->impl || cursor.overrun) {
      util_log_emit(UTIL_LOG_ERROR, "ZORN", "a serialized function could not be read");
   } else if (has_calls(f->impl)) {
      util_log_emit(UTIL_LOG_ERROR, "ZORN", "a serialized function that calls others is refused");
   } else if (nir_validate_impl(f->impl, nullptr) != 0) {
      // The bytes read as a function but not as a well-formed one: inlining it would break the
      // caller's shader.
      util_log_emit(UTIL_LOG_ERROR, "ZORN", "a serialized function that does not validate is refused");
   } else {
      // The temporary shader goes away below: the variables the function names other than its
      // locals are carried over into the builder's shader.
      util_hashmap *var_map = util_hashmap_create_pointer_keyed(temp);
      if (!var_map)
         util_alloc_abort("nir_builder_call_serialized");
      // The inliner expects a body without early returns, as the inlining pass gives it.
      nir_impl_lower_returns(f->impl);
      result = nir_inline_body_at(b, f->impl, params, var_map);
      nir_impl_reindex_values(b->impl);
      nir_impl_settle_metadata(true, b->impl, nir_md_none);
   }
   memctx_free(temp);
   return result;
}
