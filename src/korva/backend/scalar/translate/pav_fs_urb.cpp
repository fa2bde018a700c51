// URB writes of the vertex, tessellation-evaluation and geometry stages, the
// tessellation-control invocation id and thread end, the compute thread end, the geometry
// control-data bits (one or two bits per vertex, accumulated in gs_control_bits and written 32
// at a time) with emit-vertex and the geometry thread end, and the varying pull-constant load.
#include "korva/backend/scalar/translate/pav_fs_urb.h"

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/shader_enums.h"
#include "korva/backend/isa/pav_device_caps.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "korva/backend/scalar/translate/pav_thread_payload.h"

namespace {

constexpr unsigned SLOT_WRITE_LIMIT = 8; // components of one write: two VUE slots
// Each 16-bit half, 0x3C00, is 1.0 as a half float, so a single UD move fills two half-float
// fields at once.
constexpr uint32_t HEADER_HALF_FLOAT_ONES = 0x3C003C00;
constexpr uint32_t CONTROL_DATA_FORMAT_STREAM_IDS = 1;

pav_scalar_reg imm_ud(uint32_t value) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, pav_imm_ud(value));
  return r;
}

// Works on a copy of the register: the caller's operand keeps its type, and no converting
// instruction is emitted, so the same bits are simply read as the new type.
pav_scalar_reg retyped(pav_scalar_reg r, unsigned type) {
  r.hw.type = type;
  return r;
}

// The cursor is the tail of the visitor's list, so whatever is emitted through this builder lands
// after everything already there. The program order of the emitted code is therefore the order of
// the calls in this file.
pav_scalar_builder end_builder(pav_fs_visitor *v, const char *annotation) {
  return {v, nullptr, &v->instructions.tail, v->dispatch_width, 0, false, annotation, nullptr};
}

// One UD component per channel of the dispatch width. The register is allocated here but holds
// nothing until an instruction writes it.
pav_scalar_reg new_ud(pav_fs_visitor *v) {
  return pav_scalar_builder_vgrf_ud(v, v->dispatch_width, 1);
}

// A new UD register holding value in every channel.
pav_scalar_reg ud_value(const pav_scalar_builder *b, pav_fs_visitor *v, uint32_t value) {
  const pav_scalar_reg r = new_ud(v);
  pav_scalar_builder_mov(b, r, imm_ud(value));
  return r;
}

// The payload pointer is cast according to the stage, and every stage other than tessellation
// evaluation and geometry is read as a vertex payload. The tessellation-control thread end
// therefore takes its handle from its own payload instead of calling this.
pav_scalar_reg urb_handle(const pav_fs_visitor *v) {
  switch (v->stage) {
  case ZORN_SHADER_TESS_EVAL:
    return static_cast<const pav_tes_thread_payload *>(v->payload)->urb_output;
  case ZORN_SHADER_GEOMETRY:
    return static_cast<const pav_gs_thread_payload *>(v->payload)->urb_handles;
  default:
    return static_cast<const pav_vs_thread_payload *>(v->payload)->urb_handles;
  }
}

// The initialiser order has to match pav_urb_logical_src, because the sources are found by
// position. The offset and the end-of-thread bit are left for the caller to set on the returned
// instruction. The component count travels as an immediate, so it must be known while translating.
pav_scalar_insn *emit_urb_write(const pav_scalar_builder *b, const pav_scalar_reg &handle,
                                const pav_scalar_reg &per_slot_offsets,
                                const pav_scalar_reg &channel_mask, const pav_scalar_reg &data,
                                unsigned components) {
  const pav_scalar_reg srcs[PAV_URB_LOGICAL_NUM_SRCS] = {handle, per_slot_offsets, channel_mask,
                                                         data, imm_ud(components)};
  return pav_scalar_builder_emit_n(b, PAV_OPCODE_URB_WRITE_LOGICAL, pav_bad_reg, srcs,
                                   PAV_URB_LOGICAL_NUM_SRCS);
}

