// The operand-role tables of memory and IO intrinsics, built once from lists by intrinsic.
#include "compiler/ir/opt/nir_io_operands.h"

#include <array>

namespace {

// Table entry for an intrinsic without an operand in that role. It must stay negative, because
// operand_at and callers of the index functions tell it from operand 0 by sign.
constexpr int8_t NONE = -1;

// One entry per intrinsic number, so a lookup is a plain array index. The same intrinsic can have
// several roles: store_ssbo has its data at 0 and its offset at 2.
struct role_tables {
   std::array<int8_t, NIR_INTRINSIC_COUNT> offset;
   std::array<int8_t, NIR_INTRINSIC_COUNT> write_data;
   std::array<int8_t, NIR_INTRINSIC_COUNT> arrayed_index;
   std::array<bool, NIR_INTRINSIC_COUNT> input_load;
};

// One operand index together with the intrinsics that keep the role at that index.
struct role_row {
   int8_t operand;
   std::initializer_list<uint32_t> intrinsics;
};

void fill(std::array<int8_t, NIR_INTRINSIC_COUNT> &table, std::initializer_list<role_row> rows)
{
   // Everything starts as NONE, so an intrinsic left out of the rows reads as lacking the operand.
   // If one were listed in two rows, the later row would win.
   table.fill(NONE);
   for (const role_row &row : rows)
      for (uint32_t id : row.intrinsics)
         table[id] = row.operand;
}

role_tables build_tables()
{
   // Starts uninitialised; each of the four arrays is filled completely before the return, and a
   // new table has to be as well.
   role_tables t;
   // The position follows from what comes before the offset. A load_ssbo has it at 1, store_ssbo
   // at 2 because the data comes first, and load_global at 0 because the address is its first
   // operand.
   fill(t.offset,
        {{0,
          {nir_intrinsic_global_atomic, nir_intrinsic_global_atomic_2x32,
           nir_intrinsic_global_atomic_swap, nir_intrinsic_global_atomic_swap_2x32,
           nir_intrinsic_load_constant, nir_intrinsic_load_fs_input_interp_deltas,
           nir_intrinsic_load_global, nir_intrinsic_load_global_2x32,
           nir_intrinsic_load_global_block_korva, nir_intrinsic_load_global_constant,
           nir_intrinsic_load_global_constant_uniform_block_korva, nir_intrinsic_load_input,
           nir_intrinsic_load_kernel_input, nir_intrinsic_load_output,
           nir_intrinsic_load_per_primitive_input, nir_intrinsic_load_pixel_local,
           nir_intrinsic_load_push_constant, nir_intrinsic_load_push_data_korva,
           nir_intrinsic_load_scratch, nir_intrinsic_load_scratch_korva,
           nir_intrinsic_load_shader_indirect_data_korva, nir_intrinsic_load_shared,
           nir_intrinsic_load_shared_block_korva, nir_intrinsic_load_shared_uniform_block_korva,
           nir_intrinsic_load_task_payload, nir_intrinsic_load_uniform,
           nir_intrinsic_load_urb_lsc_korva, nir_intrinsic_shared_atomic,
           nir_intrinsic_shared_atomic_swap, nir_intrinsic_task_payload_atomic,
           nir_intrinsic_task_payload_atomic_swap}},
         {1,
          {nir_intrinsic_load_global_bounded, nir_intrinsic_load_global_constant_bounded,
           nir_intrinsic_load_global_constant_offset, nir_intrinsic_load_input_vertex,
           nir_intrinsic_load_interpolated_input, nir_intrinsic_load_per_primitive_output,
           nir_intrinsic_load_per_vertex_input, nir_intrinsic_load_per_vertex_output,
           nir_intrinsic_load_per_view_output, nir_intrinsic_load_ssbo,
           nir_intrinsic_load_ssbo_block_korva, nir_intrinsic_load_ssbo_korva,
           nir_intrinsic_load_ssbo_uniform_block_korva, nir_intrinsic_load_ubo,
           nir_intrinsic_load_ubo_uniform_block_korva, nir_intrinsic_load_ubo_vec4,
           nir_intrinsic_load_urb_vec4_korva, nir_intrinsic_ssbo_atomic,
           nir_intrinsic_ssbo_atomic_swap, nir_intrinsic_store_global,
           nir_intrinsic_store_global_2x32, nir_intrinsic_store_global_block_korva,
           nir_intrinsic_store_output, nir_intrinsic_store_pixel_local,
           nir_intrinsic_store_scratch, nir_intrinsic_store_scratch_korva,
           nir_intrinsic_store_shared, nir_intrinsic_store_shared_block_korva,
           nir_intrinsic_store_task_payload, nir_intrinsic_store_urb_lsc_korva}},
         {2,
          {nir_intrinsic_store_per_primitive_output, nir_intrinsic_store_per_vertex_output,
           nir_intrinsic_store_per_view_output, nir_intrinsic_store_ssbo,
           nir_intrinsic_store_ssbo_block_korva, nir_intrinsic_store_ssbo_korva,
           nir_intrinsic_store_urb_vec4_korva}}});
   // Plain stores put the data first, while atomics put it after the address: global_atomic has
   // its address at 0 and data at 1, ssbo_atomic its offset at 1 and data at 2. The deref
   // intrinsics appear here although they have no entry in the offset table.
   fill(t.write_data,
        {{0,
          {nir_intrinsic_store_global, nir_intrinsic_store_global_2x32,
           nir_intrinsic_store_global_block_korva, nir_intrinsic_store_output,
           nir_intrinsic_store_per_primitive_output, nir_intrinsic_store_per_vertex_output,
           nir_intrinsic_store_per_view_output, nir_intrinsic_store_pixel_local,
           nir_intrinsic_store_scratch, nir_intrinsic_store_scratch_korva,
           nir_intrinsic_store_shared, nir_intrinsic_store_shared_block_korva,
           nir_intrinsic_store_ssbo, nir_intrinsic_store_ssbo_block_korva,
           nir_intrinsic_store_ssbo_korva, nir_intrinsic_store_task_payload,
           nir_intrinsic_store_urb_lsc_korva, nir_intrinsic_store_urb_vec4_korva}},
         {1,
          {nir_intrinsic_deref_atomic, nir_intrinsic_deref_atomic_swap,
           nir_intrinsic_global_atomic, nir_intrinsic_global_atomic_swap,
           nir_intrinsic_shared_atomic, nir_intrinsic_shared_atomic_swap,
           nir_intrinsic_store_deref}},
         {2, {nir_intrinsic_ssbo_atomic, nir_intrinsic_ssbo_atomic_swap}},
         {3,
          {nir_intrinsic_bindless_image_atomic, nir_intrinsic_bindless_image_atomic_swap,
           nir_intrinsic_bindless_image_store, nir_intrinsic_image_atomic,
           nir_intrinsic_image_atomic_swap, nir_intrinsic_image_deref_atomic,
           nir_intrinsic_image_deref_atomic_swap, nir_intrinsic_image_deref_store,
           nir_intrinsic_image_heap_atomic, nir_intrinsic_image_heap_atomic_swap,
           nir_intrinsic_image_heap_store, nir_intrinsic_image_store}}});
   // For these intrinsics the index sits directly before the offset: 0 and 1 for the loads, 1 and
   // 2 for the stores, whose data takes operand 0.
   fill(t.arrayed_index,
        {{0,
          {nir_intrinsic_load_per_primitive_output, nir_intrinsic_load_per_vertex_input,
           nir_intrinsic_load_per_vertex_output, nir_intrinsic_load_per_view_output}},
         {1,
          {nir_intrinsic_store_per_primitive_output, nir_intrinsic_store_per_vertex_output,
           nir_intrinsic_store_per_view_output}}});
   t.input_load.fill(false);
   for (uint32_t id : {nir_intrinsic_load_input, nir_intrinsic_load_input_vertex,
                       nir_intrinsic_load_interpolated_input,
                       nir_intrinsic_load_per_primitive_input,
                       nir_intrinsic_load_per_vertex_input,
                       nir_intrinsic_load_fs_input_interp_deltas})
      t.input_load[id] = true;
   return t;
}

const role_tables &tables()
{
   // Built on the first call and constant afterwards; C++ guarantees that concurrent first calls
   // initialise it once.
   static const role_tables t = build_tables();
   return t;
}

nir_operand *operand_at(nir_intrinsic_insn *in, int index)
{
   // Turns a missing role into null, so callers must test the pointer unless they already know
   // that the intrinsic has the operand.
   return index < 0 ? nullptr : &in->src[index];
}

} // namespace

