// Store shrinking: a store reads its data only up to the highest component it writes (an image
// store up to the channels of its format), so that the producer of a wider value can shrink.
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/opt/nir_late_cleanups.h"
#include "compiler/ir/opt/nir_late_opt.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_registers.h"
#include "util/format/format_desc.h"

namespace {

unsigned format_channels(uint32_t format)
{
   if (format == 0 || format >= PIPE_FORMAT_COUNT)
      return 0; // no format (or one this build does not know): left alone
   return util_format_lookup_desc(static_cast<pipe_format>(format))->flags & UTIL_FORMAT_FLAG_CHANNELS_MASK;
}

uint32_t deref_root_format(nir_value *v)
{
   nir_deref_insn *d = nir_value_deref(v);
   if (!d)
      return 0;
   d = nir_deref_chain_root(d);
   return d->deref_type == nir_deref_type_var ? d->var->data.format_or_sampler : 0;
}

struct store_shape {
   unsigned needed;   // components the store needs (0: it writes nothing)
   unsigned data_src; // the data operand
};

// False for the intrinsics the pass leaves alone.
bool shape_of(const nir_intrinsic_insn *in, bool shrink_image_stores, store_shape *s)
{
   switch (in->intrinsic) {
   case nir_intrinsic_image_store:
   case nir_intrinsic_bindless_image_store:
   case nir_intrinsic_image_heap_store:
   case nir_intrinsic_image_deref_store: {
      if (!shrink_image_stores)
         return false;
      const uint32_t format = in->intrinsic == nir_intrinsic_image_deref_store
                                 ? deref_root_format(in->src[0].value)
                                 : nir_intrinsic_format(in);
      s->needed = format_channels(format);
      s->data_src = 3;
      return s->needed != 0;
   }
   case nir_intrinsic_store_global:
   case nir_intrinsic_store_output:
   case nir_intrinsic_store_per_vertex_output:
   case nir_intrinsic_store_per_view_output:
   case nir_intrinsic_store_scratch:
   case nir_intrinsic_store_shared:
   case nir_intrinsic_store_ssbo: {
      const uint32_t mask = nir_intrinsic_write_mask(in) & 0xffff;
      s->needed = mask ? nir_vector_size_for(32u - (unsigned)__builtin_clz(mask)) : 0;
      s->data_src = 0;
      return true;
   }
   default:
      return false;
   }
}

// Narrows one store; true when it changed (or went, writing nothing).
bool shrink_store(nir_build_ctx *b, nir_intrinsic_insn *in, const store_shape &s)
{
   if (s.needed == 0) {
      nir_instr_remove_and_free(&in->insn);
      return true;
   }
   if (s.needed >= in->num_components)
      return false;
   nir_value *data = in->src[s.data_src].value;
   if (data->num_components != s.needed) {
      nir_builder_set_cursor(b, nir_insert_before_instr, &in->insn);
      nir_alu_operand src = {};
      src.src.value = data;
      for (unsigned c = 0; c < 16; c++)
         src.swizzle[c] = (uint8_t)(c < s.needed ? c : 0);
      nir_operand_set_value(&in->src[s.data_src], nir_builder_operand_value(b, &src, s.needed));
   }
   in->num_components = (uint8_t)s.needed;
   return true;
}

} // namespace

bool nir_pass_shrink_stores(nir_shader_ir *shader, bool shrink_image_stores)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
      b.fold_constants = false;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         store_shape s;
         if (i->kind == nir_insn_intrinsic && shape_of(nir_insn_as_intrinsic(i), shrink_image_stores, &s))
            progress |= shrink_store(&b, nir_insn_as_intrinsic(i), s);
      });
      nir_impl_settle_metadata(progress, impl, nir_md_cfg_kept);
   }
   return progress;
}
