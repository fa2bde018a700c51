// Stand-in for the shader IR core's per-stage compiler-options record, holding only the members
// the back end fills. The IR core's own header replaces this one when it lands; nothing else in
// the back end declares the record.
#pragma once

#include <cstdint>

#ifndef ZORN_NIR_COMPILER_OPTIONS_DEFINED
#define ZORN_NIR_COMPILER_OPTIONS_DEFINED

struct nir_compiler_options {
  // Which 64-bit float and integer operations the IR lowers (the IR's lowering bit sets).
  uint32_t lower_doubles_options;
  uint32_t lower_int64_options;
  // The three-operand linear interpolation is lowered (no native lrp before generation 6).
  bool lower_flrp32;
  // Multiply-add fusion per bit size (counts of fused instructions allowed per expression).
  uint8_t fuse_ffma16;
  uint8_t fuse_ffma32;
  uint8_t fuse_ffma64;
  // Native bit-field instructions (from generation 7).
  bool has_bfe;
  bool has_bfi;
  bool has_bfrev;
  // The IR lowers the bit-field and bit-scan operations (up to generation 6).
  bool lower_bitfield_extract;
  bool lower_bitfield_insert;
  bool lower_bitfield_reverse;
  bool lower_find_msb;
  // Inputs and outputs are vectorised (stages that the vec4 layout shapes: 0 to 3).
  bool vectorize_io;
  // Option flags; bit 0: the IR lowers terminate-style discards to demote-and-return.
  uint32_t flags;
  // Upper bound of the iterations a loop may have to be unrolled.
  uint16_t max_unroll_iterations;
  // Variable modes whose indirect accesses are lowered by unrolling (the IR's mode bits).
  uint32_t force_indirect_unrolling;
};

#endif
