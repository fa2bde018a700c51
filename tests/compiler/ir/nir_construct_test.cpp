// Construction of shaders, variables and instructions; placing, moving, detaching and removing
// instructions; values, uses and walks. Every test ends with the validator clean.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compiler/ir/nir.h"
#include "compiler/ir/nir_validate.h"
#include "nir_test_util.h"
#include "util/numeric/half_float.h"
#include "util/mem/memctx.h"

namespace {

// Checks the bookkeeping that the IR keeps while it is built and changed by hand: value indexes,
// use rings, block edges, phi sources and variable lists. Two helpers turn a block's instructions
// and a value's uses into vectors, so that order and counts can be compared directly. The
// instruction tests start from the fixture's one-block main, place, move, detach or remove
// instructions, and read the state back, often through the validator too. Sources set up
// beforehand join the use rings when their instruction is placed, so the order of these steps
// matters. The variable tests switch the stage of the same shader, because names and defaults
// depend on it.
std::vector<nir_insn *> insns_of(nir_bblock *b)
{
   std::vector<nir_insn *> out;
   for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
      out.push_back(i);
   return out;
}

// The ring is circular and the value's own node is its head, so the walk ends on coming back to
// that node and an unused value gives an empty vector. An instruction that reads the value twice
// appears twice.
std::vector<nir_operand *> uses_of(nir_value *v)
{
   std::vector<nir_operand *> out;
   for (nir_use_ring *u = v->uses.next; u != &v->uses; u = u->next)
      out.push_back(nir_operand_from_use(u));
   return out;
}

using NirShader = NirTest;

TEST_F(NirShader, CreationDefaults)
{
   EXPECT_EQ(shader->info.stage, ZORN_SHADER_COMPUTE);
   EXPECT_EQ(shader->info.prev_stage, 0xff);
   EXPECT_EQ(shader->info.next_stage, 0xff);
   EXPECT_EQ(shader->info.max_subgroup_size, 128);
   EXPECT_EQ(shader->info.min_subgroup_size, 1);
   EXPECT_EQ(shader->options, &options);
   EXPECT_STREQ(func->name, "main");
   EXPECT_EQ(func->impl, impl);
   EXPECT_EQ(impl->function, func);
   EXPECT_EQ(impl->structured, 1);
   EXPECT_EQ(impl->valid_md, 0u);
   // One start block on the list, falling into the end block, which is apart.
   nir_bblock *start = entry();
   // The body list holds the start block alone; the end block is reached only through the edge,
   // which is recorded on both sides, as a successor and as a predecessor.
   EXPECT_EQ(nir_seq_list_length(&impl->body), 1u);
   EXPECT_EQ(start->successors[0], impl->end_block);
   EXPECT_EQ(nir_block_pred_count(impl->end_block), 1u);
   EXPECT_EQ(impl->end_block->cf.link.next, nullptr);
   EXPECT_EQ(impl->end_block->successors[0], nullptr);
}

TEST_F(NirShader, VariableNamesInlineOrSeparate)
{
   const glsl_type *f = glsl_float_type();
   // Fifteen characters and the terminator still fit into the variable's inline buffer; the next
   // name has sixteen and needs separate storage. The two mark the border from both sides.
   nir_variable *a = nir_shader_make_variable(shader, nir_var_shader_temp, f, "fifteen_chars__");
   nir_variable *b = nir_shader_make_variable(shader, nir_var_shader_temp, f, "sixteen_chars___");
   EXPECT_EQ(a->name, a->inline_name);
   EXPECT_NE(b->name, b->inline_name);
   EXPECT_STREQ(b->name, "sixteen_chars___");
   nir_var_set_name(shader, b, nullptr);
   EXPECT_EQ(b->name, nullptr);
   // Gives 18 characters, too long for the inline buffer, so a formatted name follows the same
   // length rule as a plain one.
   nir_var_format_name(shader, b, "v%d_%s", 12, "long_name_here");
   EXPECT_STREQ(b->name, "v12_long_name_here");
   EXPECT_NE(b->name, b->inline_name);
   nir_var_format_name(shader, a, "t%u", 7u);
   EXPECT_EQ(a->name, a->inline_name);
   EXPECT_STREQ(a->name, "t7");
   // Taking a name moves it: the source is left without one.
   nir_var_take_name(shader, a, b);
   EXPECT_STREQ(a->name, "v12_long_name_here");
   EXPECT_EQ(b->name, nullptr);
   nir_var_set_name(shader, b, "short");
   // A short name lies inside b's own record, so handing over the pointer would leave a pointing
   // into b. The text has to end up in a's inline buffer instead.
   nir_var_take_name(shader, a, b);
   EXPECT_EQ(a->name, a->inline_name);
   EXPECT_STREQ(a->name, "short");
   EXPECT_EQ(b->name, nullptr);
   nir_var_take_name(shader, a, b); // a source without a name leaves none
   EXPECT_EQ(a->name, nullptr);
}

TEST_F(NirShader, VariableDefaultsByModeAndStage)
{
   // One case: the stage and mode asked for, then whether the variable comes out read-only,
   // whether its interpolation field is 1, and whether it joins the shader's list. The
   // function-temp mode, the mode 0x20000 and two modes at once still give a variable, but one
   // that is not listed.
   struct row {
      unsigned stage;
      uint32_t mode;
      bool read_only, smooth, listed;
   } rows[] = {
      {ZORN_SHADER_FRAGMENT, nir_var_shader_in, true, true, true},
      {ZORN_SHADER_VERTEX, nir_var_shader_in, true, false, true},
      {ZORN_SHADER_KERNEL, nir_var_shader_in, true, false, true},
      {ZORN_SHADER_VERTEX, nir_var_shader_out, false, true, true},
      {ZORN_SHADER_FRAGMENT, nir_var_shader_out, false, false, true},
      {ZORN_SHADER_COMPUTE, nir_var_uniform, true, false, true},
      {ZORN_SHADER_COMPUTE, nir_var_mem_ssbo, false, false, true},
      {ZORN_SHADER_COMPUTE, nir_var_function_temp, false, false, false},
      {ZORN_SHADER_COMPUTE, 0x20000, false, false, false},
      {ZORN_SHADER_COMPUTE, nir_var_mem_ubo | nir_var_mem_ssbo, false, false, false},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.mode);
      shader->info.stage = (uint8_t)r.stage;
      // The rows share one shader and its list keeps growing, so the length is compared with the
      // one just before the call.
      const uint32_t before = nir_seq_list_length(&shader->variables);
      nir_variable *v = nir_shader_make_variable(shader, r.mode, glsl_float_type(), "v");
      EXPECT_EQ(nir_var_mode(&v->data), r.mode);
      EXPECT_EQ((v->data.mode_word & NIR_VAR_READ_ONLY) != 0, r.read_only);
      // Masks the interpolation field and shifts it down, so the comparison does not depend on
      // where the field sits in the qualifiers.
      EXPECT_EQ((v->data.qualifiers & NIR_VAR_INTERP_MASK) >> NIR_VAR_INTERP_SHIFT,
                r.smooth ? 1u : 0u);
      EXPECT_EQ(nir_seq_list_length(&shader->variables), before + (r.listed ? 1 : 0));
   }
}

