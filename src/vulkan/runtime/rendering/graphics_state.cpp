// The dynamic-state identifiers of VkDynamicState values and of state groups, and the
// depth/stencil simplification.

#include "vulkan/runtime/rendering/graphics_state.h"

#include <cstring>
#include <initializer_list>

#include "vulkan/runtime/device/device.h"

namespace {

// The identifiers of each group: groups own consecutive runs, and the advanced-blend
// identifier, numbered last, belongs to the colour-blend group.
struct vk_dyn_group_run {
   // Both ends are inclusive, so a group with a single identifier repeats it, as the DYN_FSR row
   // does.
   uint32_t first;
   uint32_t last;
   vk_gfx_groups group;
};

// Read in both directions: vk_dyn_gfx_id_group maps an identifier to its group, and
// vk_gfx_groups_to_dyn_bits expands groups into identifiers. An identifier numbered outside these
// runs belongs to no group, so a new one must fall between the ends of its group's run or get a
// row of its own. GFX_GRP_CB has two rows, so code that expands a group must not stop at the first
// match.
constexpr vk_dyn_group_run vk_dyn_group_runs[] = {
   {DYN_VI_RECORD, DYN_VI_BINDING_STRIDES, GFX_GRP_VI},
   {DYN_IA_TOPOLOGY, DYN_IA_RESTART_INDEX, GFX_GRP_IA},
   {DYN_TS_PATCH_CONTROL_POINTS, DYN_TS_DOMAIN_ORIGIN, GFX_GRP_TS},
   {DYN_VP_VIEWPORT_COUNT, DYN_VP_DEPTH_CLAMP_RANGE, GFX_GRP_VP},
   {DYN_DR_RECTANGLES, DYN_DR_ENABLE, GFX_GRP_DR},
   {DYN_RS_DISCARD_ENABLE, DYN_RS_LINE_STIPPLE, GFX_GRP_RS},
   {DYN_FSR, DYN_FSR, GFX_GRP_FSR},
   {DYN_MS_SAMPLES, DYN_MS_LOCATIONS, GFX_GRP_MS},
   {DYN_DS_DEPTH_TEST_ENABLE, DYN_DS_STENCIL_REFERENCE, GFX_GRP_DS},
   {DYN_CB_LOGIC_OP_ENABLE, DYN_CB_BLEND_CONSTANTS, GFX_GRP_CB},
   {DYN_VIEW_MASK, DYN_VIEW_MASK, GFX_GRP_VIEW},
   {DYN_RP_ATTACHMENTS, DYN_FEEDBACK_LOOPS, GFX_GRP_RP},
   {DYN_COLOR_ATTACHMENT_MAP, DYN_COLOR_ATTACHMENT_MAP, GFX_GRP_CAL},
   {DYN_INPUT_ATTACHMENT_MAP, DYN_INPUT_ATTACHMENT_MAP, GFX_GRP_IAL},
   {DYN_CB_BLEND_ADVANCED, DYN_CB_BLEND_ADVANCED, GFX_GRP_CB},
};

// The identifiers each VkDynamicState value marks (at most three).
struct vk_dyn_state_row {
   VkDynamicState state;
   // Unlisted entries are zero-initialised and look just like identifier 0, so readers must stop
   // at count.
   uint8_t ids[3];
   uint8_t count;
};

// A state may mark several identifiers, and two states may share one: VERTEX_INPUT_EXT and
// VERTEX_INPUT_BINDING_STRIDE both mark DYN_VI_BINDING_STRIDES, which is harmless because the
// results are merged as a set. Some identifiers have no row, among them DYN_IA_RESTART_INDEX,
// DYN_RP_ATTACHMENTS and the two attachment maps. DYN_CB_ATTACHMENT_COUNT has none either;
// vk_dyn_gfx_bits_from_info derives it.
constexpr vk_dyn_state_row vk_dyn_state_rows[] = {
   {VK_DYNAMIC_STATE_VERTEX_INPUT_EXT, {DYN_VI_RECORD, DYN_VI_BINDINGS_VALID, DYN_VI_BINDING_STRIDES}, 3},
   {VK_DYNAMIC_STATE_VERTEX_INPUT_BINDING_STRIDE, {DYN_VI_BINDING_STRIDES}, 1},
   {VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY, {DYN_IA_TOPOLOGY}, 1},
   {VK_DYNAMIC_STATE_PRIMITIVE_RESTART_ENABLE, {DYN_IA_RESTART_ENABLE}, 1},
   {VK_DYNAMIC_STATE_PATCH_CONTROL_POINTS_EXT, {DYN_TS_PATCH_CONTROL_POINTS}, 1},
   {VK_DYNAMIC_STATE_TESSELLATION_DOMAIN_ORIGIN_EXT, {DYN_TS_DOMAIN_ORIGIN}, 1},
   {VK_DYNAMIC_STATE_VIEWPORT_WITH_COUNT, {DYN_VP_VIEWPORT_COUNT, DYN_VP_VIEWPORTS}, 2},
   {VK_DYNAMIC_STATE_VIEWPORT, {DYN_VP_VIEWPORTS}, 1},
   {VK_DYNAMIC_STATE_SCISSOR_WITH_COUNT, {DYN_VP_SCISSOR_COUNT, DYN_VP_SCISSORS}, 2},
   {VK_DYNAMIC_STATE_SCISSOR, {DYN_VP_SCISSORS}, 1},
   {VK_DYNAMIC_STATE_DEPTH_CLIP_NEGATIVE_ONE_TO_ONE_EXT, {DYN_VP_DEPTH_CLIP_NEG_ONE_TO_ONE}, 1},
   {VK_DYNAMIC_STATE_DEPTH_CLAMP_RANGE_EXT, {DYN_VP_DEPTH_CLAMP_RANGE}, 1},
   {VK_DYNAMIC_STATE_DISCARD_RECTANGLE_EXT, {DYN_DR_RECTANGLES}, 1},
   {VK_DYNAMIC_STATE_DISCARD_RECTANGLE_MODE_EXT, {DYN_DR_MODE}, 1},
   {VK_DYNAMIC_STATE_DISCARD_RECTANGLE_ENABLE_EXT, {DYN_DR_ENABLE}, 1},
   {VK_DYNAMIC_STATE_RASTERIZER_DISCARD_ENABLE, {DYN_RS_DISCARD_ENABLE}, 1},
   {VK_DYNAMIC_STATE_DEPTH_CLAMP_ENABLE_EXT, {DYN_RS_DEPTH_CLAMP_ENABLE}, 1},
   {VK_DYNAMIC_STATE_DEPTH_CLIP_ENABLE_EXT, {DYN_RS_DEPTH_CLIP_ENABLE}, 1},
   {VK_DYNAMIC_STATE_POLYGON_MODE_EXT, {DYN_RS_POLYGON_MODE}, 1},
   {VK_DYNAMIC_STATE_CULL_MODE, {DYN_RS_CULL_MODE}, 1},
   {VK_DYNAMIC_STATE_FRONT_FACE, {DYN_RS_FRONT_FACE}, 1},
   {VK_DYNAMIC_STATE_CONSERVATIVE_RASTERIZATION_MODE_EXT, {DYN_RS_CONSERVATIVE_MODE}, 1},
   {VK_DYNAMIC_STATE_EXTRA_PRIMITIVE_OVERESTIMATION_SIZE_EXT, {DYN_RS_EXTRA_OVERESTIMATION}, 1},
   {VK_DYNAMIC_STATE_PROVOKING_VERTEX_MODE_EXT, {DYN_RS_PROVOKING_VERTEX}, 1},
   {VK_DYNAMIC_STATE_RASTERIZATION_STREAM_EXT, {DYN_RS_RASTER_STREAM}, 1},
   {VK_DYNAMIC_STATE_DEPTH_BIAS_ENABLE, {DYN_RS_DEPTH_BIAS_ENABLE}, 1},
   {VK_DYNAMIC_STATE_DEPTH_BIAS, {DYN_RS_DEPTH_BIAS_FACTORS}, 1},
   {VK_DYNAMIC_STATE_LINE_WIDTH, {DYN_RS_LINE_WIDTH}, 1},
   {VK_DYNAMIC_STATE_LINE_RASTERIZATION_MODE_EXT, {DYN_RS_LINE_MODE}, 1},
   {VK_DYNAMIC_STATE_LINE_STIPPLE_ENABLE_EXT, {DYN_RS_LINE_STIPPLE_ENABLE}, 1},
   {VK_DYNAMIC_STATE_LINE_STIPPLE, {DYN_RS_LINE_STIPPLE}, 1},
   {VK_DYNAMIC_STATE_FRAGMENT_SHADING_RATE_KHR, {DYN_FSR}, 1},
   {VK_DYNAMIC_STATE_RASTERIZATION_SAMPLES_EXT, {DYN_MS_SAMPLES}, 1},
   {VK_DYNAMIC_STATE_SAMPLE_MASK_EXT, {DYN_MS_SAMPLE_MASK}, 1},
   {VK_DYNAMIC_STATE_ALPHA_TO_COVERAGE_ENABLE_EXT, {DYN_MS_ALPHA_TO_COVERAGE}, 1},
   {VK_DYNAMIC_STATE_ALPHA_TO_ONE_ENABLE_EXT, {DYN_MS_ALPHA_TO_ONE}, 1},
   {VK_DYNAMIC_STATE_SAMPLE_LOCATIONS_ENABLE_EXT, {DYN_MS_LOCATIONS_ENABLE}, 1},
   {VK_DYNAMIC_STATE_SAMPLE_LOCATIONS_EXT, {DYN_MS_LOCATIONS}, 1},
   {VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE, {DYN_DS_DEPTH_TEST_ENABLE}, 1},
   {VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE, {DYN_DS_DEPTH_WRITE_ENABLE}, 1},
   {VK_DYNAMIC_STATE_DEPTH_COMPARE_OP, {DYN_DS_DEPTH_COMPARE_OP}, 1},
   {VK_DYNAMIC_STATE_DEPTH_BOUNDS_TEST_ENABLE, {DYN_DS_DEPTH_BOUNDS_ENABLE}, 1},
   {VK_DYNAMIC_STATE_DEPTH_BOUNDS, {DYN_DS_DEPTH_BOUNDS}, 1},
   {VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE, {DYN_DS_STENCIL_TEST_ENABLE}, 1},
   {VK_DYNAMIC_STATE_STENCIL_OP, {DYN_DS_STENCIL_OP}, 1},
   {VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK, {DYN_DS_STENCIL_COMPARE_MASK}, 1},
   {VK_DYNAMIC_STATE_STENCIL_WRITE_MASK, {DYN_DS_STENCIL_WRITE_MASK}, 1},
   {VK_DYNAMIC_STATE_STENCIL_REFERENCE, {DYN_DS_STENCIL_REFERENCE}, 1},
   {VK_DYNAMIC_STATE_LOGIC_OP_ENABLE_EXT, {DYN_CB_LOGIC_OP_ENABLE}, 1},
   {VK_DYNAMIC_STATE_LOGIC_OP_EXT, {DYN_CB_LOGIC_OP}, 1},
   {VK_DYNAMIC_STATE_COLOR_WRITE_ENABLE_EXT, {DYN_CB_WRITE_ENABLES}, 1},
   {VK_DYNAMIC_STATE_COLOR_BLEND_ENABLE_EXT, {DYN_CB_BLEND_ENABLES}, 1},
   {VK_DYNAMIC_STATE_COLOR_BLEND_EQUATION_EXT, {DYN_CB_BLEND_EQUATIONS}, 1},
   {VK_DYNAMIC_STATE_COLOR_WRITE_MASK_EXT, {DYN_CB_WRITE_MASKS}, 1},
   {VK_DYNAMIC_STATE_BLEND_CONSTANTS, {DYN_CB_BLEND_CONSTANTS}, 1},
   {VK_DYNAMIC_STATE_ATTACHMENT_FEEDBACK_LOOP_ENABLE_EXT, {DYN_FEEDBACK_LOOPS}, 1},
   {VK_DYNAMIC_STATE_COLOR_BLEND_ADVANCED_EXT, {DYN_CB_BLEND_ADVANCED}, 1},
};

vk_dyn_gfx_bitset vk_dyn_ids(std::initializer_list<uint32_t> ids)
{
   vk_dyn_gfx_bitset s = {};
   for (uint32_t id : ids)
      vk_dyn_add(s, id);
   return s;
}

// Builds the set holding first, last and everything between; it is empty when first is greater
// than last.
vk_dyn_gfx_bitset vk_dyn_id_range(uint32_t first, uint32_t last)
{
   vk_dyn_gfx_bitset s = {};
   for (uint32_t id = first; id <= last; id++)
      vk_dyn_add(s, id);
   return s;
}

} // namespace

