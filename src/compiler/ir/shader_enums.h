// Shader stages and the slot and mode enumerations of the shader IR, with their fixed texts
// for printing and debug output. Every label function maps an integer to a constant string;
// none allocates or fails.
#pragma once

#include <cstdint>

// Fixes the numbers that the shader IR uses for stages, interpolation modes, scopes, fragment
// results, vertex attributes, varying slots and system values, and declares the lookups that turn
// them into text. The numbers double as table indices in the lookups, so a changed or added value
// needs the matching table entry changed with it. System values are the exception: one row list
// produces both the enumerators and their labels. Some varying slot numbers have several names,
// and only the stage tells which one applies.
enum zorn_shader_stage : uint8_t {
   ZORN_SHADER_VERTEX = 0,
   ZORN_SHADER_TESS_CTRL = 1,
   ZORN_SHADER_TESS_EVAL = 2,
   ZORN_SHADER_GEOMETRY = 3,
   ZORN_SHADER_FRAGMENT = 4,
   ZORN_SHADER_COMPUTE = 5,
   ZORN_SHADER_TASK = 6,
   ZORN_SHADER_MESH = 7,
   ZORN_SHADER_RAYGEN = 8,
   ZORN_SHADER_ANY_HIT = 9,
   ZORN_SHADER_CLOSEST_HIT = 10,
   ZORN_SHADER_MISS = 11,
   ZORN_SHADER_INTERSECTION = 12,
   ZORN_SHADER_CALLABLE = 13,
   ZORN_SHADER_KERNEL = 14,
};
// One past the highest stage number; it sizes the stage table and bounds the stage lookups, so it
// has to grow with the enum.
inline constexpr unsigned ZORN_SHADER_STAGE_COUNT = 15;

enum zorn_interp_mode : uint8_t {
   INTERP_MODE_NONE = 0,
   INTERP_MODE_SMOOTH = 1,
   INTERP_MODE_FLAT = 2,
   INTERP_MODE_NOPERSPECTIVE = 3,
   INTERP_MODE_EXPLICIT = 4,
};

enum zorn_scope : uint8_t {
   SCOPE_NONE = 0,
   SCOPE_INVOCATION = 1,
   SCOPE_SUBGROUP = 2,
   SCOPE_SHADER_CALL = 3,
   SCOPE_WORKGROUP = 4,
   SCOPE_QUEUE_FAMILY = 5,
   SCOPE_DEVICE = 6,
};

// The numbers run from 0 to 12 without a gap once the DATA range is counted: DATA0 + 7 = 11,
// directly below the dual-source entry.
enum zorn_frag_result : uint8_t {
   FRAG_RESULT_DEPTH = 0,
   FRAG_RESULT_STENCIL = 1,
   FRAG_RESULT_COLOR = 2,
   FRAG_RESULT_SAMPLE_MASK = 3,
   FRAG_RESULT_DATA0 = 4, // to FRAG_RESULT_DATA0 + 7
   FRAG_RESULT_DUAL_SRC_BLEND = 12,
};

// With the two ranges counted, the numbers fill 0 to 31 exactly: TEX0 + 7 = 13 ends just before
// POINT_SIZE, and GENERIC0 + 15 = 30 just before EDGEFLAG. A longer range would run into its
// neighbour.
enum zorn_vert_attrib : uint8_t {
   VERT_ATTRIB_POS = 0,
   VERT_ATTRIB_NORMAL = 1,
   VERT_ATTRIB_COLOR0 = 2,
   VERT_ATTRIB_COLOR1 = 3,
   VERT_ATTRIB_FOG = 4,
   VERT_ATTRIB_COLOR_INDEX = 5,
   VERT_ATTRIB_TEX0 = 6, // to VERT_ATTRIB_TEX0 + 7
   VERT_ATTRIB_POINT_SIZE = 14,
   VERT_ATTRIB_GENERIC0 = 15, // to VERT_ATTRIB_GENERIC0 + 15
   VERT_ATTRIB_EDGEFLAG = 31,
};

