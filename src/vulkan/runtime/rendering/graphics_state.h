// The graphics-state vocabulary that pipelines and command buffers share: the numbered
// dynamic-state identifiers and their 96-bit set, the 14 state groups that partition them, one
// record per group, the pipeline state record that points at one record per group and the
// storage record that can hold them, and three pure functions over these (the identifiers a
// VkPipelineDynamicStateCreateInfo makes dynamic, the identifiers of a set of groups, and the
// depth/stencil simplification applied before depth/stencil state is packed).
#pragma once

#include <cstdint>

#include "vulkan/runtime/resources/sample_locations.h"
#include "vulkan/vulkan.h"

struct vk_device_obj;

// Dynamic-state identifiers. The numbering is fixed: the pipeline's dynamic set, the dynamic
// state's set and dirty sets and the per-generation code all index by it.
enum vk_dyn_gfx_id : uint32_t {
   DYN_VI_RECORD = 0,
   DYN_VI_BINDINGS_VALID = 1,
   DYN_VI_BINDING_STRIDES = 2,
   DYN_IA_TOPOLOGY = 3,
   DYN_IA_RESTART_ENABLE = 4,
   DYN_IA_RESTART_INDEX = 5,
   DYN_TS_PATCH_CONTROL_POINTS = 6,
   DYN_TS_DOMAIN_ORIGIN = 7,
   DYN_VP_VIEWPORT_COUNT = 8,
   DYN_VP_VIEWPORTS = 9,
   DYN_VP_SCISSOR_COUNT = 10,
   DYN_VP_SCISSORS = 11,
   DYN_VP_DEPTH_CLIP_NEG_ONE_TO_ONE = 12,
   DYN_VP_DEPTH_CLAMP_RANGE = 13,
   DYN_DR_RECTANGLES = 14,
   DYN_DR_MODE = 15,
   DYN_DR_ENABLE = 16,
   DYN_RS_DISCARD_ENABLE = 17,
   DYN_RS_DEPTH_CLAMP_ENABLE = 18,
   DYN_RS_DEPTH_CLIP_ENABLE = 19,
   DYN_RS_POLYGON_MODE = 20,
   DYN_RS_CULL_MODE = 21,
   DYN_RS_FRONT_FACE = 22,
   DYN_RS_CONSERVATIVE_MODE = 23,
   DYN_RS_EXTRA_OVERESTIMATION = 24,
   DYN_RS_RASTER_ORDER = 25,
   DYN_RS_PROVOKING_VERTEX = 26,
   DYN_RS_RASTER_STREAM = 27,
   DYN_RS_DEPTH_BIAS_ENABLE = 28,
   DYN_RS_DEPTH_BIAS_FACTORS = 29,
   DYN_RS_LINE_WIDTH = 30,
   DYN_RS_LINE_MODE = 31,
   DYN_RS_LINE_STIPPLE_ENABLE = 32,
   DYN_RS_LINE_STIPPLE = 33,
   DYN_FSR = 34,
   DYN_MS_SAMPLES = 35,
   DYN_MS_SAMPLE_MASK = 36,
   DYN_MS_ALPHA_TO_COVERAGE = 37,
   DYN_MS_ALPHA_TO_ONE = 38,
   DYN_MS_LOCATIONS_ENABLE = 39,
   DYN_MS_LOCATIONS = 40,
   DYN_DS_DEPTH_TEST_ENABLE = 41,
   DYN_DS_DEPTH_WRITE_ENABLE = 42,
   DYN_DS_DEPTH_COMPARE_OP = 43,
   DYN_DS_DEPTH_BOUNDS_ENABLE = 44,
   DYN_DS_DEPTH_BOUNDS = 45,
   DYN_DS_STENCIL_TEST_ENABLE = 46,
   DYN_DS_STENCIL_OP = 47,
   DYN_DS_STENCIL_COMPARE_MASK = 48,
   DYN_DS_STENCIL_WRITE_MASK = 49,
   DYN_DS_STENCIL_REFERENCE = 50,
   DYN_CB_LOGIC_OP_ENABLE = 51,
   DYN_CB_LOGIC_OP = 52,
   DYN_CB_ATTACHMENT_COUNT = 53,
   DYN_CB_WRITE_ENABLES = 54,
   DYN_CB_BLEND_ENABLES = 55,
   DYN_CB_BLEND_EQUATIONS = 56,
   DYN_CB_WRITE_MASKS = 57,
   DYN_CB_BLEND_CONSTANTS = 58,
   DYN_VIEW_MASK = 59,
   DYN_RP_ATTACHMENTS = 60,
   DYN_FEEDBACK_LOOPS = 61,
   DYN_COLOR_ATTACHMENT_MAP = 62,
   DYN_INPUT_ATTACHMENT_MAP = 63,
   DYN_CB_BLEND_ADVANCED = 64,
   DYN_GFX_ID_COUNT = 65,
};

