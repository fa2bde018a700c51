// The structured control-flow analysis: per function, the blocks in structured order, the tree
// of constructs (function, selection, loop, continue, switch, case) recovered from the merge
// declarations, early merges, and a branch type for every edge, which tells the structured
// emission how to realise it.
#include <cstdio>
#include <cstdlib>

#include "compiler/spirv/vtn_private.h"

namespace {

// Indexed directly by construct type, without a range check, in log_construct() and
// dump_function(). The order has to follow the vtn_construct_type values.
const char *const construct_type_words[] = {"function", "selection", "loop",
                                            "continue", "switch",    "case"};
// Indexed by branch type, so a new type needs its word at the same position. dump_function()
// indexes it unchecked; vtn_branch_type_word() checks the range first.
const char *const branch_type_words[] = {
  "none",         "forward",        "if_break",       "switch_break",
  "switch_fallthrough", "loop_break", "loop_continue", "loop_back_edge",
  "discard",      "terminate_invocation", "ignore_intersection", "terminate_ray",
  "emit_mesh_tasks", "return",
};

uint32_t opcode_of(const uint32_t *w)
{
  // A SPIR-V instruction's first word holds the word count in its high half and the opcode in its
  // low half: 0x000200F9 is two words long with opcode 249, OpBranch.
  return w[0] & 0xffff;
}

vtn_block *label_block(vtn_translator *b, uint32_t id)
{
  return vtn_label_block(b, id);
}

uint32_t label_id(const vtn_block *block)
{
  return block->label_insn[1];
}

vtn_block_edge *alloc_edges(vtn_translator *b, vtn_block *block, uint32_t n)
{
  // The memory is zeroed, so an edge that is never given a block keeps a null target. Later steps
  // read a null target as leaving the function.
  block->successors = (vtn_block_edge *)linalloc_zalloc_array(b->lin_ctx, sizeof(vtn_block_edge), n);
  vtn_fail_if(b, !block->successors, "Out of memory");
  block->successors_count = n;
  return block->successors;
}

vtn_cf_construct *new_construct(vtn_translator *b, uint32_t type, vtn_cf_construct *parent)
{
  auto *c = (vtn_cf_construct *)linalloc_zalloc(b->lin_ctx, sizeof(vtn_cf_construct));
  vtn_fail_if(b, !c, "Out of memory");
  c->type = type;
  c->parent = parent;
  return c;
}

// The case list of a switch header, default first.
vtn_switch_case *parse_cases(vtn_translator *b, const vtn_block *block, nir_seq_list *cases)
{
  nir_seq_list_init(cases);
  // The list is parsed afresh from the terminator on each call. A reordering done by
  // switch_edges() is therefore not seen by switch_constructs(), which sorts the edges by position
  // instead.
  vtn_collect_switch_cases(b, block->branch, cases);
  nir_seq_link *first = nir_seq_list_first(cases);
  return first ? nir_link_owner<vtn_switch_case>(first) : nullptr;
}

// Growable stacks of construct references.
struct construct_stack {
  util_growarray refs;
};

void push_construct(vtn_translator *b, construct_stack *s, vtn_cf_construct *c)
{
  vtn_fail_if(b, !util_growarray_append(&s->refs, c), "Out of memory");
}

void pop_construct(construct_stack *s)
{
  // Shrinks the stack without looking at its depth, so the caller must know that it is not empty.
  s->refs.size -= (uint32_t)sizeof(vtn_cf_construct *);
}

void append_construct(vtn_function *func, vtn_cf_construct *c)
{
  // nest_constructs() appends a construct when it pushes it, so a parent stands before its
  // children in the list. link_constructs() needs that order to inherit from parents in a single
  // pass.
  nir_seq_list_push_tail(&func->construct_list, &c->link);
}

// The search begins with c itself, so a construct of the wanted type finds itself. A null c gives
// null.
vtn_cf_construct *first_of_type(vtn_cf_construct *c, uint32_t type)
{
  for (; c; c = c->parent) {
    if (c->type == type)
      return c;
  }
  return nullptr;
}

// Marks a flag on the constructs from inner up to, not including, stop.
void mark_up_to(vtn_cf_construct *inner, vtn_cf_construct *stop, bool vtn_cf_construct::*flag)
{
  for (vtn_cf_construct *c = inner; c && c != stop; c = c->parent)
    c->*flag = true;
}

bool is_case_target_of(const vtn_block *header, const vtn_block *block)
{
  for (uint32_t i = 0; i < header->successors_count; i++) {
    if (header->successors[i].block == block)
      return true;
  }
  return false;
}

// ---- Step 1: structured order ---------------------------------------------------------------

struct order_walk {
  vtn_block **post; // post-order
  uint32_t count;
  uint32_t capacity;
};

// Builds the edges of a switch header; they are walked in edge order.
void switch_edges(vtn_translator *b, vtn_block *block)
{
  nir_seq_list cases;
  vtn_switch_case *default_case = parse_cases(b, block, &cases);
  vtn_assert(b, default_case && default_case->is_default);
  const vtn_block *merge = block->merge ? label_block(b, block->merge[1]) : nullptr;
  // The default case heads the list wherever its block stands in the module. If it falls through
  // into another case, it is moved next to that case, because the two have to be neighbours in the
  // final block order.
  vtn_switch_case *into =
    vtn_default_fallthrough_target(b, merge, default_case->block, default_case->block);
  if (into) {
    nir_seq_link_remove(&default_case->case_link);
    nir_seq_link_insert_after(&into->case_link, &default_case->case_link);
  }
  vtn_block_edge *edges = alloc_edges(b, block, nir_seq_list_length(&cases));
  uint32_t i = 0;
  // The walk yields a post-order that is reversed later, so the cases are stored last to first to
  // come out in list order.
  for (nir_seq_link *l = nir_seq_list_last(&cases); l; l = nir_seq_link_prev(l))
    edges[i++].block = nir_link_owner<vtn_switch_case>(l)->block;
}

// Builds the edges of a block from its terminator; true when the walk takes edge 1 before
// edge 0 (a conditional whose false side comes first).
bool build_edges(vtn_translator *b, vtn_block *block)
{
  const uint32_t *w = block->branch;
  const uint32_t op = opcode_of(w);
  if (op == SpvOpBranch) {
    alloc_edges(b, block, 1)[0].block = label_block(b, w[1]);
  } else if (op == SpvOpSwitch) {
    switch_edges(b, block);
  } else if (op > SpvOpSwitch) {
    // Terminators numbered above OpSwitch leave the function. They still get one edge, with a null
    // block, so that terminator_branch_type() has a place to record how the function is left.
    alloc_edges(b, block, 1);
  } else {
    vtn_block_edge *edges = alloc_edges(b, block, 2);
    edges[0].block = label_block(b, w[2]);
    edges[1].block = label_block(b, w[3]);
    // After the reversal the side walked last comes first, so taking the false side first puts the
    // true side ahead of it. When the true side is a case block, which happens on a fallthrough,
    // it is walked first instead and lands after the blocks of the false side, keeping the current
    // case in one piece.
    return !edges[0].block->switch_case;
  }
  return false;
}

// One block of the ordering walk: its merge block first, then its continue target, then its
// successors; the block follows them in post-order. The walk keeps its own stack, as a chain
// of blocks can be as long as the module.
struct walk_frame {
  vtn_block *block;
  uint32_t stage; // 0 merge, 1 continue, 2 edges, 3 successors
  uint32_t next;  // the next successor to walk
  bool reversed;
};

void walk_blocks(vtn_translator *b, order_walk *walk, vtn_block *start)
{
  util_growarray stack;
  util_growarray_init(&stack, b);
  auto push = [&](vtn_block *block) {
    if (!block || block->dfs_visited)
      return;
    // Marked when pushed, not when finished, so a block reached along several edges, or along a
    // loop's back edge, gets exactly one frame.
    block->dfs_visited = true;
    vtn_fail_if(b, !block->branch, "branch");
    vtn_fail_if(b, !util_growarray_append(&stack, walk_frame{block, 0, 0, false}),
                "Out of memory");
  };
  push(start);
  while (uint32_t depth = util_growarray_count<walk_frame>(&stack)) {
    // push() can move the stack's storage, so f must not be used after a push in the same round.
    // That is why the stage and the next index are updated before push() is called.
    walk_frame *f = util_growarray_element<walk_frame>(&stack, depth - 1);
    vtn_block *block = f->block;
    switch (f->stage++) {
    case 0:
      // Whatever is walked first ends up last after the reversal. Merge block, then continue
      // target, then successors therefore gives body, continue construct, merge block, even where
      // the body never branches to one of them.
      if (block->merge)
        push(label_block(b, block->merge[1]));
      break;
    case 1:
      if (block->merge && opcode_of(block->merge) == SpvOpLoopMerge)
        push(label_block(b, block->merge[2]));
      break;
    case 2:
      // The edges are built only now, when the merge block and continue target have been walked,
      // so the fallthrough search for a switch stops at them.
      f->reversed = build_edges(b, block);
      break;
    default:
      if (f->next < block->successors_count) {
        const uint32_t i = f->next++;
        f->stage = 3;
        push(block->successors[f->reversed ? block->successors_count - 1 - i : i].block);
        break;
      }
      vtn_assert(b, walk->count < walk->capacity);
      walk->post[walk->count++] = block;
      stack.size -= (uint32_t)sizeof(walk_frame);
      break;
    }
  }
  util_growarray_fini(&stack);
}

// For a conditional H with sides T and E and merge block M the walk finishes M, E, T, H. Reversed,
// this gives H=0, T=1, E=2, M=3. From here on constructs are described by these positions, with
// end_pos as the first position after the construct.
void order_blocks(vtn_translator *b, vtn_function *func)
{
  order_walk walk = {};
  // The visited mark lets a block in only once, so the number of labels is enough room. Blocks
  // that are neither reached nor declared as a merge or continue target are left out of the order.
  walk.capacity = func->label_count;
  walk.post = (vtn_block **)linalloc_zalloc_array(b->lin_ctx, sizeof(vtn_block *), walk.capacity);
  vtn_fail_if(b, !walk.post, "Out of memory");
  walk_blocks(b, &walk, func->first_block);
  for (uint32_t i = 0; i < walk.count / 2; i++) {
    vtn_block *t = walk.post[i];
    walk.post[i] = walk.post[walk.count - 1 - i];
    walk.post[walk.count - 1 - i] = t;
  }
  for (uint32_t i = 0; i < walk.count; i++)
    walk.post[i]->pos = i;
  func->rpo_blocks = walk.post;
  func->rpo_block_count = walk.count;
}

// ---- Step 2: constructs from merge declarations ---------------------------------------------

void loop_constructs(vtn_translator *b, vtn_block *block)
{
  const uint32_t p = block->pos;
  vtn_cf_construct *loop = new_construct(b, vtn_construct_type_loop, block->parent);
  loop->head_pos = p;
  loop->end_pos = label_block(b, block->merge[1])->pos;
  vtn_block *cont = label_block(b, block->merge[2]);
  loop->cont_pos = cont->pos;
  block->parent = loop;
  // A loop whose continue target is its own header has no separate continue construct;
  // vtn_is_single_block_loop() tests the same equality.
  if (loop->cont_pos != p) {
    vtn_cf_construct *c = new_construct(b, vtn_construct_type_continue, loop);
    c->head_pos = loop->cont_pos;
    c->end_pos = loop->end_pos;
    cont->parent = c;
  }
  if (opcode_of(block->branch) != SpvOpBranchConditional)
    return;
  vtn_assert(b, block->successors_count == 2);
  const vtn_block *t0 = block->successors[0].block, *t1 = block->successors[1].block;
  if (!t0 || !t1)
    return;
  const uint32_t s0 = t0->pos, s1 = t1->pos;
  // A loop header can also branch conditionally into two places inside the body, which needs a
  // selection of its own. With the header at 1, targets 2 and 4 and the continue target at 6, a
  // selection 1->6 is placed inside the loop. If either target is the continue target, the merge
  // block or the header, no selection is made.
  if (p < s0 && p < s1 && (s0 > s1 ? s0 : s1) < loop->cont_pos) {
    vtn_warn(b, "An OpSelectionMerge instruction is required to precede an "
                "OpBranchConditional instruction that has different True Label and False "
                "Label operands where neither are declared merge blocks or Continue Targets.");
    vtn_cf_construct *sel = new_construct(b, vtn_construct_type_selection, loop);
    sel->head_pos = p;
    sel->end_pos = loop->cont_pos;
    sel->then_target_pos = s0;
    sel->else_target_pos = s1;
    block->parent = sel;
  }
}

int edge_pos_compare(const void *a, const void *b)
{
  return vtn_block_successor_pos_compare(a, b);
}

// Case constructs first run to the switch's end and are then cut where the next one begins. With
// cases at 2, 4 and 7 and the merge block at 9, they end up as 2->4, 4->7 and 7->9.
void switch_constructs(vtn_translator *b, vtn_function *func, vtn_block *block)
{
  vtn_fail_if(b, opcode_of(block->merge) != SpvOpSelectionMerge, "merge_op == SpvOpSelectionMerge");
  vtn_cf_construct *swtch = new_construct(b, vtn_construct_type_switch, block->parent);
  swtch->head_pos = block->pos;
  const uint32_t end_pos = label_block(b, block->merge[1])->pos;
  swtch->end_pos = end_pos;
  block->parent = swtch;

  nir_seq_list cases;
  parse_cases(b, block, &cases);
  for (nir_seq_link *l = nir_seq_list_first(&cases); l; l = nir_seq_link_next(l)) {
    vtn_switch_case *cse = nir_link_owner<vtn_switch_case>(l);
    vtn_block *case_block = cse->block;
    // A case that goes straight to the merge block has no body and gets no construct. A target
    // beyond the merge block is malformed.
    if (case_block->pos >= end_pos) {
      vtn_fail_if(b, case_block->pos != end_pos, "cse->block->pos == end_pos");
      continue;
    }
    vtn_cf_construct *c = new_construct(b, vtn_construct_type_case, swtch);
    c->head_pos = case_block->pos;
    c->end_pos = end_pos;
    // At this point a parent other than the switch means that the block already plays another
    // role, for example as a loop's continue target, and it cannot also start a case.
    vtn_fail_if(b, case_block->parent != nullptr && case_block->parent != swtch,
                "case_block->parent == NULL || case_block->parent == swtch");
    case_block->parent = c;
  }
  // Sorting by position puts neighbouring cases next to each other, which the loop below needs. It
  // also permanently changes the edge order of the header, so later code must find a target by its
  // block and not by its index.
  qsort(block->successors, block->successors_count, sizeof(vtn_block_edge), edge_pos_compare);
  for (uint32_t i = 1; i < block->successors_count; i++) {
    const vtn_block *target = block->successors[i].block;
    if (target->pos >= end_pos)
      break;
    // The previous target's parent is searched upwards for its case construct, whose end is then
    // pulled in to the start of this one.
    vtn_cf_construct *prev_cse =
      first_of_type(block->successors[i - 1].block->parent, vtn_construct_type_case);
    vtn_fail_if(b, !prev_cse, "prev_cse");
    prev_cse->end_pos = target->pos;
  }
  (void)func;
}

void merge_constructs(vtn_translator *b, vtn_function *func)
{
  // Headers are visited in structured order. A header may already carry a case or continue
  // construct from an enclosing header; the new construct takes that one as its parent, so
  // nest_constructs() can still find it further up the chain.
  for (uint32_t i = 0; i < func->rpo_block_count; i++) {
    vtn_block *block = func->rpo_blocks[i];
    if (!block->merge)
      continue;
    const uint32_t m = opcode_of(block->merge), br = opcode_of(block->branch);
    if (m == SpvOpLoopMerge) {
      loop_constructs(b, block);
    } else if (br == SpvOpSwitch) {
      switch_constructs(b, func, block);
    } else {
      vtn_fail_if(b, m != SpvOpSelectionMerge, "merge_op == SpvOpSelectionMerge");
      vtn_fail_if(b, br != SpvOpBranchConditional, "branch_op == SpvOpBranchConditional");
      vtn_cf_construct *sel = new_construct(b, vtn_construct_type_selection, block->parent);
      sel->head_pos = block->pos;
      sel->end_pos = label_block(b, block->merge[1])->pos;
      vtn_assert(b, block->successors_count == 2);
      const vtn_block *t0 = block->successors[0].block, *t1 = block->successors[1].block;
      sel->then_target_pos = t0 ? t0->pos : 0;
      sel->else_target_pos = t1 ? t1->pos : 0;
      block->parent = sel;
    }
  }
}

// ---- Step 3: nesting ------------------------------------------------------------------------

vtn_cf_construct *top_of(const construct_stack *s)
{
  return top_construct(&s->refs);
}

// Replays the blocks in order with a stack of open constructs: close those ending here, open a
// continue or case construct starting here, then open what the block's own merge declares. The
// provisional parents from the previous step are replaced by the real nesting, and block->parent
// becomes the innermost open construct.
void nest_constructs(vtn_translator *b, vtn_function *func, vtn_cf_construct *function)
{
  construct_stack stack;
  util_growarray_init(&stack.refs, b);
  push_construct(b, &stack, function);
  append_construct(func, function);

  for (uint32_t p = 0; p < func->rpo_block_count; p++) {
    vtn_block *block = func->rpo_blocks[p];
    // Several constructs can end at one position, such as a continue construct and its loop, or
    // the last case and its switch, so this has to loop. It also has to run before anything is
    // opened, since a merge block may itself be the next header. The function construct at the
    // bottom is never popped.
    while (count_construct_stack(&stack.refs) > 1 && p == top_of(&stack)->end_pos)
      pop_construct(&stack);

    vtn_cf_construct *top = top_of(&stack);
    if (top->type == vtn_construct_type_loop && !vtn_is_single_block_loop(top) &&
        p == top->cont_pos) {
      // The block may also be a header, in which case its parent is that newer construct and the
      // continue construct sits further up, hence the search.
      vtn_cf_construct *c = first_of_type(block->parent, vtn_construct_type_continue);
      vtn_fail_if(b, !c, "c");
      vtn_fail_if(b, c->parent != top, "c->parent == top_construct(&stack)");
      push_construct(b, &stack, c);
      append_construct(func, c);
    }
    top = top_of(&stack);
    // The previous case was closed just above, so the switch is on top again when the next case
    // begins. Inside nested constructs the top is something else and no case is opened.
    if (top->type == vtn_construct_type_switch &&
        is_case_target_of(func->rpo_blocks[top->head_pos], block)) {
      vtn_cf_construct *c = first_of_type(block->parent, vtn_construct_type_case);
      if (c) {
        vtn_fail_if(b, c->parent != top, "c->parent == top_construct(&stack)");
        push_construct(b, &stack, c);
        append_construct(func, c);
      }
    }
    if (block->merge) {
      vtn_cf_construct *c = block->parent;
      if (opcode_of(block->merge) == SpvOpSelectionMerge) {
        vtn_fail_if(b, !c || (c->type != vtn_construct_type_selection &&
                              c->type != vtn_construct_type_switch),
                    "c->type == vtn_construct_type_selection || c->type == "
                    "vtn_construct_type_switch");
        // The parent set earlier was only what the header block knew at that time, often null. The
        // top of the stack is the construct that really encloses it.
        c->parent = top_of(&stack);
        push_construct(b, &stack, c);
        append_construct(func, c);
      } else {
        // If loop_constructs() added a selection for the header, the header's parent is that
        // selection and the loop lies one level up. The loop has to be pushed first so that the
        // selection closes before it.
        vtn_cf_construct *implicit = nullptr;
        vtn_cf_construct *loop = c;
        if (loop && loop->type == vtn_construct_type_selection) {
          implicit = loop;
          loop = loop->parent;
        }
        vtn_fail_if(b, !loop || loop->type != vtn_construct_type_loop,
                    "loop->type == vtn_construct_type_loop");
        loop->parent = top_of(&stack);
        push_construct(b, &stack, loop);
        append_construct(func, loop);
        if (implicit) {
          push_construct(b, &stack, implicit);
          append_construct(func, implicit);
        }
      }
    }
    // Assigned after the pushes, so a header belongs to the construct it opens and not to the one
    // around it.
    block->parent = top_of(&stack);
  }
  // A construct that is not on top when its end position comes by is never popped. Constructs that
  // overlap instead of nesting are therefore caught here by the depth of the stack.
  vtn_fail_if(b, count_construct_stack(&stack.refs) != 1, "count_construct_stack(&stack) == 1");
  vtn_fail_if(b, top_of(&stack)->type != vtn_construct_type_function,
              "top_construct(&stack)->type == vtn_construct_type_function");
  util_growarray_fini(&stack.refs);
}

// ---- Steps 4 and 5: numbering, parent checks, innermost links -------------------------------

void link_constructs(vtn_translator *b, vtn_function *func)
{
  uint32_t ordinal = 0;
  for (nir_seq_link *l = nir_seq_list_first(&func->construct_list); l; l = nir_seq_link_next(l)) {
    vtn_cf_construct *c = nir_link_owner<vtn_cf_construct>(l);
    c->ordinal = ordinal++;
    if (c->type == vtn_construct_type_function) {
      vtn_fail_if(b, c->parent != nullptr, "c->parent == NULL");
      continue;
    }
    vtn_fail_if(b, !c->parent, "c->parent");
    if (c->type == vtn_construct_type_continue)
      vtn_fail_if(b, c->parent->type != vtn_construct_type_loop,
                  "c->parent->type == vtn_construct_type_loop");
    if (c->type == vtn_construct_type_case)
      vtn_fail_if(b, c->parent->type != vtn_construct_type_switch,
                  "c->parent->type == vtn_construct_type_switch");
  }
  // Parents come first in the list, so a parent's links are final when its children copy them. A
  // construct then overwrites the link of its own type, which makes a loop its own innermost loop.
  for (nir_seq_link *l = nir_seq_list_first(&func->construct_list); l; l = nir_seq_link_next(l)) {
    vtn_cf_construct *c = nir_link_owner<vtn_cf_construct>(l);
    if (c->parent) {
      c->innermost_loop = c->parent->innermost_loop;
      c->innermost_switch = c->parent->innermost_switch;
      c->innermost_case = c->parent->innermost_case;
    }
    switch (c->type) {
    case vtn_construct_type_loop: c->innermost_loop = c; break;
    case vtn_construct_type_switch: c->innermost_switch = c; break;
    case vtn_construct_type_case: c->innermost_case = c; break;
    default: break;
    }
    // The copied links are compared with a plain walk up the parents, so a list in the wrong order
    // fails here and not later as a mistyped branch.
    vtn_fail_if(b, vtn_find_innermost(vtn_construct_type_loop, c) != c->innermost_loop,
                "vtn_find_innermost(vtn_construct_type_loop, c) == c->innermost_loop");
    vtn_fail_if(b, vtn_find_innermost(vtn_construct_type_switch, c) != c->innermost_switch,
                "vtn_find_innermost(vtn_construct_type_switch, c) == c->innermost_switch");
    vtn_fail_if(b, vtn_find_innermost(vtn_construct_type_case, c) != c->innermost_case,
                "vtn_find_innermost(vtn_construct_type_case, c) == c->innermost_case");
    // By default the two sides of a selection meet at its end; find_early_merges() may move that
    // point forward.
    c->join_pos = c->end_pos;
  }
}

// ---- Step 6: early merges -------------------------------------------------------------------

void find_early_merges(vtn_translator *b, vtn_function *func)
{
  for (uint32_t i = 0; i < func->rpo_block_count; i++) {
    const vtn_block *header = func->rpo_blocks[i];
    vtn_cf_construct *sel = header->parent;
    if (!header->merge || header->successors_count != 2 ||
        sel->type != vtn_construct_type_selection)
      continue;
    const uint32_t lo = sel->then_target_pos < sel->else_target_pos ? sel->then_target_pos
                                                                    : sel->else_target_pos;
    const uint32_t hi = sel->then_target_pos < sel->else_target_pos ? sel->else_target_pos
                                                                    : sel->then_target_pos;
    // Only the side laid out first is scanned, from its start up to the start of the other side.
    // If one target is the merge block, hi equals end_pos, no edge can match, and join_pos keeps
    // its default.
    for (uint32_t q = lo; q < hi && q < func->rpo_block_count; q++) {
      const vtn_block *blk = func->rpo_blocks[q];
      uint32_t found = 0, target = 0;
      for (uint32_t e = 0; e < blk->successors_count; e++) {
        const vtn_block *t = blk->successors[e].block;
        if (t && t->pos >= hi && t->pos < sel->end_pos) {
          found++;
          target = t->pos;
        }
      }
      // Two such edges from one block would name two meeting points. Otherwise the first block
      // with a match decides and the scan stops.
      vtn_fail_if(b, found > 1, "A single selection construct cannot have multiple early merges");
      if (found) {
        sel->join_pos = target;
        break;
      }
    }
  }
}

// ---- Step 7: branch types -------------------------------------------------------------------

uint32_t terminator_branch_type(vtn_translator *b, const vtn_block *block)
{
  vtn_fail_if(b, block->successors_count != 1, "block->successors_count == 1");
  vtn_fail_if(b, block->successors[0].block != nullptr, "block->successors[0].block == NULL");
  const uint32_t op = opcode_of(block->branch);
  // The tests go down through the opcode numbers, so each can be a simple comparison. Changing
  // their order would let a broad test such as the one against 256 take over the ray tracing
  // terminators.
  if (op == SpvOpIgnoreIntersectionKHR)
    return vtn_branch_type_ignore_intersection;
  if (op == SpvOpTerminateRayKHR)
    return vtn_branch_type_terminate_ray;
  if (op > SpvOpTerminateRayKHR)
    return vtn_branch_type_emit_mesh_tasks;
  if (op >= 256)
    return b->options->terminate_invocation_as_kill ? vtn_branch_type_discard
                                                    : vtn_branch_type_terminate_invocation;
  if (op < SpvOpReturn)
    return vtn_branch_type_discard;
  // OpReturnValue and OpUnreachable end up here together with OpReturn.
  return vtn_branch_type_return;
}

void log_construct(vtn_translator *b, const char *which, const vtn_cf_construct *c)
{
  vtn_report_info(b, NIR_SPIRV_DEBUG_LEVEL_ERROR, b->spirv_offset,
                  "    %s construct '%s': %u -> %u  (merge=%u then=%u else=%u)", which,
                  construct_type_words[c->type], c->head_pos, c->end_pos, c->join_pos,
                  c->then_target_pos, c->else_target_pos);
}

// Classifies by target position, from the loop outwards exits to plain forward branches, and the
// first match wins. Besides returning the type it sets flags on constructs, telling the emission
// where an extra loop, a fallthrough or a passed-on break or continue is needed.
uint32_t edge_branch_type(vtn_translator *b, vtn_block *block, vtn_block *target)
{
  const uint32_t p = block->pos, t = target->pos;
  vtn_cf_construct *inner = block->parent;
  vtn_fail_if(b, !inner, "inner");

  if (vtn_cf_construct *loop = inner->innermost_loop) {
    // In a single-block loop cont_pos equals head_pos, so without the exclusion its back edge
    // would be reported as a continue.
    if (!vtn_is_single_block_loop(loop) && t == loop->cont_pos) {
      // The constructs between the branch and the loop have to pass the jump outwards, so they are
      // flagged; the loop itself is not. A block lying directly in the loop flags nothing.
      mark_up_to(inner, loop, &vtn_cf_construct::continue_prop);
      return vtn_branch_type_loop_continue;
    }
    if (t == loop->end_pos) {
      mark_up_to(inner, loop, &vtn_cf_construct::break_prop);
      return vtn_branch_type_loop_break;
    }
    if (t == loop->head_pos) {
      // Only the continue construct itself may jump back to the header, except in a loop made of
      // one block.
      vtn_fail_if(b, inner->type != vtn_construct_type_continue && !vtn_is_single_block_loop(loop),
                  "inner->type == vtn_construct_type_continue || "
                  "vtn_is_single_block_loop(innermost_loop)");
      return vtn_branch_type_loop_back_edge;
    }
  }
  if (vtn_cf_construct *swtch = inner->innermost_switch) {
    vtn_cf_construct *cse = inner->innermost_case;
    if (t == swtch->end_pos) {
      // Leaving a case from its last block is natural. For a case 4->7 a break from 6 needs
      // nothing, while a break from 5 has to skip block 6, so the case asks for an extra loop and
      // the constructs inside it are flagged to pass the break on.
      if (cse && p != cse->end_pos - 1) {
        cse->wants_nloop = true;
        mark_up_to(inner, cse, &vtn_cf_construct::break_prop);
      }
      return vtn_branch_type_switch_break;
    }
    // The header's own edges to its cases are no fallthroughs; they continue to the forward test
    // below.
    if (inner != swtch) {
      vtn_fail_if(b, !cse, "innermost_cse");
      vtn_fail_if(b, cse->parent != swtch, "innermost_cse->parent == innermost_switch");
      if (target->switch_case) {
        vtn_cf_construct *target_cse = target->parent ? target->parent->innermost_case : nullptr;
        vtn_fail_if(b, !target_cse || target_cse->parent != swtch,
                    "target_cse->parent == innermost_switch");
        // The flag goes on the case that is entered, not on the one that is left.
        target_cse->wants_fallthrough = true;
        return vtn_branch_type_switch_fallthrough;
      }
    }
  }
  if (inner->type == vtn_construct_type_selection) {
    // The header's two edges choose a side, so they are forward even when one goes directly to the
    // merge block.
    if (block->merge)
      return vtn_branch_type_forward;
    if (t == inner->end_pos) {
      const uint32_t last_then_else = inner->then_target_pos > inner->else_target_pos
                                        ? inner->then_target_pos
                                        : inner->else_target_pos;
      // An exit is natural if the end is the next block, or if only the other side follows and
      // both sides meet at the end. With sides at 1 and 2 and the end at 3, the branch 1 to 3 is
      // natural. With sides at 1 and 3, join_pos 5 and the end at 6, a branch from 2 to 6 would
      // skip block 5, so it needs the extra loop.
      const bool natural = t == p + 1 || (last_then_else == p + 1 && inner->join_pos == t);
      if (!natural)
        inner->wants_nloop = true;
      return vtn_branch_type_if_break;
    }
  }
  if (t < inner->end_pos)
    return vtn_branch_type_forward;

  // No rule fits, so the branch leaves its construct in a way the structured rules do not allow.
  // The positions are logged before failing, as the failure message alone does not identify the
  // blocks.
  vtn_report_info(b, NIR_SPIRV_DEBUG_LEVEL_ERROR, b->spirv_offset,
                  "SPIR-V parsing FAILED:\n    Unrecognized branch from block pos %u (id=%u) to "
                  "block pos %u (id=%u)",
                  p, label_id(block), t, label_id(target));
  log_construct(b, "Inner", inner);
  if (inner->parent)
    log_construct(b, "Outer", inner->parent);
  vtn_fail(b, "Unable to identify branch type");
}

void type_edges(vtn_translator *b, vtn_function *func)
{
  for (uint32_t i = 0; i < func->rpo_block_count; i++) {
    vtn_block *block = func->rpo_blocks[i];
    for (uint32_t e = 0; e < block->successors_count; e++) {
      vtn_block_edge *edge = &block->successors[e];
      // A null target marks a terminator that leaves the function. This replaces the zero that the
      // edge was allocated with.
      edge->branch_type = edge->block ? edge_branch_type(b, block, edge->block)
                                      : terminator_branch_type(b, block);
    }
  }
}

// ---- Step 8: debug dump ---------------------------------------------------------------------

void dump_function(vtn_translator *b, vtn_function *func, FILE *out)
{
  fprintf(out, "\nBLOCKS (%u):\n", func->rpo_block_count);
  for (uint32_t i = 0; i < func->rpo_block_count; i++) {
    const vtn_block *block = func->rpo_blocks[i];
    fprintf(out, "[id=%-6u] %4u", label_id(block), block->pos);
    if (block->successors_count) {
      fprintf(out, " ->");
      for (uint32_t e = 0; e < block->successors_count; e++) {
        const vtn_block_edge *edge = &block->successors[e];
        fprintf(out, " ");
        if (edge->block)
          fprintf(out, "%u/", edge->block->pos);
        fprintf(out, "%s", branch_type_words[edge->branch_type]);
      }
    }
    if (!block->dfs_visited)
      fprintf(out, "  NOT VISITED");
    fprintf(out, "\n");
  }
  fprintf(out, "\nCONSTRUCTS (%u):\n", nir_seq_list_length(&func->construct_list));
  for (nir_seq_link *l = nir_seq_list_first(&func->construct_list); l; l = nir_seq_link_next(l)) {
    const vtn_cf_construct *c = nir_link_owner<vtn_cf_construct>(l);
    // One indent per ancestor, so the list order reads as a tree.
    for (const vtn_cf_construct *p = c->parent; p; p = p->parent)
      fprintf(out, "    ");
    fprintf(out, "C%u/%s ", c->ordinal, construct_type_words[c->type]);
    fprintf(out, "  %u->%u", c->head_pos, c->end_pos);
    // Zero counts as not set for the positions below. Position 0 is the function's entry block,
    // which cannot be a branch target.
    if (c->join_pos)
      fprintf(out, "  merge=%u", c->join_pos);
    if (c->then_target_pos)
      fprintf(out, "  then=%u", c->then_target_pos);
    if (c->else_target_pos)
      fprintf(out, "  else=%u", c->else_target_pos);
    if (c->wants_nloop)
      fprintf(out, "  nloop");
    if (c->break_prop)
      fprintf(out, "  break_prop");
    if (c->continue_prop)
      fprintf(out, "  continue_prop");
    if (c->type == vtn_construct_type_loop) {
      if (vtn_is_single_block_loop(c))
        fprintf(out, "  single_block_loop");
      else
        fprintf(out, "  cont=%u", c->cont_pos);
    }
    if (c->type == vtn_construct_type_case) {
      const vtn_switch_case *cse = func->rpo_blocks[c->head_pos]->switch_case;
      if (cse && cse->is_default) {
        fprintf(out, " [default]");
      } else if (cse) {
        fprintf(out, " [values:");
        for (uint32_t i = 0; i < util_growarray_count<uint64_t>(&cse->literals); i++)
          fprintf(out, " %llu",
                  (unsigned long long)*util_growarray_element<uint64_t>(&cse->literals, i));
        fprintf(out, "]");
      }
    }
    fprintf(out, "\n");
  }
  fprintf(out, "\n");
  (void)b;
}

// The order of the steps is fixed: constructs need block positions, nesting needs the constructs,
// the innermost links need the nesting, and branch types need both the links and the early merges.
// b->func is set first because the fallthrough search reads its label count.
void analyse_function(vtn_translator *b, vtn_function *func)
{
  b->func = func;
  order_blocks(b, func);
  vtn_cf_construct *function = new_construct(b, vtn_construct_type_function, nullptr);
  // One past the last position, so the function construct never ends while blocks are being
  // visited.
  function->end_pos = func->rpo_block_count;
  merge_constructs(b, func);
  nest_constructs(b, func, function);
  link_constructs(b, func);
  find_early_merges(b, func);
  type_edges(b, func);
  if (vtn_debug_flags & VTN_DEBUG_STRUCTURED)
    dump_function(b, func, stdout);
}

} // namespace

