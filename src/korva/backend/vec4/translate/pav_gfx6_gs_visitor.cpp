// The generation-6 geometry visitor: vertices kept in a register array while the shader runs,
// then, at the thread end, ff_sync, one URB entry per kept vertex (each vertex's flags word in
// dword 2 of its write header) and the stream-output writes of every primitive that fits.
#include "korva/backend/vec4/translate/pav_gfx6_gs_visitor.h"

#include "compiler/ir/nir_info.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/vec4/ra/pav_vec4_payload.h"
#include "korva/backend/vec4/translate/pav_vec4_translate.h"
#include "korva/backend/vec4/translate/pav_vec4_urb_writes.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

#include <initializer_list>
#include <new>

namespace {

// Compared with the output primitive of the shader IR, which is a different numbering from the
// hardware topology, where a point list is 1.
constexpr uint32_t kIrPrimitivePoints = 0;
// The flags word of a vertex is the topology shifted left by 2, plus start (2) and end (1). With
// topology 5, a first vertex has 20 + 2 = 22, a middle one 20 and a last one 21.
constexpr uint32_t kFlagPrimitiveEnd = 1;
constexpr uint32_t kFlagPrimitiveStart = 2;
constexpr uint32_t kPointFlags = 7; // topology 1 (point list), start and end
// Varyings outside this range, including a negative one for a slot without a varying, are never
// used to index the output registers or notes.
constexpr unsigned kOutputVaryings = 96; // rows of the visitor's output registers
constexpr unsigned kXfbBindings = 64;    // entries of the program data's binding tables

using gfx6 = pav::gfx6_gs_visitor;

pav_vec4_dst dst_of(const pav_vec4_src &s) { return pav_vec4_dst_from_src(s); }

pav_vec4_src new_uvec4(pav::vec4_visitor *v) {
  return pav_vec4_src_for_type(v, glsl_uint_vector_of_size(4));
}

template <typename T> T retyped(T r, unsigned type) {
  r.type = type;
  return r;
}

// The signed null destination goes with comparisons whose operands are retyped to D, so that all
// three types agree.
pav_vec4_dst d_null() { return pav_vec4_dst_from_hw_reg(pav_retype(pav_null_reg(), PAV_TYPE_D)); }

bool points_out(const gfx6 *v) { return v->nir->info.gs.output_primitive == kIrPrimitivePoints; }

// A vertex takes one entry more than this in the vertex buffer, for its flags word.
unsigned slot_count(const gfx6 *v) { return unsigned(v->prog_info->vue_map.slot_count); }

// Entry `index` (a register holding the entry number) of the vertex buffer.
pav_vec4_src buffer_at(gfx6 *v, const pav_vec4_src &index) {
  // rel_addr is a pointer, so the index is copied into the visitor's memory; pointing at the
  // argument would leave it dangling once the caller returns. The copy names a register and not
  // its value, so the generated access uses whatever the register holds when the instruction runs.
  void *mem = memctx_alloc(v->mem_ctx, sizeof(pav_vec4_src));
  if (!mem)
    util_alloc_abort("vec4 relative address");
  pav_vec4_src entry = v->vertex_buffer;
  entry.rel_addr = new (mem) pav_vec4_src(index);
  return entry;
}

void mov(gfx6 *v, const pav_vec4_src &dst, uint32_t value) {
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, dst_of(dst), pav_vec4_imm_ud(value));
}

void increment(gfx6 *v, const pav_vec4_src &reg, uint32_t by) {
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_ADD, dst_of(reg), reg, pav_vec4_imm_ud(by));
}

// Sets the flag register for the IF or BREAK that follows. Passing a predicate makes the
// comparison run only in channels where the previous one held, which joins the two tests like a
// logical AND.
void emit_cmp(gfx6 *v, const pav_vec4_dst &null, const pav_vec4_src &a, const pav_vec4_src &b,
              unsigned cond, unsigned predicate = PAV_PREDICATE_NONE) {
  pav_vec4_insn *cmp = pav_vec4_visitor_emit(v, pav_vec4_make_cmp(v, null, a, b, cond));
  cmp->predicate = uint8_t(predicate);
}

