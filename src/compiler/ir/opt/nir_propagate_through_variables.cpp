// Value propagation through variables. Along the structured control flow of each body the pass
// knows, per variable location, the SSA scalars last stored there or the deref last copied into
// it; loads read the known values, copies become stores or read through earlier copies, and
// stores of what a location already holds go. Knowledge is dropped where a write, a barrier, a
// call or a join may change the location.
#include <memory>
#include <unordered_map>
#include <vector>

#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/opt/nir_late_opt.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_registers.h"

namespace {

// What a location holds: a deref it was copied from, or per component a scalar (value null:
// unknown).
struct nir_varprop_value {
   bool is_deref = false;
   nir_deref_insn *deref = nullptr;
   nir_scalar_ref comps[16] = {};
};

// A deref with its chain, built once: for the comparisons of one lookup, and in every entry for
// its destination (kept by value, since records copy their entries when they unshare them). A
// chain of more than six entries is not kept and is compared the plain way.
struct kept_chain {
   nir_deref_insn *deref = nullptr;
   nir_deref_insn *slots[7] = {};
   uint8_t first = 7; // the chain is slots[first..], ended by the null in slots[6]; 7: not kept
};

struct nir_varprop_entry {
   nir_deref_insn *dst;
   nir_varprop_value value;
   kept_chain dst_chain;
};

using entry_array = std::vector<nir_varprop_entry>;

// The knowledge at one program point. Arrays are shared between a record and its clones and
// copied before the first change made through a record that shares them.
struct nir_varprop_copies {
   std::unordered_map<nir_variable *, std::shared_ptr<entry_array>> by_var;
   std::shared_ptr<entry_array> cast_rooted = std::make_shared<entry_array>();
   // Whether an entry may hold a deref copied from: none does until a copy records one.
   bool may_hold_copies = false;
};

// What the body of an if or loop may write.
struct nir_varprop_written {
   uint32_t modes = 0;
   std::vector<std::pair<nir_deref_insn *, uint16_t>> derefs;
};

struct pass_state {
   nir_shader_ir *shader;
   nir_func_body *impl;
   std::unordered_map<nir_cf_item *, nir_varprop_written> written;
   bool progress = false;
};

constexpr uint32_t generic_modes =
   nir_var_shader_temp | nir_var_function_temp | nir_var_mem_shared | nir_var_mem_global;
constexpr uint32_t call_modes = nir_var_shader_out | nir_var_mem_ssbo | generic_modes;

uint32_t compare(nir_deref_insn *a, nir_deref_insn *b)
{
   return nir_deref_compare_chains(a, b);
}
bool equal(nir_deref_insn *a, nir_deref_insn *b)
{
   return a == b || (compare(a, b) & nir_derefs_equal_bit);
}

kept_chain keep_chain(nir_deref_insn *d)
{
   kept_chain k;
   k.deref = d;
   nir_deref_chain c;
   nir_deref_chain_build(&c, d, nullptr);
   if (c.path >= c.inline_slots && c.path <= &c.inline_slots[6]) {
      k.first = (uint8_t)(c.path - c.inline_slots);
      for (unsigned i = k.first; i < 7; i++)
         k.slots[i] = c.inline_slots[i];
   }
   nir_deref_chain_free(&c);
   return k;
}

// A deref's chain, built when first asked for: the lookup and the update of one access share it.
struct lazy_chain {
   nir_deref_insn *deref;
   kept_chain kept = {}; // kept.deref is null until the chain is built
   const kept_chain &get()
   {
      if (!kept.deref)
         kept = keep_chain(deref);
      return kept;
   }
};

nir_deref_chain view_of(const kept_chain &k)
{
   nir_deref_chain c;
   c.path = const_cast<nir_deref_insn **>(&k.slots[k.first]);
   return c;
}

// compare(a.deref, b.deref) from the kept chains.
uint32_t compare_kept(const kept_chain &a, const kept_chain &b)
{
   if (a.deref == b.deref)
      return 0xf;
   if (a.first > 6 || b.first > 6)
      return compare(a.deref, b.deref);
   const nir_deref_chain ca = view_of(a), cb = view_of(b);
   return nir_deref_compare_paths(&ca, &cb);
}

// compare(a, b.deref), building a's chain only.
uint32_t compare_with(nir_deref_insn *a, const kept_chain &b)
{
   if (a == b.deref)
      return 0xf;
   if (b.first > 6)
      return compare(a, b.deref);
   nir_deref_chain ca;
   nir_deref_chain_build(&ca, a, nullptr);
   const nir_deref_chain cb = view_of(b);
   const uint32_t r = nir_deref_compare_paths(&ca, &cb);
   nir_deref_chain_free(&ca);
   return r;
}

nir_variable *root_var(nir_deref_insn *d)
{
   d = nir_deref_chain_root(d);
   return d->deref_type == nir_deref_type_var ? d->var : nullptr;
}

// ---- Gathering writes ------------------------------------------------------------------------

void record_write(nir_varprop_written *w, nir_deref_insn *d, uint16_t mask)
{
   for (auto &[deref, m] : w->derefs)
      if (deref == d) {
         m |= mask;
         return;
      }
   w->derefs.push_back({d, mask});
}

nir_deref_insn *payload_deref(nir_intrinsic_insn *in)
{
   nir_operand *op = nir_call_payload_operand(in);
   return op ? nir_value_deref(op->value) : nullptr;
}

bool is_acquire_barrier(const nir_intrinsic_insn *in)
{
   return in->intrinsic == nir_intrinsic_barrier &&
          (nir_intrinsic_memory_semantics(in) & (NIR_MEMORY_ACQUIRE | NIR_MEMORY_MAKE_VISIBLE));
}

void gather_insn(nir_varprop_written *w, nir_insn *insn)
{
   if (insn->kind == nir_insn_call || insn->kind == nir_insn_cmat_call) {
      w->modes |= call_modes;
      return;
   }
   if (insn->kind != nir_insn_intrinsic)
      return;
   nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
   switch (in->intrinsic) {
   case nir_intrinsic_barrier:
      if (is_acquire_barrier(in))
         w->modes |= nir_intrinsic_memory_modes(in);
      break;
   case nir_intrinsic_copy_deref:
   case nir_intrinsic_memcpy_deref:
   case nir_intrinsic_deref_atomic:
   case nir_intrinsic_deref_atomic_swap:
      if (nir_deref_insn *d = nir_value_deref(in->src[0].value))
         record_write(w, d, 0xffff); // every component
      break;
   case nir_intrinsic_store_deref:
      if (nir_deref_insn *d = nir_value_deref(in->src[0].value))
         record_write(w, d, (uint16_t)nir_intrinsic_write_mask(in));
      break;
   case nir_intrinsic_store_deref_block_korva:
      if (nir_deref_insn *d = nir_value_deref(in->src[0].value))
         record_write(w, nir_deref_chain_root(d), 0xffff);
      break;
   case nir_intrinsic_emit_vertex:
   case nir_intrinsic_emit_vertex_with_counter: w->modes |= nir_var_shader_out; break;
   case nir_intrinsic_execute_callable:
   case nir_intrinsic_rt_execute_callable:
   case nir_intrinsic_rt_trace_ray:
   case nir_intrinsic_trace_ray:
      if (nir_deref_insn *d = payload_deref(in))
         record_write(w, d, 0xffff);
      break;
   case nir_intrinsic_ignore_ray_intersection:
   case nir_intrinsic_terminate_ray:
      w->modes |= nir_var_mem_global | nir_var_mem_ssbo | nir_var_shader_call_data;
      break;
   case nir_intrinsic_report_ray_intersection:
      w->modes |= nir_var_mem_global | nir_var_mem_ssbo | nir_var_ray_hit_attrib | nir_var_shader_call_data;
      break;
   default: break;
   }
}

void fold_into(nir_varprop_written *outer, const nir_varprop_written &inner)
{
   outer->modes |= inner.modes;
   for (const auto &[d, m] : inner.derefs)
      record_write(outer, d, m);
}

// Gathers the writes of a list; every if and loop inside gets its own record, folded into the
// record of the node around it (when there is one).
void nir_varprop_gather_written(pass_state *st, nir_seq_list *list, nir_varprop_written *into)
{
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
      nir_cf_item *node = nir_cf_from_link(l);
      if (node->kind == nir_cf_block) {
         if (into)
            for (nir_insn *i = nir_block_first_insn(nir_cf_as_block(node)); i; i = nir_insn_next(i))
               gather_insn(into, i);
         continue;
      }
      nir_varprop_written &own = st->written[node];
      if (node->kind == nir_cf_if) {
         nir_if_node *nif = nir_cf_as_if(node);
         nir_varprop_gather_written(st, &nif->then_list, &own);
         nir_varprop_gather_written(st, &nif->else_list, &own);
      } else if (node->kind == nir_cf_loop) {
         nir_varprop_gather_written(st, &nir_cf_as_loop(node)->body, &own);
      }
      if (into)
         fold_into(into, own);
   }
}

