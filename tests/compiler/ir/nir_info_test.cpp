// The information helpers over opcodes, intrinsics, texture instructions and shaders.
#include <gtest/gtest.h>

#include "compiler/ir/nir_info.h"
#include "nir_test_util.h"

namespace {

TEST(NirInfoTables, ConversionOpcodes)
{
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
   const uint32_t atomics[] = {nir_op_iadd, nir_op_isub, nir_op_imin, nir_op_umin, nir_op_imax,
                               nir_op_umax, nir_op_iand, nir_op_ior,  nir_op_ixor, NIR_OP_NONE,
                               nir_op_fadd, nir_op_fmin, nir_op_fmax, NIR_OP_NONE, NIR_OP_NONE};
   for (unsigned i = 0; i < 15; i++)
      EXPECT_EQ(nir_atomic_op_alu_opcode(i), atomics[i]) << i;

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
      EXPECT_EQ(nir_type_code_base_kind(r.code), r.back) << r.kind;
   }
   EXPECT_EQ(nir_type_code_base_kind(nir_type_float), GLSL_TYPE_FLOAT16);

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
      if (r.can) {
         EXPECT_EQ(nir_comp_mask_reinterpret(r.mask, r.from, r.to), r.result);
      }
   }
}

TEST(NirInfoTables, SystemValueSlots)
{
   EXPECT_EQ(nir_system_value_load_op(SYSTEM_VALUE_INSTANCE_INDEX), NIR_INTRINSIC_NONE);
   EXPECT_EQ(nir_system_value_load_op(107), NIR_INTRINSIC_NONE);
   EXPECT_EQ(nir_system_value_load_op(SYSTEM_VALUE_LOCAL_INVOCATION_ID),
             (uint32_t)nir_intrinsic_load_local_invocation_id);
   EXPECT_EQ(nir_intrinsic_system_value_slot(NIR_INTRINSIC_FIRST_SYSTEM_VALUE_LOAD - 1),
             SYSTEM_VALUE_COUNT);
   EXPECT_EQ(nir_intrinsic_system_value_slot(nir_intrinsic_load_deref), SYSTEM_VALUE_COUNT);
   EXPECT_EQ(nir_intrinsic_system_value_slot(nir_intrinsic_load_local_invocation_id),
             (uint32_t)SYSTEM_VALUE_LOCAL_INVOCATION_ID);
   EXPECT_EQ(nir_intrinsic_system_value_slot(nir_intrinsic_load_barycentric_model),
             (uint32_t)SYSTEM_VALUE_BARYCENTRIC_PULL_MODEL);
   // Every load maps back to its value.
   for (unsigned v = 0; v < SYSTEM_VALUE_COUNT; v++) {
      if (nir_system_value_load_op(v) != NIR_INTRINSIC_NONE) {
         EXPECT_EQ(nir_intrinsic_system_value_slot(nir_system_value_load_op(v)), v) << v;
      }
   }
}

using NirHelpers = NirTest;

TEST_F(NirHelpers, TextureQueries)
{
   nir_tex_insn *tex = nir_tex_alloc(shader, 2);
   tex->src[0].src_type = nir_tex_src_coord;
   tex->src[1].src_type = nir_tex_src_lod;
   tex->coord_components = 3;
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
      tex->is_shadow = r.shadow;
      tex->is_new_style_shadow = r.new_shadow;
      EXPECT_EQ(nir_tex_instr_result_size(tex), r.size);
      EXPECT_EQ(nir_tex_op_wants_sampler(tex), r.sampler);
      EXPECT_EQ(nir_tex_op_is_info_query(tex), r.info);
      EXPECT_EQ(nir_tex_uses_implicit_derivatives(tex), r.implicit);
      EXPECT_EQ(nir_tex_src_value_type(tex, 0), r.coord);
      EXPECT_EQ(nir_tex_src_value_type(tex, 1), r.lod);
   }
   tex->op = nir_texop_tg4;
   EXPECT_FALSE(nir_tex_has_explicit_gather_offsets(tex));
   EXPECT_FALSE(nir_tex_uses_implicit_derivatives(tex));
   tex->tex_flags = NIR_TEX_GATHER_IMPLICIT_LOD;
   EXPECT_TRUE(nir_tex_uses_implicit_derivatives(tex));
   tex->tg4_offsets[3][1] = -1;
   EXPECT_TRUE(nir_tex_has_explicit_gather_offsets(tex));
   tex->is_array = true;
   tex->src[1].src_type = nir_tex_src_offset;
   EXPECT_EQ(nir_tex_src_component_count(tex, 0), 3u);
   EXPECT_EQ(nir_tex_src_component_count(tex, 1), 2u);
   tex->src[1].src_type = nir_tex_src_ddx;
   EXPECT_EQ(nir_tex_src_component_count(tex, 1), 2u);
   tex->tex_flags |= NIR_TEX_ARRAY_IS_LOWERED_CUBE;
   EXPECT_EQ(nir_tex_src_component_count(tex, 1), 3u);
   tex->src[1].src_type = nir_tex_src_texture_handle;
   EXPECT_EQ(nir_tex_src_component_count(tex, 1), 0u);
   EXPECT_EQ(nir_tex_src_value_type(tex, 1), nir_type_uint);
   tex->src[1].src_type = nir_tex_src_ms_mcs_korva;
   EXPECT_EQ(nir_tex_src_component_count(tex, 1), 4u);
   nir_instr_free_storage(&tex->insn);
}

