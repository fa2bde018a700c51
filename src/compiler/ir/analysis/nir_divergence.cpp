/*
 * Decides whether invocations running together may see different results for a value, and records
 * this on values, blocks and loops. One walk follows the structured control flow: instructions are
 * judged from their operands, phis by the if or loop they belong to. The walk state is copied into
 * branches and loop bodies, and chosen flags are merged back. Loop bodies are walked until no
 * header phi changes; the first pass clears old bits, and later passes can turn a value divergent
 * but not uniform again. Values that leave a loop in different iterations get a separate test at
 * their use.
 */
#include "compiler/ir/analysis/nir_divergence.h"

#include "compiler/ir/nir_info.h"
#include "compiler/ir/analysis/nir_metadata.h"

namespace {

// ---- The classes of intrinsics without options ------------------------------------------------

#define NIR_DIV_ALWAYS_UNIFORM(X) \
   X(cmat_length) X(load_aa_line_width) X(load_abort_buffer_address) X(load_abort_buffer_size) \
   X(load_base_global_invocation_id) X(load_base_instance) X(load_base_vertex) \
   X(load_base_workgroup_id) X(load_blend_const_color_a_float) \
   X(load_blend_const_color_aaaa8888_unorm) X(load_blend_const_color_b_float) \
   X(load_blend_const_color_g_float) X(load_blend_const_color_r_float) \
   X(load_blend_const_color_rgba) X(load_blend_const_color_rgba8888_unorm) \
   X(load_btd_global_arg_addr_korva) X(load_btd_local_arg_addr_korva) \
   X(load_btd_shader_type_korva) X(load_constant_base_ptr) X(load_draw_id) X(load_first_vertex) \
   X(load_frag_shading_rate_korva) X(load_fs_config_korva) X(load_fs_start_korva) \
   X(load_fs_z_c0_korva) X(load_fs_z_c_korva) X(load_indirect_address_korva) \
   X(load_is_indexed_draw) X(load_line_width) X(load_max_polygon_korva) X(load_msaa_rate_korva) \
   X(load_num_subgroups) X(load_num_vertices) X(load_num_workgroups) X(load_patch_vertices_in) \
   X(load_preamble) X(load_printf_buffer_address) X(load_printf_buffer_size) \
   X(load_rasterization_stream) X(load_ray_base_mem_addr_korva) X(load_ray_hw_stack_size_korva) \
   X(load_ray_launch_size) X(load_ray_num_dss_rt_stacks_korva) X(load_ray_query_global_korva) \
   X(load_reloc_const_korva) X(load_simd_width_korva) X(load_subgroup_size) \
   X(load_tcs_mem_attrib_stride) X(load_tess_config_korva) X(load_tess_level_inner_default) \
   X(load_tess_level_outer_default) X(load_user_clip_plane) X(load_viewport_offset) \
   X(load_viewport_scale) X(load_viewport_x_offset) X(load_viewport_x_scale) \
   X(load_viewport_y_offset) X(load_viewport_y_scale) X(load_viewport_z_offset) \
   X(load_viewport_z_scale) X(load_work_dim) X(load_workgroup_size) X(load_xfb_address) \
   X(test_fs_config_korva) X(unit_test_uniform_input)

// These count as divergent whatever their operands, the stage or the options. The three lists
// become case labels of one switch in nir_div_intrinsic_class_of, so a name placed in two of them
// does not compile.
#define NIR_DIV_ALWAYS_DIVERGENT(X) \
   X(addr_mode_is) X(alpha_to_coverage) X(atomic_counter_add) X(atomic_counter_add_deref) \
   X(atomic_counter_and) X(atomic_counter_and_deref) X(atomic_counter_comp_swap) \
   X(atomic_counter_comp_swap_deref) X(atomic_counter_exchange) X(atomic_counter_exchange_deref) \
   X(atomic_counter_inc) X(atomic_counter_inc_deref) X(atomic_counter_max) \
   X(atomic_counter_max_deref) X(atomic_counter_min) X(atomic_counter_min_deref) \
   X(atomic_counter_or) X(atomic_counter_or_deref) X(atomic_counter_post_dec) \
   X(atomic_counter_post_dec_deref) X(atomic_counter_pre_dec) X(atomic_counter_pre_dec_deref) \
   X(atomic_counter_xor) X(atomic_counter_xor_deref) X(ballot_bit_count_exclusive) \
   X(ballot_bit_count_inclusive) X(bindless_image_atomic) X(bindless_image_atomic_swap) \
   X(bindless_image_format) X(bindless_image_load_raw_korva) X(bindless_image_order) \
   X(cmat_extract) X(convert_cmat_korva) X(deref_atomic) X(deref_atomic_swap) \
   X(deref_implicit_array_length) X(deref_mode_is) X(deref_texture_src) X(dpas_korva) X(elect) \
   X(exclusive_scan) X(finalize_incoming_node_payload) X(global_atomic) X(global_atomic_2x32) \
   X(global_atomic_swap) X(global_atomic_swap_2x32) X(image_atomic) X(image_atomic_swap) \
   X(image_deref_atomic) X(image_deref_atomic_swap) X(image_deref_format) \
   X(image_deref_load_raw_korva) X(image_deref_order) X(image_format) X(image_heap_atomic) \
   X(image_heap_atomic_swap) X(image_heap_format) X(image_heap_load_raw_korva) \
   X(image_heap_order) X(image_order) X(interp_deref_at_centroid) X(interp_deref_at_offset) \
   X(interp_deref_at_sample) X(interp_deref_at_vertex) X(inverse_ballot) X(is_helper_invocation) \
   X(is_null_descriptor) X(load_barycentric_at_offset) X(load_barycentric_at_sample) \
   X(load_barycentric_centroid) X(load_barycentric_coord_at_offset) \
   X(load_barycentric_coord_at_sample) X(load_barycentric_coord_centroid) \
   X(load_barycentric_coord_pixel) X(load_barycentric_coord_sample) X(load_barycentric_model) \
   X(load_barycentric_pixel) X(load_barycentric_sample) X(load_btd_resume_sbt_addr_korva) \
   X(load_btd_stack_id_korva) X(load_callable_sbt_addr_korva) X(load_callable_sbt_stride_korva) \
   X(load_clip_z_coeff) X(load_coalesced_input_count) X(load_coverage_mask_korva) \
   X(load_cull_mask) X(load_deref_block_korva) X(load_dispatch_mask_korva) X(load_flat_mask) \
   X(load_frag_coord) X(load_frag_coord_w) X(load_frag_coord_w_rcp) X(load_frag_coord_xy) \
   X(load_frag_coord_z) X(load_frag_invocation_count) X(load_frag_size) X(load_fully_covered) \
   X(load_global_base_ptr) X(load_global_block_korva) X(load_global_invocation_id) \
   X(load_global_invocation_index) X(load_global_size) X(load_helper_invocation) \
   X(load_input_attachment_coord) X(load_interpolated_input) X(load_invocation_id) \
   X(load_leaf_opaque_korva) X(load_leaf_procedural_korva) X(load_line_coord) \
   X(load_local_invocation_id) X(load_local_invocation_index) \
   X(load_local_invocation_index_korva) X(load_mesh_view_count) X(load_mesh_view_indices) \
   X(load_pixel_coord) X(load_pixel_coord_korva) X(load_pixel_local) X(load_point_coord) \
   X(load_point_coord_maybe_flipped) X(load_provoking_last) X(load_ray_flags) \
   X(load_ray_geometry_index) X(load_ray_hit_kind) X(load_ray_hit_sbt_addr_korva) \
   X(load_ray_hit_sbt_stride_korva) X(load_ray_instance_custom_index) X(load_ray_launch_id) \
   X(load_ray_miss_sbt_addr_korva) X(load_ray_miss_sbt_stride_korva) \
   X(load_ray_object_direction) X(load_ray_object_origin) X(load_ray_object_to_world) \
   X(load_ray_sw_stack_size_korva) X(load_ray_t_max) X(load_ray_t_min) \
   X(load_ray_triangle_vertex_positions) X(load_ray_world_direction) X(load_ray_world_origin) \
   X(load_ray_world_to_object) X(load_sample_id) X(load_sample_mask) X(load_sample_mask_in) \
   X(load_sample_pos) X(load_sample_pos_or_center) X(load_sampler_lod_parameters) \
   X(load_scratch) X(load_scratch_base_ptr) X(load_scratch_korva) X(load_shader_index) \
   X(load_shared_base_ptr) X(load_shared_block_korva) X(load_ssbo_block_korva) X(load_stack) \
   X(load_subgroup_eq_mask) X(load_subgroup_ge_mask) X(load_subgroup_gt_mask) \
   X(load_subgroup_invocation) X(load_subgroup_le_mask) X(load_subgroup_lt_mask) \
   X(load_tess_coord) X(load_tess_coord_xy) X(load_topology_id_korva) \
   X(load_urb_input_handle_indexed_korva) X(load_urb_output_handle_korva) X(load_vertex_id) \
   X(load_vertex_id_zero_base) X(load_xfb_index_buffer) X(load_xfb_size) X(parallel_copy) \
   X(printf) X(report_ray_intersection) X(rq_load) X(rq_proceed) X(shared_atomic) \
   X(shared_atomic_swap) X(ssbo_atomic) X(ssbo_atomic_swap) X(task_payload_atomic) \
   X(task_payload_atomic_swap) X(unit_test_divergent_input)

// load_push_constant is here rather than always uniform: an offset that differs between
// invocations reads different constants.
#define NIR_DIV_ANY_SOURCE(X) \
   X(atomic_counter_read) X(atomic_counter_read_deref) X(ballot_bit_count_reduce) \
   X(ballot_bitfield_extract) X(ballot_find_lsb) X(ballot_find_msb) X(bindless_image_levels) \
   X(bindless_image_samples) X(bindless_image_size) X(convert_alu_types) X(ddx) X(ddx_coarse) \
   X(ddx_fine) X(ddy) X(ddy_coarse) X(ddy_fine) X(get_ubo_size) X(image_deref_levels) \
   X(image_deref_load_param_korva) X(image_deref_samples) X(image_deref_size) \
   X(image_heap_levels) X(image_heap_load_param_korva) X(image_heap_samples) X(image_heap_size) \
   X(image_levels) X(image_load_raw_korva) X(image_samples) X(image_size) \
   X(is_sparse_texels_resident) X(load_attribute_payload_korva) X(load_buffer_ptr_deref) X(load_push_constant) \
   X(load_constant) X(load_global_bounded) X(load_global_constant) \
   X(load_global_constant_bounded) X(load_global_constant_offset) X(load_heap_descriptor) \
   X(load_inline_data_korva) X(load_kernel_input) X(load_per_primitive_output) X(load_reg) \
   X(load_reg_indirect) X(load_resource_heap_data) X(load_sample_pos_from_id) \
   X(load_ssbo_address) X(load_task_payload) X(load_texture_scale) X(load_uniform) \
   X(load_urb_lsc_korva) X(load_urb_vec4_korva) X(load_vulkan_descriptor) X(quad_broadcast) \
   X(quad_swap_diagonal) X(quad_swap_horizontal) X(quad_swap_vertical) X(quad_vote_all) \
   X(quad_vote_any) X(resource_korva) X(rotate) X(shuffle_down) X(shuffle_down_korva) \
   X(shuffle_up) X(shuffle_up_korva) X(shuffle_xor) X(sparse_residency_code_and) \
   X(vulkan_resource_index) X(vulkan_resource_reindex)

// With either option set, a value that is equal within one subgroup is not yet uniform, because
// invocations beyond that subgroup are compared too. Rules for subgroup-wide results therefore
// return this directly.
bool scope_bits(const nir_div_walk_state *s)
{
   return s->options & (nir_div_across_vertices | nir_div_workgroup_scope);
}

// Gives null for a block outside all loops. Ifs on the way up are passed over.
nir_loop_node *innermost_loop(const nir_bblock *block)
{
   for (nir_cf_item *p = block->cf.parent; p; p = p->parent)
      if (p->kind == nir_cf_loop)
         return nir_cf_as_loop(p);
   return nullptr;
}

// The list must not be empty and must start with a block, since the first link is converted
// without a check.
nir_bblock *first_block(nir_seq_list *list)
{
   return nir_cf_as_block(nir_cf_from_link(nir_seq_list_first(list)));
}

nir_bblock *operand_block(const nir_operand *op)
{
   return nir_operand_use_block(op);
}

// Step 2: an operand as the walk tests it.
bool src_div(const nir_div_walk_state *s, const nir_operand *op)
{
   // An operand without a value adds no difference between invocations.
   if (!op->value)
      return false;
   if (op->value->divergent)
      return true;
   // The value itself is uniform, but it may come out of a loop that invocations left in different
   // iterations. That test climbs the control-flow tree, so it is skipped until the walk has met a
   // loop with a divergent break.
   return s->watch_loop_exits && nir_def_divergent_at_block(op->value, operand_block(op));
}

bool is_undef_value(const nir_value *v)
{
   return nir_value_producer(v)->kind == nir_insn_undef;
}

bool uniform_var_mode(uint32_t mode)
{
   // Derefs of variables in these modes give every invocation the same pointer. What is stored
   // there may still differ, which the rules for the loads decide.
   return mode & (nir_var_uniform | nir_var_image | nir_var_mem_ubo | nir_var_mem_ssbo |
                  nir_var_mem_task_payload | nir_var_mem_shared | nir_var_mem_global);
}

uint32_t access_of(const nir_intrinsic_insn *in)
{
   // The presence test comes first so that the index is read just for intrinsics that carry one;
   // the others act as if no access flag were set.
   return nir_intrinsic_has_access(in) ? (uint32_t)nir_intrinsic_index_get(in, NIR_INTRINSIC_ACCESS)
                                       : 0;
}

// ---- Intrinsics with rules of their own ----------------------------------------------------------

bool racy(const nir_div_walk_state *s, const nir_intrinsic_insn *in)
{
   // Two invocations can load the same address at different moments and see different contents if
   // something writes in between. Memory marked non-writeable rules that out, so such a load stays
   // as uniform as its address.
   const uint32_t access = access_of(in);
   if (!(s->options & nir_div_racy_loads) || (access & ACCESS_NON_WRITEABLE))
      return false;
   // The shader-information record carries no Vulkan memory-model flag, so the exception for
   // it never applies.
   return true;
}

// Returns true for divergent. The class lookup settles most intrinsics, and the second switch
// handles those whose answer depends on stage, options, access flags or particular operands. It
// leaves the instruction unchanged; nir_div_visit_intrinsic stores the result.
bool intrinsic_rule(nir_div_walk_state *s, nir_intrinsic_insn *in, bool sysval_only)
{
   const uint32_t id = in->intrinsic;
   // With sysval_only the caller passes a zeroed instruction that has no operands, so the count is
   // forced to zero and both lambdas report uniform without touching in->src.
   const unsigned nsrc = sysval_only ? 0 : nir_intrinsic_table[id].num_srcs;
   auto src = [&](unsigned i) { return i < nsrc && src_div(s, &in->src[i]); };
   auto any_src = [&]() {
      for (unsigned i = 0; i < nsrc; i++)
         if (src(i))
            return true;
      return false;
   };
   // Without this flag, a divergent-looking resource handle is taken to be the same for all
   // invocations, so rules below combine the handle operand with it. Offsets and coordinates count
   // regardless.
   const bool non_uniform = access_of(in) & ACCESS_NON_UNIFORM;
   const uint32_t o = s->options;
   const uint32_t stage = s->stage;
   switch (nir_div_intrinsic_class_of(id)) {
   case nir_div_class_uniform: return false;
   case nir_div_class_divergent: return true;
   case nir_div_class_any_source: return any_src();
   case nir_div_class_no_result: return false;
   case nir_div_class_rule: break;
   }
   switch (id) {
   case nir_intrinsic_first_invocation:
   case nir_intrinsic_last_invocation:
   case nir_intrinsic_load_core_id:
   case nir_intrinsic_load_subgroup_id:
   case nir_intrinsic_shader_clock:
   case nir_intrinsic_ballot:
   case nir_intrinsic_ballot_relaxed:
   case nir_intrinsic_vote_all:
   case nir_intrinsic_vote_any:
   case nir_intrinsic_vote_feq:
   // Each of these gives one answer for a whole subgroup, so it can differ just when the
   // comparison reaches beyond one.
   case nir_intrinsic_vote_ieq: return scope_bits(s);
   case nir_intrinsic_as_uniform:
   // The subgroup shares the value of one chosen invocation. Across subgroups the chosen values
   // can differ, but not if the source was uniform to begin with.
   case nir_intrinsic_read_first_invocation: return scope_bits(s) && src(0);
   case nir_intrinsic_read_invocation: return scope_bits(s) && (src(0) || src(1));
   case nir_intrinsic_shuffle:
   // One uniform operand is enough: uniform data reads the same from any invocation, and a uniform
   // index makes all of them read from the same one.
   case nir_intrinsic_shuffle_korva: return src(0) && src(1);
   case nir_intrinsic_inclusive_scan:
   case nir_intrinsic_reduce: {
      // A cluster size of 0 means the whole subgroup, which leaves one shared result even for a
      // divergent source. The id is tested first, so a scan is not asked for a cluster size.
      if (id == nir_intrinsic_reduce && nir_intrinsic_cluster_size(in) == 0)
         return scope_bits(s);
      const uint32_t op = nir_intrinsic_reduction_op(in);
      // For these operations, combining a value with itself gives the value back, so a uniform
      // source stays uniform however many invocations take part. An inclusive umax scan over 5, 5,
      // 5 gives 5, 5, 5, while an iadd scan over 1, 1, 1 gives 1, 2, 3 and must count as
      // divergent.
      const bool idempotent = op == nir_op_umax || op == nir_op_umin || op == nir_op_imax ||
                              op == nir_op_imin || op == nir_op_fmax || op == nir_op_fmin ||
                              op == nir_op_iand || op == nir_op_ior;
      return src(0) || scope_bits(s) || !idempotent;
   }
   // Here the answer is stored on the declaration itself instead of being derived.
   case nir_intrinsic_decl_reg: return nir_intrinsic_divergent(in) != 0;
   case nir_intrinsic_load_param: {
      const nir_func_record *fn = s->impl->function;
      const uint32_t idx = nir_intrinsic_param_idx(in);
      // A parameter is uniform just when its function says so. A missing function record or an
      // index past the parameter list falls back to divergent, and the range test has to come
      // before the array access.
      return !(fn && idx < fn->num_params && fn->params[idx].is_uniform);
   }
   case nir_intrinsic_deref_buffer_array_length:
   case nir_intrinsic_get_ssbo_size:
   case nir_intrinsic_load_push_data_korva: return src(0) && non_uniform;
   case nir_intrinsic_load_ubo:
   // Operand 1 matters by itself, whereas a divergent operand 0 matters just for accesses marked
   // non-uniform.
   case nir_intrinsic_load_ubo_vec4: return src(1) || (src(0) && non_uniform);
   case nir_intrinsic_load_ssbo:
   case nir_intrinsic_load_ssbo_korva:
   case nir_intrinsic_image_samples_identical:
   case nir_intrinsic_image_deref_samples_identical:
   case nir_intrinsic_image_heap_samples_identical:
   case nir_intrinsic_bindless_image_samples_identical:
      return src(1) || (src(0) && non_uniform) || racy(s, in);
   case nir_intrinsic_image_load:
   case nir_intrinsic_image_sparse_load:
   case nir_intrinsic_image_deref_load:
   case nir_intrinsic_image_deref_sparse_load:
   case nir_intrinsic_image_heap_load:
   case nir_intrinsic_image_heap_sparse_load:
   case nir_intrinsic_bindless_image_load:
   case nir_intrinsic_bindless_image_sparse_load:
   case nir_intrinsic_image_texel_address:
   case nir_intrinsic_image_deref_texel_address:
   case nir_intrinsic_image_heap_texel_address:
   case nir_intrinsic_bindless_image_texel_address: {
      // Operand 0 is the image and depends on the non-uniform flag; every later operand makes the
      // result divergent by itself.
      bool d = src(0) && non_uniform;
      for (unsigned i = 1; i < nsrc; i++)
         d |= src(i);
      // A texel address is computed without reading the texel, so a concurrent write cannot change
      // it and the racy-load rule is left out.
      const bool texel_address = id == nir_intrinsic_image_texel_address ||
                                 id == nir_intrinsic_image_deref_texel_address ||
                                 id == nir_intrinsic_image_heap_texel_address ||
                                 id == nir_intrinsic_bindless_image_texel_address;
      return d || (!texel_address && racy(s, in));
   }
   case nir_intrinsic_load_deref:
   case nir_intrinsic_load_global:
   case nir_intrinsic_load_global_2x32: return src(0) || racy(s, in);
   case nir_intrinsic_load_shared:
   // The option bit is tested directly, without the non-writeable exception that racy grants to
   // other loads.
   case nir_intrinsic_load_shader_indirect_data_korva: return src(0) || (o & nir_div_racy_loads);
   case nir_intrinsic_load_global_constant_uniform_block_korva:
   case nir_intrinsic_load_shared_uniform_block_korva:
   case nir_intrinsic_load_ssbo_uniform_block_korva:
   case nir_intrinsic_load_ubo_uniform_block_korva:
      // Under neither option do the operands matter: the loaded block counts as uniform even if an
      // address operand is marked divergent.
      return (o & (nir_div_cs_many_workgroups | nir_div_workgroup_scope)) && any_src();
   case nir_intrinsic_load_workgroup_id:
   case nir_intrinsic_load_workgroup_index:
      // Outside compute, or when a subgroup is not said to span several workgroups, the whole
      // group shares one workgroup and so one id.
      return stage == ZORN_SHADER_COMPUTE && (o & nir_div_cs_many_workgroups);
   case nir_intrinsic_load_front_face:
   case nir_intrinsic_load_front_face_fsign:
   case nir_intrinsic_load_layer_id: return !(o & nir_div_fs_one_primitive);
   case nir_intrinsic_load_view_index:
      return !((o & nir_div_uniform_view_index) || (stage == 4 && (o & nir_div_fs_one_primitive)));
   case nir_intrinsic_load_frag_shading_rate: return !(o & nir_div_uniform_shading_rate);
   case nir_intrinsic_load_shader_record_ptr: return !(o & nir_div_uniform_record_ptr);
   // Unlike most options, this one makes a value uniform: the vertices then being compared belong
   // to the same instance.
   case nir_intrinsic_load_instance_id: return !(o & nir_div_across_vertices);
   case nir_intrinsic_load_primitive_id:
      // The option that promises a single primitive or patch depends on the stage, and a stage
      // without such an option is divergent.
      switch (stage) {
      case 0:
      case 3: return !(o & nir_div_across_vertices);
      case 1: return !(o & (nir_div_tcs_one_patch | nir_div_across_vertices));
      case 2: return !(o & (nir_div_tes_one_patch | nir_div_across_vertices));
      case 4: return !(o & nir_div_fs_one_primitive);
      default: return true;
      }
   case nir_intrinsic_load_tess_level_inner:
   case nir_intrinsic_load_tess_level_outer:
      return stage == 1 ? !(o & nir_div_tcs_one_patch) : !(o & nir_div_tes_one_patch);
   case nir_intrinsic_load_input:
   case nir_intrinsic_load_per_primitive_input:
      if (stage == 4)
         return !(o & nir_div_fs_one_primitive) || src(0);
      if (stage == 2) {
         // When vertices of the same primitive are compared, they read the same patch input, so
         // this is answered before the patch option and the operand are looked at.
         if (o & nir_div_across_vertices)
            return false;
         return !(o & nir_div_tes_one_patch) || src(0);
      }
      return true;
   case nir_intrinsic_load_per_vertex_input:
      // Uniform needs both the one-patch option and uniform operands; in any other stage each
      // invocation may read its own vertex.
      return stage == 2 && (o & nir_div_tes_one_patch) ? src(0) || src(1) : true;
   case nir_intrinsic_load_per_vertex_output:
   case nir_intrinsic_load_per_view_output:
      return src(0) || src(1) || (stage == 1 && !(o & nir_div_tcs_one_patch));
   case nir_intrinsic_load_output:
      if (stage == 1)
         return !(o & nir_div_tcs_one_patch) || src(0);
      if (stage == 6 || stage == 7)
         return src(0);
      return true; // fragment, and stages where it is not expected
   case nir_intrinsic_load_input_vertex: return !(o & nir_div_fs_one_primitive) || src(1);
   case nir_intrinsic_load_fs_input_interp_deltas:
      return !(o & nir_div_fs_one_primitive) || src(0);
   case nir_intrinsic_load_urb_input_handle_korva: return stage != 2;
   default:
      // Intrinsics of other back ends: divergent, which is always safe.
      return true;
   }
}

// ---- Derefs and textures -----------------------------------------------------------------------------

bool var_deref_divergent(nir_div_walk_state *s, const nir_variable *var)
{
   // Answers for the pointer to a variable. For inputs, outputs and system values the answer
   // already reflects the contents, because the later load adds little more than the divergence of
   // its deref.
   const uint32_t mode = nir_var_mode(&var->data);
   if (uniform_var_mode(mode))
      return false;
   if (mode == nir_var_system_value) {
      const uint32_t op = nir_system_value_load_op((uint32_t)var->data.location);
      if (op == NIR_INTRINSIC_NONE)
         return true;
      nir_intrinsic_insn fake = {};
      fake.intrinsic = op;
      return intrinsic_rule(s, &fake, true);
   }
   const bool patch = var->data.mode_word & NIR_VAR_PATCH;
   // Even with a single primitive per group, interpolated inputs vary from fragment to fragment.
   // The input stays uniform just when the field extracted from the qualifiers equals 2.
   if (s->stage == 4 && mode == nir_var_shader_in && (s->options & nir_div_fs_one_primitive))
      return ((var->data.qualifiers & NIR_VAR_INTERP_MASK) >> NIR_VAR_INTERP_SHIFT) != 2;
   // With one patch per group, per-patch variables are shared by the group, while per-vertex ones
   // can still differ.
   if ((s->stage == 1 && mode == nir_var_shader_out && (s->options & nir_div_tcs_one_patch)) ||
       (s->stage == 2 && mode == nir_var_shader_in && (s->options & nir_div_tes_one_patch)))
      return !patch;
   return true;
}

bool deref_divergent(nir_div_walk_state *s, nir_deref_insn *d)
{
   switch (d->deref_type) {
   case nir_deref_type_var: return var_deref_divergent(s, d->var);
   case nir_deref_type_array:
   // An element pointer differs if either the index or the base does. Other steps, handled by the
   // default case, select the same member for everyone and so inherit from the parent alone.
   case nir_deref_type_ptr_as_array: return src_div(s, &d->arr.index) || src_div(s, &d->parent);
   case nir_deref_type_cast: {
      const uint32_t uniform_modes = nir_var_uniform | nir_var_image | nir_var_mem_ubo |
                                     nir_var_mem_ssbo | nir_var_mem_task_payload |
                                     nir_var_mem_shared | nir_var_mem_global;
      // Every mode the cast may have must be in the uniform set. A cast that may be ssbo or
      // shader_in keeps its shader_in bit after the masking and counts as divergent, and so does
      // one with no modes at all.
      if (d->modes && !(d->modes & ~uniform_modes))
         return src_div(s, &d->parent);
      return true;
   }
   default: return src_div(s, &d->parent);
   }
}

bool tex_divergent(nir_div_walk_state *s, nir_tex_insn *tex)
{
   // Residency queries are uniform whatever their operands, and this early return also leaves
   // offset_divergent as it was.
   if (tex->op == nir_texop_sparse_residency_korva ||
       tex->op == nir_texop_sparse_residency_txf_korva)
      return false;
   bool d = false;
   for (unsigned i = 0; i < tex->num_srcs; i++) {
      const bool v = src_div(s, &tex->src[i].src);
      switch (tex->src[i].src_type) {
      case nir_tex_src_texture_deref:
      case nir_tex_src_texture_offset:
      case nir_tex_src_texture_handle:
      // A divergent texture or sampler counts just when the instruction is flagged non-uniform for
      // that kind; the two flags are independent.
      case nir_tex_src_texture_2_deref: d |= v && tex->texture_non_uniform; break;
      case nir_tex_src_sampler_deref:
      case nir_tex_src_sampler_offset:
      case nir_tex_src_sampler_handle:
      case nir_tex_src_sampler_2_deref: d |= v && tex->sampler_non_uniform; break;
      case nir_tex_src_offset:
         // Stored on the instruction as well, so a reader can tell a divergent offset apart from
         // other causes of divergence.
         tex->offset_divergent = v;
         d |= v;
         break;
      default: d |= v; break;
      }
   }
   // If helper invocations are skipped they do not get the fetched result, so they can differ from
   // the rest even when all operands are uniform.
   return d || (tex->tex_flags & NIR_TEX_SKIP_HELPERS);
}

// ---- The walk ------------------------------------------------------------------------------------

void visit_list(nir_seq_list *list, nir_div_walk_state *s);

// Tells whether the result is the same in each iteration of the innermost loop. It is asked in the
// first pass alone, since it does not depend on divergence. Operands defined earlier in the body
// already have their bit, and header phis were cleared before the body is walked.
bool first_pass_invariance(nir_div_walk_state *s, nir_insn *i)
{
   if (!s->loop)
      return false;
   // With no second iteration, nothing can change between iterations.
   if (s->loop_runs_once)
      return true;
   switch (i->kind) {
   case nir_insn_alu:
   case nir_insn_deref:
   case nir_insn_tex: return nir_instr_srcs_loop_invariant(i, s->loop);
   case nir_insn_intrinsic:
      // Constant operands are not enough for an intrinsic: a load that may not be reordered can
      // return something else in the next iteration.
      return nir_intrinsic_may_reorder(nir_insn_as_intrinsic(i)) &&
             nir_instr_srcs_loop_invariant(i, s->loop);
   case nir_insn_load_const:
   case nir_insn_undef: return true;
   default: return false;
   }
}

void visit_block(nir_bblock *b, nir_div_walk_state *s)
{
   for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i)) {
      // A phi depends on how control reached the block, which visit_if and visit_loop know, so
      // they handle it.
      if (i->kind == nir_insn_phi)
         continue;
      nir_value *v = nir_instr_result(i);
      // Intrinsics without a result must not have their result bits written.
      if (i->kind == nir_insn_intrinsic &&
          !nir_intrinsic_table[nir_insn_as_intrinsic(i)->intrinsic].has_dest)
         v = nullptr;
      // Clears what an earlier run left behind. Kinds without a case below, such as constants and
      // undefs, keep this uniform default.
      if (s->first_pass && v) {
         v->divergent = 0;
         v->loop_invariant = first_pass_invariance(s, i);
      }
      switch (i->kind) {
      case nir_insn_alu: {
         nir_alu_insn *alu = nir_insn_as_alu(i);
         // In later passes a divergent result is final. Keeping it makes the bits change in one
         // direction, which lets the loop iteration end.
         if (!s->first_pass && alu->def.divergent)
            break;
         bool d = false;
         for (unsigned k = 0; k < nir_alu_op_table[alu->op].num_inputs; k++)
            d |= src_div(s, &alu->src[k].src);
         alu->def.divergent = d;
         break;
      }
      case nir_insn_deref: {
         nir_deref_insn *d = nir_insn_as_deref(i);
         if (s->first_pass || !d->def.divergent)
            d->def.divergent = deref_divergent(s, d);
         break;
      }
      case nir_insn_tex: {
         nir_tex_insn *t = nir_insn_as_tex(i);
         if (s->first_pass || !t->def.divergent)
            t->def.divergent = tex_divergent(s, t);
         break;
      }
      case nir_insn_intrinsic: nir_div_visit_intrinsic(nir_insn_as_intrinsic(i), s); break;
      case nir_insn_jump: {
         const uint32_t type = nir_insn_as_jump(i)->type;
         // A jump splits the invocations just when some of them are not here to take it. If
         // control flow is uniform, all of them jump together.
         if (type == nir_jump_break && s->cf_divergent)
            s->saw_divergent_break = true;
         if (type == nir_jump_continue && s->cf_divergent)
            s->saw_divergent_continue = true;
         break;
      }
      default: break;
      }
   }
   b->divergent = s->cf_divergent;
}