// ---- Knowledge records ----------------------------------------------------------------------

// The array of a deref's root (created when asked), unshared for writing when asked.
entry_array *nir_varprop_variable_entries(nir_varprop_copies *c, nir_deref_insn *d, bool create,
                                          bool for_write)
{
   nir_variable *var = root_var(d);
   std::shared_ptr<entry_array> *slot;
   if (!var) {
      slot = &c->cast_rooted;
   } else {
      auto it = c->by_var.find(var);
      if (it == c->by_var.end()) {
         if (!create)
            return nullptr;
         it = c->by_var.emplace(var, std::make_shared<entry_array>()).first;
      }
      slot = &it->second;
   }
   if (for_write && slot->use_count() > 1)
      *slot = std::make_shared<entry_array>(**slot); // nir_varprop_unshare_entries
   return slot->get();
}

void remove_at(entry_array *a, size_t i)
{
   (*a)[i] = a->back();
   a->pop_back();
}

void drop_empty(nir_varprop_copies *c)
{
   for (auto it = c->by_var.begin(); it != c->by_var.end();)
      it = it->second->empty() ? c->by_var.erase(it) : std::next(it);
}

// Removes the entries of one array for which drop holds, making the array private to this
// record first when it is shared and anything goes.
template <typename P>
void remove_where(std::shared_ptr<entry_array> &slot, P drop)
{
   for (size_t i = 0; i < slot->size();) {
      if (!drop((*slot)[i])) {
         i++;
         continue;
      }
      if (slot.use_count() > 1)
         slot = std::make_shared<entry_array>(*slot); // nir_varprop_unshare_entries
      remove_at(slot.get(), i);
   }
}

