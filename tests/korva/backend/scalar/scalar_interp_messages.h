// The memory behind the scalar-IR interpreter's logical messages: the same buffers, global
// regions, shared memory and fake textures as the IR interpreter's (tests/compiler/ir/interp.h),
// so that the results of one shader compare across the two interpreters, and per-thread scratch.
//
// A binding-table index n reaches the buffer or texture of binding_table[n] (set, binding,
// element), storage buffers before uniform buffers; with an empty table, the storage buffer (or
// texture) of set 0 and binding n. Fixed indices: 254 is shared memory; 253 (generation 8) and
// 255 (generation 7) are the thread's scratch for the byte and dword scattered messages; 255 is
// the flat global address space for the generation-7 untyped messages.
//
// The messages modelled, for the channels the instruction enables, in channel order:
// - untyped_atomic_logical and a64_untyped_atomic_logical: the operation code of the imm_arg
//   (arg) source on data of the destination's element size (16, 32 or 64 bits; the data
//   operands' low bits), the old value returned zero-extended in the destination's dword (or
//   qword) of the channel;
// - untyped_surface_read/write_logical and a64_untyped_read/write_logical: imm_arg (arg)
//   dwords per channel from a byte address, component c of the data at c x width;
// - byte_scattered_read/write_logical and a64_byte_scattered_read/write_logical: imm_arg (arg)
//   bits (8, 16 or 32) per channel, read zero-extended into a dword;
// - dword_scattered_read/write_logical: one dword per channel at a dword address;
// - uniform_pull_const: the 16, 32, 64 or 128 bytes at the (16-byte aligned) offset of a uniform
//   buffer into the destination's first registers, whatever the channel enables;
// - varying_pull_const_logical: 16 bytes of a uniform buffer at each channel's byte offset,
//   as four dword components;
// - unaligned_oword_block_read/oword_block_write_logical and their 64-bit-address forms: a block
//   of imm_arg (arg) packed dwords at the address channel 0 holds, whatever the channels enable;
// - the sampler messages txf, txf_cms, txf_mcs, txs, sampleinfo, tg4 and tg4_offset (at level
//   0, the component of the header's bits 17-16) and, with nearest filtering of normalised
//   coordinates, tex and txl: the texture of the surface source, sizes and
//   texels as the IR interpreter's fake texture unit has them. Coordinates are x, y, then z for
//   a texture deeper than 1 or else the layer; constant offsets come from the header word; txs
//   answers (width, height, depth or layers, levels) at the level; a destination written in
//   part (size_written) receives the leading components it holds; a sparse message's
//   component after them holds the configured residency code in channel 0, whatever the
//   channels enable.
//
// - typed_surface_read/write_logical and typed_atomic_logical: the texel of physical sample 0
//   at the address components (x, then y, then the layer) of the image at the surface index;
//   imm_arg 32-bit channels read (zero-extended words) or written, or the atomic code on the
//   texel's first word, the old value returned; a read outside the image answers zeros, a
//   write or atomic outside it changes nothing and returns zero.
//
// Anything else stops the run: another opcode, a bindless handle, an access outside a buffer,
// an unknown binding or operation code, or a texture operation not listed.
#pragma once

#include <cstdint>
#include <vector>

#include "interp.h"

struct scalar_interp_memory {
  std::vector<interp_table_slot> binding_table;
  std::vector<interp_buffer> ssbos;
  std::vector<interp_buffer> ubos;
  std::vector<interp_global_region> globals;
  std::vector<interp_texture> textures;
  // The typed surfaces: the images of the IR interpreter's binding form, reached like buffers
  // through the binding table (scalar_interp_typed.cpp).
  std::vector<interp_image> images;
  std::vector<uint8_t> shared;
  std::vector<uint8_t> scratch; // the thread's
  uint32_t sparse_residency_code = 0;
};