bool is_front_or_back_colour(int varying) {
  return varying == VARYING_SLOT_COL0 || varying == VARYING_SLOT_COL1 ||
         varying == VARYING_SLOT_BFC0 || varying == VARYING_SLOT_BFC1;
}

// The run of slots being gathered into one write.
struct urb_run {
  pav_fs_visitor *v;
  const pav_scalar_builder *b;
  pav_scalar_reg handle;
  pav_scalar_reg per_slot_offsets;
  pav_scalar_reg sources[SLOT_WRITE_LIMIT];
  unsigned n = 0;
  uint32_t offset; // 16-byte units
  // Tells the caller after the loop whether a write went out, and so whether a vertex or
  // tessellation-evaluation thread still needs a write to end it.
  bool flushed = false;

  // There is room for SLOT_WRITE_LIMIT components and no check here: the caller has to flush as
  // soon as n reaches the limit.
  void append(const pav_scalar_reg &r) { sources[n++] = r; }

  // Copies the gathered registers into one contiguous payload and writes it at offset. Needs n
  // above 0. It empties the run but leaves offset alone, so the caller must set the start of the
  // next run before appending to it.
  void flush(bool eot) {
    pav_scalar_reg payload = pav_scalar_builder_vgrf_f(v, b->dispatch_width, n);
    pav_scalar_insn *load = pav_scalar_builder_load_payload(b, payload, sources, n, 0);
    uint32_t bytes = 0;
    for (unsigned i = 0; i < n; i++)
      bytes += pav_reg_type_byte_size(sources[i].hw.type);
    // The bytes follow from the source types: eight 4-byte components at dispatch width 16 give 16
    // x 32 = 512.
    load->size_written = b->dispatch_width * bytes;
    pav_scalar_insn *write = emit_urb_write(b, handle, per_slot_offsets, pav_bad_reg, payload, n);
    write->offset = offset;
    write->eot = eot;
    n = 0;
    flushed = true;
  }
};

} // namespace

