// Array and vector variable shrinking: variables that are arrays (at any depth) or matrices of
// vectors or scalars lose the vector components no access needs and each array level the
// elements beyond the highest index an access can reach; variables that nothing needs go, and
// accesses that can only touch removed parts are deleted.
#include <algorithm>
#include <bit>
#include <cstring>

#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/opt/nir_late_cleanups.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/analysis/nir_range.h"
#include "compiler/ir/vars/nir_registers.h"
#include "util/containers/hash_set.h"
#include "util/containers/hash_table.h"
#include "util/mem/memctx.h"

namespace {

// Stands for a whole-value access where the instruction carries no mask of its own, as in copies;
// nir_shrink_record_access cuts it down to the components the variable has.
constexpr uint32_t ALL_COMPONENTS = 0xffff;

// State of one run over a shader. gather() fills usage, nir_shrink_apply() turns the records into
// decisions, and rewrite() reads those decisions back, so the three must run in that order. The
// tables, their records and the link sets hang off mem_ctx and go with it in one free.
struct shrink_pass {
   nir_shader_ir *shader;
   void *mem_ctx;
   uint32_t modes;
   util_hashmap *usage;       // variable -> nir_shrink_usage
   util_hashmap *bound_cache; // the unsigned-bound analysis' results
};

// Creates the set at the first link, so records without copies keep a null pointer, which agree()
// tests for. Sets are keyed by pointer, so linking the same partner twice stores it once.
void add_link(util_hashset **set, void *mem_ctx, void *partner)
{
   if (!*set)
      *set = util_hashset_create_pointer_keyed(mem_ctx);
   util_hashset_add(*set, partner);
}

} // namespace

// Finds the record of a variable, or makes one when create is set. Null means the variable is not
// tracked: a plain vector or scalar has no array level, and a type whose innermost element is,
// say, a struct has no component mask. For mat4 m[3] the record has two levels, of lengths 3 and
// 4, and all_comps is 0xf.
nir_shrink_usage *nir_shrink_get_usage(nir_variable *var, util_hashmap *table, bool create,
                                       void *mem_ctx)
{
   if (util_hashmap_entry *e = util_hashmap_search(table, var))
      return (nir_shrink_usage *)e->data;
   if (!create)
      return nullptr;
   // Array levels and matrix columns down to a vector or scalar.
   uint32_t levels = 0;
   const glsl_type *t = var->type;
   for (; glsl_type_is_matrix_or_array_of(t); t = glsl_type_element_of(t))
      levels++;
   if (levels == 0 || !glsl_type_is_vector_or_scalar(t))
      return nullptr;
   // The levels sit directly behind the record in the same allocation. Zeroed memory matters: the
   // maxima start at index 0, the masks start empty, and the link sets start null.
   auto *u = (nir_shrink_usage *)memctx_zalloc(
      mem_ctx, (uint32_t)(sizeof(nir_shrink_usage) + levels * sizeof(nir_shrink_level)));
   u->var = var;
   u->all_comps = (uint16_t)((1u << t->vector_elements) - 1);
   u->num_levels = levels;
   t = var->type;
   for (uint32_t i = 0; i < levels; i++, t = glsl_type_element_of(t))
      u->levels[i].array_len = glsl_type_length(t);
   util_hashmap_insert(table, var, u);
   return u;
}

namespace {

// The variable deref at the root of a chain, or none (a cast of a value that is no deref).
nir_deref_insn *chain_root(nir_deref_insn *d)
{
   while (d && d->deref_type != nir_deref_type_var)
      d = nir_deref_parent(d);
   return d;
}

} // namespace

// With create false, a lookup allocates nothing, so mem_ctx may then be null, which is how
// rewrite() calls it.
nir_shrink_usage *nir_shrink_usage_of_deref(nir_deref_insn *deref, util_hashmap *table,
                                            bool create, void *mem_ctx)
{
   nir_deref_insn *root = chain_root(deref);
   return root ? nir_shrink_get_usage(root->var, table, create, mem_ctx) : nullptr;
}

