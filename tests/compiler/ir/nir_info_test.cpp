// The information helpers over opcodes, intrinsics, texture instructions and shaders.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compiler/ir/nir_info.h"
#include "nir_test_util.h"

namespace {

// Checks lookups and queries over opcodes, intrinsics, texture instructions, derefs and shaders,
// mostly by running tables of inputs with their expected results. The first tests are pure table
// lookups and need no shader, while the later ones use a fixture that supplies a shader, an
// implementation and an entry block. Those tests append instructions to the end of that block, so
// a value must be created before the instruction that reads it. Several of them keep changing one
// instruction or shader between expectations, so the order of their statements matters.
// Instructions that are never placed in a block are freed by the test itself.
TEST(NirInfoTables, ConversionOpcodes)
{
   // Each row gives a conversion and the opcode expected for it. The source picks the kind of
   // extension, so uint8 to int64 is u2u64, and a change of signedness at equal width is a plain
   // mov. The rounding value matters when float32 narrows to float16, where 1 selects rtne and 4
   // selects rtz, but float16 to float64 with 4 still gives the plain f2f64.
   struct row {
      nir_alu_type_code src, dst;
      unsigned rounding;
      uint32_t op;
   } rows[] = {
      {0x46, 0x46, 0, nir_op_mov},               // bool64 to bool64
      {nir_type_bool32, 0x46, 0, nir_op_b2b32},  // bool32 to bool64
      {nir_type_uint32, nir_type_int32, 0, nir_op_mov},
      {nir_type_float32, nir_type_float32, 0, nir_op_mov},
      {nir_type_float32, nir_type_float16, 1, nir_op_f2f16_rtne},
      {nir_type_float32, nir_type_float16, 4, nir_op_f2f16_rtz},
      {nir_type_float64, nir_type_float16, 0, nir_op_f2f16},
      {nir_type_float16, nir_type_float64, 4, nir_op_f2f64},
      {nir_type_float32, nir_type_int8, 0, nir_op_f2i8},
      {nir_type_float32, nir_type_bool32, 0, nir_op_f2i32},
      {nir_type_float32, nir_type_uint1, 0, nir_op_f2u1},
      {nir_type_int16, nir_type_float64, 0, nir_op_i2f64},
      {nir_type_int32, nir_type_bool1, 0, nir_op_i2i1},
      {nir_type_uint8, nir_type_uint64, 0, nir_op_u2u64},
      {nir_type_uint8, nir_type_int64, 0, nir_op_u2u64},
      {nir_type_uint32, nir_type_float16, 0, nir_op_u2f16},
      {nir_type_bool1, nir_type_float16, 0, nir_op_b2f16},
      {nir_type_bool1, nir_type_int32, 0, nir_op_b2i32},
      {nir_type_bool8, nir_type_bool1, 0, nir_op_b2b1},
   };
   for (const row &r : rows)
      EXPECT_EQ(nir_conversion_opcode(r.src, r.dst, r.rounding), r.op)
         << std::hex << (unsigned)r.src << " -> " << (unsigned)r.dst;
}

TEST(NirInfoTables, AtomicOpsTypeCodesAndMasks)
{
   // The position in this array is the atomic operation number. Entries 9, 13 and 14 expect
   // NIR_OP_NONE, meaning that no single ALU opcode does the same work.
   const uint32_t atomics[] = {nir_op_iadd, nir_op_isub, nir_op_imin, nir_op_umin, nir_op_imax,
                               nir_op_umax, nir_op_iand, nir_op_ior,  nir_op_ixor, NIR_OP_NONE,
                               nir_op_fadd, nir_op_fmin, nir_op_fmax, NIR_OP_NONE, NIR_OP_NONE};
   // The bound is the length of the array above, so a new entry needs both changed.
   for (unsigned i = 0; i < 15; i++)
      EXPECT_EQ(nir_atomic_op_alu_opcode(i), atomics[i]) << i;

   // A sized code is the bit width plus the base type: int is 32 + 2 = 0x22, int8 is 8 + 2 = 0x0a,
   // uint64 is 64 + 4 = 0x44. The mapping does not always round-trip, hence the separate back
   // column: BFLOAT16 becomes 16 + 4 = 0x14 and returns as UINT16, and FLOAT_E4M3FN becomes 0x0c
   // and returns as UINT8. A struct has code 0, which maps back to the error kind.
   struct kind_row {
      unsigned kind;
      nir_alu_type_code code;
      unsigned back;
   } kinds[] = {
      {GLSL_TYPE_UINT, 0x24, GLSL_TYPE_UINT},       {GLSL_TYPE_INT, 0x22, GLSL_TYPE_INT},
      {GLSL_TYPE_FLOAT, 0xa0, GLSL_TYPE_FLOAT},     {GLSL_TYPE_FLOAT16, 0x90, GLSL_TYPE_FLOAT16},
      {GLSL_TYPE_BFLOAT16, 0x14, GLSL_TYPE_UINT16}, {GLSL_TYPE_FLOAT_E4M3FN, 0x0c, GLSL_TYPE_UINT8},
      {GLSL_TYPE_DOUBLE, 0xc0, GLSL_TYPE_DOUBLE},   {GLSL_TYPE_INT8, 0x0a, GLSL_TYPE_INT8},
      {GLSL_TYPE_UINT64, 0x44, GLSL_TYPE_UINT64},   {GLSL_TYPE_BOOL, 0x07, GLSL_TYPE_BOOL},
      {GLSL_TYPE_STRUCT, 0, GLSL_TYPE_ERROR},
   };
   for (const kind_row &r : kinds) {
      EXPECT_EQ(nir_base_kind_type_code(r.kind), r.code) << r.kind;
      // The reverse lookup starts from the code in the table, not from the result of the line
      // before, so a failure in one direction does not disturb the other.
      EXPECT_EQ(nir_type_code_base_kind(r.code), r.back) << r.kind;
   }
   // A float code without a width resolves to the 16-bit kind, not to the 32-bit one.
   EXPECT_EQ(nir_type_code_base_kind(nir_type_float), GLSL_TYPE_FLOAT16);

   // A mask over components of one width is reread as a mask over another, which works only if the
   // covered bits form whole new components. From 32 to 64 bits, 0x3 covers bits 0 to 63 and
   // becomes 0x1, while 0x1 covers half a component and 0x6 straddles two, so both are refused.
   // From 64 to 16 bits each set bit becomes four, so 0x5 gives 0xf0f, but 0xff would need 32
   // components and is refused.
   struct mask_row {
      uint32_t mask;
      unsigned from, to;
      bool can;
      uint32_t result;
   } masks[] = {
      {0x3, 32, 64, true, 0x1},    {0x1, 32, 64, false, 0},    {0xc, 32, 64, true, 0x2},
      {0x6, 32, 64, false, 0},     {0x3, 64, 32, true, 0xf},   {0x5, 64, 16, true, 0xf0f},
      {0xff, 64, 16, false, 0},    {0x1, 1, 32, false, 0},     {0x7, 16, 16, true, 0x7},
   };
   for (const mask_row &r : masks) {
      SCOPED_TRACE(r.mask);
      EXPECT_EQ(nir_comp_mask_can_reinterpret(r.mask, r.from, r.to), r.can);
      // The conversion is called only for masks that the first query accepts, so the 0 in the
      // result column of a refused row is a filler and is never compared.
      if (r.can) {
         EXPECT_EQ(nir_comp_mask_reinterpret(r.mask, r.from, r.to), r.result);
      }
   }
}

TEST(NirInfoTables, SystemValueSlots)
{
   // Neither argument has a load intrinsic of its own, and the lookup reports that as
   // NIR_INTRINSIC_NONE.
   EXPECT_EQ(nir_system_value_load_op(SYSTEM_VALUE_INSTANCE_INDEX), NIR_INTRINSIC_NONE);
   EXPECT_EQ(nir_system_value_load_op(107), NIR_INTRINSIC_NONE);
   EXPECT_EQ(nir_system_value_load_op(SYSTEM_VALUE_LOCAL_INVOCATION_ID),
             (uint32_t)nir_intrinsic_load_local_invocation_id);
   // The reverse lookup signals "no system value" with SYSTEM_VALUE_COUNT. The id just below the
   // first system value load tests the lower edge of the range.
   EXPECT_EQ(nir_intrinsic_system_value_slot(NIR_INTRINSIC_FIRST_SYSTEM_VALUE_LOAD - 1),
             SYSTEM_VALUE_COUNT);
   EXPECT_EQ(nir_intrinsic_system_value_slot(nir_intrinsic_load_deref), SYSTEM_VALUE_COUNT);
   EXPECT_EQ(nir_intrinsic_system_value_slot(nir_intrinsic_load_local_invocation_id),
             (uint32_t)SYSTEM_VALUE_LOCAL_INVOCATION_ID);
   // The names of this load and its value differ, so the pair is spelled out here as well as being
   // reached by the loop below.
   EXPECT_EQ(nir_intrinsic_system_value_slot(nir_intrinsic_load_barycentric_model),
             (uint32_t)SYSTEM_VALUE_BARYCENTRIC_PULL_MODEL);
   // Every load maps back to its value.
   for (unsigned v = 0; v < SYSTEM_VALUE_COUNT; v++) {
      // Values without a load are skipped, since there is no intrinsic to map back from.
      if (nir_system_value_load_op(v) != NIR_INTRINSIC_NONE) {
         EXPECT_EQ(nir_intrinsic_system_value_slot(nir_system_value_load_op(v)), v) << v;
      }
   }
}

using NirHelpers = NirTest;

// One detached texture instruction serves the whole test. Whatever a step does not overwrite
// carries over from the step before, including the fields left by the last table row.
TEST_F(NirHelpers, TextureQueries)
{
   nir_tex_insn *tex = nir_tex_alloc(shader, 2);
   tex->src[0].src_type = nir_tex_src_coord;
   tex->src[1].src_type = nir_tex_src_lod;
   // The coordinate count includes the array layer when there is one, and the component counts at
   // the end of the test are derived from this 3.
   tex->coord_components = 3;
   // Each row sets up the instruction and lists what every query should say about it. Sizes depend
   // on more than the opcode: txs on a cube array gives 3, two for the face size and one for the
   // layer count, while a shadow tex with the scalar result gives 1 instead of 4. The lod source
   // is an integer for txf and txs but a float for txl.
   struct row {
      uint32_t op, dim;
      bool array, shadow, new_shadow;
      unsigned size;
      bool sampler, info, implicit;
      nir_alu_type_code coord, lod;
   } rows[] = {
      {nir_texop_tex, GLSL_SAMPLER_DIM_2D, false, false, false, 4, true, false, true, nir_type_float, nir_type_float},
      {nir_texop_tex, GLSL_SAMPLER_DIM_2D, true, true, true, 1, true, false, true, nir_type_float, nir_type_float},
      {nir_texop_txf, GLSL_SAMPLER_DIM_2D, false, false, false, 4, false, false, false, nir_type_int, nir_type_int},
      {nir_texop_txs, GLSL_SAMPLER_DIM_CUBE, true, false, false, 3, false, true, false, nir_type_float, nir_type_int},
      {nir_texop_txs, GLSL_SAMPLER_DIM_BUF, false, false, false, 1, false, true, false, nir_type_float, nir_type_int},
      {nir_texop_txs, GLSL_SAMPLER_DIM_3D, false, false, false, 3, false, true, false, nir_type_float, nir_type_int},
      {nir_texop_lod, GLSL_SAMPLER_DIM_2D, false, false, false, 2, true, true, true, nir_type_float, nir_type_float},
      {nir_texop_query_levels, GLSL_SAMPLER_DIM_2D, false, false, false, 1, false, true, false, nir_type_float, nir_type_float},
      {nir_texop_resinfo_korva, GLSL_SAMPLER_DIM_2D, false, false, false, 4, false, true, false, nir_type_float, nir_type_float},
      {nir_texop_txl, GLSL_SAMPLER_DIM_2D, false, false, false, 4, true, false, false, nir_type_float, nir_type_float},
      {nir_texop_samples_identical, GLSL_SAMPLER_DIM_MS, false, false, false, 1, false, false, false, nir_type_int, nir_type_float},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.op);
      tex->op = r.op;
      tex->sampler_dim = r.dim;
      tex->is_array = r.array;
      tex->shadow_compare = r.shadow;
      tex->shadow_scalar_result = r.new_shadow;
      EXPECT_EQ(nir_tex_instr_result_size(tex), r.size);
      EXPECT_EQ(nir_tex_op_wants_sampler(tex), r.sampler);
      EXPECT_EQ(nir_tex_op_is_info_query(tex), r.info);
      EXPECT_EQ(nir_tex_uses_implicit_derivatives(tex), r.implicit);
      EXPECT_EQ(nir_tex_src_value_type(tex, 0), r.coord);
      EXPECT_EQ(nir_tex_src_value_type(tex, 1), r.lod);
   }
   // A gather does not count as using implicit derivatives by itself. The flag set two lines below
   // is what turns that on.
   tex->op = nir_texop_tg4;
   EXPECT_FALSE(nir_tex_has_explicit_gather_offsets(tex));
   EXPECT_FALSE(nir_tex_uses_implicit_derivatives(tex));
   tex->tex_flags = NIR_TEX_GATHER_IMPLICIT_LOD;
   EXPECT_TRUE(nir_tex_uses_implicit_derivatives(tex));
   // One non-zero component in the last of the four offset pairs is enough, so the query has to
   // look through the whole array and not just its first entry.
   tex->tg4_offsets[3][1] = -1;
   EXPECT_TRUE(nir_tex_has_explicit_gather_offsets(tex));
   // With an array the coordinate keeps its 3 components, layer included. An offset or a
   // derivative does not apply to the layer, so those count 3 - 1 = 2.
   tex->is_array = true;
   tex->src[1].src_type = nir_tex_src_offset;
   EXPECT_EQ(nir_tex_src_component_count(tex, 0), 3u);
   EXPECT_EQ(nir_tex_src_component_count(tex, 1), 2u);
   tex->src[1].src_type = nir_tex_src_ddx;
   EXPECT_EQ(nir_tex_src_component_count(tex, 1), 2u);
   // With the lowered cube flag, derivatives are counted at the full coordinate size again, so the
   // same ddx source goes from 2 to 3.
   tex->tex_flags |= NIR_TEX_ARRAY_IS_LOWERED_CUBE;
   EXPECT_EQ(nir_tex_src_component_count(tex, 1), 3u);
   // A handle reports 0 components, so code that sizes a source from this count has to cope with
   // 0. Its type is still known to be unsigned.
   tex->src[1].src_type = nir_tex_src_texture_handle;
   EXPECT_EQ(nir_tex_src_component_count(tex, 1), 0u);
   EXPECT_EQ(nir_tex_src_value_type(tex, 1), nir_type_uint);
   // This source has a fixed size of 4, whatever the coordinate count is.
   tex->src[1].src_type = nir_tex_src_ms_mcs_korva;
   EXPECT_EQ(nir_tex_src_component_count(tex, 1), 4u);
   nir_instr_free_storage(&tex->insn);
}

