// The live variables of the vec4 IR, cached by the visitor: one variable per 4 bytes of a
// virtual register (eight per 32-byte register, register r's first being 8 x its first slot),
// each with the first and last instruction number that touches it, and per block the variables
// and flag channels live at its end.
#pragma once

#include <cstdint>

struct pav_vec4_liveness_block {
  uint32_t *live_out;     // bit v: variable v
  uint32_t flag_live_out; // bits 0 to 3: flag channels x to w
};

struct pav_vec4_liveness {
  int32_t var_count;
  int32_t words_per_set;
  int32_t *start; // per variable; 1 << 30 when never touched
  int32_t *end;   // per variable; -1 when never touched
  pav_vec4_liveness_block *blocks; // per block number; null before the control-flow graph exists
  void *mem_ctx;                   // owns everything above
};
