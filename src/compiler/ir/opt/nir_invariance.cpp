// Invariance propagation: every computation that can reach an invariant output, directly or
// through memory, becomes exact. A backward walk over each body grows one set of values and
// variables known to feed an invariant result, together with per-mode flags that say which
// stores to memory matter, until a walk adds nothing.
#include <cstring>

#include "compiler/ir/nir_deref.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/opt/nir_opt.h"
#include "util/containers/hash_set.h"
#include "util/mem/alloc_fail.h"

namespace {

// Mode flags: one byte per bit of the variable modes.
constexpr unsigned MODE_SLOTS = 26;
// Any store to the mode matters, whichever variable it goes through. Set when an invariant value
// came through a pointer whose variable is unknown, or out of an image that is not IMAGE_DIM_BUF.
constexpr uint8_t STORES_MATTER = 0x1;
// Stores through variables for which var_may_alias holds matter, so a restrict ssbo variable is
// left out.
constexpr uint8_t ALIASING_STORES_MATTER = 0x2;
// Stores through a deref without a known variable matter, since such a pointer may hit a tracked
// variable. Writes to images other than IMAGE_DIM_BUF test this bit too.
constexpr uint8_t TRACKED_STORES_MATTER = 0x4;
constexpr uint32_t IMAGE_DIM_BUF = 5;

// The flag byte of a mode bit: ssbo and global memory share one.
unsigned mode_slot(unsigned bit)
{
   // Sharing a slot means a load through a global pointer also makes ssbo stores matter, and the
   // reverse, as both can name the same memory.
   const uint32_t mode = 1u << bit;
   return mode == nir_var_mem_global ? (unsigned)__builtin_ctz(nir_var_mem_ssbo) : bit;
}

template <typename F>
void foreach_mode_bit(uint32_t modes, F f)
{
   // Bits at MODE_SLOTS and above are masked off so that a slot never runs past the flag array. A
   // mask holding both ssbo and global calls f twice with the same slot, which is harmless because
   // the callers only OR.
   for (uint32_t m = modes & ((1u << MODE_SLOTS) - 1); m; m &= m - 1)
      f(mode_slot((unsigned)__builtin_ctz(m)));
}

void set_mode_flags(uint8_t *flags, uint32_t modes, uint8_t bits)
{
   foreach_mode_bit(modes, [&](unsigned s) { flags[s] |= bits; });
}

// Union of the flags over the modes: a pointer that may be in several modes matters as soon as one
// of them does.
uint8_t mode_flags_of(const uint8_t *flags, uint32_t modes)
{
   uint8_t r = 0;
   foreach_mode_bit(modes, [&](unsigned s) { r |= flags[s]; });
   return r;
}

bool var_may_alias(const nir_variable *var)
{
   // Only ssbo variables without restrict and shared variables marked as aliasing blocks can
   // overlap another variable here; variables of other modes are tracked by identity alone.
   const uint32_t mode = nir_var_mode(&var->data);
   if (mode == nir_var_mem_ssbo)
      return !(var->data.access & ACCESS_RESTRICT);
   return mode == nir_var_mem_shared && (var->data.layout_flags & NIR_VAR_SHARED_BLOCK_ALIAS);
}

bool var_invariant(const nir_variable *var)
{
   return var->data.mode_word & NIR_VAR_INVARIANT;
}

// The variable a deref chain starts at, or null when it starts at a cast of a pointer value or
// at a variable deref without a variable.
nir_variable *deref_variable(nir_deref_insn *deref)
{
   for (nir_deref_insn *d = deref; d;) {
      if (d->deref_type == nir_deref_type_var)
         return d->var;
      nir_deref_insn *parent = nir_deref_parent(d);
      if (!parent)
         return nullptr;
      d = parent;
   }
   return nullptr;
}

bool set_has(util_hashset *set, const void *p)
{
   return util_hashset_search(set, p) != nullptr;
}

// State of one backward walk. The set and the flags belong to the pass and persist from walk to
// walk, while the two booleans start false each time.
struct invariance_walk {
   util_hashset *set;
   uint8_t *flags;
   bool grew;       // this walk added to the set or changed a flag
   bool exactified; // an instruction's float controls changed
};

// Adds a value or variable; both kinds share the pointer-keyed set. Null is ignored, so callers
// can pass optional operands unchecked.
void add(invariance_walk &w, const void *p)
{
   if (!p)
      return;
   bool found = false;
   if (!util_hashset_search_or_add(w.set, p, &found))
      util_alloc_abort("nir_invariance");
   w.grew |= !found;
}

// nir_invariance_track_load does not report whether it changed anything, so the flags and the
// entry count are compared before and after. Missing a change here could end the fixed point too
// early.
void track_load(invariance_walk &w, nir_deref_insn *deref)
{
   uint8_t before[MODE_SLOTS];
   memcpy(before, w.flags, sizeof(before));
   const uint32_t entries = w.set->entries;
   nir_invariance_track_load(deref, w.set, w.flags);
   w.grew |= entries != w.set->entries || memcmp(before, w.flags, sizeof(before)) != 0;
}

// Growth is judged on the union over the modes, which is exact for the single mode that each
// caller passes.
void set_flags(invariance_walk &w, uint32_t modes, uint8_t bits)
{
   const uint8_t before = mode_flags_of(w.flags, modes);
   set_mode_flags(w.flags, modes, bits);
   w.grew |= (before | bits) != before;
}

bool image_memory_matters(const nir_intrinsic_insn *in, const uint8_t *flags)
{
   // An IMAGE_DIM_BUF image is backed by buffer memory, so it follows the ssbo and global flags.
   // The tracked bit alone does not count: after a load from a restrict ssbo variable only that
   // bit is set, and writes to such images stay out.
   if (nir_intrinsic_has_image_dim(in) && nir_intrinsic_image_dim(in) == IMAGE_DIM_BUF)
      return mode_flags_of(flags, nir_var_mem_ssbo | nir_var_mem_global) &
             (STORES_MATTER | ALIASING_STORES_MATTER);
   return mode_flags_of(flags, nir_var_image) & TRACKED_STORES_MATTER;
}

void make_exact(invariance_walk &w, nir_insn *insn)
{
   if (insn->kind == nir_insn_alu) {
      nir_alu_insn *alu = nir_insn_as_alu(insn);
      // The opcode's mask limits the exact bits to those the operation supports; for an opcode
      // with none of them nothing is set and no change is recorded.
      const uint8_t add_bits = (uint8_t)((FP_MATH_EXACT & nir_alu_op_table[alu->op].fp_math_ctrl_mask)
                                         << NIR_ALU_FP_MATH_SHIFT);
      w.exactified |= (alu->flags | add_bits) != alu->flags;
      alu->flags |= add_bits;
   } else if (insn->kind == nir_insn_intrinsic) {
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
      // Intrinsics without float controls have nothing to mark, but their operands are still
      // followed by the caller.
      if (!nir_intrinsic_has_fp_math_ctrl(in))
         return;
      const uint32_t old = nir_intrinsic_fp_math_ctrl(in);
      w.exactified |= (old | FP_MATH_EXACT) != old;
      nir_intrinsic_set_fp_math_ctrl(in, old | FP_MATH_EXACT);
   }
}

void add_enclosing_conditions(invariance_walk &w, nir_bblock *block)
{
   // Climbs from the block to the function and collects the condition of each if on the way. Loops
   // carry no condition of their own; a break guarded by an if is covered by that if.
   for (nir_cf_item *node = block->cf.parent; node && node->kind != nir_cf_function;
        node = node->parent)
      if (node->kind == nir_cf_if)
         add(w, nir_cf_as_if(node)->condition.value);
}

void visit_invariant_result(invariance_walk &w, nir_insn *insn)
{
   // Being exact is not enough on its own: the result is only invariant if its inputs are, so the
   // operands join the set and are handled when the walk reaches their definitions.
   make_exact(w, insn);
   nir_foreach_operand(insn, [&](nir_operand *op) { add(w, op->value); });
   if (insn->kind == nir_insn_intrinsic) {
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
      if (nir_image_intrinsic_touches(in->intrinsic, nir_image_read)) {
         if (nir_intrinsic_has_image_dim(in) && nir_intrinsic_image_dim(in) == IMAGE_DIM_BUF)
            set_flags(w, nir_var_mem_ssbo, ALIASING_STORES_MATTER | TRACKED_STORES_MATTER);
         else
            set_flags(w, nir_var_image,
                      STORES_MATTER | ALIASING_STORES_MATTER | TRACKED_STORES_MATTER);
      }
   }
   // A phi's result also depends on which predecessor ran. For a phi after an if, the predecessors
   // lie inside the two branches, so climbing from them finds the condition that chose between the
   // values.
   if (insn->kind == nir_insn_phi) {
      nir_phi_insn *phi = nir_insn_as_phi(insn);
      for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l))
         add_enclosing_conditions(w, nir_link_owner<nir_phi_source>(l)->pred);
   }
}