int vtn_block_successor_pos_compare(const void *a, const void *b)
{
  // Both targets must be non-null. Only the edges of a switch header are sorted with this, and
  // those have targets.
  const uint32_t pa = static_cast<const vtn_block_edge *>(a)->block->pos;
  const uint32_t pb = static_cast<const vtn_block_edge *>(b)->block->pos;
  return pa < pb ? -1 : pa > pb ? 1 : 0;
}

// Tells which other case the search starting at block runs into, or null if it leaves the switch
// first. start is the block whose own case does not count as a find.
vtn_switch_case *vtn_default_fallthrough_target(vtn_translator *b, const vtn_block *switch_merge,
                                                vtn_block *start, vtn_block *block)
{
  // A depth-first search, the true side of a conditional before its false side, with a stack
  // of its own and a budget of steps: malformed modules can cycle outside merge declarations.
  util_growarray pending;
  util_growarray_init(&pending, b);
  vtn_switch_case *found = nullptr;
  auto push = [&](vtn_block *next) {
    vtn_fail_if(b, !util_growarray_append(&pending, next), "Out of memory");
  };
  push(block);
  for (uint32_t budget = b->func->label_count + 1; budget && !found; budget--) {
    const uint32_t n = util_growarray_count<vtn_block *>(&pending);
    if (!n)
      break;
    vtn_block *cur = *util_growarray_element<vtn_block *>(&pending, n - 1);
    pending.size -= (uint32_t)sizeof(vtn_block *);
    // Blocks already walked include the merge blocks and continue targets of enclosing constructs,
    // so running into one means leaving the switch, not entering another case.
    if (cur->dfs_visited || cur == switch_merge)
      continue;
    if (cur->switch_case && cur != start) {
      found = cur->switch_case;
      break;
    }
    // A nested construct is stepped over by going on from its merge block; its inner blocks,
    // including the cases of a nested switch, are not searched.
    if (cur->merge) {
      push(label_block(b, cur->merge[1]));
      continue;
    }
    vtn_fail_if(b, !cur->branch, "branch");
    const uint32_t *w = cur->branch;
    if (opcode_of(w) == SpvOpBranch) {
      push(label_block(b, w[1]));
    } else if (opcode_of(w) == SpvOpBranchConditional) {
      // The stack returns the last entry first, so the false side is pushed before the true side.
      push(label_block(b, w[3]));
      push(label_block(b, w[2]));
    }
  }
  util_growarray_fini(&pending);
  return found;
}

