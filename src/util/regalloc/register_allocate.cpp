// Graph-colouring register allocation with class-pressure simplification and optimistic
// colouring.
#include "util/regalloc/register_allocate.h"

#include <algorithm>
#include <bit>
#include <type_traits>

#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

uint32_t bitset_words(uint32_t bits) {
  return (bits + 31) / 32;
}

bool bit_test(const uint32_t *set, uint32_t i) {
  return (set[i / 32] >> (i % 32)) & 1;
}

void bit_set(uint32_t *set, uint32_t i) {
  set[i / 32] |= 1u << (i % 32);
}

void bit_clear(uint32_t *set, uint32_t i) {
  set[i / 32] &= ~(1u << (i % 32));
}

// Bits below position limit (0 to 32) of a 32-bit word.
uint32_t bits_below(uint32_t limit) {
  return limit >= 32 ? ~0u : (1u << limit) - 1;
}

uint32_t q_of(const regalloc_set *set, uint32_t b, uint32_t c) {
  return set->classes[b]->q[c];
}

// ---------------------------------------------------------------------------------------------
// Register sets.

uint32_t q_from_conflicts(const regalloc_set *set, const regalloc_class *b, const regalloc_class *c) {
  uint32_t best = 0;
  for (uint32_t reg = 0; reg < set->count; reg++) {
    if (!bit_test(c->regs, reg))
      continue;
    const regalloc_reg &r = set->regs[reg];
    uint32_t n = 0;
    if (set->conflict_lists) {
      for (uint32_t k = 0; k < r.conflict_list_count; k++)
        n += bit_test(b->regs, r.conflict_list[k]);
    } else {
      // Without lists the bitset holds the same registers.
      for (uint32_t w = 0; w < bitset_words(set->count); w++)
        n += std::popcount(r.conflicts[w] & b->regs[w]);
    }
    best = std::max(best, n);
  }
  return best;
}

bool classes_share_a_register(const regalloc_set *set, const regalloc_class *b, const regalloc_class *c) {
  for (uint32_t w = 0; w < bitset_words(set->count); w++)
    if (b->regs[w] & c->regs[w])
      return true;
  return false;
}

// The most B registers whose span overlaps the span of one register of C.
uint32_t q_from_spans(const regalloc_set *set, const regalloc_class *b, const regalloc_class *c) {
  const int64_t a_len = b->contig_len, b_len = c->contig_len;
  const uint32_t most = static_cast<uint32_t>(a_len + b_len - 1);
  uint32_t best = 0;
  for (uint32_t d = 0; d < set->count && best < most; d++) {
    if (!bit_test(c->regs, d))
      continue;
    int64_t lo = std::max<int64_t>(0, d - a_len + 1);
    int64_t hi = std::min<int64_t>(set->count, d + b_len) - 1;
    uint32_t n = 0;
    for (int64_t r = lo; r <= hi; r++)
      n += bit_test(b->regs, static_cast<uint32_t>(r));
    best = std::max(best, n);
  }
  return best;
}

uint32_t compute_q(const regalloc_set *set, const regalloc_class *b, const regalloc_class *c) {
  if (b->contig_len == 0 || c->contig_len == 0)
    return q_from_conflicts(set, b, c);
  if (b->contig_len == 1 && c->contig_len == 1)
    return classes_share_a_register(set, b, c) ? 1 : 0;
  return q_from_spans(set, b, c);
}

// ---------------------------------------------------------------------------------------------
// Graph storage.

// Bit of the unordered pair (a, b), a != b.
uint64_t pair_bit(uint32_t a, uint32_t b) {
  uint64_t hi = std::max(a, b), lo = std::min(a, b);
  return hi * (hi - 1) / 2 + lo;
}

bool matrix_test(const regalloc_graph *g, uint64_t bit) {
  return (g->interference[bit / 32] >> (bit % 32)) & 1;
}

// Words of the interference matrix for n nodes, or 0 when its size in bytes exceeds 32 bits.
uint32_t matrix_words(uint32_t n) {
  uint64_t words = (static_cast<uint64_t>(n) * (n ? n - 1 : 0) / 2 + 31) / 32;
  return words * 4 > UINT32_MAX ? 0 : static_cast<uint32_t>(words);
}

