// Constant folding of intrinsics (derivatives, votes and broadcasts of constants, conditional
// discards, constant data and constant variables, constant IO offsets) and of texture
// instructions' constant operands.
#include <cmath>
#include <cstring>

#include "compiler/ir/nir_deref.h"
#include "compiler/ir/opt/nir_fold.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/opt/nir_io_operands.h"
#include "util/mem/memctx.h"

namespace {

// Emits a constant of n components at the cursor and returns its value, or null when the
// allocation fails. With a null s the slots keep what the allocation put there; the ballot fold
// counts on that being zero.
nir_value *emit_const(nir_build_ctx *b, unsigned n, unsigned bit_size, const nir_const_slot *s)
{
   nir_load_const_insn *c = nir_load_const_alloc(b->shader, n, bit_size);
   if (!c)
      return nullptr;
   if (s)
      memcpy(c->value, s, n * sizeof(nir_const_slot));
   nir_builder_emit_instr(b, &c->insn);
   return &c->def;
}

// Turns a failed allocation into "unchanged", so the callers hand the runner a value or one of its
// result codes and the original instruction stays in place.
nir_value *result_or_unchanged(nir_value *v)
{
   return v ? v : NIR_INSTR_UNCHANGED;
}

// A 1-bit constant. The slot is cleared before its byte is written, so no stray bits remain in the
// rest of it.
nir_value *bool_const(nir_build_ctx *b, bool value)
{
   nir_const_slot s = {};
   s.u8 = value;
   return result_or_unchanged(emit_const(b, 1, 1, &s));
}

// A constant is equal in every invocation, so the difference of a finite one is 0. An infinity or
// NaN gives NaN, since inf - inf is NaN. Components are read at the source's bit size and written
// at the result's, which may differ.
nir_value *fold_derivative(nir_build_ctx *b, nir_intrinsic_insn *in, const nir_const_slot *src)
{
   const unsigned bits = in->src[0].value->bit_size;
   nir_const_slot out[16] = {};
   for (unsigned c = 0; c < in->def.num_components; c++) {
      const double v = nir_const_value_to_double(src[c], bits);
      out[c] = nir_const_value_make_float(std::isfinite(v) ? 0.0 : NAN, in->def.bit_size);
   }
   return result_or_unchanged(emit_const(b, in->def.num_components, in->def.bit_size, out));
}

// Folds a mask whose bits all agree, for then the answer is the same in every invocation. A mixed
// mask such as {0xffffffff, 0, 0, 0} depends on which invocation asks and is left.
nir_value *fold_inverse_ballot(nir_build_ctx *b, nir_intrinsic_insn *in,
                               const nir_const_slot *src)
{
   const nir_value *v = in->src[0].value;
   // A shift by 64 is undefined in C++, so the 64-bit mask is written out; for 32 bits the shift
   // gives 0xffffffff.
   const uint64_t ones = v->bit_size >= 64 ? ~uint64_t(0) : (uint64_t(1) << v->bit_size) - 1;
   bool all_ones = true, all_zero = true;
   for (unsigned c = 0; c < v->num_components; c++) {
      const uint64_t bits = nir_const_slot_zext(src[c], v->bit_size);
      all_ones &= bits == ones;
      all_zero &= bits == 0;
   }
   if (!all_ones && !all_zero)
      return NIR_INSTR_UNCHANGED;
   return bool_const(b, all_ones);
}

// A true condition emits the unconditional demote or terminate at the cursor before the original
// goes; a false one emits nothing. The original is removed either way, and it has no result to
// replace.
nir_value *fold_conditional_discard(nir_build_ctx *b, nir_intrinsic_insn *in,
                                    const nir_const_slot *cond)
{
   if (nir_const_slot_zext(cond[0], in->src[0].value->bit_size)) {
      const uint32_t id = in->intrinsic == nir_intrinsic_demote_if ? nir_intrinsic_demote
                                                                   : nir_intrinsic_terminate;
      nir_builder_emit_instr(b, &nir_intrinsic_alloc(b->shader, id)->insn);
   }
   return NIR_INSTR_REMOVE;
}

// A load of the shader's constant data at a constant offset. The bytes read must lie inside
// both the load's range and the data the shader holds; a read outside the range is undefined,
// and so is a read that the data does not cover.
nir_value *fold_load_constant(nir_build_ctx *b, nir_intrinsic_insn *in, nir_fold_state *state)
{
   state->saw_load_constant = true;
   const nir_const_slot *off = nir_value_constant_slots(in->src[0].value);
   if (!off) {
      // Tells the pass that a load still reads the constant data, which keeps it from freeing the
      // data after the run.
      state->load_constant_left = true;
      return NIR_INSTR_UNCHANGED;
   }
   uint64_t offset = nir_const_slot_zext(off[0], in->src[0].value->bit_size);
   const uint64_t range = nir_intrinsic_range(in);
   const uint64_t base = nir_intrinsic_base(in);
   const unsigned n = in->def.num_components, bits = in->def.bit_size;
   // A 1-bit component occupies a whole byte in the data; 1 / 8 would give zero bytes.
   const unsigned bytes = bits == 1 ? 1 : bits / 8;
   // End of the bytes that will be read, cut at the end of the range. When offset is past the
   // range, range - offset wraps to a huge number, but the test below checks offset >= range
   // first, so that value of last is not used.
   const uint64_t last = base + offset + std::min<uint64_t>(uint64_t(n) * bytes, range - offset);
   if (offset >= range || last > b->shader->constant_data_size) {
      // The load is replaced here as well, so load_constant_left stays unset and the data may
      // still be freed.
      nir_undef_insn *u = nir_undef_alloc(b->shader, n, bits);
      nir_builder_emit_at_impl_top(b, &u->insn);
      return &u->def;
   }
   nir_const_slot out[16] = {};
   const auto *data = (const uint8_t *)b->shader->constant_data;
   // Copies one component at a time and stops at the end of the range; bytes past it stay zero.
   // With range 10, offset 4 and two 32-bit components, the first takes 4 bytes, the second takes
   // min(4, 10 - 8) = 2, and last was base + 10.
   for (unsigned c = 0; c < n && offset < range; c++) {
      const uint64_t take = std::min<uint64_t>(bytes, range - offset);
      memcpy(&out[c], data + base + offset, take);
      offset += take;
   }
   nir_value *v = emit_const(b, n, bits, out);
   if (!v) {
      state->load_constant_left = true;
      return NIR_INSTR_UNCHANGED;
   }
   return v;
}

// A load of a constant-mode variable whose initializer the deref chain reaches with constant
// indices.
// The deref reads constant memory (loads_constant_memory).
nir_value *fold_load_deref(nir_build_ctx *b, nir_intrinsic_insn *in)
{
   nir_deref_insn *deref = nir_value_deref(in->src[0].value);
   nir_deref_chain chain;
   nir_deref_chain_build(&chain, deref, b->shader);
   // Every outcome below is stored in result and leaves through the single exit, so the chain is
   // freed on each path.
   nir_value *result = NIR_INSTR_UNCHANGED;
   nir_deref_insn *root = chain.path[0];
   if (root->deref_type == nir_deref_type_var && root->var &&
       root->var->constant_initializer) {
      const nir_const_init *tree = root->var->constant_initializer;
      unsigned component = 0;
      bool ok = true;
      // Walks the initializer tree in step with the path, starting after the variable itself. A
      // null subtree ends the walk early, so indices below it may even be dynamic: the load takes
      // that node's own values from component 0.
      for (unsigned i = 1; ok && !tree->is_null && chain.path[i]; i++) {
         nir_deref_insn *d = chain.path[i];
         uint64_t index = 0;
         if (d->deref_type == nir_deref_type_struct) {
            index = d->strct_index;
         } else if (d->deref_type == nir_deref_type_array) {
            ok = nir_value_const_u64(d->arr.index.value, &index);
         } else {
            // Any other deref kind, such as a cast or a wildcard, has no single element to step
            // into.
            ok = false;
         }
         if (!ok)
            break;
         // A node with elements is an aggregate: the index picks a child, and one out of bounds
         // gives up the fold. A node without elements is a vector, where an array index picks a
         // component and must be the last step. Index 2 into a vec4 sets component = 2, and a
         // one-component load then reads values[2].
         if (tree->num_elements) {
            ok = index < tree->num_elements;
            if (ok)
               tree = tree->elements[index];
         } else {
            ok = d->deref_type == nir_deref_type_array && index <= 15 && !chain.path[i + 1];
            component = (unsigned)index;
         }
      }
      const unsigned n = in->def.num_components;
      // Keeps the slots copied from values within the first 16.
      if (ok && component + n <= 16)
         result = result_or_unchanged(
            emit_const(b, n, in->def.bit_size, tree->values + component));
   }
   nir_deref_chain_free(&chain);
   return result;
}

bool is_io_fold_intrinsic(uint32_t id)
{
   switch (id) {
   case nir_intrinsic_load_input:
   case nir_intrinsic_load_input_vertex:
   case nir_intrinsic_load_interpolated_input:
   case nir_intrinsic_load_fs_input_interp_deltas:
   case nir_intrinsic_load_output:
   case nir_intrinsic_load_per_primitive_input:
   case nir_intrinsic_load_per_primitive_output:
   case nir_intrinsic_load_per_vertex_input:
   case nir_intrinsic_load_per_vertex_output:
   case nir_intrinsic_load_per_view_output:
   case nir_intrinsic_store_output:
   case nir_intrinsic_store_per_primitive_output:
   case nir_intrinsic_store_per_vertex_output:
   case nir_intrinsic_store_per_view_output: return true;
   default: return false;
   }
}

// Fields of the packed IO semantics as this fold uses them: the location in bits 0 to 6, the slot
// count in bits 7 to 12, and a per-view flag in bit 25.
constexpr uint64_t IO_LOCATION_MASK = 0x7f;
constexpr unsigned IO_NUM_SLOTS_SHIFT = 7;
constexpr uint64_t IO_NUM_SLOTS_MASK = 0x3full << IO_NUM_SLOTS_SHIFT;
constexpr uint64_t IO_PER_VIEW = 1ull << 25;
constexpr uint32_t VARYING_SLOT_PRIMITIVE_INDICES = 27;

// A constant IO offset moves into base and the location; the slot count follows the value.
nir_value *fold_io_offset(nir_build_ctx *b, nir_intrinsic_insn *in)
{
   const nir_shader_info *info = &b->shader->info;
   // Input loads obey one option; output loads and all the stores obey the other.
   if (nir_intrinsic_is_input_load(in) ? info->no_input_offset_fold : info->no_output_offset_fold)
      return NIR_INSTR_UNCHANGED;
   if (!nir_intrinsic_has_io_semantics(in))
      return NIR_INSTR_UNCHANGED;
   uint64_t sem = nir_intrinsic_io_semantics(in);
   const uint64_t location = sem & IO_LOCATION_MASK;
   // In a mesh shader the primitive indices keep their offset unless they are listed among the
   // per-primitive outputs.
   if (info->stage == ZORN_SHADER_MESH && location == VARYING_SLOT_PRIMITIVE_INDICES &&
       !(info->per_primitive_outputs & (1ull << VARYING_SLOT_PRIMITIVE_INDICES)))
      return NIR_INSTR_UNCHANGED;
   nir_operand *off = nir_mem_offset_operand(in);
   uint64_t offset = 0;
   // A dynamic offset leaves the slot count alone too, since the access may still reach any of
   // those slots.
   if (!off || !nir_value_const_u64(off->value, &offset) || (sem & IO_PER_VIEW))
      return NIR_INSTR_UNCHANGED;

   bool folded = false;
   if (offset) {
      // With base 5, location 32 and offset 2, base becomes 7, the location 34 and the offset
      // source 0. Setting the source to 0 is what keeps a later visit from adding the 2 again. The
      // mask stops the sum from spilling into the slot count.
      nir_intrinsic_set_base(in, nir_intrinsic_base(in) + (uint32_t)offset);
      sem = (sem & ~IO_LOCATION_MASK) | ((location + offset) & IO_LOCATION_MASK);
      // The zero must stand before the instruction that reads it. A copy of the builder is moved
      // there, so the caller's cursor stays where it was.
      nir_build_ctx at = *b;
      nir_builder_set_cursor(&at, nir_insert_before_instr, &in->insn);
      nir_mem_set_offset(in, nir_builder_imm_int(&at, 0, 32),
                         nir_intrinsic_has_offset_shift(in) ? nir_intrinsic_offset_shift(in) : 0);
      folded = true;
   }
   // A store is measured by the value it writes, a load by its result. Three or four 64-bit
   // components take 24 or 32 bytes, more than one 16-byte slot holds, so they count 2; everything
   // else counts 1. This runs for a constant offset of 0 as well, so the semantics can change with
   // no offset folded.
   const nir_operand *data = nir_mem_write_data_operand(in);
   const nir_value *v = data ? data->value : &in->def;
   const uint64_t slots = v->bit_size == 64 && v->num_components > 2 ? 2 : 1;
   const uint64_t new_sem = (sem & ~IO_NUM_SLOTS_MASK) | (slots << IO_NUM_SLOTS_SHIFT);
   // Compared with the semantics still on the instruction, so it must come before they are
   // overwritten. An access that already matches reports no change, which lets repeated rounds
   // settle.
   const bool changed = new_sem != nir_intrinsic_io_semantics(in);
   nir_intrinsic_set_io_semantics(in, new_sem);
   return folded || changed ? NIR_INSTR_CHANGED : NIR_INSTR_UNCHANGED;
}

} // namespace

