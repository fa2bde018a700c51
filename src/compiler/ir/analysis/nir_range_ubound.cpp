// Unsigned upper bound and known trailing zeros of one component of an SSA value, on the range
// engine, cached in a pointer-keyed map of the caller.
//
// Bounds are computed as 64-bit numbers, so that a 64-bit value keeps its true maximum: a bound
// of 0xffffffff on a 64-bit value would otherwise read as a real bound (a shift right of an
// unknown 64-bit value by 32 would get the bound 0). The query answers 0xffffffff, "nothing
// known", for any bound that does not fit 32 bits.
#include <cmath>
#include <cstring>

#include "compiler/ir/analysis/nir_range.h"
#include "compiler/ir/analysis/nir_range_engine.h"

namespace {

// Largest value that fits the bit size: 255 for 8 bits. The branch for 64 is needed because
// shifting a 64-bit number by 64 is undefined in C++.
uint64_t max_of(unsigned bits)
{
   return bits >= 64 ? UINT64_MAX : (UINT64_C(1) << bits) - 1;
}

// Bound of a sum. Once the sum can pass max the real addition may wrap, and then nothing better
// than max holds: with 8 bits, 200 + 100 = 300 gives 255, not the wrapped 44. The overflow builtin
// catches the case where even the 64-bit sum wraps.
uint64_t sat_add(uint64_t a, uint64_t b, uint64_t max)
{
   uint64_t r;
   if (__builtin_add_overflow(a, b, &r) || r > max)
      return max;
   return r;
}

uint64_t sat_mul(uint64_t a, uint64_t b, uint64_t max)
{
   uint64_t r;
   if (__builtin_mul_overflow(a, b, &r) || r > max)
      return max;
   return r;
}

// Bound of a left shift. The comparison runs before the shift, so no bit is lost unnoticed: for a
// = 3, s = 7, max = 255, max >> 7 is 1, which is less than 3, so the answer is 255. A shift by 64
// or more is undefined in C++ and is answered apart; only 0 stays 0 there.
uint64_t sat_shl(uint64_t a, unsigned s, uint64_t max)
{
   if (s >= 64)
      return a ? max : 0;
   if (s && a > (max >> s))
      return max;
   return a << s;
}

// Number of bits needed to write x: 3 for 5, 0 for 0. Zero is tested first because __builtin_clzll
// has no defined result for it.
unsigned bit_length(uint64_t x)
{
   return x ? 64 - (unsigned)__builtin_clzll(x) : 0;
}

// Reads the constant as 64 bits and masks it to its bit size, so that bits of the slot above that
// size cannot enter a bound.
uint64_t const_u64(const nir_const_slot *slot, unsigned bits)
{
   return slot->u64 & max_of(bits);
}

// ---- The cache ----------------------------------------------------------------------------------

struct scalar_query {
   // Null for the trailing zeros query, whose process callback does not read it.
   nir_shader_ir *shader;
   // Belongs to the caller; the entries outlive one query and serve the next.
   util_hashmap *cache;
};

uint32_t scalar_key(void *, const nir_range_query_entry *e)
{
   return nir_scalar_query_key(e->value, e->component);
}

// Entries hold 32-bit answers; 0xffffffff stands for the maximum of the value's bit size, so a
// wider bound is cached as that maximum (larger, still a bound).
bool nir_scalar_cache_lookup(void *data, const nir_range_query_entry *e, uint32_t key,
                             uint64_t *result)
{
   util_hashmap_entry *he =
      util_hashmap_search(static_cast<scalar_query *>(data)->cache, (const void *)(uintptr_t)key);
   // The test is on the entry and not on its data: a cached answer of 0 is stored as a null data
   // pointer and is still a hit.
   if (!he)
      return false;
   // On a 64-bit value a bound of exactly 0xffffffff also comes back as UINT64_MAX, since the two
   // cannot be told apart in 32 bits. For a 32-bit value the two readings are the same number.
   const uint32_t v = (uint32_t)(uintptr_t)he->data;
   *result = v == 0xffffffffu ? max_of(e->value->bit_size) : v;
   return true;
}

void nir_scalar_cache_store(void *data, uint32_t key, uint64_t result)
{
   const uint32_t v = result > 0xffffffffu ? 0xffffffffu : (uint32_t)result;
   util_hashmap_insert(static_cast<scalar_query *>(data)->cache, (const void *)(uintptr_t)key,
                       (void *)(uintptr_t)v);
}

// ---- Phi sources -----------------------------------------------------------------------------

bool is_csel(uint32_t op)
{
   return op == nir_op_bcsel || op == nir_op_b32csel;
}

// Collects up to `budget` scalars that a loop phi may take, following phis (every source) and
// selections (operands 1 and 2), each value once; a phi or selection with too few places left is
// itself collected. Iterative, so a long chain of phis needs no native stack.
struct collect_frame {
   nir_value *value;
   uint32_t component;
   // Places this frame and everything below it may still fill. It is at least 1 for each frame, so
   // a value that cannot be expanded always has room to be collected itself.
   uint32_t budget;
   // Scalars collected so far by the finished children of this frame.
   uint32_t total;
   uint32_t left; // phi sources not yet visited
   nir_seq_link *next_src;
   uint8_t state; // 0 first visit, 1 phi sources, 2 after operand 1, 3 after operand 2
   // Set while a phi source is being visited, so that ret is added exactly once on return and not
   // on the first pass, when no source has been visited yet.
   bool pending;
};

// Walks with an explicit stack of frames. A finished frame leaves the number of scalars it
// collected in ret and is popped; its parent reads ret on the next pass of the loop. The scalars
// themselves go straight to the query frame as children, where their order does not matter because
// the phi rule takes the largest bound.
bool collect_phi_scalars(nir_range_query_frame *frame, nir_value *root, uint32_t component,
                         uint32_t budget)
{
   collect_frame inline_frames[16];
   nir_range_stack stack = {reinterpret_cast<uint8_t *>(inline_frames), 0,
                            (uint32_t)sizeof(inline_frames), false};
   util_hashset visited;
   util_hashset_init_pointer_keyed(&visited, nullptr);
   bool ok = true;
   // Every push in the loop is followed by continue, and f is taken again from stack.data on the
   // next pass, so no frame pointer is used after the stack may have grown. State changes to f
   // must therefore come before the push.
   auto push = [&](nir_value *v, uint32_t c, uint32_t b) {
      if (!nir_range_stack_reserve(&stack, sizeof(collect_frame)))
         return false;
      collect_frame *f = reinterpret_cast<collect_frame *>(stack.data + stack.size);
      *f = {v, c, b, 0, 0, nullptr, 0, false};
      stack.size += sizeof(collect_frame);
      return true;
   };
   ok = push(root, component, budget);
   uint32_t ret = 0;
   while (ok && stack.size) {
      const uint32_t top = stack.size / (uint32_t)sizeof(collect_frame) - 1;
      collect_frame *f = reinterpret_cast<collect_frame *>(stack.data) + top;
      nir_insn *p = nir_value_producer(f->value);
      if (f->state == 0) {
         // A value met again adds nothing: its scalars are already collected or are being
         // collected further up the stack. This is what ends the walk on a loop's back edge.
         if (util_hashset_search(&visited, f->value)) {
            ret = 0;
            stack.size -= sizeof(collect_frame);
            continue;
         }
         util_hashset_add(&visited, f->value);
         if (p->kind == nir_insn_phi) {
            nir_phi_insn *phi = nir_insn_as_phi(p);
            const uint32_t n = nir_seq_list_length(&phi->srcs);
            // Expansion needs one place for each source; otherwise the phi falls through and is
            // collected as a single scalar.
            if (n && f->budget >= n) {
               f->state = 1;
               f->left = n;
               f->next_src = nir_seq_list_first(&phi->srcs);
               continue;
            }
         } else if (p->kind == nir_insn_alu && is_csel(nir_insn_as_alu(p)->op) &&
                    f->budget >= 2) {
            nir_alu_insn *alu = nir_insn_as_alu(p);
            f->state = 2;
            // One place is held back for operand 2. The component is mapped through the operand,
            // as a selection may read another component than the one it yields; a phi passes its
            // component on unchanged.
            ok = push(alu->src[1].src.value, nir_range_operand_component(alu, 1, f->component),
                      f->budget - 1);
            continue;
         }
         nir_range_query_push(frame, f->value, f->component);
         ret = 1;
         stack.size -= sizeof(collect_frame);
         continue;
      }
      if (f->state == 1) {
         if (f->pending) {
            f->budget -= ret;
            f->total += ret;
            f->pending = false;
         }
         if (f->next_src) {
            nir_phi_source *src = nir_link_owner<nir_phi_source>(f->next_src);
            f->next_src = nir_seq_link_next(f->next_src);
            f->left--;
            f->pending = true;
            // One place stays reserved for each source not yet visited. With budget 64 and three
            // sources the first child gets 64 - 2 = 62; if it collects 5, the budget drops to 59
            // and the second gets 59 - 1 = 58.
            const uint32_t child_budget = f->budget - f->left;
            ok = push(src->src.value, f->component, child_budget);
            continue;
         }
         ret = f->total;
         stack.size -= sizeof(collect_frame);
         continue;
      }
      nir_alu_insn *alu = nir_insn_as_alu(p);
      if (f->state == 2) {
         // Operand 2 gets whatever operand 1 did not use, at least the one place held back before.
         f->budget -= ret;
         f->total = ret;
         f->state = 3;
         ok = push(alu->src[2].src.value, nir_range_operand_component(alu, 2, f->component),
                   f->budget);
         continue;
      }
      // ret holds the count of operand 2 here, so adding the total of operand 1 gives the count of
      // the whole selection.
      ret += f->total;
      stack.size -= sizeof(collect_frame);
   }
   util_hashset_fini(&visited, nullptr);
   nir_range_stack_free(&stack);
   // The scalars pushed so far may lack the one with the largest bound, so the query has to fail
   // rather than answer from a partial set.
   if (!ok)
      frame->failed = true;
   return ok;
}

// ---- Unsigned upper bound ----------------------------------------------------------------------

bool is_workgroup_stage(unsigned stage)
{
   return stage == 5 || stage == 6 || stage == 7 || stage == 14;
}

// Widened to 64 bits before the first multiplication. The product is 0 if any dimension is 0.
uint64_t local_size_product(const nir_shader_info &info)
{
   return (uint64_t)info.workgroup_size[0] * info.workgroup_size[1] * info.workgroup_size[2];
}

// A limit of 0, or no options at all, means that no limit is given. The result is nonzero as long
// as when_unlimited is, which callers rely on when they subtract 1.
uint64_t invocation_limit(const nir_compiler_options *o, uint64_t when_unlimited)
{
   return o && o->workgroup_invocation_limit ? o->workgroup_invocation_limit : when_unlimited;
}

// Bounds of the intrinsics that need no operand.
uint64_t ubound_of_sysval(nir_shader_ir *shader, const nir_intrinsic_insn *in, uint32_t comp,
                          uint64_t max)
{
   const nir_shader_info &info = shader->info;
   const nir_compiler_options *o = shader->options;
   // 0 means that the size is not known; the cases below test for it before subtracting 1, which
   // would otherwise wrap.
   const uint64_t sg_max = info.max_subgroup_size;
   switch (in->intrinsic) {
   case nir_intrinsic_first_invocation:
   case nir_intrinsic_load_subgroup_invocation:
      return sg_max ? sg_max - 1 : max;
   case nir_intrinsic_load_subgroup_size:
      if (info.api_subgroup_size)
         return info.api_subgroup_size;
      return sg_max ? sg_max : max;
   case nir_intrinsic_image_samples:
      return o && o->sample_count_limit ? o->sample_count_limit : max;
   case nir_intrinsic_load_invocation_id:
      if (info.stage != 1)
         return max;
      return info.tess.tcs_vertices_out ? info.tess.tcs_vertices_out - 1 : 511;
   case nir_intrinsic_load_local_invocation_id:
      if (info.workgroup_size_variable)
         return invocation_limit(o, 0xffff) - 1;
      return comp < 3 && info.workgroup_size[comp] ? info.workgroup_size[comp] - 1u : max;
   case nir_intrinsic_load_local_invocation_index:
      if (info.workgroup_size_variable || !is_workgroup_stage(info.stage))
         return invocation_limit(o, 0xffff) - 1;
      return local_size_product(info) ? local_size_product(info) - 1 : max;
   case nir_intrinsic_load_num_subgroups:
   case nir_intrinsic_load_subgroup_id: {
      // The number of subgroups is largest when each has the smallest size, so the invocations are
      // divided by the minimum size, rounding up: 100 invocations with a minimum of 8 give (100 +
      // 7) / 8 = 13 subgroups, with ids up to 12.
      const uint64_t n = is_workgroup_stage(info.stage) && !info.workgroup_size_variable
                            ? local_size_product(info)
                            : invocation_limit(o, 0xffff);
      const uint64_t sg_min = info.min_subgroup_size ? info.min_subgroup_size : 1;
      const uint64_t count = (n + sg_min - 1) / sg_min;
      if (in->intrinsic == nir_intrinsic_load_num_subgroups)
         return count;
      return count ? count - 1 : 0;
   }
   case nir_intrinsic_load_num_workgroups:
      return o && comp < 3 && o->workgroup_count_limit[comp] ? o->workgroup_count_limit[comp]
                                                              : max;
   // An id is below the count, so even a count of 0xffffffff leaves 0xfffffffe as the largest id.
   // The caller clamps this to the value's own bit size.
   case nir_intrinsic_load_workgroup_id:
      return o && comp < 3 && o->workgroup_count_limit[comp]
                ? o->workgroup_count_limit[comp] - 1u
                : 0xfffffffeu;
   case nir_intrinsic_load_global_invocation_id: {
      if (comp >= 3)
         return max;
      const uint64_t count =
         o && o->workgroup_count_limit[comp] ? o->workgroup_count_limit[comp] : 0xffffffffu;
      const uint64_t size = info.workgroup_size_variable ? invocation_limit(o, 0xffff)
                                                         : info.workgroup_size[comp];
      // Both factors are held in 64 bits, so a product beyond 32 bits is seen rather than wrapped;
      // the id itself could wrap in that case, so the answer is max.
      const uint64_t product = count * size;
      if (product == 0)
         return 0;
      return product - 1 > 0xffffffffu ? max : product - 1;
   }
   default: return max;
   }
}

bool is_lane_copy(uint32_t id)
{
   switch (id) {
   case nir_intrinsic_quad_broadcast: case nir_intrinsic_quad_swap_horizontal:
   case nir_intrinsic_quad_swap_vertical: case nir_intrinsic_quad_swap_diagonal:
   case nir_intrinsic_read_first_invocation: case nir_intrinsic_read_invocation:
   case nir_intrinsic_shuffle: case nir_intrinsic_shuffle_down: case nir_intrinsic_shuffle_up:
   case nir_intrinsic_shuffle_xor: case nir_intrinsic_shuffle_korva:
      return true;
   default: return false;
   }
}

bool is_two_data_shuffle(uint32_t id)
{
   return id == nir_intrinsic_shuffle_up_korva || id == nir_intrinsic_shuffle_down_korva;
}

bool is_scan(uint32_t id)
{
   return id == nir_intrinsic_reduce || id == nir_intrinsic_inclusive_scan ||
          id == nir_intrinsic_exclusive_scan;
}

// Bound of a reduction or scan, given the bound a of one lane's input. Minimum and maximum return
// one of the inputs, and iand cannot exceed any of them, so a holds; or and xor can set any bit up
// to the top bit of a.
uint64_t ubound_of_scan(nir_shader_ir *shader, const nir_intrinsic_insn *in, uint64_t a,
                        uint64_t max)
{
   const uint32_t op = nir_intrinsic_reduction_op(in);
   const uint64_t sg_max = shader->info.max_subgroup_size;
   uint64_t r;
   switch (op) {
   case nir_op_umax: case nir_op_umin: case nir_op_imax: case nir_op_imin: case nir_op_iand:
      r = a;
      break;
   case nir_op_ior: case nir_op_ixor: r = nir_ubound_cover(a) & max; break;
   case nir_op_iadd: {
      if (!sg_max) {
         r = max;
         break;
      }
      // An exclusive scan leaves out the lane's own input, so at most sg_max - 1 values are added:
      // a = 3 with 64 lanes gives 189, against 192 for a reduction.
      const uint64_t lanes = in->intrinsic == nir_intrinsic_exclusive_scan ? sg_max - 1 : sg_max;
      r = sat_mul(a, lanes, max);
      break;
   }
   default: r = max; break;
   }
   // The first lane of an exclusive scan has no input before it and gets the identity, which may
   // exceed the bound of the inputs. For umin the identity is all ones, so the bound becomes max.
   if (in->intrinsic == nir_intrinsic_exclusive_scan) {
      const uint64_t identity = nir_binop_identity_const(op, in->def.bit_size).u64 & max;
      if (identity > r)
         r = identity;
   }
   return r;
}

// c holds the operands' bounds by operand index. An operand that ubound_operands does not name
// arrives as 0, which is not its bound, so a rule may read only the named ones. Constants are
// looked up apart through konst and need not be named. The result may exceed max; the caller
// clamps it.
uint64_t ubound_of_alu(const nir_alu_insn *alu, uint32_t comp, const uint64_t *c, uint64_t max)
{
   const unsigned bits = alu->def.bit_size;
   const uint64_t a = c[0], b = c[1], d = c[2];
   auto konst = [&](unsigned src) { return nir_range_operand_const(alu, src, comp); };
   const unsigned src0_bits = alu->src[0].src.value->bit_size;
   switch (alu->op) {
   case nir_op_iadd: return sat_add(a, b, max);
   case nir_op_imul: return sat_mul(a, b, max);
   case nir_op_umin: return a < b ? a : b;
   // The signed forms belong here too: whichever operand they choose, it is at most the larger
   // bound.
   case nir_op_umax: case nir_op_imax: case nir_op_imin: return a > b ? a : b;
   // A bound cannot be masked directly. With a bound of 8 and the constant 6, 8 & 6 is 0, yet the
   // value 7 gives 7 & 6 = 6. Covering 8 to 15 first gives 15 & 6 = 6.
   case nir_op_iand:
      if (const nir_const_slot *k = konst(0))
         return nir_ubound_cover(b) & const_u64(k, bits);
      if (const nir_const_slot *k = konst(1))
         return nir_ubound_cover(a) & const_u64(k, bits);
      return nir_ubound_cover(a) & nir_ubound_cover(b);
   // The larger bound alone is too small: values 4 and 3 combine to 7. Covering 4 gives 7.
   case nir_op_ior: case nir_op_ixor: return nir_ubound_cover(a > b ? a : b) & max;
   case nir_op_ishl: {
      // The shift amount counts modulo the bit size, so it is never above bits - 1 whatever the
      // operand's bound.
      const uint64_t s = b < bits - 1 ? b : bits - 1;
      uint64_t r = sat_shl(a, (unsigned)s, max);
      if (const nir_const_slot *k = konst(1)) {
         const unsigned low = (unsigned)(const_u64(k, alu->src[1].src.value->bit_size) % bits);
         // A known shift leaves its low bits zero. For an unknown 8-bit value shifted left by 3
         // the bound falls from 255 to 0xf8.
         const uint64_t limit = max & ~((UINT64_C(1) << low) - 1);
         if (r > limit)
            r = limit;
      }
      return r;
   }
   case nir_op_ushr:
      if (const nir_const_slot *k = konst(1))
         return a >> (const_u64(k, alu->src[1].src.value->bit_size) % bits);
      return a;
   case nir_op_ishr:
      // An operand that may be negative fills the high bits with ones.
      if (a > (max_of(bits) >> 1))
         return max;
      if (const nir_const_slot *k = konst(1))
         return a >> (const_u64(k, alu->src[1].src.value->bit_size) % bits);
      return a;
   case nir_op_udiv:
      if (const nir_const_slot *k = konst(1)) {
         const uint64_t dv = const_u64(k, bits);
         return dv ? a / dv : 0;
      }
      return a;
   // A remainder is below its divisor, and the largest divisor gives the largest bound. A divisor
   // bound of 0 gives the bound 0.
   case nir_op_umod: return b ? b - 1 : 0;
   case nir_op_bcsel: case nir_op_b32csel: return b > d ? b : d;
   case nir_op_b2i8: case nir_op_b2i16: case nir_op_b2i32: return 1;
   case nir_op_u2u1: case nir_op_u2u8: case nir_op_u2u16: case nir_op_u2u32:
      return a < max ? a : max;
   case nir_op_extract_u8: return a < 0xff ? a : 0xff;
   case nir_op_extract_u16: return a < 0xffff ? a : 0xffff;
   // If all values are at most 0x7f, byte 0 has a clear sign bit and the other bytes are 0, so
   // nothing is sign-extended. Above that the result may be negative, which as an unsigned number
   // reaches max.
   case nir_op_extract_i8: return a <= 0x7f ? a : max;
   case nir_op_extract_i16: return a <= 0x7fff ? a : max;
   case nir_op_bit_count: return bit_length(a);
   case nir_op_bfm: {
      const uint64_t width = a < 31 ? a : 31;
      if (const nir_const_slot *k = konst(1))
         return sat_shl((UINT64_C(1) << width) - 1, (unsigned)(const_u64(k, 32) % 32), max);
      // The highest bit set is below width + offset. Bounds of 4 and 8 give e = 12 and the bound
      // 0xfff.
      const uint64_t e = width + (b < 31 ? b : 31);
      return e >= 32 ? max : (UINT64_C(1) << e) - 1;
   }
   // d bounds the field width; a field of at most 5 bits is at most 31, wherever it is taken from.
   case nir_op_ubfe: return d >= 32 ? max : ((UINT64_C(1) << d) - 1) & max;
   case nir_op_bfi:
      if (const nir_const_slot *k = konst(0)) {
         const uint64_t m = const_u64(k, bits);
         const unsigned low = m ? (unsigned)__builtin_ctzll(m) : 0;
         // The inserted bits are moved to the lowest set bit of the mask and confined to it, and
         // the base keeps the rest. With an unknown mask, the inserted bits still lie within the
         // mask, so its cover stands in for them.
         return ((sat_shl(nir_ubound_cover(b), low, UINT64_MAX) & m) |
                 (nir_ubound_cover(d) & ~m)) & max;
      }
      return (nir_ubound_cover(a) | nir_ubound_cover(d)) & max;
   case nir_op_bitfield_select:
      if (const nir_const_slot *k = konst(0)) {
         const uint64_t m = const_u64(k, bits);
         return ((nir_ubound_cover(b) & m) | (nir_ubound_cover(d) & ~m)) & max;
      }
      return ((nir_ubound_cover(a) & nir_ubound_cover(b)) | nir_ubound_cover(d)) & max;
   case nir_op_f2u32: case nir_op_f2i32: {
      // Nonnegative floats are ordered like their bit patterns, so a bound up to 0x7f7fffff, the
      // largest finite float, excludes negative values, infinities and NaNs. Without that check
      // the pattern could not be read as a numeric bound.
      if (src0_bits != 32 || a > 0x7f7fffffu)
         return max;
      float f;
      const uint32_t w = (uint32_t)a;
      memcpy(&f, &w, sizeof(f));
      // Truncation toward zero does not depend on the rounding mode; below 1 it gives 0.
      const double t = std::trunc((double)f);
      return t >= 4294967296.0 ? max : (uint64_t)t;
   }
   case nir_op_fmul: case nir_op_fmul_rtz: case nir_op_fmulz: {
      if (bits != 32 || a > 0x7f7fffffu || b > 0x7f7fffffu)
         return max;
      // ceil(a) x ceil(b) is exact in double (integers of at most 24 significant bits); the
      // bound is the smallest float not below it, whatever the rounding mode.
      auto ceil_bits = [](uint64_t v) {
         if (v == 0)
            return 0.0;
         if (v < 0x3f800000u)
            return 1.0;
         float f;
         const uint32_t w = (uint32_t)v;
         memcpy(&f, &w, sizeof(f));
         return std::ceil((double)f);
      };
      // Bounds of 2.5 and 3.0 give 3 x 3 = 9, returned as the bits of 9.0f, 0x41100000. If the
      // conversion to float rounded down, the step to the next float puts the bound back above the
      // product.
      const double p = ceil_bits(a) * ceil_bits(b);
      float f = (float)p;
      if ((double)f < p)
         f = std::nextafter(f, INFINITY);
      uint32_t w;
      memcpy(&w, &f, sizeof(w));
      return w;
   }
   case nir_op_fsat: return bits == 32 ? 0x3f800000u : max;
   default: return max;
   }
}

// Lies outside the operand bits 0 to 2, so the loops over operands find none set, while the value
// still differs from 0, which means no rule.
constexpr uint32_t RULE_WITHOUT_OPERANDS = 0x8;

// Which operands an opcode's bound reads (RULE_WITHOUT_OPERANDS: none, but it has a rule).
uint32_t ubound_operands(uint32_t op)
{
   switch (op) {
   case nir_op_iadd: case nir_op_imul: case nir_op_umin: case nir_op_umax: case nir_op_imax:
   case nir_op_imin: case nir_op_iand: case nir_op_ior: case nir_op_ixor: case nir_op_ishl:
   case nir_op_umod: case nir_op_bfm: case nir_op_fmul: case nir_op_fmul_rtz: case nir_op_fmulz:
      return 0x3;
   case nir_op_ushr: case nir_op_ishr: case nir_op_udiv: case nir_op_u2u1: case nir_op_u2u8:
   case nir_op_u2u16: case nir_op_u2u32: case nir_op_extract_u8: case nir_op_extract_u16:
   case nir_op_extract_i8: case nir_op_extract_i16: case nir_op_bit_count: case nir_op_f2u32:
   case nir_op_f2i32:
      return 0x1;
   case nir_op_bcsel: case nir_op_b32csel: return 0x6;
   case nir_op_ubfe: return 0x4;
   case nir_op_bfi: case nir_op_bitfield_select: return 0x7;
   // Rules that read no operand.
   case nir_op_b2i8: case nir_op_b2i16: case nir_op_b2i32: case nir_op_fsat:
      return RULE_WITHOUT_OPERANDS;
   default: return 0;
   }
}

uint64_t largest(const uint64_t *c, uint32_t n)
{
   uint64_t r = 0;
   for (uint32_t i = 0; i < n; i++)
      if (c[i] > r)
         r = c[i];
   return r;
}

// A phi: on the first visit its sources are pushed, directly after an if or a loop, or, at a
// loop header or the first block, the scalars collected through phis and selections, after its
// own entry is cached as the maximum so that a cycle through it ends there; on the second visit
// the largest bound of the children.
void nir_ubound_phi(nir_range_query_frame *frame, const nir_range_query_entry *e,
                    nir_phi_insn *phi, uint64_t *result, const uint64_t *children, uint32_t count)
{
   const uint64_t max = max_of(e->value->bit_size);
   const uint32_t comp = e->component;
   if (count) {
      *result = largest(children, count);
      return;
   }
   if (nir_seq_list_is_empty(&phi->srcs)) {
      *result = max;
      return;
   }
   // In structured control flow a phi directly after an if or a loop closes no cycle by itself; a
   // cycle passes through a loop header phi. Its sources can therefore be pushed without a
   // provisional entry.
   nir_seq_link *before = nir_seq_link_prev(&phi->insn.block->cf.link);
   if (before && nir_cf_from_link(before)->kind != nir_cf_block) {
      for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l))
         nir_range_query_push(frame, nir_link_owner<nir_phi_source>(l)->src.value, comp);
      return;
   }
   // Must come before the collection. A phi with more than 64 sources is itself collected there,
   // and then needs this entry too.
   nir_scalar_cache_store(frame->data, nir_scalar_query_key(e->value, comp), max);
   collect_phi_scalars(frame, e->value, comp, 64);
}

