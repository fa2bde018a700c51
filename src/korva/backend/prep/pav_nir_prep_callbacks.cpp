// The answers the back end gives the generic passes of the preparation: which bit size an
// instruction computes in, how memory accesses are cut into pieces the data port executes,
// which neighbouring accesses may merge, how adjacent barriers combine and which
// explicit-gradient samples are lowered.
#include <initializer_list>

#include "compiler/ir/nir_const.h"
#include "compiler/ir/lower/nir_tex_lowering.h"
#include "korva/backend/prep/pav_nir_prep.h"

namespace {

bool in_list(uint32_t value, std::initializer_list<uint32_t> list)
{
   for (uint32_t v : list)
      if (v == value)
         return true;
   return false;
}

bool alu_is_comparison(const nir_alu_insn *alu)
{
   const nir_alu_op_info &info = nir_alu_op_table[alu->op];
   return info.num_inputs == 2 && nir_alu_type_base(info.output_type) == nir_type_bool;
}

unsigned alu_bit_size(const nir_alu_insn *alu, const korva_device_info *devinfo)
{
   const nir_alu_op_info &info = nir_alu_op_table[alu->op];
   const unsigned result_bits = alu->def.bit_size;
   const unsigned src0_bits = info.num_inputs ? alu->src[0].src.value->bit_size : 0;
   // Every rule below widens a result or a first operand narrower than 32 bits (a boolean
   // result aside): most instructions meet none of them.
   if (src0_bits >= 32 && (result_bits >= 32 || result_bits == 1))
      return 0;
   if (in_list(alu->op, {nir_op_bit_count, nir_op_find_lsb, nir_op_ifind_msb, nir_op_ufind_msb}))
      return src0_bits < 32 ? 32 : 0;
   // The math box and the integer divider work in 32 bits only.
   if (in_list(alu->op, {nir_op_fceil, nir_op_fcos, nir_op_fexp2, nir_op_ffloor, nir_op_ffract,
                         nir_op_flog2, nir_op_fpow, nir_op_frcp, nir_op_fround_even, nir_op_frsq,
                         nir_op_fsin, nir_op_fsqrt, nir_op_ftrunc, nir_op_idiv, nir_op_imod,
                         nir_op_irem, nir_op_udiv, nir_op_umod}))
      return result_bits < 32 ? 32 : 0;
   // A double narrowed to a half is not widened: narrowed through a float rounded to nearest, a
   // directed rounding would round twice; the conversion lowering splits it keeping the mode.
   const bool half_of_double = src0_bits == 64 && in_list(alu->op, {nir_op_f2f16, nir_op_f2f16_rtz,
                                                                    nir_op_f2f16_rtne});
   if (result_bits == 16 && nir_alu_type_base(info.output_type) == nir_type_float &&
       devinfo->ver <= 7 && !half_of_double)
      return 32;
   if (result_bits == 8 && info.num_inputs > 1)
      return 16;
   if (alu_is_comparison(alu) && src0_bits == 8)
      return 16;
   return 0;
}

unsigned intrinsic_bit_size(const nir_intrinsic_insn *in)
{
   if (in_list(in->intrinsic, {nir_intrinsic_exclusive_scan, nir_intrinsic_inclusive_scan,
                               nir_intrinsic_reduce}))
      return in->def.bit_size == 8 ? 16 : 0;
   if (in_list(in->intrinsic,
               {nir_intrinsic_read_invocation, nir_intrinsic_read_first_invocation,
                nir_intrinsic_quad_broadcast, nir_intrinsic_quad_swap_horizontal,
                nir_intrinsic_quad_swap_vertical, nir_intrinsic_quad_swap_diagonal,
                nir_intrinsic_shuffle, nir_intrinsic_shuffle_up, nir_intrinsic_shuffle_down,
                nir_intrinsic_shuffle_xor, nir_intrinsic_shuffle_up_korva,
                nir_intrinsic_shuffle_down_korva, nir_intrinsic_vote_feq,
                nir_intrinsic_vote_ieq}))
      return in->src[0].value->bit_size == 8 ? 16 : 0;
   return 0;
}

// The alignment an access can count on: the lowest set bit of the offset within align_mul.
uint32_t access_align(uint32_t align_mul, uint32_t align_offset)
{
   return align_offset ? align_offset & (0u - align_offset) : align_mul;
}

bool is_scratch(uint32_t intrinsic)
{
   return intrinsic == nir_intrinsic_load_scratch || intrinsic == nir_intrinsic_store_scratch;
}

nir_mem_access_shape dword_shape(uint32_t intrinsic, uint32_t bytes, bool is_load)
{
   nir_mem_access_shape s = {1, 32, 4, nir_mem_shift_plain};
   if (!is_scratch(intrinsic)) {
      const uint32_t b = bytes < 16 ? bytes : 16;
      s.num_components = (uint8_t)(is_load ? (b + 3) / 4 : b / 4);
   }
   return s;
}

bool is_uniform_block_load(uint32_t intrinsic)
{
   return in_list(intrinsic, {nir_intrinsic_load_ubo_uniform_block_korva,
                              nir_intrinsic_load_ssbo_uniform_block_korva,
                              nir_intrinsic_load_shared_uniform_block_korva,
                              nir_intrinsic_load_global_constant_uniform_block_korva});
}

bool has_tex_src(const nir_tex_insn *tex, uint32_t kind)
{
   return nir_tex_find_src(tex, kind) >= 0;
}

// A sampler offset the message's sampler-index field cannot hold: not a constant, or one that
// takes the index past 15.
bool sampler_offset_out_of_reach(const nir_tex_insn *tex)
{
   const int i = nir_tex_find_src(tex, nir_tex_src_sampler_offset);
   if (i < 0)
      return false;
   nir_value *v = tex->src[i].src.value;
   nir_insn *p = nir_value_producer(v);
   if (p->kind != nir_insn_load_const)
      return true;
   const uint64_t offset = nir_const_slot_zext(nir_insn_as_load_const(p)->value[0], v->bit_size);
   return offset + tex->sampler_index > 15;
}

} // namespace

