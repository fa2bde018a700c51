// Memory-access vectorisation: which pairs of gathered accesses combine. Entries of one address
// key are sorted by offset and neighbours are tried pair by pair until nothing more combines:
// the distance, aliasing with the accesses in between, speculation, access flags, offset
// wrap-around and strided derefs decide whether a pair may combine; the bit size and component
// count are chosen with the back end's acceptance callback. Optionally pairs of shared-memory
// accesses become one load_shared2_amd / store_shared2_amd.
#include <algorithm>
#include <numeric>

#include "compiler/ir/opt/nir_cse.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/lower/nir_mem_vectorize.h"

namespace {

constexpr uint32_t KEEP_SCALAR = 0x8000;
constexpr uint32_t NO_ALIAS_SCAN_MODES = 0x183; // system, uniform, ubo, push_const

uint32_t mode_of(const nir_memvec_entry *e)
{
   return e->mode;
}

void by_index(nir_memvec_entry *x, nir_memvec_entry *y, nir_memvec_entry **first, nir_memvec_entry **second)
{
   *first = x->index < y->index ? x : y;
   *second = x->index < y->index ? y : x;
}

bool is_restrict(const nir_memvec_entry *e, const nir_variable *var)
{
   return (e->access & ACCESS_RESTRICT) || (var && (var->data.access & ACCESS_RESTRICT));
}

bool same_binding(const nir_resource_trace &a, const nir_resource_trace &b)
{
   if (a.descriptor_set != b.descriptor_set || a.binding != b.binding || a.word4 != b.word4)
      return false;
   for (unsigned i = 0; i < 4; i++) {
      nir_value *x = a.operands[i].value, *y = b.operands[i].value;
      if (!x || !y) {
         if (x != y)
            return false;
         continue;
      }
      uint64_t cx, cy;
      if (i == 3 && nir_value_const_u64(x, &cx) && nir_value_const_u64(y, &cy)) {
         if (cx != cy)
            return false;
      } else if (!nir_srcs_refer_same_def(&a.operands[i], &b.operands[i])) {
         return false;
      }
   }
   return true;
}

// The binding of a key's resource, traced once.
const nir_resource_trace &traced_binding(nir_shader_ir *shader, nir_memvec_key *key)
{
   if (!key->binding_traced) {
      key->binding = nir_trace_resource_binding(key->resource);
      key->binding_variable = nir_shader_var_for_binding(shader, key->binding);
      key->binding_traced = 1;
   }
   return key->binding;
}

bool distinct_restrict_bindings(nir_shader_ir *shader, const nir_memvec_entry *a, const nir_memvec_entry *b)
{
   nir_memvec_key *ka = a->key, *kb = b->key;
   if (ka->resource && kb->resource) {
      const nir_resource_trace &ta = traced_binding(shader, ka);
      const nir_resource_trace &tb = traced_binding(shader, kb);
      if (!ta.found || !tb.found || same_binding(ta, tb))
         return false;
      return is_restrict(a, ka->binding_variable) || is_restrict(b, kb->binding_variable);
   }
   if (!ka->variable || !kb->variable) {
      if (!ka->resource && !kb->resource)
         return false;
      const nir_memvec_entry *with = ka->resource ? a : b, *other = ka->resource ? b : a;
      traced_binding(shader, with->key);
      return is_restrict(with, with->key->binding_variable) || is_restrict(other, nullptr);
   }
   if (ka->variable == kb->variable)
      return false;
   return is_restrict(a, ka->variable) || is_restrict(b, kb->variable);
}

bool same_terms(const nir_memvec_key *a, const nir_memvec_key *b)
{
   if (a->term_count != b->term_count)
      return false;
   for (unsigned i = 0; i < a->term_count; i++)
      if (a->terms[i].value != b->terms[i].value || a->terms[i].component != b->terms[i].component ||
          a->multipliers[i] != b->multipliers[i])
         return false;
   return true;
}

// Adding d to the lower access's address provably does not wrap its offset.
bool wrap_test(const nir_memvec_entry *low, uint64_t d)
{
   const uint64_t all = ~0ull;
   const uint64_t p = all - (all % low->align_mul) + low->align_offset;
   if (p + d >= p)
      return true;
   if (low->info->offset_operand < 0)
      return false;
   const unsigned bits = low->intrinsic->src[low->info->offset_operand].value->bit_size;
   const uint64_t m = bits >= 64 ? all : (1ull << bits) - 1;
   uint64_t s = 0;
   for (unsigned i = 0; i < low->key->term_count; i++) {
      const unsigned z = low->key->known_zero_bits[i];
      if (z == 64)
         continue;
      const uint64_t v = z >= 64 ? 0 : (uint64_t)low->key->multipliers[i] << z;
      if (v)
         s = std::gcd(s, v);
   }
   const uint64_t c = (uint64_t)low->offset;
   const uint64_t t = s ? m - (m % s) + (c % s) : c;
   return ((t + d) & m) >= (t & m);
}

unsigned base_kind_bytes(unsigned kind)
{
   const unsigned bits = glsl_base_kind_bit_size(kind);
   return bits == 16 ? 2 : bits == 8 ? 1 : bits == 64 ? 8 : 4;
}

// A numeric vector deref type with an explicit stride other than its element's size cannot
// take a wider access.
bool deref_stride_ok(const nir_memvec_entry *e)
{
   const glsl_type *t = e->deref ? e->deref->type : nullptr;
   if (!t || !glsl_type_is_numeric_vector(t) || !t->explicit_stride)
      return true;
   return t->explicit_stride == base_kind_bytes(t->base_kind);
}

uint32_t rounded_count(nir_memvec_state *st, const nir_memvec_entry *low, uint32_t n)
{
   n = std::max(n, 1u);
   const nir_intrinsic_insn *in = low->intrinsic;
   if (!low->is_store || (st->options->round_store_components &&
                          (nir_intrinsic_has_write_mask(in) || in->intrinsic == nir_intrinsic_store_urb_vec4_korva)))
      n = st->round_components(n);
   return n;
}

bool bit_size_acceptable(nir_memvec_state *st, unsigned b, nir_memvec_entry *low, nir_memvec_entry *high, uint32_t size)
{
   if (size % b)
      return false;
   const uint32_t n = rounded_count(st, low, size / b);
   if (n > 5 && n != 8 && n != 16)
      return false;
   const uint32_t d = (uint32_t)(nir_memvec_total(high) - nir_memvec_total(low));
   if (low->is_store && d % (b / 8))
      return false;
   const unsigned lb = nir_memvec_value_bits(low), hb = nir_memvec_value_bits(high);
   unsigned p = std::min({lb, b, hb});
   if (d)
      p = std::min(p, 1u << __builtin_ctzll((uint64_t)d * 8));
   if (b / p > 16)
      return false;
   const int64_t hole = (int64_t)d - (int64_t)(low->intrinsic->num_components * lb / 8);
   if (!st->options->accept_combination(low->align_mul, low->align_offset, b, size / b, hole, low->intrinsic,
                                        high->intrinsic, st->options->callback_data))
      return false;
   if (!low->is_store)
      return true;
   return (low->num_components * lb) % b == 0 && (high->num_components * hb) % b == 0 &&
          nir_comp_mask_can_reinterpret(nir_memvec_write_mask(low), lb, b) &&
          nir_comp_mask_can_reinterpret(nir_memvec_write_mask(high), hb, b);
}

// The offset value the survivor of a load merge, or a shared pair, takes over from the lower
// access must be computable where the survivor stands.
bool offset_reachable(const nir_memvec_entry *low, const nir_memvec_entry *at)
{
   if (low->info->offset_operand < 0)
      return true;
   nir_insn *v = nir_value_producer(low->intrinsic->src[low->info->offset_operand].value);
   return nir_memvec_insn_precedes(v, at->insn) || nir_memvec_can_hoist(at->insn, v);
}

// Whether an access between the pair (in program order) may alias it: for loads a store that
// may alias the later one, for stores any access that may alias the earlier one. Each entry's
// scan resumes where the last pair asked of it left off (the entries between did not alias),
// until a merge or flush changes the entries; a scan that found an alias keeps its answer.
// HEAD is the list of the pair's slot.
bool access_in_between(nir_memvec_state *st, nir_memvec_entry *first, nir_memvec_entry *second,
                       const nir_memvec_entry *head)
{
   nir_memvec_entry *e = first->is_store ? first : second;
   if (e->scan_epoch != st->scan_epoch) {
      e->scan_epoch = st->scan_epoch;
      e->scan_hit = 0;
      e->scan_at = e;
   }
   if (!first->is_store) {
      for (const nir_memvec_entry *x = e->scan_at->older; !e->scan_hit && x != head && x->seq > first->seq;
           x = x->older) {
         e->scan_at = x;
         e->scan_hit = x->is_store && nir_memvec_may_alias(st->shader, e, x);
      }
      return e->scan_hit && e->scan_at->seq > first->seq;
   }
   for (const nir_memvec_entry *x = e->scan_at->newer; !e->scan_hit && x != head && x->seq < second->seq;
        x = x->newer) {
      e->scan_at = x;
      e->scan_hit = nir_memvec_may_alias(st->shader, e, x);
   }
   return e->scan_hit && e->scan_at->seq < second->seq;
}

// How far above LOW's offset an access may start and still combine with it: right after its
// end for stores, up to 28 bytes further for loads (the entries of a table are all loads or
// all stores).
uint64_t max_distance(const nir_memvec_entry *low)
{
   return nir_memvec_bytes(low) + (low->is_store ? 0u : 28u);
}

// Tries to combine L and H, no further apart than max_distance(L); returns the surviving
// entry, or null.
nir_memvec_entry *try_pair(nir_memvec_state *st, nir_func_body *impl, nir_memvec_entry *low, nir_memvec_entry *high)
{
   nir_memvec_entry *first, *second;
   by_index(low, high, &first, &second);
   const uint64_t d = (uint64_t)(nir_memvec_total(high) - nir_memvec_total(low));
   if (!nir_memvec_can_combine(st, first, second))
      return nullptr;
   if (((mode_of(low) & st->options->wrap_guard_modes) || high->index == -1) && !wrap_test(low, d))
      return nullptr;
   if (first->deref && (!deref_stride_ok(first) || !deref_stride_ok(second)))
      return nullptr;
   // The survivor of two loads is the earlier one; when it is the higher access it takes the
   // lower one's offset, which must be computable in front of it.
   if (!first->is_store && first == high && !offset_reachable(low, first))
      return nullptr;

   const unsigned lb = nir_memvec_value_bits(low), hb = nir_memvec_value_bits(high);
   const uint32_t size =
      (uint32_t)std::max<uint64_t>(d * 8 + (uint64_t)hb * high->num_components, (uint64_t)lb * low->num_components);
   unsigned candidates[6], count = 0;
   candidates[count++] = lb;
   if (hb != lb)
      candidates[count++] = hb;
   if (!(first->access & ACCESS_ATOMIC))
      for (unsigned c : {64u, 32u, 16u, 8u})
         if (c != lb && c != hb)
            candidates[count++] = c;
   unsigned b = 0;
   for (unsigned i = 0; i < count && !b; i++)
      if (bit_size_acceptable(st, candidates[i], low, high, size))
         b = candidates[i];
   if (!b)
      return nullptr;
   const uint32_t n = rounded_count(st, low, size / b);
   st->scan_epoch++;
   nir_memvec_entry *survivor = first->is_store ? second : first;
   if (first->is_store)
      nir_memvec_merge_stores(st, impl, low, high, b, n);
   else
      nir_memvec_merge_loads(st, impl, low, high, b, n);
   survivor->mode = nir_memvec_access_mode(survivor->info, survivor->intrinsic);
   return survivor;
}

// One pass of shared pairs over the sorted array; true when a pair was built.
bool shared_pairs(nir_memvec_state *st, nir_func_body *impl, nir_memvec_entry **a, uint32_t count)
{
   bool progress = false;
   for (uint32_t j = 0; j < count; j++) {
      nir_memvec_entry *w = a[j];
      if (!w || mode_of(w) != nir_var_mem_shared)
         continue;
      for (uint32_t i = j + 1; i < count; i++) {
         nir_memvec_entry *r = a[i];
         if (!r || mode_of(r) != nir_var_mem_shared)
            continue;
         nir_memvec_entry *l, *m;
         by_index(w, r, &l, &m);
         if (l->index == -1)
            continue;
         const uint32_t x = nir_memvec_bytes(w);
         if (nir_memvec_bytes(r) != x || !(x == 4 || (x == 8 && w->is_store)))
            continue;
         if (w->align_mul % x || w->align_offset % x || r->align_mul % x || r->align_offset % x)
            continue;
         if (!nir_memvec_can_combine(st, l, m) || l->deref)
            continue;
         const uint64_t delta = (uint64_t)(nir_memvec_total(r) - nir_memvec_total(w));
         uint32_t unit;
         if (delta % (64ull * x) == 0)
            unit = 64 * x;
         else if (delta % x == 0)
            unit = x;
         else
            continue;
         if (delta >= (1ull << 32) || delta > 255ull * unit)
            continue;
         if (w->is_store && (nir_memvec_write_mask(w) != (1u << w->num_components) - 1 ||
                             nir_memvec_write_mask(r) != (1u << r->num_components) - 1))
            continue;
         if (l != w && !offset_reachable(w, l))
            continue;
         st->scan_epoch++;
         nir_memvec_build_shared_pair(st, impl, w, r, unit, (int64_t)delta);
         a[i] = a[j] = nullptr;
         progress = true;
         break;
      }
   }
   return progress;
}

bool flush_key(nir_memvec_state *st, nir_func_body *impl, util_growarray *arr)
{
   nir_memvec_entry **a = util_growarray_element<nir_memvec_entry *>(arr, 0);
   const uint32_t count = util_growarray_count<nir_memvec_entry *>(arr);
   std::sort(a, a + count, [](nir_memvec_entry *x, nir_memvec_entry *y) { return nir_memvec_entry_order(&x, &y) < 0; });
   // The entries of a table share the slot of their mode.
   const nir_memvec_entry *head = &st->slot_lists[nir_memvec_mode_slot(mode_of(a[0]))];
   bool progress = false, merged;
   do {
      merged = false;
      for (uint32_t i = 0; i < count; i++) {
         if (!a[i])
            continue;
         uint64_t limit = max_distance(a[i]);
         for (uint32_t j = i + 1; j < count; j++) {
            if (!a[j])
               continue;
            // The entries are in order of offset and a merge keeps the lower one's: once one is
            // too far above a[i] to combine, so is every later one.
            if ((uint64_t)(nir_memvec_total(a[j]) - nir_memvec_total(a[i])) > limit)
               break;
            // Most pairs within reach have an aliasing access in between: the test that
            // nir_memvec_can_combine makes of it, asked first and without the call.
            nir_memvec_entry *first, *second;
            by_index(a[i], a[j], &first, &second);
            if (!(mode_of(first) & NO_ALIAS_SCAN_MODES) && access_in_between(st, first, second, head))
               continue;
            if (nir_memvec_entry *survivor = try_pair(st, impl, a[i], a[j])) {
               a[i] = survivor;
               a[j] = nullptr;
               merged = true;
               limit = max_distance(a[i]);
            }
         }
      }
      if (st->options->pair_shared_accesses && shared_pairs(st, impl, a, count))
         merged = true;
      progress |= merged;
      st->combined |= merged;
   } while (merged);
   for (uint32_t i = 0; i < count; i++) {
      nir_memvec_entry *e = a[i];
      if (!e || !nir_intrinsic_has_align_mul(e->intrinsic))
         continue;
      if (nir_intrinsic_align_mul(e->intrinsic) != e->align_mul ||
          nir_intrinsic_align_offset(e->intrinsic) != e->align_offset) {
         nir_intrinsic_set_align_mul(e->intrinsic, e->align_mul);
         nir_intrinsic_set_align_offset(e->intrinsic, e->align_offset);
         progress = true;
      }
   }
   return progress;
}

} // namespace

