// Integer comparisons with a boolean result of fixed width (the number in the opcode's name),
// whatever the operands' bit size.
#include "compiler/ir/consteval/nir_const_eval_frame.h"

// Each evaluator compares component i of src[0] with component i of src[1] and returns the outcome
// as a boolean. Two widths are in play and must stay apart: bit_size says how the operands are
// read, while rw, fixed by the opcode, says how the result is encoded. CE_COMPARE binds an opcode
// to its relation and rw, and ce_compare does the reading and comparing.
enum ce_relation { CE_ULT, CE_UGE, CE_ILT, CE_IGE, CE_INE, CE_IEQ };

// The relation also picks the signed or unsigned read, which decides the order: at w = 8 the bits
// 0xff and 0x01 compare as 255 < 1, false, under CE_ULT but as -1 < 1, true, under CE_ILT.
template <ce_relation rel>
static inline bool ce_compare(const nir_const_slot &a, const nir_const_slot &b, unsigned w)
{
   switch (rel) {
   case CE_ULT: return ce_read_u(a, w) < ce_read_u(b, w);
   case CE_UGE: return ce_read_u(a, w) >= ce_read_u(b, w);
   case CE_ILT: return ce_read_i(a, w) < ce_read_i(b, w);
   case CE_IGE: return ce_read_i(a, w) >= ce_read_i(b, w);
   case CE_INE: return ce_read_u(a, w) != ce_read_u(b, w);
   case CE_IEQ: return ce_read_u(a, w) == ce_read_u(b, w);
   }
   return false;
}

#define CE_COMPARE(op, rel, rw)                                                                \
   NIR_CONST_EVAL(op)                                                                          \
   {                                                                                           \
      return ce_each(dst, num_components, rw, [&](unsigned i) {                                \
         return ce_bool(rw, ce_compare<rel>(src[0][i], src[1][i], bit_size));                  \
      });                                                                                      \
   }

CE_COMPARE(ult8, CE_ULT, 8)
CE_COMPARE(ult16, CE_ULT, 16)
CE_COMPARE(ult32, CE_ULT, 32)
CE_COMPARE(uge8, CE_UGE, 8)
CE_COMPARE(uge16, CE_UGE, 16)
CE_COMPARE(uge32, CE_UGE, 32)
CE_COMPARE(ilt8, CE_ILT, 8)
CE_COMPARE(ilt16, CE_ILT, 16)
CE_COMPARE(ilt32, CE_ILT, 32)
CE_COMPARE(ige8, CE_IGE, 8)
CE_COMPARE(ige16, CE_IGE, 16)
CE_COMPARE(ige32, CE_IGE, 32)
CE_COMPARE(ine8, CE_INE, 8)
CE_COMPARE(ine16, CE_INE, 16)
CE_COMPARE(ine32, CE_INE, 32)
CE_COMPARE(ieq8, CE_IEQ, 8)

// The comparisons with a 1-bit boolean result; at bit size 1 signed operands read as 0 and -1.
CE_COMPARE(ieq, CE_IEQ, 1)
CE_COMPARE(ine, CE_INE, 1)
CE_COMPARE(ilt, CE_ILT, 1)
CE_COMPARE(ige, CE_IGE, 1)
CE_COMPARE(ult, CE_ULT, 1)
CE_COMPARE(uge, CE_UGE, 1)
CE_COMPARE(ieq16, CE_IEQ, 16)
CE_COMPARE(ieq32, CE_IEQ, 32)