// Tests the constant indices of a chain against the lengths in the record, which after
// nir_shrink_apply() are the new ones. With a level cut from 8 to 4, a[6] is out of range and a[3]
// is not. A variable index never counts as out of range here, because its value is unknown.
bool nir_shrink_index_out_of_range(nir_deref_insn *deref, const nir_shrink_usage *usage)
{
   nir_deref_chain chain;
   nir_deref_chain_build(&chain, deref, nullptr);
   bool out = false;
   // path[0] is the variable itself, so the link for level i is path[i + 1]. The loop also stops
   // where the chain does, as a deref may name a whole sub-array.
   for (uint32_t i = 0; i < usage->num_levels && chain.path[i] && chain.path[i + 1]; i++) {
      nir_deref_insn *link = chain.path[i + 1];
      uint64_t index;
      if (link->deref_type == nir_deref_type_array && nir_value_const_u64(link->arr.index.value, &index) &&
          index >= usage->levels[i].array_len) {
         out = true;
         break;
      }
   }
   nir_deref_chain_free(&chain);
   return out;
}

namespace {

void raise(uint32_t *max, uint32_t v)
{
   if (v > *max)
      *max = v;
}

// The kind of a chain's link at a depth below the variable: a chain that stops above the
// depth (a copy of a whole sub-array) reads and writes every element there, like a wildcard.
uint32_t link_kind(const nir_deref_chain *chain, bool *ended, uint32_t depth)
{
   if (!*ended && !chain->path[depth + 1])
      *ended = true;
   return *ended ? (uint32_t)nir_deref_type_array_wildcard : chain->path[depth + 1]->deref_type;
}

} // namespace

// Merges one access into the record of the variable: read and written are component masks, and
// partner is the other side of a copy, or null. Component masks are joined, maxima are raised, and
// copy partners are linked so that agree() can later bring both sides to one shape. Derefs outside
// the modes, or of untracked variables, leave no trace.
void nir_shrink_record_access(nir_deref_insn *deref, uint32_t read, uint32_t written,
                              nir_deref_insn *partner, util_hashmap *table,
                              util_hashmap *bound_cache, uint32_t modes, void *mem_ctx,
                              nir_shader_ir *shader)
{
   if (!(deref->modes & modes))
      return;
   nir_shrink_usage *u = nir_shrink_usage_of_deref(deref, table, true, mem_ctx);
   if (!u)
      return;
   // An element of a vector: the component it selects is only known at run time.
   nir_deref_insn *parent = nir_deref_parent(deref);
   if ((deref->deref_type == nir_deref_type_array || deref->deref_type == nir_deref_type_array_wildcard) &&
       parent && glsl_type_is_vector_or_scalar(parent->type)) {
      read = read ? u->all_comps : 0;
      written = written ? u->all_comps : 0;
   } else {
      read &= u->all_comps;
      written &= u->all_comps;
   }
   u->comps_read |= (uint16_t)read;
   u->comps_written |= (uint16_t)written;

   nir_shrink_usage *pu = nullptr;
   if (partner) {
      if ((partner->modes & modes) && (pu = nir_shrink_usage_of_deref(partner, table, true, mem_ctx)))
         add_link(&u->vars_copied, mem_ctx, pu);
      else
         u->has_external_copy = 1;
   }

   nir_deref_chain chain, partner_chain;
   nir_deref_chain_build(&chain, deref, mem_ctx);
   if (pu)
      nir_deref_chain_build(&partner_chain, partner, mem_ctx);
   // Walks the levels of both chains in step, matching wildcard to wildcard. For a copy from
   // b[3][*] to a[*][2], level 0 of a skips b's constant level and links with level 1 of b; level
   // 1 of a then just records the constant index 2.
   bool ended = false, partner_ended = false;
   uint32_t partner_depth = 0; // the partner's levels before this one are passed
   for (uint32_t i = 0; i < u->num_levels; i++) {
      nir_shrink_level *level = &u->levels[i];
      const uint32_t kind = link_kind(&chain, &ended, i);
      if (kind == nir_deref_type_array) {
         nir_value *index = chain.path[i + 1]->arr.index.value;
         uint64_t c;
         const bool constant = nir_value_const_u64(index, &c);
         // The bound is the highest value the index may take, so a variable index masked with 3
         // needs to raise the maximum just to 3. A bound beyond the array does no harm, because
         // decide() clamps it to the last element.
         const uint32_t b = nir_ssa_unsigned_bound_query(shader, bound_cache, index, 0);
         // Constant and variable indices are kept apart because decide() may ignore constant
         // writes: rewrite() can delete an access with a constant index past the new end, but not
         // one whose index is known only at run time.
         if (!written) {
            raise(constant ? &level->max_read_const : &level->max_read_var, b);
         } else if (!constant) {
            raise(&level->max_written_var, b);
            if (read)
               raise(&level->max_read_var, b);
         } else {
            raise(&level->max_written_const, b);
            if (read)
               raise(&level->max_read_const, b);
         }
         continue;
      }
      // The whole level: linked to the partner's level at its next wildcard.
      bool linked = false;
      if (kind == nir_deref_type_array_wildcard && pu) {
         while (partner_depth < pu->num_levels &&
                link_kind(&partner_chain, &partner_ended, partner_depth) != nir_deref_type_array_wildcard)
            partner_depth++;
         if (partner_depth < pu->num_levels) {
            add_link(&level->levels_copied, mem_ctx, &pu->levels[partner_depth++]);
            linked = true;
         }
      }
      // A whole level without a partner level to follow must keep its length, since whatever is on
      // the other side still expects that many elements.
      if (!linked)
         level->has_external_copy = 1;
      // A length of 0 would wrap when 1 is taken from it, so it counts as last index 0.
      const uint32_t last = level->array_len ? level->array_len - 1 : 0;
      if (written)
         raise(&level->max_written_const, last);
      if (read)
         raise(&level->max_read_const, last);
   }
   if (pu)
      nir_deref_chain_free(&partner_chain);
   nir_deref_chain_free(&chain);
}

