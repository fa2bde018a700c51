// The list scheduler both IRs share: dependency edges, barriers, path lengths and exits, and the
// rebuilding of one block in the order a chooser picks from the ready list. The scalar and vec4
// schedulers build the edges from their own operands and choose by their own rules.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/ra/pav_fs_schedule.h"
#include "korva/devinfo/korva_device_info.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/linalloc.h"
#include "util/mem/memctx.h"

pav_sched_node *pav_sched_node_of_link(nir_seq_link *l) {
  return reinterpret_cast<pav_sched_node *>(reinterpret_cast<char *>(l) - offsetof(pav_sched_node, link));
}

namespace {

uint64_t filter_bit(const pav_list_scheduler *s, const pav_sched_node *child) {
  return uint64_t(1) << (uint64_t(child - s->nodes) & 63);
}

// Room for one more edge of the parent: the arrays come from the scheduler's arena, and a full
// one is copied into one twice its size (the old one stays with the arena until the scheduler
// is freed).
void reserve_edge(pav_list_scheduler *s, pav_sched_node *parent) {
  if (parent->child_count < parent->child_capacity)
    return;
  if (!s->edge_arena) {
    const linalloc_options options = {64 * 1024};
    s->edge_arena = linalloc_create_with_options(s->mem_ctx, &options);
    if (!s->edge_arena)
      util_alloc_abort("scheduler edges");
  }
  const uint32_t cap = parent->child_capacity ? parent->child_capacity * 2 : 8;
  auto *grown = static_cast<pav_sched_edge *>(linalloc_alloc_array(s->edge_arena, sizeof(pav_sched_edge), cap));
  if (!grown)
    util_alloc_abort("scheduler edges");
  if (parent->child_count)
    memcpy(grown, parent->children, sizeof(pav_sched_edge) * parent->child_count);
  parent->children = grown;
  parent->child_capacity = cap;
}

// Appends an edge the parent does not have yet.
void append_edge(pav_list_scheduler *s, pav_sched_node *parent, pav_sched_node *child, int32_t latency) {
  reserve_edge(s, parent);
  parent->children[parent->child_count++] = {child, latency};
  parent->child_filter |= filter_bit(s, child);
  child->parent_total++;
}

} // namespace

void pav_sched_add_dep_slow(pav_list_scheduler *s, pav_sched_node *parent, pav_sched_node *child,
                            int32_t latency) {
  if (parent->child_filter & filter_bit(s, child))
    for (uint32_t i = parent->child_count; i-- > parent->run_children;) // the latest are likeliest
      if (parent->children[i].child == child) {
        parent->children[i].latency = std::max(parent->children[i].latency, latency);
        return;
      }
  append_edge(s, parent, child, latency);
}

bool pav_sched_is_barrier(const pav_ir_insn *insn) {
  return insn->opcode == PAV_OPCODE_HALT_TARGET || pav_insn_is_flow_control(insn) ||
         pav_insn_has_visible_effects(insn);
}

void pav_sched_node_init(pav_sched_node *n, pav_ir_insn *insn) {
  n->insn = insn;
  n->barrier = pav_sched_is_barrier(insn);
}

void pav_sched_add_barrier_deps(pav_list_scheduler *s, pav_sched_node *n) {
  for (pav_sched_node *p = n; p != s->block_first;) {
    p--;
    pav_sched_add_dep(s, p, n, 0);
    if (p->barrier)
      break;
  }
  // Without edges of its own yet (its first call, as the forward walk reaches it) n has none to
  // any of the distinct instructions below, so each edge is appended without looking for it,
  // as n's run of followers: found by its place, without a filter bit.
  if (n->child_count == 0) {
    for (pav_sched_node *c = n + 1; c < s->block_end; c++) {
      reserve_edge(s, n);
      n->children[n->child_count++] = {c, 0};
      c->parent_total++;
      if (c->barrier)
        break;
    }
    n->run_children = n->child_count;
    return;
  }
  for (pav_sched_node *c = n + 1; c < s->block_end; c++) {
    pav_sched_add_dep(s, n, c, 0);
    if (c->barrier)
      break;
  }
}