// Scans the runs in order and returns the group of the first one containing id, or 0, meaning no
// group, when none does. DYN_CB_BLEND_ADVANCED lies outside the main colour-blend run and is
// resolved by the last row.
vk_gfx_groups vk_dyn_gfx_id_group(uint32_t id)
{
   for (const vk_dyn_group_run &run : vk_dyn_group_runs)
      if (id >= run.first && id <= run.last)
         return run.group;
   return 0;
}

// Gives each colour attachment its own index as input index: attachment 2 maps to 2. Every field
// written here gets a fixed value, so earlier contents of those fields do not matter.
void vk_ial_state_default(vk_ial_state *ial)
{
   for (uint8_t i = 0; i < VK_MAX_COLOR_ATTACHMENTS; i++)
      ial->color_map[i] = i;
   // This is a marker, not a real count, so it must not be used as a loop bound over color_map.
   ial->color_attachment_count = VK_ATTACHMENT_MAP_UNUSED;
   ial->depth_index = VK_ATTACHMENT_NO_INPUT_INDEX;
   ial->stencil_index = VK_ATTACHMENT_NO_INPUT_INDEX;
}

// The identity map: attachment i is written through location i, as in Vulkan when no remapping is
// given.
void vk_cal_state_default(vk_cal_state *cal)
{
   for (uint8_t i = 0; i < VK_MAX_COLOR_ATTACHMENTS; i++)
      cal->color_map[i] = i;
}