namespace {

// Accepts the same deref instruction or a different one whose chain names an equal location.
bool same_deref(nir_value *a, nir_deref_insn *d)
{
   nir_deref_insn *x = nir_value_deref(a);
   return x && (x == d || (nir_deref_compare_chains(x, d) & nir_derefs_equal_bit));
}

nir_intrinsic_insn *load_deref_of(nir_value *v)
{
   return nir_insn_as_intrinsic_of(nir_value_producer(v), nir_intrinsic_load_deref);
}

// The components a store really writes: those it copies from the same place are no writes.
uint32_t store_written_mask(nir_intrinsic_insn *store)
{
   nir_deref_insn *d = nir_value_deref(store->src[0].value);
   uint32_t mask = nir_intrinsic_write_mask(store);
   nir_insn *p = nir_value_producer(store->src[1].value);
   if (p->kind != nir_insn_alu)
      return mask;
   nir_alu_insn *alu = nir_insn_as_alu(p);
   const unsigned n = alu->def.num_components;
   if (alu->op == nir_op_mov) {
      nir_intrinsic_insn *l = load_deref_of(alu->src[0].src.value);
      // The position must match as well: storing v.y into v.x is a real write of x.
      if (l && same_deref(l->src[0].value, d))
         for (unsigned c = 0; c < n; c++)
            if (alu->src[0].swizzle[c] == c)
               mask &= ~(1u << c);
   } else if (n >= 2 && alu->op == nir_vec_op_for_width(n)) {
      for (unsigned i = 0; i < n; i++) {
         nir_intrinsic_insn *l = load_deref_of(alu->src[i].src.value);
         if (l && same_deref(l->src[0].value, d) && alu->src[i].swizzle[0] == i)
            mask &= ~(1u << i);
      }
   }
   return mask;
}

// Tells whether a function has anything to gather: a shader-level variable of the requested modes
// counts for every function, since any of them may access it, while temporaries count just for the
// function that holds them.
bool body_has_work(const shrink_pass *p, nir_func_body *impl)
{
   const uint32_t others = p->modes & ~(uint32_t)nir_var_function_temp;
   if (others)
      for (nir_seq_link *l = nir_seq_list_first(&p->shader->variables); l; l = nir_seq_link_next(l))
         if (nir_var_mode(&nir_link_owner<nir_variable>(l)->data) & others)
            return true;
   return (p->modes & nir_var_function_temp) && !nir_seq_list_is_empty(&impl->locals);
}

// Records each access of one function without changing the code. Loads count the components their
// users read rather than the full width, which is what lets unread components go.
void gather(shrink_pass *p, nir_func_body *impl)
{
   auto rec = [p](nir_value *d, uint32_t read, uint32_t written, nir_value *partner) {
      nir_deref_insn *dd = nir_value_deref(d);
      if (dd)
         nir_shrink_record_access(dd, read, written, partner ? nir_value_deref(partner) : nullptr, p->usage,
                                  p->bound_cache, p->modes, p->mem_ctx, p->shader);
   };
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      if (i->kind == nir_insn_deref) {
         nir_deref_insn *d = nir_insn_as_deref(i);
         // A use that the record cannot describe, such as one that is no plain access, freezes the
         // variable: decide() then keeps its components and all its lengths. Atomics are allowed
         // here because they are recorded below.
         if (d->deref_type == nir_deref_type_var && (nir_var_mode(&d->var->data) & p->modes) &&
             nir_deref_has_complex_use(d, NIR_DEREF_ALLOW_ATOMICS))
            if (nir_shrink_usage *u = nir_shrink_get_usage(d->var, p->usage, true, p->mem_ctx))
               u->has_complex_use = 1;
         return;
      }
      if (i->kind != nir_insn_intrinsic)
         return;
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
      switch (in->intrinsic) {
      case nir_intrinsic_copy_deref:
         // A copy is recorded once from each side, so the links run in both directions and each
         // variable gets its own read or write.
         rec(in->src[0].value, 0, ALL_COMPONENTS, in->src[1].value);
         rec(in->src[1].value, ALL_COMPONENTS, 0, in->src[0].value);
         break;
      case nir_intrinsic_deref_atomic:
      case nir_intrinsic_deref_atomic_swap: rec(in->src[0].value, 0x1, 0x1, nullptr); break;
      case nir_intrinsic_load_deref: rec(in->src[0].value, nir_value_read_mask(&in->def), 0, nullptr); break;
      case nir_intrinsic_store_deref: rec(in->src[0].value, 0, store_written_mask(in), nullptr); break;
      default: break;
      }
   });
}