// Returns -1 when the intrinsic has no offset operand.
int nir_io_offset_operand_index(const nir_intrinsic_insn *in)
{
   return tables().offset[in->intrinsic];
}

nir_operand *nir_mem_offset_operand(nir_intrinsic_insn *in)
{
   return operand_at(in, nir_io_offset_operand_index(in));
}

// Returns -1 when the intrinsic has no write data in the table, as for loads.
int nir_mem_write_data_operand_index(const nir_intrinsic_insn *in)
{
   return tables().write_data[in->intrinsic];
}

nir_operand *nir_mem_write_data_operand(nir_intrinsic_insn *in)
{
   return operand_at(in, nir_mem_write_data_operand_index(in));
}

nir_operand *nir_io_arrayed_index_operand(nir_intrinsic_insn *in)
{
   return operand_at(in, tables().arrayed_index[in->intrinsic]);
}

bool nir_intrinsic_is_input_load(const nir_intrinsic_insn *in)
{
   return tables().input_load[in->intrinsic];
}

// Value and shift describe the address together, so replacing one without the other would change
// the location accessed.
void nir_mem_set_offset(nir_intrinsic_insn *in, nir_value *offset, uint32_t shift)
{
   nir_operand *op = nir_mem_offset_operand(in);
   // The use has to be unlinked while the operand still names the old value and linked once it
   // names the new one; otherwise the use lists would no longer match the operands. An unchanged
   // value needs neither step.
   if (op->value != offset) {
      nir_operand_unlink_use(op);
      op->value = offset;
      nir_operand_link_use(op);
   }
   // An intrinsic without this field counts in bytes, and nir_mem_offset_plus_const yields shift 0
   // for it, so nothing is lost by not storing it.
   if (nir_intrinsic_has_offset_shift(in))
      nir_intrinsic_set_offset_shift(in, shift);
}

