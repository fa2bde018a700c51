// Non-uniform access lowering: an access whose descriptor handle may differ between the
// invocations of a subgroup is wrapped in a loop in which the subgroup takes the handle of its
// first active invocation, the invocations with that handle do the access and leave, and the
// others go round again. Accesses of one kind through the same handle in one block, close
// enough that nothing in between forbids moving them, share one loop.
#include <xxhash.h>

#include <algorithm>
#include <cstring>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/lower/nir_io_passes.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/opt/nir_opt.h"
#include "util/log/growarray.h"
#include "util/containers/hash_table.h"
#include "util/mem/memctx.h"
#include "util/mem/alloc_fail.h"

namespace {

// slot_of turns a kind into an index below this, so a kind must be a single bit among the low
// eight.
constexpr unsigned KIND_SLOTS = 8;

// Decides how far accesses of one kind may be gathered. Sharing a loop moves the earlier members
// down to the last one, so gathering has to stop before the first instruction that reads a
// member's result.
struct nir_nonuniform_slot {
   // Lowest instruction number that uses a result of the current run. An access at or beyond it
   // starts a new run, so 0 ends the run at once.
   uint32_t limit;
   // Number of the current run; it goes into the group key, so accesses of different runs never
   // share a loop.
   uint32_t counter;
};

// One member of a group: the handle operands of one access (the second for a texture
// instruction with two handles, else null).
struct nir_nonuniform_member {
   // Points at the operand inside the instruction, not at its value, so that build_group can both
   // find the instruction and rewrite the operand in place.
   nir_operand *handle[2];
};

struct nir_nonuniform_group {
   nir_nonuniform_group_key key;
   // The values to be made uniform, taken from the first member; an equal key means that the other
   // members use the same ones.
   nir_value *handles[2];
   util_growarray members; // of nir_nonuniform_member
};

// Lives for one function body, since the instruction and block numbers behind the keys and limits
// have a meaning only there.
struct nonuniform_state {
   const nir_nonuniform_options *options;
   util_hashmap *groups;
   nir_nonuniform_slot slots[KIND_SLOTS];
   void *mem_ctx;
};

unsigned slot_of(uint32_t kind)
{
   // Needs a nonzero kind: the builtin is undefined for 0.
   return (unsigned)__builtin_ctz(kind);
}

// The kind of an intrinsic access and its handle operand, or kind 0.
uint32_t intrinsic_kind(uint32_t id, unsigned *handle)
{
   *handle = 0;
   // The handle is source 0 except for store_ssbo, whose first source is the data to store.
   switch (id) {
   case nir_intrinsic_load_ubo: return nir_nonuniform_ubo;
   case nir_intrinsic_store_ssbo: *handle = 1; return nir_nonuniform_ssbo;
   case nir_intrinsic_load_ssbo:
   case nir_intrinsic_ssbo_atomic:
   case nir_intrinsic_ssbo_atomic_swap: return nir_nonuniform_ssbo;
   case nir_intrinsic_get_ssbo_size: return nir_nonuniform_ssbo_size;
   case nir_intrinsic_image_load:
   case nir_intrinsic_image_sparse_load:
   case nir_intrinsic_image_store:
   case nir_intrinsic_image_atomic:
   case nir_intrinsic_image_atomic_swap:
   case nir_intrinsic_image_samples_identical:
   case nir_intrinsic_image_deref_load:
   case nir_intrinsic_image_deref_sparse_load:
   case nir_intrinsic_image_deref_store:
   case nir_intrinsic_image_deref_atomic:
   case nir_intrinsic_image_deref_atomic_swap:
   case nir_intrinsic_image_deref_samples_identical:
   case nir_intrinsic_image_heap_load:
   case nir_intrinsic_image_heap_sparse_load:
   case nir_intrinsic_image_heap_store:
   case nir_intrinsic_image_heap_atomic:
   case nir_intrinsic_image_heap_atomic_swap:
   case nir_intrinsic_image_heap_samples_identical:
   case nir_intrinsic_bindless_image_load:
   case nir_intrinsic_bindless_image_sparse_load:
   case nir_intrinsic_bindless_image_store:
   case nir_intrinsic_bindless_image_atomic:
   case nir_intrinsic_bindless_image_atomic_swap:
   case nir_intrinsic_bindless_image_samples_identical: return nir_nonuniform_image;
   case nir_intrinsic_image_size:
   case nir_intrinsic_image_samples:
   case nir_intrinsic_image_levels:
   case nir_intrinsic_image_deref_size:
   case nir_intrinsic_image_deref_samples:
   case nir_intrinsic_image_deref_levels:
   case nir_intrinsic_image_heap_size:
   case nir_intrinsic_image_heap_samples:
   case nir_intrinsic_image_heap_levels:
   case nir_intrinsic_bindless_image_size:
   case nir_intrinsic_bindless_image_samples:
   case nir_intrinsic_bindless_image_levels: return nir_nonuniform_image_query;
   default: return 0;
   }
}

// The value that selects the descriptor: the operand's value, or the index of an array deref
// with a run-time index. Null when the access is uniform already (a constant, a variable
// deref or an array deref with a constant index).
nir_value *handle_value(const nir_operand *op)
{
   nir_value *v = op->value;
   if (nir_deref_insn *d = nir_value_deref(v)) {
      if (d->deref_type != nir_deref_type_array)
         return nullptr;
      v = d->arr.index.value;
   }
   // Only a load_const that produces the value directly counts as constant. A constant that
   // arrives through another instruction is treated as a run-time handle and gets a loop.
   return nir_value_producer(v)->kind == nir_insn_load_const ? nullptr : v;
}

uint32_t first_use_index(const nir_value *v)
{
   // A result without uses, or no result at all, sets no limit.
   uint32_t u = 0xffffffffu;
   if (!v)
      return u;
   for (const nir_use_ring *r = v->uses.next; r != &v->uses; r = r->next) {
      const nir_operand *op = nir_operand_from_use(r);
      // An if condition is read after the last instruction of the block before the if, so it
      // cannot stand between two accesses of one block.
      if (!nir_operand_is_if_condition(op))
         u = std::min(u, nir_operand_parent_insn(op)->instr_num);
   }
   return u;
}

// The group counter of a kind's slot for an access, after the slot's limit logic.
uint32_t group_counter(nonuniform_state *st, uint32_t kind, nir_insn *insn, const nir_value *result)
{
   // With a fresh slot, a load at 10 first used at 20 opens run 1 with limit 20. A load at 15
   // first used at 18 joins it and lowers the limit to 18. A load at 18 is no longer below the
   // limit and opens run 2. Accesses of the kind through other handles lower the limit too, which
   // can only split groups further.
   nir_nonuniform_slot &slot = st->slots[slot_of(kind)];
   const uint32_t u = first_use_index(result);
   if (insn->instr_num < slot.limit) {
      slot.limit = std::min(slot.limit, u);
   } else {
      slot.counter++;
      slot.limit = u;
   }
   return slot.counter;
}

void add_member(nonuniform_state *st, const nir_nonuniform_group_key &key, nir_value *const *handles,
                const nir_nonuniform_member &member)
{
   util_hashmap_entry *e = util_hashmap_search(st->groups, &key);
   nir_nonuniform_group *g;
   if (e) {
      g = (nir_nonuniform_group *)e->data;
   } else {
      g = (nir_nonuniform_group *)memctx_zalloc(st->mem_ctx, sizeof(nir_nonuniform_group));
      if (!g)
         util_alloc_abort("nir_lower_nonuniform");
      g->key = key;
      g->handles[0] = handles[0];
      g->handles[1] = handles[1];
      util_growarray_init(&g->members, st->mem_ctx);
      // The map keeps a pointer to the key, so it must be the copy inside the group; the caller's
      // key is a temporary.
      if (!util_hashmap_insert(st->groups, &g->key, g))
         util_alloc_abort("nir_lower_nonuniform");
   }
   if (!util_growarray_append(&g->members, member))
      util_alloc_abort("nir_lower_nonuniform");
}

nir_nonuniform_group_key make_key(nir_insn *insn, uint32_t counter, uint32_t kind,
                                  nir_value *const *handles, unsigned n, bool own_group)
{
   // Zeroed as a whole because key_hash and key_equal work on the raw bytes of the struct.
   nir_nonuniform_group_key k = {};
   k.words[0] = insn->block->block_num;
   k.words[1] = counter;
   k.words[2] = n;
   // The number of the producing instruction stands for the handle value. Derefs of different
   // arrays with the same index value can thus share a group, which is fine because the loop only
   // makes the index uniform and each member keeps its own array.
   k.words[3] = nir_value_producer(handles[0])->instr_num;
   k.words[4] = n > 1 ? nir_value_producer(handles[1])->instr_num : 0;
   // Each kind has its own counter, so equal counters of two kinds must not make their keys equal.
   k.words[5] = kind;
   // The instruction's own number makes the key unique, which keeps an access that may not be
   // reordered alone in its loop.
   k.words[6] = own_group ? insn->instr_num : 0;
   return k;
}

void reset_slots(nonuniform_state *st, std::initializer_list<uint32_t> kinds)
{
   // The next access of these kinds fails the limit test in group_counter and opens a new group,
   // so no member is moved across the current instruction.
   for (uint32_t kind : kinds)
      st->slots[slot_of(kind)].limit = 0;
}

// ---- Texture instructions ------------------------------------------------------------------

bool is_texture_source(uint32_t kind)
{
   return kind == nir_tex_src_texture_deref || kind == nir_tex_src_texture_offset ||
          kind == nir_tex_src_texture_handle || kind == nir_tex_src_texture_heap_offset ||
          kind == nir_tex_src_texture_2_deref;
}

bool is_sampler_source(uint32_t kind)
{
   return kind == nir_tex_src_sampler_deref || kind == nir_tex_src_sampler_offset ||
          kind == nir_tex_src_sampler_handle || kind == nir_tex_src_sampler_heap_offset ||
          kind == nir_tex_src_sampler_2_deref;
}

bool collect_tex(nonuniform_state *st, nir_tex_insn *tex)
{
   const uint32_t types = st->options->types;
   uint32_t kind = 0;
   // The size, level and sample queries depend on the texture flag alone, and lod_bias on the
   // sampler flag alone. For the rest the texture kind wins over the offset kind, but a divergent
   // offset can still be picked up below as a handle.
   switch (tex->op) {
   case nir_texop_txs:
   case nir_texop_query_levels:
   case nir_texop_texture_samples:
      if (tex->texture_non_uniform)
         kind = nir_nonuniform_texture_query;
      break;
   case nir_texop_lod_bias:
      if (tex->sampler_non_uniform)
         kind = nir_nonuniform_texture_query;
      break;
   default:
      if ((tex->texture_non_uniform || tex->sampler_non_uniform) && (types & nir_nonuniform_texture))
         kind = nir_nonuniform_texture;
      else if (tex->offset_non_uniform && (types & nir_nonuniform_tex_offset))
         kind = nir_nonuniform_tex_offset;
      break;
   }
   if (!kind || !(types & kind))
      return false;

   nir_operand *ops[2] = {};
   nir_value *handles[2] = {};
   unsigned n = 0;
   for (unsigned i = 0; i < tex->num_srcs && n < 2; i++) {
      const uint32_t src_kind = tex->src[i].src_type;
      const bool wanted = (is_texture_source(src_kind) && tex->texture_non_uniform) ||
                          (is_sampler_source(src_kind) && tex->sampler_non_uniform) ||
                          (src_kind == nir_tex_src_offset && tex->offset_non_uniform &&
                           (types & nir_nonuniform_tex_offset));
      if (!wanted || (st->options->tex_src_filter &&
                      !st->options->tex_src_filter(tex, i, st->options->callback_data)))
         continue;
      // A null here means that the source is uniform already; it takes no handle slot, so ops and
      // handles stay packed from index 0.
      nir_value *h = handle_value(&tex->src[i].src);
      if (!h)
         continue;
      ops[n] = &tex->src[i].src;
      handles[n++] = h;
   }
   // Cleared only after the loop above has read the flags, and also when no source turned out to
   // need a loop.
   tex->texture_non_uniform = tex->sampler_non_uniform = tex->offset_non_uniform = 0;
   if (!n)
      return false;
   const uint32_t counter = group_counter(st, kind, &tex->insn, &tex->def);
   add_member(st, make_key(&tex->insn, counter, kind, handles, n, false), handles,
              {{ops[0], ops[1]}});
   return true;
}

// ---- Building the loops --------------------------------------------------------------------

nir_value *uniform_handle(nir_build_ctx *b, nir_value *handle, uint32_t mask, nir_value **equal)
{
   // Starts as the divergent handle and has one component after another replaced. Components
   // outside the mask keep their divergent value and take no part in the comparison.
   nir_value *uniform = handle;
   for (unsigned c = 0; c < handle->num_components; c++) {
      if (!(mask & (1u << c)))
         continue;
      nir_value *comp = nir_builder_channel_of(b, handle, c);
      nir_intrinsic_insn *first = nir_intrinsic_alloc(b->shader, nir_intrinsic_read_first_invocation);
      first->num_components = 1;
      first->src[0].value = comp;
      nir_value_setup(&first->insn, &first->def, 1, handle->bit_size);
      nir_builder_emit_instr(b, &first->insn);
      if (handle->num_components == 1) {
         uniform = &first->def;
      } else {
         // Rebuilds the vector with component c taken from the first active invocation and the
         // others from the result so far. In a two-component handle, c = 1 keeps the uniform
         // component 0 of the round before.
         nir_scalar_pick picks[16];
         for (unsigned k = 0; k < handle->num_components; k++)
            picks[k] = k == c ? nir_scalar_pick{&first->def, 0} : nir_scalar_pick{uniform, k};
         uniform = nir_builder_vec_from_scalars(b, picks, handle->num_components);
      }
      *equal = nir_builder_alu_2src(b, nir_op_iand, *equal,
                                    nir_builder_alu_2src(b, nir_op_ieq, &first->def, comp));
   }
   return uniform;
}

// Replaces a plain handle by the uniform value, and an array deref by a new one with the same
// parent and the uniform index. The old deref is left as it is, since other instructions may use
// it.
void point_at(nir_build_ctx *b, nir_operand *op, nir_value *uniform)
{
   nir_value *to = uniform;
   if (nir_deref_insn *d = nir_value_deref(op->value)) {
      nir_deref_insn *nd = nir_deref_alloc(b->shader, nir_deref_type_array);
      nd->modes = d->modes;
      nd->type = d->type;
      nd->parent.value = d->parent.value;
      nd->arr.index.value = uniform;
      nd->arr.in_bounds = d->arr.in_bounds;
      nir_value_setup(&nd->insn, &nd->def, d->def.num_components, d->def.bit_size);
      nir_builder_emit_instr(b, &nd->insn);
      to = &nd->def;
   }
   // The use ring belongs to the value, so the operand must leave the old ring before its value
   // changes and join the new one afterwards.
   nir_operand_unlink_use(op);
   op->value = to;
   nir_operand_link_use(op);
}

nir_insn *member_insn(const nir_nonuniform_member &m)
{
   return nir_operand_parent_insn(m.handle[0]);
}

void build_group(nir_func_body *impl, const nonuniform_state *st, nir_nonuniform_group *g)
{
   const uint32_t count = util_growarray_count<nir_nonuniform_member>(&g->members);
   // Members were appended in walk order, so this is the last in the block. A loop placed after it
   // has the sources of every member available and still precedes the uses of their results.
   nir_insn *last = member_insn(*util_growarray_element<nir_nonuniform_member>(&g->members, count - 1));
   nir_build_ctx b = nir_builder_at(impl, nir_insert_after_instr, last);
   nir_builder_open_loop(&b);
   // The neutral start for the AND over all compared components of both handles.
   nir_value *equal = nir_builder_imm_int(&b, 1, 1);
   nir_value *uniform[2] = {};
   const nir_nonuniform_member &lm = *util_growarray_element<nir_nonuniform_member>(&g->members, count - 1);
   for (unsigned h = 0; h < 2 && g->handles[h]; h++) {
      // Texture and sampler may be selected by one value; a second read and comparison would add
      // nothing.
      if (h == 1 && g->handles[1] == g->handles[0]) {
         uniform[1] = uniform[0];
         continue;
      }
      uint32_t mask = st->options->handle_mask_callback
                         ? st->options->handle_mask_callback(lm.handle[h], st->options->callback_data)
                         : ~0u;
      // Drops mask bits beyond the handle's size: for two components, ~0u becomes 3.
      mask &= (1u << g->handles[h]->num_components) - 1;
      uniform[h] = uniform_handle(&b, g->handles[h], mask, &equal);
   }
   nir_if_node *nif = nir_builder_open_if(&b, equal);
   // At least one invocation takes this branch in every round, because the first active one always
   // equals its own handle. That is also why the loop ends.
   nif->control = nir_selection_control_divergent_always_taken;
   for (uint32_t i = 0; i < count; i++) {
      const nir_nonuniform_member &m = *util_growarray_element<nir_nonuniform_member>(&g->members, i);
      for (unsigned h = 0; h < 2; h++)
         if (m.handle[h])
            point_at(&b, m.handle[h], uniform[h]);
      nir_insn *insn = member_insn(m);
      // The operands are rewritten first, so that a rebuilt deref lands in front of its access.
      // Advancing the cursor past the moved instruction keeps the members in their original order.
      nir_instr_move_to_cursor(b.cursor.kind, b.cursor.target, insn);
      b.cursor = {nir_insert_after_instr, insn};
   }
   // The only exit of the loop, in the same branch as the accesses, so their results dominate the
   // code after the loop and need no phis.
   nir_builder_emit_instr(&b, &nir_jump_alloc(b.shader, nir_jump_break)->insn);
   nir_builder_close_if(&b, nif);
   nir_builder_close_loop(&b, nullptr);
}

uint32_t key_hash(const void *key)
{
   return XXH32(key, sizeof(nir_nonuniform_group_key), 0);
}

bool key_equal(const void *a, const void *b)
{
   return memcmp(a, b, sizeof(nir_nonuniform_group_key)) == 0;
}

} // namespace