// Tests the flag left by the latest comparison, so nothing that writes the flag may be emitted in
// between.
void emit_if(gfx6 *v) { pav_vec4_visitor_emit(v, pav_vec4_make_if(v, PAV_PREDICATE_NORMAL)); }
void emit_endif(gfx6 *v) { pav_vec4_visitor_emit_op0(v, PAV_OPCODE_ENDIF); }

// The type the outputs of a varying were written with (unsigned for a varying without any).
unsigned output_type(const gfx6 *v, int varying) {
  return varying >= 0 && unsigned(varying) < kOutputVaryings ? v->output_regs[varying][0].type
                                                              : unsigned(PAV_TYPE_UD);
}

const char *output_note(const gfx6 *v, int varying) {
  return varying >= 0 && unsigned(varying) < kOutputVaryings ? v->output_notes[varying] : nullptr;
}

// The VUE slot a stream-output binding reads: layer and viewport index live in the header slot
// (the point-size slot); a varying without a slot reads slot 0.
unsigned xfb_slot(const gfx6 *v, unsigned varying) {
  const pav_vue_map &map = v->prog_info->vue_map;
  if (varying == VARYING_SLOT_LAYER || varying == VARYING_SLOT_VIEWPORT)
    varying = VARYING_SLOT_PSIZ;
  const int slot = varying < PAV_VUE_MAP_ENTRIES ? map.varying_slot[varying] : -1;
  return slot < 0 ? 0 : unsigned(slot);
}

unsigned xfb_binding_count(const gfx6 *v) { return v->gs_prog_info->xfb_binding_count; }

// The thread end's URB writes: each slot of the vertex at the cursor moved from the vertex
// buffer into its message register, the last message allocating the next URB handle.
void fill_from_buffer(pav::vec4_visitor *base, void *, pav_vec4_dst reg, int slot) {
  auto *v = static_cast<gfx6 *>(base);
  const int varying = v->prog_info->vue_map.slot_varying[slot];
  v->current_note = output_note(v, varying);
  const unsigned type = output_type(v, varying);
  // Source and destination get the same type, the one the output was written with, so the MOV
  // copies the value without converting it.
  pav_vec4_forced(pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, retyped(reg, type),
                                            retyped(buffer_at(v, v->vertex_buffer_cursor), type)));
  // Runs once per slot, so after a whole vertex the cursor rests on its flags word.
  increment(v, v->vertex_buffer_cursor, 1);
}

pav_vec4_insn *buffered_write(pav::vec4_visitor *base, void *, bool complete) {
  auto *v = static_cast<gfx6 *>(base);
  // A vertex too large for one message is sent in several. The earlier ones are plain writes
  // without flags, and only the last completes the entry and puts the next handle in
  // urb_handle_reg.
  if (!complete) {
    pav_vec4_insn *write = pav_vec4_visitor_emit_op0(v, PAV_OPCODE_GS_URB_WRITE);
    write->urb_write_flags = 0;
    return write;
  }
  // Every vertex allocates the entry of the next one; the last one allocated stays unused.
  pav_vec4_insn *write = pav_vec4_visitor_emit_op1(v, PAV_OPCODE_GS_URB_WRITE_ALLOCATE,
                                                   pav_vec4_gs_mrf_ud(1), v->urb_handle_reg);
  write->urb_write_flags = PAV_URB_WRITE_COMPLETE;
  return write;
}

// Emits a loop that runs once per kept vertex. With 3 slots the vertices begin at entries 0, 4 and
// 8: writing the slots moves the cursor from 0 to 3, and the extra increment takes it over the
// flags word to 4.
void write_buffered_vertices(gfx6 *v) {
  v->current_note = "gfx6 thread end: urb writes init";
  const pav_vec4_src vertex = pav_vec4_gs_new_uint(v);
  mov(v, vertex, 0);
  // While the shader ran, the cursor marked the place for the next vertex; from here on it is the
  // read position and must start over.
  mov(v, v->vertex_buffer_cursor, 0);
  v->current_note = "gfx6 thread end: urb writes";
  pav_vec4_visitor_emit_op0(v, PAV_OPCODE_DO);
  // The test stands at the top of the loop, so a counter of zero leaves before anything is
  // written.
  emit_cmp(v, d_null(), retyped(vertex, PAV_TYPE_D), retyped(v->vertex_counter, PAV_TYPE_D),
           PAV_CONDITIONAL_GE);
  pav_vec4_visitor_emit_op0(v, PAV_OPCODE_BREAK)->predicate = PAV_PREDICATE_NORMAL;
  // Must come before the slots are written, because the header finds the flags word by counting
  // from the cursor's position at the first slot.
  v->build_urb_header(pav_vec4_dst_from_reg_type(PAV_MESSAGE_REGISTER_FILE, 1, PAV_TYPE_F,
                                                 PAV_WRITEMASK_XYZW));
  pav_vec4_visitor_write_slots(v, pav_vec4_slot_writer{fill_from_buffer, buffered_write, nullptr});
  increment(v, v->vertex_buffer_cursor, 1); // past the flags word
  increment(v, vertex, 1);
  pav_vec4_visitor_emit_op0(v, PAV_OPCODE_WHILE);
}

} // namespace

