// The constructs a stage may ask for that the device does not report: atomics beyond the
// reported float and 64-bit atomic features, and subgroup operations in stages without them.
// (Another vendor's built-ins are refused by the front end, by their capability.)
#include "korva/vulkan_quarn/pipeline/ozk_ir_unsupported.h"

#include <cstdio>

#include "compiler/ir/nir_info.h"
#include "compiler/ir/shader_enums.h"

namespace {

const char *stage_name(const nir_shader_ir *ir)
{
   return glsl_stage_long_name(ir->info.stage);
}

// The memory an atomic's deref or image operand addresses.
uint32_t atomic_modes(const nir_intrinsic_insn *in)
{
   if (nir_intrinsic_table[in->intrinsic].num_srcs == 0)
      return 0;
   const nir_insn *p = in->src[0].value ? nir_value_producer(in->src[0].value) : nullptr;
   if (p && p->kind == nir_insn_deref)
      return nir_insn_as_deref(const_cast<nir_insn *>(p))->modes;
   return 0;
}

const char *float_atomic_name(uint32_t op)
{
   switch (op) {
   case nir_atomic_op_fadd: return "add";
   case nir_atomic_op_fmin: return "minimum";
   case nir_atomic_op_fmax: return "maximum";
   case nir_atomic_op_fcmpxchg: return "compare-exchange";
   default: return nullptr;
   }
}

bool is_image_atomic(uint32_t intrinsic)
{
   return intrinsic == nir_intrinsic_image_deref_atomic ||
          intrinsic == nir_intrinsic_image_deref_atomic_swap;
}

// Whether the device reports 64-bit integer atomics on the memory the atomic addresses.
bool int64_atomics_reported(const vk_feature_table *f, uint32_t modes, bool image)
{
   if (image)
      return f->shaderImageInt64Atomics;
   if (modes & nir_var_mem_shared)
      return f->shaderSharedInt64Atomics;
   return f->shaderBufferInt64Atomics;
}

// Whether the device reports the 32-bit float atomic add (or minimum and maximum) on the memory
// the atomic addresses.
bool float_atomic_reported(const vk_feature_table *f, uint32_t op, uint32_t modes, bool image)
{
   const bool shared = modes & nir_var_mem_shared;
   if (op == nir_atomic_op_fadd)
      return image ? f->shaderImageFloat32AtomicAdd
                   : shared ? f->shaderSharedFloat32AtomicAdd : f->shaderBufferFloat32AtomicAdd;
   return image ? f->shaderImageFloat32AtomicMinMax
                : shared ? f->shaderSharedFloat32AtomicMinMax : f->shaderBufferFloat32AtomicMinMax;
}

// A float atomic other than load, store and exchange, a float atomic of 16 or 64 bits, or an
// integer atomic of 64 bits: none is reported by a device whose data ports lack them.
bool unsupported_atomic(const nir_shader_ir *ir, const nir_intrinsic_insn *in,
                        const vk_feature_table *f, char *text, size_t size)
{
   const bool image = is_image_atomic(in->intrinsic);
   unsigned bits = in->def.bit_size;
   const char *what = nullptr;
   const bool atomic_access =
      nir_intrinsic_has_access(in) && (nir_intrinsic_access(in) & ACCESS_ATOMIC);
   if (!nir_intrinsic_has_atomic_op(in) && !atomic_access)
      return false;
   const uint32_t modes = atomic_modes(in);
   if (nir_intrinsic_has_atomic_op(in)) {
      const uint32_t op = nir_intrinsic_atomic_op(in);
      const char *fop = float_atomic_name(op);
      if (fop && (bits != 32 || !float_atomic_reported(f, op, modes, image))) {
         snprintf(text, size, "the %s shader makes a %u-bit float atomic %s, which the device does "
                  "not support", stage_name(ir), bits, fop);
         return true;
      }
      what = "atomic";
   } else {
      // Atomic loads and stores: a store's size is its data's.
      if (in->intrinsic == nir_intrinsic_store_deref && in->src[1].value)
         bits = in->src[1].value->bit_size;
      what = in->intrinsic == nir_intrinsic_store_deref ? "atomic store" : "atomic load";
   }
   if (!what || bits != 64 || int64_atomics_reported(f, modes, image))
      return false;
   snprintf(text, size, "the %s shader makes a 64-bit %s, which the device does not support",
            stage_name(ir), what);
   return true;
}

// The subgroup operations, as the front end and the early lowering leave them.
constexpr uint32_t kSubgroupIntrinsics[] = {
   nir_intrinsic_ballot, nir_intrinsic_ballot_bit_count_exclusive,
   nir_intrinsic_ballot_bit_count_inclusive, nir_intrinsic_ballot_bit_count_reduce,
   nir_intrinsic_ballot_bitfield_extract, nir_intrinsic_ballot_find_lsb,
   nir_intrinsic_ballot_find_msb, nir_intrinsic_ballot_relaxed, nir_intrinsic_elect,
   nir_intrinsic_exclusive_scan, nir_intrinsic_first_invocation, nir_intrinsic_inclusive_scan,
   nir_intrinsic_inverse_ballot, nir_intrinsic_last_invocation, nir_intrinsic_load_num_subgroups,
   nir_intrinsic_load_subgroup_eq_mask, nir_intrinsic_load_subgroup_ge_mask,
   nir_intrinsic_load_subgroup_gt_mask, nir_intrinsic_load_subgroup_id,
   nir_intrinsic_load_subgroup_invocation, nir_intrinsic_load_subgroup_le_mask,
   nir_intrinsic_load_subgroup_lt_mask, nir_intrinsic_load_subgroup_size,
   nir_intrinsic_quad_broadcast, nir_intrinsic_quad_swap_diagonal,
   nir_intrinsic_quad_swap_horizontal, nir_intrinsic_quad_swap_vertical,
   nir_intrinsic_quad_vote_all, nir_intrinsic_quad_vote_any, nir_intrinsic_read_first_invocation,
   nir_intrinsic_read_invocation, nir_intrinsic_read_invocation_cond, nir_intrinsic_reduce,
   nir_intrinsic_rotate, nir_intrinsic_shuffle, nir_intrinsic_shuffle_down, nir_intrinsic_shuffle_up,
   nir_intrinsic_shuffle_xor, nir_intrinsic_vote_all, nir_intrinsic_vote_any,
   nir_intrinsic_vote_feq, nir_intrinsic_vote_ieq,
};

// A subgroup operation in a stage the device reports no subgroup operations in.
bool unsupported_subgroup_op(const nir_shader_ir *ir, const nir_intrinsic_insn *in,
                             uint32_t subgroup_stages, char *text, size_t size)
{
   if (ir->info.stage < 32 && (subgroup_stages >> ir->info.stage & 1))
      return false;
   for (uint32_t intrinsic : kSubgroupIntrinsics)
      if (in->intrinsic == intrinsic) {
         snprintf(text, size, "the %s shader makes the subgroup operation %s, which the device "
                  "does not support in that stage", stage_name(ir),
                  nir_intrinsic_table[in->intrinsic].name);
         return true;
      }
   return false;
}

} // namespace

bool ozk_ir_find_unsupported(nir_shader_ir *ir, const vk_feature_table *features,
                             uint32_t subgroup_stages, char *text, size_t size)
{
   for (nir_seq_link *l = nir_seq_list_first(&ir->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i)) {
            if (i->kind != nir_insn_intrinsic)
               continue;
            const nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
            if (unsupported_atomic(ir, in, features, text, size) ||
                unsupported_subgroup_op(ir, in, subgroup_stages, text, size))
               return true;
         }
   }
   return false;
}
