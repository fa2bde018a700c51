/*
 * Builds small shaders through one builder placed at the entry block, and checks that a pass keeps
 * their results. Each input that a test creates is also recorded in a list, from which the
 * differential check later binds one vector per lane. Counting and searching share one matcher for
 * instruction kind and id. The count covers the functions of a shader that have a body, while the
 * searches look only at the fixture's own body.
 */
#include "var_pass_test_util.h"

void VarPassTest::SetUp()
{
   // The base setup comes first because the builder is placed with impl and entry().
   NirTest::SetUp();
   glsl_type_cache_acquire();
   b = nir_builder_at(impl, nir_insert_after_block, entry());
}

void VarPassTest::TearDown()
{
   NirTest::TearDown();
   glsl_type_cache_release();
}

nir_value *VarPassTest::input(uint32_t base, unsigned components, unsigned bit_size)
{
   nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, nir_intrinsic_unit_test_divergent_input);
   in->num_components = (uint8_t)components;
   nir_intrinsic_set_base(in, base);
   nir_value_setup(&in->insn, &in->def, components, bit_size);
   nir_builder_emit_instr(&b, &in->insn);
   // A base recorded twice keeps the component count of its last entry, since the check assigns
   // the bindings in list order.
   inputs.push_back({base, components});
   return &in->def;
}

void VarPassTest::output(uint32_t base, nir_value *v)
{
   nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, nir_intrinsic_unit_test_output);
   in->num_components = v->num_components;
   in->src[0].value = v;
   nir_intrinsic_set_base(in, base);
   nir_builder_emit_instr(&b, &in->insn);
}

void VarPassTest::expect_same_results(const std::function<void(nir_shader_ir *)> &transform,
                                      unsigned lanes, unsigned runs)
{
   // An invalid shader stops the check here, so that a later finding can be put down to the
   // transformation.
   ASSERT_EQ(validate(), "");
   // Working on a copy keeps the lanes and inputs of this call out of config_template.
   interp_config c = config_template;
   c.workgroup_size[0] = lanes;
   // The zeros give the shape: 4 lanes of a two-component input make four vectors of two values.
   for (auto [base, comps] : inputs)
      c.divergent_inputs[base].assign(lanes, std::vector<uint64_t>(comps, 0));
   const interp_differential d = interp_check_transform(shader, mem_ctx, transform, c, runs, 7);
   EXPECT_EQ(d.difference, "");
   EXPECT_EQ(d.validation, "");
   // Each run has to be compared; a shader whose runs are partly skipped fails even when no
   // difference was found.
   EXPECT_EQ(d.compared_runs, runs);
}

namespace {

bool matches(nir_insn *i, unsigned kind, int what)
{
   if (i->kind != kind)
      return false;
   // A negative id is the wildcard; kinds without an id in the switch below match whatever id is
   // passed.
   if (what < 0)
      return true;
   switch (kind) {
   case nir_insn_intrinsic: return nir_insn_as_intrinsic(i)->intrinsic == (uint32_t)what;
   case nir_insn_alu: return nir_insn_as_alu(i)->op == (uint32_t)what;
   case nir_insn_jump: return nir_insn_as_jump(i)->type == (uint32_t)what;
   default: return true;
   }
}

} // namespace

unsigned VarPassTest::count(nir_shader_ir *s, unsigned kind, int what)
{
   unsigned n = 0;
   for (nir_seq_link *l = nir_seq_list_first(&s->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *fi = nir_link_owner<nir_func_record>(l)->impl)
         nir_impl_walk_insns(fi, [&](nir_bblock *, nir_insn *i) { n += matches(i, kind, what); });
   return n;
}

std::vector<nir_intrinsic_insn *> VarPassTest::intrinsics(uint32_t id)
{
   std::vector<nir_intrinsic_insn *> r;
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      if (nir_intrinsic_insn *in = nir_insn_as_intrinsic_of(i, id))
         r.push_back(in);
   });
   return r;
}

nir_insn *VarPassTest::find(unsigned kind, int what)
{
   nir_insn *found = nullptr;
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      // The walk goes on after a match, so the test of found is what keeps the first one.
      if (!found && matches(i, kind, what))
         found = i;
   });
   return found;
}

// The function list must not be empty; the result is null when the first function has no body.
nir_func_body *first_impl(nir_shader_ir *s)
{
   return nir_link_owner<nir_func_record>(nir_seq_list_first(&s->functions))->impl;
}
