// Pending pipe-flush bits: cache flushes, invalidations and stalls that a command buffer
// accumulates until the per-generation emitter turns them into pipe-control commands.
#pragma once

#include <cstdint>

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