template <typename F>
void foreach_phi(nir_bblock *b, F f)
{
   // Phis stand at the start of a block, so the first other instruction ends the search.
   for (nir_insn *i = nir_block_first_insn(b); i && i->kind == nir_insn_phi; i = nir_insn_next(i))
      f(nir_insn_as_phi(i));
}

template <typename F>
void foreach_phi_src(nir_phi_insn *phi, F f)
{
   for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l))
      f(nir_link_owner<nir_phi_source>(l));
}

// Each source is tested at the predecessor it arrives from, not at the phi. For a phi after a loop
// that point lies inside the loop, so differing exit iterations do not show up here and visit_loop
// checks them separately.
bool any_src_divergent_from_pred(nir_phi_insn *phi)
{
   bool d = false;
   foreach_phi_src(phi, [&](nir_phi_source *src) {
      d |= nir_def_divergent_at_block(src->src.value, src->pred);
   });
   return d;
}

bool operand_loop_invariant(const nir_operand *op, const nir_loop_node *loop)
{
   const nir_value *v = op->value;
   if (!v)
      return true;
   const nir_bblock *vb = nir_value_producer(v)->block;
   const nir_bblock *head = first_block(const_cast<nir_seq_list *>(&loop->body));
   // Defined before the loop, hence fixed during it. This comparison needs valid block numbers,
   // which nir_impl_compute_divergence requests before the walk.
   if (vb->block_num < head->block_num)
      return true;
   // The stored bit refers to the innermost loop around the definition. A value from a nested loop
   // may be constant there and still change with each iteration of this one, so it is rejected.
   return v->loop_invariant && innermost_loop(vb) == loop;
}

