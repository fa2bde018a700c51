// Logic operations (logic_op.h).
#include "korva/sim/gfx/logic_op.h"

// ORs together the disjoint minterms selected by function's low four bits.
uint32_t ksim_logic_op(uint32_t function, uint32_t src, uint32_t dst)
{
   uint32_t out = 0;
   if (function & 1)
      out |= ~src & ~dst;
   if (function & 2)
      out |= ~src & dst;
   // Function 6 adds this term to the previous one, giving XOR.
   if (function & 4)
      out |= src & ~dst;
   if (function & 8)
      out |= src & dst;
   return out;
}
