// Dereference chains, their comparison, and the predicates and offsets of chains.
#include "compiler/ir/nir_deref.h"

#include <cstdlib>

#include "compiler/ir/nir_info.h"
#include "util/mem/memctx.h"
#include "util/mem/alloc_fail.h"

namespace {

// Flattens the parent links of a deref into a root-first array and uses it to tell whether two
// derefs may overlap and at what byte offset an address lies. A comparison first tests memory
// modes and roots, then walks both arrays in step until they diverge. Trivial casts are left out
// of the arrays, so derefs that differ just by such a cast compare as the same storage. The
// alignment query and the index predicates follow parent links directly, while the use check
// descends into child derefs. A chain built for one query is freed after it; a cached one stays
// with its cache entry.
constexpr uint32_t SSBO_OR_GLOBAL = nir_var_mem_ssbo | nir_var_mem_global;

// The next entry towards the root that the chain lists, skipping trivial casts; null at the
// root. Inline: building a chain takes one step per entry, and chains are built for every
// comparison.
inline __attribute__((always_inline)) nir_deref_insn *chain_parent(nir_deref_insn *d)
{
   if (d->deref_type == nir_deref_type_var)
      return nullptr;
   // The parent is also null when its value does not come from a deref, so a cast of a plain
   // pointer value ends the walk and becomes the root.
   nir_deref_insn *p = nir_deref_parent(d);
   while (p && p->deref_type == nir_deref_type_cast && nir_deref_is_trivial_cast(p))
      p = nir_deref_parent(p);
   return p;
}

// The leaf itself may be a trivial cast, which chain_parent does not test, so walks begin here.
// The result is not null, because a cast counts as trivial only if it has a parent deref.
nir_deref_insn *chain_start(nir_deref_insn *d)
{
   while (d->deref_type == nir_deref_type_cast && nir_deref_is_trivial_cast(d))
      d = nir_deref_parent(d);
   return d;
}

uint32_t chain_length(nir_deref_insn *d)
{
   uint32_t n = 0;
   for (nir_deref_insn *cur = chain_start(d); cur; cur = chain_parent(cur))
      n++;
   return n;
}

// Writes backwards from the leaf, so the root lands in slots[0]. n must equal chain_length(d) and
// slots needs room for n + 1 pointers: a larger n would leave the first slots unset, a smaller one
// would write before the array.
void chain_fill(nir_deref_insn **slots, uint32_t n, nir_deref_insn *d)
{
   slots[n] = nullptr;
   for (nir_deref_insn *cur = chain_start(d); cur; cur = chain_parent(cur))
      slots[--n] = cur;
}

// Yields 0 for a value that is not constant, so a caller that must tell a real 0 from an unknown
// index checks is_const first.
uint64_t const_of(nir_value *v)
{
   uint64_t x = 0;
   nir_value_const_u64(v, &x);
   return x;
}

bool is_const(nir_value *v)
{
   return nir_value_constant_slots(v) != nullptr;
}

bool is_ptr_or_cast(const nir_deref_insn *d)
{
   return d->deref_type == nir_deref_type_ptr_as_array || d->deref_type == nir_deref_type_cast;
}

// One restrict qualifier among the two is enough to rule out overlap. Passing the same variable
// twice simply tests that variable.
uint32_t restrict_result(const nir_variable *a, const nir_variable *b)
{
   return ((a->data.access | b->data.access) & ACCESS_RESTRICT) ? nir_derefs_do_not_alias
                                                                 : nir_derefs_may_alias_bit;
}

// The general comparison of two chains from entry i on.
uint32_t compare_from(nir_deref_insn *const *A, nir_deref_insn *const *B, unsigned i)
{
   // Entries are compared by identity, so a shared prefix matches even where its indices are
   // run-time values.
   while (A[i] && B[i] && A[i] == B[i])
      i++;
   if (!A[i] && !B[i])
      return 0xf;
   // Past the shared prefix, a cast or pointer step may lead anywhere relative to the other chain,
   // so comparing indices would prove nothing. Both tails are scanned before any containment is
   // reported.
   for (unsigned j = i; A[j]; j++)
      if (is_ptr_or_cast(A[j]))
         return nir_derefs_may_alias_bit;
   for (unsigned j = i; B[j]; j++)
      if (is_ptr_or_cast(B[j]))
         return nir_derefs_may_alias_bit;
   // A ended within the shared prefix, so B names a part of it: s against s.x gives 0x6, and the
   // reverse gives 0xa below.
   if (!A[i])
      return 0x6;
   if (!B[i])
      return 0xa;
   // Starts with may-alias and both containment bits, then loses bits as steps differ. With
   // constants, a[2] against a[5] returns 0 at once; a[*] against a[3] clears 0x8 and ends as 0x6.
   uint32_t flags = 0xe;
   unsigned j = i;
   for (; A[j]; j++) {
      nir_deref_insn *a = A[j], *b = B[j];
      if (!b)
         return flags & ~0x4u;
      // Testing only a's kind relies on both chains having the same type at this depth, which
      // holds because they share a root and have no casts left.
      if (a->deref_type == nir_deref_type_struct) {
         if (a->strct_index != b->strct_index)
            return nir_derefs_do_not_alias;
      } else if (a->deref_type == nir_deref_type_array_wildcard) {
         if (b->deref_type != nir_deref_type_array_wildcard)
            flags &= ~0x8u;
      } else if (b->deref_type == nir_deref_type_array_wildcard) {
         flags &= ~0x4u;
      } else if (is_const(a->arr.index.value) && is_const(b->arr.index.value)) {
         // Compared by value, since equal constants may come from two different instructions.
         if (const_of(a->arr.index.value) != const_of(b->arr.index.value))
            return nir_derefs_do_not_alias;
      } else if (a->arr.index.value != b->arr.index.value) {
         // Two different run-time indices may or may not be equal, so both containment bits go.
         // The loop still continues, because a later step can prove the chains apart: a[i].x
         // against a[j].y gives 0.
         flags = nir_derefs_may_alias_bit;
      }
   }
   // B goes deeper, so at best A contains it: a[*] against a[3].x gives 0x6, while a[i] against
   // a[j].x gives 0x2.
   if (B[j])
      return (flags & 0x4) ? 0x6 : nir_derefs_may_alias_bit;
   if (!(flags & 0x4))
      return flags;
   // No step told the chains apart. If both bits are left, each contains the other, which means
   // the same storage, as for a[2] reached through two separate deref instructions.
   return (flags & 0x8) ? 0xf : 0x6;
}

// Two chains into the same ssbo variable: the leading array steps select one buffer of an
// array of blocks. Out of line, so that the comparison's quick answers (other modes, other
// variables) need not save the registers this one uses.
__attribute__((noinline)) uint32_t compare_same_ssbo(nir_deref_insn *const *A, nir_deref_insn *const *B)
{
   const nir_variable *var = A[0]->var;
   unsigned i = 1;
   while (A[i] && A[i] == B[i] && A[i]->deref_type != nir_deref_type_struct)
      i++;
   if (!A[i])
      return B[i] ? nir_derefs_may_alias_bit : compare_from(A, B, i);
   for (nir_deref_insn *const *chain : {A, B})
      for (unsigned j = i; chain[j] && chain[j]->deref_type != nir_deref_type_struct; j++)
         if (is_ptr_or_cast(chain[j]))
            return nir_derefs_may_alias_bit;
   uint32_t flags = 0xe;
   unsigned j = i;
   for (; A[j]; j++) {
      nir_deref_insn *a = A[j], *b = B[j];
      if (!b || a->deref_type == nir_deref_type_struct || b->deref_type == nir_deref_type_struct)
         return nir_derefs_may_alias_bit;
      const bool aw = a->deref_type == nir_deref_type_array_wildcard;
      const bool bw = b->deref_type == nir_deref_type_array_wildcard;
      if (aw && !bw) {
         flags &= ~0x8u;
      } else if (bw && !aw) {
         flags &= ~0x4u;
      } else if (!aw && !bw) {
         if (is_const(a->arr.index.value) && is_const(b->arr.index.value)) {
            // Different elements of a block array can still be bound to the same memory, so
            // unequal constants rule out overlap only for a restrict variable.
            if (const_of(a->arr.index.value) != const_of(b->arr.index.value))
               return restrict_result(var, var);
         } else if (a->arr.index.value != b->arr.index.value) {
            flags = nir_derefs_may_alias_bit;
         }
      }
   }
   if (B[j] || !(flags & 0x4) || !(flags & 0x8))
      return nir_derefs_may_alias_bit;
   return compare_from(A, B, j);
}

} // namespace

