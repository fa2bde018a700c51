// Function temporaries to registers: every load_deref and store_deref of a function_temp
// variable becomes a register access. Each variable and struct path gets one register, found
// through a table keyed by the deref chain's shape (array indices ignored); array indexing
// becomes a flat element offset into an array register, a constant base where the indices are
// constant and an indirect value otherwise.
#include <cstdlib>

#include <xxhash.h>

#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_registers.h"
#include "util/containers/hash_table.h"
#include "util/mem/alloc_fail.h"

namespace {

// Turns loads and stores of function temporaries into register accesses, one function body at a
// time. Each access looks up its deref chain in a table that ignores array indices, declares a
// register on the first miss, and folds the indices into a flat element offset. That offset is a
// constant base when all indices are constant, and otherwise a 32-bit value with a base of 0. The
// load or store is then replaced by its register form and removed, while the derefs are left in
// place. Other instructions that touch temporaries, such as copy_deref, are not rewritten.
struct nir_temp_reg_ref {
   nir_value *reg;
   nir_value *indirect; // 32-bit element offset, or none
   uint32_t base;
};

// Lives for one function body, so registers are not shared between functions.
struct temp_regs_state {
   nir_build_ctx b;
   util_hashmap *reg_table; // deref (by chain shape) -> decl_reg value
   unsigned bool_bit_size;
};

nir_deref_insn *parent_deref(const nir_deref_insn *d)
{
   return nir_value_deref(d->parent.value);
}

uint32_t mix(uint32_t h, uint32_t v)
{
   // The running hash serves as the seed, so the order of the mixed values counts.
   return XXH32(&v, sizeof(v), h);
}

uint32_t mix_pointer(uint32_t h, const void *p)
{
   return XXH32(&p, sizeof(p), h);
}

uint32_t nir_deref_reg_hash(const void *key)
{
   uint32_t h = 0;
   for (const nir_deref_insn *d = (const nir_deref_insn *)key; d; d = parent_deref(d)) {
      if (d->deref_type == nir_deref_type_struct)
         h = mix(h, d->strct_index);
      else if (d->deref_type == nir_deref_type_var)
         return mix_pointer(h, d->var);
   }
   return h;
}

bool is_array_link(const nir_deref_insn *d)
{
   return d->deref_type == nir_deref_type_array || d->deref_type == nir_deref_type_ptr_as_array ||
          d->deref_type == nir_deref_type_array_wildcard;
}

// Compares two chains step by step from the accessed end. Array indices are not looked at, so
// a[1].x equals a[i].x, while a.x and a.y differ by struct index. Chains of unequal depth fail on
// the first pair of steps whose kinds differ.
bool nir_deref_reg_equal(const void *ka, const void *kb)
{
   const nir_deref_insn *a = (const nir_deref_insn *)ka, *b = (const nir_deref_insn *)kb;
   while (a && b) {
      if (a->deref_type != b->deref_type)
         return false;
      if (a->deref_type == nir_deref_type_var)
         return a->var == b->var;
      if (a->deref_type == nir_deref_type_struct && a->strct_index != b->strct_index)
         return false;
      if (!is_array_link(a) && a->deref_type != nir_deref_type_struct)
         return false; // casts do not occur in temporaries' chains
      a = parent_deref(a);
      b = parent_deref(b);
   }
   return false;
}

// Booleans take the width the pass was called with, and other types keep their own.
unsigned register_bit_size(const glsl_type *type, unsigned bool_bit_size)
{
   if (glsl_get_base_kind(type) == GLSL_TYPE_BOOL)
      return bool_bit_size;
   return nir_var_value_bit_size(type);
}

// One register covers all elements that the chain can reach. For s[4].v[3] with vec2 elements the
// array steps multiply to 12, giving 12 elements of 2 components. A product of 1 declares a plain
// register with an array size of 0, which the lookup relies on to skip the offset.
nir_value *declare_register(temp_regs_state *s, nir_deref_insn *deref)
{
   uint32_t elems = 1;
   for (nir_deref_insn *d = deref; d && d->deref_type != nir_deref_type_var; d = parent_deref(d))
      if (is_array_link(d))
         elems *= glsl_type_length(parent_deref(d)->type);
   const glsl_type *type = deref->type;
   const unsigned n = type->vector_elements ? type->vector_elements : 1;
   return nir_build_decl_reg(&s->b, n, register_bit_size(type, s->bool_bit_size),
                             elems >= 2 ? elems : 0, true);
}

// The low bits of a constant index: 8 for indices of 8 bits or fewer, 16 for 16-bit ones,
// else 32.
bool constant_index(nir_value *index, uint32_t *out)
{
   uint64_t v;
   if (!nir_value_const_u64(index, &v))
      return false;
   *out = index->bit_size <= 8 ? (uint8_t)v : index->bit_size == 16 ? (uint16_t)v : (uint32_t)v;
   return true;
}

bool is_constant_zero(nir_value *v)
{
   uint64_t c;
   return nir_value_const_u64(v, &c) && c == 0;
}

// Exact for powers of two, which is what the caller checks for: 8 gives 3 and 1 gives 0.
unsigned log2_of(uint32_t m)
{
   unsigned k = 0;
   while ((1u << k) < m)
      k++;
   return k;
}

// Gives index * m as a 32-bit value. A stride of 1 needs no arithmetic, and a power of two becomes
// a shift unless the shader's options rule that out, so a stride of 4 shifts by 2 while a stride
// of 5 multiplies.
nir_value *scaled_index(temp_regs_state *s, nir_value *index, uint32_t m)
{
   nir_build_ctx *b = &s->b;
   nir_value *i = nir_builder_type_conversion(b, index, nir_type_int, nir_type_int32, 0);
   if (m == 1)
      return i;
   const bool avoid_shift = b->shader->options && b->shader->options->no_shift_multiply;
   if ((m & (m - 1)) == 0 && !avoid_shift)
      return nir_builder_alu_2src(b, nir_op_ishl, i, nir_builder_imm_int(b, log2_of(m), 32));
   return nir_builder_alu_2src(b, nir_op_imul, i, nir_builder_imm_int(b, m, 32));
}

} // namespace

