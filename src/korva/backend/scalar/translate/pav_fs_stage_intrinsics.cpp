// The intrinsics of compute and tessellation-control shaders: workgroup ids and counts, the
// workgroup barrier message, shared memory; the patch barrier, input control points read
// through their URB handles, and the patch's outputs read back and written.
#include <bit>

#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/shader_enums.h"
#include "korva/backend/scalar/translate/pav_fs_intrinsics.h"
#include "compiler/ir/nir_intrinsic_indices.h"
#include "korva/backend/scalar/translate/pav_fs_intrinsics_internal.h"
#include "korva/backend/scalar/translate/pav_fs_push_registers.h"
#include "korva/backend/scalar/translate/pav_fs_urb.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "korva/backend/scalar/translate/pav_thread_payload.h"

using namespace pav_fs_intrinsic_helpers;

namespace {

// Compared with dispatch_mode to tell how the input handles lie in the payload: a register per
// vertex in this mode, a dword per vertex otherwise.
constexpr uint32_t TCS_DISPATCH_MULTI_PATCH = 2;

// g0.2: the thread's barrier id and instance bits.
pav_scalar_reg g0_2() {
  // The sub-register number counts bytes, so dword 2 is byte 8.
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, pav_retype(pav_vec1_grf(0, 2 * 4), PAV_TYPE_UD));
  return r;
}

pav_scalar_reg dest_of(pav_fs_translation_state *s, nir_intrinsic_insn *in) {
  return pav_fs_nir_def_reg(s, &in->def);
}

// The memory side of a barrier goes to the shared translation.
void barrier_memory_side(pav_fs_translation_state *s, nir_intrinsic_insn *in) {
  // This handles the memory scope alone; the callers decide about the execution scope themselves,
  // and a barrier may have either or both.
  if (nir_intrinsic_memory_scope(in) != SCOPE_NONE)
    pav_fs_emit_intrinsic(s, &s->bld, in);
}

// ---- Compute -------------------------------------------------------------------------------

pav_compute_program_info *cs_prog_data(pav_fs_translation_state *s) {
  // The cast is unchecked, so this may be called for compute programs only. The barrier and
  // workgroup-count paths write their usage flags through it.
  return reinterpret_cast<pav_compute_program_info *>(s->visitor->prog_data);
}

void emit_cs_barrier(pav_fs_translation_state *s, nir_intrinsic_insn *in) {
  // The memory side comes before the barrier message, so that accesses made ahead of the barrier
  // are ordered before other threads learn that this one has arrived.
  barrier_memory_side(s, in);
  if (nir_intrinsic_execution_scope(in) != SCOPE_WORKGROUP)
    return;
  pav_fs_visitor *v = s->visitor;
  const pav_scalar_builder *bld = &s->bld;
  const pav_scalar_builder ubld1 = no_mask_builder(bld, 1);
  // A 4x2x1 workgroup has 8 invocations and fits one 8-wide thread, while 16 invocations need two
  // such threads and the message. A variable size is unknown here, so it takes the message path
  // too.
  if (!s->nir->info.workgroup_size_variable && pav_cs_local_invocations(v) <= v->dispatch_width) {
    // One thread runs the whole workgroup: ordering its instructions is enough.
    pav_scalar_builder_emit_n(&ubld1, PAV_OPCODE_SCHEDULING_FENCE, pav_bad_reg, nullptr, 0);
    return;
  }
  const pav_scalar_reg p = pav_scalar_builder_vgrf_ud(v, 8, 1);
  const pav_scalar_builder ubld8 = no_mask_builder(bld, 8);
  // The whole register is cleared first and dword 2 filled afterwards; in the other order the
  // clear would erase the barrier id.
  pav_scalar_builder_mov(&ubld8, p, ud(0));
  // The mask keeps bits 24 to 27 where they are. The tessellation barrier finds its id at bits 13
  // to 16 instead and has to shift it up to this position.
  pav_scalar_builder_emit_2src(&ubld1, PAV_OPCODE_AND, pav_scalar_reg_horiz_offset(p, 2), g0_2(),
                               ud(0x0f000000u));
  const pav_scalar_builder all = pav_scalar_builder_exec_all(bld);
  // The message speaks for the thread and not for single channels, so it is sent without regard to
  // the channel mask.
  pav_scalar_builder_emit_n(&all, PAV_OPCODE_BARRIER, pav_bad_reg, &p, 1);
  // Set on the message path alone: a barrier reduced to a scheduling fence, or one without
  // workgroup execution scope, leaves the flag as it was.
  cs_prog_data(s)->uses_barrier = 1;
}