TEST_F(NirHelpers, IntrinsicReorderAndSpeculation)
{
   nir_bblock *b = entry();
   nir_value *addr = imm(b, 0, 32);
   // Builds an intrinsic from its table row, with the same 32-bit constant in every source and a
   // result only where the table has one. That is enough for the queries below, which do not
   // depend on what the sources mean. The sources are filled in before placement, because placing
   // an instruction links its uses.
   auto make = [&](uint32_t id) {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, id);
      for (unsigned i = 0; i < nir_intrinsic_table[id].num_srcs; i++)
         in->src[i].value = addr;
      in->num_components = 1;
      if (nir_intrinsic_table[id].has_dest)
         nir_value_setup(&in->insn, &in->def, 1, 32);
      nir_instr_place_at_cursor(nir_insert_after_block, b, &in->insn);
      return in;
   };
   nir_intrinsic_insn *ubo = make(nir_intrinsic_load_ubo);
   nir_intrinsic_insn *ssbo = make(nir_intrinsic_load_ssbo);
   nir_intrinsic_insn *ballot = make(nir_intrinsic_ballot);
   nir_intrinsic_insn *push = make(nir_intrinsic_load_push_constant);
   // Without any access bits, a UBO load and a push constant load may be reordered. An SSBO load
   // may not, because its memory can be written, until ACCESS_CAN_REORDER says otherwise.
   EXPECT_TRUE(nir_intrinsic_may_reorder(ubo));
   EXPECT_FALSE(nir_intrinsic_may_reorder(ssbo));
   EXPECT_FALSE(nir_intrinsic_may_reorder(ballot));
   EXPECT_TRUE(nir_intrinsic_may_reorder(push));
   nir_intrinsic_set_access(ssbo, ACCESS_CAN_REORDER);
   EXPECT_TRUE(nir_intrinsic_may_reorder(ssbo));
   // ACCESS_VOLATILE wins over ACCESS_CAN_REORDER, even on a load that could be reordered without
   // any bits.
   nir_intrinsic_set_access(ubo, ACCESS_VOLATILE | ACCESS_CAN_REORDER);
   EXPECT_FALSE(nir_intrinsic_may_reorder(ubo));
   // Speculation needs the access bit where there is an access index.
   nir_intrinsic_set_access(ubo, 0);
   // Being free to reorder is not enough: with its access cleared this load can move again, yet it
   // may not be speculated until ACCESS_CAN_SPECULATE is set.
   EXPECT_FALSE(nir_instr_speculation_safe(&ubo->insn));
   nir_intrinsic_set_access(ubo, ACCESS_CAN_SPECULATE);
   EXPECT_TRUE(nir_instr_speculation_safe(&ubo->insn));
   // The setter replaces the whole mask, so the reorder bit has to be given again together with
   // the new one.
   nir_intrinsic_set_access(ssbo, ACCESS_CAN_REORDER | ACCESS_CAN_SPECULATE);
   EXPECT_TRUE(nir_instr_speculation_safe(&ssbo->insn));
   // No access bits were set on the push constant load and it passes, whereas the ballot, which
   // may not be reordered either, fails. The last check covers an instruction that is not an
   // intrinsic, the one that produces the constant.
   EXPECT_TRUE(nir_instr_speculation_safe(&push->insn));
   EXPECT_FALSE(nir_instr_speculation_safe(&ballot->insn));
   EXPECT_TRUE(nir_instr_speculation_safe(nir_value_producer(addr)));

   // load_deref decides by the modes of its deref, or by the system value's own load.
   struct deref_row {
      // The location is significant only for the system value rows. INSTANCE_INDEX has no load
      // intrinsic, as the slot test shows, so no load can decide for it, and it is still expected
      // to be reorderable.
      uint32_t modes;
      int32_t location;
      bool reorder;
   } derefs[] = {
      {nir_var_uniform, 0, true},
      {nir_var_mem_ssbo, 0, false},
      {nir_var_system_value, SYSTEM_VALUE_FRAG_COORD, true},
      {nir_var_system_value, SYSTEM_VALUE_INSTANCE_INDEX, true},
   };
   for (const deref_row &r : derefs) {
      nir_variable *var = nir_shader_make_variable(shader, r.modes, glsl_float_type(), "v");
      var->data.location = r.location;
      nir_deref_insn *d = nir_deref_alloc(shader, nir_deref_type_var);
      d->var = var;
      // The answer for the load is taken from the modes of its deref, so they have to match the
      // mode the variable was made with.
      d->modes = r.modes;
      d->type = var->type;
      nir_value_setup(&d->insn, &d->def, 1, 32);
      nir_instr_place_at_cursor(nir_insert_after_block, b, &d->insn);
      nir_intrinsic_insn *load = nir_intrinsic_alloc(shader, nir_intrinsic_load_deref);
      load->src[0].value = &d->def;
      load->num_components = 1;
      nir_value_setup(&load->insn, &load->def, 1, 32);
      nir_instr_place_at_cursor(nir_insert_after_block, b, &load->insn);
      EXPECT_EQ(nir_intrinsic_may_reorder(load), r.reorder) << r.modes << " " << r.location;
   }
   // A UBO load returns as many components as the instruction asks for, here 1. A fragment
   // coordinate load has a fixed size of 4, which overrides the num_components of 1 that the
   // helper stored.
   EXPECT_EQ(nir_intrinsic_result_components(ubo), 1u);
   EXPECT_EQ(nir_intrinsic_result_components(make(nir_intrinsic_load_frag_coord)), 4u);
}

