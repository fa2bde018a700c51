// The URB output writes of the vertex-producing vec4 stages (vertex, tessellation evaluation,
// geometry): the outputs the translation left in the visitor's output_regs, written slot by
// slot in the order of the stage's output VUE map.
#pragma once

#include "korva/backend/vec4/translate/pav_vec4_visitor.h"

// Writes every slot of one vertex: the stage's message header in message register 1, then one
// register per slot from register 2, in as many messages as the slots need (at most 15
// registers each, ending at register 13, or 21 on generation 6). Each message is the stage's
// write instruction, the last one marked complete; its URB offset counts pairs of slots.
void pav_vec4_visitor_write_vertex(pav::vec4_visitor *v);

// The message splitting of pav_vec4_visitor_write_vertex for any source of slot data: fill
// writes VUE slot `slot` into message register reg, write makes each message's write
// instruction (complete for the last); base register, length and URB offset are set here.
struct pav_vec4_slot_writer {
  void (*fill)(pav::vec4_visitor *v, void *ctx, pav_vec4_dst reg, int slot);
  pav_vec4_insn *(*write)(pav::vec4_visitor *v, void *ctx, bool complete);
  void *ctx;
};
void pav_vec4_visitor_write_slots(pav::vec4_visitor *v, const pav_vec4_slot_writer &writer);
// The base write of one slot (the header slot, NDC, the position, a padding slot, or the
// component groups of any other varying) into the message register reg.
void pav_vec4_visitor_emit_output_slot(pav::vec4_visitor *v, pav_vec4_dst reg, int varying);
// The move of the component group at component of a varying into its channels of reg; null when
// the group was never written.
pav_vec4_insn *pav_vec4_visitor_emit_generic_output(pav::vec4_visitor *v, pav_vec4_dst reg,
                                                    int varying, unsigned component);
// Fills the header slot (slot 0 of the VUE).
void pav_vec4_visitor_emit_vue_header(pav::vec4_visitor *v, const pav_vec4_dst &reg);
// Before generation 6: the NDC output (x/w, y/w, z/w, 1/w) from the position output.
void pav_vec4_visitor_emit_ndc(pav::vec4_visitor *v);