void emit_shared(pav_fs_translation_state *s, nir_intrinsic_insn *in) {
  const pav_scalar_builder *bld = &s->bld;
  const bool store = in->intrinsic == nir_intrinsic_store_shared;
  // A store has its value in source 0 and its address in source 1; a load has the address in
  // source 0.
  pav_scalar_reg address = retyped(pav_fs_nir_src_reg(s, &in->src[store ? 1 : 0]), PAV_TYPE_UD);
  // The constant base is added per channel into a new register, leaving the address value
  // untouched for its other readers. A base of zero costs no instruction.
  if (const int32_t base = nir_intrinsic_base(in)) {
    const pav_scalar_reg sum = pav_scalar_builder_vgrf(bld, PAV_TYPE_UD);
    pav_scalar_builder_emit_2src(bld, PAV_OPCODE_ADD, sum, address, imm_d(base));
    address = sum;
  }
  pav_scalar_reg srcs[PAV_SURFACE_LOGICAL_NUM_SRCS];
  // Sources not filled in below must read as absent, so the array is set to bad registers first.
  bad_sources(srcs, PAV_SURFACE_LOGICAL_NUM_SRCS);
  srcs[PAV_SURFACE_LOGICAL_SRC_SURFACE] = ud(PAV_SHARED_SURFACE);
  srcs[PAV_SURFACE_LOGICAL_SRC_ADDRESS] = address;
  srcs[PAV_SURFACE_LOGICAL_SRC_IMM_DIMS] = ud(1);
  srcs[PAV_SURFACE_LOGICAL_SRC_ALLOW_SAMPLE_MASK] = ud(0);
  // A store defines no value, so dest_of is asked for a register only when loading.
  emit_surface_load_store(s, bld, in, srcs, store ? pav_bad_reg : dest_of(s, in), store);
}

// ---- Tessellation control ------------------------------------------------------------------

const pav_tcs_thread_payload *tcs_payload(const pav_fs_translation_state *s) {
  return static_cast<const pav_tcs_thread_payload *>(s->visitor->payload);
}

const pav_tcs_program_info *tcs_prog_data(const pav_fs_translation_state *s) {
  return reinterpret_cast<const pav_tcs_program_info *>(s->visitor->prog_data);
}

void emit_tcs_barrier(pav_fs_translation_state *s, nir_intrinsic_insn *in) {
  barrier_memory_side(s, in);
  // With a single instance no other thread works on the patch, so there is nothing to wait for and
  // the message is left out.
  const uint32_t instances = tcs_prog_data(s)->instances;
  if (nir_intrinsic_execution_scope(in) != SCOPE_WORKGROUP || instances == 1)
    return;
  const pav_scalar_builder *bld = &s->bld;
  const pav_scalar_reg m = pav_scalar_builder_vgrf(bld, PAV_TYPE_UD);
  const pav_scalar_builder all = pav_scalar_builder_exec_all(bld);
  pav_scalar_builder_mov(&all, m, ud(0));
  // The barrier id from g0.2 bits 13 to 16 into bits 24 to 27, the thread count from bit 9 and
  // the count-valid bit 15.
  const pav_scalar_builder ubld1 = no_mask_builder(bld, 1);
  const pav_scalar_reg m2 = pav_scalar_reg_horiz_offset(m, 2);
  pav_scalar_builder_emit_2src(&ubld1, PAV_OPCODE_AND, m2, g0_2(), ud(0x1e000));
  pav_scalar_builder_emit_2src(&ubld1, PAV_OPCODE_SHL, m2, m2, ud(11));
  // Barrier id 3 is 0x6000 in g0.2 and becomes 0x03000000 after the shift; with 4 instances this
  // adds 0x800 | 0x8000, giving 0x03008800.
  pav_scalar_builder_emit_2src(&ubld1, PAV_OPCODE_OR, m2, m2, ud(instances << 9 | 0x8000));
  pav_scalar_builder_emit_n(bld, PAV_OPCODE_BARRIER, pav_scalar_reg_null_ud(), &m, 1);
}