bool nir_value_const_u64(nir_value *v, uint64_t *out)
{
   const nir_const_slot *slots = v ? nir_value_constant_slots(v) : nullptr;
   if (!slots)
      return false;
   switch (v->bit_size) {
   case 1:
   case 8: *out = slots[0].u8; break;
   case 16: *out = slots[0].u16; break;
   case 32: *out = slots[0].u32; break;
   default: *out = slots[0].u64; break;
   }
   return true;
}

// The path may point into the chain's own inline slots, so a built chain must not be copied or
// moved: the copy would still point at the old slots. Three entries occupy slots 3 to 5, with path
// at slot 3 and the terminating null in slot 6.
void nir_deref_chain_build(nir_deref_chain *chain, nir_deref_insn *deref, void *mem_ctx)
{
   // One walk for a chain of up to six entries (nearly every one), filled from the leaf into
   // the inline slots; a longer one is measured and filled again in memory of its own.
   chain->inline_slots[6] = nullptr;
   uint32_t n = 0;
   nir_deref_insn *cur = chain_start(deref);
   for (; cur && n < 6; cur = chain_parent(cur))
      chain->inline_slots[5 - n++] = cur;
   // Null means that the root was reached, which includes a chain of exactly six entries; a
   // seventh entry leaves cur set.
   if (!cur) {
      chain->path = &chain->inline_slots[6 - n];
      return;
   }
   n = chain_length(deref);
   const uint32_t bytes = (n + 1) * (uint32_t)sizeof(nir_deref_insn *);
   chain->path = (nir_deref_insn **)memctx_alloc(mem_ctx, bytes);
   if (!chain->path)
      util_alloc_abort("nir_deref");
   chain_fill(chain->path, n, deref);
}