TEST_F(NirHelpers, IntrinsicReorderAndSpeculation)
{
   nir_bblock *b = entry();
   nir_value *addr = imm(b, 0, 32);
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
   EXPECT_TRUE(nir_intrinsic_may_reorder(ubo));
   EXPECT_FALSE(nir_intrinsic_may_reorder(ssbo));
   EXPECT_FALSE(nir_intrinsic_may_reorder(ballot));
   EXPECT_TRUE(nir_intrinsic_may_reorder(push));
   nir_intrinsic_set_access(ssbo, ACCESS_CAN_REORDER);
   EXPECT_TRUE(nir_intrinsic_may_reorder(ssbo));
   nir_intrinsic_set_access(ubo, ACCESS_VOLATILE | ACCESS_CAN_REORDER);
   EXPECT_FALSE(nir_intrinsic_may_reorder(ubo));
   // Speculation needs the access bit where there is an access index.
   nir_intrinsic_set_access(ubo, 0);
   EXPECT_FALSE(nir_instr_speculation_safe(&ubo->insn));
   nir_intrinsic_set_access(ubo, ACCESS_CAN_SPECULATE);
   EXPECT_TRUE(nir_instr_speculation_safe(&ubo->insn));
   nir_intrinsic_set_access(ssbo, ACCESS_CAN_REORDER | ACCESS_CAN_SPECULATE);
   EXPECT_TRUE(nir_instr_speculation_safe(&ssbo->insn));
   EXPECT_TRUE(nir_instr_speculation_safe(&push->insn));
   EXPECT_FALSE(nir_instr_speculation_safe(&ballot->insn));
   EXPECT_TRUE(nir_instr_speculation_safe(nir_value_producer(addr)));

   // load_deref decides by the modes of its deref, or by the system value's own load.
   struct deref_row {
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
   EXPECT_EQ(nir_intrinsic_result_components(ubo), 1u);
   EXPECT_EQ(nir_intrinsic_result_components(make(nir_intrinsic_load_frag_coord)), 4u);
}

TEST_F(NirHelpers, ValuesWalksAndShaderHelpers)
{
   nir_bblock *b = entry();
   nir_value *a = imm(b, 1), *c = imm(b, 3);
   nir_value *v2 = imm(b, 2, 32, 2);
   nir_alu_insn *mov = alu(b, nir_op_mov, {v2});
   mov->def.num_components = 1;
   mov->src[0].swizzle[0] = 1;
   nir_alu_insn *vec = alu_detached(nir_op_vec3, {a, &mov->def, c});
   nir_instr_place_at_cursor(nir_insert_after_block, b, &vec->insn);
   const nir_scalar_ref s = nir_scalar_follow_copies(&vec->def, 1);
   EXPECT_EQ(s.value, v2);
   EXPECT_EQ(s.component, 1u);
   EXPECT_TRUE(nir_value_derives_from_constants(&vec->def));
   EXPECT_NE(nir_value_constant_slots(a), nullptr);
   EXPECT_EQ(nir_value_constant_slots(&vec->def), nullptr);

   nir_loop_node *loop = add_loop(b);
   nir_bblock *head = nir_first_block_of(&loop->body);
   EXPECT_TRUE(nir_loop_header_has_back_edge(loop));
   EXPECT_EQ(nir_cf_node_walk_next(&loop->cf), nir_block_after_node(&loop->cf));
   EXPECT_EQ(nir_cf_node_walk_prev(&loop->cf), b);
   EXPECT_FALSE(nir_block_not_trivial_list_end(head));
   alu(head, nir_op_iadd, {a, c});
   EXPECT_TRUE(nir_block_not_trivial_list_end(head));
   jump(head, nir_jump_break);
   EXPECT_FALSE(nir_loop_header_has_back_edge(loop));
   EXPECT_TRUE(nir_block_not_trivial_list_end(b));

   nir_shader_make_variable(shader, nir_var_mem_ssbo, glsl_float_type(), "s0");
   nir_shader_make_variable(shader, nir_var_mem_ubo, glsl_float_type(), "u0");
   nir_variable *s1 = nir_shader_make_variable(shader, nir_var_mem_ssbo, glsl_float_type(), "s1");
   EXPECT_EQ(nir_shader_number_vars(shader, nir_var_mem_ssbo), 2u);
   EXPECT_EQ(s1->index, 1u);
   nir_impl_make_local_var(impl, glsl_float_type(), "l0");
   EXPECT_EQ(nir_impl_index_locals(impl), 1u);
   nir_value_producer(a)->pass_flags = 7;
   nir_shader_zero_pass_flags(shader);
   EXPECT_EQ(nir_value_producer(a)->pass_flags, 0);
   nir_shader_add_function(shader, "helper");
   nir_func_record *pre = nir_shader_add_function(shader, "pre");
   pre->is_preamble = 1;
   nir_shader_remove_non_entry_functions(shader);
   EXPECT_EQ(nir_seq_list_length(&shader->functions), 2u);
   shader->info.workgroup_size[0] = 8;
   shader->info.workgroup_size[1] = 4;
   shader->info.workgroup_size[2] = 2;
   EXPECT_EQ(nir_shader_workgroup_invocations(shader), 64u);
   EXPECT_FALSE(nir_shader_supports_derivatives(shader));
   shader->info.flags = 1;
   EXPECT_TRUE(nir_shader_supports_derivatives(shader));
   shader->info.stage = ZORN_SHADER_VERTEX;
   EXPECT_FALSE(nir_shader_supports_derivatives(shader));
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   EXPECT_TRUE(nir_shader_supports_derivatives(shader));

   nir_intrinsic_insn *img = nir_intrinsic_alloc(shader, nir_intrinsic_image_deref_load);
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

} // namespace