// Adds to bits without clearing them, so calls for several states accumulate. A state without a
// row in vk_dyn_state_rows leaves bits unchanged and reports nothing.
void vk_dyn_gfx_bits_from_state(vk_dyn_gfx_bitset *bits, VkDynamicState state)
{
   for (const vk_dyn_state_row &row : vk_dyn_state_rows) {
      if (row.state != state)
         continue;
      for (uint8_t i = 0; i < row.count; i++)
         vk_dyn_add(*bits, row.ids[i]);
      // Each state has one row, so the scan can end at the first match.
      return;
   }
}

// Merges into whatever bits already holds, so the caller must initialise the set first. The order
// of the steps matters: the attachment-count test reads the advanced-blend bit added just before
// it. With coherent advanced blending off, listing the dynamic blend enables, equations and write
// masks is enough to make the count dynamic; with it on, COLOR_BLEND_ADVANCED_EXT must be listed
// too.
void vk_dyn_gfx_bits_from_info(vk_dyn_gfx_bitset *bits, const VkPipelineDynamicStateCreateInfo *info,
                               const vk_device_obj *device)
{
   for (uint32_t i = 0; i < info->dynamicStateCount; i++)
      vk_dyn_gfx_bits_from_state(bits, info->pDynamicStates[i]);
   // Without coherent advanced blending the advanced-blend state never comes from a pipeline.
   if (!device->enabled_features.advancedBlendCoherentOperations)
      vk_dyn_add(*bits, DYN_CB_BLEND_ADVANCED);
   // The attachment count is dynamic exactly when every per-attachment blend state is.
   if (vk_dyn_all(*bits, vk_dyn_ids({DYN_CB_BLEND_ENABLES, DYN_CB_BLEND_EQUATIONS,
                                     DYN_CB_WRITE_MASKS, DYN_CB_BLEND_ADVANCED})))
      vk_dyn_add(*bits, DYN_CB_ATTACHMENT_COUNT);
}