// Grows every per-node array to cover n nodes (rounded up to a multiple of 32). New nodes are of
// class 0 with no register and no forced register. False when out of memory; the arrays grown so
// far keep their old contents and the capacity stays as it was.
bool graph_grow(regalloc_graph *g, uint32_t n) {
  if (n <= g->capacity)
    return true;
  if (n > UINT32_MAX - 31)
    return false;
  const uint32_t old_cap = g->capacity;
  const uint32_t cap = (n + 31) / 32 * 32;
  const uint32_t old_words = old_cap / 32, words = cap / 32;
  const uint32_t new_matrix = matrix_words(cap);
  if (cap > 2 && new_matrix == 0)
    return false;

  auto grow_zeroed = [&](auto *&array, uint32_t elem, uint32_t old_count, uint32_t count) {
    void *p = memctx_realloc_array_zeroed(g, array, elem, old_count, count);
    if (p)
      array = static_cast<std::remove_reference_t<decltype(array)>>(p);
    return p != nullptr;
  };
  if (!grow_zeroed(g->nodes, sizeof(regalloc_node), old_cap, cap) ||
      !grow_zeroed(g->node_data, sizeof(regalloc_node_data), old_cap, cap) ||
      !grow_zeroed(g->interference, 4, matrix_words(old_cap), new_matrix) ||
      !grow_zeroed(g->stack, 4, old_cap, cap) || !grow_zeroed(g->in_stack, 4, old_words, words) ||
      !grow_zeroed(g->reg_assigned, 4, old_words, words) ||
      !grow_zeroed(g->trivially_colourable, 4, old_words, words) ||
      !grow_zeroed(g->min_q_total, 4, old_words, words) || !grow_zeroed(g->min_q_node, 4, old_words, words))
    return false;
  for (uint32_t i = old_cap; i < cap; i++) {
    g->nodes[i].reg = -1;
    g->node_data[i].forced_reg = -1;
  }
  for (uint32_t w = old_words; w < words; w++)
    g->min_q_node[w] = -1;
  g->capacity = cap;
  return true;
}

void adjacency_append(regalloc_graph *g, regalloc_node &node, uint32_t neighbour) {
  if (node.adjacency_count == node.adjacency_capacity) {
    uint32_t cap = std::max<uint32_t>(64, node.adjacency_count * 2);
    void *p = memctx_realloc_array(g, node.adjacency, 4, cap);
    if (!p)
      util_alloc_abort("register allocator interference list");
    node.adjacency = static_cast<uint32_t *>(p);
    node.adjacency_capacity = cap;
  }
  node.adjacency[node.adjacency_count++] = neighbour;
}

// ---------------------------------------------------------------------------------------------
// Colouring.

uint32_t class_p(const regalloc_graph *g, uint32_t n) {
  return g->set->classes[g->nodes[n].class_index]->p;
}

void color_init(regalloc_graph *g) {
  g->stack_count = 0;
  g->optimistic_start = -1;
  const uint32_t words = bitset_words(g->count);
  for (uint32_t w = 0; w < words; w++) {
    g->in_stack[w] = 0;
    g->reg_assigned[w] = 0;
    g->trivially_colourable[w] = 0;
    g->min_q_node[w] = -1;
  }
  for (uint32_t n = 0; n < g->count; n++) {
    regalloc_node &node = g->nodes[n];
    node.working_q_total = node.q_total;
    node.reg = g->node_data[n].forced_reg;
    if (node.reg >= 0)
      bit_set(g->reg_assigned, n);
  }
  for (uint32_t n = 0; n < g->count; n++)
    if (g->nodes[n].working_q_total < class_p(g, n))
      bit_set(g->trivially_colourable, n);
}

// Takes n out of the graph: its neighbours' pressure falls, and those that become trivially
// colourable are marked; the least pressure kept per word follows the others down.
void push_node(regalloc_graph *g, uint32_t n) {
  const regalloc_node &node = g->nodes[n];
  // Every neighbour is visited on every push: the lookups are taken out of the loop and the
  // bit tests written out, which matters in unoptimised builds.
  regalloc_class *const *classes = g->set->classes;
  const uint32_t pushed_class = node.class_index;
  const uint32_t *in_stack = g->in_stack, *assigned = g->reg_assigned;
  for (uint32_t k = 0; k < node.adjacency_count; k++) {
    const uint32_t m = node.adjacency[k];
    if (((in_stack[m / 32] | assigned[m / 32]) >> (m % 32)) & 1)
      continue;
    regalloc_node &mn = g->nodes[m];
    const regalloc_class *mc = classes[mn.class_index];
    mn.working_q_total -= mc->q[pushed_class];
    if (mn.working_q_total < mc->p) {
      g->trivially_colourable[m / 32] |= 1u << (m % 32);
      continue;
    }
    uint32_t w = m / 32;
    if (g->min_q_node[w] < 0)
      continue;
    if (mn.working_q_total < g->min_q_total[w] ||
        (mn.working_q_total == g->min_q_total[w] && static_cast<int32_t>(m) > g->min_q_node[w])) {
      g->min_q_total[w] = mn.working_q_total;
      g->min_q_node[w] = static_cast<int32_t>(m);
    }
  }
  g->stack[g->stack_count++] = n;
  bit_set(g->in_stack, n);
  g->min_q_node[n / 32] = -1;
}