void pav_sched_set_block(pav_list_scheduler *s, pav_bblock *block) {
  pav_cfg_settle_ips(block->cfg);
  s->block = block;
  s->block_first = s->nodes + block->start_ip;
  s->block_end = s->nodes + block->end_ip + 1;
  s->block_node_count = uint32_t(block->end_ip + 1 - block->start_ip);
}

void pav_sched_compute_paths(pav_list_scheduler *s) {
  for (pav_sched_node *n = s->block_end; n != s->block_first;) {
    n--;
    if (n->child_count == 0) {
      n->path_length = n->issue_cycles;
      continue;
    }
    int32_t best = 0;
    for (uint32_t i = 0; i < n->child_count; i++)
      best = std::max(best, n->latency + n->children[i].child->path_length);
    n->path_length = best;
  }
  for (pav_sched_node *n = s->block_first; n < s->block_end; n++)
    for (uint32_t i = 0; i < n->child_count; i++) {
      pav_sched_node *c = n->children[i].child;
      c->earliest_time = std::max(c->earliest_time,
                                  n->earliest_time + n->issue_cycles + n->children[i].latency);
    }
  for (pav_sched_node *n = s->block_end; n != s->block_first;) {
    n--;
    n->nearest_exit = n->insn->opcode == PAV_OPCODE_HALT ? n : nullptr;
    for (uint32_t i = 0; i < n->child_count; i++) {
      pav_sched_node *exit = n->children[i].child->nearest_exit;
      if (exit && exit->earliest_time <
                      (n->nearest_exit ? n->nearest_exit->earliest_time : INT32_MAX))
        n->nearest_exit = exit;
    }
  }
}

namespace {

void update_children(pav_list_scheduler *s, pav_sched_node *chosen) {
  for (uint32_t i = chosen->child_count; i-- > 0;) {
    pav_sched_node *c = chosen->children[i].child;
    c->release_round = s->release_round;
    c->parents_left--;
    c->ready_time = std::max(c->ready_time, s->time + chosen->children[i].latency);
    if (c->parents_left == 0)
      nir_seq_list_push_head(&s->ready, &c->link);
  }
  s->release_round++;
  // Before generation 6 one math unit serves every thread: math waits for the math before it.
  if (s->devinfo->ver < 6 && pav_insn_is_math(chosen->insn))
    for (nir_seq_link *l = nir_seq_list_first(&s->ready); l; l = nir_seq_link_next(l)) {
      pav_sched_node *n = pav_sched_node_of_link(l);
      if (pav_insn_is_math(n->insn))
        n->ready_time = std::max(n->ready_time, s->time + chosen->latency);
    }
}

} // namespace

void pav_sched_schedule_block(pav_list_scheduler *s, pav_sched_choose_fn choose, pav_sched_picked_fn picked) {
  pav_bblock *block = s->block;
  for (pav_sched_node *n = s->block_first; n < s->block_end; n++) {
    n->release_round = 0;
    n->parents_left = n->parent_total;
    n->ready_time = n->earliest_time;
    if (n->parent_total == 0)
      nir_seq_list_push_tail(&s->ready, &n->link);
  }
  nir_seq_list_init(&block->instructions);
  uint32_t scheduled = 0;
  while (nir_seq_list_first(&s->ready)) {
    pav_sched_node *n = choose(s);
    nir_seq_link_remove(&n->link);
    nir_seq_list_push_tail(&block->instructions, n->insn);
    s->reordered |= n != s->block_first + scheduled;
    scheduled++;
    s->time = std::max(s->time, n->ready_time) + n->issue_cycles;
    if (picked)
      picked(s, n);
    update_children(s, n);
  }
  // A dependency cycle would leave instructions behind: an internal error of the graph.
  if (scheduled != s->block_node_count) {
    fprintf(stderr, "internal compiler error: the scheduler left %u of %u instructions of block %d\n",
            s->block_node_count - scheduled, s->block_node_count, int(block->num));
    abort();
  }
}
