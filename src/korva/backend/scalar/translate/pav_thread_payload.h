// The registers the hardware preloads when it starts a shader thread, one layout per stage,
// made by the stage runner and owned by the scalar visitor.
#pragma once

#include <cstdint>

#include "korva/backend/scalar/ir/pav_scalar_ir.h"

class pav_fs_visitor;

class pav_pav_thread_payload {
public:
  virtual ~pav_pav_thread_payload() = default;
  uint8_t num_regs; // payload registers, also the first register after the payload
};

class pav_vs_thread_payload : public pav_pav_thread_payload {
public:
  pav_scalar_reg urb_handles;
};

class pav_tcs_thread_payload : public pav_pav_thread_payload {
public:
  pav_scalar_reg patch_urb_output;
  pav_scalar_reg primitive_id;
  pav_scalar_reg icp_handle_start;
};

class pav_tes_thread_payload : public pav_pav_thread_payload {
public:
  pav_scalar_reg patch_urb_input;
  pav_scalar_reg primitive_id;
  pav_scalar_reg coords[3];
  pav_scalar_reg urb_output;
};

class pav_gs_thread_payload : public pav_pav_thread_payload {
public:
  pav_scalar_reg urb_handles;
  pav_scalar_reg primitive_id;
  pav_scalar_reg instance_id;
  pav_scalar_reg icp_handle_start;
};

// Register numbers, 0 when absent; index 0 serves the first 16 channels, index 1 channels 16 to
// 31 of a 32-wide dispatch.
class pav_fs_thread_payload : public pav_pav_thread_payload {
public:
  uint8_t subspan_coord_reg[2];
  uint8_t source_depth_reg[2];
  uint8_t source_w_reg[2];
  uint8_t aa_dest_stencil_reg[2];
  uint8_t dest_depth_reg[2];
  uint8_t sample_pos_reg[2];
  uint8_t sample_mask_in_reg[2];
  uint8_t barycentric_coord_reg[6][2]; // one pair per barycentric mode
};

class pav_cs_thread_payload : public pav_pav_thread_payload {
public:
  pav_scalar_reg local_invocation_id[3];
  pav_scalar_reg subgroup_id;
};

// The payload of the visitor's stage, laid out from its generation, dispatch width, key and
// program data; allocated with new, owned by the visitor once stored in its payload field. The
// geometry payload appends its two set-up instructions to the visitor's instruction list and
// lowers the program data's urb_read_length when the pushed inputs would not fit; the fragment
// payload sets the visitor's fb_write_source_depth and aa_stencil_runtime_check.
pav_vs_thread_payload *pav_vs_thread_payload_create(pav_fs_visitor *v);
pav_tcs_thread_payload *pav_tcs_thread_payload_create(pav_fs_visitor *v);
pav_tes_thread_payload *pav_tes_thread_payload_create(pav_fs_visitor *v);
pav_gs_thread_payload *pav_gs_thread_payload_create(pav_fs_visitor *v);
pav_fs_thread_payload *pav_fs_thread_payload_create(pav_fs_visitor *v);
pav_cs_thread_payload *pav_cs_thread_payload_create(pav_fs_visitor *v);

// Generations 4 and 5: the payload flags of each early-depth lookup value (the key's iz_lookup).
enum pav_iz_payload_bits : uint8_t {
  PAV_IZ_MODE_MASK = 0x3,
  PAV_IZ_SOURCE_DEPTH = 0x4,        // the payload carries the source depth
  PAV_IZ_SOURCE_DEPTH_TO_RT = 0x8,  // framebuffer writes carry it to the render target
  PAV_IZ_DEST_DEPTH = 0x10,         // the payload carries the destination depth
  PAV_IZ_DEST_STENCIL = 0x20,       // the payload carries the destination stencil
};
uint8_t pav_fs_iz_payload_bits(unsigned iz_lookup);

// Attribute operands become the fixed registers behind the payload and the pushed constants:
// the vertex, tessellation and geometry form, and the fragment form, which also moves
// first_free_grf past the varying inputs.
void pav_fs_convert_attr_sources(pav_fs_visitor *v);
void pav_fs_assign_urb_setup(pav_fs_visitor *v);
