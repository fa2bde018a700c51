// The structured emission of one function body: nested IR ifs and loops built from the block
// order, constructs and branch types of the structured analysis. An exit from the middle of a
// selection or case leaves a wrapper loop (a loop that runs once) by a break; boolean variables
// carry a pending break, continue or fallthrough out of wrapper loops.
#include "compiler/ir/nir_deref_build.h"
#include "compiler/spirv/vtn_private.h"

namespace {

// The first word of a SPIR-V instruction packs two values: the opcode in the low 16 bits and the
// length in words in the high 16. This reads the low half; emit_mesh_tasks and emit_block shift
// the word right by 16 for the other.
uint32_t opcode_of(const uint32_t *w)
{
  return w[0] & 0xffff;
}

// Makes a function-local boolean and fails the translation on a null result, so callers use the
// variable without a check. It starts with no value: the caller must store false before any path
// can load it.
nir_variable *bool_var(vtn_translator *b, const char *name)
{
  nir_variable *var = nir_impl_make_local_var(b->nb.impl, glsl_bool_type(), name);
  vtn_fail_if(b, !var, "Out of memory");
  return var;
}

// Writes a one-bit constant at the builder's current cursor. As a jump ends its block, every flag
// has to be stored before the jump that relies on it is emitted.
void store_bool(vtn_translator *b, nir_variable *var, bool value)
{
  nir_build_store_deref(&b->nb, nir_build_deref_var(&b->nb, var),
                        nir_builder_imm_int(&b->nb, value, 1), 1, 0);
}

nir_value *load_bool(vtn_translator *b, nir_variable *var)
{
  return nir_build_load_deref(&b->nb, nir_build_deref_var(&b->nb, var), 0);
}

void emit_jump(vtn_translator *b, uint32_t type)
{
  nir_builder_emit_instr(&b->nb, &nir_jump_alloc(b->shader, type)->insn);
}

// if (load var) { jump }
void emit_jump_if_set(vtn_translator *b, nir_variable *var, uint32_t jump)
{
  nir_if_node *nif = nir_builder_open_if(&b->nb, load_bool(b, var));
  // The jump ends only the then list. Code emitted after the if is closed still runs whenever the
  // flag is false.
  emit_jump(b, jump);
  nir_builder_close_if(&b->nb, nif);
}

// Goes back into a list whose if may already be closed, so that the following blocks are nested
// there instead of after the if.
void cursor_to_start(vtn_translator *b, nir_seq_list *list)
{
  nir_builder_set_cursor(&b->nb, nir_insert_before_block, nir_list_first_block(list));
}

// The search begins at c itself, so a caller that wants the loop around a construct must pass its
// parent. Null means that no enclosing construct has a loop.
vtn_cf_construct *nearest_with_nloop(vtn_cf_construct *c)
{
  for (; c; c = c->parent) {
    if (c->nloop)
      return c;
  }
  return nullptr;
}

// Walks outwards from one construct up to, but not including, the other, and counts the loops on
// the way. Every loop passed except that of the starting construct gets its break flag set.
// Example: from a case with a wrapper, inside a selection with a wrapper, inside a loop, the count
// is 2 and only the selection's flag is stored. The case needs none, since the jump that follows
// leaves it directly.
uint32_t raise_break_flags(vtn_translator *b, vtn_cf_construct *from, vtn_cf_construct *to)
{
  uint32_t count = 0;
  for (vtn_cf_construct *c = from; c && c != to; c = c->parent) {
    if (c->break_var) {
      // A break flag and an IR loop exist together or not at all; close_construct relies on the
      // pair when it tests the flag of the next loop outwards.
      vtn_fail_if(b, !c->nloop, "c->nloop");
      count++;
      if (c != from)
        store_bool(b, c->break_var, true);
    } else {
      vtn_fail_if(b, c->nloop, "!c->nloop");
    }
  }
  return count;
}

// Leaves the target's loop from any depth with one break. If no loop lies between, the break hits
// the target directly. Otherwise it leaves only the innermost wrapper, and the flags raised here
// make close_construct emit a conditional break after each wrapper until the target itself is
// left.
void exit_to_construct(vtn_translator *b, vtn_block *block, vtn_cf_construct *to)
{
  vtn_fail_if(b, !to, "to_break");
  vtn_fail_if(b, !to->nloop, "to_break->nloop");
  vtn_fail_if(b, !block->parent, "from");
  if (raise_break_flags(b, block->parent, to) != 0)
    store_bool(b, to->break_var, true);
  emit_jump(b, nir_jump_break);
}

void emit_mesh_tasks(vtn_translator *b, vtn_block *block)
{
  vtn_fail_if(b, !block, "block");
  vtn_fail_if(b, !block->branch, "block->branch");
  const uint32_t *w = block->branch;
  vtn_fail_if(b, opcode_of(w) != SpvOpEmitMeshTasksEXT,
              "(w[0] & SpvOpCodeMask) == SpvOpEmitMeshTasksEXT");
  // Four words are the opcode word and three group counts; a fifth names the payload, which
  // selects the intrinsic with a second source.
  const uint32_t count = w[0] >> 16;
  vtn_fail_if(b, count != 4 && count != 5, "Invalid EmitMeshTasksEXT.");
  nir_value *counts =
    nir_builder_alu_3src(&b->nb, nir_op_vec3, vtn_get_scalar_or_vector_def(b, w[1]),
                         vtn_get_scalar_or_vector_def(b, w[2]),
                         vtn_get_scalar_or_vector_def(b, w[3]));
  nir_intrinsic_insn *launch = nir_intrinsic_alloc(
    b->shader, count == 4 ? nir_intrinsic_launch_mesh_workgroups
                          : nir_intrinsic_launch_mesh_workgroups_with_payload_deref);
  launch->src[0].value = counts;
  if (count == 5)
    launch->src[1].value = vtn_get_scalar_or_vector_def(b, w[4]);
  nir_builder_emit_instr(&b->nb, &launch->insn);
  emit_jump(b, nir_jump_halt);
}

} // namespace

