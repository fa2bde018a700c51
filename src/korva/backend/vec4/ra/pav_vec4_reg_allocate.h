// Register allocation of the vec4 path (generations below 8): the register set the compiler
// builds once (112 registers from generation 7, 128 before; class s - 1 allocates s contiguous
// registers, s = 1 to 20), the graph colouring of one program with the thread payload pinned
// to its registers, and the spilling of one- and two-register values to scratch when the
// colouring fails.
#pragma once

#include "korva/backend/vec4/translate/pav_vec4_visitor.h"

struct regalloc_graph;

inline constexpr unsigned PAV_VEC4_REG_CLASS_COUNT = 20;

// One allocation attempt. True: every virtual-register operand names hardware registers and
// grf_count is set. False: the compile failed (the visitor says why), or registers were spilled
// and the caller tries again.
bool pav_vec4_assign_registers(pav::vec4_visitor *v);
// One spill cost and one no-spill flag per virtual register.
void pav_vec4_spill_costs(pav::vec4_visitor *v, float *costs, bool *no_spill);
// The register whose spilling the graph prefers, -1 when none may be spilled.
int pav_vec4_choose_spill_reg(pav::vec4_visitor *v, regalloc_graph *graph);
// Rewrites every access of a one- or two-register virtual register into scratch traffic.
void pav_vec4_spill_reg(pav::vec4_visitor *v, uint32_t reg);
// Whether source i of insn may read reg without a new unspill: the same 32-byte register of reg
// was read by the instructions just before (or by an earlier source of insn) or was written
// before them, unconditionally, in every channel the source reads.
bool pav_vec4_can_reuse_unspilled(const pav_vec4_insn *insn, unsigned i, uint32_t reg);
// Spills every register that may be spilled (the debug mode that exercises the spill code).
void pav_vec4_spill_all(pav::vec4_visitor *v);

// A test hook: sees each successful assignment just before the operands are rewritten (the
// hardware register of every virtual register, by number).
struct pav_vec4_ra_assignment {
  const uint32_t *hw_reg;
  uint32_t vgrf_count;
  uint32_t payload_regs;
  uint32_t reg_count; // registers of the set
};
typedef void (*pav_vec4_ra_observer_fn)(void *data, const pav::vec4_visitor *v,
                                        const pav_vec4_ra_assignment &assignment);
void pav_vec4_ra_set_observer(pav_vec4_ra_observer_fn fn, void *data);