uint32_t word_valid_mask(const regalloc_graph *g, uint32_t w) {
  uint32_t first = w * 32;
  return g->count - first >= 32 ? ~0u : bits_below(g->count - first);
}

uint32_t word_remaining(const regalloc_graph *g, uint32_t w) {
  return word_valid_mask(g, w) & ~(g->in_stack[w] | g->reg_assigned[w]);
}

// The least working q_total among the word's remaining nodes (highest node on a tie).
void compute_word_min(regalloc_graph *g, uint32_t w, uint32_t remaining) {
  bool found = false;
  for (int b = 31; b >= 0; b--) {
    if (!((remaining >> b) & 1))
      continue;
    uint32_t n = w * 32 + static_cast<uint32_t>(b);
    uint32_t q = g->nodes[n].working_q_total;
    if (!found || q < g->min_q_total[w]) {
      g->min_q_total[w] = q;
      g->min_q_node[w] = static_cast<int32_t>(n);
      found = true;
    }
  }
}

// Pushes every node onto the stack: trivially colourable ones first, and when none is left the
// one with the least pressure, optimistically.
void simplify(regalloc_graph *g) {
  const uint32_t words = bitset_words(g->count);
  for (;;) {
    bool progress = false;
    bool have_best = false;
    uint32_t best_q = 0;
    int32_t best_node = -1;
    for (uint32_t w = words; w-- > 0;) {
      uint32_t remaining = word_remaining(g, w);
      if (!remaining)
        continue;
      if (g->trivially_colourable[w] & remaining) {
        // Highest first; nodes above the last one pushed that become trivially colourable
        // meanwhile wait for the next pass.
        uint32_t limit = 32;
        for (;;) {
          uint32_t live = g->trivially_colourable[w] & word_remaining(g, w) & bits_below(limit);
          if (!live)
            break;
          uint32_t b = 31 - static_cast<uint32_t>(std::countl_zero(live));
          push_node(g, w * 32 + b);
          limit = b;
        }
        progress = true;
      } else if (!progress) {
        if (g->min_q_node[w] < 0)
          compute_word_min(g, w, remaining);
        if (!have_best || g->min_q_total[w] < best_q) {
          have_best = true;
          best_q = g->min_q_total[w];
          best_node = g->min_q_node[w];
        }
      }
    }
    if (progress)
      continue;
    if (!have_best)
      return;
    if (g->optimistic_start < 0)
      g->optimistic_start = static_cast<int32_t>(g->stack_count);
    push_node(g, static_cast<uint32_t>(best_node));
  }
}

// The same choice, found by walking n's neighbours for every candidate register: for sets whose
// registers' conflict data decide, and for spans too long to mark on the stack.
int32_t pick_register_walking(const regalloc_graph *g, uint32_t n, uint32_t start) {
  const regalloc_set *set = g->set;
  const regalloc_node &node = g->nodes[n];
  const regalloc_class *cls = set->classes[node.class_index];
  const uint32_t count = set->count;
  const uint32_t a = cls->contig_len;
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t r = (start + i) % count;
    if (!bit_test(cls->regs, r))
      continue;
    bool blocked = false;
    for (uint32_t k = 0; k < node.adjacency_count && !blocked; k++) {
      uint32_t m = node.adjacency[k];
      if (bit_test(g->in_stack, m) || g->nodes[m].reg < 0)
        continue;
      const uint32_t l = static_cast<uint32_t>(g->nodes[m].reg);
      if (a) {
        const uint32_t b = set->classes[g->nodes[m].class_index]->contig_len;
        if (r < l + b && l < r + a) {
          blocked = true;
          // Nothing below the end of the neighbour's span can work: go on from there.
          const uint32_t next = l + b;
          if (next > r)
            i = (r >= start ? next - start : next + count - start) - 1;
        }
      } else if (bit_test(set->regs[r].conflicts, l)) {
        blocked = true;
      }
    }
    if (!blocked)
      return static_cast<int32_t>(r);
  }
  return -1;
}

