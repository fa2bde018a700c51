// The vec4 visitor of tessellation-evaluation shaders (generations 7 and 7.5): the domain
// coordinates in the payload, the patch's first 24 slots pushed into registers when addressed
// directly and every other input pulled from the patch URB entry, one output vertex written at
// the end of the thread as a vertex shader does.
#pragma once

#include "korva/backend/vec4/translate/pav_vec4_visitor.h"

namespace pav {

class vec4_tes_visitor : public vec4_visitor {
public:
  void translate_intrinsic(nir_intrinsic_insn *insn) override;
  void lay_out_payload() override;
  void emit_prologue() override;
  void emit_thread_finish() override;
  void build_urb_header(pav_vec4_dst mrf) override;
  pav_vec4_insn *make_urb_write(bool complete) override;

  // The URB read header of pulled inputs (made by the prologue; bad before).
  pav_vec4_src input_header_reg;
  pav_tes_program_info *tes_prog_info;
};

} // namespace pav

// Patch slots from this one on are always pulled.
inline constexpr unsigned PAV_TES_PUSHED_SLOTS = 24;

// Slot 21: r0 and r1 fixed, the push constants from r2, then the pushed patch slots (two a
// register, both halves reading the same one); first_free_grf follows the pushed slots.
void pav_vec4_tes_visitor_lay_out_payload(pav::vec4_tes_visitor *v);
void pav_vec4_tes_visitor_emit_prologue(pav::vec4_tes_visitor *v);
pav_vec4_insn *pav_vec4_tes_visitor_make_urb_write(pav::vec4_tes_visitor *v, bool complete);
// The domain coordinates, tessellation levels, primitive id and the patch's inputs; everything
// else goes to the base slot.
void pav_vec4_tes_visitor_translate_intrinsic(pav::vec4_tes_visitor *v, nir_intrinsic_insn *insn);