template <typename P>
void remove_everywhere(nir_varprop_copies *c, P drop)
{
   for (auto &[var, slot] : c->by_var)
      remove_where(slot, drop);
   remove_where(c->cast_rooted, drop);
}

// Removes, in every array, the entries whose destination (or copied-from deref) has any of
// the modes.
void nir_varprop_array_invalidate_modes(nir_varprop_copies *c, uint32_t modes)
{
   remove_everywhere(c, [&](const nir_varprop_entry &e) {
      return (e.dst->modes & modes) || (e.value.is_deref && (e.value.deref->modes & modes));
   });
   drop_empty(c);
}

// The arrays an access through d may meet: its variable's alone unless it is a buffer or
// shared variable, else every array of its mode (all for a cast root) and the cast-rooted one.
template <typename F>
void for_each_reachable_array(nir_varprop_copies *c, nir_deref_insn *d, F f)
{
   nir_variable *var = root_var(d);
   const uint32_t mode = var ? nir_var_mode(&var->data) : 0;
   if (var && mode != nir_var_mem_ssbo && mode != nir_var_mem_shared) {
      auto it = c->by_var.find(var);
      if (it != c->by_var.end())
         f(it->second);
      return;
   }
   for (auto &[v, slot] : c->by_var)
      if (!var || nir_var_mode(&v->data) == mode)
         f(slot);
   f(c->cast_rooted);
}

bool may_overlap(uint32_t comparison)
{
   return comparison & (nir_derefs_equal_bit | nir_derefs_may_alias_bit);
}

// A write to d also ends every recorded copy whose source d may overwrite, whatever variable
// the copy went to.
void kill_copies_from(nir_varprop_copies *c, const kept_chain &d)
{
   if (!c->may_hold_copies)
      return;
   remove_everywhere(c, [&](const nir_varprop_entry &e) {
      return e.value.is_deref && may_overlap(compare_with(e.value.deref, d));
   });
}

void nir_varprop_kill_aliases(nir_varprop_copies *c, nir_deref_insn *deref)
{
   const kept_chain d = keep_chain(deref);
   kill_copies_from(c, d);
   for_each_reachable_array(c, deref, [&](std::shared_ptr<entry_array> &slot) {
      remove_where(slot, [&](const nir_varprop_entry &e) { return may_overlap(compare_kept(e.dst_chain, d)); });
   });
   drop_empty(c);
}

// The most entries one variable keeps: every write compares its deref with each entry of its
// variable, so that an unbounded count makes the pass quadratic in the stores to one array
// (4096 elements of one output array took half a minute). Forgetting what a location holds is
// always safe; the oldest-placed entry goes.
constexpr size_t MAX_ENTRIES_PER_VARIABLE = 256;

nir_varprop_entry *nir_varprop_new_entry(nir_varprop_copies *c, const kept_chain &d)
{
   entry_array *a = nir_varprop_variable_entries(c, d.deref, true, true);
   if (a->size() >= MAX_ENTRIES_PER_VARIABLE)
      remove_at(a, 0);
   a->push_back({d.deref, {}, d});
   return &a->back();
}

// The entry equal to d, kept; entries that only may alias d go; a new one when none is equal.
nir_varprop_entry *nir_varprop_entry_for_write(nir_varprop_copies *c, lazy_chain &location)
{
   nir_deref_insn *deref = location.deref;
   const kept_chain &d = location.get();
   kill_copies_from(c, d);
   nir_deref_insn *found = nullptr;
   for_each_reachable_array(c, deref, [&](std::shared_ptr<entry_array> &slot) {
      remove_where(slot, [&](const nir_varprop_entry &e) {
         const uint32_t r = compare_kept(e.dst_chain, d);
         if ((r & nir_derefs_equal_bit) && !found) {
            found = e.dst;
            return false;
         }
         return (r & (nir_derefs_equal_bit | nir_derefs_may_alias_bit)) != 0;
      });
   });
   drop_empty(c);
   if (found) {
      entry_array *a = nir_varprop_variable_entries(c, found, true, true);
      for (nir_varprop_entry &e : *a)
         if (e.dst == found)
            return &e;
   }
   return nir_varprop_new_entry(c, d);
}