bool nir_memvec_may_alias(nir_shader_ir *shader, const nir_memvec_entry *a, const nir_memvec_entry *b)
{
   if ((a->access | b->access) & ACCESS_CAN_REORDER)
      return false;
   if (distinct_restrict_bindings(shader, a, b))
      return false;
   if (a->key->resource != b->key->resource || a->key->variable != b->key->variable)
      return true;
   uint32_t ua[2], ub[2];
   const unsigned na = nir_memvec_pair_offsets(a, ua), nb = nir_memvec_pair_offsets(b, ub);
   for (unsigned i = 0; i < na; i++) {
      for (unsigned j = 0; j < nb; j++) {
         if (!same_terms(a->key, b->key))
            return true;
         const int64_t delta = (nir_memvec_total(b) + ub[j]) - (nir_memvec_total(a) + ua[i]);
         const nir_memvec_entry *lower = delta >= 0 ? a : b;
         const uint64_t dist = delta >= 0 ? (uint64_t)delta : 0 - (uint64_t)delta;
         if (dist < nir_memvec_bytes(lower))
            return true;
      }
   }
   return false;
}

bool nir_memvec_can_combine(nir_memvec_state *st, nir_memvec_entry *first, nir_memvec_entry *second)
{
   if ((first->access | second->access) & KEEP_SCALAR)
      return false;
   const uint32_t mode = mode_of(first);
   if (!(mode & st->options->modes) || !(mode_of(second) & st->options->modes))
      return false;
   if (!(mode & NO_ALIAS_SCAN_MODES) &&
       access_in_between(st, first, second, &st->slot_lists[nir_memvec_mode_slot(mode)]))
      return false;
   if (first->index == -1 && !(mode & st->options->speculation_modes) && !nir_instr_speculation_safe(second->insn))
      return false;
   if (first->info != second->info || first->access != second->access || (first->access & ACCESS_VOLATILE))
      return false;
   if (first->info->never_combined)
      return false;
   if ((first->access & ACCESS_ATOMIC) && nir_memvec_value_bits(first) != nir_memvec_value_bits(second))
      return false;
   return true;
}

bool nir_memvec_flush_table(nir_memvec_state *st, nir_func_body *impl, util_hashmap *table)
{
   st->scan_epoch++; // entries were gathered since the last flush
   bool progress = false;
   util_hashmap_foreach(table, he)
   {
      if (he->data)
         progress |= flush_key(st, impl, static_cast<util_growarray *>(he->data));
   }
   util_hashmap_clear(table, nullptr);
   return progress;
}