uint32_t nir_nonuniform_key_hash(const void *key)
{
   return key_hash(key);
}

bool nir_nonuniform_key_equal(const void *a, const void *b)
{
   return key_equal(a, b);
}

// Takes one intrinsic access into a group and tells whether it will get a loop. state must point
// to a nonuniform_state, and kind must be a single bit.
bool nir_nonuniform_collect(void *state, nir_intrinsic_insn *in, unsigned handle, uint32_t kind)
{
   auto *st = (nonuniform_state *)state;
   if (!nir_intrinsic_has_access(in) || !(nir_intrinsic_access(in) & ACCESS_NON_UNIFORM))
      return false;
   // The mark goes even if the handle proves constant below, as the access is uniform in that
   // case.
   nir_intrinsic_set_access(in, nir_intrinsic_access(in) & ~(uint32_t)ACCESS_NON_UNIFORM);
   nir_value *h = handle_value(&in->src[handle]);
   if (!h)
      return false;
   // An access that may not be reordered skips the limit logic: it neither starts a run nor lowers
   // the limit, and own_group sets it apart.
   const bool reorder = nir_intrinsic_may_reorder(in);
   uint32_t counter = st->slots[slot_of(kind)].counter;
   if (reorder)
      counter = group_counter(st, kind, &in->insn,
                              nir_intrinsic_table[in->intrinsic].has_dest ? &in->def : nullptr);
   nir_value *handles[2] = {h, nullptr};
   add_member(st, make_key(&in->insn, counter, kind, handles, 1, !reorder), handles,
              {{&in->src[handle], nullptr}});
   return true;
}