// A set of identifiers: identifier n is bit n % 32 of word n / 32.
struct vk_dyn_gfx_bitset {
   uint32_t words[3];
};

inline bool vk_dyn_test(const vk_dyn_gfx_bitset &s, uint32_t id)
{
   return (s.words[id / 32] >> (id % 32)) & 1;
}
inline void vk_dyn_add(vk_dyn_gfx_bitset &s, uint32_t id)
{
   s.words[id / 32] |= 1u << (id % 32);
}
inline void vk_dyn_remove(vk_dyn_gfx_bitset &s, uint32_t id)
{
   s.words[id / 32] &= ~(1u << (id % 32));
}
inline void vk_dyn_or(vk_dyn_gfx_bitset &d, const vk_dyn_gfx_bitset &s)
{
   for (int i = 0; i < 3; i++)
      d.words[i] |= s.words[i];
}
inline void vk_dyn_and(vk_dyn_gfx_bitset &d, const vk_dyn_gfx_bitset &s)
{
   for (int i = 0; i < 3; i++)
      d.words[i] &= s.words[i];
}
inline bool vk_dyn_any(const vk_dyn_gfx_bitset &s)
{
   return s.words[0] | s.words[1] | s.words[2];
}
// True when every identifier in `ids` is in s.
inline bool vk_dyn_all(const vk_dyn_gfx_bitset &s, const vk_dyn_gfx_bitset &ids)
{
   for (int i = 0; i < 3; i++)
      if ((s.words[i] & ids.words[i]) != ids.words[i])
         return false;
   return true;
}
inline bool operator==(const vk_dyn_gfx_bitset &a, const vk_dyn_gfx_bitset &b)
{
   return a.words[0] == b.words[0] && a.words[1] == b.words[1] && a.words[2] == b.words[2];
}

// State groups: one bit per sub-state record.
using vk_gfx_groups = uint32_t;
inline constexpr vk_gfx_groups GFX_GRP_VI = 1u << 0;
inline constexpr vk_gfx_groups GFX_GRP_IA = 1u << 1;
inline constexpr vk_gfx_groups GFX_GRP_TS = 1u << 2;
inline constexpr vk_gfx_groups GFX_GRP_VP = 1u << 3;
inline constexpr vk_gfx_groups GFX_GRP_DR = 1u << 4;
inline constexpr vk_gfx_groups GFX_GRP_RS = 1u << 5;
inline constexpr vk_gfx_groups GFX_GRP_FSR = 1u << 6;
inline constexpr vk_gfx_groups GFX_GRP_MS = 1u << 7;
inline constexpr vk_gfx_groups GFX_GRP_DS = 1u << 8;
inline constexpr vk_gfx_groups GFX_GRP_CB = 1u << 9;
inline constexpr vk_gfx_groups GFX_GRP_IAL = 1u << 10;
inline constexpr vk_gfx_groups GFX_GRP_CAL = 1u << 11;
inline constexpr vk_gfx_groups GFX_GRP_RP = 1u << 12;
inline constexpr vk_gfx_groups GFX_GRP_VIEW = 1u << 13;
inline constexpr uint32_t VK_GFX_GROUP_COUNT = 14;

