// Dead write removal: inside each block, a store or copy whose written components are all
// overwritten before anything may read them goes, as do self-copies; at the very end of an
// entry point, trailing writes to shared variables that nothing can read any more go too.
//
// Reads are every access that may observe the location: loads, the source of copies and
// memcpys, atomics (which read before they write), block loads, and calls and callable
// payloads. A terminate or a demote ends what the invocation writes, so a write before one is
// never dropped for a write after it.
#include <vector>

#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/opt/nir_late_opt.h"
#include "compiler/ir/analysis/nir_metadata.h"

bool nir_intrinsic_ends_invocation_writes(uint32_t intrinsic)
{
   return intrinsic == nir_intrinsic_terminate || intrinsic == nir_intrinsic_terminate_if ||
          intrinsic == nir_intrinsic_demote || intrinsic == nir_intrinsic_demote_if ||
          intrinsic == nir_intrinsic_demote_samples;
}

namespace {

struct unused_write {
   nir_insn *insn;
   uint32_t mask; // components not yet overwritten
   nir_deref_insn *dst;
};

struct dead_writes_state {
   std::vector<unused_write> list;
   bool progress;
};

constexpr uint32_t read_only_modes = nir_var_system_value | nir_var_uniform | nir_var_shader_in |
                                     nir_var_mem_ubo | nir_var_mem_constant;

void remove_entry(dead_writes_state *s, size_t k)
{
   s->list[k] = s->list.back();
   s->list.pop_back();
}

void clear_for_read(dead_writes_state *s, nir_deref_insn *d)
{
   for (size_t k = s->list.size(); k-- > 0;)
      if (nir_deref_compare_chains(s->list[k].dst, d) & nir_derefs_may_alias_bit)
         remove_entry(s, k);
}

// A read of the deref, or of anything when the operand is not a deref.
void clear_for_read_of(dead_writes_state *s, nir_deref_insn *d)
{
   if (d)
      clear_for_read(s, d);
   else
      s->list.clear();
}

void clear_for_modes(dead_writes_state *s, uint32_t modes)
{
   for (size_t k = s->list.size(); k-- > 0;)
      if (s->list[k].dst->modes & modes)
         remove_entry(s, k);
}

uint32_t type_mask(const glsl_type *t)
{
   return nir_full_write_mask(t->vector_elements ? t->vector_elements : 1);
}

} // namespace

// The most writes a block keeps as candidates: each write compares itself with every candidate,
// so that an unbounded list makes the pass quadratic in the stores of a block (4096 elements of
// one array). A write no longer a candidate simply stays.
constexpr size_t MAX_UNUSED_WRITES = 256;

bool nir_dead_writes_record(dead_writes_state *s, nir_insn *w, nir_deref_insn *d, uint32_t mask)
{
   bool progress = false;
   for (size_t k = s->list.size(); k-- > 0;) {
      unused_write &e = s->list[k];
      if (!(nir_deref_compare_chains(d, e.dst) & nir_derefs_a_contains_b_bit))
         continue;
      e.mask &= ~mask;
      if (e.mask)
         continue;
      nir_instr_remove_and_free(e.insn);
      remove_entry(s, k);
      progress = true;
   }
   if (s->list.size() >= MAX_UNUSED_WRITES)
      remove_entry(s, 0);
   s->list.push_back({w, mask, d});
   return progress;
}

bool nir_block_reaches_end_plainly(const nir_bblock *block)
{
   auto in_loop = [](const nir_bblock *b) { return b->cf.parent->kind == nir_cf_loop; };
   if (in_loop(block))
      return false;
   for (const nir_bblock *b = block;;) {
      if (!b->successors[0] && !b->successors[1])
         return true;
      if (!b->successors[0] || b->successors[1])
         return false;
      const nir_bblock *next = b->successors[0];
      if (nir_block_first_insn(next) || in_loop(next))
         return false;
      b = next;
   }
}