TEST_F(NirHelpers, ValuesWalksAndShaderHelpers)
{
   nir_bblock *b = entry();
   nir_value *a = imm(b, 1), *c = imm(b, 3);
   nir_value *v2 = imm(b, 2, 32, 2);
   nir_alu_insn *mov = alu(b, nir_op_mov, {v2});
   // The mov is narrowed to one component that reads component 1 of v2, so it acts as v2.y.
   mov->def.num_components = 1;
   mov->src[0].swizzle[0] = 1;
   nir_alu_insn *vec = alu_detached(nir_op_vec3, {a, &mov->def, c});
   nir_instr_place_at_cursor(nir_insert_after_block, b, &vec->insn);
   // Component 1 of the vec3 is its second source, the mov, and the mov reads component 1 of v2.
   // The walk therefore ends at v2 with component 1, not at the mov.
   const nir_scalar_ref s = nir_scalar_follow_copies(&vec->def, 1);
   EXPECT_EQ(s.value, v2);
   EXPECT_EQ(s.component, 1u);
   // A value built by ALU instructions from constants counts as derived from constants, but the
   // slots are available only for a value that a constant instruction produces directly. For the
   // vector the lookup gives null, which callers must check.
   EXPECT_TRUE(nir_value_derives_from_constants(&vec->def));
   EXPECT_NE(nir_value_constant_slots(a), nullptr);
   EXPECT_EQ(nir_value_constant_slots(&vec->def), nullptr);

   nir_loop_node *loop = add_loop(b);
   nir_bblock *head = nir_first_block_of(&loop->body);
   // An empty loop body falls through to its end and so returns to the header.
   EXPECT_TRUE(nir_loop_header_has_back_edge(loop));
   EXPECT_EQ(nir_cf_node_walk_next(&loop->cf), nir_block_after_node(&loop->cf));
   EXPECT_EQ(nir_cf_node_walk_prev(&loop->cf), b);
   // The head is still empty here and is the last block of the loop body. One added instruction is
   // enough to flip the answer.
   EXPECT_FALSE(nir_block_not_trivial_list_end(head));
   alu(head, nir_op_iadd, {a, c});
   EXPECT_TRUE(nir_block_not_trivial_list_end(head));
   // The jump has to come last in the block, so the add goes in first. With an unconditional break
   // in the only block of the body, no path leads back to the header.
   jump(head, nir_jump_break);
   EXPECT_FALSE(nir_loop_header_has_back_edge(loop));
   EXPECT_TRUE(nir_block_not_trivial_list_end(b));

   // The UBO sits between the two SSBO variables to show that numbering counts only the requested
   // mode: s0 gets 0, u0 is passed over and s1 gets 1, for a total of 2.
   nir_shader_make_variable(shader, nir_var_mem_ssbo, glsl_float_type(), "s0");
   nir_shader_make_variable(shader, nir_var_mem_ubo, glsl_float_type(), "u0");
   nir_variable *s1 = nir_shader_make_variable(shader, nir_var_mem_ssbo, glsl_float_type(), "s1");
   EXPECT_EQ(nir_shader_number_vars(shader, nir_var_mem_ssbo), 2u);
   EXPECT_EQ(s1->index, 1u);
   nir_impl_make_local_var(impl, glsl_float_type(), "l0");
   EXPECT_EQ(nir_impl_index_locals(impl), 1u);
   // Any non-zero value would do. It only has to be visible that the reset reached an instruction
   // inside a block.
   nir_value_producer(a)->pass_flags = 7;
   nir_shader_zero_pass_flags(shader);
   EXPECT_EQ(nir_value_producer(a)->pass_flags, 0);
   // The helper function is dropped, while the preamble is kept although it is not the entry
   // point. The two left are the entry function and the preamble.
   nir_shader_add_function(shader, "helper");
   nir_func_record *pre = nir_shader_add_function(shader, "pre");
   pre->is_preamble = 1;
   nir_shader_remove_non_entry_functions(shader);
   EXPECT_EQ(nir_seq_list_length(&shader->functions), 2u);
   // The invocation count is the product of the three sizes, 8 * 4 * 2 = 64.
   shader->info.workgroup_size[0] = 8;
   shader->info.workgroup_size[1] = 4;
   shader->info.workgroup_size[2] = 2;
   EXPECT_EQ(nir_shader_workgroup_invocations(shader), 64u);
   // In the stage the fixture starts with, derivatives depend on the derivative group. The group
   // stays set for the checks that follow, so the vertex result shows that the stage alone can
   // rule derivatives out.
   EXPECT_FALSE(nir_shader_supports_derivatives(shader));
   shader->info.derivative_group = 1;
   EXPECT_TRUE(nir_shader_supports_derivatives(shader));
   shader->info.stage = ZORN_SHADER_VERTEX;
   EXPECT_FALSE(nir_shader_supports_derivatives(shader));
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   EXPECT_TRUE(nir_shader_supports_derivatives(shader));

   nir_intrinsic_insn *img = nir_intrinsic_alloc(shader, nir_intrinsic_image_deref_load);
   // The layer adds a component to a 2D array, 2 + 1 = 3, but not to a cube array, where face and
   // layer share the third one. The sample index of a multisampled image is not part of the count
   // either, so its array form also gives 3.
   struct row {
      unsigned dim;
      bool array;
      unsigned n;
   } rows[] = {{GLSL_SAMPLER_DIM_CUBE, true, 3}, {GLSL_SAMPLER_DIM_2D, true, 3},
               {GLSL_SAMPLER_DIM_1D, false, 1}, {GLSL_SAMPLER_DIM_BUF, false, 1},
               {GLSL_SAMPLER_DIM_3D, false, 3}, {GLSL_SAMPLER_DIM_MS, true, 3}};
   for (const row &r : rows) {
      nir_intrinsic_set_image_dim(img, r.dim);
      nir_intrinsic_set_image_array(img, r.array);
      EXPECT_EQ(nir_image_coord_component_count(img), r.n) << r.dim;
   }
   nir_instr_free_storage(&img->insn);
}