// Works in three steps: find where the vertex starts in the entry, walk the slots of the VUE map
// while gathering neighbours into an urb_run, and, if a stage other than geometry wrote nothing,
// emit a minimal write that ends the thread. In the first two stages the end-of-thread bit must
// sit on the final write, which is why the last written slot is looked up before the loop.
void pav_fs_emit_urb_writes(pav_fs_visitor *v, const pav_scalar_reg &vertex_count) {
  const auto *vue = reinterpret_cast<const pav_vue_program_info *>(v->prog_data);
  const pav_vue_map &map = vue->vue_map;
  const bool geometry = v->stage == ZORN_SHADER_GEOMETRY;
  const pav_scalar_builder bld = end_builder(v, "URB write");
  const pav_scalar_reg handle = urb_handle(v);

  // A varying can have a place in the VUE map without the shader having assigned it. This tests
  // the map; written tests for an output register, and its range check keeps slot values outside 0
  // to 63 from indexing output_regs.
  auto valid = [&](unsigned varying) { return (map.varying_mask >> varying) & 1; };
  auto written = [&](int varying) {
    return varying >= 0 && varying < 64 && v->output_regs[varying].hw.file != PAV_BAD_FILE;
  };

  if (map.varying_mask != 0) {
    uint32_t start = 0;
    pav_scalar_reg per_slot_offsets = pav_bad_reg;
    if (geometry) {
      const auto *gs = reinterpret_cast<const pav_gs_program_info *>(v->prog_data);
      // Counts in 16-byte units, two to an hword. A vertex count not known at compile time takes
      // two more units in front. With a control header of 1 hword and a dynamic count, start is 2
      // + 2 = 4, that is byte 64.
      start = 2 * gs->control_data_header_size_hwords + (gs->static_vertex_count == -1 ? 2 : 0);
      const uint32_t vertex_stride = 2 * gs->output_vertex_size_hwords;
      // A constant count is multiplied here and costs no instruction: vertex 3 with an output size
      // of 2 hwords gets the offset 3 x 4 = 12. A count in a register needs the MUL, which gives
      // each channel its own offset.
      if (vertex_count.hw.file == PAV_IMMEDIATE_VALUE) {
        per_slot_offsets = imm_ud(vertex_count.hw.ud * vertex_stride);
      } else {
        per_slot_offsets = new_ud(v);
        pav_scalar_builder_emit_2src(&bld, PAV_OPCODE_MUL, per_slot_offsets,
                                     retyped(vertex_count, PAV_TYPE_UD), imm_ud(vertex_stride));
      }
    }

    const int slot_count =
        map.slot_count < int(PAV_VUE_MAP_ENTRIES) ? map.slot_count : int(PAV_VUE_MAP_ENTRIES);
    // Trailing padding and unwritten slots are dropped so that the final write falls on a slot
    // that really produces data. The search stops at slot 0 even if no output is assigned there,
    // since the header slot is filled with defaults. With an empty map last is -1 and the loop
    // does not run.
    int last = slot_count - 1;
    while (last > 0 && (map.slot_varying[last] == PAV_VARYING_SLOT_PAD ||
                        !written(map.slot_varying[last])))
      last--;

    urb_run run{v, &bld, handle, per_slot_offsets};
    run.offset = start;
    const auto *vs_key = reinterpret_cast<const pav_vs_program_key *>(v->key);
    // The stage is tested before the key's field is read, because v->key is only to be read as a
    // vertex key in a vertex shader.
    const bool clamp_colours =
        v->stage == ZORN_SHADER_VERTEX && vs_key && vs_key->clamp_vertex_colors;
    for (int slot = 0; slot < slot_count; slot++) {
      const int varying = map.slot_varying[slot];
      if (varying == VARYING_SLOT_PSIZ) {
        // The VUE header: shading rate, layer, viewport and point size.
        const pav_scalar_reg zero = ud_value(&bld, v, 0);
        // Of the four header components this one has three possible sources, tried in order: the
        // shader's output, the packed half-float ones where the device asks for them, then zero.
        // Exactly one must be appended in each case, or the later fields would move to the wrong
        // dword.
        if (valid(VARYING_SLOT_PRIMITIVE_SHADING_RATE) &&
            written(VARYING_SLOT_PRIMITIVE_SHADING_RATE))
          run.append(v->output_regs[VARYING_SLOT_PRIMITIVE_SHADING_RATE]);
        else if (pav_devinfo_urb_header_half_float_ones(v->devinfo))
          run.append(ud_value(&bld, v, HEADER_HALF_FLOAT_ONES));
        else
          run.append(zero);
        run.append(valid(VARYING_SLOT_LAYER) ? v->output_regs[VARYING_SLOT_LAYER] : zero);
        run.append(valid(VARYING_SLOT_VIEWPORT) ? v->output_regs[VARYING_SLOT_VIEWPORT] : zero);
        run.append(valid(VARYING_SLOT_PSIZ) ? v->output_regs[VARYING_SLOT_PSIZ] : zero);
      } else if (varying == PAV_VARYING_SLOT_PAD || !written(varying)) {
        // A gap ends the run; the next run starts behind it.
        if (run.n > 0)
          run.flush(false);
        // The gap itself is skipped in the offset: with start 4 and a gap at slot 3, the next run
        // begins at unit 8.
        run.offset = start + uint32_t(slot) + 1;
        continue;
      } else if (clamp_colours && is_front_or_back_colour(varying)) {
        const pav_scalar_reg &out = v->output_regs[varying];
        for (unsigned i = 0; i < 4; i++) {
          const pav_scalar_reg r =
              pav_scalar_builder_vgrf_typed(v, bld.dispatch_width, out.hw.type, 1);
          // Clamping to 0..1 is done by the saturate flag of a move, as the URB write only passes
          // bits on. The result goes to a new register, so the output register keeps its unclamped
          // value.
          pav_scalar_builder_mov(&bld, r, pav_scalar_reg_offset(out, bld.dispatch_width, i))
              ->saturate = 1;
          run.append(r);
        }
      } else {
        // Positions of further views follow the first one's slot.
        const unsigned first =
            varying == VARYING_SLOT_POS ? 4u * unsigned(slot - map.varying_slot[VARYING_SLOT_POS])
                                        : 0u;
        // For a position two slots behind the first one, first is 8 and components 8 to 11 of the
        // position output are written. Other varyings start at component 0.
        for (unsigned i = 0; i < 4; i++)
          run.append(pav_scalar_reg_offset(v->output_regs[varying], bld.dispatch_width,
                                           first + i));
      }
      // Each slot that gets here has appended exactly four components, so n is 4 or 8 and cannot
      // step over the limit. The last slot is flushed even when the run is only half full.
      if (run.n == SLOT_WRITE_LIMIT || (run.n > 0 && slot == last)) {
        // A geometry thread may emit further vertices after this one, so it is ended by
        // pav_fs_emit_gs_thread_end instead.
        run.flush(slot == last && !geometry);
        run.offset = start + uint32_t(slot) + 1;
      }
    }
    if (run.flushed || geometry)
      return;
  } else if (geometry) {
    return; // nothing to write; the thread ends at the thread end
  }

  // Nothing written: one component of undefined data ends the thread, as a write carries at
  // least one.
  const pav_scalar_reg uniform_handle = new_ud(v);
  const pav_scalar_reg data = new_ud(v);
  pav_scalar_builder exec_all = pav_scalar_builder_exec_all(&bld);
  pav_scalar_builder_mov(&exec_all, uniform_handle, handle);
  pav_scalar_builder_undef(&bld, data);
  pav_scalar_insn *write =
      emit_urb_write(&bld, uniform_handle, pav_bad_reg, pav_bad_reg, data, 1);
  // In 16-byte units, so the undefined component goes to the slot behind the header slot.
  write->offset = 1;
  write->eot = 1;
}