// The entry whose destination contains d, an equal one first; with `equal_at`, also the index
// of that equal entry in d's array (-1 when there is none).
nir_varprop_entry *lookup_containing(nir_varprop_copies *c, lazy_chain &location,
                                     long *equal_at = nullptr)
{
   if (equal_at)
      *equal_at = -1;
   entry_array *a = nir_varprop_variable_entries(c, location.deref, false, false);
   if (!a)
      return nullptr;
   const kept_chain &d = location.get();
   nir_varprop_entry *best = nullptr;
   for (nir_varprop_entry &e : *a) {
      const uint32_t r = compare_kept(e.dst_chain, d);
      if (r & nir_derefs_equal_bit) {
         if (equal_at)
            *equal_at = &e - a->data();
         return &e;
      }
      if (r & nir_derefs_a_contains_b_bit)
         best = &e;
   }
   return best;
}

// The same lookup on an array made private to this record, so that the entry may change.
nir_varprop_entry *lookup_equal_for_update(nir_varprop_copies *c, nir_deref_insn *deref)
{
   entry_array *a = nir_varprop_variable_entries(c, deref, true, true);
   const kept_chain d = keep_chain(deref);
   for (nir_varprop_entry &e : *a)
      if (e.dst == deref || (compare_kept(e.dst_chain, d) & nir_derefs_equal_bit))
         return &e;
   return nir_varprop_new_entry(c, d);
}

void nir_varprop_invalidate_for_cf_node(pass_state *st, nir_varprop_copies *c, nir_cf_item *node)
{
   auto it = st->written.find(node);
   if (it == st->written.end())
      return;
   if (it->second.modes)
      nir_varprop_array_invalidate_modes(c, it->second.modes);
   for (const auto &[d, mask] : it->second.derefs)
      nir_varprop_kill_aliases(c, d);
}

// ---- Locations ---------------------------------------------------------------------------------

nir_deref_insn *strip_trivial_casts(nir_deref_insn *d)
{
   while (d->deref_type == nir_deref_type_cast && nir_deref_is_trivial_cast(d))
      d = nir_value_deref(d->parent.value);
   return d;
}

// A constant-index element of a numeric vector: its parent and index.
bool vector_element(nir_deref_insn *d, nir_deref_insn **vec, uint64_t *index)
{
   if (d->deref_type != nir_deref_type_array)
      return false;
   nir_deref_insn *p = nir_deref_parent(d);
   if (!p || !glsl_type_is_numeric_vector(p->type))
      return false;
   if (!nir_value_const_u64(d->arr.index.value, index))
      return false;
   *vec = p;
   return true;
}

bool variable_element_of_vector(nir_deref_insn *d)
{
   uint64_t k;
   nir_deref_insn *p = nir_deref_parent(d);
   return d->deref_type == nir_deref_type_array && p && glsl_type_is_numeric_vector(p->type) &&
          !nir_value_const_u64(d->arr.index.value, &k);
}

unsigned type_components(const glsl_type *t)
{
   return std::max<unsigned>(t->vector_elements, 1);
}

nir_value *undef_at_top(pass_state *st, unsigned bits)
{
   nir_build_ctx b = nir_builder_at(st->impl, nir_insert_before_block, nir_impl_entry_block(st->impl));
   nir_undef_insn *u = nir_undef_alloc(st->shader, 1, bits);
   nir_builder_emit_at_impl_top(&b, &u->insn);
   return &u->def;
}

void set_ssa(nir_varprop_value *v, unsigned base, nir_value *value, uint32_t mask)
{
   if (v->is_deref) {
      *v = {};
   }
   for (unsigned c = 0; c < value->num_components && base + c < 16; c++)
      if (mask >> c & 1)
         v->comps[base + c] = nir_scalar_follow_copies(value, c);
}

// ---- Reading from an entry ---------------------------------------------------------------------

