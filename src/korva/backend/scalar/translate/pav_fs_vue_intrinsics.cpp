// The intrinsics of the vertex, tessellation-evaluation and geometry stages on the scalar path:
// inputs pushed into the attribute registers or pulled from the URB through an input vertex's
// handle, the payload's primitive id, tessellation coordinates and invocation id, and the
// geometry shader's vertex emission, primitive ends and final vertex count.
#include <algorithm>

#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_intrinsic_indices.h"
#include "compiler/ir/shader_enums.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/translate/pav_fs_intrinsics.h"
#include "korva/backend/scalar/translate/pav_fs_intrinsics_internal.h"
#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "korva/backend/scalar/translate/pav_fs_push_registers.h"
#include "korva/backend/scalar/translate/pav_fs_translate_nir.h"
#include "korva/backend/scalar/translate/pav_fs_urb.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "korva/backend/scalar/translate/pav_thread_payload.h"

using namespace pav_fs_intrinsic_helpers;

namespace {

// Tessellation-evaluation inputs below this many slots are pushed into the attribute registers,
// four registers a slot (a component each): behind the payload and the most push constants a
// thread takes, the most pushed stays inside the register file of 128 registers.
uint32_t tes_pushed_slots(const pav_fs_visitor *v) {
  const uint32_t behind = v->payload->num_regs + pav_push_register_limit(v->devinfo);
  return behind < 128 ? (128 - behind) / 4 : 0;
}
// The control-data format of cut bits.
constexpr uint32_t GS_CONTROL_DATA_FORMAT_CUT = 0;

// Element e of the attribute registers (component e % 4 of slot e / 4), typed as dest.
pav_scalar_reg attr_element(const pav_scalar_builder *b, const pav_scalar_reg &dest, uint64_t e) {
  pav_scalar_reg attr;
  pav_scalar_reg_init(&attr, PAV_ATTR, 0, dest.hw.type);
  return pav_scalar_reg_offset(attr, b->dispatch_width, unsigned(e));
}

// The offset operand's register when it is not a constant, else BAD.
pav_scalar_reg per_slot_offsets(pav_fs_translation_state *s, const nir_intrinsic_insn *in) {
  const int i = nir_io_offset_src_index(in);
  if (i < 0 || pav_fs_const_producer(in->src[i].value))
    return pav_bad_reg;
  return retyped(pav_fs_nir_src_reg(s, &in->src[i]), PAV_TYPE_UD);
}

bool offset_is_constant(const nir_intrinsic_insn *in) {
  const int i = nir_io_offset_src_index(in);
  return i < 0 || pav_fs_const_producer(in->src[i].value);
}

// Components first to first + n - 1 of the slots at offset through the handle into dest:
// straight in when first is 0, else through a register of first + n components.
void emit_urb_pull(pav_fs_translation_state *s, const pav_scalar_reg &dest,
                   const pav_scalar_reg &handle, const pav_scalar_reg &per_slot, uint32_t offset,
                   unsigned first, unsigned n) {
  const pav_scalar_builder *bld = &s->bld;
  const unsigned w = bld->dispatch_width;
  const unsigned read = first + n;
  const pav_scalar_reg target =
      first == 0 ? dest : pav_scalar_builder_vgrf_typed(s->visitor, w, dest.hw.type, read);
  pav_scalar_reg srcs[PAV_URB_LOGICAL_NUM_SRCS];
  for (pav_scalar_reg &r : srcs)
    r = pav_bad_reg;
  srcs[PAV_URB_LOGICAL_SRC_HANDLE] = handle;
  srcs[PAV_URB_LOGICAL_SRC_PER_SLOT_OFFSETS] = per_slot;
  pav_scalar_insn *urb = pav_scalar_builder_emit_n(bld, PAV_OPCODE_URB_READ_LOGICAL, target, srcs,
                                                   PAV_URB_LOGICAL_NUM_SRCS);
  urb->offset = offset;
  urb->size_written = read * unsigned(pav_reg_type_byte_size(dest.hw.type)) * urb->exec_size;
  if (first != 0)
    for (unsigned i = 0; i < n; i++)
      pav_scalar_builder_mov(bld, pav_scalar_reg_offset(dest, w, i),
                             pav_scalar_reg_offset(target, w, first + i));
}

pav_vue_program_info *vue_prog_data(pav_fs_translation_state *s) {
  return reinterpret_cast<pav_vue_program_info *>(s->visitor->prog_data);
}

// ---- Vertex --------------------------------------------------------------------------------

bool emit_vs_intrinsic(pav_fs_translation_state *s, nir_intrinsic_insn *in) {
  if (in->intrinsic != nir_intrinsic_load_input)
    return false;
  const pav_scalar_reg dest = pav_fs_nir_def_reg(s, &in->def);
  const nir_load_const_insn *off = pav_fs_const_producer(in->src[0].value);
  const uint64_t first = 4ull * nir_intrinsic_base(in) + nir_intrinsic_component(in) +
                         (off ? pav_fs_const_index(off) : 0);
  for (unsigned i = 0; i < in->num_components; i++)
    pav_scalar_builder_mov(&s->bld, pav_scalar_reg_offset(dest, s->bld.dispatch_width, i),
                           attr_element(&s->bld, dest, first + i));
  return true;
}

// ---- Tessellation evaluation ---------------------------------------------------------------

bool emit_tes_intrinsic(pav_fs_translation_state *s, nir_intrinsic_insn *in) {
  const pav_scalar_builder *bld = &s->bld;
  const unsigned w = bld->dispatch_width;
  const auto *payload = static_cast<const pav_tes_thread_payload *>(s->visitor->payload);
  switch (in->intrinsic) {
  case nir_intrinsic_load_primitive_id:
    pav_scalar_builder_mov(bld, pav_fs_nir_def_reg(s, &in->def), payload->primitive_id);
    return true;
  case nir_intrinsic_load_tess_coord: {
    const pav_scalar_reg dest = pav_fs_nir_def_reg(s, &in->def);
    for (unsigned j = 0; j < 3; j++)
      pav_scalar_builder_mov(bld, pav_scalar_reg_offset(dest, w, j), payload->coords[j]);
    return true;
  }
  case nir_intrinsic_load_input:
  case nir_intrinsic_load_per_vertex_input: {
    const pav_scalar_reg dest = pav_fs_nir_def_reg(s, &in->def);
    const uint32_t imm = nir_intrinsic_base(in);
    const unsigned first = nir_intrinsic_component(in);
    const unsigned n = in->num_components;
    if (offset_is_constant(in) && imm < tes_pushed_slots(s->visitor)) {
      // The input lowering folds a constant offset into base.
      for (unsigned j = 0; j < n; j++)
        pav_scalar_builder_mov(bld, pav_scalar_reg_offset(dest, w, j),
                               attr_element(bld, dest, 4ull * imm + first + j));
      pav_vue_program_info *pd = vue_prog_data(s);
      pd->urb_read_length = std::max(pd->urb_read_length, imm / 2 + 1);
      return true;
    }
    emit_urb_pull(s, dest, payload->patch_urb_input, per_slot_offsets(s, in), imm, first, n);
    return true;
  }
  default: return false;
  }
}

// ---- Geometry ------------------------------------------------------------------------------

const pav_gs_program_info *gs_prog_data(const pav_fs_translation_state *s) {
  return reinterpret_cast<const pav_gs_program_info *>(s->visitor->prog_data);
}

// The URB handle of the input vertex the operand names.
pav_scalar_reg input_vertex_handle(pav_fs_translation_state *s, const nir_operand *vertex) {
  const pav_scalar_builder *bld = &s->bld;
  const auto *payload = static_cast<const pav_gs_thread_payload *>(s->visitor->payload);
  const pav_scalar_reg start = retyped(payload->icp_handle_start, PAV_TYPE_UD);
  const nir_load_const_insn *konst = pav_fs_const_producer(vertex->value);
  if (gs_prog_data(s)->invocations == 1) {
    // One register of handles per input vertex, a handle per channel.
    if (konst)
      return pav_scalar_reg_byte_offset(start, pav_fs_const_index(konst) * 32);
    return per_channel_vertex_handle(s, start, vertex, s->nir->info.gs.vertices_in * 32);
  }
  // Several invocations: one register holding a handle dword per input vertex.
  const pav_scalar_reg h = pav_scalar_builder_vgrf(bld, PAV_TYPE_UD);
  if (konst) {
    pav_scalar_builder_mov(bld, h, pav_scalar_reg_component(start, pav_fs_const_index(konst)));
    return h;
  }
  const pav_scalar_reg offsets = pav_scalar_builder_vgrf(bld, PAV_TYPE_UD);
  pav_scalar_builder_emit_2src(bld, PAV_OPCODE_SHL, offsets,
                               retyped(pav_fs_nir_src_reg(s, vertex), PAV_TYPE_UD), ud(2));
  const pav_scalar_reg srcs[3] = {start, offsets, ud(32)};
  pav_scalar_builder_emit_n(bld, PAV_OPCODE_MOV_INDIRECT, h, srcs, 3);
  return h;
}

void emit_gs_input(pav_fs_translation_state *s, nir_intrinsic_insn *in) {
  const pav_scalar_builder *bld = &s->bld;
  const unsigned w = bld->dispatch_width;
  const pav_scalar_reg dest = pav_fs_nir_def_reg(s, &in->def);
  const nir_load_const_insn *vertex = pav_fs_const_producer(in->src[0].value);
  const nir_load_const_insn *offset = pav_fs_const_producer(in->src[1].value);
  const uint64_t imm = uint64_t(nir_intrinsic_base(in)) + (offset ? pav_fs_const_index(offset) : 0);
  const unsigned first = nir_intrinsic_component(in);
  const unsigned n = in->num_components;
  const pav_gs_program_info *pd = gs_prog_data(s);
  const uint64_t read_length = pd->base.urb_read_length;
  if (pd->invocations == 1 && vertex && offset && imm * 4 < read_length * 8) {
    const uint64_t base = first + 4 * imm + 8 * read_length * pav_fs_const_index(vertex);
    for (unsigned j = 0; j < n; j++)
      pav_scalar_builder_mov(bld, pav_scalar_reg_offset(dest, w, j),
                             attr_element(bld, dest, base + j));
    return;
  }
  const pav_scalar_reg handle = input_vertex_handle(s, &in->src[0]);
  emit_urb_pull(s, dest, handle, per_slot_offsets(s, in), uint32_t(imm), first, n);
}

void emit_end_primitive(pav_fs_translation_state *s, nir_intrinsic_insn *in) {
  pav_fs_visitor *v = s->visitor;
  if (!v->gs_params || v->gs_params->control_data_header_size_bits == 0 ||
      gs_prog_data(s)->control_data_format != GS_CONTROL_DATA_FORMAT_CUT)
    return;
  const pav_scalar_builder abld = pav_scalar_builder_annotate(&s->bld, "end primitive");
  // The cut bit of the vertex before the count: bit (count - 1) mod 32, so a primitive ended
  // before any vertex sets bit 31.
  const pav_scalar_reg prev = pav_scalar_builder_vgrf(&abld, PAV_TYPE_UD);
  pav_scalar_builder_emit_2src(&abld, PAV_OPCODE_ADD, prev,
                               retyped(pav_fs_nir_src_reg(s, &in->src[0]), PAV_TYPE_UD),
                               ud(0xffffffffu));
  const pav_scalar_reg mask = pav_fs_int_exp2(&abld, prev);
  pav_scalar_builder_emit_2src(&abld, PAV_OPCODE_OR, v->gs_control_bits, v->gs_control_bits, mask);
}

bool emit_gs_intrinsic(pav_fs_translation_state *s, nir_intrinsic_insn *in) {
  const pav_scalar_builder *bld = &s->bld;
  pav_fs_visitor *v = s->visitor;
  switch (in->intrinsic) {
  case nir_intrinsic_load_per_vertex_input: emit_gs_input(s, in); return true;
  case nir_intrinsic_load_invocation_id: {
    const pav_scalar_reg id = s->system_value_regs[SYSTEM_VALUE_INVOCATION_ID];
    pav_scalar_builder_mov(bld, retyped(pav_fs_nir_def_reg(s, &in->def), id.hw.type), id);
    return true;
  }
  case nir_intrinsic_load_primitive_id: {
    const auto *payload = static_cast<const pav_gs_thread_payload *>(v->payload);
    pav_scalar_builder_mov(bld, retyped(pav_fs_nir_def_reg(s, &in->def), PAV_TYPE_UD),
                           retyped(payload->primitive_id, PAV_TYPE_UD));
    return true;
  }
  case nir_intrinsic_emit_vertex_with_counter:
    pav_fs_gs_emit_vertex(s, &in->src[0], nir_intrinsic_stream_id(in));
    return true;
  case nir_intrinsic_end_primitive_with_counter: emit_end_primitive(s, in); return true;
  case nir_intrinsic_set_vertex_and_primitive_count:
    pav_scalar_builder_mov(bld, v->gs_vertex_count,
                           retyped(pav_fs_nir_src_reg(s, &in->src[0]), PAV_TYPE_UD));
    return true;
  default: return false;
  }
}

} // namespace

void pav_fs_emit_vue_intrinsic(pav_fs_translation_state *s, nir_intrinsic_insn *in) {
  bool done = false;
  switch (s->visitor->stage) {
  case ZORN_SHADER_VERTEX: done = emit_vs_intrinsic(s, in); break;
  case ZORN_SHADER_TESS_EVAL: done = emit_tes_intrinsic(s, in); break;
  case ZORN_SHADER_GEOMETRY: done = emit_gs_intrinsic(s, in); break;
  default: break;
  }
  // Only the intrinsics handled here get their destination made first: the shared translation
  // makes its own (and none for register declarations and accesses).
  if (!done)
    pav_fs_emit_intrinsic(s, &s->bld, in);
}