void visit_if(nir_if_node *nif, nir_div_walk_state *s)
{
   const bool c = src_div(s, &nif->condition);
   // Each branch gets its own copy, so a divergent condition marks the branches without reaching
   // the code after the if, where the invocations meet again.
   nir_div_walk_state then_state = *s, else_state = *s;
   then_state.cf_divergent |= c;
   else_state.cf_divergent |= c;
   visit_list(&nif->then_list, &then_state);
   visit_list(&nif->else_list, &else_state);
   // The phi repeats its value across iterations when its sources do and the same branch is taken
   // each time, so the condition must be invariant too.
   const bool cond_inv = s->loop && operand_loop_invariant(&nif->condition, s->loop);
   nir_bblock *after = nir_cf_as_block(nir_cf_from_link(nir_seq_link_next(&nif->cf.link)));
   foreach_phi(after, [&](nir_phi_insn *phi) {
      if (s->first_pass) {
         phi->def.divergent = 0;
         phi->def.loop_invariant =
            cond_inv && s->loop && nir_instr_srcs_loop_invariant(&phi->insn, s->loop);
      } else if (phi->def.divergent) {
         return;
      }
      unsigned defined = 0;
      foreach_phi_src(phi, [&](nir_phi_source *src) { defined += !is_undef_value(src->src.value); });
      const bool skip_undef = (s->options & nir_div_phi_skip_undef) && phi->def.bit_size != 1;
      // A divergent condition makes invocations pick different sources. With the option set, undef
      // may be taken to equal the other source: for (x, undef) defined is 1 and a uniform x stays
      // uniform, while for (x, y) it is 2 and the phi is divergent. One-bit phis do not get this
      // relaxation.
      phi->def.divergent = any_src_divergent_from_pred(phi) || (c && (!skip_undef || defined > 1));
   });
   s->saw_divergent_continue |= then_state.saw_divergent_continue ||
                                else_state.saw_divergent_continue;
   s->saw_divergent_break |= then_state.saw_divergent_break || else_state.saw_divergent_break;
   s->watch_loop_exits |= then_state.watch_loop_exits || else_state.watch_loop_exits;
   // Invocations that took a divergent continue are missing from the rest of the body, so the code
   // after the if stays divergent until visit_loop resets the flag at the end of the pass.
   s->cf_divergent |= s->saw_divergent_continue;
}