// Builds the instructions of the resource, offset and image tests at the end of the entry block.
class NirResources : public NirTest {
 protected:
   // Appends an intrinsic with the given sources and a scalar 32-bit result by default. Indices
   // such as set, binding or write mask are left to the caller, who sets them on the instruction
   // after it has been placed.
   nir_intrinsic_insn *intr(uint32_t id, std::initializer_list<nir_value *> srcs,
                            unsigned components = 1, unsigned bit_size = 32)
   {
      nir_intrinsic_insn *in = nir_test_intrinsic(shader, id, srcs, components, bit_size);
      nir_instr_place_at_cursor(nir_insert_after_block, entry(), &in->insn);
      return in;
   }
   // The mode and type are copied from the variable at this point, so both must be final before
   // the call. Set, binding and access can still change later, because they are read through the
   // variable pointer.
   nir_deref_insn *var_deref(nir_variable *var)
   {
      nir_deref_insn *d = nir_deref_alloc(shader, nir_deref_type_var);
      d->var = var;
      d->modes = nir_var_mode(&var->data);
      d->type = var->type;
      nir_value_setup(&d->insn, &d->def, 1, 32);
      nir_instr_place_at_cursor(nir_insert_after_block, entry(), &d->insn);
      return d;
   }
   // Steps one array level down. The parent must have an array type, since the result takes its
   // element type, and the modes are passed on so that the whole chain agrees on them.
   nir_deref_insn *array_deref(nir_deref_insn *parent, nir_value *index)
   {
      nir_deref_insn *d = nir_deref_alloc(shader, nir_deref_type_array);
      d->parent.value = &parent->def;
      d->arr.index.value = index;
      d->modes = parent->modes;
      d->type = parent->type->fields.array;
      nir_value_setup(&d->insn, &d->def, 1, 32);
      nir_instr_place_at_cursor(nir_insert_after_block, entry(), &d->insn);
      return d;
   }
   // A variable of the type wrapped in the given number of arrays of two, and the deref of
   // its innermost element through those levels, each indexed by a new constant.
   nir_deref_insn *chain(uint32_t mode, const glsl_type *type, unsigned levels, uint32_t set,
                         uint32_t binding, nir_variable **var_out = nullptr)
   {
      // Wrapping from the inside out means two levels over an image give an array of two arrays of
      // two images.
      const glsl_type *t = type;
      for (unsigned i = 0; i < levels; i++)
         t = glsl_array_of(t, 2, 0);
      nir_variable *var = nir_shader_make_variable(shader, mode, t, "r");
      var->data.descriptor_set = (int32_t)set;
      var->data.binding = binding;
      nir_deref_insn *d = var_deref(var);
      // Each step removes one of the array levels added above, so the last deref has the caller's
      // own type again. With zero levels the variable's deref is returned as it is.
      for (unsigned i = 0; i < levels; i++)
         d = array_deref(d, imm(entry(), i));
      if (var_out)
         *var_out = var;
      return d;
   }
};

