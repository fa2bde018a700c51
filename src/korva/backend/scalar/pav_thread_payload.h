// The registers the hardware preloads when it starts a shader thread, one layout per stage,
// made by the stage runner and owned by the scalar visitor.
#pragma once

#include <cstdint>

#include "korva/backend/scalar/pav_scalar_ir.h"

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