// The first register, from start on, of n's class that blocks none of n's coloured neighbours;
// -1 when there is none. For a contiguous class the registers the neighbours occupy are marked
// once, so each candidate costs a look at its own span instead of a walk over the neighbours.
int32_t pick_register(const regalloc_graph *g, uint32_t n, uint32_t start) {
  const regalloc_set *set = g->set;
  const regalloc_node &node = g->nodes[n];
  const regalloc_class *cls = set->classes[node.class_index];
  const uint32_t count = set->count;
  const uint32_t a = cls->contig_len;
  if (a) {
    // Spans may reach past the last register: the marks cover every neighbour's span and every
    // candidate's.
    // A neighbour of a class without spans blocks by another rule: walk for those.
    uint32_t span_end = count + a;
    for (uint32_t k = 0; k < node.adjacency_count; k++) {
      const regalloc_node &m = g->nodes[node.adjacency[k]];
      if (m.reg < 0 || bit_test(g->in_stack, node.adjacency[k]))
        continue;
      const uint32_t b = set->classes[m.class_index]->contig_len;
      if (b == 0)
        return pick_register_walking(g, n, start);
      span_end = std::max(span_end, static_cast<uint32_t>(m.reg) + b);
    }
    uint32_t occupied[32];
    const uint32_t words = bitset_words(span_end);
    if (words > 32)
      return pick_register_walking(g, n, start);
    for (uint32_t w = 0; w < words; w++)
      occupied[w] = 0;
    for (uint32_t k = 0; k < node.adjacency_count; k++) {
      const uint32_t mi = node.adjacency[k];
      const regalloc_node &m = g->nodes[mi];
      if (m.reg < 0 || bit_test(g->in_stack, mi))
        continue;
      const uint32_t l = static_cast<uint32_t>(m.reg), b = set->classes[m.class_index]->contig_len;
      for (uint32_t r = l; r < l + b; r++)
        bit_set(occupied, r);
    }
    for (uint32_t i = 0; i < count; i++) {
      const uint32_t r = (start + i) % count;
      if (!bit_test(cls->regs, r))
        continue;
      bool blocked = false;
      for (uint32_t x = r; x < r + a && !blocked; x++)
        blocked = bit_test(occupied, x);
      if (!blocked)
        return static_cast<int32_t>(r);
    }
    return -1;
  }
  return pick_register_walking(g, n, start);
}

// With a register-choice hook: the registers still open to n, handed to the hook; -1 when none is.
int32_t pick_register_with_hook(const regalloc_graph *g, uint32_t n, uint32_t *open) {
  const regalloc_set *set = g->set;
  const regalloc_node &node = g->nodes[n];
  const regalloc_class *cls = set->classes[node.class_index];
  const uint32_t words = bitset_words(set->count);
  const int64_t a = cls->contig_len;
  for (uint32_t w = 0; w < words; w++)
    open[w] = cls->regs[w];
  for (uint32_t k = 0; k < node.adjacency_count; k++) {
    uint32_t m = node.adjacency[k];
    if (bit_test(g->in_stack, m) || g->nodes[m].reg < 0)
      continue;
    const int64_t l = g->nodes[m].reg;
    if (a) {
      const int64_t b = set->classes[g->nodes[m].class_index]->contig_len;
      int64_t hi = std::min<int64_t>(set->count, l + b);
      for (int64_t r = std::max<int64_t>(0, l - a + 1); r < hi; r++)
        bit_clear(open, static_cast<uint32_t>(r));
    } else {
      const uint32_t *conflicts = set->regs[l].conflicts;
      for (uint32_t w = 0; w < words; w++)
        open[w] &= ~conflicts[w];
    }
  }
  bool any = false;
  for (uint32_t w = 0; w < words; w++)
    any = any || open[w] != 0;
  if (!any)
    return -1;
  return static_cast<int32_t>(g->select_reg(n, open, g->select_reg_data));
}