uint32_t max4(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
   return std::max(std::max(a, b), std::max(c, d));
}

// Step 1 of applying: what each variable keeps before copies are made to agree.
void decide(nir_shrink_usage *u)
{
   nir_variable *var = u->var;
   // With no initializer, a component must be both read and written to matter: reads of 0x7 and
   // writes of 0xd keep 0x5, because the unwritten one holds no defined value and the unread one
   // is never seen. An initializer gives unwritten components a value, so there reads alone
   // decide.
   if (u->has_external_copy || u->has_complex_use)
      u->comps_kept = u->all_comps;
   else if (var->constant_initializer)
      u->comps_kept = u->comps_read;
   else
      u->comps_kept = u->comps_read & u->comps_written;
   if (u->has_complex_use)
      return;
   for (uint32_t i = 0; i < u->num_levels; i++) {
      nir_shrink_level *l = &u->levels[i];
      // A length of 0 has to be skipped, since array_len - 1 would wrap and the clamp below would
      // let the level grow.
      if (l->has_external_copy || l->array_len == 0)
         continue;
      // Take length 8, a highest read index of 2 and a constant write at 5. Without an initializer
      // the maximum is 5 and the length becomes 6; with one, the constant write is left out, the
      // length becomes 3, and rewrite() deletes that store. The maxima start at 0, so this step
      // leaves at least one element.
      const uint32_t m = var->constant_initializer
                            ? max4(l->max_read_const, l->max_read_var, l->max_written_var, 0)
                            : max4(l->max_read_const, l->max_read_var, l->max_written_const, l->max_written_var);
      l->array_len = std::min(l->array_len - 1, m) + 1;
   }
}

// Step 2: copy partners agree on their components, linked levels on their length.
bool agree(nir_shrink_usage *u)
{
   bool changed = false;
   if (u->vars_copied)
      util_hashset_foreach(u->vars_copied, e)
      {
         auto *other = (nir_shrink_usage *)e->key;
         const uint16_t both = (uint16_t)((u->comps_kept | other->comps_kept) & u->all_comps);
         changed |= both != u->comps_kept || (both & other->all_comps) != other->comps_kept;
         u->comps_kept = both;
         other->comps_kept = (uint16_t)(both & other->all_comps);
      }
   for (uint32_t i = 0; i < u->num_levels; i++) {
      nir_shrink_level *l = &u->levels[i];
      if (!l->levels_copied)
         continue;
      util_hashset_foreach(l->levels_copied, e)
      {
         auto *other = (nir_shrink_level *)e->key;
         const uint32_t len = std::max(l->array_len, other->array_len);
         changed |= len != l->array_len || len != other->array_len;
         l->array_len = other->array_len = len;
      }
   }
   return changed;
}

