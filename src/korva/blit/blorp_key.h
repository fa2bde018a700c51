// Kernel keys and the blit shader's inputs.
//
// The driver's kernel cache hashes and compares a key as raw bytes, so a key is a plain record
// without implicit padding: every gap is a named zero member, and a key is zero-filled as a
// whole before any field is set (blorp_blit_key_init), so that equal field values give equal
// bytes. The blit key holds everything that makes one blit shader differ from another; what
// varies from blit to blit without changing the shader travels in the inputs record, which the
// shader reads at run time by byte offset.
#pragma once

#include <cstddef>
#include <cstdint>

// The head every kernel key of the engine starts with.
struct blorp_key_head {
   char name[8];             // "blorp" and zeros where set
   uint32_t shader_type;     // blorp_shader_type
   uint32_t shader_pipeline; // blorp_shader_pipeline
};
static_assert(sizeof(blorp_key_head) == 16, "the key head is 16 bytes");

enum blorp_filter : uint32_t {
   BLORP_FILTER_NONE = 0,       // integer fetch at the transformed position
   BLORP_FILTER_NEAREST = 1,    // as NONE
   BLORP_FILTER_BILINEAR = 2,   // sampled, or blended across the samples of a multisampled source
   BLORP_FILTER_SAMPLE_0 = 3,   // as NONE
   BLORP_FILTER_AVERAGE = 4,    // the average of all samples
   BLORP_FILTER_MIN_SAMPLE = 5, // the smallest sample
   BLORP_FILTER_MAX_SAMPLE = 6, // the largest sample
};

// Base types of fetched texels (the IR's base-type codes without a bit size).
inline constexpr uint8_t BLORP_TEXTURE_DATA_INT = 2;
inline constexpr uint8_t BLORP_TEXTURE_DATA_UINT = 4;
inline constexpr uint8_t BLORP_TEXTURE_DATA_FLOAT = 128;

struct blorp_blit_key {
   blorp_key_head head;
   uint32_t tex_samples;   // samples the source is bound with
   uint32_t tex_layout;    // qsf_msaa_layout the source is bound with
   uint32_t tex_aux_usage; // qsf_aux_usage the source is bound with
   uint32_t src_samples;   // real samples of the source; 1: single-sampled
   uint32_t src_layout;    // real qsf_msaa_layout of the source
   uint16_t src_swizzle;   // applied to the fetched colour; identity: none
   uint8_t pad_src_swizzle[2];
   uint32_t src_format; // read by the bit-cast conversion only
   uint8_t src_coords_normalized; // filtered sampling takes normalized coordinates
   uint8_t pad_src_coords[3];
   uint32_t rt_samples;  // samples the destination is bound with
   uint32_t rt_layout;   // qsf_msaa_layout the destination is bound with
   uint32_t dst_samples; // real samples of the destination
   uint32_t dst_layout;  // real qsf_msaa_layout of the destination
   uint16_t dst_swizzle; // of the destination view; its inverse is applied before writing
   uint8_t pad_dst_swizzle[2];
   uint32_t dst_format;     // 0, or the format the shader encodes itself
   uint8_t format_bit_cast; // reinterpret src_format's bits as dst_format
   uint8_t sint32_to_uint;  // clamp 32-bit signed data to be non-negative
   uint8_t uint32_to_sint;  // clamp 32-bit unsigned data to at most 0x7fffffff
   uint8_t texture_data_type; // BLORP_TEXTURE_DATA_*
   uint8_t src_tiled_w;     // W-tiled source bound as Y-tiled
   uint8_t dst_tiled_w;     // W-tiled destination bound as Y-tiled
   uint8_t dst_rgb;         // three channels bound as one channel three times as wide
   uint8_t pad_dst_rgb;
   uint64_t dst_usage; // exactly QSF_USAGE_RT writes colour, exactly QSF_USAGE_DEPTH depth, else stencil
   uint32_t filter;    // blorp_filter
   uint8_t use_kill;   // drop pixels outside the bounds rectangle
   uint8_t persample_msaa_dispatch; // one invocation per sample
   uint8_t need_src_offset;
   uint8_t src_rows_from_buffer; // rows from the first buffer row on come from the buffer view
   uint8_t need_dst_offset;
   uint8_t pad_dst_offset[3];
   float x_scale; // width of the grid that lays out one pixel's samples for bilinear blending
   float y_scale; // its height: the source samples over x_scale
   uint8_t local_y; // compute only: the workgroup is (16 / local_y) x local_y x 1
   uint8_t pad_local_y[3];
};
static_assert(sizeof(blorp_blit_key) == 112, "the blit key is 112 bytes");
static_assert(offsetof(blorp_blit_key, head) == 0 && offsetof(blorp_blit_key, tex_samples) == 16 &&
                 offsetof(blorp_blit_key, tex_layout) == 20 &&
                 offsetof(blorp_blit_key, tex_aux_usage) == 24 &&
                 offsetof(blorp_blit_key, src_samples) == 28 &&
                 offsetof(blorp_blit_key, src_layout) == 32 &&
                 offsetof(blorp_blit_key, src_swizzle) == 36 &&
                 offsetof(blorp_blit_key, src_format) == 40 &&
                 offsetof(blorp_blit_key, src_coords_normalized) == 44 &&
                 offsetof(blorp_blit_key, rt_samples) == 48 &&
                 offsetof(blorp_blit_key, rt_layout) == 52 &&
                 offsetof(blorp_blit_key, dst_samples) == 56 &&
                 offsetof(blorp_blit_key, dst_layout) == 60 &&
                 offsetof(blorp_blit_key, dst_swizzle) == 64 &&
                 offsetof(blorp_blit_key, dst_format) == 68 &&
                 offsetof(blorp_blit_key, format_bit_cast) == 72 &&
                 offsetof(blorp_blit_key, sint32_to_uint) == 73 &&
                 offsetof(blorp_blit_key, uint32_to_sint) == 74 &&
                 offsetof(blorp_blit_key, texture_data_type) == 75 &&
                 offsetof(blorp_blit_key, src_tiled_w) == 76 &&
                 offsetof(blorp_blit_key, dst_tiled_w) == 77 &&
                 offsetof(blorp_blit_key, dst_rgb) == 78 &&
                 offsetof(blorp_blit_key, dst_usage) == 80 &&
                 offsetof(blorp_blit_key, filter) == 88 &&
                 offsetof(blorp_blit_key, use_kill) == 92 &&
                 offsetof(blorp_blit_key, persample_msaa_dispatch) == 93 &&
                 offsetof(blorp_blit_key, need_src_offset) == 94 &&
                 offsetof(blorp_blit_key, src_rows_from_buffer) == 95 &&
                 offsetof(blorp_blit_key, need_dst_offset) == 96 &&
                 offsetof(blorp_blit_key, x_scale) == 100 &&
                 offsetof(blorp_blit_key, y_scale) == 104 &&
                 offsetof(blorp_blit_key, local_y) == 108,
              "the blit key's fields lie at their fixed offsets");