// Computes the moved offset without altering the intrinsic; the caller must use the returned shift
// with the returned value, as it can be smaller than the current one.
nir_access_address_result nir_mem_offset_plus_const(nir_build_ctx *b, nir_intrinsic_insn *in,
                                                    int64_t bytes)
{
   const uint32_t c = nir_intrinsic_has_offset_shift(in) ? nir_intrinsic_offset_shift(in) : 0;
   nir_value *r = nir_mem_offset_operand(in)->value;
   uint64_t a = (uint64_t)bytes;
   uint32_t shift = c;
   // When the distance is a whole number of 2^c units, it is only rescaled. With c = 2 and bytes =
   // -8 the result adds -2 and keeps shift 2; the signed right shift preserves the minus sign.
   if (c < 64 && (a & ((uint64_t(1) << c) - 1)) == 0) {
      a = (uint64_t)((int64_t)a >> c);
   } else {
      // The distance is too fine for the current unit, so the unit shrinks to the largest power of
      // two dividing it. With c = 4 and bytes = 12, e is 2: the old offset is shifted left by 2, 3
      // is added and the shift becomes 2, giving (4r + 3) * 4 = 16r + 12 bytes.
      const uint32_t e = (uint32_t)__builtin_ctzll(a);
      r = nir_builder_alu_2src(b, nir_op_ishl, r, nir_builder_imm_int(b, c - e, 32));
      a = (uint64_t)((int64_t)a >> e);
      shift = e;
   }
   // Cuts the constant to the offset's width, so -2 becomes 0xFFFFFFFE for a 32-bit offset and the
   // wrapping add still subtracts 2. The test for 64 avoids an undefined shift by the full width.
   if (r->bit_size < 64)
      a &= (uint64_t(1) << r->bit_size) - 1;
   // Moving by zero bytes emits no add and hands back the existing offset.
   if (a == 0)
      return {r, shift};
   return {nir_builder_alu_2src(b, nir_op_iadd, r, nir_builder_imm_int(b, a, r->bit_size)),
           shift};
}

// The builder must insert ahead of the intrinsic, because the intrinsic will use the new value as
// its operand.
void nir_mem_add_const_offset(nir_build_ctx *b, nir_intrinsic_insn *in, int64_t bytes)
{
   const nir_access_address_result r = nir_mem_offset_plus_const(b, in, bytes);
   nir_mem_set_offset(in, r.value, r.shift);
}