// A new deref for R from a copy source W, through E's destination path (wildcards filled in
// with R's indices).
nir_deref_insn *rebase_deref(nir_build_ctx *b, nir_deref_insn *w, nir_deref_insn *e_dst, nir_deref_insn *r)
{
   nir_deref_chain wc, ec, rc;
   nir_deref_chain_build(&wc, w, nullptr);
   nir_deref_chain_build(&ec, e_dst, nullptr);
   nir_deref_chain_build(&rc, r, nullptr);
   unsigned e_len = 0;
   while (ec.path[e_len])
      e_len++;
   nir_deref_insn *result = w;
   bool wild = false;
   for (unsigned i = 0; wc.path[i]; i++)
      wild |= wc.path[i]->deref_type == nir_deref_type_array_wildcard;
   if (wild) {
      // Keep W up to its first wildcard, then rebuild with R's concrete indices.
      unsigned i = 0, epos = 0;
      while (wc.path[i] && wc.path[i]->deref_type != nir_deref_type_array_wildcard)
         i++;
      result = i ? wc.path[i - 1] : w;
      for (; wc.path[i]; i++) {
         nir_deref_insn *step = wc.path[i];
         if (step->deref_type == nir_deref_type_array_wildcard) {
            while (ec.path[epos] && ec.path[epos]->deref_type != nir_deref_type_array_wildcard)
               epos++;
            nir_deref_insn *concrete = rc.path[epos];
            nir_value *index = concrete && (concrete->deref_type == nir_deref_type_array ||
                                            concrete->deref_type == nir_deref_type_ptr_as_array)
                                  ? concrete->arr.index.value
                                  : nullptr;
            epos++;
            result = index ? nir_build_deref_array(b, result, index) : nir_build_deref_wildcard(b, result);
         } else {
            result = nir_build_deref_follow(b, result, step);
         }
      }
   }
   for (unsigned i = e_len; rc.path[i]; i++)
      result = nir_build_deref_follow(b, result, rc.path[i]);
   nir_deref_chain_free(&wc);
   nir_deref_chain_free(&ec);
   nir_deref_chain_free(&rc);
   return result;
}

struct load_result {
   nir_value *value = nullptr;     // SSA components
   nir_deref_insn *deref = nullptr; // a deref to read instead
   bool keep_insn = false;          // the load supplies missing components and stays
};

// instr is a load_deref or a copy_deref; r the deref it reads (trivial casts stripped); for a
// vector element, vec and index name the vector.
load_result nir_varprop_load_from_entry(pass_state *st, nir_varprop_entry *e, nir_intrinsic_insn *instr,
                                        nir_deref_insn *r)
{
   load_result res;
   if (!e)
      return res;
   nir_build_ctx b = nir_builder_at(st->impl, nir_insert_before_instr, &instr->insn);
   b.fold_constants = false;
   if (e->value.is_deref) {
      res.deref = rebase_deref(&b, e->value.deref, e->dst, r);
      return res;
   }
   nir_deref_insn *vec;
   uint64_t index;
   if (vector_element(r, &vec, &index)) {
      const nir_scalar_ref s = index < 16 ? e->value.comps[index] : nir_scalar_ref{};
      if (!s.value)
         return res;
      res.value = s.value->num_components == 1 && s.component == 0
                     ? s.value
                     : nir_builder_channel_of(&b, s.value, s.component);
      return res;
   }
   if (variable_element_of_vector(r) && glsl_type_is_numeric_vector(e->dst->type))
      return res;
   const unsigned n = type_components(e->dst->type);
   bool one_value = e->value.comps[0].value && e->value.comps[0].value->num_components == n;
   for (unsigned c = 0; c < n && one_value; c++)
      one_value = e->value.comps[c].value == e->value.comps[0].value && e->value.comps[c].component == c;
   if (one_value) {
      res.value = e->value.comps[0].value;
      return res;
   }
   uint32_t known = 0;
   for (unsigned c = 0; c < n; c++)
      if (e->value.comps[c].value)
         known |= 1u << c;
   if (!known)
      return res;
   nir_value *fill = nullptr;
   if (known != (1u << n) - 1) {
      if (instr->intrinsic == nir_intrinsic_load_deref) {
         if (!(nir_value_read_mask(&instr->def) & known))
            return res;
         fill = &instr->def;
         res.keep_insn = true;
      } else {
         // The copy goes: what its source's entry does not know is read where it stood.
         fill = nir_build_load_deref(&b, e->dst, 0);
      }
   }
   if (res.keep_insn)
      b = nir_builder_at(st->impl, nir_insert_after_instr, &instr->insn);
   b.fold_constants = false;
   nir_scalar_pick picks[16];
   for (unsigned c = 0; c < n; c++)
      picks[c] = e->value.comps[c].value ? nir_scalar_pick{e->value.comps[c].value, e->value.comps[c].component}
                                         : nir_scalar_pick{fill, c};
   res.value = n == 1 ? (picks[0].component == 0 && picks[0].value->num_components == 1
                            ? picks[0].value
                            : nir_builder_channel_of(&b, picks[0].value, picks[0].component))
                      : nir_builder_vec_from_scalars(&b, picks, n);
   return res;
}

// ---- Instructions ------------------------------------------------------------------------------

// Removed accesses leave their derefs behind: entries may still name them. The dead ones go
// when the body is done.
void remove(nir_intrinsic_insn *in)
{
   nir_instr_detach(&in->insn);
}

// Volatile loads and those of memory nothing writes are left alone.
bool load_is_tracked(nir_intrinsic_insn *load, const nir_deref_insn *d)
{
   return !(nir_intrinsic_access(load) & ACCESS_VOLATILE) &&
          (d->modes & ~(uint32_t)(nir_var_uniform | nir_var_shader_in | nir_var_mem_constant));
}

