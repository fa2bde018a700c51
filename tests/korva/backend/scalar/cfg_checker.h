// Oracles for the back end's control-flow graph, written from its invariants alone: a checker of
// a graph's structure, and dominators computed as sets over the same edges.
#pragma once

#include <algorithm>
#include <iterator>
#include <tuple>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "korva/backend/scalar/ir/pav_cfg.h"

inline std::vector<pav_bblock *> cfg_block_list(const pav_cfg *cfg) {
  std::vector<pav_bblock *> out;
  for (nir_seq_link *l = nir_seq_list_first(&cfg->block_list); l; l = nir_seq_link_next(l))
    out.push_back(static_cast<pav_bblock *>(l));
  return out;
}

inline std::vector<pav_ir_insn *> block_insns(const pav_bblock *b) {
  std::vector<pav_ir_insn *> out;
  for (nir_seq_link *l = nir_seq_list_first(&b->instructions); l; l = nir_seq_link_next(l))
    out.push_back(static_cast<pav_ir_insn *>(l));
  return out;
}

// (other end, kind) of every link of a list, sorted.
inline std::vector<std::pair<int, int>> link_ends(const nir_seq_list *list) {
  std::vector<std::pair<int, int>> out;
  for (pav_bblock_link *l = pav_bblock_first_link(list); l; l = pav_bblock_next_link(l))
    out.push_back({l->block->num, int(l->kind)});
  std::sort(out.begin(), out.end());
  return out;
}

// Empty when the graph holds: blocks numbered by their place in the block list and the array;
// ips numbering the instructions by position, each block's range contiguous with the next and as
// long as its list, no delta pending; every edge stored at both ends with the same kind, and
// every linked block in the graph. The ips are read as every reader reads them, settled first
// (an insertion or an undeferred removal leaves the later blocks to catch up then); a deferred
// removal's delta stays pending until its pass applies it.
inline std::string cfg_check(const pav_cfg *cfg) {
  pav_cfg_settle_ips(cfg);
  const std::vector<pav_bblock *> list = cfg_block_list(cfg);
  if (int(list.size()) != cfg->num_blocks)
    return "block list holds " + std::to_string(list.size()) + " blocks, num_blocks " + std::to_string(cfg->num_blocks);
  std::set<const pav_bblock *> members(list.begin(), list.end());
  int ip = 0;
  for (int i = 0; i < int(list.size()); i++) {
    const pav_bblock *b = list[i];
    std::string at = "B"; // appended piecewise: g++ 12 at -O3 warns falsely on "B" + string
    at += std::to_string(i);
    at += ": ";
    if (cfg->blocks[i] != b || b->num != i)
      return at + "numbering differs from the block list";
    if (b->cfg != cfg)
      return at + "owned by another graph";
    const int count = int(block_insns(b).size());
    if (b->start_ip != ip || b->end_ip != ip + count - 1)
      return at + "ips [" + std::to_string(b->start_ip) + ", " + std::to_string(b->end_ip) +
             "], positions [" + std::to_string(ip) + ", " + std::to_string(ip + count - 1) + "]";
    if (b->end_ip_delta != 0)
      return at + "a delta is pending";
    ip += count;
    for (pav_bblock_link *l = pav_bblock_first_link(&b->children); l; l = pav_bblock_next_link(l))
      if (!members.count(l->block))
        return at + "child outside the graph";
    for (pav_bblock_link *l = pav_bblock_first_link(&b->parents); l; l = pav_bblock_next_link(l))
      if (!members.count(l->block))
        return at + "parent outside the graph";
  }
  // Edges as (from, to, kind), once from the children lists and once from the parents lists.
  std::multiset<std::tuple<int, int, int>> down, up;
  for (const pav_bblock *b : list) {
    for (auto [to, kind] : link_ends(&b->children))
      down.insert({b->num, to, kind});
    for (auto [from, kind] : link_ends(&b->parents))
      up.insert({from, b->num, kind});
  }
  if (down != up)
    return "edges are not stored at both ends alike";
  return "";
}

// The textbook form: the blocks reachable from the entry along children; Dom(entry) = {entry},
// every other reachable block starts with all of them, and Dom(b) = {b} and the intersection of
// Dom(p) over b's reachable parents p, repeated to a fixed point. The immediate dominator is the
// strict dominator with the most dominators of its own; -1 for unreachable blocks, the entry its
// own.
inline std::vector<int> set_based_idoms(const pav_cfg *cfg) {
  const int n = cfg->num_blocks;
  std::vector<bool> reachable(n, false);
  std::vector<int> work = {0};
  reachable[0] = true;
  while (!work.empty()) {
    const int b = work.back();
    work.pop_back();
    for (pav_bblock_link *l = pav_bblock_first_link(&cfg->blocks[b]->children); l; l = pav_bblock_next_link(l))
      if (!reachable[l->block->num]) {
        reachable[l->block->num] = true;
        work.push_back(l->block->num);
      }
  }
  std::set<int> all;
  for (int b = 0; b < n; b++)
    if (reachable[b])
      all.insert(b);
  std::vector<std::set<int>> dom(n, all);
  dom[0] = {0};
  for (bool changed = true; changed;) {
    changed = false;
    for (int b = 1; b < n; b++) {
      if (!reachable[b])
        continue;
      std::set<int> meet = all;
      for (pav_bblock_link *l = pav_bblock_first_link(&cfg->blocks[b]->parents); l; l = pav_bblock_next_link(l)) {
        const int p = l->block->num;
        if (!reachable[p])
          continue;
        std::set<int> both;
        std::set_intersection(meet.begin(), meet.end(), dom[p].begin(), dom[p].end(),
                              std::inserter(both, both.begin()));
        meet = both;
      }
      meet.insert(b);
      if (meet != dom[b]) {
        dom[b] = meet;
        changed = true;
      }
    }
  }
  std::vector<int> idom(n, -1);
  idom[0] = 0;
  for (int b = 1; b < n; b++) {
    if (!reachable[b])
      continue;
    size_t best = 0;
    for (int d : dom[b])
      if (d != b && dom[d].size() > best) {
        best = dom[d].size();
        idom[b] = d;
      }
  }
  return idom;
}