TEST_F(NirShader, VariablesAtLocations)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   const glsl_type *v4 = glsl_float_vector_of_size(4);
   nir_variable *in0 = nir_shader_make_var_at_location(shader, nir_var_shader_in,
                                                       VARYING_SLOT_VAR0, v4);
   nir_variable *in1 = nir_shader_make_var_at_location(shader, nir_var_shader_in,
                                                       VARYING_SLOT_FACE, glsl_bool_type());
   nir_variable *out = nir_shader_make_var_at_location(shader, nir_var_shader_out,
                                                       FRAG_RESULT_DATA0, v4);
   // Asked for with a storage buffer mode, the variable comes back as a system value, named after
   // the system value location. It raises neither the input nor the output count checked below.
   nir_variable *sv = nir_shader_make_var_at_location(shader, nir_var_mem_ssbo,
                                                      SYSTEM_VALUE_FRAG_COORD, v4);
   EXPECT_STREQ(in0->name, "VARYING_SLOT_VAR0");
   EXPECT_STREQ(in1->name, "VARYING_SLOT_FACE");
   // Driver locations follow the order of creation, with inputs and outputs counted apart: the two
   // inputs get 0 and 1, and the first output starts at 0 again.
   EXPECT_EQ(in0->data.driver_location, 0u);
   EXPECT_EQ(in1->data.driver_location, 1u);
   EXPECT_STREQ(out->name, "FRAG_RESULT_DATA0");
   EXPECT_EQ(out->data.driver_location, 0u);
   EXPECT_EQ(nir_var_mode(&sv->data), nir_var_system_value);
   EXPECT_STREQ(sv->name, "SYSTEM_VALUE_FRAG_COORD");
   EXPECT_EQ(shader->num_inputs, 2u);
   EXPECT_EQ(shader->num_outputs, 1u);
   // Searches both modes at once and finds the existing input by its location. The type passed is
   // used only for a new variable, so asking for a four-component float still returns the bool.
   EXPECT_EQ(nir_shader_var_at_location_or_new(shader, nir_var_shader_in | nir_var_shader_out,
                                               VARYING_SLOT_FACE, v4),
             in1);
   // No output has this location yet, so one is created.
   nir_variable *fresh = nir_shader_var_at_location_or_new(shader, nir_var_shader_out,
                                                           FRAG_RESULT_DEPTH, glsl_float_type());
   EXPECT_STREQ(fresh->name, "FRAG_RESULT_DEPTH");
   // The stage decides which set of names a location belongs to: a vertex input is named as an
   // attribute, a fragment input as a varying.
   shader->info.stage = ZORN_SHADER_VERTEX;
   nir_variable *attr = nir_shader_make_var_at_location(shader, nir_var_shader_in,
                                                        VERT_ATTRIB_GENERIC0, v4);
   EXPECT_STREQ(attr->name, "VERT_ATTRIB_GENERIC0");
   // Four 16-bit tokens fill exactly one 8-byte state slot.
   const uint16_t tokens[4] = {1, 2, 3, 4};
   nir_variable *state = nir_shader_make_state_var(shader, v4, "gl_state", tokens);
   // Compares the whole mode word, so a stray extra flag would show up too.
   EXPECT_EQ(state->data.mode_word, nir_var_uniform | NIR_VAR_READ_ONLY);
   EXPECT_EQ(state->num_state_slots, 1);
   EXPECT_EQ(memcmp(state->state_slots, tokens, 8), 0);
   EXPECT_EQ(shader->num_uniforms, 1u);
   nir_variable *local = nir_impl_make_local_var(impl, v4, "tmp");
   EXPECT_EQ(nir_var_mode(&local->data), nir_var_function_temp);
   // A local goes on the list of the function body.
   EXPECT_EQ(nir_seq_list_length(&impl->locals), 1u);
}

