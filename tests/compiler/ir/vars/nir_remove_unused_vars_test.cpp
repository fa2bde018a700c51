// Unused-variable removal (a table of variables and how they are used) and SSA repair after
// control-flow surgery.
#include "compiler/ir/analysis/nir_metadata.h"
#include "var_pass_test_util.h"

namespace {

class RemoveUnusedVars : public VarPassTest {
 protected:
   // Compares addresses only and never reads through v, so it can be asked about a variable that
   // has already been removed.
   static bool listed(nir_seq_list *list, nir_variable *v)
   {
      for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l))
         if (nir_link_owner<nir_variable>(l) == v)
            return true;
      return false;
   }
};

// How a row touches its variable: deref_only emits a deref that no load or store reads, and none
// emits no instruction for it at all.
enum class use { store_only, store_and_load, deref_only, none };

// One row of the table. The mode also decides which list the variable lives in, and
// interface_block chooses between a block with one member and an array of four.
struct removal_case {
   const char *what;
   uint32_t mode;
   bool interface_block;
   use how;
   bool refused; // the callback keeps it
   bool kept;
};

TEST_F(RemoveUnusedVars, WhichVariablesGo)
{
   const glsl_member_desc m = {glsl_uint_type(), "x", -1, -1, -1, -1, -1, 0, 0};
   // The rows pair up. A store alone keeps neither a local nor a shared array, yet it keeps a
   // shared block. For an output, any deref is enough to keep it, so only an output that is never
   // named goes.
   const removal_case cases[] = {
      {"local only stored", nir_var_function_temp, false, use::store_only, false, false},
      {"local stored and loaded", nir_var_function_temp, false, use::store_and_load, false, true},
      {"shared block only written", nir_var_mem_shared, true, use::store_only, false, true},
      {"shared array only written", nir_var_mem_shared, false, use::store_only, false, false},
      {"output with a deref feeding a store", nir_var_shader_out, false, use::store_only, false, true},
      {"output with a lone deref", nir_var_shader_out, false, use::deref_only, false, true},
      {"output never named", nir_var_shader_out, false, use::none, false, false},
      {"output refused by the callback", nir_var_shader_out, false, use::none, true, true},
      {"global temporary only stored", nir_var_shader_temp, false, use::store_only, false, false},
   };
   for (const removal_case &c : cases) {
      SCOPED_TRACE(c.what);
      // Gives each row a fresh shader, so nothing left by one row counts as a use in the next. The
      // last SetUp is matched by the TearDown the test framework runs itself.
      TearDown();
      SetUp();
      // Types come from the cache, which each round empties.
      const glsl_type *t = c.interface_block ? glsl_interface_of(&m, 1, 0, false, "B")
                                             : glsl_array_of(glsl_uint_type(), 4, 0);
      nir_variable *v = c.mode == nir_var_function_temp ? local(t, "v")
                                                         : nir_shader_make_variable(shader, c.mode, t, "v");
      // Each call emits new derefs, so it is called only in rows that store or load; otherwise the
      // deref_only and none rows would gain uses they must not have.
      auto leaf = [&] { return c.interface_block ? member(var(v), 0) : elem(var(v), 1); };
      if (c.how == use::store_only || c.how == use::store_and_load)
         store(leaf(), input(0));
      if (c.how == use::store_and_load)
         output(0, load(leaf()));
      if (c.how == use::deref_only)
         var(v);
      // Refuses every removal, but is passed only for rows marked refused; the others pass null
      // and leave the choice to the pass.
      nir_remove_vars_options opts = {[](nir_variable *, void *) { return false; }, nullptr};
      const bool removed = nir_pass_remove_unused_variables(
         shader, nir_var_function_temp | nir_var_mem_shared | nir_var_shader_out | nir_var_shader_temp,
         c.refused ? &opts : nullptr);
      // The row creates no other variable, so the pass reports progress exactly when this one
      // goes.
      EXPECT_EQ(removed, !c.kept);
      nir_seq_list *list = c.mode == nir_var_function_temp ? &impl->locals : &shader->variables;
      EXPECT_EQ(listed(list, v), c.kept);
      if (!c.kept) {
         // The stores and derefs must go along with the variable, or they would still refer to one
         // that is no longer listed.
         EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_deref) + count(nir_insn_deref), 0u);
      }
   }
}

TEST_F(RemoveUnusedVars, PointerInitialiserKeepsItsTarget)
{
   nir_variable *target = nir_shader_make_variable(shader, nir_var_shader_temp, glsl_uint_type(), "t");
   nir_variable *ptr = nir_shader_make_variable(shader, nir_var_shader_temp, glsl_uint_type(), "p");
   // The only reference to the target: no instruction names it. The load below keeps the pointer
   // variable alive, and that in turn must keep the target.
   ptr->pointer_initializer = target;
   output(0, load(var(ptr)));
   EXPECT_FALSE(nir_pass_remove_unused_variables(shader, nir_var_shader_temp, nullptr));
   EXPECT_TRUE(listed(&shader->variables, target));
}