// Pops the stack, giving each node a register; false at the first node left without one.
bool select_registers(regalloc_graph *g, uint32_t *open) {
  uint32_t start = 0;
  while (g->stack_count) {
    const uint32_t before = g->stack_count;
    const uint32_t n = g->stack[before - 1];
    bit_clear(g->in_stack, n);
    int32_t r = open ? pick_register_with_hook(g, n, open) : pick_register(g, n, start);
    if (r < 0)
      return false;
    g->nodes[n].reg = r;
    g->stack_count--;
    // Rotate after every node when nothing was pushed optimistically; otherwise only from the
    // nodes at or just above the first optimistic push downward.
    int64_t optimistic = static_cast<uint32_t>(g->optimistic_start);
    if (g->set->round_robin && !(optimistic < static_cast<int64_t>(before) - 2))
      start = (static_cast<uint32_t>(r) + 1) % g->set->count;
  }
  return true;
}

}  // namespace

regalloc_set *regalloc_set_create(void *ctx, uint32_t reg_count, bool conflict_lists) {
  regalloc_set *set = static_cast<regalloc_set *>(memctx_zalloc(ctx, sizeof(regalloc_set)));
  if (!set)
    return nullptr;
  set->count = reg_count;
  set->conflict_lists = conflict_lists;
  set->regs = static_cast<regalloc_reg *>(memctx_zalloc_array(set, sizeof(regalloc_reg), reg_count));
  if (!set->regs)
    goto fail;
  for (uint32_t r = 0; r < reg_count; r++) {
    regalloc_reg &reg = set->regs[r];
    reg.conflicts = static_cast<uint32_t *>(memctx_zalloc_array(set->regs, 4, bitset_words(reg_count)));
    if (!reg.conflicts)
      goto fail;
    bit_set(reg.conflicts, r);
    if (conflict_lists) {
      reg.conflict_list = static_cast<uint32_t *>(memctx_alloc_array(set->regs, 4, 16));
      if (!reg.conflict_list)
        goto fail;
      reg.conflict_list[0] = r;
      reg.conflict_list_count = 1;
      reg.conflict_list_capacity = 16;
    }
  }
  return set;
fail:
  memctx_free(set);
  return nullptr;
}

void regalloc_set_enable_round_robin(regalloc_set *set) {
  set->round_robin = true;
}

regalloc_class *regalloc_class_create(regalloc_set *set, uint32_t contig_len) {
  void *classes = memctx_realloc_array(set->regs, set->classes, sizeof(regalloc_class *), set->class_count + 1);
  if (!classes)
    return nullptr;
  set->classes = static_cast<regalloc_class **>(classes);
  regalloc_class *c = static_cast<regalloc_class *>(memctx_zalloc(set, sizeof(regalloc_class)));
  if (!c)
    return nullptr;
  c->regs = static_cast<uint32_t *>(memctx_zalloc_array(c, 4, bitset_words(set->count)));
  if (!c->regs) {
    memctx_free(c);
    return nullptr;
  }
  c->set = set;
  c->contig_len = contig_len;
  c->index = set->class_count;
  set->classes[set->class_count++] = c;
  return c;
}

void regalloc_class_add_reg(regalloc_class *c, uint32_t reg) {
  bit_set(c->regs, reg);
  c->p++;
}

void regalloc_set_finalize(regalloc_set *set, uint32_t **q_table) {
  for (uint32_t b = 0; b < set->class_count; b++) {
    regalloc_class *c = set->classes[b];
    c->q = static_cast<uint32_t *>(memctx_zalloc_array(c, 4, set->class_count));
    if (!c->q && set->class_count)
      util_alloc_abort("register allocator class pressure table");
  }
  for (uint32_t b = 0; b < set->class_count; b++)
    for (uint32_t c = 0; c < set->class_count; c++)
      set->classes[b]->q[c] = q_table ? q_table[b][c] : compute_q(set, set->classes[b], set->classes[c]);

  if (set->conflict_lists) {
    for (uint32_t r = 0; r < set->count; r++) {
      memctx_free(set->regs[r].conflict_list);
      set->regs[r].conflict_list = nullptr;
      set->regs[r].conflict_list_count = 0;
      set->regs[r].conflict_list_capacity = 0;
    }
  }
  bool all_contiguous = true;
  for (uint32_t b = 0; b < set->class_count; b++)
    all_contiguous = all_contiguous && set->classes[b]->contig_len != 0;
  if (all_contiguous) {
    for (uint32_t r = 0; r < set->count; r++) {
      memctx_free(set->regs[r].conflicts);
      set->regs[r].conflicts = nullptr;
    }
  }
}