// Zero-fills a key as a whole; every field is set afterwards.
void blorp_blit_key_init(blorp_blit_key *key);

// The blit shader's inputs: flat fragment inputs of a render blit, push constants of a compute
// blit. The shader addresses each field by its byte offset.
struct blorp_blit_inputs {
   uint32_t bounds_rect[4];    // "blit.bounds_rect": x0, x1, y0, y1 (declared float, read as bits)
   float rect_grid[4];         // "blit.rect_grid": upper clamp of the sample grid (x, y)
   float coord_transform[4];   // "blit.coord_transform": x multiplier, x offset, y multiplier, y offset
   uint32_t src_offset[2];     // "blit.src_offset"
   uint32_t dst_offset[2];     // "blit.dst_offset"
   float src_inv_size[2];      // "blit.src_inv_size": 1 / width, 1 / height
   uint32_t src_buffer_first_row; // "blit.src_buffer_first_row"
   uint32_t src_buffer_row_pitch; // "blit.src_buffer_row_pitch": texels
   float src_z;                // "blit.src_z": the source slice
   uint32_t pad[2];
};
static_assert(sizeof(blorp_blit_inputs) == 92, "the blit inputs are 92 bytes");
static_assert(offsetof(blorp_blit_inputs, bounds_rect) == 0 &&
                 offsetof(blorp_blit_inputs, rect_grid) == 16 &&
                 offsetof(blorp_blit_inputs, coord_transform) == 32 &&
                 offsetof(blorp_blit_inputs, src_offset) == 48 &&
                 offsetof(blorp_blit_inputs, dst_offset) == 56 &&
                 offsetof(blorp_blit_inputs, src_inv_size) == 64 &&
                 offsetof(blorp_blit_inputs, src_buffer_first_row) == 72 &&
                 offsetof(blorp_blit_inputs, src_buffer_row_pitch) == 76 &&
                 offsetof(blorp_blit_inputs, src_z) == 80,
              "the blit inputs lie at their fixed offsets");

// One field of the inputs as the shader declares it.
struct blorp_blit_input_field {
   const char *name;    // "blit.bounds_rect", ...
   uint32_t offset;     // bytes into blorp_blit_inputs
   uint8_t components;  // 32-bit components
   uint8_t is_float;    // declared float (else unsigned integer)
};
inline constexpr uint32_t BLORP_BLIT_INPUT_FIELD_COUNT = 9;
extern const blorp_blit_input_field blorp_blit_input_fields[BLORP_BLIT_INPUT_FIELD_COUNT];

// Where a fragment shader finds an input: the flat slot from VARYING_SLOT_VAR0 on (four 32-bit
// values per slot, in byte order) and the first component in it. A compute kernel finds the
// field as a uniform at its byte offset.
inline constexpr uint32_t blorp_blit_input_slot(uint32_t offset)
{
   return offset / 16;
}
inline constexpr uint32_t blorp_blit_input_component(uint32_t offset)
{
   return offset / 4 % 4;
}