TEST_F(NirResources, OffsetSourcesAndTypeCodes)
{
   nir_bblock *b = entry();
   nir_value *x = imm(b, 0);
   // The offset is the index of the source that holds it, or -1 if there is none. What comes
   // before it shifts the index: a buffer load has the block first (1), and a store has the value
   // first as well, so store_ssbo gives 2.
   struct offset_row {
      uint32_t id;
      int offset;
   } offsets[] = {
      {nir_intrinsic_load_input, 0},          {nir_intrinsic_load_uniform, 0},
      {nir_intrinsic_load_per_vertex_input, 1}, {nir_intrinsic_load_interpolated_input, 1},
      {nir_intrinsic_load_ubo, 1},            {nir_intrinsic_load_ssbo, 1},
      {nir_intrinsic_store_output, 1},        {nir_intrinsic_store_per_vertex_output, 2},
      {nir_intrinsic_store_ssbo, 2},          {nir_intrinsic_store_shared, 1},
      {nir_intrinsic_load_global, 0},         {nir_intrinsic_ballot, -1},
      {nir_intrinsic_load_deref, -1},         {nir_intrinsic_load_frag_coord, -1},
   };
   for (const offset_row &r : offsets) {
      // The queries work from the opcode alone, so the sources stay empty and the instruction is
      // never placed in a block.
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, r.id);
      EXPECT_EQ(nir_io_offset_src_index(in), r.offset) << nir_intrinsic_table[r.id].name;
      // The offset source, and only it, is an integer.
      for (unsigned s = 0; s < nir_intrinsic_table[r.id].num_srcs; s++) {
         // The stored value of store_output takes its type from an index on the instruction, which
         // has not been set here. It is checked separately below with a real code.
         if (r.id == nir_intrinsic_store_output && s == 0)
            continue;
         EXPECT_EQ(nir_intrinsic_src_type_code(in, s), (int)s == r.offset ? nir_type_int : 0)
            << nir_intrinsic_table[r.id].name << " " << s;
      }
      nir_instr_free_storage(&in->insn);
   }

   nir_intrinsic_insn *out = intr(nir_intrinsic_store_output, {x, x});
   nir_intrinsic_set_src_type(out, 0xa0);
   nir_intrinsic_set_write_mask(out, 1);
   // The value source returns the code set on the instruction, width included, while the offset
   // source stays an integer without a width.
   EXPECT_EQ(nir_intrinsic_src_type_code(out, 0), 0xa0);
   EXPECT_EQ(nir_intrinsic_src_type_code(out, 1), nir_type_int);
   nir_intrinsic_insn *in = intr(nir_intrinsic_load_input, {x});
   nir_intrinsic_set_dest_type(in, 0x24);
   EXPECT_EQ(nir_intrinsic_result_type_code(in), 0x24);
   // A UBO load carries no result type, and 0 stands for an unknown one.
   EXPECT_EQ(nir_intrinsic_result_type_code(intr(nir_intrinsic_load_ubo, {x, x})), 0);

   // Derefs give the code of their type's scalar kind.
   struct deref_row {
      const glsl_type *type;
      nir_alu_type_code code;
   } derefs[] = {{glsl_float_type(), 0xa0}, {glsl_int_type(), 0x22}, {glsl_uint_type(), 0x24}};
   for (const deref_row &r : derefs) {
      nir_variable *var = nir_shader_make_variable(shader, nir_var_shader_out, r.type, "o");
      nir_deref_insn *d = var_deref(var);
      nir_intrinsic_insn *load = intr(nir_intrinsic_load_deref, {&d->def});
      EXPECT_EQ(nir_intrinsic_result_type_code(load), r.code);
      // Only the value being stored has a type code. The deref in source 0 gives 0.
      nir_intrinsic_insn *store = intr(nir_intrinsic_store_deref, {&d->def, &load->def});
      nir_intrinsic_set_write_mask(store, 1);
      EXPECT_EQ(nir_intrinsic_src_type_code(store, 1), r.code);
      EXPECT_EQ(nir_intrinsic_src_type_code(store, 0), 0);
   }
}

