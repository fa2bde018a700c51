// The identifier tables (groups, fully dynamic groups, the VkDynamicState mapping with its
// derived rules) and the depth/stencil simplification, as tables.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "dyn_ids.h"
#include "runtime_fixture.h"
#include "vulkan/runtime/rendering/graphics_state.h"

namespace {

// Checks the tables that tie dynamic-state identifiers to groups and to VkDynamicState values, and
// the reduction of depth/stencil state. The expected sets are written as plain identifier numbers,
// so inserting or reordering an identifier breaks these tests until the numbers are updated. Sets
// go through ids_of() to become lists that can be compared and printed. The simplification test
// works on whole records instead, comparing an input reduced in place with the expected result.
std::vector<uint32_t> range(uint32_t a, uint32_t b)
{
   std::vector<uint32_t> out;
   for (uint32_t i = a; i <= b; i++)
      out.push_back(i);
   return out;
}

vk_dyn_gfx_bitset bits(std::initializer_list<uint32_t> ids)
{
   // Starts from an empty set, since vk_dyn_add only adds to what is there.
   vk_dyn_gfx_bitset s = {};
   for (uint32_t id : ids)
      vk_dyn_add(s, id);
   return s;
}

// Checks the mapping in both directions: a group yields exactly its identifiers, and each of those
// identifiers leads back to the group.
TEST(GraphicsState, GroupsOwnTheirIdentifiers)
{
   struct row {
      vk_gfx_groups group;
      std::vector<uint32_t> ids;
   };
   // The colour blend identifiers are not contiguous: 64 lies apart from 51 to 58, behind those of
   // other groups.
   std::vector<uint32_t> cb = range(51, 58);
   cb.push_back(64);
   const row rows[] = {
      {GFX_GRP_VI, range(0, 2)},   {GFX_GRP_IA, range(3, 5)},   {GFX_GRP_TS, {6, 7}},
      {GFX_GRP_VP, range(8, 13)},  {GFX_GRP_DR, range(14, 16)}, {GFX_GRP_RS, range(17, 33)},
      {GFX_GRP_FSR, {34}},         {GFX_GRP_MS, range(35, 40)}, {GFX_GRP_DS, range(41, 50)},
      {GFX_GRP_CB, cb},            {GFX_GRP_IAL, {63}},         {GFX_GRP_CAL, {62}},
      {GFX_GRP_RP, {60, 61}},      {GFX_GRP_VIEW, {59}},
   };
   vk_gfx_groups all = 0;
   for (const row &r : rows) {
      vk_dyn_gfx_bitset s;
      // Filled with ones to show that the call overwrites the set. If it only added bits, the
      // leftovers would appear in the list.
      memset(&s, 0xff, sizeof(s));
      vk_gfx_groups_to_dyn_bits(&s, r.group);
      EXPECT_EQ(ids_of(s), r.ids) << "group " << r.group;
      for (uint32_t id : r.ids)
         EXPECT_EQ(vk_dyn_gfx_id_group(id), r.group) << "identifier " << id;
      all |= r.group;
   }
   vk_dyn_gfx_bitset s;
   vk_gfx_groups_to_dyn_bits(&s, all);
   EXPECT_EQ(ids_of(s), range(0, 64)); // the groups partition the 65 identifiers
   // Shows that the table above leaves out no group bit; a new group without a row would fail
   // here.
   EXPECT_EQ(all, (1u << VK_GFX_GROUP_COUNT) - 1);
}

TEST(GraphicsState, FullyDynamicGroups)
{
   vk_dyn_gfx_bitset every = {};
   for (uint32_t id = 0; id < DYN_GFX_ID_COUNT; id++)
      vk_dyn_add(every, id);
   const vk_gfx_groups all = (1u << VK_GFX_GROUP_COUNT) - 1;
   // Even with all identifiers dynamic, groups such as IA, VP, RS and MS are not reported, so
   // their records are still needed. A build may leave out a record only for the groups listed
   // here.
   EXPECT_EQ(vk_gfx_groups_fully_dynamic(all, every), GFX_GRP_VI | GFX_GRP_TS | GFX_GRP_FSR |
                                                         GFX_GRP_DS | GFX_GRP_CB | GFX_GRP_CAL |
                                                         GFX_GRP_IAL);
   struct row {
      const char *what;
      vk_gfx_groups group;
      vk_dyn_gfx_bitset dynamic;
      bool full;
   };
   vk_dyn_gfx_bitset cb_all = {}, cb_no_adv = {}, ds_all = {};
   for (uint32_t id = 51; id <= 58; id++)
      vk_dyn_add(cb_all, id);
   // Copied before the advanced identifier is added, so the two sets differ in exactly that one.
   // The order of these lines matters.
   cb_no_adv = cb_all;
   vk_dyn_add(cb_all, DYN_CB_BLEND_ADVANCED);
   for (uint32_t id = 41; id <= 50; id++)
      vk_dyn_add(ds_all, id);
   vk_dyn_gfx_bitset ds_but_one = ds_all;
   // One missing identifier out of ten is enough to keep the group from being fully dynamic.
   vk_dyn_remove(ds_but_one, DYN_DS_STENCIL_REFERENCE);
   const row rows[] = {
      {"vertex input, all three", GFX_GRP_VI, bits({0, 1, 2}), true},
      {"vertex input, strides only", GFX_GRP_VI, bits({2}), false},
      {"tessellation", GFX_GRP_TS, bits({6, 7}), true},
      {"tessellation, one", GFX_GRP_TS, bits({6}), false},
      {"shading rate", GFX_GRP_FSR, bits({34}), true},
      {"depth/stencil", GFX_GRP_DS, ds_all, true},
      {"depth/stencil but the reference", GFX_GRP_DS, ds_but_one, false},
      {"colour blend with advanced", GFX_GRP_CB, cb_all, true},
      {"colour blend without advanced", GFX_GRP_CB, cb_no_adv, false},
      {"colour map", GFX_GRP_CAL, bits({62}), true},
      {"input map", GFX_GRP_IAL, bits({63}), true},
      {"input assembly never", GFX_GRP_IA, bits({3, 4, 5}), false},
      {"view never", GFX_GRP_VIEW, bits({59}), false},
      {"render pass never", GFX_GRP_RP, bits({60, 61}), false},
   };
   // The call returns a mask of groups. Comparing it with the single group asked for turns it into
   // the yes or no of the row.
   for (const row &r : rows)
      EXPECT_EQ(vk_gfx_groups_fully_dynamic(r.group, r.dynamic) == r.group, r.full) << r.what;
}

// Beyond the direct mapping, two identifiers are derived. 64 is added whenever coherent advanced
// blending is off, even for an empty list. 53 appears once 64 is present together with blend
// enable, equation and write mask: those three alone give 55, 56 and 57 with the feature on, and
// 53 and 64 as well with it off or with the advanced state listed.
TEST(GraphicsState, DynamicStateListsAndTheDerivedRules)
{
   test_runtime rt;
   struct row {
      const char *what;
      bool coherent_advanced_blend;
      std::vector<VkDynamicState> states;
      std::vector<uint32_t> ids;
   };
   const row rows[] = {
      {"empty list, no coherent blend", false, {}, {64}},
      {"empty list, coherent blend", true, {}, {}},
      {"viewport alone", true, {VK_DYNAMIC_STATE_VIEWPORT}, {9}},
      {"viewport with count", true, {VK_DYNAMIC_STATE_VIEWPORT_WITH_COUNT}, {8, 9}},
      {"scissor with count", true, {VK_DYNAMIC_STATE_SCISSOR_WITH_COUNT}, {10, 11}},
      {"vertex input", true, {VK_DYNAMIC_STATE_VERTEX_INPUT_EXT}, {0, 1, 2}},
      {"line stipple", true, {VK_DYNAMIC_STATE_LINE_STIPPLE}, {33}},
      {"blend states without coherent blend",
       false,
       {VK_DYNAMIC_STATE_COLOR_BLEND_ENABLE_EXT, VK_DYNAMIC_STATE_COLOR_BLEND_EQUATION_EXT,
        VK_DYNAMIC_STATE_COLOR_WRITE_MASK_EXT},
       {53, 55, 56, 57, 64}},
      {"blend states with coherent blend",
       true,
       {VK_DYNAMIC_STATE_COLOR_BLEND_ENABLE_EXT, VK_DYNAMIC_STATE_COLOR_BLEND_EQUATION_EXT,
        VK_DYNAMIC_STATE_COLOR_WRITE_MASK_EXT},
       {55, 56, 57}},
      {"blend states and advanced with coherent blend",
       true,
       {VK_DYNAMIC_STATE_COLOR_BLEND_ENABLE_EXT, VK_DYNAMIC_STATE_COLOR_BLEND_EQUATION_EXT,
        VK_DYNAMIC_STATE_COLOR_WRITE_MASK_EXT, VK_DYNAMIC_STATE_COLOR_BLEND_ADVANCED_EXT},
       {53, 55, 56, 57, 64}},
      {"a state of other hardware", true, {VK_DYNAMIC_STATE_VIEWPORT_W_SCALING_NV}, {}},
   };
   for (const row &r : rows) {
      // Set for every row, because the device is shared and would otherwise keep the value of the
      // row before.
      rt.device->enabled_features.advancedBlendCoherentOperations = r.coherent_advanced_blend;
      VkPipelineDynamicStateCreateInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
      info.dynamicStateCount = (uint32_t)r.states.size();
      info.pDynamicStates = r.states.data();
      vk_dyn_gfx_bitset s = {};
      vk_dyn_gfx_bits_from_info(&s, &info, rt.device.get());
      EXPECT_EQ(ids_of(s), r.ids) << r.what;
   }
}

// One simplification: the state before and after, and the aspects the attachment has.
struct ds_case {
   const char *what;
   VkImageAspectFlags aspects;
   // When set, a write mask of 0 counts as not writing: REPLACE operations become KEEP and stencil
   // writes end. When not set, the same input comes out unchanged, which suits a write mask that
   // is not known yet.
   bool write_masks;
   vk_ds_state in;
   vk_ds_state out;
};

vk_stencil_face face(uint8_t fail, uint8_t pass, uint8_t depth_fail, uint8_t compare,
                     uint8_t write_mask = 0xFF)
{
   // The values follow the record's field order. The fixed 0xFF and 0 keep the remaining fields
   // equal, so two faces differ in the arguments alone.
   return {fail, pass, depth_fail, compare, 0xFF, write_mask, 0};
}

vk_ds_state ds(bool dt, bool dw, uint32_t dop, bool st, bool sw, vk_stencil_face front,
               vk_stencil_face back)
{
   // Fields without a parameter, such as the depth bounds, stay zero in both input and expectation
   // and cannot cause a difference.
   vk_ds_state s = {};
   s.depth.test_enable = dt;
   s.depth.write_enable = dw;
   s.depth.compare_op = dop;
   s.stencil.test_enable = st;
   s.stencil.write_enable = sw;
   s.stencil.front = front;
   s.stencil.back = back;
   return s;
}

// An operation that can never run becomes KEEP, and a test or write without effect is turned off.
// With depth compare ALWAYS, for example, depth cannot fail, so a depth-fail REPLACE turns into
// KEEP. All operations are then KEEP and stencil writes end, but the stencil test stays on,
// because its LESS compare can still reject fragments.
TEST(GraphicsState, DepthStencilSimplification)
{
   constexpr VkImageAspectFlags D = VK_IMAGE_ASPECT_DEPTH_BIT, S = VK_IMAGE_ASPECT_STENCIL_BIT;
   constexpr uint8_t KEEP = VK_STENCIL_OP_KEEP, REPL = VK_STENCIL_OP_REPLACE,
                     INCR = VK_STENCIL_OP_INCREMENT_AND_CLAMP;
   constexpr uint8_t NEVER = VK_COMPARE_OP_NEVER, LESS = VK_COMPARE_OP_LESS,
                     EQUAL = VK_COMPARE_OP_EQUAL, ALWAYS = VK_COMPARE_OP_ALWAYS;
   // A face that rejects nothing and changes nothing. When both faces reduce to it, the whole
   // stencil test can go.
   const vk_stencil_face keep_always = face(KEEP, KEEP, KEEP, ALWAYS);
   // In the second case no fragment passes stencil, so depth is switched off and the front face
   // keeps just its fail operation. The back face stays as it was, because the front face still
   // writes and the reduction stops there; expectations for the two faces can therefore differ
   // even when their inputs are equal.
   const ds_case cases[] = {
      {"no depth aspect turns the depth test off, and then writes",
       S, false, ds(true, true, LESS, false, true, keep_always, keep_always),
       ds(false, false, ALWAYS, false, false, keep_always, keep_always)},
      {"both stencil compares NEVER turn depth off even with a depth aspect",
       D | S, false, ds(true, true, LESS, true, true, face(REPL, REPL, REPL, NEVER), face(REPL, REPL, REPL, NEVER)),
       ds(false, false, LESS, true, true, face(REPL, KEEP, KEEP, NEVER), face(REPL, REPL, REPL, NEVER))},
      {"depth compare EQUAL keeps the test and drops the write",
       D, false, ds(true, true, EQUAL, false, false, keep_always, keep_always),
       ds(true, false, EQUAL, false, false, keep_always, keep_always)},
      {"a face with compare ALWAYS loses its fail op; both all KEEP ends stencil",
       D | S, false, ds(true, true, LESS, true, true, face(REPL, KEEP, KEEP, ALWAYS), keep_always),
       ds(true, true, LESS, false, false, keep_always, keep_always)},
      {"a front face that still writes leaves the back face alone",
       D | S, false, ds(true, true, LESS, true, true, face(KEEP, INCR, KEEP, LESS), face(REPL, KEEP, KEEP, ALWAYS)),
       ds(true, true, LESS, true, true, face(KEEP, INCR, KEEP, LESS), face(REPL, KEEP, KEEP, ALWAYS))},
      {"a zero write mask counts only when write masks are considered",
       D | S, true, ds(true, true, LESS, true, true, face(REPL, REPL, REPL, LESS, 0), face(REPL, REPL, REPL, LESS, 0)),
       ds(true, true, LESS, true, false, face(KEEP, KEEP, KEEP, LESS, 0), face(KEEP, KEEP, KEEP, LESS, 0))},
      {"the same without considering write masks",
       D | S, false, ds(true, true, LESS, true, true, face(REPL, REPL, REPL, LESS, 0), face(REPL, REPL, REPL, LESS, 0)),
       ds(true, true, LESS, true, true, face(REPL, REPL, REPL, LESS, 0), face(REPL, REPL, REPL, LESS, 0))},
      {"depth compare ALWAYS without writes drops the test",
       D, false, ds(true, false, ALWAYS, false, false, keep_always, keep_always),
       ds(false, false, ALWAYS, false, false, keep_always, keep_always)},
      {"depth compare ALWAYS makes depth-fail KEEP",
       D | S, false, ds(true, true, ALWAYS, true, true, face(KEEP, KEEP, REPL, LESS), face(KEEP, KEEP, REPL, LESS)),
       ds(true, true, ALWAYS, true, false, face(KEEP, KEEP, KEEP, LESS), face(KEEP, KEEP, KEEP, LESS))},
      {"depth compare NEVER makes pass KEEP",
       D | S, false, ds(true, true, NEVER, true, true, face(KEEP, REPL, KEEP, LESS), face(KEEP, REPL, KEEP, LESS)),
       ds(true, true, NEVER, true, false, face(KEEP, KEEP, KEEP, LESS), face(KEEP, KEEP, KEEP, LESS))},
   };
   for (const ds_case &c : cases) {
      // The simplification changes its argument in place, and the cases are const.
      vk_ds_state s = c.in;
      vk_depth_stencil_state_simplify(&s, c.aspects, c.write_masks);
      EXPECT_EQ(memcmp(&s.depth, &c.out.depth, sizeof(s.depth)), 0) << c.what;
      EXPECT_EQ(s.stencil.test_enable, c.out.stencil.test_enable) << c.what;
      EXPECT_EQ(s.stencil.write_enable, c.out.stencil.write_enable) << c.what;
      // Compares the seven one-byte values that face() fills in. The two enables are checked
      // separately above, so a failure tells which part went wrong.
      EXPECT_EQ(memcmp(&s.stencil.front, &c.out.stencil.front, 7), 0) << c.what;
      EXPECT_EQ(memcmp(&s.stencil.back, &c.out.stencil.back, 7), 0) << c.what;
   }
}

} // namespace