// Tells allocated storage from the inline slots by address, so path must still be what the build
// stored. Afterwards it is null, and the chain must be built again before it is read.
void nir_deref_chain_free(nir_deref_chain *chain)
{
   if (chain->path < chain->inline_slots || chain->path > &chain->inline_slots[6])
      memctx_free(chain->path);
   chain->path = nullptr;
}

// Builds the chain on the first request and returns that same chain from then on, without looking
// at the deref again. If the deref or its parents change later, the entry keeps answering from the
// old path.
nir_deref_chain *nir_deref_chain_cached(void *mem_ctx, nir_deref_cache_entry *entry)
{
   if (entry->chain)
      return entry->chain;
   auto *chain = (nir_deref_chain *)memctx_alloc(mem_ctx, sizeof(nir_deref_chain));
   if (!chain)
      util_alloc_abort("nir_deref");
   nir_deref_chain_build(chain, entry->deref, mem_ctx);
   entry->chain = chain;
   return chain;
}

uint32_t nir_deref_compare_chains(nir_deref_insn *a, nir_deref_insn *b)
{
   if (a == b)
      return 0xf;
   nir_deref_chain ca, cb;
   nir_deref_chain_build(&ca, a, nullptr);
   nir_deref_chain_build(&cb, b, nullptr);
   const uint32_t r = nir_deref_compare_paths(&ca, &cb);
   nir_deref_chain_free(&ca);
   nir_deref_chain_free(&cb);
   return r;
}

uint32_t nir_deref_compare_cached(void *mem_ctx, nir_deref_cache_entry *a,
                                  nir_deref_cache_entry *b)
{
   if (a->deref == b->deref)
      return 0xf;
   nir_deref_chain *cb = nir_deref_chain_cached(mem_ctx, b);
   nir_deref_chain *ca = nir_deref_chain_cached(mem_ctx, a);
   return nir_deref_compare_paths(ca, cb);
}

uint32_t nir_deref_compare_paths(const nir_deref_chain *ca, const nir_deref_chain *cb)
{
   nir_deref_insn *const *A = ca->path, *const *B = cb->path;
   nir_deref_insn *a0 = A[0], *b0 = B[0];
   // An ssbo and a global mode count as overlapping, since a global pointer may point into a
   // buffer. Otherwise the two derefs need at least one mode bit in common.
   if (!((a0->modes & SSBO_OR_GLOBAL) && (b0->modes & SSBO_OR_GLOBAL)) &&
       !(a0->modes & b0->modes))
      return nir_derefs_do_not_alias;
   if (a0->deref_type != b0->deref_type)
      return nir_derefs_may_alias_bit;
   // Cast roots are comparable only if they are the same instruction; two separate casts of one
   // pointer value give may-alias.
   if (a0->deref_type == nir_deref_type_cast)
      return a0 == b0 ? compare_from(A, B, 1) : nir_derefs_may_alias_bit;
   const nir_variable *va = a0->var, *vb = b0->var;
   switch (nir_var_mode(&va->data)) {
   case nir_var_mem_ssbo:
      if (va != vb)
         return restrict_result(va, vb);
      return compare_same_ssbo(A, B);
   case nir_var_mem_shared:
      // Comparison starts at entry 1 because the roots may be two deref instructions of one
      // variable, which an identity test on entry 0 would treat as different.
      if (va == vb)
         return compare_from(A, B, 1);
      // Interface blocks in shared memory can be laid over each other, so if either variable is
      // one, distinct variables are no proof of distinct storage.
      return glsl_type_is_interface(va->type) || glsl_type_is_interface(vb->type)
                ? nir_derefs_may_alias_bit
                : nir_derefs_do_not_alias;
   default: return va == vb ? compare_from(A, B, 1) : nir_derefs_do_not_alias;
   }
}

