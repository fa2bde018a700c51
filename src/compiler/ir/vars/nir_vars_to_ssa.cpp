// Variables to SSA: the locations of function_temp variables that are named only through
// struct members and in-range constant indices, and that no indirect access or complex use can
// reach, stop living in memory. Stores become definitions, loads uses of the definition that
// reaches them, with phis where definitions meet (through the phi assembler).
#include <cstdlib>
#include <vector>

#include "compiler/ir/nir_checked.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/nir_phi_assembler.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "util/containers/hash_set.h"
#include "util/containers/hash_table.h"
#include "util/mem/memctx.h"

namespace {

// One storage location named by derefs: a whole variable (a root), a struct member, an array
// element, all elements (wildcard) or some element (indirect index).
struct nir_var_path_node {
   nir_seq_link link; // in the constant-path list while listed
   // Null for a root.
   nir_var_path_node *parent;
   const glsl_type *type;
   // Set once the path has passed the alias checks; the renaming leaves loads and stores of other
   // nodes in memory.
   bool promote;
   bool listed;
   // True when only struct members and constant indices lead here from the root. Wildcard and
   // indirect children start it at false, and everything below them inherits that.
   bool const_path;
   bool complex_use; // roots: a variable deref of the variable has a complex use
   nir_deref_chain chain;
   util_hashset *stores, *copies; // the renaming finds the loads in its own walk
   nir_var_path_node *wildcard_child, *indirect_child;
   // Zero for vectors and scalars, whose components get no nodes of their own.
   uint32_t num_children;
   // The children by index: a table for up to DENSE_CHILDREN of them, a map of the children
   // made so far for more (an array of two billion elements named at a few indices).
   nir_var_path_node **children;
   util_hashmap *sparse_children;
   // Set only for promoted nodes, between the second gathering walk and the renaming.
   nir_phi_assembler_value *ssa_handle;
};

// The limit itself is still dense: 65536 children get a table, 65537 a map.
constexpr uint32_t DENSE_CHILDREN = 1u << 16;

// Stands for a constant index past the end of its array, and for everything below it.
nir_var_path_node *const nir_var_path_oob = reinterpret_cast<nir_var_path_node *>(uintptr_t(1));

// State of one run over one function body. The nodes, sets, maps and chains live in the scratch
// context and go away with it, so no node may be kept after the run.
struct nir_vars_to_ssa_ctx {
   nir_shader_ir *shader;
   void *scratch;
   util_hashmap *roots; // nir_variable -> root node
   nir_seq_list const_paths;
   // True during the first walk only. While true, constant paths are listed and stores are not
   // recorded; afterwards it is the other way round.
   bool collect_const_paths;
   nir_func_body *impl;
};

// Relies on the zeroed allocation: a new node is unlisted, not promoted, and has no children,
// stores or copies.
nir_var_path_node *new_node(nir_vars_to_ssa_ctx *c, nir_var_path_node *parent,
                            const glsl_type *type, bool const_path)
{
   auto *n = nir_checked((nir_var_path_node *)memctx_zalloc(c->scratch, sizeof(nir_var_path_node)));
   n->parent = parent;
   n->type = type;
   n->const_path = const_path;
   if (!glsl_type_is_vector_or_scalar(type)) {
      n->num_children = glsl_type_length(type);
      if (n->num_children > DENSE_CHILDREN)
         n->sparse_children = nir_checked(util_hashmap_create_pointer_keyed(c->scratch));
      else if (n->num_children)
         n->children = nir_checked((nir_var_path_node **)memctx_zalloc_array(
            c->scratch, sizeof(nir_var_path_node *), n->num_children));
   }
   return n;
}

// Creates the root at the first request, so all derefs of one variable meet in the same tree.
nir_var_path_node *root_of(nir_vars_to_ssa_ctx *c, nir_variable *var)
{
   if (util_hashmap_entry *e = util_hashmap_search(c->roots, var))
      return (nir_var_path_node *)e->data;
   nir_var_path_node *n = new_node(c, nullptr, var->type, true);
   nir_checked(util_hashmap_insert(c->roots, var, n));
   return n;
}

bool const_index(nir_value *index, uint64_t *out)
{
   return nir_value_const_u64(index, out);
}

// The key of child k in a sparse map (never null: lengths stay below 2^32).
const void *sparse_key(uint32_t k)
{
   return (const void *)((uintptr_t)k + 1);
}

// Child k of the node, or null when it has none there (yet).
nir_var_path_node *child_at(const nir_var_path_node *n, uint32_t k)
{
   // This also answers for vectors and scalars: with num_children at zero, every k is past the
   // end.
   if (k >= n->num_children)
      return nullptr;
   if (n->children)
      return n->children[k];
   util_hashmap_entry *e = n->sparse_children ? util_hashmap_search(n->sparse_children, sparse_key(k)) : nullptr;
   return e ? (nir_var_path_node *)e->data : nullptr;
}

// The caller must have checked k against num_children. For a k past the end child_at returns null,
// and the new node would be written outside the table.
nir_var_path_node *child_slot(nir_vars_to_ssa_ctx *c, nir_var_path_node *parent, uint32_t k,
                              const glsl_type *type)
{
   if (nir_var_path_node *have = child_at(parent, k))
      return have;
   nir_var_path_node *n = new_node(c, parent, type, parent->const_path);
   if (parent->children)
      parent->children[k] = n;
   else
      nir_checked(util_hashmap_insert(parent->sparse_children, sparse_key(k), n));
   return n;
}

// Resolves a deref to its node by resolving its parent first, creating missing nodes on the way.
// The result has three forms: a node, null for a chain that cannot be followed (a cast, for
// example), or nir_var_path_oob, which is a marker and must be compared before anything is read
// through it.
nir_var_path_node *nir_var_path_node_for_deref(nir_deref_insn *d, nir_vars_to_ssa_ctx *c)
{
   switch (d->deref_type) {
   case nir_deref_type_var: return root_of(c, d->var);
   case nir_deref_type_cast: return nullptr;
   default: break;
   }
   nir_deref_insn *pd = nir_deref_parent(d);
   if (!pd)
      return nullptr;
   nir_var_path_node *parent = nir_var_path_node_for_deref(pd, c);
   // Both special results pass down: with an array a of length 4, a[9].b is as much out of range
   // as a[9].
   if (!parent || parent == nir_var_path_oob)
      return parent;
   switch (d->deref_type) {
   case nir_deref_type_array:
   case nir_deref_type_ptr_as_array: {
      // v[1] and v therefore share one node. The renaming looks at the deref again to find out
      // which component is meant.
      if (glsl_type_is_vector_or_scalar(parent->type))
         return parent; // one component of a vector
      uint64_t k;
      if (const_index(d->arr.index.value, &k)) {
         // For an array of length 4, index 3 gets a child and index 4 gives the out-of-range
         // marker.
         if (k >= parent->num_children)
            return nir_var_path_oob;
         return child_slot(c, parent, (uint32_t)k, d->type);
      }
      // All non-constant indices share this one child, since any of them may name any element. Its
      // presence is what the alias check looks for.
      if (!parent->indirect_child)
         parent->indirect_child = new_node(c, parent, d->type, false);
      return parent->indirect_child;
   }
   case nir_deref_type_array_wildcard:
      if (!parent->wildcard_child)
         parent->wildcard_child = new_node(c, parent, d->type, false);
      return parent->wildcard_child;
   case nir_deref_type_struct:
      if (d->strct_index >= parent->num_children)
         return nullptr;
      return child_slot(c, parent, d->strct_index, d->type);
   default: return nullptr;
   }
}

// The modes must be exactly function_temp: a deref that may also point to other memory is left
// alone. A null deref is accepted and does not count.
bool deref_counts(const nir_deref_insn *d)
{
   return d && d->modes == nir_var_function_temp &&
          glsl_get_base_kind(d->type) != GLSL_TYPE_COOP_MATRIX;
}

// Lists a constant path once, with the chain of the first deref that names it. Later derefs of the
// same location find the node already listed.
void register_deref(nir_var_path_node *n, nir_deref_insn *d, nir_vars_to_ssa_ctx *c)
{
   if (!n->const_path || !c->collect_const_paths || n->listed)
      return;
   nir_deref_chain_build(&n->chain, d, c->scratch);
   n->listed = true;
   nir_seq_list_push_tail(&c->const_paths, &n->link);
}

// Keyed by the instruction, so a copy whose two sides name the same node is entered once.
void set_add(nir_vars_to_ssa_ctx *c, util_hashset **set, nir_insn *i)
{
   if (!*set)
      *set = nir_checked(util_hashset_create_pointer_keyed(c->scratch));
   util_hashset_add(*set, i);
}

nir_deref_insn *operand_deref(nir_intrinsic_insn *in, unsigned s)
{
   return nir_value_deref(in->src[s].value);
}

// Registers one instruction's loads, stores and copies; true when it disposed of an
// out-of-range access.
bool gather_insn(nir_vars_to_ssa_ctx *c, nir_insn *i)
{
   bool progress = false;
   if (i->kind == nir_insn_deref) {
      // Only the roots of local variables' paths are asked whether they have a complex use.
      nir_deref_insn *d = nir_insn_as_deref(i);
      // A bit test here, unlike in deref_counts: a complex use counts even when the deref has
      // other modes as well.
      if (d->deref_type == nir_deref_type_var && (d->modes & nir_var_function_temp) &&
          nir_deref_has_complex_use(d, 0))
         root_of(c, d->var)->complex_use = true;
      return false;
   }
   if (i->kind != nir_insn_intrinsic)
      return false;
   nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
   switch (in->intrinsic) {
   case nir_intrinsic_load_deref: {
      nir_deref_insn *d = operand_deref(in, 0);
      if (!deref_counts(d))
         break;
      nir_var_path_node *n = nir_var_path_node_for_deref(d, c);
      if (n == nir_var_path_oob) {
         // A load past the end of an array may give any value, so its readers get an undef and the
         // load goes.
         nir_build_ctx bld = nir_builder_at(c->impl, nir_insert_before_instr, i);
         nir_value *u = nir_builder_undef(&bld, in->def.num_components, in->def.bit_size);
         nir_value_move_all_uses(&in->def, u);
         nir_instr_remove_and_free(i);
         progress = true;
      } else if (n) {
         register_deref(n, d, c);
      }
      break;
   }
   case nir_intrinsic_store_deref: {
      nir_deref_insn *d = operand_deref(in, 0);
      if (!deref_counts(d))
         break;
      nir_var_path_node *n = nir_var_path_node_for_deref(d, c);
      if (n == nir_var_path_oob) {
         // A store past the end of an array has no element to write, so it is dropped.
         nir_instr_remove_and_free(i);
         progress = true;
      } else if (n) {
         register_deref(n, d, c);
         // Only the renaming reads the stores, after the second walk has found them all.
         if (!c->collect_const_paths)
            set_add(c, &n->stores, i);
      }
      break;
   }
   case nir_intrinsic_copy_deref:
      for (unsigned s = 0; s < 2; s++) {
         nir_deref_insn *d = operand_deref(in, s);
         if (!deref_counts(d))
            continue;
         nir_var_path_node *n = nir_var_path_node_for_deref(d, c);
         // A side that cannot be tracked does not keep the other side from being recorded.
         if (!n || n == nir_var_path_oob)
            continue;
         register_deref(n, d, c);
         set_add(c, &n->copies, i);
      }
      break;
   default: break;
   }
   return progress;
}

// Runs twice. The first walk lists the constant paths and finds the copies; the second, after the
// copies of promoted paths are lowered, records the stores, including those the lowering made.
bool nir_vars_to_ssa_gather(nir_vars_to_ssa_ctx *c)
{
   bool progress = false;
   nir_impl_walk_insns(c->impl, [&](nir_bblock *, nir_insn *i) { progress |= gather_insn(c, i); });
   return progress;
}

// steps: the chain's derefs after the variable deref, ending with none.
bool nir_var_path_is_aliased(nir_var_path_node *node, nir_deref_insn *const *steps)
{
   // Follows one constant path down the tree and reports whether an indirect index could reach the
   // same storage. With a[i].c used anywhere, a[1].b is aliased, because the node of a has an
   // indirect child.
   for (; node; steps++) {
      nir_deref_insn *d = *steps;
      if (!d)
         return false;
      if (d->deref_type == nir_deref_type_array || d->deref_type == nir_deref_type_ptr_as_array) {
         if (glsl_type_is_vector_or_scalar(node->type))
            return false;
         uint64_t k;
         if (!const_index(d->arr.index.value, &k) || node->indirect_child)
            return true;
         // An element can be reached in two ways, by its own index and through the wildcard. The
         // recursion takes the first and the loop goes on with the second: for the path a[2][3],
         // an access a[*][i] is found only below the wildcard child.
         if (k < node->num_children && child_at(node, (uint32_t)k) &&
             nir_var_path_is_aliased(child_at(node, (uint32_t)k), steps + 1))
            return true;
         node = node->wildcard_child;
      } else if (d->deref_type == nir_deref_type_struct) {
         node = child_at(node, d->strct_index);
      } else {
         return false;
      }
   }
   return false;
}

// Turns each copy that touches the node into loads and stores, which the renaming can handle.
void nir_var_path_node_lower_copies(nir_var_path_node *node, nir_vars_to_ssa_ctx *c)
{
   if (!node->copies)
      return;
   std::vector<nir_insn *> copies;
   util_hashset_foreach(node->copies, e) copies.push_back((nir_insn *)e->key);
   for (nir_insn *i : copies) {
      nir_intrinsic_insn *copy = nir_insn_as_intrinsic(i);
      nir_build_ctx b = nir_builder_at(c->impl, nir_insert_before_instr, i);
      nir_lower_copy_deref_instr(&b, copy);
      for (unsigned s = 0; s < 2; s++) {
         nir_deref_insn *d = operand_deref(copy, s);
         if (!deref_counts(d))
            continue;
         nir_var_path_node *other = nir_var_path_node_for_deref(d, c);
         if (!other || other == nir_var_path_oob)
            continue;
         register_deref(other, d, c);
         // The copy is about to be freed. If it stayed in the set of its other side, lowering that
         // node later would use freed memory.
         if (other != node && other->copies)
            util_hashset_remove_key(other->copies, i);
      }
      // Freed last, because the loop above still reads the copy's operands.
      nir_instr_remove_and_free(i);
   }
   util_hashset_destroy(node->copies, nullptr);
   // With the set gone, a second call for this node returns at once, and the next walk can start a
   // new set.
   node->copies = nullptr;
}

// Lowers every recorded copy that covers the given constant path, branching into element and
// wildcard as the alias check does. For a[2].x that means copies naming a[2].x and copies naming
// a[*].x.
void nir_var_path_lower_matching_copies(nir_var_path_node *node, nir_deref_insn *const *steps,
                                        nir_vars_to_ssa_ctx *c)
{
   // Stops at a vector or scalar, so a last step that picks a component is not followed.
   while (node && !glsl_type_is_vector_or_scalar(node->type)) {
      nir_deref_insn *d = *steps++;
      if (!d)
         return;
      if (d->deref_type == nir_deref_type_array || d->deref_type == nir_deref_type_ptr_as_array) {
         uint64_t k;
         if (const_index(d->arr.index.value, &k) && k < node->num_children && child_at(node, (uint32_t)k))
            nir_var_path_lower_matching_copies(child_at(node, (uint32_t)k), steps, c);
         node = node->wildcard_child;
      } else if (d->deref_type == nir_deref_type_struct) {
         node = child_at(node, d->strct_index);
      } else {
         return;
      }
   }
   // Null when nothing in the function names this combination of elements and wildcards.
   if (node)
      nir_var_path_node_lower_copies(node, c);
}

// The component an array deref reads of a vector parent, or false when it is not one.
bool component_access(nir_deref_insn *d, nir_value **index)
{
   if (d->deref_type != nir_deref_type_array && d->deref_type != nir_deref_type_ptr_as_array)
      return false;
   nir_deref_insn *p = nir_deref_parent(d);
   if (!p || !glsl_type_is_vector_or_scalar(p->type))
      return false;
   *index = d->arr.index.value;
   return true;
}

// A constant index that is in range for n components.
bool const_in_range(nir_value *index, unsigned n, uint64_t *k)
{
   if (!nir_value_const_u64(index, k))
      return false;
   if (index->bit_size == 64)
      return *k < n;
   return (uint32_t)*k < n;
}

nir_value *mov_of(nir_build_ctx *b, nir_value *v)
{
   return nir_builder_alu_1src(b, nir_op_mov, v);
}

// Returns the value that replaces the load; the caller moves the uses and removes the load.
nir_value *rename_load(nir_build_ctx *b, nir_intrinsic_insn *load, nir_deref_insn *d,
                       nir_var_path_node *n)
{
   // The definition that reaches this point of the block. Earlier stores of the same block must
   // already have been renamed, or the load would get an older value.
   nir_value *v = nir_phi_assembler_get_def(n->ssa_handle, load->insn.block);
   nir_value *m = mov_of(b, v);
   nir_value *index;
   if (!component_access(d, &index))
      return m;
   uint64_t k;
   if (nir_value_const_u64(index, &k)) {
      // On a vec4, v[2] becomes channel 2, while v[5] becomes an undef at the top of the function.
      if (!const_in_range(index, m->num_components, &k)) {
         nir_undef_insn *u = nir_undef_alloc(b->shader, 1, m->bit_size);
         nir_builder_emit_at_impl_top(b, &u->insn);
         return &u->def;
      }
      return nir_builder_channel_of(b, m, (unsigned)k);
   }
   // A scalar has one component, so the index need not be looked at.
   if (m->num_components == 1)
      return m;
   nir_value *comps[16];
   for (unsigned i = 0; i < m->num_components; i++)
      comps[i] = nir_builder_channel_of(b, m, i);
   // The index is known only at run time: all components are extracted and a tree of selects picks
   // one.
   return nir_build_select_tree(b, comps, index, 0, m->num_components);
}

// Returns the complete new value of the location. A store that writes only part of it is merged
// with the definition that reaches it.
nir_value *rename_store(nir_build_ctx *b, nir_intrinsic_insn *store, nir_deref_insn *d,
                        nir_var_path_node *n)
{
   nir_value *s = store->src[1].value;
   nir_value *index;
   if (component_access(d, &index)) {
      nir_value *o = nir_phi_assembler_get_def(n->ssa_handle, store->insn.block);
      const unsigned N = o->num_components;
      uint64_t k;
      if (nir_value_const_u64(index, &k)) {
         // A component past the end changes nothing, so the old value stays the definition.
         if (!const_in_range(index, N, &k))
            return o;
         // For v[1] = s on a vec3 the result is (o.x, s, o.z).
         nir_scalar_pick picks[16];
         for (unsigned j = 0; j < N; j++)
            picks[j] = j == k ? nir_scalar_pick{s, 0} : nir_scalar_pick{o, j};
         return nir_builder_vec_from_scalars(b, picks, N);
      }
      // The index is compared with the constant (0, 1, 2, ...) and each component selects by its
      // own result. Index 2 on a vec4 gives (false, false, true, false), so only the third
      // component takes s; an index past the end matches none and keeps the old value.
      nir_const_slot slots[16] = {};
      for (unsigned j = 0; j < N; j++)
         slots[j] = nir_const_slot_of_uint(j, index->bit_size);
      nir_value *c = nir_builder_const(b, N, index->bit_size, slots);
      nir_value *cond = nir_builder_alu_2src(b, nir_op_ieq, index, c);
      return nir_builder_alu_3src(b, nir_op_bcsel, cond, s, o);
   }
   const uint32_t w = nir_intrinsic_write_mask(store);
   const unsigned cnt = store->num_components;
   // A store of all components does not ask for the old value.
   if (w == nir_full_write_mask(cnt)) {
      if (s->num_components == cnt)
         return s;
      return nir_builder_resize_vector(b, s, cnt);
   }
   // Unwritten components come from the old value: mask 0b0101 on a vec4 gives (s.x, o.y, s.z,
   // o.w).
   nir_value *o = nir_phi_assembler_get_def(n->ssa_handle, store->insn.block);
   nir_scalar_pick picks[16];
   for (unsigned j = 0; j < cnt; j++)
      picks[j] = (w >> j) & 1 ? nir_scalar_pick{s, j} : nir_scalar_pick{o, j};
   return nir_builder_vec_from_scalars(b, picks, cnt);
}

// Replaces the loads and stores of promoted nodes in one walk. Loads query the definitions that
// stores set, so within a block the instructions must be handled in program order.
void rename(nir_vars_to_ssa_ctx *c)
{
   nir_build_ctx b = nir_builder_at(c->impl, nir_insert_before_block, nir_impl_entry_block(c->impl));
   nir_impl_walk_insns(c->impl, [&](nir_bblock *blk, nir_insn *i) {
      nir_intrinsic_insn *in = nir_insn_as_intrinsic_of(i, nir_intrinsic_load_deref);
      if (!in)
         in = nir_insn_as_intrinsic_of(i, nir_intrinsic_store_deref);
      nir_deref_insn *d = in ? operand_deref(in, 0) : nullptr;
      if (!deref_counts(d))
         return;
      nir_var_path_node *n = nir_var_path_node_for_deref(d, c);
      if (!n || n == nir_var_path_oob || !n->promote)
         return;
      nir_builder_set_cursor(&b, nir_insert_before_instr, i);
      // For a store, rename_store runs as an argument and so reads the old definition before
      // set_def replaces it.
      if (in->intrinsic == nir_intrinsic_load_deref)
         nir_value_move_all_uses(&in->def, rename_load(&b, in, d, n));
      else
         nir_phi_assembler_set_def(n->ssa_handle, blk, rename_store(&b, in, d, n));
      nir_instr_remove_and_free(i);
   });
}

} // namespace

