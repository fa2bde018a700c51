// The pushed constants of a thread: the layout of its uniform slots and buffer ranges after the
// payload, the rewrite of uniform operands into the fixed registers that hold them, the
// run-time zeroing of pushed registers whose range is out of bounds; and two compute built-ins.
#pragma once

#include <cstdint>

#include "korva/backend/scalar/translate/pav_fs_visitor.h"

// Push registers a thread can have: 64 from generation 6, 16 before.
unsigned pav_push_register_limit(const korva_device_info *devinfo);
// Lays out the pushed block, rewrites every uniform operand into its fixed register, zeroes
// range-checked registers whose range-mask bit is clear at run time, and sets first_free_grf.
void pav_fs_assign_push_registers(pav_fs_visitor *v);
// The product of the program's three workgroup dimensions.
uint32_t pav_cs_local_invocations(const pav_fs_visitor *v);
// mov of the subgroup-id push parameter (uniform slot, UD) into dst retyped to UD.
void pav_fs_emit_subgroup_id(const pav_scalar_builder *b, const pav_scalar_reg &dst);