// Enumerators that share a number are equal to the compiler, so one switch cannot have a case for
// both, and code that tests slots 24 or 26 to 28 must know the stage as well.
enum zorn_varying_slot : uint8_t {
   VARYING_SLOT_POS = 0,
   VARYING_SLOT_COL0 = 1,
   VARYING_SLOT_COL1 = 2,
   VARYING_SLOT_FOGC = 3,
   VARYING_SLOT_TEX0 = 4, // to VARYING_SLOT_TEX0 + 7
   VARYING_SLOT_PSIZ = 12,
   VARYING_SLOT_BFC0 = 13,
   VARYING_SLOT_BFC1 = 14,
   VARYING_SLOT_EDGE = 15,
   VARYING_SLOT_CLIP_VERTEX = 16,
   VARYING_SLOT_CLIP_DIST0 = 17,
   VARYING_SLOT_CLIP_DIST1 = 18,
   VARYING_SLOT_CULL_DIST0 = 19,
   VARYING_SLOT_CULL_DIST1 = 20,
   VARYING_SLOT_PRIMITIVE_ID = 21,
   VARYING_SLOT_LAYER = 22,
   VARYING_SLOT_VIEWPORT = 23,
   VARYING_SLOT_FACE = 24,
   // The label lookup gives this name for slot 24 in every stage but the fragment stage, where the
   // same number reads as VARYING_SLOT_FACE.
   VARYING_SLOT_PRIMITIVE_SHADING_RATE = 24, // outside the fragment stage
   VARYING_SLOT_PNTC = 25,
   VARYING_SLOT_TESS_LEVEL_OUTER = 26,
   VARYING_SLOT_PRIMITIVE_COUNT = 26, // mesh stage
   VARYING_SLOT_TESS_LEVEL_INNER = 27,
   VARYING_SLOT_PRIMITIVE_INDICES = 27, // mesh stage
   VARYING_SLOT_BOUNDING_BOX0 = 28,
   VARYING_SLOT_CULL_PRIMITIVE = 28, // mesh stage
   VARYING_SLOT_TASK_COUNT = 28,     // task stage
   VARYING_SLOT_BOUNDING_BOX1 = 29,
   VARYING_SLOT_VIEW_INDEX = 30,
   VARYING_SLOT_VIEWPORT_MASK = 31,
   // Ranges are addressed by adding an index to their first slot: VAR0 + 5 = 37 is labelled
   // "VARYING_SLOT_VAR5", and VAR0 + 32 would already be PATCH0.
   VARYING_SLOT_VAR0 = 32,         // to VARYING_SLOT_VAR0 + 31
   VARYING_SLOT_PATCH0 = 64,       // to VARYING_SLOT_PATCH0 + 31
   VARYING_SLOT_VAR0_16BIT = 96,   // to VARYING_SLOT_VAR0_16BIT + 15
};
// The last range starts at 96 and holds 16 slots, so the highest slot is 111. The label table is
// checked against this count at compile time.
inline constexpr unsigned VARYING_SLOT_COUNT = 112;