void pav_gfx6_gs_visitor_init(pav::gfx6_gs_visitor *v, const pav_compiler *compiler,
                              const pav_compile_request *request,
                              const pav_gs_compile_params *state, pav_gs_program_info *prog_data,
                              nir_shader_ir *shader, bool debug_enabled) {
  pav_vec4_gs_visitor_init(v, compiler, request, state, prog_data, shader, false, debug_enabled);
  // Everything starts as a bad register and the prologue creates what the program needs. The
  // stream-output registers stay bad without bindings, and the primitive id stays bad unless the
  // program includes it, so users have to test the same conditions first.
  for (pav_vec4_src *r : {&v->vertex_buffer, &v->vertex_buffer_cursor, &v->urb_handle_reg,
                          &v->first_vertex_flag, &v->primitive_counter, &v->primitive_id_reg,
                          &v->xfb_primitives_written, &v->xfb_vertex_indices,
                          &v->xfb_index_limits, &v->xfb_destination_indices})
    *r = pav_vec4_bad_src();
}

unsigned pav_gfx6_gs_xfb_vertices_per_primitive(uint32_t hw_topology) {
  // The result also serves as the step between the destination indices of successive primitives.
  // Topologies not listed, known or not, count as 2.
  switch (hw_topology) {
  case 1: return 1;
  case 4: case 5: case 6: case 7: case 8: case 14: case 15: return 3;
  default: return 2;
  }
}

// ---- Payload and prologue ------------------------------------------------------------------

void pav_gfx6_gs_visitor_lay_out_payload(pav::gfx6_gs_visitor *v) {
  const int reg = pav_vec4_layout_push_constants(v, 2); // r0 and r1 are fixed
  // Input attributes begin where the push constants end, and allocation may use registers only
  // from the end of both.
  v->first_free_grf = pav_vec4_gs_visitor_map_input_attributes(v, reg, 2);
}