// Finds or declares the register and computes the element offset at the builder's cursor, so
// callers must place the cursor first. The walk starts at the innermost index, where the stride m
// is 1. For a[2][3] in a float[4][5] it adds 3, raises m to 5 and adds 10, for a base of 13.
nir_temp_reg_ref nir_temp_var_reg_lookup(temp_regs_state *s, nir_deref_insn *deref)
{
   nir_value *reg;
   if (util_hashmap_entry *e = util_hashmap_search(s->reg_table, deref)) {
      reg = (nir_value *)e->data;
   } else {
      reg = declare_register(s, deref);
      if (!util_hashmap_insert(s->reg_table, deref, reg))
         util_alloc_abort("nir_temp_vars_to_regs");
   }
   nir_temp_reg_ref ref = {reg, nullptr, 0};
   // A register that is not an array has a single element, so the indices are dropped and the
   // offset stays 0.
   if (nir_intrinsic_num_array_elems(nir_reg_decl(reg)) == 0)
      return ref;
   uint32_t m = 1, sum = 0;
   for (nir_deref_insn *d = deref; d->deref_type != nir_deref_type_var; d = parent_deref(d)) {
      if (!is_array_link(d))
         continue;
      uint32_t c;
      // Once one index has gone indirect, later constant ones join the indirect value too, so base
      // and indirect never both carry a part of the offset.
      if (!ref.indirect && d->deref_type != nir_deref_type_array_wildcard &&
          constant_index(d->arr.index.value, &c)) {
         sum += m * c;
      } else {
         // The constant part gathered so far seeds the indirect value. For a[i][3] in a
         // float[4][5] the sum of 3 moves there and i * 5 is added to it, leaving a base of 0.
         if (!ref.indirect) {
            ref.indirect = nir_builder_imm_int(&s->b, sum, 32);
            sum = 0;
         }
         nir_value *term = scaled_index(s, d->arr.index.value, m);
         // Avoids adding to a zero seed: when the innermost index is the dynamic one, the term
         // itself becomes the offset.
         ref.indirect = is_constant_zero(ref.indirect)
                           ? term
                           : nir_builder_alu_2src(&s->b, nir_op_iadd, ref.indirect, term);
      }
      m *= glsl_type_length(parent_deref(d)->type);
   }
   ref.base = sum;
   return ref;
}