// Unlike the functions above that add to bits, this one overwrites the set.
void vk_gfx_groups_to_dyn_bits(vk_dyn_gfx_bitset *bits, vk_gfx_groups groups)
{
   *bits = {};
   // Visits every run, since GFX_GRP_CB collects its identifiers from two of them.
   for (const vk_dyn_group_run &run : vk_dyn_group_runs)
      if (groups & run.group)
         vk_dyn_or(*bits, vk_dyn_id_range(run.first, run.last));
}

// Returns the subset of groups whose identifiers are all in dynamic. Groups without a rule, such
// as GFX_GRP_IA, GFX_GRP_RS or GFX_GRP_MS, are never returned, even when every one of their
// identifiers is dynamic.
vk_gfx_groups vk_gfx_groups_fully_dynamic(vk_gfx_groups groups, const vk_dyn_gfx_bitset &dynamic)
{
   struct rule {
      vk_gfx_groups group;
      vk_dyn_gfx_bitset ids;
   };
   // Built once, on the first call. The ranges are spelled out separately from vk_dyn_group_runs,
   // so a change to a group's run must be repeated here.
   static const rule rules[] = {
      {GFX_GRP_VI, vk_dyn_id_range(DYN_VI_RECORD, DYN_VI_BINDING_STRIDES)},
      {GFX_GRP_TS, vk_dyn_ids({DYN_TS_PATCH_CONTROL_POINTS, DYN_TS_DOMAIN_ORIGIN})},
      {GFX_GRP_FSR, vk_dyn_ids({DYN_FSR})},
      {GFX_GRP_DS, vk_dyn_id_range(DYN_DS_DEPTH_TEST_ENABLE, DYN_DS_STENCIL_REFERENCE)},
      {GFX_GRP_CB, [] {
          // Joins both colour-blend runs: with the main run fully dynamic but
          // DYN_CB_BLEND_ADVANCED static, GFX_GRP_CB is not reported.
          vk_dyn_gfx_bitset s = vk_dyn_id_range(DYN_CB_LOGIC_OP_ENABLE, DYN_CB_BLEND_CONSTANTS);
          vk_dyn_add(s, DYN_CB_BLEND_ADVANCED);
          return s;
       }()},
      {GFX_GRP_CAL, vk_dyn_ids({DYN_COLOR_ATTACHMENT_MAP})},
      {GFX_GRP_IAL, vk_dyn_ids({DYN_INPUT_ATTACHMENT_MAP})},
   };
   vk_gfx_groups full = 0;
   for (const rule &r : rules)
      if ((groups & r.group) && vk_dyn_all(dynamic, r.ids))
         full |= r.group;
   return full;
}