using NirInsn = NirTest;

TEST_F(NirInsn, PlacingNumbersValuesAndLinksUses)
{
   nir_bblock *b = entry();
   nir_load_const_insn *early = nir_load_const_alloc(shader, 1, 32);
   // An instruction that is in no block has no index for its value yet.
   EXPECT_EQ(early->def.index, NIR_VALUE_INDEX_NONE);
   nir_value *x = imm(b, 1);
   EXPECT_EQ(x->index, 0u);
   // Marked valid by hand so that placing the next instruction has something to clear; stale
   // analysis results must not outlive a change of the block.
   impl->valid_md = nir_metadata_live_defs | nir_metadata_instr_index;
   nir_alu_insn *add = alu(b, nir_op_iadd, {x, x});
   EXPECT_EQ(add->def.index, 1u);
   EXPECT_EQ(impl->valid_md, 0u);
   EXPECT_EQ(uses_of(x).size(), 2u);
   EXPECT_EQ(nir_operand_parent_insn(uses_of(x)[0]), &add->insn);
   // The value created first but placed last takes the next index.
   nir_instr_place_at_cursor(nir_insert_before_block, b, &early->insn);
   // The index follows the order of placing, neither that of creation nor the position: x has 0,
   // the sum has 1, and this constant gets 2 although it now comes first in the block.
   EXPECT_EQ(early->def.index, 2u);
   EXPECT_EQ(insns_of(b).front(), &early->insn);
   // A moved instruction keeps its index.
   EXPECT_TRUE(nir_instr_move_to_cursor(nir_insert_after_block, b, &early->insn));
   EXPECT_EQ(early->def.index, 2u);
   EXPECT_EQ(insns_of(b).back(), &early->insn);
}