// Called twice for a value that depends on others: first with count 0, when it pushes the operands
// and returns without a result, then with their bounds in children, in the order of the pushes.
// Values that need no operand are answered on the first call.
void nir_ubound_process(nir_range_query_frame *frame, const nir_range_query_entry *e,
                        uint64_t *result, const uint64_t *children, uint32_t count)
{
   const scalar_query *q = static_cast<const scalar_query *>(frame->data);
   nir_shader_ir *shader = q->shader;
   const uint64_t max = max_of(e->value->bit_size);
   const uint32_t comp = e->component;
   nir_insn *p = nir_value_producer(e->value);
   switch (p->kind) {
   case nir_insn_load_const:
      *result = const_u64(&nir_insn_as_load_const(p)->value[comp], e->value->bit_size);
      return;
   case nir_insn_tex: {
      const nir_tex_insn *tex = nir_insn_as_tex(p);
      const uint8_t limit = shader->options ? shader->options->sample_count_limit : 0;
      *result = tex->op == nir_texop_texture_samples && limit ? limit : max;
      return;
   }
   case nir_insn_phi:
      nir_ubound_phi(frame, e, nir_insn_as_phi(p), result, children, count);
      return;
   case nir_insn_intrinsic: {
      const nir_intrinsic_insn *in = nir_insn_as_intrinsic(p);
      if (is_scan(in->intrinsic)) {
         if (!count)
            nir_range_query_push(frame, in->src[0].value, comp);
         else
            *result = ubound_of_scan(shader, in, children[0], max);
         return;
      }
      if (is_lane_copy(in->intrinsic)) {
         if (!count)
            nir_range_query_push(frame, in->src[0].value, comp);
         else
            *result = children[0];
         return;
      }
      if (is_two_data_shuffle(in->intrinsic)) {
         if (!count) {
            nir_range_query_push(frame, in->src[0].value, comp);
            nir_range_query_push(frame, in->src[1].value, comp);
         } else {
            *result = largest(children, count);
         }
         return;
      }
      const uint64_t r = ubound_of_sysval(shader, in, comp, max);
      *result = r < max ? r : max;
      return;
   }
   case nir_insn_alu: {
      const nir_alu_insn *alu = nir_insn_as_alu(p);
      const uint32_t used = ubound_operands(alu->op);
      if (!used) {
         *result = max;
         return;
      }
      // Without the marker, a rule that reads no operand would push nothing and return with no
      // result, as its count is 0 on every call.
      if (!count && used != RULE_WITHOUT_OPERANDS) {
         for (unsigned i = 0; i < nir_alu_op_table[alu->op].num_inputs; i++)
            if (used & (1u << i))
               nir_range_query_push(frame, alu->src[i].src.value,
                                    nir_range_operand_component(alu, i, comp));
         return;
      }
      uint64_t srcs[3] = {};
      // The children are packed, the operands are not: for a selection with mask 0x6, children[0]
      // goes to srcs[1] and children[1] to srcs[2].
      for (unsigned i = 0, k = 0; i < 3; i++)
         if (used & (1u << i))
            srcs[i] = children[k++];
      const uint64_t r = ubound_of_alu(alu, comp, srcs, max);
      *result = r < max ? r : max;
      return;
   }
   default: *result = max; return;
   }
}