void pav_gfx6_gs_visitor_emit_prologue(pav::gfx6_gs_visitor *v) {
  pav_vec4_gs_visitor_emit_prologue(v);
  v->current_note = "gfx6 prolog";
  // Sized for the largest vertex count the shader declares: 5 slots and 4 vertices give (5 + 1) *
  // 4 = 24 entries.
  const unsigned entries = (slot_count(v) + 1) * v->nir->info.gs.vertices_out;
  v->vertex_buffer = pav_vec4_src_for_array(v, glsl_uint_type(), entries);
  v->vertex_buffer_cursor = pav_vec4_gs_new_uint(v);
  mov(v, v->vertex_buffer_cursor, 0);
  // m1 is the header of the ff_sync and of every URB write that follows.
  pav_vec4_forced(
    pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, pav_vec4_gs_mrf_ud(1), pav_vec4_gs_r0()));
  // Gets its first value from ff_sync at the thread end; after that, each completing URB write
  // replaces it with the next handle.
  v->urb_handle_reg = pav_vec4_gs_new_uint(v);
  v->first_vertex_flag = pav_vec4_gs_new_uint(v);
  // Nonzero means that the next vertex opens a primitive, and zero that one is already open. The
  // thread end uses this to see whether a primitive still has to be closed.
  mov(v, v->first_vertex_flag, kFlagPrimitiveStart);
  v->primitive_counter = pav_vec4_gs_new_uint(v);
  mov(v, v->primitive_counter, 0);

  if (xfb_binding_count(v) > kXfbBindings)
    pav_vec4_visitor_fail(v, "%u stream-output bindings, more than the %u the program data holds",
                          xfb_binding_count(v), kXfbBindings);
  if (xfb_binding_count(v)) {
    v->xfb_destination_indices = new_uvec4(v);
    v->xfb_primitives_written = pav_vec4_gs_new_uint(v);
    v->xfb_vertex_indices = new_uvec4(v);
    v->xfb_index_limits = new_uvec4(v);
    // The largest streamed-vertex index the payload brings in r1.4.
    const pav_vec4_src limit = pav_vec4_src_from_hw_reg(pav_reg(
      PAV_GENERAL_REGISTER_FILE, 1, 16, PAV_TYPE_UD, PAV_VSTRIDE_0, PAV_WIDTH_1, PAV_HSTRIDE_0,
      PAV_SWIZZLE_XXXX, PAV_WRITEMASK_XYZW));
    // The source region repeats a single dword, so all channels of the limit hold the same value
    // and a vector comparison against it works in each.
    pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, dst_of(v->xfb_index_limits), limit);
  }
  if (v->gs_prog_info->include_primitive_id) {
    v->primitive_id_reg = pav_vec4_src_from_hw_reg(
      pav_retype(pav_vec8_reg(PAV_GENERAL_REGISTER_FILE, 1, 0), PAV_TYPE_UD));
    // The destination is r1 itself, which also brings the stream-output limit, so the copy of that
    // limit above has to stay ahead of this instruction.
    pav_vec4_visitor_emit_op_dst(v, PAV_OPCODE_SET_PRIMITIVE_ID, dst_of(v->primitive_id_reg));
  }
  v->current_note = nullptr;
}

// ---- Vertices and primitives ---------------------------------------------------------------

void pav_gfx6_gs_visitor_gs_output_vertex(pav::gfx6_gs_visitor *v, unsigned) {
  // Stores a vertex at the cursor, one entry per slot and then the flags word, instead of sending
  // it. Its end flag is not known yet, because only a later end of primitive or the thread end
  // tells whether another vertex follows.
  v->current_note = "gfx6 emit vertex";
  const pav_vue_map &map = v->prog_info->vue_map;
  for (unsigned slot = 0; slot < slot_count(v); slot++) {
    const int varying = map.slot_varying[slot];
    const pav_vec4_dst entry = dst_of(buffer_at(v, v->vertex_buffer_cursor));
    if (varying == VARYING_SLOT_PSIZ) {
      // The header slot is built in several partial writes: in a register first, then moved.
      const pav_vec4_src header = new_uvec4(v);
      v->emit_output_slot(dst_of(header), varying);
      pav_vec4_forced(pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, entry, header));
    } else {
      v->emit_output_slot(entry, varying);
    }
    increment(v, v->vertex_buffer_cursor, 1);
  }
  const pav_vec4_dst flags = dst_of(buffer_at(v, v->vertex_buffer_cursor));
  if (points_out(v)) {
    pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, flags, pav_vec4_imm_d(kPointFlags));
    // Counted here because gs_finish_primitive returns at once for points.
    increment(v, v->primitive_counter, 1);
  } else {
    // first_vertex_flag is 2 or 0 at run time, while the topology is a constant. For topology 5
    // this gives 22 for the first vertex of a primitive and 20 for the others.
    pav_vec4_visitor_emit_op2(v, PAV_OPCODE_OR, flags, v->first_vertex_flag,
                              pav_vec4_imm_ud(uint32_t(v->gs_prog_info->output_topology) << 2));
    // Cleared after it has gone into the flags word, so the vertices that follow do not start a
    // primitive of their own.
    mov(v, v->first_vertex_flag, 0);
  }
  // Steps over the flags word, which leaves the cursor at the first slot of the next vertex.
  increment(v, v->vertex_buffer_cursor, 1);
  v->current_note = nullptr;
}

