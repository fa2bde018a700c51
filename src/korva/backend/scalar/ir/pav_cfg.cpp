// The back end's control-flow graph: construction from the flat instruction list, instruction
// insertion and removal with the ips kept in step, and block removal and merging.
#include "korva/backend/isa/pav_internal_error.h"
#include "korva/backend/scalar/ir/pav_cfg.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

// A program whose flow control does not nest is an internal error of whoever emitted it.
[[noreturn]] void malformed(const char *what) {
  pav_internal_error("%s in the back-end instruction list", what);
}

pav_bblock *block_of(nir_seq_link *link) { return static_cast<pav_bblock *>(link); }

pav_bblock *new_block(pav_cfg *cfg) {
  pav_bblock *b = (pav_bblock *)memctx_zalloc(cfg->mem_ctx, sizeof(pav_bblock));
  if (!b)
    util_alloc_abort("control-flow graph block");
  b->cfg = cfg;
  nir_seq_list_init(&b->instructions);
  nir_seq_list_init(&b->parents);
  nir_seq_list_init(&b->children);
  return b;
}

bool block_is_empty(const pav_bblock *b) { return nir_seq_list_is_empty(&b->instructions); }

// A shape no graph of the process has had.
uint64_t new_shape() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// A change in block b leaves the blocks after it behind.
void lag_after(pav_bblock *b) {
  if (b->num < b->cfg->ips_lag_from)
    b->cfg->ips_lag_from = b->num;
}

// Every block after b in program order.
template <typename F>
void for_each_later_block(pav_bblock *b, F f) {
  for (nir_seq_link *l = nir_seq_link_next(b); l; l = nir_seq_link_next(l))
    f(block_of(l));
}

// The link of list whose other end is block, or null.
pav_bblock_link *find_link(const nir_seq_list *list, const pav_bblock *block) {
  for (pav_bblock_link *l = pav_bblock_first_link(list); l; l = pav_bblock_next_link(l))
    if (l->block == block)
      return l;
  return nullptr;
}

void add_link(pav_cfg *cfg, nir_seq_list *list, pav_bblock *other, pav_bblock_link_kind kind) {
  pav_bblock_link *l = (pav_bblock_link *)memctx_zalloc(cfg->mem_ctx, sizeof(pav_bblock_link));
  if (!l)
    util_alloc_abort("control-flow graph edge");
  l->block = other;
  l->kind = kind;
  nir_seq_list_push_tail(list, l);
}

// An edge from parent to child of the given kind, or, when one exists, that edge's kind made
// the weaker (more logical) of the two.
void add_or_merge_edge(pav_bblock *parent, pav_bblock *child, pav_bblock_link_kind kind) {
  pav_bblock_link *down = find_link(&parent->children, child);
  if (!down) {
    pav_bblock_add_successor(parent, child, kind);
    return;
  }
  pav_bblock_link *up = find_link(&child->parents, parent);
  if (kind < down->kind)
    down->kind = kind;
  if (up && kind < up->kind)
    up->kind = kind;
}

void fill_block_array(pav_cfg *cfg) {
  cfg->blocks = (pav_bblock **)memctx_alloc_array(cfg->mem_ctx, sizeof(pav_bblock *),
                                                  uint32_t(cfg->num_blocks ? cfg->num_blocks : 1));
  if (!cfg->blocks)
    util_alloc_abort("control-flow graph block array");
  int32_t i = 0;
  for (nir_seq_link *l = nir_seq_list_first(&cfg->block_list); l; l = nir_seq_link_next(l))
    cfg->blocks[i++] = block_of(l);
}

// The builder's state: the current block and the innermost open if and loop, with the enclosing
// ones on stacks.
struct cfg_builder {
  pav_cfg *cfg;
  pav_bblock *cur = nullptr;
  pav_bblock *cur_if = nullptr, *cur_else = nullptr;
  pav_bblock *cur_do = nullptr, *cur_while = nullptr;
  std::vector<pav_bblock *> if_stack, else_stack, do_stack, while_stack;
  int32_t ip = 0;