void pav_fs_setup_tcs_invocation_id(pav_fs_visitor *v) {
  const auto *tcs = reinterpret_cast<const pav_tcs_program_info *>(v->prog_data);
  const pav_scalar_builder bld = end_builder(v, nullptr);
  pav_scalar_reg g0_2;
  pav_scalar_reg_from_hw(&g0_2, pav_retype(pav_vec1_grf(0, 2 * 4), PAV_TYPE_UD));
  const pav_scalar_reg t = new_ud(v);
  // Keeps bits 17 to 23, the instance number, still in place; the two dispatch modes shift it down
  // by different amounts.
  pav_scalar_builder_emit_2src(&bld, PAV_OPCODE_AND, t, g0_2, imm_ud(0xFE0000));
  v->tcs_invocation_id = new_ud(v);
  if (tcs->base.dispatch_mode == 2) { // multi-patch: the instance is the invocation
    pav_scalar_builder_emit_2src(&bld, PAV_OPCODE_SHR, v->tcs_invocation_id, t, imm_ud(17));
    return;
  }
  const pav_scalar_reg channels_uw =
      pav_scalar_builder_vgrf_typed(v, bld.dispatch_width, PAV_TYPE_UW, 1);
  pav_scalar_reg channel_numbers;
  // A vector immediate of eight 4-bit values, lowest first, so channel 0 receives 0 and channel 7
  // receives 7. It expands to words, hence the UW register and the second move that widens the
  // numbers to UD.
  pav_scalar_reg_from_hw(&channel_numbers, pav_imm_uv(0x76543210));
  pav_scalar_builder_mov(&bld, channels_uw, channel_numbers);
  const pav_scalar_reg channels = new_ud(v);
  pav_scalar_builder_mov(&bld, channels, channels_uw);
  if (tcs->instances == 1) {
    v->tcs_invocation_id = channels;
    return;
  }
  const pav_scalar_reg instance_x8 = new_ud(v);
  // Shifting by 14 instead of 17 leaves the instance already multiplied by 8. For instance 2,
  // 0x40000 >> 14 is 16, and channel 5 becomes invocation 16 + 5 = 21.
  pav_scalar_builder_emit_2src(&bld, PAV_OPCODE_SHR, instance_x8, t, imm_ud(14));
  pav_scalar_builder_emit_2src(&bld, PAV_OPCODE_ADD, v->tcs_invocation_id, instance_x8, channels);
}