// Changes block bits and leaves values alone. Since visit_block rewrites the bit on each visit,
// this has to run after the last pass over the loop.
void mark_blocks_divergent(nir_seq_list *list)
{
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
      nir_cf_item *node = nir_cf_from_link(l);
      if (node->kind == nir_cf_block) {
         nir_cf_as_block(node)->divergent = 1;
      } else if (node->kind == nir_cf_if) {
         mark_blocks_divergent(&nir_cf_as_if(node)->then_list);
         mark_blocks_divergent(&nir_cf_as_if(node)->else_list);
      } else if (node->kind == nir_cf_loop) {
         mark_blocks_divergent(&nir_cf_as_loop(node)->body);
         mark_blocks_divergent(&nir_cf_as_loop(node)->continue_list);
      }
   }
}

// Needs a block directly before and after the loop and one at the start of its body, as the
// neighbours are converted without a check.
void visit_loop(nir_loop_node *loop, nir_div_walk_state *s)
{
   nir_bblock *header = first_block(&loop->body);
   nir_bblock *pre = nir_cf_as_block(nir_cf_from_link(nir_seq_link_prev(&loop->cf.link)));
   // Back-edge sources have not been visited yet, so header phis start from the value entering the
   // loop. The passes below correct this guess if a back edge proves divergent.
   foreach_phi(header, [&](nir_phi_insn *phi) {
      if (!s->first_pass && phi->def.divergent)
         return;
      phi->def.loop_invariant = 0;
      foreach_phi_src(phi, [&](nir_phi_source *src) {
         if (src->pred == pre)
            phi->def.divergent = nir_def_divergent_at_block(src->src.value, pre);
      });
   });
   nir_div_walk_state ls = *s;
   ls.loop = loop;
   // A single predecessor is the block before the loop, so there is no back edge.
   ls.loop_runs_once = nir_block_pred_count(header) == 1;
   // Inside the loop, divergence is judged among the invocations that entered it. Breaks and
   // continues of an outer loop are not mixed in, and these flags are not passed back to it.
   ls.cf_divergent = ls.saw_divergent_continue = ls.saw_divergent_break = false;
   // Another pass is needed when a header phi turned divergent, because its users may have been
   // judged uniform. Each repeat turns at least one more phi divergent and none goes back, so n
   // header phis need at most n + 1 passes.
   for (bool again = true; again;) {
      visit_list(&loop->body, &ls);
      if (!nir_seq_list_is_empty(&loop->continue_list))
         visit_list(&loop->continue_list, &ls);
      again = false;
      foreach_phi(header, [&](nir_phi_insn *phi) {
         if (phi->def.divergent)
            return;
         bool d = any_src_divergent_from_pred(phi);
         // After a divergent continue, invocations reach the header over different back edges.
         // With b from the continue and c from the end of the body the phi differs; if both edges
         // bring b it stays uniform. The entry edge is left out because everyone arrives over it
         // together.
         if (!d && ls.saw_divergent_continue) {
            const nir_value *same = nullptr;
            foreach_phi_src(phi, [&](nir_phi_source *src) {
               if (src->pred == pre)
                  return;
               if (!same)
                  same = src->src.value;
               else if (same != src->src.value)
                  d = true;
            });
         }
         if (d) {
            phi->def.divergent = 1;
            again = true;
         }
      });
      // All remaining invocations meet again at the header, so the next pass starts with uniform
      // control flow. The saw flags are kept.
      ls.cf_divergent = false;
      ls.first_pass = false;
   }
   // After a divergent break, later iterations run with fewer invocations, so even blocks ahead of
   // the break are affected. Divergence around the loop was hidden from the body by the reset
   // above and is added here.
   if (ls.saw_divergent_break || s->cf_divergent) {
      mark_blocks_divergent(&loop->body);
      mark_blocks_divergent(&loop->continue_list);
   }
   // Must be stored before the exit phis and the code after the loop are judged, since
   // nir_def_divergent_at_block reads the break flag from the loop.
   loop->divergent_continue = ls.saw_divergent_continue;
   loop->divergent_break = ls.saw_divergent_break;
   nir_bblock *after = nir_cf_as_block(nir_cf_from_link(nir_seq_link_next(&loop->cf.link)));
   foreach_phi(after, [&](nir_phi_insn *phi) {
      if (s->first_pass) {
         phi->def.divergent = 0;
         // Conservative: an exit phi is treated as changing between iterations of any outer loop.
         phi->def.loop_invariant = 0;
      } else if (phi->def.divergent) {
         return;
      }
      bool d = any_src_divergent_from_pred(phi);
      // Invocations leave in different iterations or through different breaks, so the phi is
      // uniform just when every edge brings the same value and that value does not change in the
      // loop. Constants 0 and 1 from two breaks are each invariant, yet make the phi divergent.
      if (!d && loop->divergent_break) {
         const nir_value *same = nullptr;
         foreach_phi_src(phi, [&](nir_phi_source *src) {
            if (!operand_loop_invariant(&src->src, loop))
               d = true;
            if (!same)
               same = src->src.value;
            else if (same != src->src.value)
               d = true;
         });
      }
      phi->def.divergent = d;
   });
   // From here on, src_div has to consider where an operand is used.
   s->watch_loop_exits |= ls.watch_loop_exits || loop->divergent_break;
}

