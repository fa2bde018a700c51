// The vec4 visitor of geometry shaders on generation 6: every emitted vertex is kept in a
// register array (its VUE slots, then a flags word: bit 0 primitive end, bit 1 primitive start,
// the hardware topology from bit 2), and only the thread end sends ff_sync for the first URB
// handle, writes the kept vertices into URB entries allocated one after another and, with
// stream-output bindings, writes each primitive's vertices into the stream-output buffers.
// There are no control-data bits: primitive boundaries travel in dword 2 of each vertex's URB
// write header.
#pragma once

#include "korva/backend/vec4/translate/pav_vec4_gs_visitor.h"

namespace pav {

class gfx6_gs_visitor : public vec4_gs_visitor {
public:
  void lay_out_payload() override;
  void emit_prologue() override;
  void emit_thread_finish() override;
  void build_urb_header(pav_vec4_dst mrf) override;
  void gs_output_vertex(unsigned stream_id) override;
  void gs_finish_primitive(unsigned stream_id) override;

  // (output slots + 1) x maximum output vertices entries: per vertex its slots, then its flags.
  pav_vec4_src vertex_buffer;
  pav_vec4_src vertex_buffer_cursor; // the next entry of vertex_buffer
  pav_vec4_src urb_handle_reg;       // the URB handles ff_sync and the allocating writes return
  pav_vec4_src first_vertex_flag;    // 2 (primitive start) when the next vertex starts one, else 0
  pav_vec4_src primitive_counter;    // primitives emitted
  pav_vec4_src primitive_id_reg;     // r1, holding the primitive id when the shader reads it
  pav_vec4_src xfb_primitives_written;  // primitives written to the stream-output buffers
  pav_vec4_src xfb_vertex_indices;      // the streamed-vertex buffer indices ff_sync returns
  pav_vec4_src xfb_index_limits;        // the largest streamed-vertex index, from r1.4
  pav_vec4_src xfb_destination_indices; // where the current primitive's vertices go
};

} // namespace pav

void pav_gfx6_gs_visitor_init(pav::gfx6_gs_visitor *v, const pav_compiler *compiler,
                              const pav_compile_request *request,
                              const pav_gs_compile_params *state, pav_gs_program_info *prog_data,
                              nir_shader_ir *shader, bool debug_enabled);

// Vertices of one stream-output primitive of a hardware topology: 1 for point lists, 3 for the
// triangle, quad, polygon and rectangle topologies, 2 for every other.
unsigned pav_gfx6_gs_xfb_vertices_per_primitive(uint32_t hw_topology);

// Slot 21: r0 and r1 fixed, the push constants from r2, then the input vertices, two slots a
// register.
void pav_gfx6_gs_visitor_lay_out_payload(pav::gfx6_gs_visitor *v);
void pav_gfx6_gs_visitor_emit_prologue(pav::gfx6_gs_visitor *v);
// The ff_sync, the URB writes of every kept vertex, the stream output and the thread end.
void pav_gfx6_gs_visitor_emit_thread_finish(pav::gfx6_gs_visitor *v);
// The flags word of the vertex at the cursor into dword 2 of the header mrf.
void pav_gfx6_gs_visitor_build_urb_header(pav::gfx6_gs_visitor *v, pav_vec4_dst mrf);
// Keeps the vertex's slots and flags word in the vertex buffer; the stream id is not used.
void pav_gfx6_gs_visitor_gs_output_vertex(pav::gfx6_gs_visitor *v, unsigned stream_id);
// Sets the end flag of the last kept vertex and counts the primitive (nothing for points).
void pav_gfx6_gs_visitor_gs_finish_primitive(pav::gfx6_gs_visitor *v, unsigned stream_id);
// The kept vertices of every primitive that fits into the stream-output buffers.
void pav_gfx6_gs_visitor_write_xfb(pav::gfx6_gs_visitor *v);
// Vertex i (of primitives of n vertices) into every binding, when its whole primitive fits.
void pav_gfx6_gs_visitor_write_xfb_vertex(pav::gfx6_gs_visitor *v, unsigned i, unsigned n);
