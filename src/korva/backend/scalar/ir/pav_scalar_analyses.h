// The records of the two analyses the scalar visitor caches: the live variables of the scalar IR
// and the static performance estimate of a program. The visitor builds them on demand through
// pav_scalar_liveness_init and pav_scalar_perf_analysis_init (pav_scalar_passes.h) and frees them
// through the matching destroy functions before deleting the record.
#pragma once

#include <cstddef>
#include <cstdint>

struct korva_device_info;
struct pav_cfg;

// The dataflow sets of one block: four bitsets of words_per_set words (bit v: variable v), then
// four masks over the bytes of the flag registers. Which writes reach a block is not a set of its
// own: pav_scalar_liveness_write_reaches answers it from where each variable is written and which
// blocks each block leads to.
struct pav_scalar_liveness_block {
  uint32_t *def;
  uint32_t *use;
  uint32_t *live_in;
  uint32_t *live_out;
  uint32_t flag_def;
  uint32_t flag_use;
  uint32_t flag_live_in;
  uint32_t flag_live_out;
};

// A block writing a variable, and the record of the block before it that writes it too (-1).
struct pav_scalar_liveness_write {
  int32_t block;
  int32_t prev;
};

// A variable is one 32-byte register of a virtual register; virtual register r owns the
// variables var_base[r] to var_base[r] + size - 1. Ranges are closed intervals of instruction
// numbers; an empty one has first 1 << 30 and last -1.
struct pav_scalar_liveness {
  int32_t *var_base; // per virtual register
  int32_t *var_vgrf; // per variable: the virtual register that owns it
  int32_t var_count;
  int32_t vgrf_count;
  int32_t words_per_set;
  int32_t *var_first_ip;
  int32_t *var_last_ip;
  int32_t *vgrf_first_ip;
  int32_t *vgrf_last_ip;
  pav_scalar_liveness_block *blocks; // per block number
  // Per block, block_words words: bit c of block b's row says a path of one edge or more leads
  // from b to block c. The rows depend on the edges alone: a build keeps those of the build before
  // while the graph has the shape they were found for (reach_shape, 0 for none).
  uint32_t *reach;
  int32_t block_words;
  uint64_t reach_shape;
  // Per variable, the last (in block order) of the blocks writing any of it, as an index into
  // writes, or -1; each of those records names its block and the record of the block before.
  int32_t *var_last_write;
  pav_scalar_liveness_write *writes; // heap array of write_capacity, kept from build to build
  int32_t write_count;
  int32_t write_capacity;
  const korva_device_info *devinfo;
  const pav_cfg *cfg;
  // The arrays above: those of the last build in storage (kept for the next build), those of a
  // renumbering since then in mem_ctx (null until one). The storage starts with the blocks' sets
  // (set_stride words each, for up to set_blocks blocks); the last build's first dirty_blocks
  // blocks hold what it set.
  void *storage;
  size_t storage_bytes;
  uint32_t *set_region;
  int32_t set_stride;
  int32_t set_blocks;
  int32_t dirty_blocks;
  void *mem_ctx;
};

inline constexpr int32_t PAV_LIVENESS_NO_IP = 1 << 30;

// Weighted cycles per block and for the whole program, and the work done per cycle.
struct pav_perf_estimate {
  uint32_t *block_latency; // per block number, heap array
  uint32_t latency;
  float throughput;
  // The most cycles the front end spends issuing or one unit is busy (loops weighted): what
  // the program takes at least, however well its latencies are hidden.
  float issue_bound;
  uint8_t bound_unit; // the unit (a pav_perf_unit) busy that long; PAV_PERF_UNIT_NONE: the issue
};
