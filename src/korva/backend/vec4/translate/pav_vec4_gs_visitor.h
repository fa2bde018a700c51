// The vec4 visitor of geometry shaders (generations 7 and 7.5): a vertex counter and a 32-bit
// accumulator of control-data bits (cut bits or stream ids) kept while the shader runs, each
// vertex written at its own per-slot offset after the control-data header, the header written
// 32 bits at a time, and the thread ended with the number of vertices emitted.
#pragma once

#include "korva/backend/pav_program_info.h"
#include "korva/backend/vec4/translate/pav_vec4_visitor.h"

namespace pav {

class vec4_gs_visitor : public vec4_visitor {
public:
  void translate_intrinsic(nir_intrinsic_insn *insn) override;
  void lay_out_payload() override;
  void emit_prologue() override;
  void emit_thread_finish() override;
  void build_urb_header(pav_vec4_dst mrf) override;
  pav_vec4_insn *make_urb_write(bool complete) override;
  void gs_output_vertex(unsigned stream_id) override;
  void gs_finish_primitive(unsigned stream_id) override;

  // The vertex count: zeroed by the prologue, then the IR's running count before each emission
  // (the index of the vertex emitted) and each end of primitive (the vertices emitted so far).
  pav_vec4_src vertex_counter;
  // The control-data bits of the current batch of 32; bad when the header holds none.
  pav_vec4_src control_bits;
  const pav_gs_compile_params *gs_state;
  pav_gs_program_info *gs_prog_info;
};

} // namespace pav

void pav_vec4_gs_visitor_init(pav::vec4_gs_visitor *v, const pav_compiler *compiler,
                              const pav_compile_request *request,
                              const pav_gs_compile_params *state, pav_gs_program_info *prog_data,
                              nir_shader_ir *shader, bool spills_forbidden, bool debug_enabled);

// Operands both geometry visitors build: a new unsigned register, the unsigned null register,
// r0 as unsigned dwords, an unsigned message register; and an instruction made to run with all
// channels enabled.
pav_vec4_src pav_vec4_gs_new_uint(pav::vec4_visitor *v);
pav_vec4_dst pav_vec4_gs_ud_null();
pav_vec4_src pav_vec4_gs_r0();
pav_vec4_dst pav_vec4_gs_mrf_ud(unsigned nr);
pav_vec4_insn *pav_vec4_forced(pav_vec4_insn *insn);

// Attribute slots per payload register: one in dual-object mode, else two (interleaved).
unsigned pav_vec4_gs_attribute_slots_per_register(const pav::vec4_gs_visitor *v);
// Slot 21: g0 the thread header, g1 the primitive id when the shader reads it, the push
// constants, then the input vertices.
void pav_vec4_gs_visitor_lay_out_payload(pav::vec4_gs_visitor *v);
// Every attribute source becomes a fixed register of the inputs from first_reg, slots_per_reg
// slots a register; returns the register after the inputs of every input vertex.
int pav_vec4_gs_visitor_map_input_attributes(pav::vec4_gs_visitor *v, int first_reg,
                                             unsigned slots_per_reg);
void pav_vec4_gs_visitor_emit_prologue(pav::vec4_gs_visitor *v);
void pav_vec4_gs_visitor_emit_thread_finish(pav::vec4_gs_visitor *v);
void pav_vec4_gs_visitor_build_urb_header(pav::vec4_gs_visitor *v, pav_vec4_dst mrf);
pav_vec4_insn *pav_vec4_gs_visitor_make_urb_write(pav::vec4_gs_visitor *v, bool complete);
void pav_vec4_gs_visitor_gs_output_vertex(pav::vec4_gs_visitor *v, unsigned stream_id);
void pav_vec4_gs_visitor_gs_finish_primitive(pav::vec4_gs_visitor *v, unsigned stream_id);
// The stream id of the vertex being emitted into its two bits of the accumulator.
void pav_vec4_gs_visitor_set_stream_bits(pav::vec4_gs_visitor *v, unsigned stream_id);
// The accumulator written to its dword of the control-data header (the batch that the last
// emitted vertex belongs to).
void pav_vec4_gs_visitor_write_control_data(pav::vec4_gs_visitor *v);
// The geometry intrinsics (per-vertex inputs, vertex emission, end of primitive, vertex count,
// primitive and invocation ids); everything else goes to the base slot.
void pav_vec4_gs_visitor_translate_intrinsic(pav::vec4_gs_visitor *v, nir_intrinsic_insn *insn);
