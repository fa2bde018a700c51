// A 32-bit integer multiplication of which one operand fits in 16 bits (signed or unsigned)
// becomes imul_32x16 or umul_32x16 with that operand second, known from constants or from a
// signed range analysis; and the callback that names the 32-bit step of the conversions
// between 16-bit floats or 8-bit integers and 64-bit values.
#include <algorithm>

#include "compiler/ir/analysis/nir_range.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/devinfo/korva_device_info.h"
#include "util/containers/hash_table.h"

namespace {

constexpr int64_t kMax32 = INT32_MAX;

// A constant component read as a signed number at its bit size (a 1-bit true as -1); wide
// values keep their full value or their low 32 bits.
int64_t signed_constant(nir_const_slot s, unsigned bits, bool low_32_bits)
{
   switch (bits) {
   case 1: return s.u8 & 1 ? -1 : 0;
   case 8: return s.i8;
   case 16: return s.i16;
   case 32: return s.i32;
   default: return low_32_bits ? (int64_t)(int32_t)s.u64 : s.i64;
   }
}

void full_range(int32_t *lo, int32_t *hi)
{
   *lo = INT32_MIN;
   *hi = INT32_MAX;
}

} // namespace

unsigned pav_signed_range_of_scalar(nir_shader_ir *shader, util_hashmap *cache, nir_value *value,
                                    unsigned component, int32_t *lo, int32_t *hi)
{
   if (const nir_const_slot *slots = nir_value_constant_slots(value)) {
      *lo = *hi = (int32_t)signed_constant(slots[component], value->bit_size, true);
      return 0;
   }
   nir_insn *p = nir_value_producer(value);
   nir_alu_insn *alu = p->kind == nir_insn_alu ? nir_insn_as_alu(p) : nullptr;
   auto range_of = [&](unsigned src, int32_t *l, int32_t *h) {
      return pav_signed_range_of_scalar(shader, cache, alu->src[src].src.value,
                                        alu->src[src].swizzle[component], l, h);
   };
   int32_t l0, h0, l1, h1;
   // Anything but an ALU instruction takes the unsigned bound (mov has no rule of its own).
   switch (alu ? alu->op : nir_op_mov) {
   case nir_op_iabs:
      range_of(0, &l0, &h0);
      if (l0 == INT32_MIN) {
         full_range(lo, hi);
      } else {
         const int64_t a = std::abs((int64_t)l0), b = std::abs((int64_t)h0);
         *lo = (int32_t)std::min(a, b);
         *hi = (int32_t)std::max(a, b);
      }
      return 2;
   case nir_op_ineg: {
      const unsigned r = range_of(0, &l0, &h0);
      if (l0 == INT32_MIN) {
         full_range(lo, hi);
      } else {
         *lo = std::min(-h0, -l0);
         *hi = std::max(-l0, -h0);
      }
      return r ^ 1;
   }
   case nir_op_imax:
      range_of(0, &l0, &h0);
      range_of(1, &l1, &h1);
      *lo = std::max(l0, l1);
      *hi = std::max(h0, h1);
      return 0;
   case nir_op_imin:
      range_of(0, &l0, &h0);
      range_of(1, &l1, &h1);
      *lo = std::min(l0, l1);
      *hi = std::min(h0, h1);
      return 0;
   default: break;
   }
   const uint32_t bound = nir_ssa_unsigned_bound_query(shader, cache, value, component);
   if (bound > (uint32_t)kMax32) {
      full_range(lo, hi);
   } else {
      *lo = 0;
      *hi = (int32_t)bound;
   }
   return 0;
}