// The retyped variable: popcount(kept) components, each level at its new length (a float
// matrix stays a matrix while more than one column and component remain).
const glsl_type *shrunk_type(const nir_shrink_usage *u)
{
   const glsl_type *inner = glsl_type_strip_arrays(u->var->type);
   const bool matrix = glsl_type_is_matrix(inner);
   const unsigned comps = (unsigned)std::popcount((unsigned)u->comps_kept);
   const glsl_type *t = glsl_numeric_type_with_layout(inner->base_kind, comps, 1, 0, false, 0);
   for (int i = (int)u->num_levels - 1; i >= 0; i--) {
      const uint32_t len = u->levels[i].array_len;
      if (i == (int)u->num_levels - 1 && matrix && comps > 1 && len > 1)
         t = glsl_numeric_type_with_layout(inner->base_kind, comps, len, 0, false, 0);
      else
         t = glsl_array_of(t, len, 0);
   }
   return t;
}

bool levels_shrunk(const nir_shrink_usage *u)
{
   const glsl_type *t = u->var->type;
   for (uint32_t i = 0; i < u->num_levels; i++, t = glsl_type_element_of(t))
      if (u->levels[i].array_len != glsl_type_length(t))
         return true;
   return false;
}

} // namespace

// Builds a zero tree with one node for each element or column, down to the vectors. Children are
// allocated under their parent node, so freeing the root frees the tree. Returns null if the root
// cannot be allocated.
nir_const_init *nir_const_tree_null_of_type(void *mem_ctx, const glsl_type *type)
{
   auto *c = (nir_const_init *)memctx_zalloc(mem_ctx, sizeof(nir_const_init));
   if (!c)
      return nullptr;
   c->is_null = 1;
   if (glsl_type_is_array(type) || glsl_type_is_matrix(type)) {
      const uint32_t n = glsl_type_length(type);
      c->num_elements = n;
      c->elements = n ? (nir_const_init **)memctx_zalloc_array(c, sizeof(nir_const_init *), n) : nullptr;
      for (uint32_t i = 0; i < n && c->elements; i++)
         c->elements[i] = nir_const_tree_null_of_type(c, glsl_type_element_of(type));
   }
   return c;
}

// Decides, settles and applies the new shapes for one variable list; returns whether a variable
// was retyped or removed. Accesses are not touched here, so the caller must run rewrite()
// afterwards wherever the variables are used, with the same table.
bool nir_shrink_apply(nir_shader_ir *shader, nir_seq_list *vars, uint32_t modes, util_hashmap *table)
{
   auto each = [&](auto f) {
      nir_seq_link *next;
      for (nir_seq_link *l = nir_seq_list_first(vars); l; l = next) {
         // The callback may unlink the variable, so the next link is fetched first.
         next = nir_seq_link_next(l);
         nir_variable *var = nir_link_owner<nir_variable>(l);
         if (!(nir_var_mode(&var->data) & modes))
            continue;
         if (util_hashmap_entry *e = util_hashmap_search(table, var))
            f(l, (nir_shrink_usage *)e->data);
      }
   };
   each([](nir_seq_link *, nir_shrink_usage *u) { decide(u); });
   // One round is not enough when copies form a chain: with a copied to b and b to c, a need found
   // at c reaches a through b, possibly a round later.
   for (bool changed = true; changed;) {
      changed = false;
      each([&](nir_seq_link *, nir_shrink_usage *u) { changed |= agree(u); });
   }
   bool progress = false;
   each([&](nir_seq_link *l, nir_shrink_usage *u) {
      bool empty = u->comps_kept == 0;
      for (uint32_t i = 0; i < u->num_levels; i++)
         empty |= u->levels[i].array_len == 0;
      if (empty) {
         // The record stays in the table although the variable leaves the list: rewrite() must
         // still find it, with nothing kept, to delete the remaining accesses.
         nir_seq_link_remove(l);
         progress = true;
         return;
      }
      // An unchanged variable loses its record instead, so that lookups in rewrite() return null
      // and its accesses stay as they are.
      if (u->comps_kept == u->all_comps && !levels_shrunk(u)) {
         util_hashmap_remove_key(table, u->var);
         return;
      }
      u->var->type = shrunk_type(u);
      if (u->var->constant_initializer)
         u->var->constant_initializer = nir_const_tree_null_of_type(shader, u->var->type);
      progress = true;
   });
   return progress;
}