void visit_list(nir_seq_list *list, nir_div_walk_state *s)
{
   // Source order means definitions are judged before their uses, apart from values that come
   // round a back edge into a header phi.
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
      nir_cf_item *node = nir_cf_from_link(l);
      switch (node->kind) {
      case nir_cf_block: visit_block(nir_cf_as_block(node), s); break;
      case nir_cf_if: visit_if(nir_cf_as_if(node), s); break;
      case nir_cf_loop: visit_loop(nir_cf_as_loop(node), s); break;
      default: break;
      }
   }
}

} // namespace

// Depends on the intrinsic id alone, without stage or options. The lists are tried before the
// result check, so a listed intrinsic keeps its listed class even if it has no result.
nir_div_intrinsic_class nir_div_intrinsic_class_of(uint32_t intrinsic)
{
   switch (intrinsic) {
#define NIR_DIV_CASE(name) case nir_intrinsic_##name:
      NIR_DIV_ALWAYS_UNIFORM(NIR_DIV_CASE)
      return nir_div_class_uniform;
      NIR_DIV_ALWAYS_DIVERGENT(NIR_DIV_CASE)
      return nir_div_class_divergent;
      NIR_DIV_ANY_SOURCE(NIR_DIV_CASE)
      return nir_div_class_any_source;
#undef NIR_DIV_CASE
   default: break;
   }
   // The range test guards the table access; an id past the table ends up in the rule class.
   if (intrinsic < NIR_INTRINSIC_COUNT && !nir_intrinsic_table[intrinsic].has_dest)
      return nir_div_class_no_result;
   return nir_div_class_rule;
}