void pav_gfx6_gs_visitor_gs_finish_primitive(pav::gfx6_gs_visitor *v, unsigned) {
  v->current_note = "gfx6 end primitive";
  if (points_out(v)) { // every point already starts and ends its primitive
    v->current_note = nullptr;
    return;
  }
  // Only after a vertex, and never past the largest vertex count.
  emit_cmp(v, pav_vec4_gs_ud_null(), v->vertex_counter,
           pav_vec4_imm_ud(v->nir->info.gs.vertices_out + 1), PAV_CONDITIONAL_L);
  // Predicated on the first test, so the IF is taken for counts from 1 to vertices_out; with
  // vertices_out 4, counts 0 and 5 are both rejected.
  emit_cmp(v, pav_vec4_gs_ud_null(), v->vertex_counter, pav_vec4_imm_ud(0), PAV_CONDITIONAL_NZ,
           PAV_PREDICATE_NORMAL);
  emit_if(v);
  const pav_vec4_src last = pav_vec4_gs_new_uint(v); // the flags of the last kept vertex
  // The cursor stands just past the last vertex, whose final entry is its flags word, so one entry
  // back is the word to change.
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_ADD, dst_of(last), v->vertex_buffer_cursor,
                            pav_vec4_imm_d(-1));
  const pav_vec4_src flags = buffer_at(v, last);
  // The word already holds the topology and perhaps the start bit, so the end bit is ORed in: 20
  // becomes 21, and a primitive of a single vertex goes from 22 to 23.
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_OR, dst_of(flags), flags,
                            pav_vec4_imm_ud(kFlagPrimitiveEnd));
  increment(v, v->primitive_counter, 1);
  mov(v, v->first_vertex_flag, kFlagPrimitiveStart);
  emit_endif(v);
  v->current_note = nullptr;
}

// ---- URB writes, stream output and the thread end ------------------------------------------

void pav_gfx6_gs_visitor_build_urb_header(pav::gfx6_gs_visitor *v, pav_vec4_dst mrf) {
  v->current_note = "gfx6 urb header";
  // The cursor is at the vertex's first slot; its flags word follows its slots.
  const pav_vec4_src at = pav_vec4_gs_new_uint(v);
  // With 5 slots and the cursor at 6, the second vertex, the flags word is at entry 11. The sum
  // goes to a register of its own because the cursor is still needed for the slots.
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_ADD, dst_of(at), v->vertex_buffer_cursor,
                            pav_vec4_imm_d(int32_t(slot_count(v))));
  // Replaces one dword of the header; the others keep the copy of r0 that the prologue placed in
  // m1.
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_SET_DWORD_2, retyped(mrf, PAV_TYPE_UD), buffer_at(v, at));
}

// Emits the stream-output writes of vertex i, a number known at compile time, in primitives of n
// vertices. The caller has already guarded the code with a test that the vertex was kept.
void pav_gfx6_gs_visitor_write_xfb_vertex(pav::gfx6_gs_visitor *v, unsigned i, unsigned n) {
  // The whole primitive must fit, or none of its vertices is written.
  const pav_vec4_src end = new_uvec4(v);
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_ADD, dst_of(end), v->xfb_primitives_written,
                            pav_vec4_imm_ud(1));
  // The end of the current primitive is (written + 1) * n plus the starting index. With n = 3, one
  // primitive written and a start of 0, that is 6, and the primitive is written only if the limit
  // is at least 6.
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_MUL, dst_of(end), end, pav_vec4_imm_ud(n));
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_ADD, dst_of(end), end, v->xfb_vertex_indices);
  emit_cmp(v, d_null(), retyped(end, PAV_TYPE_D), retyped(v->xfb_index_limits, PAV_TYPE_D),
           PAV_CONDITIONAL_LE);
  emit_if(v);
  v->current_note = "gfx6: emit SOL vertex data";
  const unsigned count = xfb_binding_count(v);
  const pav_vec4_dst header = pav_vec4_gs_mrf_ud(2);
  for (unsigned b = 0; b < count; b++) {
    const unsigned varying = v->gs_prog_info->xfb_binding_varyings[b];
    pav_vec4_insn *index = pav_vec4_visitor_emit_op1(v, PAV_OPCODE_GS_SVB_SET_DST_INDEX, header,
                                                     v->xfb_destination_indices);
    // The position within the primitive selects the destination index: vertex 4 of a triangle list
    // has position 1.
    index->sol_vertex = i % n;
    const bool final = b == count - 1 && i % n == n - 1;
    v->current_note = output_note(v, int(varying));
    // Unlike the URB loop, this sets the cursor to an absolute entry for each binding. With 5
    // slots, vertex 2 and slot 3 it is 2 * 6 + 3 = 15.
    pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, dst_of(v->vertex_buffer_cursor),
                              pav_vec4_imm_d(int32_t(i * (slot_count(v) + 1) + xfb_slot(v, varying))));
    pav_vec4_src data = retyped(buffer_at(v, v->vertex_buffer_cursor), output_type(v, int(varying)));
    data.swizzle = v->gs_prog_info->xfb_binding_swizzles[b];
    pav_vec4_insn *write = pav_vec4_visitor_emit_op2(v, PAV_OPCODE_GS_SVB_WRITE, header, data, end);
    write->sol_binding = b;
    write->sol_final_write = final;
    // The totals move on only after the last binding of the last vertex. Until then each vertex of
    // the primitive computes the same end and gets the same answer from the fit test; an earlier
    // update would test its later vertices against the next primitive.
    if (final) {
      increment(v, v->xfb_destination_indices, n);
      increment(v, v->xfb_primitives_written, 1);
    }
  }
  v->current_note = nullptr;
  emit_endif(v);
}

