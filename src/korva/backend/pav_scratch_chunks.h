// The layout of a compute program's scratch space on generation 7, for the compiler's spills
// and the driver's scratch buffer. A generation-7 compute thread is given at most 12 KiB of
// scratch space (its space starts at the scratch base plus its thread index times the per-thread
// size), so a program needing more keeps its scratch in chunks of 12 KiB: chunk 0 is the
// thread's own space, chunk j lies j times the space of all the threads that can run past it.
// Each chunk's offset from the thread's own space is known when the program is compiled, and the
// driver sizes the scratch buffer for every chunk of every thread. A register block never
// straddles two chunks. Every other stage and generation has one chunk: the whole space.
#pragma once

#include <cstdint>

#include "korva/devinfo/korva_device_info.h"

// The bytes of one chunk, or 0 when the space is not split.
inline uint32_t pav_scratch_chunk_bytes(const korva_device_info *devinfo, bool compute) {
  return compute && devinfo->verx10 <= 70 ? 12u * 1024 : 0u;
}

// The compute thread indices a device can give, whose scratch spaces lie side by side: its
// compute scratch slots, or every thread its subslices hold where that is more (the compute
// state lets that many run at once: 96 on a subslice of 12 EUs of 8 threads whose description
// counts 64 compute threads). The driver sizes the compute scratch buffer by them.
inline uint64_t pav_scratch_compute_slots(const korva_device_info *devinfo) {
  const uint64_t subslices = devinfo->subslice_total > 0 ? uint64_t(devinfo->subslice_total) : 1;
  uint64_t slots = devinfo->max_scratch_ids[KORVA_SCRATCH_CS] > 0
                       ? uint64_t(devinfo->max_scratch_ids[KORVA_SCRATCH_CS])
                       : uint64_t(devinfo->max_cs_threads > 0 ? devinfo->max_cs_threads : 1) * subslices;
  if (devinfo->max_eus_per_subslice > 0 && devinfo->num_thread_per_eu > 0) {
    const uint64_t resident =
        uint64_t(devinfo->max_eus_per_subslice) * uint64_t(devinfo->num_thread_per_eu) * subslices;
    slots = resident > slots ? resident : slots;
  }
  return slots;
}

// Threads whose spaces lie side by side in one chunk: every compute thread index.
inline uint64_t pav_scratch_chunk_threads(const korva_device_info *devinfo) {
  return pav_scratch_compute_slots(devinfo);
}

// Where the byte at a program's scratch offset lies, from the thread's own space.
inline uint64_t pav_scratch_physical_offset(const korva_device_info *devinfo, bool compute,
                                            uint64_t offset) {
  const uint32_t chunk = pav_scratch_chunk_bytes(devinfo, compute);
  if (chunk == 0 || offset < chunk)
    return offset;
  return offset / chunk * chunk * pav_scratch_chunk_threads(devinfo) + offset % chunk;
}

// The first offset from `counter` on where a block of `bytes` lies in one chunk.
inline uint64_t pav_scratch_place_block(const korva_device_info *devinfo, bool compute,
                                        uint64_t counter, uint32_t bytes) {
  const uint32_t chunk = pav_scratch_chunk_bytes(devinfo, compute);
  if (chunk == 0 || bytes > chunk || counter % chunk + bytes <= chunk)
    return counter;
  return (counter / chunk + 1) * chunk;
}

// The per-thread size the hardware is programmed with for a program using `size` bytes, and
// the per-thread size the scratch buffer is made for, both before the hardware's rounding.
inline uint32_t pav_scratch_hw_per_thread(const korva_device_info *devinfo, bool compute,
                                          uint32_t size) {
  const uint32_t chunk = pav_scratch_chunk_bytes(devinfo, compute);
  return chunk != 0 && size > chunk ? chunk : size;
}

inline uint64_t pav_scratch_buffer_per_thread(const korva_device_info *devinfo, bool compute,
                                              uint32_t size) {
  const uint32_t chunk = pav_scratch_chunk_bytes(devinfo, compute);
  if (chunk == 0 || size <= chunk)
    return size;
  // Every chunk of every thread the device can run, in the per-thread units of a buffer the
  // driver sizes by the compute scratch slots (the chunk's threads).
  const uint64_t chunks = (uint64_t(size) + chunk - 1) / chunk;
  return chunks * chunk;
}
