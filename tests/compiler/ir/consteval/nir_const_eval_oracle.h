// An independent model of the integer constant evaluators: each opcode's rules written from
// its definition with exact arithmetic (plain 64-bit values where they are exact, a bit-serial
// 128-bit product and long division at 64 bits), sharing no code with the evaluators.
#pragma once

#include <cstdint>

namespace ce_oracle {

// Operand values arrive as their raw bits at their own width; the result is the raw bits at
// the result width. *undef is set where the opcode reports the component undefined.
typedef uint64_t (*ref_fn)(unsigned w, const uint64_t *x, bool *undef);

struct op_model {
   const char *name;
   unsigned num_srcs;
   // Width of each operand: 0 for the bit size, else the fixed width.
   unsigned src_width[4];
   // Result width: 0 for the bit size.
   unsigned result_width;
   bool reports_undef;
   ref_fn ref;
};

// The per-component integer opcodes, one row each.
extern const op_model models[];
extern const unsigned num_models;

} // namespace ce_oracle