void pav_fs_emit_tcs_thread_end(pav_fs_visitor *v) {
  // The generation is tested first, so from generation 8 on the instruction list is not touched.
  // When the fold succeeds, an existing message ends the thread and the extra write below is
  // saved.
  if (v->devinfo->ver < 8 && pav_fs_fold_eot_into_urb_write(v))
    return;
  const pav_scalar_builder bld = end_builder(v, nullptr);
  const auto *payload = static_cast<const pav_tcs_thread_payload *>(v->payload);
  // The channel mask enables the first component alone; its data is the value 0.
  pav_scalar_insn *write =
      emit_urb_write(&bld, payload->patch_urb_output, pav_bad_reg, imm_ud(0x10000), imm_ud(0), 1);
  write->offset = 0;
  write->eot = 1;
}

void pav_fs_emit_cs_terminate(pav_fs_visitor *v) {
  const pav_scalar_builder bld = end_builder(v, nullptr);
  const pav_scalar_builder all = pav_scalar_builder_exec_all(&bld);
  // The header is one register of eight dwords and not per-channel data, so it is copied as a
  // group of eight with the execution mask ignored, whatever the dispatch width.
  const pav_scalar_builder header_bld = pav_scalar_builder_group(&all, 8, 0);
  pav_scalar_reg header;
  pav_scalar_reg_init(&header, PAV_VGRF, pav_vgrf_alloc_new(&v->alloc, 1), PAV_TYPE_UD);
  pav_scalar_reg g0;
  pav_scalar_reg_from_hw(&g0, pav_retype(pav_vec8_grf(0, 0), PAV_TYPE_UD));
  pav_scalar_builder_mov(&header_bld, header, g0);
  pav_scalar_insn *end =
      pav_scalar_builder_emit_n(&all, PAV_OPCODE_CS_TERMINATE, pav_bad_reg, &header, 1);
  end->eot = 1;
}

// Adds the constant part to each channel's offset, reads 16 bytes per channel and re-slices them
// into dst. The shuffle starts at component 0, so const_offset must already point at the first
// wanted element, and count elements of dst's type must fit in the 16 bytes: four of 32 bits or
// two of 64.
void pav_fs_emit_varying_pull_load(pav_fs_visitor *v, const pav_scalar_builder *b,
                                   const pav_scalar_reg &dst, const pav_scalar_reg &surface,
                                   const pav_scalar_reg &surface_handle,
                                   const pav_scalar_reg &varying_offset, uint32_t const_offset,
                                   uint32_t alignment, unsigned count) {
  const pav_scalar_reg vec4_offset = pav_fs_vgrf_for_type(v, glsl_uint_type());
  pav_scalar_builder_emit_2src(b, PAV_OPCODE_ADD, vec4_offset, varying_offset,
                               imm_ud(const_offset));
  pav_scalar_reg vec4_result;
  // Sixteen bytes per channel, rounded up to whole 32-byte registers: 4 registers at width 8, 8 at
  // width 16.
  pav_scalar_reg_init(&vec4_result, PAV_VGRF,
                      pav_vgrf_alloc_new(&v->alloc, (b->dispatch_width * 16 + 31) / 32),
                      PAV_TYPE_F);
  const pav_scalar_reg srcs[4] = {surface, surface_handle, vec4_offset, imm_ud(alignment)};
  pav_scalar_insn *load =
      pav_scalar_builder_emit_n(b, PAV_OPCODE_VARYING_PULL_CONST_LOGICAL, vec4_result, srcs, 4);
  // The load returns four components, so the span of one is multiplied by 4 to cover the whole
  // result.
  load->size_written = 4 * pav_reg_region_span_bytes(vec4_result, load->exec_size);
  pav_fs_shuffle_from_32bit_read(b, dst, vec4_result, 0, count);
}