TEST_F(NirInsn, InsertionPointsAndNoOpMoves)
{
   nir_bblock *b = entry();
   // Before an empty block and after it are the same place.
   EXPECT_TRUE(nir_insert_point_equal(nir_insert_before_block, b, nir_insert_after_block, b));
   nir_value *x = imm(b, 1);
   nir_value *y = imm(b, 2);
   nir_insn *xi = nir_value_producer(x), *yi = nir_value_producer(y);
   // Two insertion points and whether they mean the same place. The target is untyped because the
   // kind decides whether it is a block or an instruction. The block holds xi and then yi, so
   // before yi and after xi are one place.
   struct row {
      nir_insert_kind ka;
      void *ta;
      nir_insert_kind kb;
      void *tb;
      bool equal;
   } rows[] = {
      {nir_insert_before_instr, yi, nir_insert_after_instr, xi, true},
      {nir_insert_before_instr, xi, nir_insert_before_block, b, true},
      {nir_insert_after_instr, yi, nir_insert_after_block, b, true},
      {nir_insert_before_block, b, nir_insert_after_block, b, false},
      {nir_insert_after_instr, xi, nir_insert_after_instr, yi, false},
   };
   for (const row &r : rows)
      EXPECT_EQ(nir_insert_point_equal(r.ka, r.ta, r.kb, r.tb), r.equal);
   // The order of the rows matters: the first five ask for the place where the instruction already
   // is, or next to itself, and must leave xi, yi as they are. The last one really moves and gives
   // yi, xi.
   struct move {
      nir_insert_kind kind;
      void *target;
      nir_insn *insn;
      bool moves;
   } moves[] = {
      {nir_insert_after_instr, xi, yi, false},  {nir_insert_before_instr, yi, xi, false},
      {nir_insert_before_instr, xi, xi, false}, {nir_insert_before_block, b, xi, false},
      {nir_insert_after_block, b, yi, false},   {nir_insert_before_block, b, yi, true},
   };
   for (const move &m : moves)
      EXPECT_EQ(nir_instr_move_to_cursor(m.kind, m.target, m.insn), m.moves);
   EXPECT_EQ(insns_of(b), (std::vector<nir_insn *>{yi, xi}));
}

TEST_F(NirInsn, JumpsReplaceAndRestoreEdges)
{
   nir_bblock *b0 = entry();
   nir_loop_node *loop = add_loop(b0);
   // The body is a single block, so it is header and back edge source at once; its predecessors
   // are b0 and itself.
   nir_bblock *head = nir_first_block_of(&loop->body);
   nir_bblock *after = nir_block_after_node(&loop->cf);
   // A phi in the loop header with one source per predecessor.
   nir_value *c0 = imm(b0, 0);
   nir_phi_insn *phi = nir_phi_alloc(shader);
   nir_value_setup(&phi->insn, &phi->def, 1, 32);
   // One source for each incoming edge, two here; the validator expects the phi and the
   // predecessors to agree.
   for (uint32_t i = 0; i < nir_block_pred_count(head); i++)
      nir_phi_push_src(phi, nir_block_pred(head, i), c0);
   nir_instr_place_at_cursor(nir_insert_before_block, head, &phi->insn);
   EXPECT_EQ(validate(), "");
   ASSERT_EQ(nir_seq_list_length(&phi->srcs), 2u);
   // A break at the end of the header: its back edge (and the phi source for it) goes.
   nir_jump_insn *brk = jump(head, nir_jump_break);
   EXPECT_EQ(head->successors[0], after);
   // The break is now the only way out of the block, so the second slot stays empty and the phi
   // keeps just the source from b0.
   EXPECT_EQ(head->successors[1], nullptr);
   EXPECT_EQ(nir_seq_list_length(&phi->srcs), 1u);
   EXPECT_EQ(validate(), "");
   // Detaching it brings the natural edge back, with an undefined phi source.
   nir_instr_detach(&brk->insn);
   // Detaching only takes the instruction out of its block; its storage remains the caller's to
   // free.
   nir_instr_free_storage(&brk->insn);
   EXPECT_EQ(head->successors[0], head);
   // The returning back edge needs a phi source again. The old operand is gone, so the fixup
   // supplies an undefined value to keep one source per predecessor.
   EXPECT_EQ(nir_seq_list_length(&phi->srcs), 2u);
   EXPECT_EQ(validate(), "");
}