// ---------------------------------------------------------------------------------------------
// Depth/stencil simplification

namespace {

// Simplifies one face; true when it ends with fail, pass and depth-fail all KEEP.
bool vk_stencil_face_simplify(vk_stencil_face *face, uint32_t depth_compare, bool write_masks)
{
   // A stencil test that always passes never reaches its fail operation, so replacing it with KEEP
   // changes nothing.
   if (face->compare == VK_COMPARE_OP_ALWAYS)
      face->fail = VK_STENCIL_OP_KEEP;
   // The depth-fail operation needs the stencil test to pass and the depth test to fail; either
   // condition here rules that out.
   if (face->compare == VK_COMPARE_OP_NEVER || depth_compare == VK_COMPARE_OP_ALWAYS)
      face->depth_fail = VK_STENCIL_OP_KEEP;
   // The pass operation needs both tests to pass, so a NEVER on either side makes it unreachable.
   if (face->compare == VK_COMPARE_OP_NEVER || depth_compare == VK_COMPARE_OP_NEVER)
      face->pass = VK_STENCIL_OP_KEEP;
   // A zero write mask blocks every bit, whatever the operation. Callers must pass write_masks as
   // false if the mask may still change, because the operations are overwritten here.
   if (write_masks && face->write_mask == 0) {
      face->fail = VK_STENCIL_OP_KEEP;
      face->pass = VK_STENCIL_OP_KEEP;
      face->depth_fail = VK_STENCIL_OP_KEEP;
   }
   // A false result for the front face ends the caller's && early, leaving the back face's
   // operations as they were.
   return face->fail == VK_STENCIL_OP_KEEP && face->pass == VK_STENCIL_OP_KEEP &&
          face->depth_fail == VK_STENCIL_OP_KEEP;
}

} // namespace