// The group an identifier belongs to.
vk_gfx_groups vk_dyn_gfx_id_group(uint32_t id);

// Capacities of the records' arrays.
inline constexpr uint32_t VK_MAX_VERTEX_BINDINGS = 32;
inline constexpr uint32_t VK_MAX_VERTEX_ATTRIBUTES = 32;
inline constexpr uint32_t VK_MAX_VIEWPORTS = 16;
inline constexpr uint32_t VK_MAX_DISCARD_RECTANGLES = 8;
inline constexpr uint32_t VK_MAX_COLOR_ATTACHMENTS = 8;

struct vk_vi_binding {
   uint16_t stride;
   uint16_t input_rate; // VkVertexInputRate
   uint32_t divisor;    // 1 unless a divisor is given
};

struct vk_vi_attribute {
   uint32_t binding;
   uint32_t format; // VkFormat
   uint32_t offset;
};

struct vk_vi_state {
   uint32_t bindings_valid; // bit b: binding b is described
   vk_vi_binding bindings[VK_MAX_VERTEX_BINDINGS];
   uint32_t attributes_valid; // bit l: location l is described
   vk_vi_attribute attributes[VK_MAX_VERTEX_ATTRIBUTES];
};

struct vk_ia_state {
   uint8_t primitive_topology; // VkPrimitiveTopology
   bool primitive_restart_enable;
   uint32_t primitive_restart_index; // no create-info field sets it
};

struct vk_ts_state {
   uint8_t patch_control_points;
   uint8_t domain_origin; // VkTessellationDomainOrigin
};

struct vk_vp_state {
   bool depth_clip_negative_one_to_one;
   uint32_t depth_clamp_mode; // 0: the viewport's depth range, 1: depth_clamp_range
   struct {
      float min;
      float max;
   } depth_clamp_range;
   uint8_t viewport_count;
   uint8_t scissor_count;
   VkViewport viewports[VK_MAX_VIEWPORTS];
   VkRect2D scissors[VK_MAX_VIEWPORTS];
};

struct vk_dr_state {
   uint32_t mode; // VkDiscardRectangleModeEXT
   uint32_t rectangle_count;
   VkRect2D rectangles[VK_MAX_DISCARD_RECTANGLES];
};

// depth_clip_enable values.
inline constexpr uint8_t VK_DEPTH_CLIP_DISABLED = 0;
inline constexpr uint8_t VK_DEPTH_CLIP_ENABLED = 1;
inline constexpr uint8_t VK_DEPTH_CLIP_FOLLOWS_CLAMP = 2; // on exactly when clamping is off

struct vk_rs_state {
   bool rasterizer_discard_enable;
   bool depth_clamp_enable;
   uint8_t depth_clip_enable;
   uint32_t polygon_mode;
   uint32_t cull_mode;
   uint32_t front_face;
   uint32_t conservative_mode; // VkConservativeRasterizationModeEXT
   float extra_primitive_overestimation_size;
   uint32_t rasterization_order;
   uint32_t provoking_vertex; // VkProvokingVertexModeEXT
   uint32_t rasterization_stream;
   struct {
      bool enable;
      float constant_factor;
      float clamp;
      float slope_factor;
      uint32_t representation; // VkDepthBiasRepresentationEXT
      bool exact;
   } depth_bias;
   struct {
      float width;
      uint32_t mode; // VkLineRasterizationMode
      struct {
         bool enable;
         uint32_t factor;
         uint16_t pattern;
      } stipple;
   } line;
};

struct vk_fsr_state {
   VkExtent2D fragment_size;
   uint32_t combiner_ops[2]; // VkFragmentShadingRateCombinerOpKHR
};