void visit(invariance_walk &w, nir_insn *insn)
{
   // Stores are judged by the memory they write, as they have no result that could be in the set.
   // The result test further down then handles whatever defines a value, so an atomic can go
   // through both.
   if (insn->kind == nir_insn_intrinsic) {
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
      switch (in->intrinsic) {
      case nir_intrinsic_store_deref:
         // Operand 0 is the destination and operand 1 the stored value, which now feeds an
         // invariant result.
         if (nir_invariance_store_matters(nir_value_deref(in->src[0].value), w.set, w.flags))
            add(w, in->src[1].value);
         break;
      case nir_intrinsic_copy_deref:
         // A copy has no value to add, so its source is treated as an invariant load, which makes
         // earlier stores to that source matter.
         if (nir_invariance_store_matters(nir_value_deref(in->src[0].value), w.set, w.flags))
            track_load(w, nir_value_deref(in->src[1].value));
         break;
      case nir_intrinsic_load_deref:
         // Links a needed value to the memory behind it. The deref operand itself is added below
         // with the other operands, so array indices in the chain become invariant too.
         if (set_has(w.set, &in->def))
            track_load(w, nir_value_deref(in->src[0].value));
         break;
      default:
         if (nir_image_intrinsic_touches(in->intrinsic, nir_image_write) &&
             image_memory_matters(in, w.flags)) {
            // Operand 3 holds the data of image stores and atomics; a fifth operand, such as the
            // second data value of a swap, is added when the intrinsic has one.
            add(w, in->src[3].value);
            if (nir_intrinsic_table[in->intrinsic].num_srcs > 4)
               add(w, in->src[4].value);
         }
         break;
      }
   }
   const nir_value *result = nir_instr_result(insn);
   if (result && set_has(w.set, result))
      visit_invariant_result(w, insn);
}

