// The list scheduler of the back end: schedule nodes with their dependency edges, the latency
// and issue model, and the scalar scheduler record. Scheduling never crosses a block boundary and
// never changes an instruction: it rebuilds each block's list in a new order.
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"
#include "korva/backend/scalar/pav_scalar_ir.h"

struct korva_device_info;
class pav_fs_visitor;
struct pav_sched_node;

struct pav_sched_edge {
  pav_sched_node *child;
  int32_t latency;
};

struct pav_sched_node {
  nir_seq_link link; // membership in the ready list
  pav_scalar_insn *insn;
  pav_sched_edge *children;
  uint32_t child_count, child_capacity;
  int32_t parent_total;
  int32_t earliest_time;
  int32_t latency;
  int32_t path_length;
  pav_sched_node *nearest_exit;
  int32_t issue_cycles;
  int32_t parents_left, ready_time, release_round;
};

// Cycles until an instruction's result can be used (generation 4 and 5 by their own table).
int32_t pav_sched_insn_latency(const pav_scalar_insn *insn, const korva_device_info *devinfo);
// Sets a node's latency from its instruction.
void pav_sched_latency(pav_sched_node *node, const korva_device_info *devinfo);
// The cycles an instruction takes the issue port: 4 at SIMD16, else 2, and after allocation a
// bank conflict adds the registers its destination spans.
int32_t pav_fs_sched_issue_cycles(const pav_fs_visitor *v, const pav_scalar_insn *insn);