uint32_t vtn_raise_break_flags(vtn_translator *b, vtn_cf_construct *from, vtn_cf_construct *to)
{
  return raise_break_flags(b, from, to);
}

void vtn_exit_to_construct(vtn_translator *b, vtn_block *block, vtn_cf_construct *to)
{
  exit_to_construct(b, block, to);
}

nir_value *vtn_case_select_condition(vtn_translator *b, vtn_cf_construct *swtch, nir_value *sel,
                                     const vtn_switch_case *cse)
{
  vtn_fail_if(b, swtch->type != vtn_construct_type_switch,
              "swtch->type == vtn_construct_type_switch");
  // A default case is taken when no other case matches: with cases 1 and 2 beside it, the result
  // is the inverse of the OR of their two conditions. Without other cases the OR stays false and
  // the default is always taken. The recursion is one level deep, because default cases are
  // skipped in the loop.
  if (!cse->is_default)
    return vtn_case_literals_condition(b, sel, cse);
  const vtn_block *header = b->func->rpo_blocks[swtch->head_pos];
  nir_value *any = nir_builder_imm_int(&b->nb, 0, 1);
  for (uint32_t i = 0; i < header->successors_count; i++) {
    const vtn_switch_case *other = header->successors[i].block->switch_case;
    // A successor with no switch case adds no condition here.
    if (!other || other->is_default)
      continue;
    any = nir_builder_alu_2src(&b->nb, nir_op_ior, any,
                               vtn_case_select_condition(b, swtch, sel, other));
  }
  return nir_builder_alu_1src(&b->nb, nir_op_inot, any);
}