const nir_range_query_ops UBOUND_OPS = {scalar_key, nir_scalar_cache_lookup, nir_scalar_cache_store,
                                        nir_ubound_process};

// ---- Known trailing zeros ------------------------------------------------------------------------

uint32_t tz_operands(uint32_t op)
{
   switch (op) {
   case nir_op_iadd: case nir_op_ior: case nir_op_ixor: case nir_op_iand: case nir_op_imul:
      return 0x3;
   case nir_op_bcsel: return 0x6;
   case nir_op_ishl: case nir_op_ishr: case nir_op_ushr: return 0x1;
   default: return 0;
   }
}

// t holds a number of low bits known to be zero for each operand, and the answer may be too small
// but not too large. A sum keeps the smaller count (8 + 4 = 12 has 2), an and the larger one, and
// a product adds them, up to the bit size.
uint64_t tz_of_alu(const nir_alu_insn *alu, uint32_t comp, const uint64_t *t)
{
   const uint64_t bits = alu->def.bit_size;
   auto shift = [&]() -> int64_t {
      const nir_const_slot *k = nir_range_operand_const(alu, 1, comp);
      if (!k)
         return -1;
      return (int64_t)(const_u64(k, alu->src[1].src.value->bit_size) % bits);
   };
   switch (alu->op) {
   case nir_op_iadd: case nir_op_ior: case nir_op_ixor: return t[0] < t[1] ? t[0] : t[1];
   case nir_op_iand: return t[0] > t[1] ? t[0] : t[1];
   case nir_op_imul: return t[0] + t[1] < bits ? t[0] + t[1] : bits;
   case nir_op_bcsel: return t[1] < t[2] ? t[1] : t[2];
   // An unknown left shift only adds zeros, so the operand's count still holds; -1 from shift() is
   // counted as 0.
   case nir_op_ishl: {
      const int64_t s = shift();
      const uint64_t r = t[0] + (s < 0 ? 0 : (uint64_t)s);
      return r < bits ? r : bits;
   }
   case nir_op_ishr: case nir_op_ushr: {
      const int64_t s = shift();
      // A right shift eats the known zeros: 6 zeros shifted by 2 leave 4. With an unknown amount,
      // or one beyond the count, nothing is known of the new lowest bit.
      if (s < 0 || t[0] < (uint64_t)s)
         return 0;
      return t[0] - (uint64_t)s;
   }
   default: return 0;
   }
}

