// What the scalar path's vertex-pipeline stages hand on through the URB and how their threads
// end: the URB writes of a vertex's outputs laid out by the VUE map, the tessellation-control
// invocation id and thread end, the compute thread end, the geometry control-data bits with
// emit-vertex and the geometry thread end; beside them the varying pull-constant load.
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"
#include "korva/backend/scalar/translate/pav_fs_translation.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"

class pav_fs_visitor;

// The sources of urb_write_logical, in order; it has no destination.
enum pav_urb_logical_src : unsigned {
  PAV_URB_LOGICAL_SRC_HANDLE,           // the thread's URB handle (UD)
  PAV_URB_LOGICAL_SRC_PER_SLOT_OFFSETS, // per-channel offset in 16-byte units, or BAD
  PAV_URB_LOGICAL_SRC_CHANNEL_MASK,     // bits 16 to 23 enable the components, or BAD (all)
  PAV_URB_LOGICAL_SRC_DATA,             // the payload registers
  PAV_URB_LOGICAL_SRC_COMPONENTS,       // UD immediate: 32-bit components per channel
  PAV_URB_LOGICAL_NUM_SRCS
};

// ---- URB writes and thread ends ------------------------------------------------------------

// Writes the visitor's outputs into the URB entry as the stage's VUE map places them, in runs
// of contiguous slots of at most 8 components, the first slot holding the VUE header. Vertex and
// tessellation-evaluation shaders pass the BAD register and end their thread on the last write;
// a geometry shader passes the count of vertices emitted so far (immediate or register), which
// places the vertex behind the control data, and never ends its thread here.
void pav_fs_emit_urb_writes(pav_fs_visitor *v, const pav_scalar_reg &vertex_count);
// tcs_invocation_id from the instance number in g0.2: per channel in multi-patch dispatch, the
// channel number (plus 8 x the instance with several instances) in single-patch dispatch.
void pav_fs_setup_tcs_invocation_id(pav_fs_visitor *v);
// Before generation 8 the last URB write ends the thread where nothing with visible effects
// follows it; otherwise a one-component write of 0 into the patch entry ends it.
void pav_fs_emit_tcs_thread_end(pav_fs_visitor *v);
// The thread header (a copy of g0) sent with the end-of-thread bit.
void pav_fs_emit_cs_terminate(pav_fs_visitor *v);

// ---- Geometry ------------------------------------------------------------------------------

// Writes gs_control_bits into the dword of the control-data header that holds the bits of the
// vertex before vertex_count: channel masks above a 32-bit header, per-slot offsets above 128.
void pav_fs_gs_emit_control_data_bits(pav_fs_visitor *v, const pav_scalar_reg &vertex_count);
// An emit-vertex on a stream: the pending control-data bits when a dword of them is full, the
// vertex's URB writes, and the stream's bits for the vertex. A vertex on a stream other than 0
// in a shader without transform-feedback outputs emits nothing.
void pav_fs_gs_emit_vertex(pav_fs_translation_state *s, const nir_operand *vertex_count,
                           unsigned stream_id);
// Walking back from the end of the instruction list (before the control-flow graph exists):
// the last URB write gets the end-of-thread bit and everything after it goes, unless flow
// control or an instruction with visible effects comes first. True when it folded.
bool pav_fs_fold_eot_into_urb_write(pav_fs_visitor *v);
// The pending control-data bits, then the thread end: a write of the vertex count when it is
// not fixed at compile time, else the last URB write or an empty one.
void pav_fs_emit_gs_thread_end(pav_fs_visitor *v);

// ---- Varying pull-constant loads -----------------------------------------------------------

// dst = count elements of dst's type read from the surface at the per-channel byte offset
// varying_offset + const_offset: one 16-byte read per channel, shuffled into dst's element size.
void pav_fs_emit_varying_pull_load(pav_fs_visitor *v, const pav_scalar_builder *b,
                                   const pav_scalar_reg &dst, const pav_scalar_reg &surface,
                                   const pav_scalar_reg &surface_handle,
                                   const pav_scalar_reg &varying_offset, uint32_t const_offset,
                                   uint32_t alignment, unsigned count);
