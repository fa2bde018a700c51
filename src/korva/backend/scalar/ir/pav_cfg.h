// The back end's control-flow graph, shared by the scalar and vec4 IRs: basic blocks in program
// order linked by logical and physical edges, each block holding its instructions and the range
// of instruction numbers (ips) they have, kept in step with every insertion and removal (the
// blocks after a change catch up when their ips are next read, see pav_cfg_settle_ips); and the
// immediate-dominator tree computed on demand.
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"

struct pav_bblock;
struct pav_cfg;
class pav_backend_shader;

enum pav_bblock_link_kind : uint32_t {
  PAV_LINK_LOGICAL = 0,  // taken by individual channels: data flows along it
  PAV_LINK_PHYSICAL = 1, // only the hardware's instruction flow takes it
};

// One end of an edge; every edge is stored in the predecessor's children and the successor's
// parents.
struct pav_bblock_link : nir_seq_link {
  pav_bblock *block; // the other end
  pav_bblock_link_kind kind;
};

struct pav_bblock : nir_seq_link { // linked in the graph's block_list
  pav_cfg *cfg;
  int32_t start_ip;
  int32_t end_ip;       // start_ip - 1 for an empty block
  int32_t end_ip_delta; // pending change of the ips of every later block (see pav_cfg_settle_ips)
  nir_seq_list instructions;
  nir_seq_list parents;  // pav_bblock_link
  nir_seq_list children; // pav_bblock_link
  int32_t num;           // index in the graph's blocks
};

// Allocated from the shader's memory context; blocks and links live in a context of its own.
struct pav_cfg {
  pav_backend_shader *shader;
  void *mem_ctx;
  nir_seq_list block_list;
  pav_bblock **blocks; // by block number
  int32_t num_blocks;
  // The first block whose ips may lag behind an insertion or an undeferred removal in a block
  // before it (every block before it is up to date), or INT32_MAX when none lags.
  int32_t ips_lag_from;
  // Names the graph's blocks and edges as they stand: a value no other graph or shape of this one
  // has had (never 0), renewed by every change of a block or an edge, so that an analysis of the
  // edges alone can tell whether what it found still holds.
  uint64_t shape;
};

// Each block's immediate dominator by block number; the entry block is its own.
struct pav_idom_tree {
  uint32_t num_parents;
  pav_bblock **parents;
};

inline pav_ir_insn *pav_bblock_first_insn(const pav_bblock *block) {
  nir_seq_link *first = nir_seq_list_first(&block->instructions);
  return first ? static_cast<pav_ir_insn *>(first) : nullptr;
}
inline pav_ir_insn *pav_bblock_last_insn(const pav_bblock *block) {
  nir_seq_link *last = nir_seq_list_last(&block->instructions);
  return last ? static_cast<pav_ir_insn *>(last) : nullptr;
}
inline pav_bblock_link *pav_bblock_first_link(const nir_seq_list *links) {
  nir_seq_link *first = nir_seq_list_first(links);
  return first ? static_cast<pav_bblock_link *>(first) : nullptr;
}
inline pav_bblock_link *pav_bblock_next_link(const pav_bblock_link *link) {
  nir_seq_link *next = nir_seq_link_next(link);
  return next ? static_cast<pav_bblock_link *>(next) : nullptr;
}

// Builds the graph over the shader's instruction list; the instructions move into the blocks.
void pav_cfg_build(pav_cfg *cfg, pav_backend_shader *shader, nir_seq_list *list);
// The graph's destructor: frees its memory context.
void pav_cfg_destroy(pav_cfg *cfg);
void pav_bblock_add_successor(pav_bblock *parent, pav_bblock *child, pav_bblock_link_kind kind);

// Link insn into block before cursor (or after position): the block's last ip moves on by one
// at once, every later block's ips when they are next settled.
void pav_insn_insert_before(nir_seq_link *cursor, pav_bblock *block, pav_ir_insn *insn);
void pav_insn_insert_after(nir_seq_link *position, pav_bblock *block, pav_ir_insn *insn);
// Removes insn from block; with defer the later blocks keep their ips until
// pav_cfg_apply_ip_deltas, without it until they are next settled. A block left empty leaves the
// graph.
void pav_insn_unlink(pav_ir_insn *insn, pav_bblock *block, bool defer);
void pav_cfg_apply_ip_deltas(pav_cfg *cfg);
// Brings the ips of the blocks after an insertion or an undeferred removal up to date: one walk
// over the blocks from the first that lags, instead of one per change (a lowering that adds an
// instruction in each of hundreds of blocks renumbered every later block each time). Whatever
// reads a block's start_ip or end_ip (other than its own block's, after changing it) settles
// first; dropping the analyses of a changed program settles too. Nothing to do costs one test.
void pav_cfg_settle_ips(const pav_cfg *cfg);
void pav_cfg_remove_block(pav_cfg *cfg, pav_bblock *block);
// Moves every instruction of from to the end of into, then removes from.
void pav_cfg_merge_blocks(pav_bblock *into, pav_bblock *from);
bool pav_bblock_can_combine_with(const pav_bblock *a, const pav_bblock *b);
// Drops every link of one of the block's two link lists and its counterpart at the other end.
void pav_bblock_unlink_list(pav_bblock *block, nir_seq_list *list);

void pav_idom_tree_init(pav_idom_tree *tree, pav_backend_shader *shader);
pav_bblock *pav_idom_tree_intersect(const pav_idom_tree *tree, pav_bblock *a, pav_bblock *b);
// The tree's destructor: frees parents.
void pav_idom_tree_destroy(pav_idom_tree *tree);