TEST_F(NirResources, TraceResourceBinding)
{
   nir_bblock *b = entry();
   const glsl_type *image = glsl_builtin_image_lookup(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_FLOAT);
   const glsl_type *sampler =
      glsl_builtin_sampler_lookup(GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_FLOAT);

   // Each row holds a value to trace and the complete expected trace. Rows that are not found
   // expect every other field to be zero or null, so a trace that gives up must not leave partial
   // results behind. In the rows that are found, word4 equals the number of operands recorded.
   struct row {
      const char *what;
      nir_value *value;
      bool found;
      uint32_t set, binding, word3, word4;
      bool first_invocation;
      nir_variable *variable;
   };
   std::vector<row> rows;

   nir_variable *img_var;
   nir_deref_insn *img2 = chain(nir_var_image, image, 2, 3, 7, &img_var);
   img_var->data.access = ACCESS_NON_WRITEABLE;
   uint32_t img_word3;
   // The expected word is copied out of the variable itself, from the four bytes in front of its
   // descriptor set. It is read after the access assignment, so a change to that word would be
   // included.
   std::memcpy(&img_word3, reinterpret_cast<const char *>(&img_var->data.descriptor_set) - 4, 4);
   rows.push_back({"image, two levels", &img2->def, true, 3, 7, img_word3, 2, false, img_var});
   nir_variable *smp_var;
   // Four array levels are the most that can be recorded for a sampler. The next row has one more,
   // and the whole trace is refused rather than cut short.
   nir_deref_insn *smp4 = chain(nir_var_uniform, sampler, 4, 1, 2, &smp_var);
   rows.push_back({"sampler, four levels", &smp4->def, true, 1, 2, 0, 4, false, smp_var});
   rows.push_back({"sampler, five levels",
                   &chain(nir_var_uniform, sampler, 5, 1, 2)->def, false, 0, 0, 0, 0, false,
                   nullptr});
   // Arrays of other types record no levels.
   nir_variable *ubo_var;
   // Five levels make a sampler trace fail, but they do no harm here, because none of them has to
   // be stored as an operand.
   nir_deref_insn *ubo = chain(nir_var_mem_ubo, glsl_float_type(), 5, 4, 5, &ubo_var);
   rows.push_back({"ubo array", &ubo->def, true, 4, 5, 0, 0, false, ubo_var});

   nir_value *idx = imm(b, 9);
   nir_intrinsic_insn *vri = intr(nir_intrinsic_vulkan_resource_index, {idx});
   nir_intrinsic_set_desc_set(vri, 2);
   nir_intrinsic_set_binding(vri, 6);
   // The resource type comes back as word3 of the trace, so the rows built on this instruction
   // expect 5 there.
   nir_intrinsic_set_resource_type(vri, 5);
   rows.push_back({"resource index", &vri->def, true, 2, 6, 5, 1, false, nullptr});
   // A descriptor load is looked through to the resource index it reads, so it expects the same
   // trace as the index itself.
   nir_intrinsic_insn *desc = intr(nir_intrinsic_load_vulkan_descriptor, {&vri->def});
   rows.push_back({"descriptor load", &desc->def, true, 2, 6, 5, 1, false, nullptr});
   // The trace passes through the mov and then through read_first_invocation to reach the resource
   // index. It has to remember that second step, which is why only this row expects the flag.
   nir_intrinsic_insn *rfi = intr(nir_intrinsic_read_first_invocation, {&vri->def});
   nir_alu_insn *mov = alu(b, nir_op_mov, {&rfi->def});
   rows.push_back({"mov of read_first_invocation", &mov->def, true, 2, 6, 5, 1, true, nullptr});

   nir_value *pair = imm(b, 0, 32, 2);
   // This vec2 reads components 0 and 1 of one value in order, so it equals that value and the
   // trace goes on to the constant. The swapped one below reads 1 and 0, which is a different
   // value, and the trace must stop there.
   nir_alu_insn *gather = alu_detached(nir_op_vec2, {pair, pair});
   gather->src[1].swizzle[0] = 1;
   nir_instr_place_at_cursor(nir_insert_after_block, b, &gather->insn);
   rows.push_back({"vec2 of components 0, 1", &gather->def, true, 0, 0, 0, 0, false, nullptr});
   nir_alu_insn *swapped = alu_detached(nir_op_vec2, {pair, pair});
   swapped->src[0].swizzle[0] = 1;
   nir_instr_place_at_cursor(nir_insert_after_block, b, &swapped->insn);
   rows.push_back({"vec2 of components 1, 0", &swapped->def, false, 0, 0, 0, 0, false, nullptr});
   nir_alu_insn *shuffled = alu(b, nir_op_mov, {pair});
   // A mov is looked through only when it keeps components in place, and here its first component
   // reads component 1.
   shuffled->src[0].swizzle[0] = 1;
   rows.push_back({"swizzling mov", &shuffled->def, false, 0, 0, 0, 0, false, nullptr});

   // Both sources of this intrinsic are recorded as operands, hence the 2, and unlike the resource
   // index it leaves word3 at 0.
   nir_intrinsic_insn *korva = intr(nir_intrinsic_resource_korva, {idx, idx});
   nir_intrinsic_set_desc_set(korva, 8);
   nir_intrinsic_set_binding(korva, 11);
   rows.push_back({"driver resource", &korva->def, true, 8, 11, 0, 2, false, nullptr});

   // A constant is taken as the binding in set 0. Small widths are zero-extended, so 0xfe in 8
   // bits is 254 and not a negative number.
   rows.push_back({"8-bit constant", imm(b, 0xfe, 8), true, 0, 0xfe, 0, 0, false, nullptr});
   rows.push_back({"16-bit constant", imm(b, 0xfffe, 16), true, 0, 0xfffe, 0, 0, false, nullptr});
   rows.push_back({"32-bit constant", imm(b, 0x12345678), true, 0, 0x12345678, 0, 0, false,
                   nullptr});
   rows.push_back({"other", &alu(b, nir_op_iadd, {idx, idx})->def, false, 0, 0, 0, 0, false,
                   nullptr});

   // Taken once all rows are built, since several of them add uses of this constant, and before
   // the first trace, so that any later difference would come from tracing.
   const uint32_t idx_uses = nir_value_use_count(idx);
   for (const row &r : rows) {
      const nir_resource_trace t = nir_trace_resource_binding(r.value);
      EXPECT_EQ(t.found, r.found) << r.what;
      EXPECT_EQ(t.descriptor_set, r.set) << r.what;
      EXPECT_EQ(t.binding, r.binding) << r.what;
      EXPECT_EQ(t.word3, r.word3) << r.what;
      EXPECT_EQ(t.word4, r.word4) << r.what;
      EXPECT_EQ(t.through_first_invocation, r.first_invocation) << r.what;
      EXPECT_EQ(t.variable, r.variable) << r.what;
   }

   // The operand copies: the array indices (outermost level first), the resource index's
   // index, the driver resource's two sources.
   nir_resource_trace t = nir_trace_resource_binding(&img2->def);
   // The first operand comes from the deref that was passed in and the next from its parent, as
   // the walk runs from the end of the chain towards the variable. Entries past the recorded count
   // stay null.
   EXPECT_EQ(t.operands[0].value, img2->arr.index.value);
   EXPECT_EQ(t.operands[1].value,
             nir_insn_as_deref(nir_value_producer(img2->parent.value))->arr.index.value);
   EXPECT_EQ(t.operands[2].value, nullptr);
   EXPECT_EQ(nir_trace_resource_binding(&desc->def).operands[0].value, idx);
   t = nir_trace_resource_binding(&korva->def);
   EXPECT_EQ(t.operands[0].value, idx);
   EXPECT_EQ(t.operands[1].value, idx);
   // A copy is not linked: tracing adds no use.
   EXPECT_EQ(nir_value_use_count(idx), idx_uses);
}