unsigned pav_nir_bit_size_policy_cb(const nir_insn *insn, void *data)
{
   const pav_compiler *compiler = (const pav_compiler *)data;
   switch (insn->kind) {
   case nir_insn_alu:
      return alu_bit_size(nir_insn_as_alu(const_cast<nir_insn *>(insn)), compiler->devinfo);
   case nir_insn_intrinsic:
      return intrinsic_bit_size(nir_insn_as_intrinsic(const_cast<nir_insn *>(insn)));
   case nir_insn_phi:
      return nir_insn_as_phi(const_cast<nir_insn *>(insn))->def.bit_size == 8 ? 16 : 0;
   default:
      return 0;
   }
}

nir_mem_access_shape pav_nir_mem_access_size_dwords_cb(uint32_t intrinsic, uint8_t bytes,
                                                       uint8_t bit_size, uint32_t align_mul,
                                                       uint32_t align_offset, bool offset_is_constant,
                                                       uint32_t access, void *data)
{
   (void)bit_size;
   (void)offset_is_constant;
   (void)access;
   (void)data;
   if (bytes < 4 || access_align(align_mul, align_offset) < 4)
      return {1, 32, 4, nir_mem_shift_plain};
   return dword_shape(intrinsic, bytes, nir_intrinsic_table[intrinsic].has_dest);
}