TEST_F(RemoveUnusedVars, NonStoreUseLooksThroughDerivedDerefs)
{
   nir_variable *v = local(glsl_array_of(glsl_uint_type(), 2, 0), "v");
   nir_deref_insn *d = var(v);
   store(elem(d, 0), input(0));
   // The array's deref is read only by an element deref, and that only by a store, so this is
   // still a pure store use.
   EXPECT_FALSE(nir_deref_has_non_store_use(d));
   nir_deref_insn *e = elem(d, 1);
   output(0, load(e));
   // The load reads an element deref, not d itself, so the answer changes only if the search
   // follows derefs built on d.
   EXPECT_TRUE(nir_deref_has_non_store_use(d));
}

// Each test uses a value where its definition doesn't dominate, then runs the pass on the broken
// form.
class RepairSsa : public VarPassTest {};

// A value defined in the then list and used after the if: the use reads a phi of the value and
// an undefined value from the else side.
TEST_F(RepairSsa, UseAfterTheIfGetsAPhi)
{
   nir_if_node *nif = nir_builder_open_if(&b, alu2(nir_op_ieq, input(0), imm(0)));
   nir_value *x = alu2(nir_op_iadd, input(1), imm(1));
   nir_builder_close_if(&b, nif);
   nir_value *y = alu2(nir_op_iadd, x, imm(2));
   (void)y;
   EXPECT_TRUE(nir_pass_repair_ssa_form(impl));
   EXPECT_EQ(validate(), "");
   // The phi belongs at the head of the block where the two branches meet, which follows the last
   // block of the else list.
   nir_insn *phi = nir_block_first_insn(nir_block_walk_next(nir_last_block_of(&nif->else_list)));
   ASSERT_EQ(phi->kind, nir_insn_phi);
   // Flags are used because the order of the phi's sources isn't fixed here.
   bool has_x = false, has_undef = false;
   for (nir_seq_link *l = nir_seq_list_first(&nir_insn_as_phi(phi)->srcs); l; l = nir_seq_link_next(l)) {
      nir_value *v = nir_link_owner<nir_phi_source>(l)->src.value;
      has_x |= v == x;
      has_undef |= nir_value_producer(v)->kind == nir_insn_undef;
   }
   EXPECT_TRUE(has_x && has_undef);
   // A second run finds every use dominated and must report no change.
   EXPECT_FALSE(nir_pass_repair_ssa_form(impl));
}

TEST_F(RepairSsa, DerefParentIsReachedThroughACast)
{
   nir_variable *a = local(glsl_array_of(glsl_uint_type(), 4, 0), "a");
   nir_if_node *nif = nir_builder_open_if(&b, alu2(nir_op_ieq, input(0), imm(0)));
   nir_deref_insn *d = var(a);
   nir_builder_close_if(&b, nif);
   // Uses a deref from the then list after the if. A parent has to be a deref, which a merged
   // value is not, so the repair puts a cast in between; the cast carries the array type, so that
   // index 2 still selects an element.
   nir_deref_insn *e = elem(d, 2);
   store(e, imm(5));
   EXPECT_TRUE(nir_pass_repair_ssa_form(impl));
   nir_deref_insn *parent = nir_value_deref(e->parent.value);
   ASSERT_NE(parent, nullptr);
   EXPECT_EQ(parent->deref_type, (uint32_t)nir_deref_type_cast);
   EXPECT_EQ(parent->type, a->type);
}

TEST_F(RepairSsa, UseInAnUnreachableBlockIsRewritten)
{
   nir_loop_node *loop = nir_builder_open_loop(&b);
   nir_value *x = input(0);
   nir_if_node *nif = nir_builder_open_if(&b, alu2(nir_op_ieq, x, imm(0)));
   nir_builder_emit_instr(&b, &nir_jump_alloc(shader, nir_jump_break)->insn);
   nir_builder_open_else(&b, nif);
   nir_builder_emit_instr(&b, &nir_jump_alloc(shader, nir_jump_break)->insn);
   nir_builder_close_if(&b, nif);
   // The block after the if has no predecessors.
   nir_alu_insn *use = nir_insn_as_alu(nir_value_producer(alu2(nir_op_iadd, x, imm(1))));
   nir_builder_close_loop(&b, loop);
   EXPECT_TRUE(nir_pass_repair_ssa_form(impl));
   EXPECT_NE(use->src[0].src.value, x);
   EXPECT_EQ(nir_value_producer(use->src[0].src.value)->kind, nir_insn_undef);
}

} // namespace
