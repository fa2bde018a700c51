// Opcode classes the scalar instruction queries share: the sampler messages in their logical and
// their lowered form.
#pragma once

#include "korva/backend/isa/pav_opcodes.h"

// The sixteen logical sampler opcodes, from tex_logical to image_size_logical.
constexpr bool pav_opcode_is_sampler_logical(unsigned op) {
  switch (op) {
  case PAV_OPCODE_TEX_LOGICAL:
  case PAV_OPCODE_TXD_LOGICAL:
  case PAV_OPCODE_TXF_LOGICAL:
  case PAV_OPCODE_TXL_LOGICAL:
  case PAV_OPCODE_TXS_LOGICAL:
  case PAV_OPCODE_TXB_LOGICAL:
  case PAV_OPCODE_TXF_CMS_LOGICAL:
  case PAV_OPCODE_TXF_CMS_W_LOGICAL:
  case PAV_OPCODE_TXF_CMS_W_GFX12_LOGICAL:
  case PAV_OPCODE_TXF_UMS_LOGICAL:
  case PAV_OPCODE_TXF_MCS_LOGICAL:
  case PAV_OPCODE_LOD_LOGICAL:
  case PAV_OPCODE_TG4_LOGICAL:
  case PAV_OPCODE_TG4_OFFSET_LOGICAL:
  case PAV_OPCODE_SAMPLEINFO_LOGICAL:
  case PAV_OPCODE_IMAGE_SIZE_LOGICAL:
    return true;
  default:
    return false;
  }
}

// The fourteen sampler messages after lowering, whose payload is built in registers.
constexpr bool pav_opcode_is_sampler_message(unsigned op) {
  switch (op) {
  case PAV_OPCODE_TEX:
  case PAV_OPCODE_TXD:
  case PAV_OPCODE_TXF:
  case PAV_OPCODE_TXL:
  case PAV_OPCODE_TXS:
  case PAV_OPCODE_TXB:
  case PAV_OPCODE_TXF_CMS:
  case PAV_OPCODE_TXF_CMS_W:
  case PAV_OPCODE_TXF_UMS:
  case PAV_OPCODE_TXF_MCS:
  case PAV_OPCODE_LOD:
  case PAV_OPCODE_TG4:
  case PAV_OPCODE_TG4_OFFSET:
  case PAV_OPCODE_SAMPLEINFO:
    return true;
  default:
    return false;
  }
}

// Whether every source of the opcode reads one component over its region, with no message
// payload, header or fixed length counted otherwise: the opcodes the register-count fast path
// takes. Native opcodes all do; the virtual ones listed are those the general source counts
// treat apart (pav_scalar_insn_reads.cpp), and the two lists must agree.
constexpr bool pav_opcode_reads_plain_sources(unsigned op) {
  if (op < PAV_NUM_NATIVE_OPCODES)
    return true;
  if (pav_opcode_is_sampler_logical(op) || pav_opcode_is_sampler_message(op))
    return false;
  switch (op) {
  // Sources read as whole message payloads or of a fixed length.
  case PAV_OPCODE_FB_WRITE:
  case PAV_OPCODE_REP_FB_WRITE:
  case PAV_OPCODE_VIRTUAL_SEND:
  case PAV_OPCODE_LOAD_PAYLOAD:
  case PAV_OPCODE_SET_SAMPLE_ID:
  case PAV_OPCODE_INTERP_SAMPLE:
  case PAV_OPCODE_INTERP_SHARED_OFFSET:
  case PAV_OPCODE_CS_TERMINATE:
  case PAV_OPCODE_BARRIER:
  case PAV_OPCODE_MOV_INDIRECT:
  // Sources of more than one component.
  case PAV_OPCODE_FB_WRITE_LOGICAL:
  case PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL:
  case PAV_OPCODE_TYPED_ATOMIC_LOGICAL:
  case PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL:
  case PAV_OPCODE_TYPED_SURFACE_READ_LOGICAL:
  case PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL:
  case PAV_OPCODE_TYPED_SURFACE_WRITE_LOGICAL:
  case PAV_OPCODE_BYTE_SCATTERED_READ_LOGICAL:
  case PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL:
  case PAV_OPCODE_OWORD_BLOCK_WRITE_LOGICAL:
  case PAV_OPCODE_A64_UNTYPED_WRITE_LOGICAL:
  case PAV_OPCODE_A64_OWORD_BLOCK_WRITE_LOGICAL:
  case PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL:
  case PAV_OPCODE_URB_WRITE_LOGICAL:
  case PAV_OPCODE_LINTERP:
  case PAV_OPCODE_PIXEL_X:
  case PAV_OPCODE_PIXEL_Y:
  case PAV_OPCODE_INTERP_PER_SLOT_OFFSET:
    return false;
  default:
    return true;
  }
}

// Whether the opcode writes flag bytes without a conditional modifier (beyond a destination in
// the flag registers): the framebuffer write and the live-channel searches.
constexpr bool pav_opcode_writes_flags_itself(unsigned op) {
  return op == PAV_OPCODE_FB_WRITE || op == PAV_OPCODE_FIND_LIVE_CHANNEL ||
         op == PAV_OPCODE_FIND_LAST_LIVE_CHANNEL || op == PAV_OPCODE_LOAD_LIVE_CHANNELS;
}

// Both as bits of a table by opcode, for the inline queries of pav_scalar_ir.h.
enum : uint8_t { PAV_OPCODE_PLAIN_SOURCES = 1, PAV_OPCODE_OWN_FLAG_WRITES = 2 };
struct pav_opcode_query_table {
  uint8_t bits[PAV_NUM_OPCODES];
};
constexpr pav_opcode_query_table pav_make_opcode_query_table() {
  pav_opcode_query_table t{};
  for (unsigned op = 0; op < PAV_NUM_OPCODES; op++)
    t.bits[op] = uint8_t((pav_opcode_reads_plain_sources(op) ? PAV_OPCODE_PLAIN_SOURCES : 0) |
                         (pav_opcode_writes_flags_itself(op) ? PAV_OPCODE_OWN_FLAG_WRITES : 0));
  return t;
}
inline constexpr pav_opcode_query_table pav_opcode_queries = pav_make_opcode_query_table();

// The sources of the logical sampler opcodes this layer reads (the full layout belongs to the
// texture translation).
enum pav_tex_src_index : unsigned {
  PAV_TEX_SRC_COORDINATE = 0,
  PAV_TEX_SRC_SHADOW_C = 1,
  PAV_TEX_SRC_LOD = 2,
  PAV_TEX_SRC_LOD2 = 3,
  PAV_TEX_SRC_MIN_LOD = 4,
  PAV_TEX_SRC_SAMPLE_INDEX = 5,
  PAV_TEX_SRC_MCS = 6,
  PAV_TEX_SRC_TG4_OFFSET = 11,
  PAV_TEX_SRC_COORD_COMPONENTS = 12,
  PAV_TEX_SRC_GRAD_COMPONENTS = 13,
};
