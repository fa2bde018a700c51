// A graph-colouring register allocator.
//
// A client describes its register file once as a register set with classes (which registers a
// value of each kind may occupy and how registers of one class block those of another), then for
// each allocation attempt builds an interference graph of values and colours it. Colourability
// is judged by class pressure: p(B) is the number of registers of class B, q(B, C) the largest
// number of B registers one register of class C can block, and a node of class B is trivially
// colourable while the sum of q(B, class of n) over its remaining neighbours n is below p(B).
//
// Sets and graphs live in memory contexts. Colouring and spill choice only read the set, so one
// finalised set may serve graphs on several threads.
#pragma once

#include <cstdint>

struct regalloc_set;

struct regalloc_reg {
  uint32_t *conflicts;  // bitset over all registers (itself included); null once not needed
  uint32_t *conflict_list;  // present only in sets created with conflict lists
  uint32_t conflict_list_count;
  uint32_t conflict_list_capacity;
};

struct regalloc_class {
  regalloc_set *set;
  uint32_t *regs;  // member bitset over the set's registers
  // 0: blocking follows the registers' conflict data. Otherwise a value of the class occupies
  // contig_len consecutive registers from the one it is given.
  uint32_t contig_len;
  uint32_t p;   // member count
  uint32_t *q;  // q(this class, class i) at index i
  uint32_t index;
};

struct regalloc_set {
  regalloc_reg *regs;
  uint32_t count;
  regalloc_class **classes;
  uint32_t class_count;
  uint8_t round_robin;
  uint8_t conflict_lists;
};

struct regalloc_node {
  uint32_t *adjacency;
  uint32_t adjacency_count;
  uint32_t adjacency_capacity;
  uint32_t class_index;
  int32_t reg;  // -1: none
  uint32_t q_total;          // sum of q(own class, neighbour's class) over the neighbours
  uint32_t working_q_total;  // what simplification has left of it
};

struct regalloc_node_data {
  float spill_cost;
  int32_t forced_reg;  // -1: none
};

// Chooses the register for node among the open registers (a bitset over the set's registers, at
// least one bit set). A client sets it in the graph directly.
typedef uint32_t (*regalloc_select_reg_fn)(uint32_t node, const uint32_t *open_regs, void *data);

struct regalloc_graph {
  regalloc_set *set;
  regalloc_node *nodes;
  regalloc_node_data *node_data;
  // One bit per unordered pair of distinct nodes: pair (i, j), i > j, at bit i(i - 1)/2 + j.
  uint32_t *interference;
  uint32_t count;
  uint32_t capacity;  // a multiple of 32

  regalloc_select_reg_fn select_reg;
  void *select_reg_data;

  // Colouring work state.
  uint32_t *stack;
  uint32_t stack_count;
  uint32_t *in_stack;              // bitsets over the nodes
  uint32_t *reg_assigned;
  uint32_t *trivially_colourable;
  uint32_t *min_q_total;  // per 32-node word: least working q_total of the word's remaining nodes
  int32_t *min_q_node;    // and the node that has it; -1 when not computed
  int32_t optimistic_start;  // stack count at the first optimistic push, -1 when none
};

// A set of reg_count registers under ctx; each register conflicts with itself. With
// conflict_lists, every register also keeps a list of its conflicting registers. Null when out of
// memory.
regalloc_set *regalloc_set_create(void *ctx, uint32_t reg_count, bool conflict_lists);

// Selection then starts each search just past the register last given, instead of at 0.
void regalloc_set_enable_round_robin(regalloc_set *set);

// A new empty class with the next index; null when out of memory.
regalloc_class *regalloc_class_create(regalloc_set *set, uint32_t contig_len);

void regalloc_class_add_reg(regalloc_class *c, uint32_t reg);

// Computes the q values (or copies them: q_table[B] is the row of class B) and drops the
// conflict data no longer needed. Called once, after all classes and members exist and before
// any graph of the set takes interferences.
void regalloc_set_finalize(regalloc_set *set, uint32_t **q_table);

// A graph of node_count nodes, each of class 0, as a new root context. Null when out of memory.
regalloc_graph *regalloc_graph_create(regalloc_set *set, uint32_t node_count);

void regalloc_graph_set_node_class(regalloc_graph *g, uint32_t node, uint32_t class_index);

// Adds a node of the given class and returns its number.
uint32_t regalloc_graph_add_node(regalloc_graph *g, uint32_t class_index);

void regalloc_graph_add_interference(regalloc_graph *g, uint32_t a, uint32_t b);

// Removes every edge of node.
void regalloc_graph_reset_interference(regalloc_graph *g, uint32_t node);

// The node gets exactly this register and takes no part in simplification.
void regalloc_graph_force_node_reg(regalloc_graph *g, uint32_t node, uint32_t reg);

void regalloc_graph_set_spill_cost(regalloc_graph *g, uint32_t node, float cost);

// True when every node got a register.
bool regalloc_graph_color(regalloc_graph *g);

// The forced register when one is set, else the register colouring gave (-1 when none).
int32_t regalloc_graph_node_reg(const regalloc_graph *g, uint32_t node);

// The node whose spilling relieves the most pressure per unit of cost, or -1.
int32_t regalloc_graph_best_spill_node(const regalloc_graph *g);