void pav_gfx6_gs_visitor_write_xfb(pav::gfx6_gs_visitor *v) {
  const unsigned n = pav_gfx6_gs_xfb_vertices_per_primitive(v->gs_prog_info->output_topology);
  v->current_note = "gfx6 thread end: svb writes init";
  mov(v, v->vertex_buffer_cursor, 0);
  mov(v, v->xfb_primitives_written, 0);
  // The first primitive's destination indices, when it fits.
  const pav_vec4_src end = new_uvec4(v);
  // The same fit test for the very first primitive, where none has been written yet and the end is
  // just the start plus n.
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_ADD, dst_of(end), v->xfb_vertex_indices,
                            pav_vec4_imm_ud(n));
  emit_cmp(v, d_null(), retyped(end, PAV_TYPE_D), retyped(v->xfb_index_limits, PAV_TYPE_D),
           PAV_CONDITIONAL_LE);
  emit_if(v);
  // Four 8-bit floats packed into one immediate, 0, 1, 2 and 0, which the MOV converts to
  // integers. Adding a starting index of 6 gives the destination indices 6, 7, 8 and 6.
  const uint32_t offsets = uint32_t(pav_float_to_vf8(0.0f)) | uint32_t(pav_float_to_vf8(1.0f)) << 8 |
                           uint32_t(pav_float_to_vf8(2.0f)) << 16 | uint32_t(pav_float_to_vf8(0.0f)) << 24;
  pav_vec4_forced(pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, dst_of(v->xfb_destination_indices),
                                            pav_vec4_src_from_hw_reg(pav_imm_vf(offsets))));
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_ADD, dst_of(v->xfb_destination_indices),
                            v->xfb_destination_indices, v->xfb_vertex_indices);
  emit_endif(v);
  // Unrolled over the declared maximum, since the number of vertices really kept is known only at
  // run time. Each copy is therefore guarded by a comparison of its index with vertex_counter.
  for (unsigned i = 0; i < v->nir->info.gs.vertices_out; i++) {
    const pav_vec4_src index = pav_vec4_gs_new_uint(v);
    pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, dst_of(index), pav_vec4_imm_d(int32_t(i)));
    emit_cmp(v, d_null(), retyped(index, PAV_TYPE_D), retyped(v->vertex_counter, PAV_TYPE_D),
             PAV_CONDITIONAL_L);
    emit_if(v);
    pav_gfx6_gs_visitor_write_xfb_vertex(v, i, n);
    emit_endif(v);
  }
}

