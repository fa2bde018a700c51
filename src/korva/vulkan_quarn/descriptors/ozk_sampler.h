// ozk_sampler_obj: a sampler packed into one SAMPLER_STATE per plane at creation. Descriptor-set
// layouts read the plane count and the YCbCr conversion of their immutable samplers; command
// buffers copy the packed states into their stage sampler tables.
//
// Creation is per generation (gfx7_CreateSampler and twins, genX_sampler.cpp); release is the same
// on every generation.
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/device/ozk_state_heap.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/runtime/pipeline/ycbcr_conversion.h"

struct ozk_logical_device;

struct ozk_sampler_obj {
  vk_obj_header base; // VK_OBJECT_TYPE_SAMPLER
  uint32_t plane_state[3][4];
  uint32_t plane_count; // 1, or the plane count of the conversion's format
  vk_ycbcr_conversion_obj *conversion; // null when none applies
  ozk_state_slice bindless_state; // 32 bytes per plane in the dynamic pool (bindless devices)
  ozk_state_slice custom_border_color; // 64 bytes from the device's reserved list, or empty
};

inline ozk_sampler_obj *ozk_sampler_from_handle(VkSampler sampler) {
  return (ozk_sampler_obj *)(uintptr_t)sampler;
}

// The standard border colours (VkBorderColor 0 to 5) as the device keeps them in its dynamic
// pool: one record per colour, stride bytes apart.
struct ozk_border_color_layout {
  uint32_t stride;
  uint32_t size;      // of the whole table
  uint32_t alignment; // of the table
};

// Generation 7.5 reads 512-byte records; generations 7 and 8 64-byte ones. Custom border
// colours take records of the same size and alignment.
ozk_border_color_layout ozk_border_color_table_layout(int32_t verx10);

// Generations 7 and 8 read a record's first four words as the colour, as floats or as integers
// by the sampled format. Generation 7.5 reads floats there too, but an integer format's colour
// from dword 16 on, packed by the width of the format's channels (32-bit channels one word
// each, 16-bit channels two to a word, 8-bit ones the four bytes of dword 16), and the packings
// overlap: its records therefore hold one border-colour state per width, 128 bytes apart
// (32-bit channels at 0, 16-bit at 128, 8-bit at 256), each with the floats and its packing.
constexpr uint32_t OZK_BORDER_COLOR_CLASS_STRIDE_75 = 128;

// Generations 7 and 7.5 read B4G4R4A4 through a stand-in whose channel selects swap red with
// green and blue with alpha, the border colour's channels too: each of their records holds the
// colour once more in that order, in a state of its own (at 32 on generation 7, whose records
// hold 16 bytes of colour in 64, and at 384 on generation 7.5), which a combined image sampler
// of such a view points at.
uint32_t ozk_border_color_swapped_state(int32_t verx10);

// Writes one colour record: the four words (floats or integers, as the colour is) in the
// layout of the generation, and `vulkan_words` (the colour in Vulkan's channel order, the same
// words unless a custom colour was stored swizzled by its format) in the swapped order.
void ozk_write_border_color_record(void *record, const uint32_t words[4], const uint32_t vulkan_words[4],
                                   int32_t verx10);

// Writes the six standard colours into a table of that layout (floats for the FLOAT_ colours,
// integers for the INT_ ones), the rest of each record 0.
void ozk_write_border_color_table(void *map, int32_t verx10);

// The offset within a record of the state a surface of the qsf format reads: on generation 7.5
// the state of an integer format's channel width, else 0.
uint32_t ozk_border_color_state_offset(int32_t verx10, uint32_t qsf_format);

// A sampler state's dword 2 (its border-colour pointer) made to point at the state of its
// record that a surface of the qsf format reads (generation 7.5), or at the swapped state for a
// view through the B4G4R4A4 stand-in (generations 7 and 7.5); otherwise unchanged.
uint32_t ozk_border_color_pointer_for_format(int32_t verx10, uint32_t dword2, uint32_t qsf_format,
                                             bool swapped);

// Gives back what a sampler holds in the device's pools and frees it (creation's undo too).
void ozk_sampler_release(ozk_logical_device *device, ozk_sampler_obj *sampler,
                         const VkAllocationCallbacks *pAllocator);

VKAPI_ATTR void VKAPI_CALL ozk_DestroySampler(VkDevice device, VkSampler sampler,
                                              const VkAllocationCallbacks *pAllocator);