void nir_tz_process(nir_range_query_frame *frame, const nir_range_query_entry *e, uint64_t *result,
                    const uint64_t *children, uint32_t count)
{
   nir_insn *p = nir_value_producer(e->value);
   const unsigned bits = e->value->bit_size;
   if (p->kind == nir_insn_load_const) {
      const uint64_t v = const_u64(&nir_insn_as_load_const(p)->value[e->component], bits);
      *result = v ? (uint64_t)__builtin_ctzll(v) : bits;
      return;
   }
   // Phis end the search here along with everything else that is not ALU. As each cycle between
   // SSA values passes through a phi, the walk needs no provisional cache entry.
   if (p->kind != nir_insn_alu) {
      *result = 0;
      return;
   }
   const nir_alu_insn *alu = nir_insn_as_alu(p);
   const uint32_t used = tz_operands(alu->op);
   if (!used) {
      *result = 0;
      return;
   }
   if (!count) {
      for (unsigned i = 0; i < 3; i++)
         if (used & (1u << i))
            nir_range_query_push(frame, alu->src[i].src.value,
                                 nir_range_operand_component(alu, i, e->component));
      return;
   }
   uint64_t t[3] = {};
   for (unsigned i = 0, k = 0; i < 3; i++)
      if (used & (1u << i))
         t[i] = children[k++];
   *result = tz_of_alu(alu, e->component, t);
}

