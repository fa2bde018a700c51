// The live variables of the vec4 IR, cached by the visitor. Every 32-byte register holds eight
// variables, one per 32-bit channel slot: a 32-bit value uses channels x to w of each 16-byte
// half, a 64-bit value two consecutive variables per channel. For each block: the variables and
// flag channels it defines before any use, uses before any definition, and that are live at
// its entry and exit; for each variable the first and last instruction number at which it is
// live.
#pragma once

#include <cstdint>

struct korva_device_info;
struct pav_vgrf_alloc;
struct pav_cfg;
struct pav_vec4_insn;
struct pav_vec4_operand;

namespace pav {
class vec4_visitor;
}

// The start of a variable that is never live: larger than any instruction number.
inline constexpr int32_t PAV_LIVE_NEVER = 0x40000000;

struct pav_vec4_block_liveness {
  uint32_t *def, *use, *live_in, *live_out; // bitset_words words each; bit v is variable v
  uint32_t flag_def, flag_use, flag_live_in, flag_live_out; // bits 0 to 3: flag channels x to w
};

struct pav_vec4_liveness {
  int32_t num_vars;
  int32_t bitset_words; // (num_vars + 31) / 32
  const korva_device_info *devinfo;
  pav_vec4_block_liveness *block_sets; // by block number
  int32_t *start; // per variable; PAV_LIVE_NEVER when never live
  int32_t *end;   // per variable; -1 when never live
  const pav_vgrf_alloc *alloc; // the shader's, not owned
  const pav_cfg *cfg;          // the shader's, not owned
  void *mem_ctx;               // owns every array above
};

// The variable of channel c (0 to 3) in 16-byte chunk k of a virtual-register operand (the
// source's swizzle selects the channel; a destination's channel is c itself).
int32_t pav_vec4_live_var(const pav_vgrf_alloc *alloc, const pav_vec4_operand &reg, bool is_src,
                          unsigned c, unsigned k);
// Whether the instruction writes the flag register: a conditional modifier on any opcode but
// csel, if and while, and on sel only before generation 6.
bool pav_vec4_insn_writes_flag(const pav_vec4_insn *insn, const korva_device_info *devinfo);
// The flag channels the instruction reads (bits 0 to 3).
unsigned pav_vec4_insn_flag_reads(const pav_vec4_insn *insn);

// Builds the analysis for the shader's instructions and graph (the graph is built when missing).
void pav_vec4_liveness_init(pav_vec4_liveness *liveness, pav::vec4_visitor *v);
void pav_vec4_liveness_destroy(pav_vec4_liveness *liveness);
// The smallest start over variables first .. first + n - 1; the largest integer when n is 0.
int32_t pav_vec4_liveness_range_start(const pav_vec4_liveness *liveness, int32_t first, int32_t n);
// The largest end over variables first .. first + n - 1; the smallest integer when n is 0.
int32_t pav_vec4_liveness_range_end(const pav_vec4_liveness *liveness, int32_t first, int32_t n);
// Whether two virtual registers' ranges (over all their variables) overlap; ranges that only
// touch do not, and a register of size 0 interferes with nothing.
bool pav_vec4_liveness_regs_interfere(const pav_vec4_liveness *liveness, uint32_t a, uint32_t b);