  // Ends the current block at the ip before start_ip and makes block current from start_ip on.
  void start_block(pav_bblock *block, int32_t start_ip) {
    cur->end_ip = start_ip - 1;
    block->start_ip = start_ip;
    block->num = cfg->num_blocks++;
    nir_seq_list_push_tail(&cfg->block_list, block);
    cur = block;
  }
  // The first block of the loop body: the one right after the do-block.
  pav_bblock *loop_body() const { return block_of(nir_seq_link_next(cur_do)); }

  void append(pav_ir_insn *insn) { nir_seq_list_push_tail(&cur->instructions, insn); }
  void visit(pav_ir_insn *insn);
};

void cfg_builder::visit(pav_ir_insn *insn) {
  switch (insn->opcode) {
  case PAV_OPCODE_IF: {
    append(insn);
    if_stack.push_back(cur_if);
    else_stack.push_back(cur_else);
    cur_if = cur;
    cur_else = nullptr;
    pav_bblock *next = new_block(cfg);
    pav_bblock_add_successor(cur_if, next, PAV_LINK_LOGICAL);
    start_block(next, ip + 1);
    break;
  }
  case PAV_OPCODE_ELSE: {
    append(insn);
    if (!cur_if)
      malformed("else outside an if");
    cur_else = cur;
    pav_bblock *next = new_block(cfg);
    pav_bblock_add_successor(cur_if, next, PAV_LINK_LOGICAL);
    pav_bblock_add_successor(cur_else, next, PAV_LINK_PHYSICAL);
    start_block(next, ip + 1);
    break;
  }
  case PAV_OPCODE_ENDIF: {
    if (!cur_if)
      malformed("endif outside an if");
    if (!block_is_empty(cur)) {
      pav_bblock *endif_block = new_block(cfg);
      pav_bblock_add_successor(cur, endif_block, PAV_LINK_LOGICAL);
      start_block(endif_block, ip);
    }
    append(insn);
    pav_bblock_add_successor(cur_else ? cur_else : cur_if, cur, PAV_LINK_LOGICAL);
    cur_if = if_stack.back();
    if_stack.pop_back();
    cur_else = else_stack.back();
    else_stack.pop_back();
    break;
  }
  case PAV_OPCODE_DO: {
    do_stack.push_back(cur_do);
    while_stack.push_back(cur_while);
    cur_while = new_block(cfg);
    if (block_is_empty(cur)) {
      cur_do = cur;
    } else {
      cur_do = new_block(cfg);
      pav_bblock_add_successor(cur, cur_do, PAV_LINK_LOGICAL);
      start_block(cur_do, ip);
    }
    append(insn);
    pav_bblock *body = new_block(cfg);
    pav_bblock_add_successor(cur_do, body, PAV_LINK_LOGICAL);
    pav_bblock_add_successor(cur_do, cur_while, PAV_LINK_PHYSICAL);
    start_block(body, ip + 1);
    break;
  }
  case PAV_OPCODE_WHILE: {
    if (!cur_do)
      malformed("while outside a loop");
    append(insn);
    pav_bblock_add_successor(cur, insn->predicate ? cur_do : loop_body(), PAV_LINK_LOGICAL);
    start_block(cur_while, ip + 1);
    cur_do = do_stack.back();
    do_stack.pop_back();
    cur_while = while_stack.back();
    while_stack.pop_back();
    break;
  }
  case PAV_OPCODE_BREAK: {
    if (!cur_do)
      malformed("break outside a loop");
    append(insn);
    pav_bblock_add_successor(cur, cur_do, PAV_LINK_PHYSICAL);
    pav_bblock_add_successor(cur, cur_while, PAV_LINK_LOGICAL);
    pav_bblock *next = new_block(cfg);
    pav_bblock_add_successor(cur, next, insn->predicate ? PAV_LINK_LOGICAL : PAV_LINK_PHYSICAL);
    start_block(next, ip + 1);
    break;
  }
  case PAV_OPCODE_CONTINUE: {
    if (!cur_do)
      malformed("cont outside a loop");
    append(insn);
    pav_bblock_add_successor(cur, loop_body(), PAV_LINK_LOGICAL);
    pav_bblock *next = new_block(cfg);
    pav_bblock_add_successor(cur, next, insn->predicate ? PAV_LINK_LOGICAL : PAV_LINK_PHYSICAL);
    start_block(next, ip + 1);
    break;
  }
  default:
    append(insn);
    break;
  }
}

} // namespace