// ---- Geometry ------------------------------------------------------------------------------

namespace {

const pav_gs_program_info *gs_data(const pav_fs_visitor *v) {
  return reinterpret_cast<const pav_gs_program_info *>(v->prog_data);
}

// Turns the vertex count into a dword index, then splits that into a 16-byte slot (index / 4) and
// a channel within it (index % 4). With two bits per vertex and a count of 100, the last vertex is
// 99, its dword is 6, the slot is 1, the channel is 2 and the mask is 4 << 16 = 0x40000.
void emit_control_data_bits(pav_fs_visitor *v, const pav_scalar_reg &vertex_count,
                            const char *annotation) {
  const pav_gs_compile_params *params = v->gs_params;
  const pav_scalar_builder bld = end_builder(v, annotation);
  const pav_scalar_builder all = pav_scalar_builder_exec_all(&bld);
  const uint32_t header_bits = params->control_data_header_size_bits;

  // The write selects one 16-byte slot by per-slot offsets and one dword in it by the channel
  // mask: a header of one slot needs no offsets, a header of one dword no mask either.
  pav_scalar_reg per_slot_offsets = pav_bad_reg;
  pav_scalar_reg channel_mask = pav_bad_reg;
  if (header_bits > 32)
    channel_mask = new_ud(v);
  if (header_bits > 128)
    per_slot_offsets = new_ud(v);
  if (channel_mask.hw.file != PAV_BAD_FILE || per_slot_offsets.hw.file != PAV_BAD_FILE) {
    // The bits of vertices 0 to vertex_count - 1 end in the dword of the last of them.
    const pav_scalar_reg prev_count = new_ud(v);
    const pav_scalar_reg dword_index = new_ud(v);
    // Adding 0xffffffff subtracts one modulo 2^32, so a count of 0 wraps to the largest value.
    // Where per-slot offsets are used the count must be at least 1: emit-vertex ensures it with
    // its non-zero test, the thread end by taking a maximum.
    pav_scalar_builder_emit_2src(&bld, PAV_OPCODE_ADD, prev_count, vertex_count,
                                 imm_ud(0xffffffffu));
    // A dword holds 16 vertices at two bits each (shift 4) and 32 at one bit each (shift 5).
    const uint32_t log2_vertices_per_dword = params->control_data_bits_per_vertex == 2 ? 4 : 5;
    pav_scalar_builder_emit_2src(&bld, PAV_OPCODE_SHR, dword_index, prev_count,
                                 imm_ud(log2_vertices_per_dword));
    if (per_slot_offsets.hw.file != PAV_BAD_FILE)
      pav_scalar_builder_emit_2src(&bld, PAV_OPCODE_SHR, per_slot_offsets, dword_index,
                                   imm_ud(2));
    const pav_scalar_reg channel = new_ud(v);
    pav_scalar_builder_emit_2src(&all, PAV_OPCODE_AND, channel, dword_index, imm_ud(3));
    channel_mask = pav_fs_int_exp2(&all, channel);
    // The enables sit in bits 16 to 23 of the mask source, so the single set bit is moved up by
    // 16.
    pav_scalar_builder_emit_2src(&all, PAV_OPCODE_SHL, channel_mask, channel_mask, imm_ud(16));
  }

  // With a mask the same accumulator is repeated in all four positions, and the mask lets one of
  // them through. That way the payload need not depend on which dword each channel is writing.
  const unsigned components = channel_mask.hw.file != PAV_BAD_FILE ? 4 : 1;
  const pav_scalar_reg payload = pav_scalar_builder_vgrf_f(v, bld.dispatch_width, components);
  pav_scalar_reg sources[4];
  uint32_t bytes = 0;
  for (unsigned i = 0; i < components; i++) {
    sources[i] = v->gs_control_bits;
    bytes += pav_reg_type_byte_size(sources[i].hw.type) * payload.stride * bld.dispatch_width;
  }
  pav_scalar_insn *load = pav_scalar_builder_load_payload(&bld, payload, sources, components, 0);
  load->size_written = bytes;
  pav_scalar_insn *write = emit_urb_write(&bld, urb_handle(v), per_slot_offsets, channel_mask,
                                          payload, components);
  // The same two units that pav_fs_emit_urb_writes adds to its start; the two places have to agree
  // on the layout.
  if (gs_data(v)->static_vertex_count == -1)
    write->offset = 2; // behind the vertex count
}

} // namespace