// Turns one typed control-flow edge into flag stores and jumps at the current cursor, which must
// stand where control leaves the source block. Many edges need no code, because the nesting of the
// ifs and loops already carries control to the right place. The target is read only for a
// fallthrough.
void vtn_lower_branch(vtn_translator *b, vtn_block *block, vtn_block *target, uint32_t type)
{
  (void)target;
  vtn_cf_construct *inner = block->parent;
  switch (type) {
  case vtn_branch_type_none:
    vtn_fail(b, "%s", "!\"invalid branch type\"");
  case vtn_branch_type_forward:
  // Forward edges run on into the next emitted code, and reaching the end of an IR loop body
  // starts the next iteration by itself.
  case vtn_branch_type_loop_back_edge:
    return;
  case vtn_branch_type_if_break:
    vtn_fail_if(b, inner->type != vtn_construct_type_selection,
                "inner_if->type == vtn_construct_type_selection");
    // Without a wrapper loop, control just runs off the end of the arm and continues after the if.
    if (inner->nloop)
      exit_to_construct(b, block, inner);
    return;
  case vtn_branch_type_switch_break: {
    vtn_cf_construct *swtch = inner->innermost_switch;
    vtn_fail_if(b, !swtch, "swtch");
    vtn_cf_construct *cse = inner->innermost_case;
    // Cases are emitted as separate ifs in sequence, so leaving the switch means only getting out
    // of the current case: the conditions of the later cases are then false. A jump is needed just
    // when this case has a wrapper loop.
    if (cse && cse->parent == swtch && cse->nloop)
      exit_to_construct(b, block, cse);
    return;
  }
  case vtn_branch_type_switch_fallthrough: {
    vtn_cf_construct *cse = inner->innermost_case;
    vtn_fail_if(b, !cse, "cse");
    vtn_cf_construct *swtch = cse->parent;
    vtn_fail_if(b, !swtch || swtch->type != vtn_construct_type_switch,
                "swtch->type == vtn_construct_type_switch");
    vtn_fail_if(b, !target->switch_case, "succ->block->switch_case != NULL");
    vtn_cf_construct *tk = target->parent ? target->parent->innermost_case : nullptr;
    vtn_fail_if(b, !tk || tk->type != vtn_construct_type_case,
                "target != NULL && target->type == vtn_construct_type_case");
    vtn_fail_if(b, tk->parent != swtch, "target->parent == swtch");
    vtn_fail_if(b, !tk->fallthrough_var, "target->fallthrough_var");
    // The target case ORs this flag into its own condition when it is opened, so its body runs
    // although the selector does not match. The store must come before the break below.
    store_bool(b, tk->fallthrough_var, true);
    if (cse->nloop)
      exit_to_construct(b, block, cse);
    return;
  }
  case vtn_branch_type_loop_break: {
    vtn_cf_construct *loop = inner->innermost_loop;
    vtn_fail_if(b, !loop, "loop");
    exit_to_construct(b, block, loop);
    if (inner->type == vtn_construct_type_continue || vtn_is_single_block_loop(loop))
      loop->nloop->flag_b = 1; // the loop breaks from its continue construct
    return;
  }
  case vtn_branch_type_loop_continue: {
    vtn_cf_construct *loop = inner->innermost_loop;
    vtn_fail_if(b, !loop, "loop");
    vtn_fail_if(b, loop->type != vtn_construct_type_loop,
                "to_continue->type == vtn_construct_type_loop");
    vtn_fail_if(b, !loop->nloop, "to_continue->nloop");
    // An IR continue acts on the innermost IR loop, which inside a wrapper would be the wrapper.
    // With wrappers in between, the continue is recorded in the loop's flag and a break leaves the
    // first wrapper; close_construct issues the real continue further out.
    if (raise_break_flags(b, inner, loop) > 0) {
      store_bool(b, loop->cont_var, true);
      emit_jump(b, nir_jump_break);
    } else {
      emit_jump(b, nir_jump_continue);
    }
    return;
  }
  case vtn_branch_type_discard:
    if (b->convert_discard_to_demote) {
      vtn_emit_plain_intrinsic(b, nir_intrinsic_demote);
      // A demoted invocation keeps running, so inside a loop this edge also needs a jump that gets
      // it out.
      if (inner->innermost_loop)
        exit_to_construct(b, block, inner->innermost_loop);
    } else {
      vtn_emit_plain_intrinsic(b, vtn_discard_is_demote(b) ? nir_intrinsic_demote
                                                 : nir_intrinsic_terminate);
    }
    return;
  case vtn_branch_type_terminate_invocation:
    vtn_emit_plain_intrinsic(b, nir_intrinsic_terminate);
    return;
  case vtn_branch_type_ignore_intersection:
    vtn_emit_plain_intrinsic(b, nir_intrinsic_ignore_ray_intersection);
    emit_jump(b, nir_jump_halt);
    return;
  case vtn_branch_type_terminate_ray:
    vtn_emit_plain_intrinsic(b, nir_intrinsic_terminate_ray);
    emit_jump(b, nir_jump_halt);
    return;
  case vtn_branch_type_emit_mesh_tasks:
    emit_mesh_tasks(b, block);
    return;
  case vtn_branch_type_return:
    vtn_fail_if(b, !block, "block");
    // The return value has to be written first, since nothing can follow the jump in this block.
    vtn_emit_return_value(b, block);
    emit_jump(b, nir_jump_return);
    return;
  default:
    vtn_fail(b, "Invalid branch type");
  }
}