// Returns the divergence it stored, or false for an intrinsic without a result, whose def is left
// untouched.
bool nir_div_visit_intrinsic(nir_intrinsic_insn *in, nir_div_walk_state *s)
{
   if (!nir_intrinsic_table[in->intrinsic].has_dest)
      return false;
   // Same one-way rule as for other instructions, and it saves judging the intrinsic again.
   if (!s->first_pass && in->def.divergent)
      return true;
   bool d = intrinsic_rule(s, in, false);
   // Access flags override the rule. Skipping helpers is tested first, so a load with both flags
   // is divergent; the SMEM flag makes a load uniform even with divergent operands, provided the
   // comparison stays within a subgroup.
   if (nir_intrinsic_has_access(in)) {
      const uint32_t access = access_of(in);
      if (access & NIR_ACCESS_SKIP_HELPERS)
         d = true;
      else if ((access & NIR_ACCESS_SMEM) && !scope_bits(s))
         d = false;
   }
   in->def.divergent = d;
   return d;
}

// An instruction without operands counts as invariant, so callers must check separately for
// results that change by themselves.
bool nir_instr_srcs_loop_invariant(nir_insn *insn, const nir_loop_node *loop)
{
   bool all = true;
   nir_foreach_operand(insn, [&](nir_operand *op) { all &= operand_loop_invariant(op, loop); });
   return all;
}