void handle_load(pass_state *st, nir_varprop_copies *c, nir_intrinsic_insn *load)
{
   nir_deref_insn *d = nir_value_deref(load->src[0].value);
   if (!d || !load_is_tracked(load, d))
      return;
   d = strip_trivial_casts(d);
   nir_deref_insn *loc = d, *vec;
   uint64_t index;
   unsigned base = 0;
   if (vector_element(d, &vec, &index)) {
      if (index >= type_components(vec->type)) {
         nir_value_move_all_uses(&load->def, undef_at_top(st, load->def.bit_size));
         remove(load);
         st->progress = true;
         return;
      }
      loc = vec;
      base = (unsigned)index;
   }
   long equal_at;
   lazy_chain read = {d};
   nir_varprop_entry *e = lookup_containing(c, read, &equal_at);
   const load_result r = nir_varprop_load_from_entry(st, e, load, d);
   nir_value *known = &load->def;
   if (r.value) {
      if (r.keep_insn) {
         nir_value_move_uses_following(&load->def, r.value, nir_value_producer(r.value));
      } else {
         nir_value_move_all_uses(&load->def, r.value);
         remove(load);
      }
      known = r.value;
      st->progress = true;
   } else if (r.deref) {
      nir_operand_set_value(&load->src[0], &r.deref->def);
      st->progress = true;
   }
   // The location holds what was read. A whole location's entry is the one the lookup found
   // equal (nothing has changed the entries since), or a new one.
   nir_varprop_entry *le;
   if (loc != d)
      le = lookup_equal_for_update(c, loc);
   else if (equal_at >= 0)
      le = &(*nir_varprop_variable_entries(c, loc, true, true))[(size_t)equal_at];
   else
      le = nir_varprop_new_entry(c, read.get());
   set_ssa(&le->value, base, known, (1u << known->num_components) - 1);
}

void handle_store(pass_state *st, nir_varprop_copies *c, nir_intrinsic_insn *store)
{
   nir_deref_insn *d = nir_value_deref(store->src[0].value);
   if (!d)
      return;
   d = strip_trivial_casts(d);
   nir_deref_insn *loc = d, *vec;
   uint64_t index;
   unsigned base = 0;
   if (vector_element(d, &vec, &index)) {
      if (index >= type_components(vec->type)) {
         remove(store);
         st->progress = true;
         return;
      }
      loc = vec;
      base = (unsigned)index;
   }
   if (nir_intrinsic_access(store) & ACCESS_VOLATILE) {
      nir_varprop_kill_aliases(c, d);
      return;
   }
   nir_value *value = store->src[1].value;
   uint32_t mask = nir_intrinsic_write_mask(store);
   lazy_chain location = {loc};
   nir_varprop_entry *e = lookup_containing(c, location);
   if (e && !e->value.is_deref && equal(e->dst, loc)) {
      uint32_t unchanged = 0;
      for (unsigned i = 0; i < value->num_components && base + i < 16; i++) {
         if (!(mask >> i & 1))
            continue;
         const nir_scalar_ref s = nir_scalar_follow_copies(value, i);
         const nir_scalar_ref &k = e->value.comps[base + i];
         if (k.value == s.value && k.component == s.component)
            unchanged |= 1u << i;
      }
      if (unchanged == mask) {
         remove(store);
         st->progress = true;
         return;
      }
      const bool fs_output = st->shader->info.stage == ZORN_SHADER_FRAGMENT && (loc->modes & nir_var_shader_out);
      if (unchanged && !fs_output) {
         mask &= ~unchanged;
         nir_build_ctx b = nir_builder_at(st->impl, nir_insert_before_instr, &store->insn);
         b.fold_constants = false;
         nir_value *u = undef_at_top(st, value->bit_size);
         nir_scalar_pick picks[16];
         for (unsigned i = 0; i < value->num_components; i++)
            picks[i] = mask >> i & 1 ? nir_scalar_pick{value, i} : nir_scalar_pick{u, 0};
         nir_value *rebuilt = value->num_components == 1 ? value : nir_builder_vec_from_scalars(&b, picks, value->num_components);
         nir_operand_set_value(&store->src[1], rebuilt);
         nir_intrinsic_set_write_mask(store, mask);
         value = rebuilt;
         st->progress = true;
      }
   }
   nir_varprop_entry *w = nir_varprop_entry_for_write(c, location);
   set_ssa(&w->value, base, value, mask);
}