bool nir_impl_lower_nonuniform_access(nir_func_body *impl, const nir_nonuniform_options *options)
{
   nonuniform_state st = {};
   st.options = options;
   st.mem_ctx = memctx_create(nullptr);
   st.groups = util_hashmap_create(st.mem_ctx, nir_nonuniform_key_hash, nir_nonuniform_key_equal);
   // Keys and limits are built from these numbers, so they must be valid before the walk starts.
   nir_impl_ensure_metadata(impl, nir_md_block_numbers | nir_md_instr_numbers);
   bool progress = false;
   for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
      for (nir_insn *insn = nir_block_first_insn(block); insn; insn = nir_insn_next(insn)) {
         if (insn->kind == nir_insn_tex) {
            if (options->types & (nir_nonuniform_texture | nir_nonuniform_tex_offset |
                                  nir_nonuniform_texture_query))
               progress |= collect_tex(&st, nir_insn_as_tex(insn));
            continue;
         }
         if (insn->kind == nir_insn_call || insn->kind == nir_insn_cmat_call) {
            // The callee may write memory or end invocations. Kinds not listed, such as uniform
            // buffers and size queries, keep their run across the call.
            reset_slots(&st, {nir_nonuniform_ssbo, nir_nonuniform_texture, nir_nonuniform_image});
            continue;
         }
         if (insn->kind != nir_insn_intrinsic)
            continue;
         nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
         switch (in->intrinsic) {
         case nir_intrinsic_barrier:
         case nir_intrinsic_demote:
         case nir_intrinsic_demote_if:
            // Texture runs go on across these, unlike across the terminate intrinsics below.
            reset_slots(&st, {nir_nonuniform_ssbo, nir_nonuniform_image});
            continue;
         case nir_intrinsic_terminate:
         case nir_intrinsic_terminate_if:
            reset_slots(&st, {nir_nonuniform_ssbo, nir_nonuniform_texture, nir_nonuniform_image});
            continue;
         default: break;
         }
         unsigned handle;
         const uint32_t kind = intrinsic_kind(in->intrinsic, &handle);
         // An unrelated intrinsic has kind 0 and drops out here, before slot_of could see it.
         if (kind & options->types)
            progress |= nir_nonuniform_collect(&st, in, handle, kind);
      }
   }
   // Loops are built only after the walk is over, since they insert control flow into the blocks
   // being walked and move instructions away from their numbered places.
   util_hashmap_foreach(st.groups, e) build_group(impl, &st, (nir_nonuniform_group *)e->data);
   // The map, the groups and their member arrays were all created on this context and go with it.
   memctx_free(st.mem_ctx);
   return nir_impl_settle_metadata(progress, impl, nir_md_none);
}

bool nir_pass_lower_nonuniform_access(nir_shader_ir *shader, const nir_nonuniform_options *options)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      // A function without a body has nothing to lower.
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (impl)
         progress |= nir_impl_lower_nonuniform_access(impl, options);
   }
   return progress;
}