namespace {

// Deletes an access and gives users of its result an undefined value, placed at the top of the
// function so that it dominates them all. The deref is fetched before the instruction is freed and
// dropped after, once this use no longer holds it.
void remove_access(nir_intrinsic_insn *in, nir_build_ctx *b)
{
   nir_deref_insn *d = nir_value_deref(in->src[0].value);
   if (nir_intrinsic_table[in->intrinsic].has_dest)
      nir_value_move_all_uses(&in->def, nir_builder_undef_at_top(b, in->def.num_components, in->def.bit_size));
   nir_instr_remove_and_free(&in->insn);
   if (d)
      nir_deref_drop_if_unused(d);
}

// Loads just the kept components and rebuilds a vector of the old width, so users need no change.
// Keeping 0xa of a vec4 loads two components: y comes from channel 0, w from channel 1, and x and
// z are undefined.
void narrow_load(nir_build_ctx *b, nir_intrinsic_insn *load, uint32_t kept)
{
   const unsigned old_n = load->def.num_components, bits = load->def.bit_size;
   const unsigned n = (unsigned)std::popcount(kept);
   load->num_components = (uint8_t)n;
   load->def.num_components = (uint8_t)n;
   nir_builder_set_cursor(b, nir_insert_after_instr, &load->insn);
   nir_value *undef = nullptr;
   nir_scalar_pick picks[16];
   unsigned next = 0;
   for (unsigned c = 0; c < old_n; c++) {
      if (kept & (1u << c)) {
         picks[c] = {nir_builder_channel_of(b, &load->def, next++), 0};
      } else {
         if (!undef)
            undef = nir_builder_undef_at_top(b, 1, bits);
         picks[c] = {undef, 0};
      }
   }
   nir_value *whole = nir_builder_vec_from_scalars(b, picks, old_n);
   // Moves just the uses after the rebuilt vector. The channel picks that feed it come earlier and
   // must go on reading the load, or the vector would depend on itself.
   nir_value_move_uses_following(&load->def, whole, nir_value_producer(whole));
}

// Packs the kept components of the value and of the write mask into the low positions. With 0xa
// kept and an old mask of 0x9, the swizzle is y, w and the new mask is 0x2: w is still written,
// now as component 1, and y is still left alone.
void narrow_store(nir_build_ctx *b, nir_intrinsic_insn *store, uint32_t kept)
{
   const uint32_t old_mask = nir_intrinsic_write_mask(store);
   uint32_t mask = 0;
   uint8_t swizzle[16] = {};
   unsigned k = 0;
   for (unsigned c = 0; c < 16; c++) {
      if (!(kept & (1u << c)))
         continue;
      if (old_mask & (1u << c))
         mask |= 1u << k;
      swizzle[k++] = (uint8_t)c;
   }
   nir_value *v = store->src[1].value;
   bool identity = v->num_components == k;
   for (unsigned i = 0; i < k && identity; i++)
      identity = swizzle[i] == i;
   if (!identity) {
      nir_builder_set_cursor(b, nir_insert_before_instr, &store->insn);
      nir_alu_insn *mov = nir_alu_alloc(b->shader, nir_op_mov);
      mov->src[0].src.value = v;
      // A kept component that the value does not have is pointed at component 0, so the swizzle
      // stays valid.
      for (unsigned i = 0; i < k; i++)
         mov->src[0].swizzle[i] = swizzle[i] < v->num_components ? swizzle[i] : 0;
      nir_value_setup(&mov->insn, &mov->def, k, v->bit_size);
      nir_builder_emit_instr(b, &mov->insn);
      nir_operand_set_value(&store->src[1], &mov->def);
   }
   store->num_components = (uint8_t)k;
   nir_intrinsic_set_write_mask(store, mask);
}

// Takes the new type from the variable or the parent deref. Parents must already be refreshed,
// which holds because a deref is defined before its users and the walk goes forward.
void refresh_type(nir_deref_insn *d)
{
   if (d->deref_type == nir_deref_type_var) {
      d->type = d->var->type;
   } else if (d->deref_type == nir_deref_type_array || d->deref_type == nir_deref_type_array_wildcard) {
      if (nir_deref_insn *p = nir_deref_parent(d))
         d->type = glsl_type_element_of(p->type);
   }
}

void rewrite(shrink_pass *p, nir_func_body *impl)
{
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
   b.fold_constants = false;
   auto usage_of = [p](nir_value *v) -> nir_shrink_usage * {
      nir_deref_insn *d = nir_value_deref(v);
      return d && (d->modes & p->modes) ? nir_shrink_usage_of_deref(d, p->usage, false, nullptr) : nullptr;
   };
   // Holds when the variable lost everything or a constant index falls beyond a shortened level;
   // either way the access touches nothing that remains.
   auto dead = [](nir_value *v, nir_shrink_usage *u) {
      bool empty = u->comps_kept == 0;
      for (uint32_t k = 0; k < u->num_levels; k++)
         empty |= u->levels[k].array_len == 0;
      return empty || nir_shrink_index_out_of_range(nir_value_deref(v), u);
   };
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      if (i->kind == nir_insn_deref) {
         nir_deref_insn *d = nir_insn_as_deref(i);
         // The drop comes before the type refresh on purpose: a deref that was just removed must
         // not be looked at again.
         if ((d->modes & p->modes) && !nir_deref_drop_if_unused(d) &&
             nir_shrink_usage_of_deref(d, p->usage, false, nullptr))
            refresh_type(d);
         return;
      }
      if (i->kind != nir_insn_intrinsic)
         return;
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
      switch (in->intrinsic) {
      case nir_intrinsic_copy_deref: {
         nir_value *dst = in->src[0].value, *src = in->src[1].value;
         nir_shrink_usage *u = usage_of(dst);
         nir_value *which = dst;
         // The destination is looked up first, and the source stands in when the destination has
         // no record. A copy that survives needs no narrowing, as its derefs have been retyped.
         if (!u) {
            u = usage_of(src);
            which = src;
         }
         if (u && dead(which, u)) {
            // remove_access() looks after the destination deref alone and frees the copy, so the
            // source deref has to be fetched beforehand and dropped here.
            nir_deref_insn *sd = nir_value_deref(src);
            remove_access(in, &b);
            if (sd)
               nir_deref_drop_if_unused(sd);
         }
         break;
      }
      case nir_intrinsic_load_deref:
      case nir_intrinsic_store_deref: {
         nir_shrink_usage *u = usage_of(in->src[0].value);
         if (!u)
            break;
         if (dead(in->src[0].value, u))
            remove_access(in, &b);
         else if (u->comps_kept != u->all_comps && in->intrinsic == nir_intrinsic_load_deref)
            narrow_load(&b, in, u->comps_kept);
         else if (u->comps_kept != u->all_comps)
            narrow_store(&b, in, u->comps_kept);
         break;
      }
      default: break;
      }
   });
}

} // namespace