struct vk_ms_state {
   uint32_t rasterization_samples; // VkSampleCountFlagBits
   bool sample_shading_enable;
   float min_sample_shading;
   uint16_t sample_mask; // low 16 bits of the first mask word; 0xFFFF without a mask
   bool alpha_to_coverage_enable;
   bool alpha_to_one_enable;
   bool sample_locations_enable;
   // Owned by the pipeline, or one of the constant standard records; or null.
   const vk_sample_locs *sample_locations;
};

struct vk_stencil_face {
   uint8_t fail;       // VkStencilOp
   uint8_t pass;       // VkStencilOp
   uint8_t depth_fail; // VkStencilOp
   uint8_t compare;    // VkCompareOp
   uint8_t compare_mask;
   uint8_t write_mask;
   uint8_t reference;
};

struct vk_ds_state {
   struct {
      bool test_enable;
      bool write_enable;
      uint32_t compare_op; // VkCompareOp
      struct {
         bool enable;
         float min;
         float max;
      } bounds_test;
   } depth;
   struct {
      bool test_enable;
      bool write_enable; // true in every record built from a create info
      vk_stencil_face front;
      vk_stencil_face back;
   } stencil;
};

struct vk_cb_attachment {
   bool blend_enable;
   uint8_t src_color_factor; // VkBlendFactor
   uint8_t dst_color_factor;
   uint8_t src_alpha_factor;
   uint8_t dst_alpha_factor;
   uint8_t write_mask; // VkColorComponentFlags
   uint32_t color_blend_op; // VkBlendOp
   uint32_t alpha_blend_op;
   bool src_premultiplied;
   bool dst_premultiplied;
   uint32_t blend_overlap; // VkBlendOverlapEXT
   bool clamp_results;
};

struct vk_cb_state {
   bool logic_op_enable;
   uint8_t logic_op; // VkLogicOp
   uint8_t attachment_count;
   uint8_t color_write_enables; // bit i: attachment i writes
   vk_cb_attachment attachments[VK_MAX_COLOR_ATTACHMENTS];
   float blend_constants[4];
};

inline constexpr uint8_t VK_ATTACHMENT_MAP_UNUSED = 0xFF;
inline constexpr uint8_t VK_ATTACHMENT_NO_INPUT_INDEX = 0xFE;

struct vk_ial_state {
   uint8_t color_map[VK_MAX_COLOR_ATTACHMENTS]; // input index of colour attachment i; 0xFF unused
   uint8_t color_attachment_count;              // 0xFF: not given
   uint8_t depth_index;   // 0xFE: no input-attachment index
   uint8_t stencil_index; // 0xFE: no input-attachment index
};

struct vk_cal_state {
   uint8_t color_map[VK_MAX_COLOR_ATTACHMENTS]; // output location of colour attachment i
};

struct vk_view_state {
   uint32_t view_mask;
};

// Attachment flags: bit i (i < 8) colour attachment i has a format, then depth and stencil.
inline constexpr uint32_t VK_RP_ATTACHMENT_DEPTH = 0x100;
inline constexpr uint32_t VK_RP_ATTACHMENT_STENCIL = 0x200;
inline constexpr uint32_t VK_RP_ATTACHMENTS_COLOR = 0xFF;
// No attachment information is known (formats unknown).
inline constexpr uint32_t VK_RP_ATTACHMENTS_UNKNOWN = 0xFFFF;

struct vk_rp_state {
   uint32_t attachments;
   uint8_t color_attachment_count;
   uint32_t color_attachment_formats[VK_MAX_COLOR_ATTACHMENTS]; // VkFormat
   uint32_t depth_attachment_format;
   uint32_t stencil_attachment_format;
   uint8_t color_attachment_samples[VK_MAX_COLOR_ATTACHMENTS];
   uint8_t depth_stencil_attachment_samples; // 0 when not given
   bool custom_resolve;
};

// Defaults of the two attachment maps.
void vk_ial_state_default(vk_ial_state *ial);
void vk_cal_state_default(vk_cal_state *cal);