namespace {

// What an intrinsic whose first source is a constant folds to.
enum class constant_source_rule {
   none,
   ballot,               // zero when the condition is false
   derivative,           // zero
   conditional_discard,  // a plain discard, or nothing
   inverse_ballot,
   source,               // the source itself (votes and broadcasts of one value)
   all_equal,            // true
};

// Looks at the opcode alone, and the callers then test the first source. Other sources may be
// dynamic: shuffling or broadcasting a value that is equal everywhere gives that value whatever
// the index.
constant_source_rule rule_for_constant_source(uint32_t id)
{
   switch (id) {
   case nir_intrinsic_ballot:
   case nir_intrinsic_ballot_relaxed: return constant_source_rule::ballot;
   case nir_intrinsic_ddx:
   case nir_intrinsic_ddx_coarse:
   case nir_intrinsic_ddx_fine:
   case nir_intrinsic_ddy:
   case nir_intrinsic_ddy_coarse:
   case nir_intrinsic_ddy_fine: return constant_source_rule::derivative;
   case nir_intrinsic_demote_if:
   case nir_intrinsic_terminate_if: return constant_source_rule::conditional_discard;
   case nir_intrinsic_inverse_ballot: return constant_source_rule::inverse_ballot;
   case nir_intrinsic_as_uniform:
   case nir_intrinsic_quad_broadcast:
   case nir_intrinsic_quad_swap_diagonal:
   case nir_intrinsic_quad_swap_horizontal:
   case nir_intrinsic_quad_swap_vertical:
   case nir_intrinsic_read_first_invocation:
   case nir_intrinsic_read_invocation:
   case nir_intrinsic_shuffle:
   case nir_intrinsic_shuffle_down:
   case nir_intrinsic_shuffle_up:
   case nir_intrinsic_shuffle_xor:
   case nir_intrinsic_vote_all:
   case nir_intrinsic_vote_any: return constant_source_rule::source;
   case nir_intrinsic_vote_feq:
   case nir_intrinsic_vote_ieq: return constant_source_rule::all_equal;
   default: return constant_source_rule::none;
   }
}

// Whether a load_deref reads constant memory (the only loads folding replaces).
bool loads_constant_memory(const nir_intrinsic_insn *in)
{
   const nir_deref_insn *deref = nir_value_deref(in->src[0].value);
   // An exact comparison: a deref that may also point to some other mode does not qualify.
   return deref && deref->modes == nir_var_mem_constant;
}

// What folding asks of an intrinsic before it may change it: nothing (constant data and IO
// offsets), a constant-memory deref, a constant first source, or it never changes it.
enum class fold_need : uint8_t { never, nothing, constant_memory, constant_source };

// Must agree with the dispatch in nir_fold_intrinsic_constant. The pass filters with this answer,
// so an intrinsic classed as never does not reach its folding rule there.
fold_need fold_need_of(uint32_t id)
{
   if (id == nir_intrinsic_load_constant || is_io_fold_intrinsic(id))
      return fold_need::nothing;
   if (id == nir_intrinsic_load_deref)
      return fold_need::constant_memory;
   // An intrinsic without sources has no src[0] to test, hence the count check.
   if (nir_intrinsic_table[id].num_srcs &&
       rule_for_constant_source(id) != constant_source_rule::none)
      return fold_need::constant_source;
   return fold_need::never;
}

// Each intrinsic's need, worked out once: folding asks it of every intrinsic every round.
struct fold_need_table {
   fold_need of[NIR_INTRINSIC_COUNT];
   fold_need_table()
   {
      for (uint32_t id = 0; id < NIR_INTRINSIC_COUNT; id++)
         of[id] = fold_need_of(id);
   }
};

const fold_need_table &fold_needs()
{
   // Built on the first call rather than at program start; C++ makes the initialization of a local
   // static thread-safe.
   static const fold_need_table table;
   return table;
}

} // namespace

