// Combining element-wise array copies: within one block, a run that writes a[0], a[1] ...
// a[n-1] of a function-local array, in order, from b[0] ... b[n-1] that nothing overwrote in
// between, gains one copy_deref a[*] <- b[*] after its last write (the element copies stay for
// later passes to remove).
//
// Accesses are tracked in a tree of nodes per root (variable or cast), one per access path,
// with a wildcard child per array level standing for any element. Writes stamp the nodes they
// may touch with the current time (the intrinsic's number in its block). The nodes for any
// element of a source are made when it is loaded (and when a run records its first element),
// a write stamps the whole subtree below the path it reaches, and only loads of the same block
// serve as sources, so that every write to the source after it was first read is seen when the
// run completes.
#include <cstdlib>

#include "compiler/ir/nir_checked.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/opt/nir_late_opt.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "util/containers/hash_table.h"
#include "util/mem/memctx.h"

namespace {

struct nir_copy_track_node {
   uint32_t next_index;
   int32_t src_wildcard_level;
   nir_deref_chain *first_source;
   uint32_t first_read_time;
   uint32_t overwrite_time;
   uint32_t last_recorded_write;
   uint32_t child_count;
   nir_copy_track_node **children;
};

struct nir_copy_track_state {
   util_hashmap var_roots;  // nir_variable -> root node
   util_hashmap cast_roots; // root deref (a cast) -> root node
   uint32_t time;
   nir_build_ctx b;
   void *mem;
   bool progress;
};

// Element runs are only followed in arrays up to this length: a node keeps a pointer per
// element, and a module may declare arrays of billions of elements that no run could fill.
// A longer array's node has no children, so no run under it completes.
constexpr uint32_t max_tracked_elements = 1u << 16;

uint32_t child_count_of(const glsl_type *t)
{
   if (glsl_type_is_matrix_or_array_of(t))
      return glsl_type_length(t) <= max_tracked_elements ? glsl_type_length(t) + 1 : 0;
   if (glsl_type_is_struct_or_interface(t))
      return glsl_type_length(t);
   return 0;
}

nir_copy_track_node *new_node(nir_copy_track_state *s, const glsl_type *type)
{
   auto *n = nir_checked((nir_copy_track_node *)memctx_zalloc(s->mem, sizeof(nir_copy_track_node)));
   n->src_wildcard_level = -1;
   n->first_read_time = UINT32_MAX;
   n->child_count = child_count_of(type);
   if (n->child_count)
      n->children = nir_checked((nir_copy_track_node **)memctx_zalloc_array(
         s->mem, sizeof(nir_copy_track_node *), n->child_count));
   return n;
}

void reset(nir_copy_track_node *n)
{
   n->next_index = 0;
   n->src_wildcard_level = -1;
   n->last_recorded_write = 0;
   n->first_read_time = UINT32_MAX;
}

nir_copy_track_node *root_node(nir_copy_track_state *s, nir_deref_insn *root)
{
   util_hashmap *map = root->deref_type == nir_deref_type_var ? &s->var_roots : &s->cast_roots;
   const void *key = root->deref_type == nir_deref_type_var ? (const void *)root->var : root;
   if (util_hashmap_entry *e = util_hashmap_search(map, key))
      return (nir_copy_track_node *)e->data;
   nir_copy_track_node *n = new_node(s, root->type);
   nir_checked(util_hashmap_insert(map, key, n));
   return n;
}

bool const_index(const nir_deref_insn *d, uint64_t *out)
{
   return nir_value_const_u64(d->arr.index.value, out);
}

nir_copy_track_node *child(nir_copy_track_state *s, nir_copy_track_node *parent, uint32_t k,
                           const glsl_type *type)
{
   if (k >= parent->child_count)
      return nullptr;
   if (!parent->children[k])
      parent->children[k] = new_node(s, type);
   return parent->children[k];
}

} // namespace

nir_copy_track_node *nir_copy_node_for_deref(nir_deref_insn *d, nir_copy_track_node *parent,
                                             nir_copy_track_state *s)
{
   switch (d->deref_type) {
   case nir_deref_type_struct: return child(s, parent, d->strct_index, d->type);
   case nir_deref_type_array: {
      uint64_t k;
      if (const_index(d, &k))
         return child(s, parent, k < parent->child_count - 1 ? (uint32_t)k : parent->child_count,
                      d->type);
      return child(s, parent, parent->child_count - 1, d->type);
   }
   case nir_deref_type_array_wildcard: return child(s, parent, parent->child_count - 1, d->type);
   default: return root_node(s, d);
   }
}