// The per-slot offsets of an input or output intrinsic: none for a constant offset, which the
// I/O lowering has folded into base.
pav_scalar_reg per_slot_offsets(pav_fs_translation_state *s, const nir_intrinsic_insn *in) {
  const int i = nir_io_offset_src_index(in);
  // The bad register means "no per-slot offset", and callers test for it. Since a constant offset
  // is dropped here, it must already be part of base when this runs.
  if (i < 0 || pav_fs_const_producer(in->src[i].value))
    return pav_bad_reg;
  return pav_fs_nir_src_reg(s, &in->src[i]);
}

bool produced_by_invocation_id(const nir_operand *src) {
  // Only the direct producer is examined. An index computed from the invocation id is not
  // recognised and takes the general indirect path.
  nir_insn *p = nir_value_producer(src->value);
  return p->kind == nir_insn_intrinsic &&
         nir_insn_as_intrinsic(p)->intrinsic == nir_intrinsic_load_invocation_id;
}

// The URB handle of the input vertex an index names.
pav_scalar_reg input_vertex_handle(pav_fs_translation_state *s, const nir_intrinsic_insn *in) {
  const pav_scalar_builder *bld = &s->bld;
  pav_fs_visitor *v = s->visitor;
  const pav_scalar_reg start = retyped(tcs_payload(s)->icp_handle_start, PAV_TYPE_UD);
  const nir_operand *vertex = &in->src[0];
  const nir_load_const_insn *konst = pav_fs_const_producer(vertex->value);
  const pav_tcs_program_info *tcs = tcs_prog_data(s);
  if (tcs->base.dispatch_mode == TCS_DISPATCH_MULTI_PATCH) {
    // One handle register per vertex, a handle per channel.
    if (konst)
      return pav_scalar_reg_byte_offset(start, pav_fs_const_index(konst) * 32);
    const auto *key = reinterpret_cast<const pav_tcs_program_key *>(v->key);
    // The last argument bounds the indirect read in bytes. If the key gives no vertex count, 1024
    // bytes cover 32 handle registers.
    return per_channel_vertex_handle(s, start, vertex,
                                     key->input_vertices ? key->input_vertices * 32 : 1024);
  }
  // Single patch: one handle dword per vertex.
  if (konst) {
    const pav_scalar_reg h = pav_scalar_builder_vgrf(bld, PAV_TYPE_UD);
    // The one dword of the constant vertex is spread over the channels, because the read expects a
    // handle in each channel.
    pav_scalar_builder_mov(bld, h, pav_scalar_reg_component(start, pav_fs_const_index(konst)));
    return h;
  }
  // With one instance, channel c runs invocation c, so dword c of the handles is already the right
  // one. With several instances a later thread starts at a higher invocation, and the shortcut
  // would fetch wrong handles.
  if (tcs->instances == 1 && produced_by_invocation_id(vertex))
    return start; // each channel reads its own vertex's handle
  const pav_scalar_reg offsets = pav_scalar_builder_vgrf(bld, PAV_TYPE_UD);
  // Handles are 4 bytes each, so vertex 5 is found at byte 20. The 128 bytes given to the indirect
  // move span 32 handles.
  pav_scalar_builder_emit_2src(bld, PAV_OPCODE_SHL, offsets,
                               retyped(pav_fs_nir_src_reg(s, vertex), PAV_TYPE_UD), ud(2));
  const pav_scalar_reg h = pav_scalar_builder_vgrf(bld, PAV_TYPE_UD);
  const pav_scalar_reg srcs[3] = {start, offsets, ud(128)};
  pav_scalar_builder_emit_n(bld, PAV_OPCODE_MOV_INDIRECT, h, srcs, 3);
  return h;
}