void pav_fs_gs_emit_control_data_bits(pav_fs_visitor *v, const pav_scalar_reg &vertex_count) {
  emit_control_data_bits(v, vertex_count, "emit control data bits");
}

// vertex_count is the number of vertices before this one. The order matters: a full dword is
// written and cleared first, and only then are the new vertex's bits merged in. Merged earlier,
// they would mix with the bits of the vertex that uses the same position in the previous dword.
void pav_fs_gs_emit_vertex(pav_fs_translation_state *s, const nir_operand *vertex_count_src,
                           unsigned stream_id) {
  pav_fs_visitor *v = s->visitor;
  const pav_scalar_reg vertex_count =
      retyped(pav_fs_nir_src_reg(s, vertex_count_src), PAV_TYPE_UD);
  // Leaves before any control-data or vertex write is emitted.
  if (stream_id != 0 && !v->nir->info.has_transform_feedback_varyings)
    return;
  const pav_gs_compile_params *params = v->gs_params;
  const uint32_t header_bits = params->control_data_header_size_bits;

  if (header_bits > 32) {
    // Once a dword of bits is full (vertex_count a non-zero multiple of the vertices it
    // holds), it is written and the accumulator starts again.
    const pav_scalar_builder b =
        pav_scalar_builder_annotate(&s->bld, "emit vertex: emit control data bits");
    // Tests for a multiple of the vertices per dword by masking the low bits: at two bits per
    // vertex the mask is 32 / 2 - 1 = 15, so the result is zero at counts 0, 16, 32 and so on.
    pav_scalar_insn *test =
        pav_scalar_builder_emit_2src(&b, PAV_OPCODE_AND, pav_scalar_reg_null_d(), vertex_count,
                                     imm_ud(32 / params->control_data_bits_per_vertex - 1));
    test->cond_mod = PAV_CONDITIONAL_Z;
    pav_scalar_builder_emit_op(&b, PAV_OPCODE_IF)->predicate = PAV_PREDICATE_NORMAL;
    pav_scalar_insn *nonzero = pav_scalar_builder_emit_2src(
        &b, PAV_OPCODE_CMP, pav_scalar_reg_null_d(), vertex_count, imm_ud(0));
    nonzero->cond_mod = PAV_CONDITIONAL_NZ;
    pav_scalar_builder_emit_op(&b, PAV_OPCODE_IF)->predicate = PAV_PREDICATE_NORMAL;
    // Emits at the tail of the instruction list, where s->bld also appends, so the write falls
    // inside the two open IFs.
    pav_fs_gs_emit_control_data_bits(v, vertex_count);
    pav_scalar_builder_emit_op(&b, PAV_OPCODE_ENDIF);
    const pav_scalar_builder all = pav_scalar_builder_exec_all(&b);
    // Stands outside the inner IF on purpose: at count 0 there is nothing to write, but the
    // accumulator still has to be cleared before the first vertex. It must also follow the write,
    // which reads the same register.
    pav_scalar_builder_mov(&all, v->gs_control_bits, imm_ud(0));
    pav_scalar_builder_emit_op(&b, PAV_OPCODE_ENDIF);
  }

  pav_fs_emit_urb_writes(v, vertex_count);

  // Stream 0 needs no instructions, since its two bits are zero and the accumulator already holds
  // zeros there.
  if (header_bits != 0 && gs_data(v)->control_data_format == CONTROL_DATA_FORMAT_STREAM_IDS &&
      stream_id != 0) {
    // Two bits per vertex: the stream id at bit 2 x vertex_count of the dword (shift counts
    // take their low five bits).
    const pav_scalar_builder b =
        pav_scalar_builder_annotate(&s->bld, "set stream control data bits");
    const pav_scalar_reg sid = new_ud(v);
    pav_scalar_builder_mov(&b, sid, imm_ud(stream_id));
    const pav_scalar_reg shift = new_ud(v);
    pav_scalar_builder_emit_2src(&b, PAV_OPCODE_SHL, shift, vertex_count, imm_ud(1));
    const pav_scalar_reg mask = new_ud(v);
    // With 17 vertices already out and stream 3, the shift is 34, taken as 2, and the mask is 3 <<
    // 2 = 12: the second pair of bits in the second dword.
    pav_scalar_builder_emit_2src(&b, PAV_OPCODE_SHL, mask, sid, shift);
    pav_scalar_builder_emit_2src(&b, PAV_OPCODE_OR, v->gs_control_bits, v->gs_control_bits,
                                 mask);
  }
}

