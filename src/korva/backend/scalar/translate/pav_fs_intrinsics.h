// The intrinsic translation into the scalar IR: the part every stage shares (registers,
// resources, images, storage buffers, block messages, global memory, scratch, uniforms and
// uniform buffers, relocated constants, outputs and the clock; fences and the fragment
// interlock, subgroup operations and derivatives), and the compute and tessellation-control
// intrinsics, which hand every other intrinsic to the shared part.
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"
#include "korva/backend/scalar/translate/pav_fs_translation.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"

struct korva_device_info;

// Fixed binding-table indices of the scratch surface (generation 8 and later, generation 7)
// and of shared local memory.
inline constexpr uint32_t PAV_SCRATCH_SURFACE_GFX8 = 253;
inline constexpr uint32_t PAV_SCRATCH_SURFACE_GFX7 = 255;
inline constexpr uint32_t PAV_SHARED_SURFACE = 254;

// The access flag that lets helper invocations take part in a global-memory access.
inline constexpr uint32_t PAV_ACCESS_INCLUDE_HELPERS = 0x100;
// The resource-access flags of resource_korva.
inline constexpr uint32_t PAV_RESOURCE_ACCESS_BINDLESS = 1u << 0;
inline constexpr uint32_t PAV_RESOURCE_ACCESS_PUSHABLE = 1u << 1;
inline constexpr uint32_t PAV_RESOURCE_ACCESS_NON_UNIFORM = 1u << 3;

// The first UNIFORM-file register number of the pushed uniform-buffer ranges (range i is
// 65532 + i, its offset the byte within the range).
inline constexpr uint32_t PAV_UBO_PUSH_RANGE_UNIFORM = 65532;

// The alignment of a memory access: 1 << the trailing zeros of align_offset when it is not 0,
// else align_mul.
uint32_t pav_nir_intrinsic_align(const nir_intrinsic_insn *in);
// The dwords of the next oword block for r dwords still to transfer: 64 (where the device has
// that family), 32, 16 or 8.
unsigned pav_oword_block_dwords(const korva_device_info *devinfo, unsigned remaining);

// Translates an intrinsic every stage may hold, emitting with bld. An intrinsic outside the
// shared set fails the compile, naming it.
void pav_fs_emit_intrinsic(pav_fs_translation_state *s, const pav_scalar_builder *bld,
                           nir_intrinsic_insn *in);
// The compute-stage intrinsics (workgroup id and count, subgroup id, the workgroup barrier,
// shared memory); every other one goes to pav_fs_emit_intrinsic with the state's builder.
void pav_fs_emit_cs_intrinsic(pav_fs_translation_state *s, nir_intrinsic_insn *in);
// The tessellation-control intrinsics (invocation and primitive id, the patch barrier, input
// control points, patch outputs read back and written); every other one goes to
// pav_fs_emit_intrinsic with the state's builder.
void pav_fs_emit_tcs_intrinsic(pav_fs_translation_state *s, nir_intrinsic_insn *in);
