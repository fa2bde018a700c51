// The list scheduler of the back end: schedule nodes with their dependency edges, the latency
// and issue model, and the scalar scheduler record. Scheduling never crosses a block boundary and
// never changes an instruction: it rebuilds each block's list in a new order.
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"

struct korva_device_info;
struct pav_bblock;
class pav_fs_visitor;
struct pav_sched_node;
struct linalloc_context;

struct pav_sched_edge {
  pav_sched_node *child;
  int32_t latency;
};

struct pav_sched_node {
  nir_seq_link link; // membership in the ready list
  pav_ir_insn *insn;
  pav_sched_edge *children;
  uint32_t child_count, child_capacity;
  // The first run_children children are the nodes right after this one, in order (the edges a
  // barrier's first walk makes); bit (k mod 64) is set for every other child k (by node number):
  // a child past the run whose bit is clear is not among them, without a look through them.
  uint32_t run_children;
  uint64_t child_filter;
  int32_t parent_total;
  int32_t earliest_time;
  int32_t latency;
  int32_t path_length;
  pav_sched_node *nearest_exit;
  int32_t issue_cycles;
  int32_t parents_left, ready_time, release_round;
  bool barrier; // pav_sched_is_barrier of insn, found once when the node is made
};

// Cycles until an instruction's result can be used (generation 4 and 5 by their own table).
int32_t pav_sched_insn_latency(const pav_ir_insn *insn, const korva_device_info *devinfo);
// Sets a node's latency from its instruction.
void pav_sched_latency(pav_sched_node *node, const korva_device_info *devinfo);
// The cycles an instruction takes the issue port: 4 at SIMD16, else 2, and after allocation a
// bank conflict adds the registers its destination spans.
int32_t pav_fs_sched_issue_cycles(const pav_fs_visitor *v, const pav_scalar_insn *insn);

// The list scheduler both IRs share: the nodes of the program in instruction order, the block
// being scheduled, the ready list and the clock.
struct pav_list_scheduler {
  void *mem_ctx;
  const korva_device_info *devinfo;
  pav_sched_node *nodes;
  uint32_t node_count;
  pav_bblock *block;
  pav_sched_node *block_first, *block_end;
  uint32_t block_node_count;
  int32_t release_round;
  int32_t time;
  nir_seq_list ready;
  bool post_reg_alloc;
  linalloc_context *edge_arena; // the nodes' edge arrays (made at the first edge, in mem_ctx)
  bool reordered; // set when a block's new order differs from the order it had
};

// Flow control, halt targets and instructions with visible effects keep their place.
bool pav_sched_is_barrier(const pav_ir_insn *insn);
// A node of insn (the rest of the node as it was; the schedulers' nodes start zeroed).
void pav_sched_node_init(pav_sched_node *n, pav_ir_insn *insn);

// The edge-adding path of pav_sched_add_dep for a parent whose filter has the child's bit or
// whose edge array is full.
void pav_sched_add_dep_slow(pav_list_scheduler *s, pav_sched_node *parent, pav_sched_node *child, int32_t latency);

// An edge from parent to child (nothing when either is null or they are the same node); an
// existing edge keeps the larger latency. Without a latency the edge takes the parent's. A child
// whose filter bit is clear is new, and with room for it the edge is appended here.
inline void pav_sched_add_dep(pav_list_scheduler *s, pav_sched_node *parent, pav_sched_node *child,
                              int32_t latency) {
  if (!parent || !child || parent == child)
    return;
  const uint32_t place = uint32_t(child - parent - 1); // past the run when the child comes first
  if (place < parent->run_children) {
    pav_sched_edge &e = parent->children[place];
    e.latency = e.latency > latency ? e.latency : latency;
    return;
  }
  const uint64_t bit = uint64_t(1) << (uint64_t(child - s->nodes) & 63);
  if ((parent->child_filter & bit) || parent->child_count == parent->child_capacity) {
    pav_sched_add_dep_slow(s, parent, child, latency);
    return;
  }
  parent->children[parent->child_count++] = {child, latency};
  parent->child_filter |= bit;
  child->parent_total++;
}
inline void pav_sched_add_dep(pav_list_scheduler *s, pav_sched_node *parent, pav_sched_node *child) {
  if (parent)
    pav_sched_add_dep(s, parent, child, parent->latency);
}
// 0-latency edges from every node back to the previous barrier and to every node up to the next.
void pav_sched_add_barrier_deps(pav_list_scheduler *s, pav_sched_node *n);
void pav_sched_set_block(pav_list_scheduler *s, pav_bblock *block);
// Path lengths, earliest times and the nearest halt of every node of the block.
void pav_sched_compute_paths(pav_list_scheduler *s);
// Rebuilds the block in the order choose picks from the ready list (setting reordered when that
// differs from the block's order); picked (optional) sees each node as it is placed. A node left
// unscheduled is an internal error.
typedef pav_sched_node *(*pav_sched_choose_fn)(pav_list_scheduler *s);
typedef void (*pav_sched_picked_fn)(pav_list_scheduler *s, pav_sched_node *n);
void pav_sched_schedule_block(pav_list_scheduler *s, pav_sched_choose_fn choose, pav_sched_picked_fn picked);
// The node of a ready-list link.
pav_sched_node *pav_sched_node_of_link(nir_seq_link *l);
