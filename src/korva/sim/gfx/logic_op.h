// The output merger's logic operations. The hardware's Logic Op Function is the operation's
// truth table: bit 2 s + d of the code is the result for source bit s and destination bit d,
// so 0 clears, 12 copies the source, 10 keeps the destination and 15 sets every bit.
#pragma once

#include <stdint.h>

// The operation's result on every bit of the words; `function` is taken modulo 16.
uint32_t ksim_logic_op(uint32_t function, uint32_t src, uint32_t dst);