void pav_gfx6_gs_visitor_emit_thread_finish(pav::gfx6_gs_visitor *v) {
  if (!points_out(v)) { // an open primitive is ended
    // A zero flag means that a vertex was stored and no end of primitive came after it.
    emit_cmp(v, pav_vec4_gs_ud_null(), v->first_vertex_flag, pav_vec4_imm_ud(0),
             PAV_CONDITIONAL_Z);
    emit_if(v);
    v->gs_finish_primitive(0);
    emit_endif(v);
  }

  // The sync takes primitive_counter, so it has to follow the closing of the open primitive above,
  // and it delivers the handle that the URB writes below need.
  v->current_note = "gfx6 thread end: ff_sync";
  pav_vec4_insn *sync;
  if (xfb_binding_count(v)) {
    // Written here first because xfb_vertex_indices is then an operand of the sync itself.
    pav_vec4_visitor_emit_op3(v, PAV_OPCODE_GS_FF_SYNC_SET_PRIMITIVES, dst_of(v->xfb_vertex_indices),
                              v->vertex_counter, v->primitive_counter, new_uvec4(v));
    sync = pav_vec4_visitor_emit_op2(v, PAV_OPCODE_FF_SYNC, dst_of(v->urb_handle_reg),
                                     v->primitive_counter, v->xfb_vertex_indices);
  } else {
    sync = pav_vec4_visitor_emit_op2(v, PAV_OPCODE_FF_SYNC, dst_of(v->urb_handle_reg),
                                     v->primitive_counter, pav_vec4_imm_ud(0));
  }
  // The message is the single register m1, which has held the header since the prologue.
  sync->base_mrf = 1;
  sync->mlen = 1;

  // Without any vertex there is nothing to send, and control goes straight to the thread end.
  emit_cmp(v, pav_vec4_gs_ud_null(), v->vertex_counter, pav_vec4_imm_ud(0), PAV_CONDITIONAL_G);
  emit_if(v);
  write_buffered_vertices(v);
  // Both steps read the same vertex buffer, and each sets the cursor anew, so the stream output
  // does not depend on where the URB loop left it.
  if (xfb_binding_count(v))
    pav_gfx6_gs_visitor_write_xfb(v);
  emit_endif(v);

  v->current_note = "gfx6 thread end: EOT";
  if (xfb_binding_count(v)) { // the primitives written, in the high word of dword 2
    const pav_vec4_src written = pav_vec4_gs_new_uint(v);
    // Keeps the low 16 bits and moves them up: 3 primitives become 0x30000.
    pav_vec4_visitor_emit_op2(v, PAV_OPCODE_AND, dst_of(written), v->xfb_primitives_written,
                              pav_vec4_imm_ud(0xffff));
    pav_vec4_visitor_emit_op2(v, PAV_OPCODE_SHL, dst_of(written), written, pav_vec4_imm_ud(16));
    // Reuses dword 2 of m1, which held vertex flags during the URB writes, so this has to come
    // after the last of them.
    pav_vec4_visitor_emit_op1(v, PAV_OPCODE_SET_DWORD_2, pav_vec4_gs_mrf_ud(1), written);
  }
  pav_vec4_insn *end = pav_vec4_visitor_emit_op0(v, PAV_OPCODE_GS_THREAD_END);
  // The entry still held at this point was allocated by the last vertex, or by ff_sync if there
  // was none, and carries no vertex, hence the unused flag.
  end->urb_write_flags = PAV_URB_WRITE_COMPLETE | PAV_URB_WRITE_UNUSED;
  end->base_mrf = 1;
  end->mlen = 1;
  v->current_note = nullptr;
}

namespace pav {

// These members only forward to the free functions above. The thread end itself goes through two
// of them, build_urb_header and gs_finish_primitive, so a change of signature has to be made in
// both places.
void gfx6_gs_visitor::lay_out_payload() { pav_gfx6_gs_visitor_lay_out_payload(this); }
void gfx6_gs_visitor::emit_prologue() { pav_gfx6_gs_visitor_emit_prologue(this); }
void gfx6_gs_visitor::emit_thread_finish() { pav_gfx6_gs_visitor_emit_thread_finish(this); }
void gfx6_gs_visitor::build_urb_header(pav_vec4_dst mrf) {
  pav_gfx6_gs_visitor_build_urb_header(this, mrf);
}
void gfx6_gs_visitor::gs_output_vertex(unsigned stream_id) {
  pav_gfx6_gs_visitor_gs_output_vertex(this, stream_id);
}
void gfx6_gs_visitor::gs_finish_primitive(unsigned stream_id) {
  pav_gfx6_gs_visitor_gs_finish_primitive(this, stream_id);
}

} // namespace pav