TEST_F(NirInsn, GotoIfToOneBlockGivesTwoEntries)
{
   nir_bblock *b0 = entry();
   nir_value *cond = imm(b0, 1, 1);
   nir_loop_node *loop = add_loop(b0);
   nir_bblock *head = nir_first_block_of(&loop->body);
   // Switched off before the conditional goto is placed, as such jumps belong to unstructured
   // bodies.
   impl->structured = 0;
   nir_jump_insn *j = nir_jump_alloc(shader, nir_jump_goto_if);
   j->target = j->else_target = impl->end_block;
   j->condition.value = cond;
   nir_instr_place_at_cursor(nir_insert_after_block, head, &j->insn);
   unsigned entries = 0;
   // Predecessors are kept per edge, not per block, so a jump with both targets the same enters
   // twice. Only entries from head are counted, since the block after the loop also leads to the
   // end block.
   for (uint32_t i = 0; i < nir_block_pred_count(impl->end_block); i++)
      entries += nir_block_pred(impl->end_block, i) == head;
   EXPECT_EQ(entries, 2u);
   EXPECT_EQ(uses_of(cond).size(), 1u);
   nir_block_unlink_successors(head);
   // Unlinking must take out both entries; removing only the first match would leave one behind.
   for (uint32_t i = 0; i < nir_block_pred_count(impl->end_block); i++)
      EXPECT_NE(nir_block_pred(impl->end_block, i), head);
   nir_block_jump_successors_fixup(head); // put the edges back for the validator
}

TEST_F(NirInsn, RemovingWithDeadProducers)
{
   nir_bblock *b = entry();
   nir_value *keep = imm(b, 7);
   nir_value *a = imm(b, 1);
   nir_value *c = imm(b, 2);
   nir_alu_insn *sum = alu(b, nir_op_iadd, {a, c});
   nir_alu_insn *neg = alu(b, nir_op_ineg, {&sum->def});
   nir_alu_insn *shared = alu(b, nir_op_iadd, {keep, keep});
   nir_intrinsic_insn *store = nir_intrinsic_alloc(shader, nir_intrinsic_store_global);
   store->src[0].value = &neg->def;
   store->src[1].value = &shared->def;
   nir_intrinsic_set_write_mask(store, 1);
   nir_instr_place_at_cursor(nir_insert_after_block, b, &store->insn);
   // Reads shared and keep, which holds both alive when the store goes. The chain behind the store
   // has no other reader: neg goes first, then sum, then the constants a and c.
   nir_alu_insn *reader = alu(b, nir_op_imul, {&shared->def, keep});
   // The store's data chain dies with it; the shared value and the constant stay.
   const nir_insert_point p = nir_instr_remove_with_dead_producers(&store->insn);
   EXPECT_EQ(insns_of(b), (std::vector<nir_insn *>{nir_value_producer(keep), &shared->insn,
                                                    &reader->insn}));
   // The point never names a freed instruction: it is after the last survivor before them.
   EXPECT_EQ(p.kind, nir_insert_after_instr);
   EXPECT_EQ(p.target, &shared->insn);
   // Removing the last reader takes the rest with it; the point moves back past every
   // removed instruction to the start of the block.
   const nir_insert_point q = nir_instr_remove_with_dead_producers(&reader->insn);
   // With reader gone, shared loses its last use and then keep does, so nothing is left to stand
   // after and the point falls back to the block itself.
   EXPECT_EQ(q.kind, nir_insert_before_block);
   EXPECT_EQ(q.target, b);
   EXPECT_TRUE(nir_block_first_insn(b) == nullptr);
}