// A URB read of components f to f + n - 1 into dest: straight in when f is 0, else through a
// register of f + n components. The header slot read by a constant offset returns component 3,
// the point size.
void emit_urb_read(pav_fs_translation_state *s, nir_intrinsic_insn *in, const pav_scalar_reg &handle,
                   const pav_scalar_reg &per_slot, bool one_register_per_component) {
  const pav_scalar_builder *bld = &s->bld;
  const pav_scalar_reg dest = dest_of(s, in);
  const unsigned f = unsigned(nir_intrinsic_component(in));
  const unsigned n = in->num_components;
  const unsigned w = bld->dispatch_width;
  const uint32_t base = uint32_t(nir_intrinsic_base(in));
  const unsigned size = unsigned(pav_reg_type_byte_size(dest.hw.type));
  pav_scalar_reg srcs[PAV_URB_LOGICAL_NUM_SRCS];
  bad_sources(srcs, PAV_URB_LOGICAL_NUM_SRCS);
  srcs[PAV_URB_LOGICAL_SRC_HANDLE] = handle;
  srcs[PAV_URB_LOGICAL_SRC_PER_SLOT_OFFSETS] = per_slot;
  // Only input reads can take the header path: output reads pass one_register_per_component, and a
  // per-slot offset also rules it out. The path ignores f and fills one component of dest.
  const bool header = base == 0 && per_slot.hw.file == PAV_BAD_FILE && !one_register_per_component;
  const unsigned read = header ? 4 : f + n;
  // The message returns components from 0 upwards, so a read with f = 2 and n = 2 yields four.
  // Reading straight into dest would overrun it; the temporary takes all four and the loop below
  // moves components 2 and 3 down to 0 and 1.
  const pav_scalar_reg target =
      (f == 0 && !header) ? dest : pav_scalar_builder_vgrf_typed(s->visitor, w, dest.hw.type, read);
  pav_scalar_insn *urb = pav_scalar_builder_emit_n(bld, PAV_OPCODE_URB_READ_LOGICAL, target, srcs,
                                                   PAV_URB_LOGICAL_NUM_SRCS);
  urb->offset = base;
  // Both sizes agree for 32-bit components at 8 channels: 4 * 32 equals 4 * 4 * 8. The first form
  // counts whole registers whatever the width or type.
  urb->size_written = one_register_per_component ? read * 32 : read * size * urb->exec_size;
  if (header) {
    urb->size_written = 128;
    pav_scalar_builder_mov(bld, dest, pav_scalar_reg_offset(target, w, 3));
    return;
  }
  if (f != 0)
    for (unsigned i = 0; i < n; i++)
      pav_scalar_builder_mov(bld, pav_scalar_reg_offset(dest, w, i),
                             pav_scalar_reg_offset(target, w, f + i));
}

void emit_tcs_output_store(pav_fs_translation_state *s, nir_intrinsic_insn *in) {
  const uint32_t w = uint32_t(nir_intrinsic_write_mask(in));
  if (w == 0)
    return;
  const pav_scalar_builder *bld = &s->bld;
  const unsigned width = bld->dispatch_width;
  const pav_scalar_reg value = pav_fs_nir_src_reg(s, &in->src[0]);
  // n reaches up to the highest written component and includes gaps: mask 0b101 gives 32 - 29 = 3.
  const unsigned n = unsigned(32 - std::countl_zero(w));
  const unsigned f = unsigned(nir_intrinsic_component(in));
  // An output slot has four components. Checking here also keeps the index into data_srcs below 4.
  if (f + n > 4) {
    pav_fs_fail(s->visitor, "an output write of components %u to %u", f, f + n - 1);
    return;
  }
  const uint32_t mask = w << f;
  pav_scalar_reg data_srcs[4] = {pav_bad_reg, pav_bad_reg, pav_bad_reg, pav_bad_reg};
  unsigned m = f;
  // The source is indexed by i but the payload by slot component. With w = 0b101 and f = 1, mask
  // is 0b1010: value components 0 and 2 go to positions 1 and 3, positions 0 and 2 stay bad, and m
  // ends at 4.
  for (unsigned i = 0; i < n; i++, m++)
    if (mask & (1u << (i + f)))
      data_srcs[m] = pav_scalar_reg_offset(value, width, i);
  const pav_scalar_reg data = pav_scalar_builder_vgrf_f(s->visitor, width, m);
  pav_scalar_builder_load_payload(bld, data, data_srcs, m, 0);
  pav_scalar_reg srcs[PAV_URB_LOGICAL_NUM_SRCS];
  srcs[PAV_URB_LOGICAL_SRC_HANDLE] = tcs_payload(s)->patch_urb_output;
  srcs[PAV_URB_LOGICAL_SRC_PER_SLOT_OFFSETS] = per_slot_offsets(s, in);
  // The channel mask keeps the gaps in the payload from overwriting stored components; 0b1010
  // becomes 0xa0000. A full mask needs no such source.
  srcs[PAV_URB_LOGICAL_SRC_CHANNEL_MASK] = mask != 0xf ? ud(mask << 16) : pav_bad_reg;
  srcs[PAV_URB_LOGICAL_SRC_DATA] = data;
  srcs[PAV_URB_LOGICAL_SRC_COMPONENTS] = ud(m);
  pav_scalar_builder_emit_n(bld, PAV_OPCODE_URB_WRITE_LOGICAL, pav_bad_reg, srcs,
                            PAV_URB_LOGICAL_NUM_SRCS)
      ->offset = uint32_t(nir_intrinsic_base(in));
}

} // namespace