nir_bblock *last_block(nir_func_body *impl)
{
   // The body must not be empty, which the pass checks before it starts a walk.
   return nir_cf_node_trailing_block(nir_cf_from_link(nir_seq_list_last(&impl->body)));
}

// Repeats the walk until one adds nothing. Going backward meets uses before definitions: with x =
// a * b stored to an invariant output, the store adds x, then the multiply becomes exact and adds
// a and b, all in one walk. Loop phis and stores placed after a load need another walk. It ends
// because the set and flags only grow and both are bounded.
bool propagate_in_body(nir_func_body *impl, util_hashset *set, uint8_t *flags)
{
   bool exactified = false;
   for (;;) {
      invariance_walk w = {set, flags, false, false};
      for (nir_bblock *b = last_block(impl); b; b = nir_block_walk_prev(b))
         for (nir_insn *insn = nir_block_last_insn(b); insn; insn = nir_insn_prev(insn))
            visit(w, insn);
      exactified |= w.exactified;
      if (!w.grew)
         return exactified;
   }
}

void seed_invariant_vars(const nir_seq_list *vars, uint8_t *flags)
{
   for (nir_seq_link *l = nir_seq_list_first(vars); l; l = nir_seq_link_next(l)) {
      const nir_variable *var = nir_link_owner<nir_variable>(l);
      // Variables declared invariant are not put in the set, since nir_invariance_store_matters
      // recognises them by their own bit. The flag is needed for stores through pointers that may
      // reach them.
      if (var_invariant(var))
         set_mode_flags(flags, nir_var_mode(&var->data), TRACKED_STORES_MATTER);
   }
}

bool position_like_location(int32_t location)
{
   // The location is only meaningful as an output slot, so the caller tests the mode first.
   switch (location) {
   case VARYING_SLOT_POS:
   case VARYING_SLOT_PSIZ:
   case VARYING_SLOT_CLIP_DIST0:
   case VARYING_SLOT_CLIP_DIST1:
   case VARYING_SLOT_CULL_DIST0:
   case VARYING_SLOT_CULL_DIST1:
   case VARYING_SLOT_TESS_LEVEL_OUTER:
   case VARYING_SLOT_TESS_LEVEL_INNER: return true;
   default: return false;
   }
}

} // namespace

