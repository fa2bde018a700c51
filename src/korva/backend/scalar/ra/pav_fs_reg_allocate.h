// Register allocation of the scalar IR: the register sets the compiler builds once per dispatch
// width, and an observer that debugging tools and tests may install to see each assignment.
#pragma once

#include <cstdint>

struct korva_device_info;
struct pav_compiler;
struct regalloc_set;
struct regalloc_class;
class pav_fs_visitor;

inline constexpr unsigned PAV_FS_RA_MAX_REGS = 20; // the longest virtual register, in registers

// One dispatch width's register set: the allocator's set, the class of values n registers long at
// entry n - 1, and the class of barycentric sources the plane instruction reads aligned (or null).
struct pav_fs_ra_reg_set {
  regalloc_set *set;
  regalloc_class *classes[PAV_FS_RA_MAX_REGS];
  regalloc_class *aligned_bary_class;
};

// The set of dispatch width 8 << index of a compiler.
const pav_fs_ra_reg_set *pav_fs_ra_reg_set_of(const pav_compiler *compiler, unsigned index);

// What an assignment looked like just before the operands were rewritten: the program with its
// fill and spill code still in virtual registers, each virtual register's hardware register, and
// whether the graph carried the message-register stand-ins (spilling had begun).
struct pav_fs_ra_assignment {
  const uint32_t *hw;
  uint32_t vgrf_count;
  bool mrf_proxies;
  int spill_base_mrf;
};
typedef void (*pav_fs_ra_observer_fn)(pav_fs_visitor *v, const pav_fs_ra_assignment *a, void *data);

// Installs (or, with null, removes) the observer every later successful allocation calls.
void pav_fs_ra_set_observer(pav_fs_ra_observer_fn fn, void *data);

// The first message register fill and spill messages use: (24 on generation 6, else 16) - 1 -
// width / 8.
int pav_fs_spill_base_mrf(const korva_device_info *devinfo, unsigned dispatch_width);