bool pav_fs_fold_eot_into_urb_write(pav_fs_visitor *v) {
  // Instructions passed on the way back are neither flow control nor visible in effect, so
  // dropping them after a hit loses nothing. An empty list, or one without a URB write, gives
  // false and stays unchanged.
  for (nir_seq_link *l = nir_seq_list_last(&v->instructions); l; l = nir_seq_link_prev(l)) {
    auto *insn = static_cast<pav_scalar_insn *>(l);
    if (insn->opcode == PAV_OPCODE_URB_WRITE_LOGICAL) {
      insn->eot = 1;
      // Nothing after the thread's last message runs.
      while (nir_seq_link *dead = nir_seq_link_next(l))
        nir_seq_link_remove(dead);
      return true;
    }
    // A write in front of flow control might not be reached on every path, so it cannot be relied
    // on to end the thread. An instruction with visible effects would be lost if it were removed.
    if (pav_insn_is_flow_control(insn) || pav_insn_has_visible_effects(insn))
      return false;
  }
  return false;
}

// The control-data bits still held in the accumulator go out first, because nothing may follow the
// message that ends the thread.
void pav_fs_emit_gs_thread_end(pav_fs_visitor *v) {
  const pav_scalar_builder bld = end_builder(v, "thread end");
  const pav_gs_compile_params *params = v->gs_params;
  if (params->control_data_header_size_bits > 0) {
    pav_scalar_reg count = v->gs_vertex_count;
    if (params->control_data_header_size_bits > 128) {
      // A channel that emitted no vertex would address the dword before the header, its
      // per-slot offset far beyond the entry: its (empty) bits go to the first dword instead.
      count = new_ud(v);
      // The GE condition selects the larger operand, so counts 0 and 1 both address the first
      // dword and higher counts pass unchanged.
      pav_scalar_builder_minmax(&bld, count, retyped(v->gs_vertex_count, PAV_TYPE_UD),
                                imm_ud(1), PAV_CONDITIONAL_GE);
    }
    emit_control_data_bits(v, count, "thread end: emit control data bits");
  }
  pav_scalar_insn *write;
  if (gs_data(v)->static_vertex_count == -1) {
    // The count is one dword at unit 0, in the space that the control data and the vertices leave
    // free by starting two units later.
    write = emit_urb_write(&bld, urb_handle(v), pav_bad_reg, pav_bad_reg, v->gs_vertex_count, 1);
  } else {
    // The control-data write emitted just above can itself be the one that takes the end-of-thread
    // bit. Only if the fold fails is a write with no data and zero components added.
    if (pav_fs_fold_eot_into_urb_write(v))
      return;
    write = emit_urb_write(&bld, urb_handle(v), pav_bad_reg, pav_bad_reg, pav_bad_reg, 0);
  }
  write->eot = 1;
  write->offset = 0;
}