// A tree of producers larger than the removal's in-record queue dies whole, and the point
// goes back past all of it.
TEST_F(NirInsn, RemovingAWideTreeOfDeadProducers)
{
   nir_bblock *b = entry();
   nir_value *keep = imm(b, 7);
   nir_value *sum = imm(b, 0);
   // Builds 100 additions over 101 constants, 201 producers in all. Removing the final addition
   // frees the newest sum, which in turn frees its constant and the sum before it, down to the
   // first.
   for (int i = 1; i <= 100; i++)
      sum = &alu(b, nir_op_iadd, {sum, imm(b, (uint32_t)i)})->def;
   nir_alu_insn *last = alu(b, nir_op_iadd, {sum, keep});
   nir_alu_insn *reader = alu(b, nir_op_imul, {keep, keep});
   const nir_insert_point p = nir_instr_remove_with_dead_producers(&last->insn);
   EXPECT_EQ(insns_of(b), (std::vector<nir_insn *>{nir_value_producer(keep), &reader->insn}));
   EXPECT_EQ(p.kind, nir_insert_after_instr);
   // The constant keep is still read twice by reader, so it survives and is the nearest
   // instruction left before the removed ones.
   EXPECT_EQ(p.target, nir_value_producer(keep));
   EXPECT_EQ(validate(), "");
}

// A loop phi that reads its own value dies once, with the constant it was fed.
TEST_F(NirInsn, RemovingAPhiThatReadsItself)
{
   nir_bblock *b0 = entry();
   nir_loop_node *loop = add_loop(b0);
   nir_bblock *head = nir_first_block_of(&loop->body);
   nir_value *c = imm(b0, 3);
   nir_phi_insn *phi = nir_phi_alloc(shader);
   nir_value_setup(&phi->insn, &phi->def, 1, 32);
   nir_phi_push_src(phi, b0, c);
   // The phi feeds itself over the back edge. That use must neither keep it alive nor get it
   // removed a second time when its own operands are dropped.
   nir_phi_push_src(phi, head, &phi->def);
   nir_instr_place_at_cursor(nir_insert_before_block, head, &phi->insn);
   EXPECT_EQ(validate(), "");
   const nir_insert_point p = nir_instr_remove_with_dead_producers(&phi->insn);
   EXPECT_EQ(p.kind, nir_insert_before_block);
   EXPECT_EQ(p.target, head);
   EXPECT_EQ(nir_block_first_insn(head), nullptr);
   // The constant sits in another block and is removed as well, while the returned point stays in
   // the phi's block.
   EXPECT_EQ(nir_block_first_insn(b0), nullptr);
}

TEST_F(NirInsn, PhiSourcesJoinTheRingWhenPlaced)
{
   nir_bblock *b0 = entry();
   nir_loop_node *loop = add_loop(b0);
   nir_bblock *head = nir_first_block_of(&loop->body);
   nir_value *v = imm(b0, 3);
   nir_phi_insn *phi = nir_phi_alloc(shader);
   nir_value_setup(&phi->insn, &phi->def, 1, 32);
   nir_phi_push_src(phi, b0, v);
   nir_phi_push_src(phi, head, v);
   // Pushing a source onto a phi that is not placed yet leaves the value's ring alone.
   EXPECT_TRUE(uses_of(v).empty());
   nir_instr_place_at_cursor(nir_insert_before_block, head, &phi->insn);
   EXPECT_EQ(uses_of(v).size(), 2u);
   // A phi reads its source at the end of the matching predecessor, so this use counts as being in
   // b0 although the phi stands in the loop header.
   EXPECT_EQ(nir_operand_use_block(uses_of(v)[0]), b0);
   // An if condition counts as used in the block just before the if.
   nir_bblock *after = nir_block_after_node(&loop->cf);
   nir_value *cond = imm(after, 1, 1);
   nir_if_node *nif = add_if(after, cond);
   ASSERT_EQ(uses_of(cond).size(), 1u);
   // This use belongs to an if and not to an instruction, so its owner must be asked for with the
   // parent-if call; asking for a parent instruction would be wrong here.
   EXPECT_TRUE(nir_operand_is_if_condition(uses_of(cond)[0]));
   EXPECT_EQ(nir_operand_parent_if(uses_of(cond)[0]), nif);
   EXPECT_EQ(nir_operand_use_block(uses_of(cond)[0]), after);
   EXPECT_EQ(nir_value_read_mask(cond), 1u);
}