bool nir_fold_intrinsic_may_change(const nir_intrinsic_insn *in)
{
   switch (fold_needs().of[in->intrinsic]) {
   // A load_constant must pass even with a dynamic offset. Visiting it is what sets
   // load_constant_left; filtered out here, it could lose its data while still reading it.
   case fold_need::nothing: return true;
   case fold_need::constant_memory: return loads_constant_memory(in);
   case fold_need::constant_source: return nir_value_constant_slots(in->src[0].value) != nullptr;
   case fold_need::never: break;
   }
   return false;
}

// The opcodes with folds of their own are handled first, because they do not need a constant first
// source. The rest go through the rule table, where a missing rule or a source that is not
// constant means no change.
nir_value *nir_fold_intrinsic_constant(nir_build_ctx *b, nir_intrinsic_insn *in,
                                       nir_fold_state *state)
{
   const uint32_t id = in->intrinsic;
   if (id == nir_intrinsic_load_constant)
      return fold_load_constant(b, in, state);
   if (id == nir_intrinsic_load_deref)
      return loads_constant_memory(in) ? fold_load_deref(b, in) : NIR_INSTR_UNCHANGED;
   if (is_io_fold_intrinsic(id))
      return fold_io_offset(b, in);
   if (nir_intrinsic_table[id].num_srcs == 0)
      return NIR_INSTR_UNCHANGED;
   const constant_source_rule rule = rule_for_constant_source(id);
   if (rule == constant_source_rule::none)
      return NIR_INSTR_UNCHANGED;
   const nir_const_slot *src = nir_value_constant_slots(in->src[0].value);
   if (!src)
      return NIR_INSTR_UNCHANGED;
   switch (rule) {
   case constant_source_rule::ballot:
      // A true condition yields the mask of active invocations, which is known only at run time; a
      // false one yields zero everywhere.
      if (nir_const_slot_zext(src[0], in->src[0].value->bit_size))
         return NIR_INSTR_UNCHANGED;
      return result_or_unchanged(
         emit_const(b, in->def.num_components, in->def.bit_size, nullptr));
   case constant_source_rule::derivative: return fold_derivative(b, in, src);
   case constant_source_rule::conditional_discard: return fold_conditional_discard(b, in, src);
   case constant_source_rule::inverse_ballot: return fold_inverse_ballot(b, in, src);
   // Returns the existing constant, so nothing is built.
   case constant_source_rule::source: return in->src[0].value;
   case constant_source_rule::all_equal: return bool_const(b, true);
   case constant_source_rule::none: break;
   }
   return NIR_INSTR_UNCHANGED;
}