// Pointer stride and alignment are not compared, so a trivial cast may still carry its own. Chains
// drop such a cast, while nir_deref_explicit_alignment and nir_deref_array_stride walk the parents
// and do see it.
bool nir_deref_is_trivial_cast(const nir_deref_insn *cast)
{
   const nir_deref_insn *p = nir_deref_parent(cast);
   return p && p->modes == cast->modes && p->type == cast->type &&
          p->def.num_components == cast->def.num_components &&
          p->def.bit_size == cast->def.bit_size;
}

// A cast counts as indirect whatever lies above it; wildcards and struct steps do not.
bool nir_deref_has_indirect(nir_deref_insn *d)
{
   for (; d; d = nir_deref_parent(d)) {
      switch (d->deref_type) {
      case nir_deref_type_var: return false;
      case nir_deref_type_cast: return true;
      case nir_deref_type_array:
      case nir_deref_type_ptr_as_array:
         if (!is_const(d->arr.index.value))
            return true;
         break;
      default: break;
      }
   }
   return false;
}

bool nir_deref_index_out_of_bounds(nir_deref_insn *d)
{
   for (; d && d->deref_type != nir_deref_type_var; d = nir_deref_parent(d)) {
      // Other kinds of step and run-time indices are passed over, so a false result means that
      // nothing was proved, not that each index is in range.
      if (d->deref_type != nir_deref_type_array || !is_const(d->arr.index.value))
         continue;
      nir_deref_insn *p = nir_deref_parent(d);
      if (!p)
         break;
      // An unsized (runtime) array has no length to compare against.
      if (glsl_type_is_array(p->type) && p->type->length == 0)
         continue;
      // The index is zero-extended, so a 32-bit -1 reads as 4294967295 and exceeds the length of
      // any ordinary array.
      if (const_of(d->arr.index.value) >= glsl_type_length(p->type))
         return true;
   }
   return false;
}

namespace {

// The operand is matched by address because its position decides: storing through a deref is
// simple, but storing the deref itself as the value lets the pointer escape.
bool intrinsic_use_is_complex(nir_intrinsic_insn *in, const nir_operand *op, uint32_t flags)
{
   const bool first = op == &in->src[0], second = op == &in->src[1];
   switch (in->intrinsic) {
   case nir_intrinsic_copy_deref:
   case nir_intrinsic_load_deref: return false;
   case nir_intrinsic_store_deref: return !first;
   case nir_intrinsic_deref_atomic:
   case nir_intrinsic_deref_atomic_swap: return !(first && (flags & NIR_DEREF_ALLOW_ATOMICS));
   case nir_intrinsic_memcpy_deref:
      return !((first && (flags & NIR_DEREF_ALLOW_MEMCPY_DST)) ||
               (second && (flags & NIR_DEREF_ALLOW_MEMCPY_SRC)));
   default: return true;
   }
}

} // namespace

// The use list is a ring whose head sits in the value itself, so the walk ends on returning to the
// head. One complex use anywhere below a child makes the whole deref complex.
bool nir_deref_has_complex_use(nir_deref_insn *deref, uint32_t flags)
{
   for (nir_use_ring *u = deref->def.uses.next; u != &deref->def.uses; u = u->next) {
      nir_operand *op = nir_operand_from_use(u);
      if (nir_operand_is_if_condition(op))
         return true;
      nir_insn *user = nir_operand_parent_insn(op);
      if (user->kind == nir_insn_intrinsic) {
         if (intrinsic_use_is_complex(nir_insn_as_intrinsic(user), op, flags))
            return true;
         continue;
      }
      if (user->kind != nir_insn_deref)
         return true;
      nir_deref_insn *child = nir_insn_as_deref(user);
      // Here the deref's value serves as the child's index, not as its parent.
      if (op != &child->parent)
         return true;
      if (child->deref_type != nir_deref_type_array &&
          child->deref_type != nir_deref_type_array_wildcard &&
          child->deref_type != nir_deref_type_struct)
         return true;
      if (nir_deref_has_complex_use(child, flags))
         return true;
   }
   return false;
}