nir_mem_access_shape pav_nir_mem_access_size_cb(uint32_t intrinsic, uint8_t bytes,
                                                uint8_t bit_size, uint32_t align_mul,
                                                uint32_t align_offset, bool offset_is_constant,
                                                uint32_t access, void *data)
{
   (void)bit_size;
   (void)access;
   const korva_device_info *devinfo = (const korva_device_info *)data;
   const bool is_load = nir_intrinsic_table[intrinsic].has_dest;
   const uint32_t align = access_align(align_mul, align_offset);
   const bool unaligned = align < 4;
   if (devinfo->verx10 <= 74)
      return pav_nir_mem_access_size_dwords_cb(intrinsic, bytes, bit_size, align_mul, align_offset,
                                               offset_is_constant, access, data);
   const uint32_t misalign = align_offset % 4;
   if (offset_is_constant && unaligned &&
       in_list(intrinsic, {nir_intrinsic_load_scratch, nir_intrinsic_load_shared,
                           nir_intrinsic_load_ssbo, nir_intrinsic_load_ubo})) {
      // Whole dwords around the bytes; the shifts that pick them out follow the load. A
      // uniform at a constant offset is read from a register (pushed or pulled): a dword
      // there must start on a dword, never straddle two registers.
      uint32_t dwords = (bytes + misalign + 3) / 4;
      return {(uint8_t)(dwords < 4 ? dwords : 4), 32, 4, nir_mem_shift_plain};
   }
   if (bytes >= 4 && !unaligned)
      return dword_shape(intrinsic, bytes, is_load);
   uint32_t size = bytes == 3 ? (is_load ? 4 : 2) : (bytes < 4 ? bytes : 4);
   if (is_scratch(intrinsic)) {
      // A scratch piece may not cross the dword its alignment guarantees.
      const uint32_t room = align_mul < 4 ? align_mul : 4;
      if (room < size + misalign) {
         size = room - misalign;
         if (size == 3)
            size = 2;
      }
   }
   return {1, (uint8_t)(size * 8), 1, nir_mem_shift_plain};
}

bool pav_nir_vectorize_mem_cb(uint32_t align_mul, uint32_t align_offset, uint32_t bit_size,
                              uint32_t num_components, int64_t gap, nir_intrinsic_insn *low,
                              nir_intrinsic_insn *high, void *data)
{
   (void)high;
   (void)data;
   if (bit_size > 32 || gap > 0)
      return false;
   if (!in_list(num_components, {1, 2, 3, 4, 5, 8, 16}))
      return false;
   if (num_components > 4) {
      if (!is_uniform_block_load(low->intrinsic) || bit_size != 32 ||
          (num_components != 8 && num_components != 16))
         return false;
   }
   return access_align(align_mul, align_offset) >= bit_size / 8;
}

bool pav_nir_combine_barriers_cb(nir_intrinsic_insn *first, nir_intrinsic_insn *second, void *)
{
   const uint32_t exec1 = nir_intrinsic_execution_scope(first);
   const uint32_t exec2 = nir_intrinsic_execution_scope(second);
   const uint32_t mem1 = nir_intrinsic_memory_scope(first);
   const uint32_t mem2 = nir_intrinsic_memory_scope(second);
   if (nir_intrinsic_memory_semantics(first) == nir_intrinsic_memory_semantics(second) &&
       nir_intrinsic_memory_modes(first) == nir_intrinsic_memory_modes(second) && mem1 == mem2) {
      nir_intrinsic_set_execution_scope(first, exec1 > exec2 ? exec1 : exec2);
      return true;
   }
   if (exec1 != SCOPE_NONE || exec2 != SCOPE_NONE)
      return false;
   nir_intrinsic_set_memory_semantics(first, nir_intrinsic_memory_semantics(first) |
                                                nir_intrinsic_memory_semantics(second));
   nir_intrinsic_set_memory_modes(first, nir_intrinsic_memory_modes(first) |
                                            nir_intrinsic_memory_modes(second));
   nir_intrinsic_set_memory_scope(first, mem1 > mem2 ? mem1 : mem2);
   return true;
}

bool pav_nir_lower_txd_cb(const nir_tex_insn *tex, const void *data)
{
   const korva_device_info *devinfo = (const korva_device_info *)data;
   const bool shadow = tex->shadow_compare;
   const bool min_lod = has_tex_src(tex, nir_tex_src_min_lod);
   if (devinfo->verx10 <= 70 && shadow)
      return true;
   if (min_lod && (shadow || has_tex_src(tex, nir_tex_src_offset) ||
                   sampler_offset_out_of_reach(tex)))
      return true;
   return tex->sampler_dim == GLSL_SAMPLER_DIM_CUBE;
}
