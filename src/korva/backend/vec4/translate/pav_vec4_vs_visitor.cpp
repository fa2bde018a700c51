// The vec4 vertex-shader visitor: construction over the base visitor and the vertex stage's
// hooks of the thread end.
#include "korva/backend/vec4/translate/pav_vec4_vs_visitor.h"

#include <cstdio>
#include <cstdlib>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/vec4/ra/pav_vec4_payload.h"
#include "korva/backend/vec4/translate/pav_vec4_urb_writes.h"

// Ties a vertex key and its program info to the shared vec4 visitor and supplies the vertex
// stage's overrides. The overrides with work to do forward to free functions, and the two empty
// ones emit nothing. Initialisation has to come before any colour output is written, because that
// path reads the clamp flag through the stored key.
void pav_vec4_vs_visitor_init(pav::vec4_vs_visitor *v, const pav_compiler *compiler,
                              const pav_compile_request *request, const pav_vs_program_key *key,
                              pav_vs_program_info *prog_data, nir_shader_ir *shader,
                              bool debug_enabled)
{
   pav_vec4_visitor_init(v, compiler, request, &key->base.sampler, &prog_data->base, shader,
                         false, debug_enabled);
   // Only the pointers are kept, so the key and the program info must outlive the visitor.
   v->vs_key = key;
   v->vs_prog_info = prog_data;
}

void pav_vec4_vs_visitor_emit_output_slot(pav::vec4_vs_visitor *v, pav_vec4_dst reg, int varying)
{
   switch (varying) {
   case VARYING_SLOT_COL0:
   case VARYING_SLOT_COL1:
   case VARYING_SLOT_BFC0:
   case VARYING_SLOT_BFC1: {
      // The message register and the stored output get the same float type, so a move between them
      // converts nothing and saturation works on float values.
      reg.type = PAV_TYPE_F;
      v->output_regs[varying][0].type = PAV_TYPE_F;
      pav_vec4_insn *insn = pav_vec4_visitor_emit_generic_output(v, reg, varying, 0);
      // The generic write can return null, in which case there is nothing to saturate.
      if (insn && v->vs_key->clamp_vertex_colors)
         insn->saturate = 1;
      break;
   }
   default:
      pav_vec4_visitor_emit_output_slot(v, reg, varying);
      break;
   }
}

pav_vec4_insn *pav_vec4_vs_visitor_make_urb_write(pav::vec4_vs_visitor *v, bool complete)
{
   pav_vec4_insn *insn = pav_vec4_visitor_emit_op0(v, PAV_OPCODE_VS_URB_WRITE);
   // With complete false the flags are zero, so the thread runs on and further writes can follow.
   insn->urb_write_flags = complete ? PAV_URB_WRITE_EOT | PAV_URB_WRITE_COMPLETE : 0;
   return insn;
}

void pav_vec4_vs_visitor_emit_thread_finish(pav::vec4_vs_visitor *v)
{
   pav_vec4_visitor_write_vertex(v);
}

namespace pav {

void vec4_vs_visitor::emit_output_slot(pav_vec4_dst reg, int varying)
{
   pav_vec4_vs_visitor_emit_output_slot(this, reg, varying);
}

void vec4_vs_visitor::lay_out_payload()
{
   pav_vec4_vs_lay_out_payload(this);
}

void vec4_vs_visitor::emit_prologue() {}

void vec4_vs_visitor::emit_thread_finish()
{
   pav_vec4_vs_visitor_emit_thread_finish(this);
}

void vec4_vs_visitor::build_urb_header(pav_vec4_dst) {}

pav_vec4_insn *vec4_vs_visitor::make_urb_write(bool complete)
{
   return pav_vec4_vs_visitor_make_urb_write(this, complete);
}

} // namespace pav
