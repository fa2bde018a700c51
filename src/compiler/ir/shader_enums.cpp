// Fixed texts of the shader stages and of the slot and mode enumerations.
#include "compiler/ir/shader_enums.h"

namespace {

// Turns stage, slot and mode numbers into constant text by indexing tables whose row order follows
// the numbering in the header. Stage lookups each read one column of a shared table behind their
// own bound check, while the other lookups end in one template that takes the bound from the
// table's length and covers gaps. The system value table is filled at compile time from the
// header's row list. Varying slots also look at the stage, because some slot numbers have a
// different name in another stage.
struct stage_texts {
   const char *label, *long_name, *short_name, *abbrev;
};

// The position of a row is its stage number, so rows must stay in enum order: stage 4 reads the
// fifth row and gives "fragment", "FS" and "frag". A larger stage count needs a new row with it,
// since rows left out would hold null pointers and the stage lookups test only the bound.
constexpr stage_texts stages[ZORN_SHADER_STAGE_COUNT] = {
   {"ZORN_SHADER_VERTEX", "vertex", "VS", "vert"},
   {"ZORN_SHADER_TESS_CTRL", "tessellation control", "TCS", "tesc"},
   {"ZORN_SHADER_TESS_EVAL", "tessellation evaluation", "TES", "tese"},
   {"ZORN_SHADER_GEOMETRY", "geometry", "GS", "geom"},
   {"ZORN_SHADER_FRAGMENT", "fragment", "FS", "frag"},
   {"ZORN_SHADER_COMPUTE", "compute", "CS", "comp"},
   {"ZORN_SHADER_TASK", "task", "TASK", "task"},
   {"ZORN_SHADER_MESH", "mesh", "MESH", "mesh"},
   {"ZORN_SHADER_RAYGEN", "raygen", "RGEN", "rgen"},
   {"ZORN_SHADER_ANY_HIT", "any hit", "RAHIT", "rahit"},
   {"ZORN_SHADER_CLOSEST_HIT", "closest hit", "RCHIT", "rchit"},
   {"ZORN_SHADER_MISS", "miss", "RMISS", "rmiss"},
   {"ZORN_SHADER_INTERSECTION", "intersection", "RINT", "rint"},
   {"ZORN_SHADER_CALLABLE", "callable", "RCALL", "rcall"},
   {"ZORN_SHADER_KERNEL", "kernel", "CL", "kernel"},
};

constexpr const char *interp_modes[] = {"INTERP_MODE_NONE", "INTERP_MODE_SMOOTH",
                                        "INTERP_MODE_FLAT", "INTERP_MODE_NOPERSPECTIVE",
                                        "INTERP_MODE_EXPLICIT"};

constexpr const char *scopes[] = {"SCOPE_NONE",         "SCOPE_INVOCATION", "SCOPE_SUBGROUP",
                                  "SCOPE_SHADER_CALL",  "SCOPE_WORKGROUP",  "SCOPE_QUEUE_FAMILY",
                                  "SCOPE_DEVICE"};

// Indices 4 to 11 are the eight DATA outputs, so FRAG_RESULT_DATA0 + 3 = 7 gives
// "FRAG_RESULT_DATA3".
constexpr const char *frag_results[] = {
   "FRAG_RESULT_DEPTH", "FRAG_RESULT_STENCIL", "FRAG_RESULT_COLOR", "FRAG_RESULT_SAMPLE_MASK",
   "FRAG_RESULT_DATA0", "FRAG_RESULT_DATA1",   "FRAG_RESULT_DATA2", "FRAG_RESULT_DATA3",
   "FRAG_RESULT_DATA4", "FRAG_RESULT_DATA5",   "FRAG_RESULT_DATA6", "FRAG_RESULT_DATA7",
   "FRAG_RESULT_DUAL_SRC_BLEND"};

// The argument must be a string literal, because the number is attached by joining adjacent
// literals: N8("VERT_ATTRIB_TEX") yields eight array elements, "VERT_ATTRIB_TEX0" to
// "VERT_ATTRIB_TEX7".
#define N8(p) p "0", p "1", p "2", p "3", p "4", p "5", p "6", p "7"
#define N16(p) N8(p), p "8", p "9", p "10", p "11", p "12", p "13", p "14", p "15"
#define N32(p)                                                                                 \
   N16(p), p "16", p "17", p "18", p "19", p "20", p "21", p "22", p "23", p "24", p "25",      \
      p "26", p "27", p "28", p "29", p "30", p "31"

constexpr const char *vert_attribs[] = {
   "VERT_ATTRIB_POS", "VERT_ATTRIB_NORMAL",      "VERT_ATTRIB_COLOR0", "VERT_ATTRIB_COLOR1",
   "VERT_ATTRIB_FOG", "VERT_ATTRIB_COLOR_INDEX", N8("VERT_ATTRIB_TEX"), "VERT_ATTRIB_POINT_SIZE",
   N16("VERT_ATTRIB_GENERIC"), "VERT_ATTRIB_EDGEFLAG"};
// Catches a missing or extra entry (6 + 8 + 1 + 16 + 1 = 32), but not two entries that changed
// places.
static_assert(sizeof(vert_attribs) / sizeof(vert_attribs[0]) == 32);

constexpr const char *varying_slots[] = {
   "VARYING_SLOT_POS", "VARYING_SLOT_COL0", "VARYING_SLOT_COL1", "VARYING_SLOT_FOGC",
   N8("VARYING_SLOT_TEX"), "VARYING_SLOT_PSIZ", "VARYING_SLOT_BFC0", "VARYING_SLOT_BFC1",
   "VARYING_SLOT_EDGE", "VARYING_SLOT_CLIP_VERTEX", "VARYING_SLOT_CLIP_DIST0",
   "VARYING_SLOT_CLIP_DIST1", "VARYING_SLOT_CULL_DIST0", "VARYING_SLOT_CULL_DIST1",
   "VARYING_SLOT_PRIMITIVE_ID", "VARYING_SLOT_LAYER", "VARYING_SLOT_VIEWPORT",
   "VARYING_SLOT_FACE", "VARYING_SLOT_PNTC", "VARYING_SLOT_TESS_LEVEL_OUTER",
   "VARYING_SLOT_TESS_LEVEL_INNER", "VARYING_SLOT_BOUNDING_BOX0", "VARYING_SLOT_BOUNDING_BOX1",
   "VARYING_SLOT_VIEW_INDEX", "VARYING_SLOT_VIEWPORT_MASK", N32("VARYING_SLOT_VAR"),
   N32("VARYING_SLOT_PATCH"),
   // The 16-bit slots put their suffix after the number.
   "VARYING_SLOT_VAR0_16BIT", "VARYING_SLOT_VAR1_16BIT", "VARYING_SLOT_VAR2_16BIT",
   "VARYING_SLOT_VAR3_16BIT", "VARYING_SLOT_VAR4_16BIT", "VARYING_SLOT_VAR5_16BIT",
   "VARYING_SLOT_VAR6_16BIT", "VARYING_SLOT_VAR7_16BIT", "VARYING_SLOT_VAR8_16BIT",
   "VARYING_SLOT_VAR9_16BIT", "VARYING_SLOT_VAR10_16BIT", "VARYING_SLOT_VAR11_16BIT",
   "VARYING_SLOT_VAR12_16BIT", "VARYING_SLOT_VAR13_16BIT", "VARYING_SLOT_VAR14_16BIT",
   "VARYING_SLOT_VAR15_16BIT"};
static_assert(sizeof(varying_slots) / sizeof(varying_slots[0]) == VARYING_SLOT_COUNT);

// Starts with every entry null and then sets those that have a row, so a number without one, such
// as 31, stays null for the lookup to detect.
struct system_value_labels {
   const char *text[SYSTEM_VALUE_COUNT] = {};
   constexpr system_value_labels()
   {
#define ZORN_SYSTEM_VALUE_TEXT(n, name) text[n] = "SYSTEM_VALUE_" #name;
      // As the object is constexpr, a row numbered at or above SYSTEM_VALUE_COUNT is an
      // out-of-bounds write that stops the build.
      ZORN_SYSTEM_VALUES(ZORN_SYSTEM_VALUE_TEXT)
#undef ZORN_SYSTEM_VALUE_TEXT
   }
};
constexpr system_value_labels system_values;

template <unsigned N>
const char *label_of(const char *const (&table)[N], unsigned value)
{
   // The bound test has to come first, as it protects both reads of the table. The null test
   // matters for the system values, the table with gaps.
   return value < N && table[value] ? table[value] : "UNKNOWN";
}

} // namespace