void pav_cfg_build(pav_cfg *cfg, pav_backend_shader *shader, nir_seq_list *list) {
  cfg->shader = shader;
  cfg->mem_ctx = memctx_create(nullptr);
  if (!cfg->mem_ctx)
    util_alloc_abort("control-flow graph");
  nir_seq_list_init(&cfg->block_list);
  cfg->blocks = nullptr;
  cfg->num_blocks = 0;
  cfg->ips_lag_from = INT32_MAX;

  cfg_builder b;
  b.cfg = cfg;
  pav_bblock *entry = new_block(cfg);
  entry->num = cfg->num_blocks++;
  entry->start_ip = 0;
  nir_seq_list_push_tail(&cfg->block_list, entry);
  b.cur = entry;
  while (nir_seq_link *link = nir_seq_list_first(list)) {
    nir_seq_link_remove(link);
    b.visit(static_cast<pav_ir_insn *>(link));
    b.ip++;
  }
  b.cur->end_ip = b.ip - 1;
  fill_block_array(cfg);
  cfg->shape = new_shape();
}

void pav_cfg_destroy(pav_cfg *cfg) {
  memctx_free(cfg->mem_ctx);
  cfg->mem_ctx = nullptr;
  cfg->blocks = nullptr;
  cfg->num_blocks = 0;
}

void pav_bblock_add_successor(pav_bblock *parent, pav_bblock *child, pav_bblock_link_kind kind) {
  add_link(parent->cfg, &parent->children, child, kind);
  add_link(parent->cfg, &child->parents, parent, kind);
  parent->cfg->shape = new_shape();
}

void pav_insn_insert_before(nir_seq_link *cursor, pav_bblock *block, pav_ir_insn *insn) {
  nir_seq_link_insert_before(cursor, insn);
  block->end_ip++;
  block->end_ip_delta++;
  lag_after(block);
}

void pav_insn_insert_after(nir_seq_link *position, pav_bblock *block, pav_ir_insn *insn) {
  nir_seq_link_insert_after(position, insn);
  block->end_ip++;
  block->end_ip_delta++;
  lag_after(block);
}

void pav_insn_unlink(pav_ir_insn *insn, pav_bblock *block, bool defer) {
  block->end_ip_delta--;
  if (!defer)
    lag_after(block);
  if (block->end_ip == block->start_ip) {
    const int32_t delta = block->end_ip_delta;
    if (delta) {
      for_each_later_block(block, [delta](pav_bblock *b) {
        b->start_ip += delta;
        b->end_ip += delta;
      });
      block->end_ip_delta = 0;
    }
    nir_seq_link_remove(insn);
    pav_cfg_remove_block(block->cfg, block);
    return;
  }
  block->end_ip--;
  nir_seq_link_remove(insn);
}

void pav_cfg_apply_ip_deltas(pav_cfg *cfg) {
  int32_t sum = 0;
  for (nir_seq_link *l = nir_seq_list_first(&cfg->block_list); l; l = nir_seq_link_next(l)) {
    pav_bblock *b = block_of(l);
    b->start_ip += sum;
    b->end_ip += sum;
    sum += b->end_ip_delta;
    b->end_ip_delta = 0;
  }
  cfg->ips_lag_from = INT32_MAX;
}

