/*
 * Reads the opcode table to answer questions about an opcode's shape: a zero size in the table
 * means the caller's bit size or component count applies, and a nonzero one overrides it. Two
 * answers don't rest on declared types alone: opcodes that may report undefined components are
 * listed by name, and two opcodes count as float users despite their types. No state is kept
 * between calls, and op indexes the table unchecked, so it must be in range.
 */
#include "nir_const_eval_shapes.h"

#include <algorithm>
#include <cstring>

#include "compiler/ir/nir_op_info.h"

namespace ce_shapes {

std::vector<unsigned> allowed_bit_sizes(uint32_t op)
{
   const nir_alu_op_info &info = nir_alu_op_table[op];
   std::vector<unsigned> sizes = {1, 8, 16, 32, 64};
   bool unsized = false;
   // Sized types leave the list alone and each unsized one filters it, so the result is what
   // output and inputs all accept. An unsized float drops 1 and 8, an unsized bool drops 64, so an
   // opcode with both keeps 16 and 32.
   auto restrict_to = [&](nir_alu_type_code t) {
      if (nir_alu_type_bit_size(t))
         return;
      unsized = true;
      const unsigned base = nir_alu_type_base(t);
      std::vector<unsigned> keep;
      for (unsigned s : sizes)
         if ((base == nir_type_float && s >= 16) || (base == nir_type_bool && s <= 32) ||
             (base != nir_type_float && base != nir_type_bool))
            keep.push_back(s);
      sizes = keep;
   };
   restrict_to(info.output_type);
   for (unsigned j = 0; j < info.num_inputs; j++)
      restrict_to(info.input_types[j]);
   if (!unsized)
      return {32};
   return sizes;
}

unsigned result_width(uint32_t op, unsigned bit_size)
{
   const unsigned w = nir_alu_type_bit_size(nir_alu_op_table[op].output_type);
   return w ? w : bit_size;
}

unsigned result_count(uint32_t op, unsigned num_components)
{
   const unsigned n = nir_alu_op_table[op].output_size;
   return n ? n : num_components;
}

unsigned input_count(uint32_t op, unsigned j, unsigned num_components)
{
   const unsigned n = nir_alu_op_table[op].input_sizes[j];
   return n ? n : num_components;
}

bool reports_undef(uint32_t op)
{
   static const char *const names[] = {
      "bitfield_insert", "ibitfield_extract", "ubitfield_extract", "extract_i8", "extract_i16",
      "extract_u8", "extract_u16", "insert_u8", "insert_u16", "udiv_aligned_4", "f2i1", "f2u1",
      "f2u8", "f2u16", "f2u32", "f2u64", "f2i8", "f2i16", "f2i32", "f2i64", "udot_2x16_uadd_sat",
      "f2imp", "f2ump", "imul24_relaxed", "umad24_relaxed", "umul24_relaxed"};
   for (const char *n : names)
      if (strcmp(n, nir_alu_op_table[op].name) == 0)
         return true;
   return false;
}

bool uses_floats(uint32_t op)
{
   const nir_alu_op_info &info = nir_alu_op_table[op];
   // These compare the float values of operands declared as their bit patterns.
   if (strcmp(info.name, "fmax_agx") == 0 || strcmp(info.name, "fmin_agx") == 0)
      return true;
   if (nir_alu_type_base(info.output_type) == nir_type_float)
      return true;
   for (unsigned j = 0; j < info.num_inputs; j++)
      if (nir_alu_type_base(info.input_types[j]) == nir_type_float)
         return true;
   return false;
}

} // namespace ce_shapes
