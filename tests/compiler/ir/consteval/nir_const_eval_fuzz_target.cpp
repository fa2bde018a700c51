// Fuzz entry point of constant evaluation: the input picks an opcode, one of the bit sizes it
// allows, a component count and a mode word, and fills the operand slots; every evaluator must
// then write only its result components, at their width, and report undefined components only
// below the count.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "compiler/ir/consteval/nir_const_eval.h"
#include "compiler/ir/nir_op_info.h"
#include "nir_const_eval_shapes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 8)
      return 0;
   const uint32_t op = (data[0] | data[1] << 8) % NIR_ALU_OP_COUNT;
   const std::vector<unsigned> sizes = ce_shapes::allowed_bit_sizes(op);
   const unsigned bit_size = sizes[data[2] % sizes.size()];
   const unsigned count = 1 + data[3] % 16;
   uint32_t mode;
   memcpy(&mode, data + 4, 4);
   data += 8;
   size -= 8;

   nir_const_slot ops[NIR_MAX_ALU_INPUTS][16];
   const nir_const_slot *ptrs[NIR_MAX_ALU_INPUTS];
   for (unsigned j = 0; j < NIR_MAX_ALU_INPUTS; j++) {
      for (unsigned i = 0; i < 16; i++) {
         uint8_t bytes[8] = {};
         const size_t take = size < 8 ? size : 8;
         memcpy(bytes, data, take);
         data += take;
         size -= take;
         memcpy(&ops[j][i].u64, bytes, 8);
         // A 1-bit operand holds 0 or 1.
         const nir_alu_type_code t = nir_alu_op_table[op].input_types[j];
         if ((nir_alu_type_bit_size(t) ? nir_alu_type_bit_size(t) : bit_size) == 1)
            ops[j][i].u64 &= 1;
      }
      ptrs[j] = ops[j];
   }
   nir_const_slot dst[17];
   memset(dst, 0xa5, sizeof(dst));
   nir_const_undef_mask mask = 0xffff;
   nir_const_eval_alu_opcode(op, dst, &mask, count, bit_size, ptrs, mode);

   const unsigned rw = ce_shapes::result_width(op, bit_size);
   const unsigned n = ce_shapes::result_count(op, count);
   const unsigned bytes = rw <= 8 ? 1 : rw / 8;
   for (unsigned i = 0; i < 17; i++) {
      const uint8_t *b = (const uint8_t *)&dst[i];
      for (unsigned k = i < n ? bytes : 0; k < 8; k++)
         if (b[k] != 0xa5)
            abort();
      if (i < n && rw == 1 && b[0] > 1)
         abort();
   }
   if (mask >> n || (mask && !ce_shapes::reports_undef(op)))
      abort();
   return 0;
}