namespace {

// State of one walk over the blocks. The stack holds the open constructs with the outermost at the
// bottom.
struct structured_emit {
  vtn_translator *b;
  vtn_function *func;
  vtn_instruction_handler handler;
  util_growarray stack; // of vtn_cf_construct *
  // The last link of the construct list that was opened. open_constructs resumes behind it, so
  // each construct is opened at most once.
  nir_seq_link *last_opened;
};

vtn_cf_construct *top(const structured_emit *e)
{
  return top_construct(&e->stack);
}

// Ends the construct's if and then its loop, the reverse of the nesting in which they were opened,
// and afterwards passes on a pending continue or break to the next loop outwards. Those tests must
// come after the loop is closed, since they run once the wrapper has been left.
void close_construct(structured_emit *e, vtn_cf_construct *c)
{
  vtn_translator *b = e->b;
  // When the join lies before the end, the if now open is the constant one that close_constructs
  // opened for the join, not c->nif; null closes the innermost if.
  if (c->nif)
    nir_builder_close_if(&b->nb, c->join_pos == c->end_pos ? c->nif : nullptr);
  if (c->nloop) {
    // A wrapper must run once, so a body that can reach its end gets a final break. A real loop
    // gets none, as its end is the way back to the header.
    if (c->type != vtn_construct_type_loop) {
      nir_bblock *last = nir_list_last_block(&c->nloop->body);
      if (!nir_block_ends_in_jump(last)) {
        nir_builder_set_cursor(&b->nb, nir_insert_after_block, last);
        emit_jump(b, nir_jump_break);
      }
    }
    nir_builder_close_loop(&b->nb, c->nloop);
  }
  // open_construct gives these types no loop of their own, so no jump can have stopped at one and
  // nothing is pending here.
  if (c->type == vtn_construct_type_function || c->type == vtn_construct_type_continue ||
      c->type == vtn_construct_type_switch)
    return;
  vtn_cf_construct *outer = nearest_with_nloop(c->parent);
  if (!outer)
    return;
  if (c->continue_prop) {
    vtn_fail_if(b, outer == c, "loop != top");
    if (outer == c->innermost_loop) {
      emit_jump_if_set(b, outer->cont_var, nir_jump_continue);
    } else {
      // The pending continue crosses another wrapper loop: its break flag was raised with the
      // continue flag, so this wrapper is left too, and the continue is re-issued once the
      // loop's body is reached again.
      vtn_fail_if(b, !outer->break_var, "parent_with_nloop->break_var");
      emit_jump_if_set(b, outer->break_var, nir_jump_break);
    }
  }
  if (c->break_prop) {
    vtn_fail_if(b, !outer->break_var, "parent_with_nloop->break_var");
    emit_jump_if_set(b, outer->break_var, nir_jump_break);
  }
}

// Step 1: closes the constructs that end at p, or moves into the arm that starts there.
void close_constructs(structured_emit *e, uint32_t p)
{
  vtn_translator *b = e->b;
  bool closed = false;
  for (;;) {
    vtn_cf_construct *t = top(e);
    // Several constructs may end at the same position; they are closed from the innermost outwards
    // until one is left that contains p.
    if (p == t->end_pos) {
      close_construct(e, t);
      e->stack.size -= (uint32_t)sizeof(vtn_cf_construct *);
      closed = true;
      continue;
    }
    // Blocks from the join to the end of the selection run after either arm. Both arms are closed
    // and the blocks go into an if that is always taken. With the join at 6 and the end at 8,
    // blocks 6 and 7 land in it and close_construct closes it at 8. A join equal to the end never
    // gets here, as the test above comes first.
    if (p == t->join_pos && t->nif) {
      nir_builder_close_if(&b->nb, t->nif);
      nir_builder_open_if(&b->nb, nir_builder_imm_int(&b->nb, 1, 1));
      vtn_fail_if(b, p >= t->end_pos, "block->pos < top->end_pos");
      return;
    }
    vtn_fail_if(b, p >= t->end_pos, "block->pos < top->end_pos");
    if (!closed && t->type == vtn_construct_type_selection &&
        (p == t->then_target_pos || p == t->else_target_pos)) {
      vtn_fail_if(b, !t->nif, "top->nif");
      vtn_fail_if(b, e->func->rpo_blocks[t->head_pos]->successors_count != 2,
                  "header->successors_count == 2");
      // emit_conditional has already built this if and lowered both edges into it, so the arm's
      // blocks are filled in from the start of its list.
      cursor_to_start(b, p == t->then_target_pos ? &t->nif->then_list : &t->nif->else_list);
    }
    return;
  }
}

// Reads the control word of a loop merge instruction. The request not to unroll wins when both
// bits are set, bits 2 to 8 are accepted but give no control, and a mask with none of the accepted
// bits fails.
uint32_t loop_control(vtn_translator *b, const uint32_t *merge)
{
  const uint32_t mask = merge[3];
  if (mask == 0)
    return nir_loop_control_none;
  if (mask & SpvLoopControlDontUnroll)
    return nir_loop_control_dont_unroll;
  if (mask & SpvLoopControlUnroll)
    return nir_loop_control_unroll;
  if (mask & 0x1fc)
    return nir_loop_control_none;
  vtn_fail(b, "Invalid loop control");
}

void open_construct(structured_emit *e, vtn_cf_construct *c, vtn_block *block)
{
  vtn_translator *b = e->b;
  switch (c->type) {
  case vtn_construct_type_function:
    break;
  case vtn_construct_type_selection:
    // Only the wrapper is opened here, so the header's own instructions land inside it. The if
    // follows in emit_conditional, once the condition has been emitted.
    if (c->wants_nloop) {
      c->break_var = bool_var(b, "if_break");
      store_bool(b, c->break_var, false);
      c->nloop = nir_builder_open_loop(&b->nb);
    }
    break;
  case vtn_construct_type_loop: {
    c->break_var = bool_var(b, "loop_break");
    c->cont_var = bool_var(b, "loop_continue");
    // The break flag is cleared before the loop, the continue flag as the first thing inside it. A
    // continue flag left set by one iteration would otherwise make the next one continue at the
    // first test.
    store_bool(b, c->break_var, false);
    c->nloop = nir_builder_open_loop(&b->nb);
    store_bool(b, c->cont_var, false);
    if (!vtn_is_single_block_loop(c))
      nir_loop_add_continue_block(c->nloop);
    c->nloop->control = loop_control(b, block->merge);
    break;
  }
  case vtn_construct_type_continue:
    // Needs the parent loop to be open already with its continue block added.
    nir_builder_open_loop_continue(&b->nb, c->parent->nloop);
    break;
  case vtn_construct_type_switch:
    // The fallthrough flags are declared and cleared in the switch header, ahead of all cases, so
    // that a case loads a defined value whichever earlier cases ran.
    for (uint32_t i = 0; i < block->successors_count; i++) {
      const vtn_block *target = block->successors[i].block;
      if (target->pos >= c->end_pos)
        continue;
      vtn_cf_construct *tk = target->parent ? target->parent->innermost_case : nullptr;
      vtn_fail_if(b, !tk || tk->type != vtn_construct_type_case,
                  "c->type == vtn_construct_type_case");
      // Two edges may lead to the same case; the second must not replace a flag that already
      // exists.
      if (tk->wants_fallthrough && !tk->fallthrough_var) {
        tk->fallthrough_var = bool_var(b, "fallthrough");
        store_bool(b, tk->fallthrough_var, false);
      }
    }
    break;
  case vtn_construct_type_case: {
    vtn_cf_construct *swtch = c->parent;
    const vtn_block *header = e->func->rpo_blocks[swtch->head_pos];
    nir_value *sel = vtn_get_scalar_or_vector_def(b, header->branch[1]);
    nir_value *cond = vtn_case_select_condition(b, swtch, sel, block->switch_case);
    // The condition is computed before the wrapper and the if are opened, so a fallthrough from an
    // earlier case is seen at this point.
    if (c->fallthrough_var)
      cond = nir_builder_alu_2src(&b->nb, nir_op_ior, cond, load_bool(b, c->fallthrough_var));
    if (c->wants_nloop) {
      c->break_var = bool_var(b, "case_break");
      store_bool(b, c->break_var, false);
      c->nloop = nir_builder_open_loop(&b->nb);
    }
    c->nif = nir_builder_open_if(&b->nb, cond);
    break;
  }
  default:
    vtn_fail(b, "Invalid construct type");
  }
}

void open_constructs(structured_emit *e, vtn_block *block)
{
  for (nir_seq_link *l = nir_seq_link_next(e->last_opened); l; l = nir_seq_link_next(l)) {
    vtn_cf_construct *c = nir_link_owner<vtn_cf_construct>(l);
    // The list must be ordered by head position, with outer constructs before inner ones. For
    // heads 0, 2, 2 and 5, block 2 opens both of its constructs and the last one waits for block
    // 5.
    if (c->head_pos != block->pos)
      break;
    open_construct(e, c, block);
    vtn_fail_if(e->b, !util_growarray_append(&e->stack, c), "Out of memory");
    e->last_opened = l;
  }
}

uint32_t selection_control(vtn_translator *b, const uint32_t *merge)
{
  const uint32_t mask = merge[2];
  if (mask == 0)
    return nir_selection_control_none;
  if (mask & SpvSelectionControlDontFlatten)
    return nir_selection_control_dont_flatten;
  if (mask & SpvSelectionControlFlatten)
    return nir_selection_control_flatten;
  vtn_fail(b, "Invalid selection control");
}

void emit_conditional(structured_emit *e, vtn_block *block)
{
  vtn_translator *b = e->b;
  vtn_block_edge *edges = block->successors;
  // When both edges lead to the same block the condition does not matter: the if is always taken
  // and the edge is lowered once.
  const bool same = edges[0].block == edges[1].block;
  nir_value *cond = same ? nir_builder_imm_int(&b->nb, 1, 1)
                         : vtn_get_scalar_or_vector_def(b, block->branch[1]);
  nir_if_node *nif = nir_builder_open_if(&b->nb, cond);
  vtn_lower_branch(b, block, edges[0].block, edges[0].branch_type);
  if (!same) {
    nir_builder_open_else(&b->nb, nif);
    vtn_lower_branch(b, block, edges[1].block, edges[1].branch_type);
  }
  nir_builder_close_if(&b->nb, nif);

  vtn_cf_construct *c = block->parent;
  // The header of a selection hands its if to the construct, where close_constructs finds it to
  // fill the arms and close_construct to end it.
  if (c->type == vtn_construct_type_selection && c->head_pos == block->pos) {
    vtn_fail_if(b, c->nif != nullptr, "c->nif == NULL");
    c->nif = nif;
    vtn_fail_if(b, !block->merge, "block->merge != NULL");
    if (opcode_of(block->merge) == SpvOpSelectionMerge)
      nif->control = selection_control(b, block->merge);
    // Here no selection starts, so at most one distinct target may go forward. The rest of the
    // enclosing construct is nested in that arm, because the other edge may have emitted no jump
    // and must still skip this code.
    cursor_to_start(b, &nif->then_list);
  } else if (edges[0].branch_type == vtn_branch_type_forward) {
    vtn_fail_if(b, edges[1].branch_type == vtn_branch_type_forward && !same,
                "An OpSelectionMerge instruction is required to precede an OpBranchConditional "
                "instruction that has different True Label and False Label operands where "
                "neither are declared merge blocks or Continue Targets.");
    cursor_to_start(b, &nif->then_list);
  } else if (edges[1].branch_type == vtn_branch_type_forward) {
    cursor_to_start(b, &nif->else_list);
  }
}

void emit_block(structured_emit *e, vtn_block *block)
{
  vtn_translator *b = e->b;
  // Constructs ending at this block must be closed before those starting here are opened, or the
  // new ones would be nested in the old.
  close_constructs(e, block->pos);
  open_constructs(e, block);

  const uint32_t *end = block->merge ? block->merge : block->branch;
  const uint32_t *start = vtn_walk_instructions(b, block->label_insn, end, vtn_phi_declare_cb);
  vtn_walk_instructions(b, start, end, e->handler);
  if (block->merge && end == block->merge) {
    // Instructions between the merge and the terminator belong to the block as well.
    const uint32_t *after = block->merge + (block->merge[0] >> 16);
    vtn_walk_instructions(b, after, block->branch, e->handler);
  }
  // Placed before the edges are lowered, so the marker stands behind the block's own instructions
  // and ahead of any jump or if made for its terminator.
  block->end_marker = vtn_emit_end_marker(b);

  // A switch header lowers no edges: each case tests the selector when it is opened.
  if (block->parent->type == vtn_construct_type_switch)
    return;
  if (block->successors_count == 1) {
    vtn_fail_if(b, block->successors[0].branch_type == vtn_branch_type_none,
                "block->successors[0].branch_type != vtn_branch_type_none");
    vtn_lower_branch(b, block, block->successors[0].block, block->successors[0].branch_type);
  } else {
    emit_conditional(e, block);
  }
}

} // namespace

void vtn_emit_structured_body(vtn_translator *b, vtn_function *func,
                              vtn_instruction_handler handler)
{
  structured_emit e = {};
  e.b = b;
  e.func = func;
  e.handler = handler;
  util_growarray_init(&e.stack, b);
  nir_seq_link *first = nir_seq_list_first(&func->construct_list);
  vtn_fail_if(b, !first, "current->type == vtn_construct_type_function");
  vtn_cf_construct *function = nir_link_owner<vtn_cf_construct>(first);
  vtn_fail_if(b, function->type != vtn_construct_type_function,
              "current->type == vtn_construct_type_function");
  // The function construct is pushed by hand and stays at the bottom of the stack, so the top is
  // always valid during the walk.
  vtn_fail_if(b, !util_growarray_append(&e.stack, function), "Out of memory");
  e.last_opened = first;

  for (uint32_t p = 0; p < func->rpo_block_count; p++)
    emit_block(&e, func->rpo_blocks[p]);
  // Every nested construct must have ended at the position of some block; one that is still open
  // means the construct ranges are inconsistent.
  vtn_fail_if(b, count_construct_stack(&e.stack) != 1, "count_construct_stack(&stack) == 1");
  util_growarray_fini(&e.stack);
}