namespace {

// The node of a chain's path, with level `wild` (or none when -1) read as any element.
nir_copy_track_node *node_of_path(nir_copy_track_state *s, const nir_deref_chain *chain,
                                  int wild)
{
   nir_copy_track_node *n = root_node(s, chain->path[0]);
   for (int l = 1; n && chain->path[l]; l++) {
      nir_deref_insn *d = chain->path[l];
      if (l == wild)
         n = child(s, n, n->child_count ? n->child_count - 1 : 0, d->type);
      else
         n = nir_copy_node_for_deref(d, n, s);
   }
   return n;
}

// Stamps every existing node of the subtree.
void stamp_subtree(nir_copy_track_node *n, uint32_t now)
{
   n->overwrite_time = now;
   for (uint32_t k = 0; k < n->child_count; k++)
      if (n->children[k])
         stamp_subtree(n->children[k], now);
}

} // namespace

void nir_copy_node_mark_leaves_written(nir_copy_track_node *n, nir_copy_track_state *s)
{
   stamp_subtree(n, s->time);
}

void nir_copy_node_mark_path_written(nir_deref_insn *const *rest, nir_copy_track_node *n,
                                     nir_copy_track_state *s)
{
   if (!n)
      return;
   nir_deref_insn *d = rest[0];
   if (!d) {
      stamp_subtree(n, s->time);
      return;
   }
   switch (d->deref_type) {
   case nir_deref_type_struct:
      if (d->strct_index < n->child_count)
         nir_copy_node_mark_path_written(rest + 1, n->children[d->strct_index], s);
      return;
   case nir_deref_type_array: {
      uint64_t k;
      if (n->child_count && const_index(d, &k)) {
         nir_copy_node_mark_path_written(rest + 1, n->children[n->child_count - 1], s);
         if (k < n->child_count - 1)
            nir_copy_node_mark_path_written(rest + 1, n->children[k], s);
         return;
      }
      [[fallthrough]];
   }
   case nir_deref_type_array_wildcard:
      for (uint32_t k = 0; k < n->child_count; k++)
         nir_copy_node_mark_path_written(rest + 1, n->children[k], s);
      return;
   default: nir_copy_node_mark_leaves_written(n, s); return;
   }
}

void nir_copy_nodes_mark_written(const nir_deref_chain *chain, nir_copy_track_state *s)
{
   nir_deref_insn *root = chain->path[0];
   if (root->deref_type == nir_deref_type_var) {
      if (util_hashmap_entry *e = util_hashmap_search(&s->var_roots, root->var))
         nir_copy_node_mark_path_written(chain->path + 1, (nir_copy_track_node *)e->data, s);
      for (util_hashmap_entry *e = util_hashmap_next_entry(&s->cast_roots, nullptr); e;
           e = util_hashmap_next_entry(&s->cast_roots, e))
         nir_copy_node_mark_leaves_written((nir_copy_track_node *)e->data, s);
      return;
   }
   for (util_hashmap_entry *e = util_hashmap_next_entry(&s->var_roots, nullptr); e;
        e = util_hashmap_next_entry(&s->var_roots, e))
      nir_copy_node_mark_leaves_written((nir_copy_track_node *)e->data, s);
   for (util_hashmap_entry *e = util_hashmap_next_entry(&s->cast_roots, nullptr); e;
        e = util_hashmap_next_entry(&s->cast_roots, e)) {
      if (e->key == root)
         nir_copy_node_mark_path_written(chain->path + 1, (nir_copy_track_node *)e->data, s);
      else
         nir_copy_node_mark_leaves_written((nir_copy_track_node *)e->data, s);
   }
}

nir_deref_insn *nir_build_deref_with_wildcard(nir_build_ctx *b, const nir_deref_chain *chain,
                                              int level)
{
   nir_deref_insn *d = nir_build_deref_wildcard(b, chain->path[level - 1]);
   for (int l = level + 1; chain->path[l]; l++)
      d = nir_build_deref_follow(b, d, chain->path[l]);
   return d;
}