namespace {

// The narrow opcode for an operand known to lie in [lo, hi], or none.
uint32_t narrow_op_for(int64_t lo, int64_t hi)
{
   if (lo >= -32768 && hi <= 32767)
      return nir_op_imul_32x16;
   if (lo >= 0 && hi <= 65535)
      return nir_op_umul_32x16;
   return NIR_ALU_OP_COUNT;
}

bool narrow(nir_shader_ir *shader, util_hashmap *cache, nir_alu_insn *mul)
{
   const unsigned n = mul->def.num_components;
   uint32_t op = NIR_ALU_OP_COUNT;
   int narrow_src = -1;
   // Constant operands: every component the multiplication reads, through its swizzle.
   for (unsigned i = 0; i < 2 && narrow_src < 0; i++) {
      const nir_value *v = mul->src[i].src.value;
      const nir_const_slot *slots = nir_value_constant_slots(const_cast<nir_value *>(v));
      if (!slots)
         continue;
      int64_t lo = INT64_MAX, hi = INT64_MIN;
      for (unsigned k = 0; k < n; k++) {
         const int64_t c = signed_constant(slots[mul->src[i].swizzle[k]], v->bit_size, false);
         lo = std::min(lo, c);
         hi = std::max(hi, c);
      }
      op = narrow_op_for(lo, hi);
      if (op != NIR_ALU_OP_COUNT)
         narrow_src = (int)i;
   }
   if (narrow_src < 0 && n == 1) {
      unsigned best = 255;
      for (unsigned i = 0; i < 2; i++) {
         nir_value *v = mul->src[i].src.value;
         if (nir_value_constant_slots(v))
            continue;
         int32_t lo, hi;
         const unsigned root =
            pav_signed_range_of_scalar(shader, cache, v, mul->src[i].swizzle[0], &lo, &hi);
         const uint32_t candidate = narrow_op_for(lo, hi);
         if (root >= best || candidate == NIR_ALU_OP_COUNT)
            continue;
         op = candidate;
         narrow_src = (int)i;
         best = root;
         if (root == 0)
            break;
      }
   }
   if (narrow_src < 0)
      return false;
   nir_alu_insn *narrowed = nir_alu_alloc(shader, op);
   nir_alu_src_copy_unlinked(&narrowed->src[0], &mul->src[1 - narrow_src]);
   nir_alu_src_copy_unlinked(&narrowed->src[1], &mul->src[narrow_src]);
   nir_value_setup(&narrowed->insn, &narrowed->def, n, 32);
   nir_instr_place_at_cursor(nir_insert_before_instr, &mul->insn, &narrowed->insn);
   nir_value_move_all_uses(&mul->def, &narrowed->def);
   nir_instr_detach(&mul->insn);
   nir_instr_free_storage(&mul->insn);
   return true;
}

} // namespace

bool pav_nir_narrow_mul_32x16(nir_shader_ir *shader)
{
   util_hashmap *cache = util_hashmap_create_pointer_keyed(nullptr);
   if (!cache) {
      shader->out_of_memory = 1;
      return false;
   }
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      bool changed = false;
      for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
         nir_insn *next;
         for (nir_insn *insn = nir_block_first_insn(block); insn; insn = next) {
            next = nir_insn_next(insn);
            if (insn->kind != nir_insn_alu)
               continue;
            nir_alu_insn *alu = nir_insn_as_alu(insn);
            if (alu->op == nir_op_imul && alu->def.bit_size == 32)
               changed |= narrow(shader, cache, alu);
         }
      }
      progress |= nir_impl_settle_metadata(changed, impl, nir_md_cfg_kept);
   }
   util_hashmap_destroy(cache, nullptr);
   return progress;
}

unsigned pav_nir_conversion_split_bits_cb(const nir_alu_insn *conversion, void *data)
{
   const nir_alu_op_info &info = nir_alu_op_table[conversion->op];
   const unsigned s = conversion->src[0].src.value->bit_size, d = conversion->def.bit_size;
   const unsigned in = nir_alu_type_base(info.input_types[0]) | s;
   if ((in == nir_type_float16 && d == 64) || (info.output_type == nir_type_float16 && s == 64) ||
       (s == 8 && d == 64) || (s == 64 && d == 8))
      return 32;
   const auto *env = static_cast<const pav_conversion_split_env *>(data);
   if (!env)
      return 0;
   // Generation 7.0 runs 64-bit values over pairs of dword channels, which have no region for
   // word-sized values on the other side of a conversion; the vec4 stages convert between
   // doubles and 32-bit values only (a vector of words widened to doubles lost every component
   // but the first).
   if (((env->devinfo && env->devinfo->verx10 == 70) || !env->scalar) &&
       ((s == 16 && d == 64) || (s == 64 && d == 16)))
      return 32;
   return 0;
}