namespace {

// Bytes of one component of a kind: 8 for the 64-bit and opaque kinds, 4 for bool and the
// kinds without a size.
uint32_t base_kind_bytes(unsigned kind)
{
   const unsigned bits = glsl_base_kind_bit_size(kind);
   return bits ? bits / 8 : 4;
}

// Divides instead of masking, so the alignment need not be a power of two; 0 leaves v unchanged.
uint32_t align_up(uint32_t v, uint32_t a)
{
   return a ? (v + a - 1) / a * a : v;
}

// Lays the members out again from 0 on each call. For a float (size 4, alignment 4) followed by a
// vec4 (16 and 16), member 1 starts at 4 rounded up to 16. The wanted member's own size is not
// added.
uint32_t member_offset(const glsl_type *st, uint32_t index, glsl_size_align_cb cb)
{
   uint32_t offset = 0;
   for (uint32_t m = 0; m <= index; m++) {
      uint32_t size = 0, align = 0;
      cb(glsl_type_member_type(st, m), &size, &align);
      offset = align_up(offset, align);
      if (m < index)
         offset += size;
   }
   return offset;
}

// Size rounded up to alignment: 12 bytes aligned to 16 give a stride of 16.
uint32_t element_stride(const glsl_type *t, glsl_size_align_cb cb)
{
   uint32_t size = 0, align = 0;
   cb(t, &size, &align);
   return align_up(size, align);
}

uint64_t truncate(uint64_t v, unsigned bits)
{
   // Shifting a 64-bit value by 64 is undefined, so full width is handled apart.
   return bits >= 64 ? v : v & ((1ull << bits) - 1);
}

} // namespace

uint32_t nir_deref_array_stride(const nir_deref_insn *d)
{
   switch (d->deref_type) {
   case nir_deref_type_array:
   case nir_deref_type_array_wildcard: {
      // A row-major matrix's explicit stride spaces its rows: its columns lie one component
      // apart. A vector without a stride of its own packs its components.
      const glsl_type *t = nir_deref_parent(d)->type;
      if (glsl_type_is_matrix(t) && glsl_type_is_row_major(t))
         return base_kind_bytes(t->base_kind);
      if (t->explicit_stride)
         return t->explicit_stride;
      if (glsl_type_is_numeric_vector(t) || glsl_type_is_matrix(t))
         return base_kind_bytes(t->base_kind);
      return 0;
   }
   // A pointer step moves by the stride of the deref it starts from: the array's stride after an
   // array element, ptr_stride after a cast.
   case nir_deref_type_ptr_as_array: return nir_deref_array_stride(nir_deref_parent(d));
   case nir_deref_type_cast: return d->cast.ptr_stride;
   default: return 0;
   }
}

// Sums the constant part of the path in 32-bit arithmetic, starting after the root. Run-time
// indices count as 0, and wildcards and casts add nothing. A member at 16 followed by index 2 with
// stride 16 gives 16 + 32 = 48.
uint32_t nir_deref_constant_byte_offset(nir_deref_insn *deref, glsl_size_align_cb cb)
{
   nir_deref_chain chain;
   nir_deref_chain_build(&chain, deref, nullptr);
   uint32_t offset = 0;
   for (nir_deref_insn **p = chain.path + 1; *p; p++) {
      nir_deref_insn *d = *p;
      if (d->deref_type == nir_deref_type_struct) {
         offset += member_offset(nir_deref_parent(d)->type, d->strct_index, cb);
      } else if (d->deref_type == nir_deref_type_array ||
                 d->deref_type == nir_deref_type_ptr_as_array) {
         offset += (uint32_t)const_of(d->arr.index.value) * element_stride(d->type, cb);
      }
   }
   nir_deref_chain_free(&chain);
   return offset;
}