// Rewrites ds in place, and later steps rely on earlier ones. For example, take no depth aspect,
// both stencil faces with compare ALWAYS, pass REPLACE and write mask 0, and consider_write_masks
// true: depth compare becomes ALWAYS, all face operations become KEEP, stencil writes go off, and
// finally the stencil test goes off too.
void vk_depth_stencil_state_simplify(vk_ds_state *ds, VkImageAspectFlags aspects,
                                     bool consider_write_masks)
{
   auto &depth = ds->depth;
   auto &stencil = ds->stencil;
   if (!(aspects & VK_IMAGE_ASPECT_DEPTH_BIT))
      depth.test_enable = false;
   if (!(aspects & VK_IMAGE_ASPECT_STENCIL_BIT))
      stencil.test_enable = false;
   // A disabled depth test behaves as one that always passes. Storing ALWAYS lets the face
   // simplification below drop the depth-fail operations without looking at test_enable.
   if (!depth.test_enable) {
      depth.write_enable = false;
      depth.compare_op = VK_COMPARE_OP_ALWAYS;
   }
   // The same normalisation for stencil: with ALWAYS, each simplified face also loses its fail
   // operation.
   if (!stencil.test_enable) {
      stencil.write_enable = false;
      stencil.front.compare = VK_COMPARE_OP_ALWAYS;
      stencil.back.compare = VK_COMPARE_OP_ALWAYS;
   }
   // No fragment gets past the stencil test, so the depth test can neither matter nor write. Both
   // faces must be NEVER, since a fragment may come from either.
   if (stencil.test_enable && stencil.front.compare == VK_COMPARE_OP_NEVER &&
       stencil.back.compare == VK_COMPARE_OP_NEVER) {
      depth.test_enable = false;
      depth.write_enable = false;
   }
   // A fragment passes only if its depth equals the stored value, so the write would store what is
   // already there.
   if (depth.compare_op == VK_COMPARE_OP_EQUAL)
      depth.write_enable = false;
   // The back face only matters once the front face writes nothing.
   if (vk_stencil_face_simplify(&stencil.front, depth.compare_op, consider_write_masks) &&
       vk_stencil_face_simplify(&stencil.back, depth.compare_op, consider_write_masks))
      stencil.write_enable = false;
   // Always passing and writing nothing has no effect. ALWAYS with writes on must stay enabled,
   // because Vulkan writes depth only while the depth test is enabled.
   if (depth.compare_op == VK_COMPARE_OP_ALWAYS && !depth.write_enable)
      depth.test_enable = false;
   // Must follow the face simplification, which may have just cleared write_enable. With writes
   // still on, the test stays enabled so that its operations run.
   if (stencil.front.compare == VK_COMPARE_OP_ALWAYS &&
       stencil.back.compare == VK_COMPARE_OP_ALWAYS && !stencil.write_enable)
      stencil.test_enable = false;
}
