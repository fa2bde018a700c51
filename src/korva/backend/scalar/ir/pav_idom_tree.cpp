// The immediate-dominator tree of the back end's control-flow graph, computed on demand.
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/ir/pav_cfg.h"

// Finds immediate dominators by repeated passes over the blocks in number order, until a pass
// changes no entry. The parents array, indexed by block number, starts all null, and null goes on
// meaning that no path from block 0 has been found. Block 0 is its own parent, which gives the
// upward walks of pav_idom_tree_intersect a common end. The tree owns the array until
// pav_idom_tree_destroy.
void pav_idom_tree_init(pav_idom_tree *tree, pav_backend_shader *shader) {
  pav_cfg *cfg = shader->cfg;
  tree->num_parents = uint32_t(cfg->num_blocks);
  tree->parents = new pav_bblock *[tree->num_parents ? tree->num_parents : 1]();
  if (!cfg->num_blocks)
    return;
  tree->parents[0] = cfg->blocks[0];
  bool changed;
  do {
    changed = false;
    for (int32_t i = 1; i < cfg->num_blocks; i++) {
      pav_bblock *b = cfg->blocks[i];
      pav_bblock *dom = nullptr;
      for (pav_bblock_link *l = pav_bblock_first_link(&b->parents); l; l = pav_bblock_next_link(l)) {
        // A predecessor without a parent is a back edge's source not yet visited or an unreachable
        // block; the intersection would walk through its null entry.
        if (!tree->parents[l->block->num])
          continue;
        dom = dom ? pav_idom_tree_intersect(tree, dom, l->block) : l->block;
      }
      if (dom != tree->parents[i]) {
        tree->parents[i] = dom;
        changed = true;
      }
    }
  } while (changed);
}

pav_bblock *pav_idom_tree_intersect(const pav_idom_tree *tree, pav_bblock *a, pav_bblock *b) {
  // The higher-numbered side steps up until both meet, so each parent but block 0's must have a
  // lower number than its child. With the parents of 2 and 3 both 1, the pair (3, 2) goes to (1,
  // 2), then (1, 1), and gives block 1.
  while (a->num != b->num) {
    while (a->num > b->num)
      a = tree->parents[a->num];
    while (b->num > a->num)
      b = tree->parents[b->num];
  }
  return a;
}

void pav_idom_tree_destroy(pav_idom_tree *tree) {
  delete[] tree->parents;
  tree->parents = nullptr;
  tree->num_parents = 0;
}
