// The static performance model of finished back-end programs: each instruction is issued in
// program order against a front end, ten back-end units and the clocks at which registers, flag
// bytes, accumulators and message registers become ready; loops weigh their blocks by ten per
// level. Two issue models (scalar IR, vec4 IR) share one walk. The estimate record itself is in
// pav_scalar_analyses.h; the visitors build it through pav_scalar_perf_analysis_init and
// pav_vec4_perf_analysis_init (pav_scalar_passes.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "korva/backend/isa/pav_native_insn.h"
#include "korva/backend/scalar/ra/pav_perf_costs.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"

class pav_backend_shader;
struct korva_device_info;
struct pav_ir_insn;

inline constexpr unsigned PAV_PERF_GEN_MAX = 255;

enum pav_perf_unit : uint8_t {
#define PAV_PERF_UNIT_ENUM(e, name) PAV_PERF_UNIT_##e,
  PAV_PERF_UNITS(PAV_PERF_UNIT_ENUM)
#undef PAV_PERF_UNIT_ENUM
};
inline constexpr unsigned PAV_PERF_NUM_UNITS = PAV_PERF_UNIT_NONE; // 11

// Dependency identifiers: 0-255 general registers, 256-279 message registers before generation
// 7, 280 the address register, 281-292 accumulators, 293-300 flag bytes, 301-364 what only flag
// mask bits 8 and above reach; PAV_PERF_DEP_NONE is not tracked.
enum : unsigned {
  PAV_PERF_DEP_MRF = 256,
  PAV_PERF_DEP_ADDRESS = 280,
  PAV_PERF_DEP_ACCUM = 281,
  PAV_PERF_DEP_FLAG = 293,
  PAV_PERF_DEP_FLAG_END = 301,
  PAV_PERF_DEP_NONE = 365,
};

// The state of one estimate run: lives on the caller's stack.
struct pav_perf_state {
  uint32_t unit_ready[PAV_PERF_NUM_UNITS];
  uint32_t dep_ready[PAV_PERF_DEP_NONE];
  float unit_busy[PAV_PERF_NUM_UNITS];
  float issued; // the front end's issue cycles, weighted
  float weight;
};

// The cost of one instruction.
struct pav_perf_desc {
  pav_perf_unit unit;
  int32_t df, db, ls, ld, la, lf;
};

// What the cost table reads of an instruction.
struct pav_perf_insn_info {
  unsigned opcode;
  unsigned dst_type;
  unsigned sd; // destination registers: ceil(bytes written / 32)
  unsigned tx; // execution type
  unsigned sx; // ceil(exec size x size(tx) / 32)
  unsigned ss; // the most registers one source reads
  unsigned sc; // sd when sources 1 and 2 conflict in a register bank, else 0
  uint32_t desc;
  unsigned sfid;
};

// One term of a cost: k + sd x SD + sx x SX + ss x SS + sc x SC.
struct pav_perf_linear {
  int16_t k, sd, sx, ss, sc;
  constexpr pav_perf_linear operator+(const pav_perf_linear &o) const {
    return {int16_t(k + o.k), int16_t(sd + o.sd), int16_t(sx + o.sx), int16_t(ss + o.ss),
            int16_t(sc + o.sc)};
  }
  constexpr int32_t eval(const pav_perf_insn_info &i) const {
    return k + sd * int32_t(i.sd) + sx * int32_t(i.sx) + ss * int32_t(i.ss) + sc * int32_t(i.sc);
  }
};

// The cost of an instruction; an opcode, generation or shared function outside the table stops
// the compile with an internal error.
pav_perf_desc pav_perf_calculate_desc(const korva_device_info *devinfo,
                                      const pav_perf_insn_info *info);
// The same lookup without the stop: false when the table has no row for the instruction.
bool pav_perf_lookup_desc(const korva_device_info *devinfo, const pav_perf_insn_info *info,
                          pav_perf_desc *out);
// The message type that the cost of a "send" depends on.
unsigned pav_perf_send_message_type(const korva_device_info *devinfo, uint32_t desc);
// Prints every row of the cost and send tables, one line each, in the form of the reviewed table.
void pav_perf_print_cost_table(FILE *stream);

// The dependency identifier of register delta of an IR operand (the byte offset counts), or of a
// hardware register (without one).
unsigned pav_perf_reg_dependency_id(const korva_device_info *devinfo, const pav_scalar_reg &reg,
                                    unsigned delta);
unsigned pav_perf_hw_reg_dependency_id(const korva_device_info *devinfo, const pav_hw_reg &reg,
                                       unsigned delta);

// An issue model: issues insn of shader into the state.
using pav_perf_issue_fn = void (*)(pav_perf_state *state, const pav_backend_shader *shader,
                                   const pav_ir_insn *insn);
void pav_perf_issue_scalar(pav_perf_state *state, const pav_backend_shader *shader,
                           const pav_ir_insn *insn);
void pav_perf_issue_vec4(pav_perf_state *state, const pav_backend_shader *shader,
                         const pav_ir_insn *insn);

// Fills the estimate, whose block_latency holds one entry per block of the shader's graph: the
// walk over every block in program order with a fresh state.
void pav_perf_calculate(pav_perf_estimate *estimate, const pav_backend_shader *shader,
                        pav_perf_issue_fn issue, unsigned dispatch_width);
