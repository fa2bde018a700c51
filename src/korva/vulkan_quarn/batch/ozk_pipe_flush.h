// Pending pipe-flush bits: cache flushes, invalidations and stalls that a command buffer
// accumulates until the per-generation emitter turns them into pipe-control commands.
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/device/ozk_bo.h"

enum ozk_pipe_flush_bits : uint32_t {
   OZK_PIPE_DEPTH_CACHE_FLUSH = 0x1,
   OZK_PIPE_STALL_AT_SCOREBOARD = 0x2,
   OZK_PIPE_STATE_CACHE_INVALIDATE = 0x4,
   OZK_PIPE_CONSTANT_CACHE_INVALIDATE = 0x8,
   OZK_PIPE_VF_CACHE_INVALIDATE = 0x10,
   OZK_PIPE_DATA_CACHE_FLUSH = 0x20,
   OZK_PIPE_TILE_CACHE_FLUSH = 0x40,
   OZK_PIPE_TEXTURE_CACHE_INVALIDATE = 0x400,
   OZK_PIPE_INSTRUCTION_CACHE_INVALIDATE = 0x800,
   OZK_PIPE_RENDER_TARGET_CACHE_FLUSH = 0x1000,
   OZK_PIPE_DEPTH_STALL = 0x2000,
   OZK_PIPE_HDC_PIPELINE_FLUSH = 0x4000,
   OZK_PIPE_PSS_STALL_SYNC = 0x8000,
   OZK_PIPE_UNTYPED_DATAPORT_CACHE_FLUSH = 0x10000,
   OZK_PIPE_CS_STALL = 0x100000,
   OZK_PIPE_END_OF_PIPE_SYNC = 0x200000,
   OZK_PIPE_NEEDS_END_OF_PIPE_SYNC = 0x400000,
   OZK_PIPE_RENDER_TARGET_BUFFER_WRITES = 0x800000,
   OZK_PIPE_TABLE_INVALIDATE = 0x1000000,
   OZK_PIPE_POST_SYNC = 0x2000000,
};

inline constexpr uint32_t OZK_PIPE_FLUSH_BITS = 0x15061;
inline constexpr uint32_t OZK_PIPE_INVALIDATE_BITS = 0x1004c1c;
inline constexpr uint32_t OZK_PIPE_STALL_BITS = 0x317063; // the flush bits and the stalls

static_assert(OZK_PIPE_FLUSH_BITS ==
              (OZK_PIPE_DEPTH_CACHE_FLUSH | OZK_PIPE_DATA_CACHE_FLUSH | OZK_PIPE_TILE_CACHE_FLUSH |
               OZK_PIPE_RENDER_TARGET_CACHE_FLUSH | OZK_PIPE_HDC_PIPELINE_FLUSH |
               OZK_PIPE_UNTYPED_DATAPORT_CACHE_FLUSH));
static_assert(OZK_PIPE_INVALIDATE_BITS ==
              (OZK_PIPE_STATE_CACHE_INVALIDATE | OZK_PIPE_CONSTANT_CACHE_INVALIDATE |
               OZK_PIPE_VF_CACHE_INVALIDATE | OZK_PIPE_TEXTURE_CACHE_INVALIDATE |
               OZK_PIPE_INSTRUCTION_CACHE_INVALIDATE | OZK_PIPE_HDC_PIPELINE_FLUSH |
               OZK_PIPE_TABLE_INVALIDATE));
static_assert(OZK_PIPE_STALL_BITS == (OZK_PIPE_FLUSH_BITS | OZK_PIPE_STALL_AT_SCOREBOARD |
                                      OZK_PIPE_DEPTH_STALL | OZK_PIPE_CS_STALL |
                                      OZK_PIPE_END_OF_PIPE_SYNC));

// Writes the names of the set bits to standard error, without a line end.
void ozk_log_pipe_flush_bits(uint32_t bits);
// The stall tracepoint's flags for a set of pending bits (bit n: the tracepoints' n-th stall
// flag name).
uint32_t ozk_pipe_bits_to_stall_flags(uint32_t bits);
// A barrier's source access bits to the flush bits they need, and its destination access bits
// to the invalidations (and, for reads of the command streamer, the flushes and stalls), on a
// device of generation verx10 (70, 75 or 80).
uint32_t ozk_access_flush_bits(uint64_t src_access, uint32_t verx10);
uint32_t ozk_access_invalidate_bits(uint64_t dst_access);

// What groups of bits do when the pending set is applied.
inline constexpr uint32_t OZK_PIPE_FLUSH_PACKET_TRIGGER = 0x317063; // flushes, stalls, end-of-pipe sync
inline constexpr uint32_t OZK_PIPE_TRACED_BITS = 0x1117c7f;
inline constexpr uint32_t OZK_PIPE_ALWAYS_FLUSH_BITS = 0x1015c7d; // every flush and invalidation

// The fields of one PIPE_CONTROL as the emitters fill them; the generation's packer turns the
// record into dwords.
struct ozk_pipe_control_fields {
   uint8_t depth_cache_flush_enable;
   uint8_t stall_at_pixel_scoreboard;
   uint8_t state_cache_invalidation_enable;
   uint8_t constant_cache_invalidation_enable;
   uint8_t vf_cache_invalidation_enable;
   uint8_t dc_flush_enable;
   uint8_t pipe_control_flush_enable;
   uint8_t notify_enable;
   uint8_t indirect_state_pointers_disable;
   uint8_t texture_cache_invalidation_enable;
   uint8_t instruction_cache_invalidate_enable;
   uint8_t render_target_cache_flush_enable;
   uint8_t depth_stall_enable;
   uint32_t post_sync_operation; // 0 none, 1 immediate data, 2 depth count, 3 timestamp
   uint8_t generic_media_state_clear;
   uint8_t tlb_invalidate;
   uint8_t global_snapshot_count_reset;
   uint8_t command_streamer_stall_enable;
   uint32_t store_data_index;
   uint32_t lri_post_sync_operation;
   uint32_t destination_address_type;
   ozk_gpu_addr address;
   uint64_t immediate_data;
};