void handle_copy(pass_state *st, nir_varprop_copies *c, nir_intrinsic_insn *copy)
{
   nir_deref_insn *dst = nir_value_deref(copy->src[0].value);
   nir_deref_insn *src = nir_value_deref(copy->src[1].value);
   if (!dst || !src)
      return;
   if ((nir_intrinsic_dst_access(copy) | nir_intrinsic_src_access(copy)) & ACCESS_VOLATILE) {
      nir_varprop_kill_aliases(c, dst);
      return;
   }
   dst = strip_trivial_casts(dst);
   src = strip_trivial_casts(src);
   if (equal(src, dst)) {
      remove(copy);
      st->progress = true;
      return;
   }
   nir_deref_insn *vec;
   uint64_t index;
   if (vector_element(src, &vec, &index) || vector_element(dst, &vec, &index)) {
      nir_varprop_kill_aliases(c, dst);
      return;
   }
   lazy_chain source = {src};
   nir_varprop_entry *e = lookup_containing(c, source);
   const load_result r = nir_varprop_load_from_entry(st, e, copy, src);
   nir_varprop_value value;
   if (r.value) {
      nir_build_ctx b = nir_builder_at(st->impl, nir_insert_before_instr, &copy->insn);
      const unsigned n = r.value->num_components;
      uint32_t mask = nir_full_write_mask(type_components(dst->type)) & nir_full_write_mask(n);
      nir_build_store_deref(&b, dst, r.value, mask ? mask : nir_full_write_mask(n), 0);
      nir_instr_detach(&copy->insn);
      set_ssa(&value, 0, r.value, nir_full_write_mask(n));
      st->progress = true;
   } else if (r.deref) {
      st->progress = true;
      if (equal(r.deref, dst)) {
         nir_instr_detach(&copy->insn);
         return;
      }
      nir_operand_set_value(&copy->src[1], &r.deref->def);
      value.is_deref = true;
      value.deref = r.deref;
   } else {
      value.is_deref = true;
      value.deref = src;
   }
   nir_variable *sv = root_var(value.is_deref ? value.deref : src);
   // A source the copy itself may overwrite does not describe the destination afterwards.
   const bool overlapping = value.is_deref && (compare(value.deref, dst) & nir_derefs_may_alias_bit);
   if ((sv && (sv->data.io_flags & NIR_VAR_IO_UNMERGEABLE)) || overlapping) {
      nir_varprop_kill_aliases(c, dst);
      return;
   }
   lazy_chain destination = {dst};
   nir_varprop_entry *w = nir_varprop_entry_for_write(c, destination);
   w->value = value;
   c->may_hold_copies |= value.is_deref;
}

void nir_varprop_block(pass_state *st, nir_varprop_copies *c, nir_bblock *block)
{
   for (nir_insn *insn = nir_block_first_insn(block), *next; insn; insn = next) {
      next = nir_insn_next(insn);
      if (insn->kind == nir_insn_call || insn->kind == nir_insn_cmat_call) {
         nir_varprop_array_invalidate_modes(c, call_modes);
         continue;
      }
      if (insn->kind != nir_insn_intrinsic)
         continue;
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
      switch (in->intrinsic) {
      case nir_intrinsic_barrier:
         if (is_acquire_barrier(in))
            nir_varprop_array_invalidate_modes(c, nir_intrinsic_memory_modes(in));
         break;
      case nir_intrinsic_emit_vertex:
      case nir_intrinsic_emit_vertex_with_counter: nir_varprop_array_invalidate_modes(c, nir_var_shader_out); break;
      case nir_intrinsic_ignore_ray_intersection:
      case nir_intrinsic_terminate_ray:
         nir_varprop_array_invalidate_modes(c, nir_var_mem_global | nir_var_mem_ssbo | nir_var_shader_call_data);
         break;
      case nir_intrinsic_report_ray_intersection:
         nir_varprop_array_invalidate_modes(c, nir_var_mem_global | nir_var_mem_ssbo | nir_var_shader_call_data |
                                                  nir_var_ray_hit_attrib);
         break;
      case nir_intrinsic_deref_atomic:
      case nir_intrinsic_deref_atomic_swap:
      case nir_intrinsic_memcpy_deref:
         if (nir_deref_insn *d = nir_value_deref(in->src[0].value))
            nir_varprop_kill_aliases(c, d);
         break;
      case nir_intrinsic_execute_callable:
      case nir_intrinsic_rt_execute_callable:
      case nir_intrinsic_rt_trace_ray:
      case nir_intrinsic_trace_ray:
         if (nir_deref_insn *d = payload_deref(in))
            nir_varprop_kill_aliases(c, d);
         break;
      case nir_intrinsic_store_deref_block_korva:
         if (nir_deref_insn *d = nir_value_deref(in->src[0].value))
            nir_varprop_kill_aliases(c, nir_deref_chain_root(d));
         break;
      case nir_intrinsic_load_deref: handle_load(st, c, in); break;
      case nir_intrinsic_store_deref: handle_store(st, c, in); break;
      case nir_intrinsic_copy_deref: handle_copy(st, c, in); break;
      default: break;
      }
   }
}

void nir_varprop_cf_list(pass_state *st, nir_varprop_copies *c, nir_seq_list *list);

