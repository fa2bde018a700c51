// Shader stage names and the enumeration labels.
#include <gtest/gtest.h>

#include "compiler/ir/shader_enums.h"

namespace {

// The table of stage names differs by function: the kernel stage is "CL" as a short name but
// "kernel" as an abbreviation, so one text can't be derived from another. A number that names no
// stage, such as 15, has to give "UNKNOWN" and not a null pointer.
TEST(ShaderEnums, StageTexts)
{
   EXPECT_STREQ(glsl_stage_enum_label(ZORN_SHADER_TESS_EVAL), "ZORN_SHADER_TESS_EVAL");
   EXPECT_STREQ(glsl_stage_enum_label(15), "UNKNOWN");
   EXPECT_STREQ(glsl_stage_long_name(ZORN_SHADER_CLOSEST_HIT), "closest hit");
   EXPECT_STREQ(glsl_stage_short_name(ZORN_SHADER_COMPUTE), "CS");
   EXPECT_STREQ(glsl_stage_short_name(ZORN_SHADER_KERNEL), "CL");
   EXPECT_STREQ(glsl_stage_abbrev(ZORN_SHADER_KERNEL), "kernel");
   EXPECT_STREQ(glsl_stage_abbrev(ZORN_SHADER_TESS_CTRL), "tesc");
}

TEST(ShaderEnums, Labels)
{
   // The functions in this table share one signature and so one loop. Several rows sit on the last
   // label and the number after it, as 12 and 13 do for fragment results, to catch a table that is
   // one entry too long or short. System values 31, 49 and 82 are holes between named values, so a
   // range check alone is not enough there.
   struct row {
      const char *(*fn)(unsigned);
      unsigned value;
      const char *text;
   } rows[] = {
      {glsl_interp_mode_label, 3, "INTERP_MODE_NOPERSPECTIVE"},
      {glsl_interp_mode_label, 5, "UNKNOWN"},
      {glsl_scope_label, 6, "SCOPE_DEVICE"},
      {glsl_scope_label, 7, "UNKNOWN"},
      {glsl_frag_result_label, 11, "FRAG_RESULT_DATA7"},
      {glsl_frag_result_label, 12, "FRAG_RESULT_DUAL_SRC_BLEND"},
      {glsl_frag_result_label, 13, "UNKNOWN"},
      {glsl_vert_attrib_label, 13, "VERT_ATTRIB_TEX7"},
      {glsl_vert_attrib_label, 30, "VERT_ATTRIB_GENERIC15"},
      {glsl_vert_attrib_label, 31, "VERT_ATTRIB_EDGEFLAG"},
      {glsl_vert_attrib_label, 32, "UNKNOWN"},
      {glsl_system_value_label, 0, "SYSTEM_VALUE_SUBGROUP_SIZE"},
      {glsl_system_value_label, 31, "UNKNOWN"},
      {glsl_system_value_label, 49, "UNKNOWN"},
      {glsl_system_value_label, 82, "UNKNOWN"},
      {glsl_system_value_label, 53, "SYSTEM_VALUE_WORK_DIM"},
      {glsl_system_value_label, 100, "SYSTEM_VALUE_CORE_ID"},
      {glsl_system_value_label, 107, "UNKNOWN"},
   };
   for (const row &r : rows)
      EXPECT_STREQ(r.fn(r.value), r.text) << r.value;
   // Labels are found by number, so two enumerators are pinned as well: a value inserted before
   // them would shift them.
   EXPECT_EQ(SYSTEM_VALUE_FRAG_COORD, 19);
   EXPECT_EQ(SYSTEM_VALUE_COALESCED_INPUT_COUNT, 95);
}

// A slot number has a name only together with a stage: 28 is a bounding box for compute, a task
// count for task and a cull flag for mesh shaders. The rows at 63 and 64 pin the border between
// varyings and patches, and 111 is the last slot with a name.
TEST(ShaderEnums, VaryingSlotsByStage)
{
   struct row {
      unsigned slot, stage;
      const char *text;
   } rows[] = {
      {24, ZORN_SHADER_FRAGMENT, "VARYING_SLOT_FACE"},
      {24, ZORN_SHADER_VERTEX, "VARYING_SLOT_PRIMITIVE_SHADING_RATE"},
      {28, ZORN_SHADER_COMPUTE, "VARYING_SLOT_BOUNDING_BOX0"},
      {28, ZORN_SHADER_TASK, "VARYING_SLOT_TASK_COUNT"},
      {26, ZORN_SHADER_MESH, "VARYING_SLOT_PRIMITIVE_COUNT"},
      {27, ZORN_SHADER_MESH, "VARYING_SLOT_PRIMITIVE_INDICES"},
      {28, ZORN_SHADER_MESH, "VARYING_SLOT_CULL_PRIMITIVE"},
      {26, ZORN_SHADER_TESS_CTRL, "VARYING_SLOT_TESS_LEVEL_OUTER"},
      {63, ZORN_SHADER_FRAGMENT, "VARYING_SLOT_VAR31"},
      {64, ZORN_SHADER_FRAGMENT, "VARYING_SLOT_PATCH0"},
      {111, ZORN_SHADER_FRAGMENT, "VARYING_SLOT_VAR15_16BIT"},
      {112, ZORN_SHADER_FRAGMENT, "UNKNOWN"},
   };
   for (const row &r : rows)
      EXPECT_STREQ(glsl_varying_slot_label(r.slot, r.stage), r.text) << r.slot;
}

} // namespace
