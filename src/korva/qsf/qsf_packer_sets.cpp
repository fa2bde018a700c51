// The per-generation packer families that the device context's slots take.
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_state.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Builds one constant table of packer functions per hardware generation and picks the table for a
// device's version number. The initialiser lists its functions by position, so their order has to
// follow the fields of qsf_packer_set. Tables up to gfx12 take the stopping stub for the
// coarse-pixel slot, and later ones take a real emitter.
#define QSF_PACKER_SET(gen, cpb)                                                                          \
  qsf_packer_set {                                                                                       \
    qsf_##gen##_surf_fill_state_s, qsf_##gen##_buffer_fill_state_s, qsf_##gen##_emit_depth_stencil_hiz_s, \
        qsf_##gen##_null_fill_state_s, cpb                                                                \
  }

// Generations without coarse-pixel shading hold a slot that stops the program.
constexpr qsf_emit_cpb_control_fn kNoCpb = qsf_no_cpb_control_s;

constexpr qsf_packer_set kGfx4 = QSF_PACKER_SET(gfx4, kNoCpb);
constexpr qsf_packer_set kGfx5 = QSF_PACKER_SET(gfx5, kNoCpb);
constexpr qsf_packer_set kGfx6 = QSF_PACKER_SET(gfx6, kNoCpb);
constexpr qsf_packer_set kGfx7 = QSF_PACKER_SET(gfx7, kNoCpb);
constexpr qsf_packer_set kGfx75 = QSF_PACKER_SET(gfx75, kNoCpb);
constexpr qsf_packer_set kGfx8 = QSF_PACKER_SET(gfx8, kNoCpb);
constexpr qsf_packer_set kGfx9 = QSF_PACKER_SET(gfx9, kNoCpb);
constexpr qsf_packer_set kGfx11 = QSF_PACKER_SET(gfx11, kNoCpb);
constexpr qsf_packer_set kGfx12 = QSF_PACKER_SET(gfx12, kNoCpb);
constexpr qsf_packer_set kGfx125 = QSF_PACKER_SET(gfx125, qsf_gfx125_emit_cpb_control_s);
constexpr qsf_packer_set kGfx20 = QSF_PACKER_SET(gfx20, qsf_gfx20_emit_cpb_control_s);
constexpr qsf_packer_set kGfx30 = QSF_PACKER_SET(gfx30, qsf_gfx30_emit_cpb_control_s);
constexpr qsf_packer_set kGfx35 = QSF_PACKER_SET(gfx35, qsf_gfx35_emit_cpb_control_s);

} // namespace

// Hands out a pointer to a constant with static lifetime, so callers neither free it nor test it
// for null: an unknown version ends the program instead of returning.
const qsf_packer_set *qsf_packer_set_for_verx10(int32_t verx10) {
  switch (verx10) {
  case 40:
    return &kGfx4;
  // 45 and 50 share one table, so the gfx5 packers serve both.
  case 45:
  case 50:
    return &kGfx5;
  case 60:
    return &kGfx6;
  case 70:
    return &kGfx7;
  case 75:
    return &kGfx75;
  case 80:
    return &kGfx8;
  case 90:
    return &kGfx9;
  case 110:
    return &kGfx11;
  case 120:
    return &kGfx12;
  case 125:
    return &kGfx125;
  case 300:
    return &kGfx30;
  case 350:
    return &kGfx35;
  default:
    // 300 and 350 were matched above, so whatever else exceeds 125, such as 200, takes the gfx20
    // table. A gap below that, such as 100, prints "10.0" and aborts.
    if (verx10 > 125)
      return &kGfx20;
    std::fprintf(stderr, "qsf: no packers for generation %d.%d\n", verx10 / 10, verx10 % 10);
    std::abort();
  }
}
