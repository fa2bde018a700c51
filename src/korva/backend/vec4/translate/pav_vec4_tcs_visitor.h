// The vec4 visitor of tessellation-control shaders (generations 7 and 7.5): one patch a thread,
// two output vertices an instance, every input vertex and every output read and written
// through explicit URB messages; instance 0 releases the input vertices at the end.
#pragma once

#include "korva/backend/pav_program_info.h"
#include "korva/backend/vec4/translate/pav_vec4_visitor.h"

namespace pav {

class vec4_tcs_visitor : public vec4_visitor {
public:
  void translate_intrinsic(nir_intrinsic_insn *insn) override;
  void lay_out_payload() override;
  void emit_prologue() override;
  void emit_thread_finish() override;
  void build_urb_header(pav_vec4_dst mrf) override;
  pav_vec4_insn *make_urb_write(bool complete) override;

  const pav_tcs_program_key *tcs_key;
  pav_tcs_program_info *tcs_prog_info;
  // The output vertex of each half (made by the prologue).
  pav_vec4_src invocation_id_reg;
};

} // namespace pav

void pav_vec4_tcs_visitor_init(pav::vec4_tcs_visitor *v, const pav_compiler *compiler,
                               const pav_compile_request *request, const pav_tcs_program_key *key,
                               pav_tcs_program_info *prog_data, nir_shader_ir *shader,
                               bool debug_enabled);
// The patch-count threshold of an input patch of that many vertices.
uint32_t pav_tcs_patch_threshold(uint32_t input_vertices);

// Slot 21: registers 0 to 4 fixed, the push constants from register 5.
void pav_vec4_tcs_visitor_lay_out_payload(pav::vec4_tcs_visitor *v);
void pav_vec4_tcs_visitor_emit_prologue(pav::vec4_tcs_visitor *v);
void pav_vec4_tcs_visitor_emit_thread_finish(pav::vec4_tcs_visitor *v);
// The channels of the write mask of value into the patch entry at the base offset (slots) plus
// the indirect offset (bad when none).
void pav_vec4_tcs_visitor_write_output(pav::vec4_tcs_visitor *v, const pav_vec4_src &value,
                                       unsigned write_mask, unsigned base_offset,
                                       const pav_vec4_src &indirect_offset);
// A slot of an input vertex (vertex an immediate or a register) into dst, its channels from
// first_component on; slot 0 without an indirect offset gives the point size (w) everywhere.
void pav_vec4_tcs_visitor_read_input(pav::vec4_tcs_visitor *v, const pav_vec4_dst &dst,
                                     const pav_vec4_src &vertex, unsigned base_offset,
                                     unsigned first_component, const pav_vec4_src &indirect_offset);
// A slot of the patch's outputs into dst, its channels from first_component on.
void pav_vec4_tcs_visitor_read_output(pav::vec4_tcs_visitor *v, const pav_vec4_dst &dst,
                                      unsigned base_offset, unsigned first_component,
                                      const pav_vec4_src &indirect_offset);
void pav_vec4_tcs_visitor_translate_intrinsic(pav::vec4_tcs_visitor *v, nir_intrinsic_insn *insn);