// A pipeline's fixed-function state: one pointer per group, null where the pipeline does not
// provide the group (not part of its libraries, or fully dynamic). The records live in a
// vk_gfx_all_state or in a block of the state fill.
struct vk_gfx_pipeline_state {
   vk_dyn_gfx_bitset dynamic;
   uint32_t shader_stages; // VkShaderStageFlags
   uint64_t pipeline_flags; // the VkPipelineCreateFlags2 that are part of the state
   bool feedback_loop_not_input_only;
   const vk_vi_state *vi;
   const vk_ia_state *ia;
   const vk_ts_state *ts;
   const vk_vp_state *vp;
   const vk_dr_state *dr;
   const vk_rs_state *rs;
   const vk_fsr_state *fsr;
   const vk_ms_state *ms;
   const vk_ds_state *ds;
   const vk_cb_state *cb;
   const vk_ial_state *ial;
   const vk_cal_state *cal;
   const vk_view_state *view;
   const vk_rp_state *rp;
};

// Storage a caller can supply for every record of one pipeline.
struct vk_gfx_all_state {
   vk_vi_state vi;
   vk_ia_state ia;
   vk_ts_state ts;
   vk_vp_state vp;
   vk_dr_state dr;
   vk_rs_state rs;
   vk_fsr_state fsr;
   vk_ms_state ms;
   vk_sample_locs ms_sample_locations;
   vk_ds_state ds;
   vk_cb_state cb;
   vk_ial_state ial;
   vk_cal_state cal;
   vk_view_state view;
   vk_rp_state rp;
};

// ORs in the identifiers that the listed dynamic states make dynamic, then the two derived
// rules (advanced blend without coherent operations; the attachment count). The caller zeroes
// the set and calls this only when the create info has a dynamic-state structure. VkDynamicState
// values outside the table get no identifier.
void vk_dyn_gfx_bits_from_info(vk_dyn_gfx_bitset *bits, const VkPipelineDynamicStateCreateInfo *info,
                               const vk_device_obj *device);
// The identifiers a single VkDynamicState value marks, into bits (no derived rules).
void vk_dyn_gfx_bits_from_state(vk_dyn_gfx_bitset *bits, VkDynamicState state);
// Clears the set, then sets the identifiers of every group present.
void vk_gfx_groups_to_dyn_bits(vk_dyn_gfx_bitset *bits, vk_gfx_groups groups);
// The groups of `groups` that are fully dynamic under `dynamic` (they then need no record).
vk_gfx_groups vk_gfx_groups_fully_dynamic(vk_gfx_groups groups, const vk_dyn_gfx_bitset &dynamic);
// Rewrites the record into an equivalent cheaper form, given the aspects of the bound
// depth/stencil attachment.
void vk_depth_stencil_state_simplify(vk_ds_state *ds, VkImageAspectFlags aspects,
                                     bool consider_write_masks);

// Builds the records of one VkGraphicsPipelineCreateInfo into `state`, which may already hold
// groups (from earlier builds or merged libraries): groups already present are never rebuilt.
// The render-pass formats and view mask come from the driver's records when the create info
// names a render pass and they are given, else from the render pass or the pNext chain. New
// records go into `all` when given, else into one block returned through `out_block` (the
// caller frees it with the same allocator; a caller without `all` must pass `out_block`).
VkResult vk_gfx_pipeline_state_build(vk_device_obj *device, vk_gfx_pipeline_state *state,
                                     const VkGraphicsPipelineCreateInfo *info,
                                     const vk_view_state *drv_view, const vk_rp_state *drv_rp,
                                     uint64_t drv_rp_flags, vk_gfx_all_state *all,
                                     const VkAllocationCallbacks *alloc,
                                     VkSystemAllocationScope scope, void **out_block);
// Merges a library's state into a linked pipeline's: identifiers and flags are ORed, and
// every group the destination lacks is taken from the source (shared, not copied).
void vk_gfx_pipeline_state_merge(vk_gfx_pipeline_state *dst, const vk_gfx_pipeline_state *src);