TEST_F(NirResources, VariableForBinding)
{
   nir_value *idx = imm(entry(), 0);
   nir_intrinsic_insn *vri = intr(nir_intrinsic_vulkan_resource_index, {idx});
   nir_intrinsic_set_desc_set(vri, 1);
   nir_intrinsic_set_binding(vri, 4);
   // The trace comes from a resource index, so it names no variable and the lookup has to search
   // the shader by set and binding.
   const nir_resource_trace t = nir_trace_resource_binding(&vri->def);
   ASSERT_TRUE(t.found);
   EXPECT_EQ(nir_shader_var_for_binding(shader, t), nullptr);

   auto make = [&](uint32_t mode, int32_t set, uint32_t binding) {
      nir_variable *v = nir_shader_make_variable(shader, mode, glsl_float_type(), "b");
      v->data.descriptor_set = set;
      v->data.binding = binding;
      return v;
   };
   // Each of these misses in exactly one respect: the binding, the set, or the kind of variable.
   // None may match, and the SSBO added after them is the only hit.
   make(nir_var_mem_ubo, 1, 5);
   make(nir_var_mem_ssbo, 0, 4);
   make(nir_var_image, 1, 4); // not a buffer
   nir_variable *ssbo = make(nir_var_mem_ssbo, 1, 4);
   EXPECT_EQ(nir_shader_var_for_binding(shader, t), ssbo);
   // A UBO and an SSBO may share a set and binding. The lookup then refuses to choose and returns
   // null, so callers must be ready for null even when matching variables exist.
   make(nir_var_mem_ubo, 1, 4);
   EXPECT_EQ(nir_shader_var_for_binding(shader, t), nullptr) << "two candidates";

   // A variable already known to the trace is returned without a search, so the ambiguity created
   // above does not matter. A trace that was not found gives null even if it names a variable.
   nir_resource_trace own = t;
   own.variable = ssbo;
   EXPECT_EQ(nir_shader_var_for_binding(shader, own), ssbo);
   own.found = 0;
   EXPECT_EQ(nir_shader_var_for_binding(shader, own), nullptr);
}