// Tells whether a value differs between invocations when read in the given block. A counter i can
// be uniform in each iteration, but if one invocation breaks at i = 2 and another at i = 5, they
// hold 2 and 5 after the loop.
bool nir_def_divergent_at_block(const nir_value *value, const nir_bblock *block)
{
   if (value->divergent)
      return true;
   const nir_cf_item *d = nir_value_producer(value)->block->cf.parent;
   const nir_cf_item *p = block->cf.parent;
   // Definition and use under the same parent, or a definition at the top level, means that no
   // loop was left in between.
   if (d == p || !d)
      return false;
   bool inv = value->loop_invariant;
   for (; d; d = d->parent) {
      if (d->kind != nir_cf_loop)
         continue;
      // Loops are climbed from the inside out. Once one also contains the use, all further ones do
      // too, so no more exits are crossed.
      for (const nir_cf_item *q = p; q; q = q->parent)
         if (q == d)
            return false; // the use is inside this loop
      // A value that is the same in every iteration survives a divergent break, because it does
      // not matter when an invocation left.
      if (nir_cf_as_loop(const_cast<nir_cf_item *>(d))->divergent_break && !inv)
         return true;
      // The invariance bit covers the innermost loop alone, so for the loops further out the value
      // is assumed to change.
      inv = false;
   }
   return false;
}

void nir_impl_compute_divergence(nir_func_body *impl, uint32_t options)
{
   nir_impl_ensure_metadata(impl, nir_md_block_numbers);
   nir_div_walk_state s = {};
   s.shader = impl->function ? impl->function->shader : nullptr;
   // A body without a function record is judged as stage 0.
   s.stage = s.shader ? s.shader->info.stage : 0;
   s.impl = impl;
   s.options = options;
   s.first_pass = true;
   visit_list(&impl->body, &s);
   nir_impl_settle_metadata(true, impl, ~nir_md_divergence);
}

// Goes through the metadata request instead of starting the walk itself, and skips function
// records that have no body.
void nir_shader_compute_divergence(nir_shader_ir *shader)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
         nir_impl_ensure_metadata(impl, nir_md_divergence);
}