pav_scalar_reg pav_fs_intrinsic_helpers::per_channel_vertex_handle(pav_fs_translation_state *s,
                                                                   const pav_scalar_reg &start,
                                                                   const nir_operand *vertex,
                                                                   uint32_t length) {
  const pav_scalar_builder *bld = &s->bld;
  const pav_scalar_reg channel_bytes = pav_scalar_builder_vgrf(bld, PAV_TYPE_UD);
  const pav_scalar_reg vertex_bytes = pav_scalar_builder_vgrf(bld, PAV_TYPE_UD);
  const pav_scalar_reg offsets = pav_scalar_builder_vgrf(bld, PAV_TYPE_UD);
  // The offset is channel * 4 + vertex * 32: channel 3 asking for vertex 2 reads byte 12 + 64 =
  // 76. The subgroup invocation register must have been set up before this is called.
  pav_scalar_builder_emit_2src(bld, PAV_OPCODE_SHL, channel_bytes,
                               retyped(s->system_value_regs[SYSTEM_VALUE_SUBGROUP_INVOCATION],
                                       PAV_TYPE_UW),
                               ud(2));
  pav_scalar_builder_emit_2src(bld, PAV_OPCODE_SHL, vertex_bytes,
                               retyped(pav_fs_nir_src_reg(s, vertex), PAV_TYPE_UD), ud(5));
  pav_scalar_builder_emit_2src(bld, PAV_OPCODE_ADD, offsets, channel_bytes, vertex_bytes);
  const pav_scalar_reg h = pav_scalar_builder_vgrf(bld, PAV_TYPE_UD);
  const pav_scalar_reg srcs[3] = {start, offsets, ud(length)};
  pav_scalar_builder_emit_n(bld, PAV_OPCODE_MOV_INDIRECT, h, srcs, 3);
  return h;
}