namespace {

nir_deref_insn *deref_src(nir_intrinsic_insn *in, unsigned k)
{
   return nir_value_deref(in->src[k].value);
}

void visit_intrinsic(dead_writes_state *s, nir_intrinsic_insn *in)
{
   switch (in->intrinsic) {
   case nir_intrinsic_barrier:
      if (nir_intrinsic_memory_semantics(in) & NIR_MEMORY_RELEASE)
         clear_for_modes(s, nir_intrinsic_memory_modes(in));
      return;
   case nir_intrinsic_emit_vertex:
   case nir_intrinsic_emit_vertex_with_counter: clear_for_modes(s, nir_var_shader_out); return;
   case nir_intrinsic_execute_callable:
   case nir_intrinsic_rt_execute_callable:
   case nir_intrinsic_rt_trace_ray:
   case nir_intrinsic_trace_ray: {
      const unsigned last = nir_intrinsic_table[in->intrinsic].num_srcs - 1;
      clear_for_read_of(s, deref_src(in, last));
      return;
   }
   case nir_intrinsic_load_deref: {
      nir_deref_insn *d = deref_src(in, 0);
      if (!d || (d->modes & ~read_only_modes))
         clear_for_read_of(s, d);
      return;
   }
   case nir_intrinsic_deref_atomic:
   case nir_intrinsic_deref_atomic_swap: {
      // An atomic reads the location before it writes it.
      clear_for_read_of(s, deref_src(in, 0));
      return;
   }
   case nir_intrinsic_load_deref_block_korva: {
      // A block load reads past its deref's type: count the whole variable as read.
      nir_deref_insn *d = deref_src(in, 0);
      clear_for_read_of(s, d ? nir_deref_chain_root(d) : nullptr);
      return;
   }
   case nir_intrinsic_memcpy_deref: {
      clear_for_read_of(s, deref_src(in, 1));
      return;
   }
   case nir_intrinsic_store_deref: {
      nir_deref_insn *d = deref_src(in, 0);
      if (!d) {
         s->list.clear();
      } else if (nir_intrinsic_access(in) & ACCESS_VOLATILE) {
         clear_for_read(s, d);
      } else {
         s->progress |= nir_dead_writes_record(s, &in->insn, d, nir_intrinsic_write_mask(in));
      }
      return;
   }
   case nir_intrinsic_copy_deref: {
      nir_deref_insn *dst = deref_src(in, 0), *src = deref_src(in, 1);
      if (!dst || !src) {
         s->list.clear();
      } else if (nir_intrinsic_dst_access(in) & ACCESS_VOLATILE) {
         clear_for_read(s, src);
         clear_for_read(s, dst);
      } else if (nir_deref_compare_chains(src, dst) & nir_derefs_equal_bit) {
         nir_instr_remove_and_free(&in->insn);
         s->progress = true;
      } else {
         clear_for_read(s, src);
         s->progress |= nir_dead_writes_record(s, &in->insn, dst, type_mask(dst->type));
      }
      return;
   }
   default:
      if (nir_intrinsic_ends_invocation_writes(in->intrinsic))
         clear_for_modes(s, ~nir_var_invocation_private);
      return;
   }
}

void visit_block(dead_writes_state *s, nir_func_body *impl, nir_bblock *block)
{
   s->list.clear();
   nir_insn *next;
   for (nir_insn *i = nir_block_first_insn(block); i; i = next) {
      next = nir_insn_next(i);
      if (i->kind == nir_insn_call || i->kind == nir_insn_cmat_call)
         clear_for_modes(s, nir_var_call_clobbered);
      else if (i->kind == nir_insn_intrinsic)
         visit_intrinsic(s, nir_insn_as_intrinsic(i));
   }
   if (!impl->function || !impl->function->is_entrypoint || !nir_block_reaches_end_plainly(block))
      return;
   for (const unused_write &e : s->list)
      if (e.dst->modes == nir_var_mem_shared) {
         nir_instr_remove_and_free(e.insn);
         s->progress = true;
      }
   s->list.clear();
}

} // namespace

bool nir_pass_remove_dead_writes(nir_shader_ir *shader)
{
   dead_writes_state s;
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      nir_impl_ensure_metadata(impl, nir_md_block_numbers);
      s.progress = false;
      for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
         visit_block(&s, impl, b);
      progress |= nir_impl_settle_metadata(s.progress, impl, nir_md_cfg_kept);
   }
   return progress;
}