namespace {

// Tests only the constant base, which is 0 whenever an indirect offset exists. A plain register
// reports 0 elements and counts as one.
bool in_range(const nir_temp_reg_ref &ref)
{
   const uint32_t elems = nir_intrinsic_num_array_elems(nir_reg_decl(ref.reg));
   return ref.base < (elems > 1 ? elems : 1);
}

void rewrite_load(temp_regs_state *s, nir_intrinsic_insn *load, nir_deref_insn *deref)
{
   // Set before the lookup, because the lookup may emit offset arithmetic that the register load
   // then reads.
   nir_builder_set_cursor(&s->b, nir_insert_after_instr, &load->insn);
   const nir_temp_reg_ref ref = nir_temp_var_reg_lookup(s, deref);
   nir_intrinsic_insn *decl = nir_reg_decl(ref.reg);
   // Size and width come from the declaration, so the new value matches the register, including
   // the chosen boolean width.
   const unsigned n = nir_intrinsic_num_components(decl), bits = nir_intrinsic_bit_size(decl);
   nir_value *replacement;
   if (in_range(ref)) {
      nir_intrinsic_insn *ld = nir_intrinsic_alloc(
         s->b.shader, ref.indirect ? nir_intrinsic_load_reg_indirect : nir_intrinsic_load_reg);
      ld->num_components = (uint8_t)n;
      ld->src[0].value = ref.reg;
      if (ref.indirect)
         ld->src[1].value = ref.indirect;
      nir_intrinsic_set_base(ld, ref.base);
      nir_intrinsic_set_legacy_fabs(ld, 0);
      nir_intrinsic_set_legacy_fneg(ld, 0);
      nir_value_setup(&ld->insn, &ld->def, n, bits);
      nir_builder_emit_instr(&s->b, &ld->insn);
      replacement = &ld->def;
   } else {
      // A constant index past the end reads no register: the load's uses get a constant of the
      // same shape.
      replacement = nir_builder_const(&s->b, n, bits, nullptr);
   }
   nir_value_move_all_uses(&load->def, replacement);
   nir_instr_remove_and_free(&load->insn);
}

void rewrite_store(temp_regs_state *s, nir_intrinsic_insn *store, nir_deref_insn *deref)
{
   // Offset arithmetic and the register store take the place of the old store, keeping its order
   // among the other accesses.
   nir_builder_set_cursor(&s->b, nir_insert_before_instr, &store->insn);
   const nir_temp_reg_ref ref = nir_temp_var_reg_lookup(s, deref);
   // With a constant index past the end no register store is emitted, and the old store is still
   // removed below.
   if (in_range(ref)) {
      nir_value *value = store->src[1].value;
      nir_intrinsic_insn *st = nir_intrinsic_alloc(
         s->b.shader, ref.indirect ? nir_intrinsic_store_reg_indirect : nir_intrinsic_store_reg);
      st->num_components = value->num_components;
      // The operand order changes here: store_deref has the deref first and the value second,
      // while the register store has the value first and the register second.
      st->src[0].value = value;
      st->src[1].value = ref.reg;
      if (ref.indirect)
         st->src[2].value = ref.indirect;
      const uint32_t mask = nir_intrinsic_write_mask(store);
      nir_intrinsic_set_base(st, ref.base);
      // A write mask of 0 on the old store is read as writing all components of the value.
      nir_intrinsic_set_write_mask(st, mask ? mask : nir_full_write_mask(value->num_components));
      nir_intrinsic_set_legacy_fsat(st, 0);
      nir_builder_emit_instr(&s->b, &st->insn);
   }
   nir_instr_remove_and_free(&store->insn);
}

bool rewrite_access(temp_regs_state *s, nir_insn *i)
{
   nir_intrinsic_insn *in = i->kind == nir_insn_intrinsic ? nir_insn_as_intrinsic(i) : nullptr;
   if (!in || (in->intrinsic != nir_intrinsic_load_deref &&
               in->intrinsic != nir_intrinsic_store_deref))
      return false;
   nir_deref_insn *deref = nir_value_deref(in->src[0].value);
   // The modes must be exactly function_temp, so a deref that may also point to other memory is
   // left alone.
   if (!deref || deref->modes != nir_var_function_temp)
      return false;
   if (in->intrinsic == nir_intrinsic_load_deref)
      rewrite_load(s, in, deref);
   else
      rewrite_store(s, in, deref);
   return true;
}

bool impl_temp_vars_to_regs(nir_func_body *impl, unsigned bool_bit_size)
{
   temp_regs_state s;
   s.b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
   s.reg_table = util_hashmap_create(nullptr, nir_deref_reg_hash, nir_deref_reg_equal);
   s.bool_bit_size = bool_bit_size;
   if (!s.reg_table)
      util_alloc_abort("nir_temp_vars_to_regs");
   nir_impl_ensure_metadata(impl, nir_md_dominators);
   bool progress = false;
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) { progress |= rewrite_access(&s, i); });
   nir_impl_settle_metadata(true, impl, nir_md_cfg_kept);
   // Only the table goes away, as the registers it refers to are values in the IR.
   util_hashmap_destroy(s.reg_table, nullptr);
   return progress;
}

} // namespace

bool nir_pass_temp_vars_to_regs(nir_shader_ir *shader, unsigned bool_bit_size)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
         progress |= impl_temp_vars_to_regs(impl, bool_bit_size);
   return progress;
}
