// Divergence: the intrinsic classes and rules as tables, the edge cases of the walk, and the
// interpreter as the oracle: a value the analysis calls uniform never takes different values
// in two lanes of one subgroup that compute it together, on any input.
#include <gtest/gtest.h>

#include "compiler/ir/analysis/nir_divergence.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "interp_test_build.h"

namespace {

TEST(NirDivergenceClasses, CountsAndMembers)
{
   // One slot per class, indexed by the enum value, which therefore has to stay below 5.
   unsigned counts[5] = {};
   for (uint32_t id = 0; id < NIR_INTRINSIC_COUNT; id++)
      counts[nir_div_intrinsic_class_of(id)]++;
   // load_push_constant moved from the always-uniform class to the source-driven one.
   EXPECT_EQ(counts[nir_div_class_uniform], 65u);
   // The totals pin three of the classes: adding an intrinsic to one of them, or moving one in or
   // out, changes a number and needs an update here. A move between the other two classes leaves
   // these totals alone and shows only if the intrinsic is listed below.
   EXPECT_EQ(counts[nir_div_class_divergent], 180u);
   EXPECT_EQ(counts[nir_div_class_any_source], 69u);
   // A few representatives of each of the five classes, so that two intrinsics trading places,
   // which keeps the totals equal, can still be noticed.
   const struct {
      uint32_t id;
      nir_div_intrinsic_class cls;
   } members[] = {
      {nir_intrinsic_load_subgroup_size, nir_div_class_uniform},
      {nir_intrinsic_load_num_workgroups, nir_div_class_uniform},
      {nir_intrinsic_unit_test_uniform_input, nir_div_class_uniform},
      {nir_intrinsic_load_local_invocation_index, nir_div_class_divergent},
      {nir_intrinsic_load_subgroup_invocation, nir_div_class_divergent},
      {nir_intrinsic_ssbo_atomic, nir_div_class_divergent},
      {nir_intrinsic_elect, nir_div_class_divergent},
      {nir_intrinsic_unit_test_divergent_input, nir_div_class_divergent},
      {nir_intrinsic_shuffle_xor, nir_div_class_any_source},
      {nir_intrinsic_load_push_constant, nir_div_class_any_source},
      {nir_intrinsic_vulkan_resource_index, nir_div_class_any_source},
      {nir_intrinsic_store_ssbo, nir_div_class_no_result},
      {nir_intrinsic_barrier, nir_div_class_no_result},
      {nir_intrinsic_load_ssbo, nir_div_class_rule},
      {nir_intrinsic_shuffle, nir_div_class_rule},
      {nir_intrinsic_ballot, nir_div_class_rule},
   };
   for (const auto &m : members)
      EXPECT_EQ(nir_div_intrinsic_class_of(m.id), m.cls) << nir_intrinsic_table[m.id].name;
}

class NirDivergence : public InterpTest {
 protected:
   // One intrinsic whose sources are uniform ('u') or divergent ('d') inputs; returns whether
   // the analysis calls its result divergent.
   bool rule(uint32_t id, const char *srcs, uint32_t stage, uint32_t opts, uint32_t access,
             const std::function<void(nir_intrinsic_insn *)> &setup)
   {
      // Set before the shader is rebuilt and cleared only after the analysis has run, so that one
      // row's options do not leak into the next.
      options.divergence_options = opts;
      nir_intrinsic_insn *in = nullptr;
      nir_shader_ir *s = rebuild([&] {
         shader->info.stage = (uint8_t)stage;
         nir_bblock *b0 = entry();
         std::vector<nir_value *> v;
         // The string has one letter per source, in source order: "ud" feeds a uniform first
         // source and a divergent second one. An empty string makes an intrinsic without sources.
         for (const char *c = srcs; *c; c++)
            v.push_back(*c == 'u' ? uniform_input(b0, 0) : divergent_input(b0, 1));
         in = nir_intrinsic_alloc(shader, id);
         for (size_t i = 0; i < v.size(); i++)
            in->src[i].value = v[i];
         in->num_components = 1;
         // elect yields a boolean, so its result is 1 bit wide; the other intrinsics in the table
         // get 32 bits.
         nir_value_setup(&in->insn, &in->def, 1, id == nir_intrinsic_elect ? 1 : 32);
         // Not every intrinsic has an access index, so the row's access value is dropped for those
         // without one.
         if (nir_intrinsic_has_access(in))
            nir_intrinsic_index_set(in, NIR_INTRINSIC_ACCESS, (int32_t)access);
         // A row's {} is an empty std::function, which tests false and is skipped; calling it
         // would throw.
         if (setup)
            setup(in);
         // Placed last, behind its sources, so that they are defined before it uses them.
         nir_instr_place_at_cursor(nir_insert_after_block, b0, &in->insn);
      });
      nir_func_body *body = nir_link_owner<nir_func_record>(nir_seq_list_first(&s->functions))->impl;
      // Divergence is computed on the finished body; the flag read below is the one this call
      // leaves on the result.
      nir_impl_ensure_metadata(body, nir_md_divergence);
      options.divergence_options = 0;
      return in->def.divergent;
   }
};

TEST_F(NirDivergence, IntrinsicRules)
{
   // wg widens the question from one subgroup to the whole workgroup. A ballot gives all lanes of
   // a subgroup the same mask, yet two subgroups can get different masks, so its row flips from
   // uniform to divergent.
   const uint32_t across = nir_div_across_vertices, wg = nir_div_workgroup_scope;
   // Captures by copy because the returned closure outlives this call's parameters. Scans have no
   // cluster size, hence the test before setting one.
   auto reduce_op = [](uint32_t op, uint32_t cluster) {
      return [=](nir_intrinsic_insn *in) {
         nir_intrinsic_set_reduction_op(in, op);
         if (nir_intrinsic_has_cluster_size(in))
            nir_intrinsic_set_cluster_size(in, cluster);
      };
   };
   // Uniform sources do not always give a uniform result. With the value 3 in each lane, a
   // clustered iadd gives 12 in a cluster of four active lanes but 6 in one with two, while umax
   // gives 3 in both. An inclusive iadd scan gives 3, 6, 9 along the lanes, while iand stays at 3.
   // The other way round, a shuffle of a uniform value is uniform whatever the index, because each
   // lane it could read from holds the same value.
   const struct row {
      const char *what;
      uint32_t id;
      const char *srcs;
      uint32_t stage, opts, access;
      std::function<void(nir_intrinsic_insn *)> setup;
      bool divergent;
   } rows[] = {
      {"subgroup size", nir_intrinsic_load_subgroup_size, "", 5, 0, 0, {}, false},
      {"lane index", nir_intrinsic_load_local_invocation_index, "", 5, 0, 0, {}, true},
      {"push constant, uniform offset", nir_intrinsic_load_push_constant, "u", 5, 0, 0, {}, false},
      {"push constant, divergent offset", nir_intrinsic_load_push_constant, "d", 5, 0, 0, {}, true},
      {"shuffle_xor of a divergent value", nir_intrinsic_shuffle_xor, "du", 5, 0, 0, {}, true},
      {"shuffle_xor of uniforms", nir_intrinsic_shuffle_xor, "uu", 5, 0, 0, {}, false},
      {"ballot", nir_intrinsic_ballot, "d", 5, 0, 0, {}, false},
      {"ballot, workgroup scope", nir_intrinsic_ballot, "d", 5, wg, 0, {}, true},
      {"read_first_invocation", nir_intrinsic_read_first_invocation, "d", 5, 0, 0, {}, false},
      {"read_first_invocation, across vertices", nir_intrinsic_read_first_invocation, "d", 0,
       across, 0, {}, true},
      {"read_invocation, divergent index", nir_intrinsic_read_invocation, "ud", 5, 0, 0, {},
       false},
      {"shuffle, divergent index only", nir_intrinsic_shuffle, "ud", 5, 0, 0, {}, false},
      {"shuffle, both divergent", nir_intrinsic_shuffle, "dd", 5, 0, 0, {}, true},
      {"reduce, whole subgroup", nir_intrinsic_reduce, "d", 5, 0, 0, reduce_op(nir_op_iadd, 0),
       false},
      {"reduce, clustered iadd of a uniform", nir_intrinsic_reduce, "u", 5, 0, 0,
       reduce_op(nir_op_iadd, 4), true},
      {"reduce, clustered umax of a uniform", nir_intrinsic_reduce, "u", 5, 0, 0,
       reduce_op(nir_op_umax, 4), false},
      {"inclusive_scan iand of a uniform", nir_intrinsic_inclusive_scan, "u", 5, 0, 0,
       reduce_op(nir_op_iand, 0), false},
      {"inclusive_scan iadd of a uniform", nir_intrinsic_inclusive_scan, "u", 5, 0, 0,
       reduce_op(nir_op_iadd, 0), true},
      {"load_ssbo, divergent offset", nir_intrinsic_load_ssbo, "ud", 5, 0, 0, {}, true},
      {"load_ssbo, divergent buffer", nir_intrinsic_load_ssbo, "du", 5, 0, 0, {}, false},
      {"load_ssbo, divergent non-uniform buffer", nir_intrinsic_load_ssbo, "du", 5, 0,
       ACCESS_NON_UNIFORM, {}, true},
      {"load_ssbo, racy", nir_intrinsic_load_ssbo, "uu", 5, nir_div_racy_loads, 0, {}, true},
      {"load_ssbo, racy but readonly", nir_intrinsic_load_ssbo, "uu", 5, nir_div_racy_loads,
       ACCESS_NON_WRITEABLE, {}, false},
      {"load_ssbo, skip helpers", nir_intrinsic_load_ssbo, "uu", 5, 0, NIR_ACCESS_SKIP_HELPERS,
       {}, true},
      {"load_ssbo, scalar memory", nir_intrinsic_load_ssbo, "ud", 5, 0, NIR_ACCESS_SMEM, {},
       false},
      {"load_ssbo, scalar memory at workgroup scope", nir_intrinsic_load_ssbo, "ud", 5, wg,
       NIR_ACCESS_SMEM, {}, true},
      {"load_shared, racy", nir_intrinsic_load_shared, "u", 5, nir_div_racy_loads, 0, {}, true},
      {"workgroup id", nir_intrinsic_load_workgroup_id, "", 5, 0, 0, {}, false},
      {"workgroup id, many workgroups", nir_intrinsic_load_workgroup_id, "", 5,
       nir_div_cs_many_workgroups, 0, {}, true},
      {"front face", nir_intrinsic_load_front_face, "", 4, 0, 0, {}, true},
      {"front face, one primitive", nir_intrinsic_load_front_face, "", 4,
       nir_div_fs_one_primitive, 0, {}, false},
      {"view index", nir_intrinsic_load_view_index, "", 0, 0, 0, {}, true},
      {"view index, uniform", nir_intrinsic_load_view_index, "", 0, nir_div_uniform_view_index,
       0, {}, false},
      {"fragment input, one primitive", nir_intrinsic_load_input, "u", 4,
       nir_div_fs_one_primitive, 0, {}, false},
      {"vertex input", nir_intrinsic_load_input, "u", 0, 0, 0, {}, true},
      {"primitive id, fragment one primitive", nir_intrinsic_load_primitive_id, "", 4,
       nir_div_fs_one_primitive, 0, {}, false},
      {"instance id across vertices", nir_intrinsic_load_instance_id, "", 0, across, 0, {},
       false},
   };
   // Each row gets a shader of its own, and its label names the row when the expectation fails.
   for (const row &r : rows)
      EXPECT_EQ(rule(r.id, r.srcs, r.stage, r.opts, r.access, r.setup), r.divergent) << r.what;
}

TEST_F(NirDivergence, WalkEdgeCases)
{
   // loop { i = phi(0, i1); if (i == lane) break; u = i + 1 (uniform); i1 = u } ; after: use u
   nir_bblock *b0 = entry();
   nir_value *lane = lane_index(b0);
   nir_value *zero = imm(b0, 0), *one = imm(b0, 1);
   nir_value *uni = uniform_input(b0, 0);
   nir_loop_node *loop = add_loop(b0);
   nir_bblock *h = body_block(loop);
   // The phi and the increment refer to each other, so the phi is created first, used through its
   // def, and placed in the header only once both sources are known.
   nir_phi_insn *i = phi();
   nir_value *hit = op(h, nir_op_ieq, {&i->def, lane});
   nir_value *inv = op(h, nir_op_iadd, {uni, one}); // the same every iteration
   nir_if_node *nif = add_if(h, hit);
   brk(then_block(nif));
   // The path that stays in the loop: it runs on to the end of the body and from there back to the
   // header, which makes it the phi's second predecessor.
   nir_bblock *latch = block_after(&nif->cf);
   nir_value *next = op(latch, nir_op_iadd, {&i->def, one});
   phi_src(i, b0, zero);
   phi_src(i, latch, next);
   place_phi(h, i);
   nir_bblock *after = block_after(&loop->cf);
   // The analysis runs once the graph is complete, since the flags checked below describe the body
   // as it stands at this call.
   nir_impl_ensure_metadata(impl, nir_md_divergence);
   // Lanes still in the loop have all made the same number of rounds, so they agree on i.
   EXPECT_FALSE(i->def.divergent);
   // The comparison reads the lane index, so lanes decide differently in the same round, and that
   // makes the break divergent.
   EXPECT_TRUE(hit->divergent);
   EXPECT_TRUE(loop->divergent_break);
   EXPECT_FALSE(loop->divergent_continue);
   // Uniform inside the loop, divergent after its divergent break...
   EXPECT_FALSE(next->divergent);
   // Lane 0 leaves with i = 0 and lane 3 with i = 3, so behind the loop the same value differs
   // between lanes. The query therefore takes the block of the use and not just the value.
   EXPECT_TRUE(nir_def_divergent_at_block(&i->def, after));
   EXPECT_FALSE(nir_def_divergent_at_block(&i->def, latch));
   // ...unless invariant in that loop.
   EXPECT_TRUE(inv->loop_invariant);
   // uni + 1 is the same in each round, so it does not matter in which round a lane left.
   EXPECT_FALSE(nir_def_divergent_at_block(inv, after));
   // A divergent break inside an if leaves the blocks after the if in the loop uniform.
   EXPECT_TRUE(then_block(nif)->divergent);
   EXPECT_TRUE(latch->divergent); // every block of a loop with a divergent break
   // All lanes have left the loop by here and run together again.
   EXPECT_FALSE(after->divergent);
   EXPECT_FALSE(b0->divergent);
}

TEST_F(NirDivergence, PhisAfterIfs)
{
   // if (lane == 0) { x = uniform } else {}; p = phi(x, undef) with and without skip-undef.
   for (uint32_t bits : {32u, 1u})
      for (uint32_t opts : {0u, (uint32_t)nir_div_phi_skip_undef}) {
         // Declared outside the lambda, because each rebuild creates a new phi that the
         // expectation below has to reach.
         nir_phi_insn *p = nullptr;
         options.divergence_options = opts;
         nir_shader_ir *s = rebuild([&] {
            nir_bblock *b0 = entry();
            nir_undef_insn *u = nir_undef_alloc(shader, 1, bits);
            nir_instr_place_at_cursor(nir_insert_after_block, b0, &u->insn);
            nir_if_node *nif = add_if(b0, op(b0, nir_op_ieq, {lane_index(b0), imm(b0, 0)}));
            // x is uniform at either width, so any divergence of the phi comes from the merge and
            // not from its sources.
            nir_value *x = bits == 1 ? imm(then_block(nif), 1, 1) : uniform_input(then_block(nif), 0);
            p = phi(1, bits);
            phi_src(p, then_block(nif), x);
            phi_src(p, else_block(nif), &u->def);
            place_phi(block_after(&nif->cf), p);
         });
         nir_impl_ensure_metadata(
            nir_link_owner<nir_func_record>(nir_seq_list_first(&s->functions))->impl,
            nir_md_divergence);
         // Of the four combinations only 32 bits with the option set is expected uniform: the
         // undefined source can be taken to equal x, which leaves one value for all lanes. A 1-bit
         // phi stays divergent even with the option.
         EXPECT_EQ(p->def.divergent, !(opts && bits != 1)) << bits << " " << opts;
      }
   options.divergence_options = 0;
}

TEST_F(NirDivergence, TextureSources)
{
   nir_variable *var = nir_shader_make_variable(
      shader, nir_var_uniform,
      glsl_builtin_sampler_lookup(GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_FLOAT), "s");
   nir_bblock *b0 = entry();
   nir_value *deref = deref_var(b0, var);
   // Gives the texture source a divergent handle although the variable underneath is uniform.
   nir_deref_insn *cast = nir_deref_alloc(shader, nir_deref_type_cast);
   cast->parent.value = deref;
   cast->modes = nir_var_function_temp; // not a uniform mode: the cast is divergent
   cast->type = var->type;
   nir_value_setup(&cast->insn, &cast->def, 1, 32);
   nir_instr_place_at_cursor(nir_insert_after_block, b0, &cast->insn);
   // Uniform coordinates leave the handle as the only possible source of divergence in the
   // results.
   nir_value *coord = uniform_input(b0, 0, 2);
   // Builds two texture instructions that differ in nothing but the non-uniform flag.
   auto tex = [&](bool non_uniform) {
      nir_tex_insn *t = nir_tex_alloc(shader, 2);
      t->op = nir_texop_tex;
      t->src[0].src_type = nir_tex_src_texture_deref;
      t->src[0].src.value = &cast->def;
      t->src[1].src_type = nir_tex_src_coord;
      t->src[1].src.value = coord;
      t->texture_non_uniform = non_uniform;
      nir_value_setup(&t->insn, &t->def, 4, 32);
      nir_instr_place_at_cursor(nir_insert_after_block, b0, &t->insn);
      return t;
   };
   nir_tex_insn *plain = tex(false), *marked = tex(true);
   nir_impl_ensure_metadata(impl, nir_md_divergence);
   // The plain deref acts as the control: it is uniform, so the divergence of the cast comes from
   // the cast itself.
   EXPECT_FALSE(nir_insn_as_deref(nir_value_producer(deref))->def.divergent);
   EXPECT_TRUE(cast->def.divergent);
   // Without the flag the shader vouches that the handle is uniform among the lanes, so the cast's
   // divergence is not passed on. With the flag it reaches the result.
   EXPECT_FALSE(plain->def.divergent);
   EXPECT_TRUE(marked->def.divergent);
}

// ---- The interpreter as the oracle ---------------------------------------------------------

class NirDivergenceOracle : public InterpTest {
 protected:
   // Every value the interpreter saw differ within a subgroup must be called divergent.
   void check(unsigned lanes, unsigned subgroup, unsigned runs)
   {
      // Computed before the runs, so that the flags can be held against what each run observes.
      nir_impl_ensure_metadata(impl, nir_md_divergence);
      // The interpreter reports values by index, and this table leads back to the value and its
      // flag. Indices without a defining instruction stay null.
      std::vector<const nir_value *> by_index(impl->ssa_alloc);
      for (nir_bblock *b = entry(); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            if (nir_value *v = nir_instr_result(i))
               by_index[v->index] = v;
      interp_config c;
      c.workgroup_size[0] = lanes;
      c.subgroup_size = subgroup;
      // Makes the interpreter note the values on which lanes of one subgroup disagreed; the check
      // rests on that list.
      c.record_disagreement = true;
      // The zeros set the shape, one component per lane for bases 0 to 3, and each run starts from
      // a randomised copy of it. The run number is the seed, so a failing run can be repeated.
      for (uint32_t base = 0; base < 4; base++) {
         c.divergent_inputs[base].assign(lanes, std::vector<uint64_t>(1, 0));
         c.uniform_inputs[base].assign(1, 0);
      }
      unsigned uniform_seen = 0;
      for (unsigned r = 0; r < runs; r++) {
         interp_config rc = interp_randomise(c, r);
         // Small inputs, so that loops end and comparisons go both ways.
         for (auto &[base, per_lane] : rc.divergent_inputs)
            for (auto &v : per_lane)
               v[0] &= 7;
         for (auto &[base, v] : rc.uniform_inputs)
            v[0] &= 7;
         const interp_result res = interp_run(shader, rc);
         // A fatal assertion leaves only this function; the test that called it carries on with
         // its own expectations.
         ASSERT_EQ(res.status, interp_ok) << res.message;
         // The check goes one way. A value called divergent that happened to agree in all lanes is
         // no error, since the analysis may be cautious and the inputs are only samples.
         for (uint32_t i : res.disagreeing_values)
            EXPECT_TRUE(by_index[i]->divergent) << "value " << i << " differs between lanes";
         // Counts the values that really ran and are called uniform, summed over all runs.
         for (uint32_t i : res.executed_values)
            uniform_seen += !by_index[i]->divergent;
      }
      // An analysis that called everything divergent would pass the loop above without effort;
      // this makes sure that some uniform claims were put to the test.
      EXPECT_GT(uniform_seen, 0u);
   }
};

TEST_F(NirDivergenceOracle, ControlFlowLoopsAndSubgroups)
{
   // x = divergent; u = uniform;
   // if (x < u) { a = x + u } else { a2 = u * 2 } ; m = phi
   // loop (uniform exit) { i = phi(0, i + 1); if (i >= u) break; }
   // loop (divergent exit) { j = phi(0, j + 1); s = phi(0, s + u); if (j >= x) break; }
   // after: t = j + s; ballot, reduce, read_first of x
   nir_bblock *b0 = entry();
   nir_value *x = divergent_input(b0, 0), *u = uniform_input(b0, 0);
   nir_value *zero = imm(b0, 0), *one = imm(b0, 1);
   nir_if_node *nif = add_if(b0, op(b0, nir_op_ult, {x, u}));
   nir_value *a = op(then_block(nif), nir_op_iadd, {x, u});
   nir_value *a2 = op(else_block(nif), nir_op_iadd, {u, u});
   // Lanes take different arms here: with u = 3 a lane with x = 1 brings 4 to the phi, and one
   // with x = 5 brings 3 + 3 = 6.
   nir_phi_insn *m = phi();
   phi_src(m, then_block(nif), a);
   phi_src(m, else_block(nif), a2);
   nir_bblock *j0 = block_after(&nif->cf);
   place_phi(j0, m);
   output(j0, 0, &m->def);

   nir_loop_node *l1 = add_loop(j0);
   nir_bblock *h1 = body_block(l1);
   nir_phi_insn *i = phi();
   // Both operands are uniform, so the lanes leave in the same round: with u = 3 they all come out
   // with i = 3.
   nir_if_node *e1 = add_if(h1, op(h1, nir_op_uge, {&i->def, u}));
   brk(then_block(e1));
   nir_bblock *latch1 = block_after(&e1->cf);
   nir_value *i1 = op(latch1, nir_op_iadd, {&i->def, one});
   phi_src(i, j0, zero);
   phi_src(i, latch1, i1);
   place_phi(h1, i);

   nir_bblock *mid = block_after(&l1->cf);
   nir_loop_node *l2 = add_loop(mid);
   nir_bblock *h2 = body_block(l2);
   // j counts up to the lane's own x while s gathers u per round, so a lane leaves with j = x and
   // s = x * u. For u = 3, x = 2 outputs 2 + 6 = 8 and x = 5 outputs 5 + 15 = 20.
   nir_phi_insn *j = phi(), *s = phi();
   nir_if_node *e2 = add_if(h2, op(h2, nir_op_uge, {&j->def, x}));
   brk(then_block(e2));
   nir_bblock *latch2 = block_after(&e2->cf);
   nir_value *j1 = op(latch2, nir_op_iadd, {&j->def, one});
   nir_value *s1 = op(latch2, nir_op_iadd, {&s->def, u});
   phi_src(j, mid, zero);
   phi_src(j, latch2, j1);
   phi_src(s, mid, zero);
   phi_src(s, latch2, s1);
   place_phi(h2, s);
   place_phi(h2, j);
   nir_bblock *end = block_after(&l2->cf);
   output(end, 1, op(end, nir_op_iadd, {&j->def, &s->def}));
   // ballot takes a boolean per lane, so the low bit of x is compared with zero to get a divergent
   // one.
   nir_value *odd = op(end, nir_op_ine, {op(end, nir_op_iand, {x, one}), zero});
   output(end, 2, val(end, nir_intrinsic_ballot, {odd}, 1, 32));
   nir_intrinsic_insn *red = intr(end, nir_intrinsic_reduce, {x});
   nir_intrinsic_set_reduction_op(red, nir_op_iadd);
   output(end, 3, &red->def);
   output(end, 4, val(end, nir_intrinsic_read_first_invocation, {x}));
   // The mask keeps the index between 0 and 3, inside a subgroup of four. The index is divergent
   // but the value is uniform, so lanes reading from different places still get the same number.
   output(end, 5,
          val(end, nir_intrinsic_shuffle, {u, op(end, nir_op_iand, {x, imm(end, 3)})}));

   // Opcodes that the interpreter cannot evaluate would stop each run, so the test is skipped,
   // along with the expectations below.
   if (const std::string missing = missing_evaluators(shader); !missing.empty())
      GTEST_SKIP() << "no constant evaluator yet for " << missing;
   // Eight lanes in subgroups of four make two subgroups per run, over 40 sets of inputs.
   check(8, 4, 40);
   // check has computed the divergence of this body, so the flags from here on are valid only
   // after that call.
   EXPECT_FALSE(i->def.divergent);
   // Inside their loop j and s may be called uniform, as the lanes still running agree on them;
   // the divergence can lie in the break alone, so any of the three is accepted.
   EXPECT_TRUE(j->def.divergent || s->def.divergent || l2->divergent_break);
   EXPECT_TRUE(l2->divergent_break);
   EXPECT_FALSE(l1->divergent_break);
}

} // namespace