TEST_F(NirInsn, TextureSourcesGrowAndShrinkWithTheirUses)
{
   nir_bblock *b = entry();
   nir_value *coord = imm(b, 0, 32, 2);
   nir_value *lod = imm(b, 0);
   nir_tex_insn *tex = nir_tex_alloc(shader, 1);
   tex->op = nir_texop_txl;
   tex->src[0].src_type = nir_tex_src_coord;
   tex->src[0].src.value = coord;
   nir_value_setup(&tex->insn, &tex->def, 4, 32);
   nir_instr_place_at_cursor(nir_insert_after_block, b, &tex->insn);
   // Filled in by the allocation; the test never sets these offsets itself.
   EXPECT_EQ(tex->tg4_offsets[0][1], 1);
   EXPECT_EQ(tex->tg4_offsets[2][0], 1);
   // Added while the instruction is already in a block, so the push links the new use itself and
   // must leave the ring of coord with exactly one entry as the array grows.
   nir_tex_push_src(tex, nir_tex_src_lod, lod);
   nir_tex_push_src(tex, nir_tex_src_bias, lod);
   EXPECT_EQ(tex->num_srcs, 3u);
   EXPECT_EQ(uses_of(coord).size(), 1u);
   EXPECT_EQ(uses_of(lod).size(), 2u);
   EXPECT_EQ(validate(), "");
   nir_tex_erase_src(tex, 0);
   EXPECT_TRUE(uses_of(coord).empty());
   // Erasing shifts the later sources down by one: lod moves from slot 1 to 0 and bias from 2 to
   // 1. Their uses must follow, so the ring of lod still has two entries.
   EXPECT_EQ(tex->src[0].src_type, nir_tex_src_lod);
   EXPECT_EQ(uses_of(lod).size(), 2u);
}

TEST_F(NirInsn, UsesMoveAndReadMasks)
{
   nir_bblock *b = entry();
   nir_value *v = imm(b, 5, 32, 4);
   nir_value *w = imm(b, 6, 32, 4);
   nir_alu_insn *first = alu(b, nir_op_mov, {v});
   first->def.num_components = 1;
   // Only one component is produced, so just this swizzle entry counts: component 2 is read, which
   // is bit 2, mask 0x4.
   first->src[0].swizzle[0] = 2;
   nir_alu_insn *second = alu(b, nir_op_fdot2, {v, v});
   // The second source picks component 3 for both of its channels, so two reads set only one bit,
   // 0x8.
   second->src[1].swizzle[0] = 3;
   second->src[1].swizzle[1] = 3;
   nir_alu_insn *third = alu(b, nir_op_iadd, {v, w});
   EXPECT_EQ(nir_operand_read_mask(&first->src[0].src), 0x4u);
   EXPECT_EQ(nir_alu_src_read_mask(second, 1), 0x8u);
   // The mask of a value joins those of its uses: 0x4 from first, 0x3 and 0x8 from second and all
   // four components from third make 0xf.
   EXPECT_EQ(nir_value_read_mask(v), 0xfu);
   EXPECT_TRUE(nir_alu_src_swizzle_is_identity(third, 0));
   EXPECT_FALSE(nir_alu_src_swizzle_is_identity(first, 0));
   // Uses after the producer up to `second` keep v; the rest move.
   nir_value_move_uses_following(v, w, &second->insn);
   EXPECT_EQ(first->src[0].src.value, v);
   EXPECT_EQ(second->src[0].src.value, v);
   EXPECT_EQ(third->src[0].src.value, w);
   // With the producer itself as the point, every use moves.
   nir_value_move_uses_following(v, w, nir_value_producer(v));
   EXPECT_TRUE(uses_of(v).empty());
   // One use from first, two from second, and two from third, which already read w beside the
   // moved one.
   EXPECT_EQ(uses_of(w).size(), 5u);
   nir_value_move_all_uses(w, v);
   EXPECT_EQ(uses_of(v).size(), 5u);
   // A store reads only its write mask.
   nir_intrinsic_insn *store = nir_intrinsic_alloc(shader, nir_intrinsic_store_global);
   store->num_components = 4;
   store->src[0].value = v;
   store->src[1].value = imm(b, 0, 64);
   nir_intrinsic_set_write_mask(store, 0x5);
   nir_instr_place_at_cursor(nir_insert_after_block, b, &store->insn);
   // Mask 0x5 stores components 0 and 2, so only these count as read although the value has four.
   // The other source is a single component and always gives 0x1.
   EXPECT_EQ(nir_operand_read_mask(&store->src[0]), 0x5u);
   EXPECT_EQ(nir_operand_read_mask(&store->src[1]), 0x1u);
}