// ---- Texture instructions ----------------------------------------------------------------------

namespace {

// Index of the first source of this kind, or -1, which tex_src_const accepts and answers with
// null.
int find_tex_src(const nir_tex_insn *tex, uint32_t kind)
{
   for (unsigned i = 0; i < tex->num_srcs; i++)
      if (tex->src[i].src_type == kind)
         return (int)i;
   return -1;
}

// The constant slots of a texture source, or null when it is absent or not a constant.
const nir_const_slot *tex_src_const(const nir_tex_insn *tex, int i)
{
   return i < 0 ? nullptr : nir_value_constant_slots(tex->src[i].src.value);
}

// Every component of a constant source equals 0.0 (either sign).
bool tex_src_is_zero_float(const nir_tex_insn *tex, int i)
{
   const nir_const_slot *c = tex_src_const(tex, i);
   if (!c)
      return false;
   const nir_value *v = tex->src[i].src.value;
   // NaN compares unequal to 0.0 and so counts as nonzero, while -0.0 passes. An absent source has
   // already failed above, so a missing derivative blocks the fold.
   for (unsigned k = 0; k < v->num_components; k++)
      if (nir_const_value_to_double(c[k], v->bit_size) != 0.0)
         return false;
   return true;
}

// A bias of zero changes nothing, so txb becomes a plain tex. The bias is read after c is known to
// be non-null, which also proves that its index is not -1.
bool fold_bias(nir_tex_insn *tex)
{
   const int bias = find_tex_src(tex, nir_tex_src_bias);
   const nir_const_slot *c = tex_src_const(tex, bias);
   if (tex->op != nir_texop_txb || !c ||
       nir_const_value_to_double(c[0], tex->src[bias].src.value->bit_size) != 0.0)
      return false;
   nir_tex_erase_src(tex, (unsigned)bias);
   tex->op = nir_texop_tex;
   return true;
}

bool fold_zero_derivatives(nir_build_ctx *b, nir_tex_insn *tex)
{
   if (tex->op != nir_texop_txd || find_tex_src(tex, nir_tex_src_min_lod) >= 0)
      return false;
   // Both derivatives are tested before either is erased, so a refusal leaves the instruction
   // untouched.
   if (!tex_src_is_zero_float(tex, find_tex_src(tex, nir_tex_src_ddx)) ||
       !tex_src_is_zero_float(tex, find_tex_src(tex, nir_tex_src_ddy)))
      return false;
   nir_tex_erase_src(tex, (unsigned)find_tex_src(tex, nir_tex_src_ddx));
   // The index is looked up again because erasing ddx may have moved the other sources.
   nir_tex_erase_src(tex, (unsigned)find_tex_src(tex, nir_tex_src_ddy));
   nir_build_ctx at = *b;
   nir_builder_set_cursor(&at, nir_insert_before_instr, &tex->insn);
   // Integer 0 has the same bits as 0.0f, so it serves as the lod. It is built in front of the
   // texture instruction through a copy of the builder, leaving the caller's cursor alone.
   nir_tex_push_src(tex, nir_tex_src_lod, nir_builder_imm_int(&at, 0, 32));
   tex->op = nir_texop_txl;
   return true;
}

// Follows each component through copies to its origin, so an offset assembled from separate zero
// constants counts as zero although the source itself is not one constant.
bool offset_is_zero(nir_tex_insn *tex, unsigned i)
{
   nir_value *v = tex->src[i].src.value;
   for (unsigned c = 0; c < v->num_components; c++) {
      const nir_scalar_ref s = nir_scalar_follow_copies(v, c);
      const nir_const_slot *k = nir_value_constant_slots(s.value);
      if (!k || nir_const_slot_zext(k[s.component], s.value->bit_size) != 0)
         return false;
   }
   return true;
}

bool fold_zero_offset(nir_tex_insn *tex)
{
   const int i = find_tex_src(tex, nir_tex_src_offset);
   if (i < 0)
      return false;
   // An offset of which the instruction reads no components is dropped without looking at its
   // value.
   if (nir_tex_src_component_count(tex, (unsigned)i) != 0 && !offset_is_zero(tex, (unsigned)i))
      return false;
   nir_tex_erase_src(tex, (unsigned)i);
   return true;
}

} // namespace