namespace {

constexpr uint32_t source_modes = nir_var_system_value | nir_var_uniform | nir_var_shader_in |
                                  nir_var_mem_ubo | nir_var_mem_constant |
                                  nir_var_function_temp;

unsigned chain_length(const nir_deref_chain *c)
{
   unsigned n = 0;
   while (c->path[n])
      n++;
   return n;
}

const glsl_type *parent_type(const nir_deref_chain *c, int level)
{
   return c->path[level - 1]->type;
}

// Compares a new source chain with the run's first source, settling the level whose index
// follows the element number.
bool same_source(nir_copy_track_node *n, const nir_deref_chain *first, const nir_deref_chain *src,
                 const nir_deref_chain *dst, int dst_level)
{
   if (chain_length(first) != chain_length(src))
      return false;
   for (int l = 0; first->path[l]; l++) {
      nir_deref_insn *a = first->path[l], *c = src->path[l];
      if (a->deref_type != c->deref_type)
         return false;
      switch (a->deref_type) {
      case nir_deref_type_var:
         if (a->var != c->var)
            return false;
         break;
      case nir_deref_type_array_wildcard: break;
      case nir_deref_type_array: {
         uint64_t ia, ic;
         const bool ca = const_index(a, &ia), cc = const_index(c, &ic);
         if ((n->src_wildcard_level == -1 || n->src_wildcard_level == l) && ca && ia == 0 && cc &&
             ic == n->next_index &&
             glsl_type_length(parent_type(first, l)) == glsl_type_length(parent_type(dst, dst_level))) {
            n->src_wildcard_level = l;
            break;
         }
         if (n->src_wildcard_level == l)
            return false;
         if (a->arr.index.value != c->arr.index.value && !(ca && cc && ia == ic))
            return false;
         break;
      }
      default:
         if (a->strct_index != c->strct_index)
            return false;
         break;
      }
   }
   return true;
}

nir_deref_chain *keep_chain(nir_copy_track_state *s, nir_deref_insn *d)
{
   auto *c = nir_checked((nir_deref_chain *)memctx_zalloc(s->mem, sizeof(nir_deref_chain)));
   nir_deref_chain_build(c, d, s->mem);
   return c;
}

// The nodes for any element of the source, at every array level, made when a run starts.
void make_source_wildcards(nir_copy_track_state *s, const nir_deref_chain *src)
{
   for (int l = 1; src->path[l]; l++)
      if (src->path[l]->deref_type == nir_deref_type_array)
         node_of_path(s, src, l);
}

struct candidate_source {
   nir_deref_insn *deref;
   uint32_t read_time;
};

candidate_source find_source(nir_intrinsic_insn *in, nir_deref_insn *dst)
{
   candidate_source c = {nullptr, 0};
   if (in->intrinsic == nir_intrinsic_copy_deref) {
      c.deref = nir_value_deref(in->src[1].value);
      c.read_time = in->insn.instr_num;
   } else {
      nir_insn *p = nir_value_producer(in->src[1].value);
      nir_intrinsic_insn *load = nir_insn_as_intrinsic_of(p, nir_intrinsic_load_deref);
      const unsigned comps = (dst->type->vector_elements ? dst->type->vector_elements : 1) *
                             (dst->type->matrix_columns ? dst->type->matrix_columns : 1);
      // Only a load of this block has a read time comparable with this block's writes.
      if (load && p->block == in->insn.block &&
          nir_intrinsic_write_mask(in) == nir_full_write_mask(comps)) {
         c.deref = nir_value_deref(load->src[0].value);
         c.read_time = p->instr_num;
      }
   }
   nir_deref_insn *src = c.deref;
   if (src && ((src->modes & ~source_modes) || nir_deref_has_indirect(src) ||
               nir_deref_index_out_of_bounds(src) || nir_deref_has_indirect(dst) ||
               !glsl_type_is_vector_or_scalar(src->type) ||
               glsl_get_bare_type(src->type) != glsl_get_bare_type(dst->type)))
      c.deref = nullptr;
   return c;
}

// Records one element write; returns true when it completed a run and the copy was added.
bool record_level(nir_copy_track_state *s, nir_intrinsic_insn *in, const nir_deref_chain *dst,
                  int level, const candidate_source &src, const nir_deref_chain *src_chain)
{
   nir_copy_track_node *n = node_of_path(s, dst, level);
   uint64_t index;
   if (!n)
      return false;
   if (!src.deref || !const_index(dst->path[level], &index) || index != n->next_index) {
      reset(n);
      return false;
   }
   if (n->next_index == 0) {
      n->first_source = keep_chain(s, src.deref);
      make_source_wildcards(s, n->first_source);
   } else if (!same_source(n, n->first_source, src_chain, dst, level) ||
              n->src_wildcard_level < 1) {
      reset(n);
      return false;
   }
   if (n->last_recorded_write < n->overwrite_time) {
      reset(n);
      return false;
   }
   n->last_recorded_write = s->time;
   n->first_read_time = src.read_time < n->first_read_time ? src.read_time : n->first_read_time;
   n->next_index++;
   if (n->next_index < 2 || n->next_index != glsl_type_length(parent_type(dst, level)))
      return false;
   nir_copy_track_node *m = node_of_path(s, n->first_source, n->src_wildcard_level);
   if (!m || n->first_read_time < m->overwrite_time) {
      reset(n);
      return false;
   }
   nir_builder_set_cursor(&s->b, nir_insert_after_instr, &in->insn);
   nir_deref_insn *from = nir_build_deref_with_wildcard(&s->b, n->first_source,
                                                        n->src_wildcard_level);
   nir_deref_insn *to = nir_build_deref_with_wildcard(&s->b, dst, level);
   nir_build_copy_deref(&s->b, to, from, 0, 0);
   return true;
}

void element_write(nir_copy_track_state *s, nir_intrinsic_insn *in, nir_deref_insn *d)
{
   if (nir_deref_index_out_of_bounds(d))
      return;
   const candidate_source src = find_source(in, d);
   nir_deref_chain dst, src_chain;
   nir_deref_chain_build(&dst, d, nullptr);
   if (src.deref)
      nir_deref_chain_build(&src_chain, src.deref, nullptr);
   for (int l = 1; dst.path[l]; l++) {
      if (dst.path[l]->deref_type != nir_deref_type_array ||
          !glsl_type_is_matrix_or_array_of(parent_type(&dst, l)))
         continue;
      if (record_level(s, in, &dst, l, src, src.deref ? &src_chain : nullptr)) {
         s->progress = true;
         break;
      }
   }
   nir_copy_nodes_mark_written(&dst, s);
   if (src.deref)
      nir_deref_chain_free(&src_chain);
   nir_deref_chain_free(&dst);
}

void visit_intrinsic(nir_copy_track_state *s, nir_intrinsic_insn *in)
{
   if (in->intrinsic == nir_intrinsic_load_deref) {
      nir_deref_insn *src = nir_value_deref(in->src[0].value);
      if (!src || nir_deref_has_indirect(src) || nir_deref_index_out_of_bounds(src))
         return;
      if (src->deref_type == nir_deref_type_array && glsl_type_is_numeric_vector(nir_deref_parent(src)->type))
         return;
      nir_deref_chain c;
      nir_deref_chain_build(&c, src, nullptr);
      node_of_path(s, &c, -1);
      make_source_wildcards(s, &c);
      nir_deref_chain_free(&c);
      return;
   }
   if (in->intrinsic == nir_intrinsic_memcpy_deref || in->intrinsic == nir_intrinsic_deref_atomic ||
       in->intrinsic == nir_intrinsic_deref_atomic_swap) {
      // Writes that never form a run still change what they reach.
      if (nir_deref_insn *d = nir_value_deref(in->src[0].value)) {
         nir_deref_chain c;
         nir_deref_chain_build(&c, d, nullptr);
         nir_copy_nodes_mark_written(&c, s);
         nir_deref_chain_free(&c);
      }
      return;
   }
   if (in->intrinsic != nir_intrinsic_copy_deref && in->intrinsic != nir_intrinsic_store_deref)
      return;
   nir_deref_insn *d = nir_value_deref(in->src[0].value);
   if (!d || !(d->modes & nir_var_function_temp))
      return;
   if (d->modes != nir_var_function_temp) {
      nir_deref_chain c;
      nir_deref_chain_build(&c, d, nullptr);
      nir_copy_nodes_mark_written(&c, s);
      nir_deref_chain_free(&c);
      return;
   }
   element_write(s, in, d);
}

} // namespace