void pav_cfg_settle_ips(const pav_cfg *cfg) {
  if (!cfg || cfg->ips_lag_from >= cfg->num_blocks)
    return;
  // The blocks before the first that lags hold no pending change: the sum starts there at zero
  // (a pending change of a deferred removal after it is applied too, which its pass would do).
  int32_t sum = 0;
  for (int32_t i = cfg->ips_lag_from; i < cfg->num_blocks; i++) {
    pav_bblock *b = cfg->blocks[i];
    b->start_ip += sum;
    b->end_ip += sum;
    sum += b->end_ip_delta;
    b->end_ip_delta = 0;
  }
  const_cast<pav_cfg *>(cfg)->ips_lag_from = INT32_MAX;
}

void pav_cfg_remove_block(pav_cfg *cfg, pav_bblock *block) {
  // Parents lose their edge to the block and reach its children instead.
  for (pav_bblock_link *up = pav_bblock_first_link(&block->parents); up;
       up = pav_bblock_next_link(up)) {
    pav_bblock *parent = up->block;
    if (parent == block)
      continue;
    if (pav_bblock_link *l = find_link(&parent->children, block))
      nir_seq_link_remove(l);
    for (pav_bblock_link *down = pav_bblock_first_link(&block->children); down;
         down = pav_bblock_next_link(down)) {
      if (down->block == block)
        continue;
      add_or_merge_edge(parent, down->block, up->kind > down->kind ? up->kind : down->kind);
    }
  }
  // Children lose their edge from the block.
  for (pav_bblock_link *down = pav_bblock_first_link(&block->children); down;
       down = pav_bblock_next_link(down)) {
    if (pav_bblock_link *l = find_link(&down->block->parents, block))
      nir_seq_link_remove(l);
  }
  nir_seq_list_init(&block->parents);
  nir_seq_list_init(&block->children);
  nir_seq_link_remove(block);
  // The blocks after it move down one place: the first that lags is at most where it was.
  if (cfg->ips_lag_from > block->num && cfg->ips_lag_from != INT32_MAX)
    cfg->ips_lag_from = block->num;
  for (int32_t i = block->num; i + 1 < cfg->num_blocks; i++) {
    cfg->blocks[i] = cfg->blocks[i + 1];
    cfg->blocks[i]->num = i;
  }
  cfg->num_blocks--;
  cfg->shape = new_shape();
}

void pav_cfg_merge_blocks(pav_bblock *into, pav_bblock *from) {
  while (nir_seq_link *l = nir_seq_list_first(&from->instructions)) {
    nir_seq_link_remove(l);
    nir_seq_list_push_tail(&into->instructions, l);
  }
  // The ips of from lag those of into by the change pending in into.
  into->end_ip = from->end_ip + into->end_ip_delta;
  // A change pending in from still has to reach the blocks after it.
  into->end_ip_delta += from->end_ip_delta;
  if (into->end_ip_delta)
    lag_after(into);
  pav_cfg_remove_block(into->cfg, from);
}

bool pav_bblock_can_combine_with(const pav_bblock *a, const pav_bblock *b) {
  if (nir_seq_link_next(a) != b)
    return false;
  const pav_ir_insn *last = pav_bblock_last_insn(a);
  const pav_ir_insn *first = pav_bblock_first_insn(b);
  if (last) {
    switch (last->opcode) {
    case PAV_OPCODE_IF:
    case PAV_OPCODE_ELSE:
    case PAV_OPCODE_DO:
    case PAV_OPCODE_WHILE:
    case PAV_OPCODE_BREAK:
    case PAV_OPCODE_CONTINUE:
      return false;
    default:
      break;
    }
  }
  return !first || (first->opcode != PAV_OPCODE_ENDIF && first->opcode != PAV_OPCODE_DO);
}

void pav_bblock_unlink_list(pav_bblock *block, nir_seq_list *list) {
  const bool children = list == &block->children;
  while (pav_bblock_link *l = pav_bblock_first_link(list)) {
    nir_seq_list *other = children ? &l->block->parents : &l->block->children;
    if (pav_bblock_link *back = find_link(other, block))
      nir_seq_link_remove(back);
    nir_seq_link_remove(l);
  }
  block->cfg->shape = new_shape();
}
