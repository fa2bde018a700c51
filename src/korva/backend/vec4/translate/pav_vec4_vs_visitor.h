// The vec4 visitor of vertex shaders (generations 7 and 7.5): no prologue and no URB header of
// its own (the write message takes its header from the thread payload), one vertex written at
// the end of the thread, and colour outputs clamped to [0, 1] when the key asks for it.
#pragma once

#include "korva/backend/vec4/translate/pav_vec4_visitor.h"

namespace pav {

class vec4_vs_visitor : public vec4_visitor {
public:
  void emit_output_slot(pav_vec4_dst reg, int varying) override;
  void lay_out_payload() override;
  void emit_prologue() override;
  void emit_thread_finish() override;
  void build_urb_header(pav_vec4_dst mrf) override;
  pav_vec4_insn *make_urb_write(bool complete) override;

  const pav_vs_program_key *vs_key;
  pav_vs_program_info *vs_prog_info;
};

} // namespace pav

// Slot 5: colours (front and back, both pairs) write only their first component group, saturated
// when the key clamps vertex colours; every other varying takes the base write.
void pav_vec4_vs_visitor_emit_output_slot(pav::vec4_vs_visitor *v, pav_vec4_dst reg, int varying);
// Slot 25: a vs_urb_write without operands; its flags end the thread and mark the entry complete
// on the last message.
pav_vec4_insn *pav_vec4_vs_visitor_make_urb_write(pav::vec4_vs_visitor *v, bool complete);
// Slot 23: the vertex's URB writes, the last of which ends the thread.
void pav_vec4_vs_visitor_emit_thread_finish(pav::vec4_vs_visitor *v);