bool nir_pass_shrink_array_vars(nir_shader_ir *shader, uint32_t modes)
{
   shrink_pass p = {shader, nullptr, modes, nullptr, nullptr};
   // Most calls find no variable of the modes: they make no records.
   bool any_work = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l && !any_work; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      any_work = impl && body_has_work(&p, impl);
   }
   if (!any_work) {
      nir_shader_settle_without_progress(shader);
      return false;
   }
   p.mem_ctx = memctx_create(nullptr);
   if (!p.mem_ctx) {
      shader->out_of_memory = 1;
      return false;
   }
   p.usage = util_hashmap_create_pointer_keyed(p.mem_ctx);
   p.bound_cache = util_hashmap_create_pointer_keyed(p.mem_ctx);
   const uint32_t others = modes & ~(uint32_t)nir_var_function_temp;
   // Every function is gathered before anything is applied, because a shader-level variable can be
   // shared and one function's reads may need what another writes.
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (impl && body_has_work(&p, impl))
         gather(&p, impl);
   }
   const bool shader_progress = others && nir_shrink_apply(shader, &shader->variables, others, p.usage);
   bool any = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      // A changed shader-level variable makes each function need a rewrite, even one whose own
      // temporaries stayed the same, since it may hold derefs with the old type.
      bool progress = shader_progress;
      if (modes & nir_var_function_temp)
         progress |= nir_shrink_apply(shader, &impl->locals, nir_var_function_temp, p.usage);
      if (progress)
         rewrite(&p, impl);
      any |= nir_impl_settle_metadata(progress, impl, nir_md_cfg_kept);
   }
   memctx_free(p.mem_ctx);
   return any;
}