// Emits the offset from the root as instructions, in the deref's own bit size. The additions need
// index and offset of equal width, which array_step provides by converting an index to its
// parent's width.
nir_value *nir_deref_build_byte_offset(nir_build_ctx *b, nir_deref_insn *deref,
                                       glsl_size_align_cb cb)
{
   nir_deref_chain chain;
   nir_deref_chain_build(&chain, deref, nullptr);
   const unsigned bits = deref->def.bit_size;
   nir_value *offset = nir_builder_imm_int(b, 0, bits);
   const nir_compiler_options *opts = b->shader->options;
   for (nir_deref_insn **p = chain.path + 1; *p; p++) {
      nir_deref_insn *d = *p;
      if (d->deref_type == nir_deref_type_struct) {
         const uint64_t m =
            truncate(member_offset(nir_deref_parent(d)->type, d->strct_index, cb), bits);
         if (m)
            offset = nir_builder_alu_2src(b, nir_op_iadd, offset,
                                          nir_builder_imm_int(b, bits == 1 ? 1 : m, bits));
         continue;
      }
      if (d->deref_type == nir_deref_type_cast || d->deref_type == nir_deref_type_var)
         continue;
      nir_value *index = d->deref_type == nir_deref_type_array_wildcard ? nullptr
                                                                        : d->arr.index.value;
      if (!index)
         continue;
      const unsigned ib = index->bit_size;
      const uint64_t s = truncate(element_stride(d->type, cb), ib);
      // Stride 16 is a power of two, as 16 & 15 is 0, and becomes a left shift by 4; for 12, 12 &
      // 11 is 8, so it is multiplied. A shader without options takes the amul form. The shift
      // count is 32 bits wide whatever the index width.
      nir_value *term;
      if (s == 0)
         term = nir_builder_imm_int(b, 0, ib);
      else if (s == 1)
         term = index;
      else if (!opts || opts->prefer_amul)
         term = nir_builder_alu_2src(b, nir_op_amul, index, nir_builder_imm_int(b, s, ib));
      else if (opts->no_shift_multiply || (s & (s - 1)))
         term = nir_builder_alu_2src(b, nir_op_imul, index, nir_builder_imm_int(b, s, ib));
      else
         term = nir_builder_alu_2src(b, nir_op_ishl, index,
                                     nir_builder_imm_int(b, (uint64_t)__builtin_ctzll(s), 32));
      offset = nir_builder_alu_2src(b, nir_op_iadd, offset, term);
   }
   nir_deref_chain_free(&chain);
   return offset;
}

bool nir_deref_explicit_alignment(nir_deref_insn *d, bool allow_type_default,
                                  uint32_t *align_mul, uint32_t *align_offset)
{
   switch (d->deref_type) {
   case nir_deref_type_var:
      *align_mul = 256;
      *align_offset = d->var->data.offset % 256;
      return true;
   case nir_deref_type_cast:
      // A cast that states an alignment ends the walk; an align_mul of 0 means it states none, and
      // the parent is asked instead.
      if (d->cast.align_mul) {
         *align_mul = d->cast.align_mul;
         *align_offset = d->cast.align_offset;
         return true;
      }
      break;
   default: break;
   }
   nir_deref_insn *p = nir_deref_parent(d);
   // With no parent deref left to ask, the type's natural alignment is only an assumption about
   // the pointer, so the caller has to allow it.
   if (!p) {
      if (!allow_type_default)
         return false;
      uint32_t size = 0, align = 0;
      glsl_type_natural_size_align(d->type, &size, &align);
      *align_mul = align ? align : 1;
      *align_offset = 0;
      return true;
   }
   uint32_t m, o;
   if (!nir_deref_explicit_alignment(p, allow_type_default, &m, &o))
      return false;
   if (d->deref_type == nir_deref_type_struct) {
      const glsl_member_desc *desc = glsl_type_member_desc(p->type, d->strct_index);
      o += desc && desc->offset > 0 ? (uint32_t)desc->offset : 0;
   } else if (d->deref_type != nir_deref_type_cast) {
      const uint32_t stride = nir_deref_array_stride(d);
      uint64_t idx;
      if (d->deref_type != nir_deref_type_array_wildcard &&
          nir_value_const_u64(d->arr.index.value, &idx)) {
         o += (uint32_t)idx * stride;
      } else if (stride) {
         // Isolates the lowest set bit of the stride, which divides each possible multiple of it.
         // A stride of 24 gives 8, so a multiple of 256 shrinks to 8, and the offset is then
         // reduced modulo 8.
         const uint32_t low = stride & (0u - stride);
         if (low < m)
            m = low;
      }
   }
   *align_mul = m;
   *align_offset = o % m;
   return true;
}