TEST(NirInfo, VectorOpForWidthRefusesMissingWidths)
{
   // Width 1 is a plain move. A width without its own opcode gives NIR_OP_NONE and is not rounded
   // up: 6 does not become vec8.
   struct row {
      unsigned n;
      uint32_t op;
   } rows[] = {
      {1, nir_op_mov},   {2, nir_op_vec2},  {3, nir_op_vec3},  {4, nir_op_vec4},
      {5, nir_op_vec5},  {8, nir_op_vec8},  {16, nir_op_vec16}, {0, NIR_OP_NONE},
      {6, NIR_OP_NONE},  {7, NIR_OP_NONE},  {9, NIR_OP_NONE},  {15, NIR_OP_NONE},
      {17, NIR_OP_NONE},
   };
   for (const row &r : rows)
      EXPECT_EQ(nir_vec_op_for_width(r.n), r.op) << r.n;
}

TEST(NirInfo, BinopIdentities)
{
   // The expected value is the full 64-bit content, so for narrow widths the comparison also
   // demands zero upper bits: the 8-bit signed minimum is 0x80, without sign extension. At one
   // bit, 1 stands for -1, which makes 1 the identity of imax and 0 that of imin. For floats, fmin
   // starts from plus infinity and fmax from minus infinity.
   struct row {
      uint32_t op;
      unsigned bits;
      uint64_t value;
   } rows[] = {
      {nir_op_iadd, 32, 0},
      {nir_op_iand, 1, 1},
      {nir_op_iand, 16, 0xffff},
      {nir_op_umin, 64, ~0ull},
      {nir_op_imul, 8, 1},
      {nir_op_imax, 1, 1},
      {nir_op_imax, 8, 0x80},
      {nir_op_imax, 64, 0x8000000000000000ull},
      {nir_op_imin, 1, 0},
      {nir_op_imin, 32, 0x7fffffff},
      {nir_op_fadd, 16, 0},
      {nir_op_fmul, 32, 0x3f800000},
      {nir_op_fmul, 16, util_f32_to_f16(1.0f)},
      {nir_op_fmin, 32, 0x7f800000},
      {nir_op_fmax, 64, 0xfff0000000000000ull},
      {nir_op_umax, 16, 0},
   };
   for (const row &r : rows)
      EXPECT_EQ(nir_binop_identity_const(r.op, r.bits).u64, r.value)
         << nir_alu_op_table[r.op].name << " " << r.bits;
}

TEST_F(NirInsn, ValidatorFindsBrokenInvariants)
{
   nir_bblock *b = entry();
   nir_value *x = imm(b, 1);
   nir_alu_insn *add = alu(b, nir_op_iadd, {x, x});
   // A use missing from its ring.
   nir_operand_unlink_use(&add->src[1].src);
   EXPECT_NE(validate().find("missing from its value's ring"), std::string::npos);
   nir_operand_link_use(&add->src[1].src);
   // A phi after another instruction.
   nir_phi_insn *phi = nir_phi_alloc(shader);
   nir_value_setup(&phi->insn, &phi->def, 1, 32);
   // Lands behind the constant and the addition, which breaks the rule that phis come first in a
   // block.
   nir_instr_place_at_cursor(nir_insert_after_block, b, &phi->insn);
   EXPECT_NE(validate().find("a phi after a non-phi"), std::string::npos);
   // Only detached, not freed, because the same phi is placed again for the next check.
   nir_instr_detach(&phi->insn);
   // A phi heading the entry block: no edge enters it, so the phi has nothing to take.
   nir_instr_place_at_cursor(nir_insert_before_block, b, &phi->insn);
   EXPECT_NE(validate().find("a phi in the entry block"), std::string::npos);
   nir_instr_detach(&phi->insn);
   nir_instr_free_storage(&phi->insn);
   // A wrong successor.
   b->successors[0] = b;
   // The block has no jump and should fall through to the end block, but now claims to follow
   // itself.
   EXPECT_NE(validate().find("wrong successors"), std::string::npos);
   b->successors[0] = impl->end_block;
   // Shows that the faults above have been undone.
   EXPECT_EQ(validate(), "");
}

} // namespace