const char *glsl_stage_enum_label(unsigned stage)
{
   return stage < ZORN_SHADER_STAGE_COUNT ? stages[stage].label : "UNKNOWN";
}

const char *glsl_stage_long_name(unsigned stage)
{
   return stage < ZORN_SHADER_STAGE_COUNT ? stages[stage].long_name : "UNKNOWN";
}

const char *glsl_stage_short_name(unsigned stage)
{
   return stage < ZORN_SHADER_STAGE_COUNT ? stages[stage].short_name : "UNKNOWN";
}

const char *glsl_stage_abbrev(unsigned stage)
{
   return stage < ZORN_SHADER_STAGE_COUNT ? stages[stage].abbrev : "UNKNOWN";
}

const char *glsl_interp_mode_label(unsigned mode)
{
   return label_of(interp_modes, mode);
}

const char *glsl_scope_label(unsigned scope)
{
   return label_of(scopes, scope);
}

const char *glsl_frag_result_label(unsigned result)
{
   return label_of(frag_results, result);
}

const char *glsl_vert_attrib_label(unsigned attrib)
{
   return label_of(vert_attribs, attrib);
}

const char *glsl_system_value_label(unsigned value)
{
   return label_of(system_values.text, value);
}

// Names that depend on the stage are tried before the table, which can hold just one name per slot
// number.
const char *glsl_varying_slot_label(unsigned slot, unsigned stage)
{
   if (slot == VARYING_SLOT_FACE && stage != ZORN_SHADER_FRAGMENT)
      return "VARYING_SLOT_PRIMITIVE_SHADING_RATE";
   // Mesh slots other than these three leave the switch and take the common name, so slot 29 still
   // gives "VARYING_SLOT_BOUNDING_BOX1".
   if (stage == ZORN_SHADER_MESH) {
      switch (slot) {
      case 26: return "VARYING_SLOT_PRIMITIVE_COUNT";
      case 27: return "VARYING_SLOT_PRIMITIVE_INDICES";
      case 28: return "VARYING_SLOT_CULL_PRIMITIVE";
      default: break;
      }
   }
   if (stage == ZORN_SHADER_TASK && slot == 28)
      return "VARYING_SLOT_TASK_COUNT";
   // Slots 28 (and 29 in geometry shaders) carry another compiler's geometry header and vertex
   // flags in the pre-rasterisation stages.
   if ((stage == ZORN_SHADER_VERTEX || stage == ZORN_SHADER_TESS_EVAL ||
        stage == ZORN_SHADER_GEOMETRY) && slot == 28)
      return "VARYING_SLOT_GS_HEADER_RESERVED";
   if (stage == ZORN_SHADER_GEOMETRY && slot == 29)
      return "VARYING_SLOT_GS_VERTEX_FLAGS_RESERVED";
   // Slot 28 gets here in stages such as tessellation control and fragment, and reads
   // "VARYING_SLOT_BOUNDING_BOX0".
   return label_of(varying_slots, slot);
}