// System values: number and the name behind SYSTEM_VALUE_. Numbers without a row have no
// label; the *_RESERVED rows belong to other GPU back ends and compilers.
#define ZORN_SYSTEM_VALUES(X) \
   X(0, SUBGROUP_SIZE) \
   X(1, SUBGROUP_INVOCATION) \
   X(2, SUBGROUP_EQ_MASK) \
   X(3, SUBGROUP_GE_MASK) \
   X(4, SUBGROUP_GT_MASK) \
   X(5, SUBGROUP_LE_MASK) \
   X(6, SUBGROUP_LT_MASK) \
   X(7, NUM_SUBGROUPS) \
   X(8, SUBGROUP_ID) \
   X(9, VERTEX_ID) \
   X(10, INSTANCE_ID) \
   X(11, INSTANCE_INDEX) \
   X(12, VERTEX_ID_ZERO_BASE) \
   X(13, BASE_VERTEX) \
   X(14, FIRST_VERTEX) \
   X(15, IS_INDEXED_DRAW) \
   X(16, BASE_INSTANCE) \
   X(17, DRAW_ID) \
   X(18, INVOCATION_ID) \
   X(19, FRAG_COORD) \
   X(20, PIXEL_COORD) \
   X(21, FRAG_COORD_XY) \
   X(22, FRAG_COORD_Z) \
   X(23, FRAG_COORD_W) \
   X(24, FRAG_COORD_W_RCP) \
   X(25, POINT_COORD) \
   X(26, LINE_COORD) \
   X(27, FRONT_FACE) \
   X(28, FRONT_FACE_FSIGN) \
   X(29, SAMPLE_ID) \
   X(30, SAMPLE_POS) \
   X(32, SAMPLE_MASK_IN) \
   X(33, LAYER_ID) \
   X(34, HELPER_INVOCATION) \
   X(35, TESS_COORD) \
   X(36, VERTICES_IN) \
   X(37, PRIMITIVE_ID) \
   X(38, TESS_LEVEL_OUTER) \
   X(39, TESS_LEVEL_INNER) \
   X(40, TESS_LEVEL_OUTER_DEFAULT) \
   X(41, TESS_LEVEL_INNER_DEFAULT) \
   X(42, LOCAL_INVOCATION_ID) \
   X(43, LOCAL_INVOCATION_INDEX) \
   X(44, GLOBAL_INVOCATION_ID) \
   X(45, BASE_GLOBAL_INVOCATION_ID) \
   X(46, GLOBAL_INVOCATION_INDEX) \
   X(47, WORKGROUP_ID) \
   X(48, BASE_WORKGROUP_ID) \
   X(50, NUM_WORKGROUPS) \
   X(51, WORKGROUP_SIZE) \
   X(52, GLOBAL_GROUP_SIZE) \
   X(53, WORK_DIM) \
   X(54, USER_DATA_RESERVED) \
   X(55, DEVICE_INDEX) \
   X(56, VIEW_INDEX) \
   X(58, VERTEX_CNT) \
   X(59, BARYCENTRIC_PERSP_PIXEL) \
   X(60, BARYCENTRIC_PERSP_SAMPLE) \
   X(61, BARYCENTRIC_PERSP_CENTROID) \
   X(62, BARYCENTRIC_PERSP_CENTER_RHW) \
   X(63, BARYCENTRIC_LINEAR_PIXEL) \
   X(64, BARYCENTRIC_LINEAR_CENTROID) \
   X(65, BARYCENTRIC_LINEAR_SAMPLE) \
   X(66, BARYCENTRIC_PULL_MODEL) \
   X(69, RAY_LAUNCH_ID) \
   X(70, RAY_LAUNCH_SIZE) \
   X(71, RAY_WORLD_ORIGIN) \
   X(72, RAY_WORLD_DIRECTION) \
   X(73, RAY_OBJECT_ORIGIN) \
   X(74, RAY_OBJECT_DIRECTION) \
   X(75, RAY_T_MIN) \
   X(76, RAY_T_MAX) \
   X(77, RAY_OBJECT_TO_WORLD) \
   X(78, RAY_WORLD_TO_OBJECT) \
   X(79, RAY_HIT_KIND) \
   X(80, RAY_FLAGS) \
   X(81, RAY_GEOMETRY_INDEX) \
   X(83, CULL_MASK) \
   X(84, RAY_TRIANGLE_VERTEX_POSITIONS) \
   X(85, MESH_VIEW_COUNT) \
   X(86, MESH_VIEW_INDICES) \
   X(87, GS_HEADER_RESERVED) \
   X(88, TCS_HEADER_RESERVED) \
   X(89, REL_PATCH_ID_RESERVED) \
   X(90, FRAG_SHADING_RATE) \
   X(91, FULLY_COVERED) \
   X(92, FRAG_SIZE) \
   X(93, FRAG_INVOCATION_COUNT) \
   X(94, SHADER_INDEX) \
   X(95, COALESCED_INPUT_COUNT) \
   X(96, WARPS_PER_SM_RESERVED) \
   X(97, SM_COUNT_RESERVED) \
   X(98, WARP_ID_RESERVED) \
   X(99, SM_ID_RESERVED) \
   X(100, CORE_ID) \
   X(101, CORE_COUNT_RESERVED) \
   X(102, CORE_MAX_ID_RESERVED) \
   X(103, WARP_COUNT_RESERVED) \
   X(104, WARP_MAX_ID_RESERVED) \
   X(105, COLOR0_RESERVED) \
   X(106, COLOR1_RESERVED) \

// Each row of the list becomes one enumerator, so a new system value needs just a row, plus a
// higher SYSTEM_VALUE_COUNT when its number lies past the current end. Numbers must fit in eight
// bits. Two rows with the same number would still compile, and the later one would supply the
// label for both.
enum zorn_system_value : uint8_t {
// Pastes the row's name onto the prefix and ends with a comma to separate the rows: X(9,
// VERTEX_ID) becomes SYSTEM_VALUE_VERTEX_ID = 9.
#define ZORN_SYSTEM_VALUE_ENUM(n, name) SYSTEM_VALUE_##name = n,
   ZORN_SYSTEM_VALUES(ZORN_SYSTEM_VALUE_ENUM)
#undef ZORN_SYSTEM_VALUE_ENUM
};
// The highest row number plus one, 106 + 1, and not the number of rows: 31, 49, 57, 67, 68 and 82
// have none. It sizes the label array.
inline constexpr unsigned SYSTEM_VALUE_COUNT = 107;

// The four stage lookups return different texts for the same stage: 1 gives
// "ZORN_SHADER_TESS_CTRL", "tessellation control", "TCS" and "tesc" in this order. A number of 15
// or more gives "UNKNOWN", as does a negative one, which turns into a large unsigned value.
const char *glsl_stage_enum_label(unsigned stage);
const char *glsl_stage_long_name(unsigned stage);
const char *glsl_stage_short_name(unsigned stage);
const char *glsl_stage_abbrev(unsigned stage);
const char *glsl_interp_mode_label(unsigned mode);
const char *glsl_scope_label(unsigned scope);
const char *glsl_frag_result_label(unsigned result);
const char *glsl_vert_attrib_label(unsigned attrib);
// Both parameters are plain unsigned, so swapped arguments compile without an error; the slot
// comes first. The stage changes the result for some of the slots 24 and 26 to 29.
const char *glsl_varying_slot_label(unsigned slot, unsigned stage);
// Gives "UNKNOWN" both past the end of the table and for a number inside it that has no row, such
// as 49.
const char *glsl_system_value_label(unsigned value);