void nir_varprop_cf_node(pass_state *st, nir_varprop_copies *c, nir_cf_item *node)
{
   switch (node->kind) {
   case nir_cf_block: nir_varprop_block(st, c, nir_cf_as_block(node)); break;
   case nir_cf_if: {
      nir_if_node *nif = nir_cf_as_if(node);
      for (nir_seq_list *branch : {&nif->then_list, &nif->else_list}) {
         if (!nir_seq_list_first(branch))
            continue;
         nir_varprop_copies clone = *c;
         nir_varprop_cf_list(st, &clone, branch);
      }
      nir_varprop_invalidate_for_cf_node(st, c, node);
      break;
   }
   case nir_cf_loop: {
      nir_varprop_invalidate_for_cf_node(st, c, node);
      nir_varprop_copies clone = *c;
      nir_varprop_cf_list(st, &clone, &nir_cf_as_loop(node)->body);
      break;
   }
   default: break;
   }
}

void nir_varprop_cf_list(pass_state *st, nir_varprop_copies *c, nir_seq_list *list)
{
   for (nir_seq_link *l = nir_seq_list_first(list), *next; l; l = next) {
      next = nir_seq_link_next(l);
      nir_varprop_cf_node(st, c, nir_cf_from_link(l));
   }
}

// What a chain starts at: its variable, or the cast at its top. Two derefs compare equal, or
// one contains the other, only when they start at the same.
const void *chain_start_of(nir_deref_insn *d)
{
   nir_deref_insn *top = nir_deref_chain_root(d);
   return top->deref_type == nir_deref_type_var ? (const void *)top->var : top;
}

// The locations the walk of has_meeting_accesses has seen loaded or stored, with their chains,
// up to a bound past which it gives up.
struct seen_locations {
   static constexpr unsigned kMax = 32;
   const void *start[kMax];
   // Each written before it is read: left unset, which spares every body's walk setting the
   // whole array.
   union chains {
      chains() {}
      kept_chain at[kMax];
   } location;
   unsigned count = 0;
   // Whether what an access of `loc` leaves may be found by a lookup of `read` later (or the
   // bound is reached); records the location.
   bool meets(nir_deref_insn *read, nir_deref_insn *loc)
   {
      if (count == kMax)
         return true;
      const void *s = chain_start_of(loc);
      kept_chain read_chain;
      for (unsigned i = 0; i < count; i++) {
         if (start[i] != s)
            continue;
         if (!read_chain.deref)
            read_chain = keep_chain(read);
         if (compare_kept(location.at[i], read_chain) & (nir_derefs_equal_bit | nir_derefs_a_contains_b_bit))
            return true;
      }
      start[count] = s;
      location.at[count++] = read == loc && read_chain.deref ? read_chain : keep_chain(loc);
      return false;
   }
};

// Whether the walk may change anything in the body. It changes only a copy, an access to a
// constant element past the end of its vector, or a load or store whose lookup finds what an
// earlier load or store left (loads it leaves alone, of read-only memory or volatile, find and
// leave nothing). An access leaves knowledge of the location it reaches (the vector for an
// element) and looks up the deref it reads (or the location it writes); a lookup finds only an
// equal location or one that contains it. A body in which no lookup meets an earlier access
// that way, in the order of the walk (which meets more than the walk's own branches do), and
// without copies or such elements, is left as it is.
bool has_meeting_accesses(nir_func_body *impl)
{
   seen_locations seen;
   for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block))
      for (nir_insn *insn = nir_block_first_insn(block); insn; insn = nir_insn_next(insn)) {
         if (insn->kind != nir_insn_intrinsic)
            continue;
         nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
         if (in->intrinsic == nir_intrinsic_copy_deref)
            return true;
         const bool is_load = in->intrinsic == nir_intrinsic_load_deref;
         if (!is_load && in->intrinsic != nir_intrinsic_store_deref)
            continue;
         nir_deref_insn *d = nir_value_deref(in->src[0].value);
         if (!d || (is_load && !load_is_tracked(in, d)))
            continue;
         d = strip_trivial_casts(d);
         nir_deref_insn *loc = d, *vec;
         uint64_t index;
         if (vector_element(d, &vec, &index)) {
            if (index >= type_components(vec->type))
               return true;
            loc = vec;
         }
         if (seen.meets(is_load ? d : loc, loc))
            return true;
      }
   return false;
}

} // namespace

bool nir_pass_propagate_through_variables(nir_shader_ir *shader)
{
   bool any = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      if (!has_meeting_accesses(impl)) {
         nir_impl_settle_metadata(false, impl, nir_md_cfg_kept);
         continue;
      }
      pass_state st;
      st.shader = shader;
      st.impl = impl;
      nir_varprop_gather_written(&st, &impl->body, nullptr);
      nir_varprop_copies copies;
      nir_varprop_cf_list(&st, &copies, &impl->body);
      if (st.progress)
         nir_impl_remove_dead_derefs(impl);
      any |= nir_impl_settle_metadata(st.progress, impl, nir_md_cfg_kept);
   }
   return any;
}