regalloc_graph *regalloc_graph_create(regalloc_set *set, uint32_t node_count) {
  regalloc_graph *g = static_cast<regalloc_graph *>(memctx_zalloc(nullptr, sizeof(regalloc_graph)));
  if (!g)
    return nullptr;
  g->set = set;
  g->optimistic_start = -1;
  if (!graph_grow(g, node_count)) {
    memctx_free(g);
    return nullptr;
  }
  g->count = node_count;
  return g;
}

void regalloc_graph_set_node_class(regalloc_graph *g, uint32_t node, uint32_t class_index) {
  g->nodes[node].class_index = class_index;
}

uint32_t regalloc_graph_add_node(regalloc_graph *g, uint32_t class_index) {
  if (g->count == g->capacity) {
    // Doubling cannot raise an empty graph's capacity of 0: grow it to the first 32 nodes.
    uint32_t want = g->capacity > UINT32_MAX / 2 ? UINT32_MAX : std::max<uint32_t>(g->capacity * 2, g->count + 1);
    if (!graph_grow(g, want))
      util_alloc_abort("register allocator graph");
  }
  uint32_t n = g->count++;
  g->nodes[n].class_index = class_index;
  return n;
}

void regalloc_graph_add_interference(regalloc_graph *g, uint32_t a, uint32_t b) {
  if (a == b)
    return;
  uint64_t bit = pair_bit(a, b);
  if (matrix_test(g, bit))
    return;
  g->interference[bit / 32] |= 1u << (bit % 32);
  regalloc_node &na = g->nodes[a];
  regalloc_node &nb = g->nodes[b];
  adjacency_append(g, na, b);
  na.q_total += q_of(g->set, na.class_index, nb.class_index);
  adjacency_append(g, nb, a);
  nb.q_total += q_of(g->set, nb.class_index, na.class_index);
}

void regalloc_graph_reset_interference(regalloc_graph *g, uint32_t node) {
  regalloc_node &n = g->nodes[node];
  for (uint32_t k = 0; k < n.adjacency_count; k++) {
    uint32_t m = n.adjacency[k];
    uint64_t bit = pair_bit(node, m);
    g->interference[bit / 32] &= ~(1u << (bit % 32));
    regalloc_node &mn = g->nodes[m];
    mn.q_total -= q_of(g->set, mn.class_index, n.class_index);
    for (uint32_t j = 0; j < mn.adjacency_count; j++) {
      if (mn.adjacency[j] == node) {
        mn.adjacency[j] = mn.adjacency[--mn.adjacency_count];
        break;
      }
    }
  }
  n.adjacency_count = 0;
  n.q_total = 0;
}

void regalloc_graph_force_node_reg(regalloc_graph *g, uint32_t node, uint32_t reg) {
  g->node_data[node].forced_reg = static_cast<int32_t>(reg);
}

void regalloc_graph_set_spill_cost(regalloc_graph *g, uint32_t node, float cost) {
  g->node_data[node].spill_cost = cost;
}

bool regalloc_graph_color(regalloc_graph *g) {
  color_init(g);
  simplify(g);
  if (!g->select_reg)
    return select_registers(g, nullptr);
  // The hook is handed the open registers: one bitset for the whole colouring.
  uint32_t *open = static_cast<uint32_t *>(memctx_alloc_array(g, 4, bitset_words(g->set->count)));
  if (!open)
    util_alloc_abort("register allocator open-register set");
  bool ok = select_registers(g, open);
  memctx_free(open);
  return ok;
}

int32_t regalloc_graph_node_reg(const regalloc_graph *g, uint32_t node) {
  int32_t forced = g->node_data[node].forced_reg;
  return forced >= 0 ? forced : g->nodes[node].reg;
}

int32_t regalloc_graph_best_spill_node(const regalloc_graph *g) {
  int32_t best = -1;
  float best_benefit = 0.0f;
  for (uint32_t n = 0; n < g->count; n++) {
    const float cost = g->node_data[n].spill_cost;
    if (!(cost > 0.0f) || bit_test(g->in_stack, n))
      continue;
    const regalloc_node &node = g->nodes[n];
    const regalloc_class *cls = g->set->classes[node.class_index];
    if (cls->p == 0)
      continue;  // a class without registers relieves nothing
    float benefit = 0.0f;
    for (uint32_t k = 0; k < node.adjacency_count; k++) {
      uint32_t m = node.adjacency[k];
      benefit += static_cast<float>(cls->q[g->nodes[m].class_index]) / static_cast<float>(cls->p);
    }
    benefit /= cost;
    if (benefit > best_benefit) {
      best_benefit = benefit;
      best = static_cast<int32_t>(n);
    }
  }
  return best;
}