void nir_invariance_track_load(nir_deref_insn *deref, util_hashset *invariant,
                               uint8_t *mode_flags)
{
   nir_variable *var = deref_variable(deref);
   // With the variable unknown, the load may have read anything in the deref's modes, so every
   // store to them has to count.
   if (!var) {
      set_mode_flags(mode_flags, deref->modes,
                     STORES_MATTER | ALIASING_STORES_MATTER | TRACKED_STORES_MATTER);
      return;
   }
   // A read-only variable is not tracked, as there are no stores through it to follow.
   if (var->data.access & ACCESS_NON_WRITEABLE)
      return;
   if (!util_hashset_add(invariant, var))
      util_alloc_abort("nir_invariance");
   set_mode_flags(mode_flags, nir_var_mode(&var->data),
                  var_may_alias(var) ? ALIASING_STORES_MATTER | TRACKED_STORES_MATTER
                                     : TRACKED_STORES_MATTER);
}

// The counterpart of nir_invariance_track_load: loads record what was read, and this tells whether
// a store could have produced it. The broad flag is tested first, then the case without a
// variable, and last the variable's own identity.
bool nir_invariance_store_matters(nir_deref_insn *deref, util_hashset *invariant,
                                  const uint8_t *mode_flags)
{
   nir_variable *var = deref_variable(deref);
   const uint8_t f = mode_flags_of(mode_flags, var ? nir_var_mode(&var->data) : deref->modes);
   if (f & STORES_MATTER)
      return true;
   if (!var)
      return f & TRACKED_STORES_MATTER;
   return (var_may_alias(var) && (f & ALIASING_STORES_MATTER)) || var_invariant(var) ||
          util_hashset_search(invariant, var);
}

bool nir_image_intrinsic_touches(uint32_t intrinsic, nir_image_direction direction)
{
   // Atomics read and write, so they answer true for both directions; loads and stores answer for
   // one, and other intrinsics for neither.
   switch (intrinsic) {
   case nir_intrinsic_image_atomic:
   case nir_intrinsic_image_atomic_swap:
   case nir_intrinsic_image_deref_atomic:
   case nir_intrinsic_image_deref_atomic_swap:
   case nir_intrinsic_bindless_image_atomic:
   case nir_intrinsic_bindless_image_atomic_swap:
   case nir_intrinsic_image_heap_atomic:
   case nir_intrinsic_image_heap_atomic_swap: return true;
   case nir_intrinsic_image_load:
   case nir_intrinsic_image_sparse_load:
   case nir_intrinsic_image_samples_identical:
   case nir_intrinsic_image_deref_load:
   case nir_intrinsic_image_deref_sparse_load:
   case nir_intrinsic_image_deref_samples_identical:
   case nir_intrinsic_bindless_image_load:
   case nir_intrinsic_bindless_image_sparse_load:
   case nir_intrinsic_bindless_image_samples_identical:
   case nir_intrinsic_image_heap_load:
   case nir_intrinsic_image_heap_sparse_load:
   case nir_intrinsic_image_heap_samples_identical: return direction == nir_image_read;
   case nir_intrinsic_image_store:
   case nir_intrinsic_image_deref_store:
   case nir_intrinsic_bindless_image_store:
   case nir_intrinsic_image_heap_store: return direction == nir_image_write;
   default: return false;
   }
}

bool nir_pass_propagate_invariance(nir_shader_ir *shader, bool position_is_invariant)
{
   util_hashset set;
   util_hashset_init_pointer_keyed(&set, nullptr);
   // Outputs already declared invariant are skipped because their own bit makes their stores
   // matter. Fragment shaders are excluded from this seeding.
   if (position_is_invariant && shader->info.stage != ZORN_SHADER_FRAGMENT) {
      for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
         nir_variable *var = nir_link_owner<nir_variable>(l);
         if (nir_var_mode(&var->data) == nir_var_shader_out && !var_invariant(var) &&
             position_like_location(var->data.location) && !util_hashset_add(&set, var))
            util_alloc_abort("nir_invariance");
      }
   }
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl || nir_seq_list_is_empty(&impl->body))
         continue;
      // The flags start afresh for each body, whereas the set carries over to the bodies that
      // follow.
      uint8_t flags[MODE_SLOTS] = {};
      seed_invariant_vars(&shader->variables, flags);
      seed_invariant_vars(&impl->locals, flags);
      // Nothing known invariant and no store that matters: a walk would find nothing to add.
      static const uint8_t none[MODE_SLOTS] = {};
      const bool seeded = set.entries || memcmp(flags, none, sizeof(flags));
      const bool changed = seeded && propagate_in_body(impl, &set, flags);
      // Only float-control bits change and no instruction is added, moved or removed, so
      // control-flow metadata and live values remain valid.
      progress |= nir_impl_settle_metadata(changed, impl, nir_md_cfg_kept | nir_md_live_values);
   }
   util_hashset_fini(&set, nullptr);
   return progress;
}