bool nir_impl_combine_array_element_copies(nir_func_body *impl)
{
   nir_copy_track_state s;
   s.mem = nir_checked(memctx_create(nullptr));
   s.b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
   s.progress = false;
   util_hashmap_init_pointer_keyed(&s.var_roots, s.mem);
   util_hashmap_init_pointer_keyed(&s.cast_roots, s.mem);
   for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
      util_hashmap_clear(&s.var_roots, nullptr);
      util_hashmap_clear(&s.cast_roots, nullptr);
      uint32_t counter = 0;
      nir_insn *next;
      for (nir_insn *i = nir_block_first_insn(block); i; i = next) {
         next = nir_insn_next(i);
         if (i->kind != nir_insn_intrinsic)
            continue;
         i->instr_num = counter;
         s.time = counter++;
         visit_intrinsic(&s, nir_insn_as_intrinsic(i));
      }
   }
   memctx_free(s.mem);
   if (s.progress)
      return nir_impl_settle_metadata(true, impl, nir_md_cfg_kept);
   nir_impl_settle_metadata(true, impl, nir_md_all & ~nir_md_instr_numbers);
   return false;
}

bool nir_pass_combine_array_element_copies(nir_shader_ir *shader)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
         progress |= nir_impl_combine_array_element_copies(impl);
   return progress;
}