// Intrinsics with a compute-specific form are handled here and the rest go to the shared
// translation. The barrier helper calls that translation directly, so a barrier does not come back
// through this switch.
void pav_fs_emit_cs_intrinsic(pav_fs_translation_state *s, nir_intrinsic_insn *in) {
  const pav_scalar_builder *bld = &s->bld;
  pav_fs_visitor *v = s->visitor;
  switch (in->intrinsic) {
  case nir_intrinsic_load_workgroup_id: {
    const pav_scalar_reg id = s->system_value_regs[SYSTEM_VALUE_WORKGROUP_ID];
    // The destination takes the type of the system value, so the moves copy bits and convert
    // nothing.
    const pav_scalar_reg d = retyped(dest_of(s, in), id.hw.type);
    for (unsigned i = 0; i < 3; i++)
      pav_scalar_builder_mov(bld, pav_scalar_reg_offset(d, bld->dispatch_width, i),
                             pav_scalar_reg_offset(id, bld->dispatch_width, i));
    return;
  }
  case nir_intrinsic_load_num_workgroups: {
    cs_prog_data(s)->uses_num_work_groups = 1;
    // Binding-table entry 0 holds the dispatch's workgroup counts.
    pav_scalar_reg srcs[PAV_SURFACE_LOGICAL_NUM_SRCS];
    bad_sources(srcs, PAV_SURFACE_LOGICAL_NUM_SRCS);
    srcs[PAV_SURFACE_LOGICAL_SRC_SURFACE] = ud(0);
    srcs[PAV_SURFACE_LOGICAL_SRC_ADDRESS] = ud(0);
    srcs[PAV_SURFACE_LOGICAL_SRC_IMM_DIMS] = ud(1);
    srcs[PAV_SURFACE_LOGICAL_SRC_IMM_ARG] = ud(3);
    srcs[PAV_SURFACE_LOGICAL_SRC_ALLOW_SAMPLE_MASK] = ud(0);
    // Three dwords per channel are returned, 96 bytes at 8 channels. The size is set by hand to
    // match the component count in IMM_ARG.
    pav_scalar_builder_emit_n(bld, PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL, dest_of(s, in), srcs,
                              PAV_SURFACE_LOGICAL_NUM_SRCS)
        ->size_written = 3 * v->dispatch_width * 4;
    return;
  }
  case nir_intrinsic_load_subgroup_id: pav_fs_emit_subgroup_id(bld, dest_of(s, in)); return;
  case nir_intrinsic_barrier: emit_cs_barrier(s, in); return;
  case nir_intrinsic_load_shared:
  case nir_intrinsic_store_shared: emit_shared(s, in); return;
  case nir_intrinsic_shared_atomic:
  case nir_intrinsic_shared_atomic_swap:
    // Atomics name the same surface as emit_shared, so they reach the same memory as plain shared
    // loads and stores.
    pav_fs_emit_surface_atomic(s, bld, in, ud(PAV_SHARED_SURFACE), false);
    return;
  default: pav_fs_emit_intrinsic(s, bld, in); return;
  }
}

void pav_fs_emit_tcs_intrinsic(pav_fs_translation_state *s, nir_intrinsic_insn *in) {
  const pav_scalar_builder *bld = &s->bld;
  switch (in->intrinsic) {
  case nir_intrinsic_load_invocation_id: {
    // The id is taken from the visitor, so it must have been computed before the first intrinsic
    // that needs it is translated.
    const pav_scalar_reg id = s->visitor->tcs_invocation_id;
    pav_scalar_builder_mov(bld, retyped(dest_of(s, in), id.hw.type), id);
    return;
  }
  case nir_intrinsic_load_primitive_id:
    pav_scalar_builder_mov(bld, dest_of(s, in), tcs_payload(s)->primitive_id);
    return;
  case nir_intrinsic_barrier: emit_tcs_barrier(s, in); return;
  case nir_intrinsic_load_per_vertex_input:
    emit_urb_read(s, in, input_vertex_handle(s, in), per_slot_offsets(s, in), false);
    return;
  case nir_intrinsic_load_output:
  case nir_intrinsic_load_per_vertex_output: {
    const pav_scalar_reg per_slot = per_slot_offsets(s, in);
    pav_scalar_reg handle = tcs_payload(s)->patch_urb_output;
    // Without a per-slot offset the patch handle is first copied into a register with a value for
    // each channel; otherwise the payload's register is passed on as it is.
    if (per_slot.hw.file == PAV_BAD_FILE) {
      const pav_scalar_reg h = pav_scalar_builder_vgrf(bld, PAV_TYPE_UD);
      pav_scalar_builder_mov(bld, h, handle);
      handle = h;
    }
    // The true argument also turns off the header case, so an output read at base 0 returns the
    // components asked for and not component 3.
    emit_urb_read(s, in, handle, per_slot, true);
    return;
  }
  case nir_intrinsic_store_output:
  // The store reads just the value and the offset. For the per-vertex form the vertex index must
  // therefore already be contained in the offset or base, as it must for the output loads above.
  case nir_intrinsic_store_per_vertex_output: emit_tcs_output_store(s, in); return;
  default: pav_fs_emit_intrinsic(s, bld, in); return;
  }
}