// Binary search over values[first, end), built as selects. With four values and index 2, the pivot
// 2 sends it to the upper half and the pivot 3 then picks values[2]. The range must not be empty,
// or the recursion would not end. The comparison is signed and nothing checks the index: below the
// range it yields the first value, above it the last.
nir_value *nir_build_select_tree(nir_build_ctx *b, nir_value *const *values, nir_value *index,
                                 unsigned first, unsigned end)
{
   if (end == first + 1)
      return values[first];
   const unsigned mid = first + (end - first) / 2;
   const unsigned bits = index->bit_size;
   nir_value *pivot = nir_builder_imm_int(b, bits == 1 ? mid != 0 : mid, bits);
   nir_value *cond = nir_builder_alu_2src(b, nir_op_ilt, index, pivot);
   nir_value *lo = nir_build_select_tree(b, values, index, first, mid);
   nir_value *hi = nir_build_select_tree(b, values, index, mid, end);
   return nir_builder_alu_3src(b, nir_op_bcsel, cond, lo, hi);
}

// Works in a fixed order: list the constant paths, decide which to promote and lower their copies,
// record the stores, register each location with the phi assembler, rename, finish. Each step uses
// what the one before left in the nodes.
bool nir_impl_vars_to_ssa(nir_func_body *impl)
{
   if (nir_seq_list_is_empty(&impl->locals))
      return nir_impl_settle_metadata(false, impl, nir_md_none);

   // A body that belongs to no function is expected to have the shader as its memory parent.
   nir_shader_ir *shader = impl->function ? impl->function->shader
                                          : (nir_shader_ir *)memctx_parent_of(impl);
   nir_vars_to_ssa_ctx c = {};
   c.shader = shader;
   c.scratch = nir_checked(memctx_create(shader));
   c.roots = nir_checked(util_hashmap_create_pointer_keyed(c.scratch));
   nir_seq_list_init(&c.const_paths);
   c.collect_const_paths = true;
   c.impl = impl;

   bool progress = nir_vars_to_ssa_gather(&c);
   nir_impl_ensure_metadata(impl, nir_md_block_numbers);
   // From here on nothing is added to the list that the loop below walks.
   c.collect_const_paths = false;

   nir_seq_link *next;
   for (nir_seq_link *l = nir_seq_list_first(&c.const_paths); l; l = next) {
      // Taken before the body, which may unlink the current node.
      next = nir_seq_link_next(l);
      nir_var_path_node *n = nir_link_owner<nir_var_path_node>(l);
      nir_deref_insn *const *steps = n->chain.path;
      nir_var_path_node *root = root_of(&c, steps[0]->var);
      // A complex use rules out every path of the variable, an indirect index only the paths it
      // can reach.
      if (root->complex_use || nir_var_path_is_aliased(root, steps + 1)) {
         nir_seq_link_remove(l);
         n->listed = false;
         continue;
      }
      n->promote = true;
      // A copy left in place would still read or write the memory of a location that no longer
      // lives there.
      nir_var_path_lower_matching_copies(root, steps + 1, &c);
      progress = true;
   }

   if (!progress) {
      memctx_free(c.scratch);
      return nir_impl_settle_metadata(false, impl, nir_md_none);
   }

   nir_impl_ensure_metadata(impl, nir_md_block_numbers | nir_md_dominators);
   // Must follow the lowering of the copies: a store made from a copy and missed here would leave
   // its block out of the bitmap below.
   nir_vars_to_ssa_gather(&c);
   nir_phi_assembler *pa = nir_phi_assembler_create(impl);
   // One bit per block, rounded up, plus a spare word: 40 blocks give 71 / 32 + 1 = 3 words.
   const uint32_t words = (impl->block_count + 31) / 32 + 1;
   auto *bits = nir_checked((uint32_t *)memctx_zalloc_array(c.scratch, sizeof(uint32_t), words));
   for (nir_seq_link *l = nir_seq_list_first(&c.const_paths); l; l = nir_seq_link_next(l)) {
      nir_var_path_node *n = nir_link_owner<nir_var_path_node>(l);
      if (!n->promote)
         continue;
      // One bitmap serves all nodes, so the bits of the previous one have to go first.
      for (uint32_t w = 0; w < words; w++)
         bits[w] = 0;
      // The set is null for a location that is loaded but never stored; its bitmap stays empty.
      if (n->stores)
         util_hashset_foreach(n->stores, e)
         {
            const nir_bblock *blk = ((const nir_insn *)e->key)->block;
            // Block 37 is bit 5 of word 1.
            bits[blk->block_num / 32] |= 1u << (blk->block_num % 32);
         }
      n->ssa_handle = nir_phi_assembler_add_value(
         pa, n->type->vector_elements ? n->type->vector_elements : 1,
         nir_var_value_bit_size(n->type), bits);
   }
   rename(&c);
   // Only after the renaming, when every definition has been set.
   nir_phi_assembler_finish(pa);
   // Instructions changed but no block or edge did, so metadata that depends only on the control
   // flow is kept.
   nir_impl_settle_metadata(true, impl, nir_md_cfg_kept);
   memctx_free(c.scratch);
   return true;
}

// Functions without a body are skipped. The result is true when any body changed.
bool nir_pass_vars_to_ssa(nir_shader_ir *shader)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
         progress |= nir_impl_vars_to_ssa(impl);
   return progress;
}