TEST_F(NirResources, RewriteImageDeref)
{
   nir_bblock *b = entry();
   nir_value *handle = imm(b, 21);
   nir_value *c = imm(b, 0, 32, 4);
   nir_value *s = imm(b, 0);
   const glsl_type *image = glsl_builtin_image_lookup(GLSL_SAMPLER_DIM_2D, true, GLSL_TYPE_FLOAT);

   // A row whose two opcodes are equal marks a refusal, and the loop derives the expected return
   // value from that. A family outside the named ones, such as 7, is treated as the plain family.
   struct row {
      uint32_t from;
      unsigned family;
      uint32_t to;
   } rows[] = {
      {nir_intrinsic_image_deref_load, NIR_IMAGE_FAMILY_BINDLESS, nir_intrinsic_bindless_image_load},
      {nir_intrinsic_image_deref_load, NIR_IMAGE_FAMILY_HEAP, nir_intrinsic_image_heap_load},
      {nir_intrinsic_image_deref_load, NIR_IMAGE_FAMILY_PLAIN, nir_intrinsic_image_load},
      {nir_intrinsic_image_deref_load, 7, nir_intrinsic_image_load},
      {nir_intrinsic_image_deref_store, NIR_IMAGE_FAMILY_BINDLESS,
       nir_intrinsic_bindless_image_store},
      {nir_intrinsic_image_deref_atomic, NIR_IMAGE_FAMILY_HEAP, nir_intrinsic_image_heap_atomic},
      {nir_intrinsic_image_deref_atomic_swap, NIR_IMAGE_FAMILY_PLAIN,
       nir_intrinsic_image_atomic_swap},
      {nir_intrinsic_image_deref_sparse_load, NIR_IMAGE_FAMILY_BINDLESS,
       nir_intrinsic_bindless_image_sparse_load},
      {nir_intrinsic_image_deref_size, NIR_IMAGE_FAMILY_HEAP, nir_intrinsic_image_heap_size},
      {nir_intrinsic_image_deref_samples, NIR_IMAGE_FAMILY_PLAIN, nir_intrinsic_image_samples},
      {nir_intrinsic_image_deref_load_raw_korva, NIR_IMAGE_FAMILY_BINDLESS,
       nir_intrinsic_bindless_image_load_raw_korva},
      {nir_intrinsic_image_deref_store_raw_korva, NIR_IMAGE_FAMILY_HEAP,
       nir_intrinsic_image_heap_store_raw_korva},
      // No counterpart: refused, nothing changes.
      {nir_intrinsic_image_deref_format, NIR_IMAGE_FAMILY_BINDLESS,
       nir_intrinsic_image_deref_format},
      {nir_intrinsic_image_deref_samples_identical, NIR_IMAGE_FAMILY_PLAIN,
       nir_intrinsic_image_deref_samples_identical},
   };
   for (const row &r : rows) {
      // Every rewrite runs both without a format of its own and with one. The variable has format
      // 9, which is expected only when the instruction has 0, while its own 3 must be kept.
      for (uint32_t own_format : {0u, 3u}) {
         const char *name = nir_intrinsic_table[r.from].name;
         nir_variable *var = nir_shader_make_variable(shader, nir_var_image, image, "img");
         var->data.access = ACCESS_COHERENT;
         var->data.format_or_sampler = 9;
         nir_deref_insn *d = var_deref(var);
         // Through a cast: the variable is still found.
         nir_deref_insn *cast = nir_deref_alloc(shader, nir_deref_type_cast);
         cast->parent.value = &d->def;
         cast->modes = d->modes;
         cast->type = d->type;
         nir_value_setup(&cast->insn, &cast->def, 1, 32);
         nir_instr_place_at_cursor(nir_insert_after_block, b, &cast->insn);

         nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, r.from);
         const nir_intrinsic_info &row = nir_intrinsic_table[r.from];
         in->src[0].value = &cast->def;
         // Source 0 is the deref. The others are sized from the table so that the validation at
         // the end of the loop accepts them.
         for (unsigned i = 1; i < row.num_srcs; i++)
            in->src[i].value = row.src_components[i] == 4 ? c : s;
         in->num_components = 4;
         // A zero in the table means that the result size follows num_components, which is 4 here.
         if (row.has_dest)
            nir_value_setup(&in->insn, &in->def, row.dest_components ? row.dest_components : 4,
                            32);
         nir_instr_place_at_cursor(nir_insert_after_block, b, &in->insn);
         nir_intrinsic_set_image_dim(in, GLSL_SAMPLER_DIM_2D);
         nir_intrinsic_set_image_array(in, 1);
         nir_intrinsic_set_format(in, own_format);
         nir_intrinsic_set_access(in, ACCESS_NON_UNIFORM);
         // Not every image intrinsic has these indices, so each is set only where it exists. The
         // distinct values make it visible if a rewrite drops or mixes them up.
         if (nir_intrinsic_has_src_type(in))
            nir_intrinsic_set_src_type(in, 0xa0);
         if (nir_intrinsic_has_dest_type(in))
            nir_intrinsic_set_dest_type(in, 0x24);
         if (nir_intrinsic_has_atomic_op(in))
            nir_intrinsic_set_atomic_op(in, 13);

         const bool accepted = r.to != r.from;
         EXPECT_EQ(nir_intrinsic_rewrite_image_deref(in, handle, r.family), accepted) << name;
         EXPECT_EQ(in->intrinsic, r.to) << name;
         // These are read through the opcode the instruction has now. They must hold whether the
         // rewrite was accepted or refused.
         EXPECT_EQ(nir_intrinsic_image_dim(in), (uint32_t)GLSL_SAMPLER_DIM_2D) << name;
         EXPECT_EQ(nir_intrinsic_image_array(in), 1u) << name;
         if (nir_intrinsic_has_src_type(in)) {
            EXPECT_EQ(nir_intrinsic_src_type(in), 0xa0u) << name;
         }
         if (nir_intrinsic_has_dest_type(in)) {
            EXPECT_EQ(nir_intrinsic_dest_type(in), 0x24u) << name;
         }
         if (nir_intrinsic_has_atomic_op(in)) {
            EXPECT_EQ(nir_intrinsic_atomic_op(in), 13u) << name;
         }
         if (accepted) {
            // The access of the variable is added to that of the instruction and does not replace
            // it. Once the deref is gone, the variable's bits could no longer be found from here.
            EXPECT_EQ(nir_intrinsic_access(in), (uint32_t)(ACCESS_NON_UNIFORM | ACCESS_COHERENT))
               << name;
            EXPECT_EQ(nir_intrinsic_format(in), own_format ? own_format : 9u) << name;
            EXPECT_EQ(in->src[0].value, handle) << name;
            // The old source has to be unlinked as well as overwritten, otherwise the cast would
            // still list a use by an instruction that no longer reads it.
            EXPECT_FALSE(nir_value_has_uses(&cast->def)) << name;
         } else {
            // A refusal has to come before any change: neither access nor format may have been
            // merged, and the source is still the cast.
            EXPECT_EQ(nir_intrinsic_access(in), (uint32_t)ACCESS_NON_UNIFORM) << name;
            EXPECT_EQ(nir_intrinsic_format(in), own_format) << name;
            EXPECT_EQ(in->src[0].value, &cast->def) << name;
         }
         // An empty string means that no error was found. Instructions from earlier rows stay in
         // the shader, so every pass checks them again.
         EXPECT_EQ(validate(), "") << name;
      }
   }

   // A detached instruction whose source is not a deref: only the family and the source
   // change, and no use is linked.
   nir_intrinsic_insn *loose = nir_intrinsic_alloc(shader, nir_intrinsic_image_deref_size);
   // The source is a plain constant, so there is no variable to take access from, and the access
   // stays 0.
   loose->src[0].value = s;
   const uint32_t uses = nir_value_use_count(handle);
   EXPECT_TRUE(nir_intrinsic_rewrite_image_deref(loose, handle, NIR_IMAGE_FAMILY_HEAP));
   EXPECT_EQ(loose->intrinsic, nir_intrinsic_image_heap_size);
   EXPECT_EQ(loose->src[0].value, handle);
   EXPECT_EQ(nir_intrinsic_access(loose), 0u);
   EXPECT_EQ(nir_value_use_count(handle), uses);
   nir_instr_free_storage(&loose->insn);
}

} // namespace