bool nir_tex_fold_index_offset(nir_tex_insn *tex, uint32_t *slot_field, uint32_t src_kind)
{
   const int i = find_tex_src(tex, src_kind);
   const nir_const_slot *c = tex_src_const(tex, i);
   if (!c)
      return false;
   *slot_field += (uint32_t)nir_const_slot_zext(c[0], tex->src[i].src.value->bit_size);
   // Erasing the source keeps a later visit from adding it twice: index 3 with a constant offset
   // of 2 becomes 5 once.
   nir_tex_erase_src(tex, (unsigned)i);
   return true;
}

nir_value *nir_fold_tex_constant(nir_build_ctx *b, nir_tex_insn *tex)
{
   // The rules edit the instruction in place, so the answer is a changed flag and not a new value.
   // Using |= rather than || makes each rule run even after an earlier one has succeeded.
   bool changed = nir_tex_fold_index_offset(tex, &tex->texture_index, nir_tex_src_texture_offset);
   changed |= nir_tex_fold_index_offset(tex, &tex->sampler_index, nir_tex_src_sampler_offset);
   changed |= fold_bias(tex);
   changed |= fold_zero_derivatives(b, tex);
   changed |= fold_zero_offset(tex);
   return changed ? NIR_INSTR_CHANGED : NIR_INSTR_UNCHANGED;
}