// Uses the same keys and storage as the bound query, so the two must not share a map: a cached
// bound would be read as a number of zeros, and the reverse.
const nir_range_query_ops TZ_OPS = {scalar_key, nir_scalar_cache_lookup, nir_scalar_cache_store,
                                    nir_tz_process};

} // namespace

// Smallest number of the form 2^n - 1 that is not below x: 5 gives 7, 8 gives 15, 0 gives 0. It
// contains every bit that any value up to x can have set.
uint64_t nir_ubound_cover(uint64_t x)
{
   const unsigned n = bit_length(x);
   return n >= 64 ? UINT64_MAX : (UINT64_C(1) << n) - 1;
}

// Value 5, component 2 gives 6 << 4 | 2 = 98. The component has to stay below 16 to keep out of
// the index bits, and index + 1 keeps the key from being 0, a null pointer in the map. Constants
// are answered from their instruction and share one key that identifies none of them. Entries hold
// only while value indices and the values' definitions stay unchanged.
uint32_t nir_scalar_query_key(const nir_value *value, uint32_t component)
{
   if (nir_value_producer(value)->kind == nir_insn_load_const)
      return 0xffffffffu;
   return ((value->index + 1) << 4) | component;
}

uint32_t nir_ssa_unsigned_bound_query(nir_shader_ir *shader, util_hashmap *cache,
                                      nir_value *value, uint32_t component, bool *failed)
{
   scalar_query q = {shader, cache};
   uint64_t answer;
   if (!nir_range_query_run(&UBOUND_OPS, &q, value, component, NIR_RANGE_INLINE_ENTRIES_SCALAR,
                            &answer)) {
      // The flag is only ever set, not cleared, so the caller initialises it and can test it once
      // after several queries. The answer on failure claims nothing about the value.
      if (failed)
         *failed = true;
      return 0xffffffffu;
   }
   return answer > 0xffffffffu ? 0xffffffffu : (uint32_t)answer;
}

uint32_t nir_ssa_known_trailing_zeros(util_hashmap *cache, nir_value *value, uint32_t component,
                                      bool *failed)
{
   scalar_query q = {nullptr, cache};
   uint64_t answer;
   if (!nir_range_query_run(&TZ_OPS, &q, value, component, NIR_RANGE_INLINE_ENTRIES_SCALAR,
                            &answer)) {
      if (failed)
         *failed = true;
      // 0 claims no known zeros, so it holds for any value even when the caller passes no flag.
      return 0;
   }
   return (uint32_t)answer;
}
