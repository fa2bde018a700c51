// The per-stage bind map: the binding-table and sampler-table entries a stage's shader reads and
// its push ranges. The pipeline-layout pass fills it; it is stored with the stage's shader
// binary and read by the command buffer when it builds the tables. Entries are 8 bytes, which is
// also their stored form.
#pragma once

#include <cstdint>

// Kinds of entry, held in the set byte; 0 to 31 name a descriptor of that set.
enum : uint8_t {
   OZK_BIND_SET_NULL = 250,
   OZK_BIND_SET_PUSH_CONSTANTS = 251,
   OZK_BIND_SET_DESCRIPTOR_BUFFER = 252,
   OZK_BIND_SET_NUM_WORKGROUPS = 253,
   OZK_BIND_SET_SHADER_CONSTANTS = 254,
   OZK_BIND_SET_COLOR_ATTACHMENT = 255,
};

struct ozk_bind_map_surface_entry {
   uint32_t index;
   uint8_t set;
   uint8_t plane; // or, for a dynamic buffer, the index of its dynamic offset
   uint8_t lowered_storage;
   uint8_t pad;
};

struct ozk_bind_map_sampler_entry {
   uint32_t index;
   uint8_t set;
   uint8_t plane;
   uint8_t pad[2];
};

struct ozk_push_range {
   uint32_t index;
   uint8_t set;
   uint8_t dyn_offset_index;
   uint8_t start;  // in 32-byte push registers
   uint8_t length; // in 32-byte push registers
};

// Where the data a push range pushes starts in its buffer. The push-constant layout rebases a
// stage's loads to its first pushed register, so every generation's constant buffers (the
// client block of generation 7 included) point this far into the block they push.
inline uint32_t ozk_push_range_byte_offset(const ozk_push_range &range)
{
   return range.start * 32u;
}

static_assert(sizeof(ozk_bind_map_surface_entry) == 8 && sizeof(ozk_bind_map_sampler_entry) == 8 &&
              sizeof(ozk_push_range) == 8);

// Entries a stage's tables can hold.
inline constexpr uint32_t OZK_MAX_BINDING_TABLE_SIZE = 256;
inline constexpr uint32_t OZK_MAX_SAMPLER_TABLE_SIZE = 256;
// Binding-table slots from this one up are outside what a stage's table reaches: a binding
// placed there is read through its descriptor-buffer data instead.
inline constexpr uint32_t OZK_BIND_TABLE_LIMIT = 240;

struct ozk_bind_map {
   uint8_t surface_digest[32];
   uint8_t sampler_digest[32];
   uint8_t push_digest[32];
   uint32_t surface_count;
   uint32_t sampler_count;
   ozk_bind_map_surface_entry *surface_entries;
   ozk_bind_map_sampler_entry *sampler_entries;
   ozk_push_range push_ranges[4];
};