uint32_t count_construct_stack(const util_growarray *stack)
{
  return util_growarray_count<vtn_cf_construct *>(stack);
}

vtn_cf_construct *top_construct(const util_growarray *stack)
{
  const uint32_t n = count_construct_stack(stack);
  // An empty stack gives null, which callers have to expect before reading the type.
  return n ? *util_growarray_element<vtn_cf_construct *>(stack, n - 1) : nullptr;
}

vtn_cf_construct *vtn_find_innermost(uint32_t type, vtn_cf_construct *c)
{
  return first_of_type(c, type);
}

bool vtn_is_single_block_loop(const vtn_cf_construct *c)
{
  return c->type == vtn_construct_type_loop && c->cont_pos == c->head_pos;
}

const char *vtn_branch_type_word(uint32_t type)
{
  return type < sizeof(branch_type_words) / sizeof(branch_type_words[0]) ? branch_type_words[type]
                                                                        : "unknown";
}

void vtn_analyse_structured_constructs(vtn_translator *b)
{
  for (nir_seq_link *l = nir_seq_list_first(&b->function_list); l; l = nir_seq_link_next(l))
    analyse_function(b, nir_link_owner<vtn_function>(l));
  // No function is current once the analysis is over, so b->func is not left pointing at the last
  // one.
  b->func = nullptr;
}
