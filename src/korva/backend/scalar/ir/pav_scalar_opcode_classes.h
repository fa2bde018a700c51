// Opcode classes the scalar instruction queries share: the sampler messages in their logical and
// their lowered form.
#pragma once

#include "korva/backend/isa/pav_opcodes.h"

// The sixteen logical sampler opcodes, from tex_logical to image_size_logical.
inline bool pav_opcode_is_sampler_logical(unsigned op) {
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
inline bool pav_opcode_is_sampler_message(unsigned op) {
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
