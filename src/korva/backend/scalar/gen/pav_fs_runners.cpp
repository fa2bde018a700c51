// The stage runners of the scalar path: each drives one visitor through its stage's payload,
// the translation and the stage's epilogue, then the common tail (graph, optimisation, pushed
// constants, attributes, three-source repair, allocation and the flag reads before the end of
// thread).
#include <initializer_list>

#include "compiler/ir/nir.h"
#include "korva/backend/scalar/gen/pav_compile_entries.h"
#include "korva/backend/scalar/translate/pav_fs_fragment.h"
#include "korva/backend/scalar/gen/pav_fs_pipeline.h"
#include "korva/backend/scalar/translate/pav_fs_push_registers.h"
#include "korva/backend/scalar/translate/pav_fs_translate_nir.h"
#include "korva/backend/scalar/translate/pav_fs_urb.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/translate/pav_thread_payload.h"
#include "korva/devinfo/korva_device_info.h"

namespace {

// Builds one stage's instruction list in the visitor and takes it to an allocated program. Each
// runner creates the thread payload first, since the code emitted next reads its registers, then
// adds the body and the stage's ending and hands over to common_tail. The visitor carries the
// state between the steps: its failed mark is tested after translation and around allocation, and
// first_free_grf must already count the attribute registers when the tail starts. This enum tells
// the tail which of the two attribute placements to run, if either.
enum class attrs { none, vue, fragment };

// Everything after the stage's own code: true when the compile has not failed.
bool common_tail(pav_fs_visitor *v, bool allow_spilling, attrs placement) {
  // The stage's ending is emitted after the runner's own test of the mark, so a failure there is
  // caught here before any pass walks the program.
  if (v->failed)
    return false;
  pav_backend_shader_ensure_cfg(v);
  pav_fs_optimize_passes(v);
  // The optimisation passes create the push-slot map when there is none, so pushed values get
  // their registers only after them. No uniform or attribute operand may survive to code
  // generation, where pav_scalar_gen_native_reg treats either as an internal error.
  pav_fs_assign_push_registers(v);
  if (placement == attrs::vue)
    pav_fs_convert_attr_sources(v);
  else if (placement == attrs::fragment)
    pav_fs_assign_urb_setup(v);
  // The repair hands out new registers, so it has to come before allocation.
  pav_fs_fixup_3src_null_dest(v);
  pav_fs_allocate_registers(v, allow_spilling);
  if (v->failed)
    return false;
  pav_fs_read_flags_before_eot(v);
  return true;
}

// The cursor is the list's tail, not the last instruction, so a builder made early still appends
// after code added in the meantime. pav_fs_run_tess_ctrl relies on this to close its IF behind the
// translated body.
pav_scalar_builder builder_at_end(pav_fs_visitor *v) {
  return {v, nullptr, &v->instructions.tail, v->dispatch_width, 0, false, nullptr, nullptr};
}

// The set is an array of 32-bit words: value 37 is bit 5 of word 1.
bool reads_system_value(const nir_shader_ir *shader, unsigned sv) {
  return (shader->info.system_values_read[sv / 32] >> (sv % 32)) & 1;
}

// The cast holds only for stages whose program data begins with a pav_vue_program_info.
pav_vue_program_info *vue_data(pav_fs_visitor *v) {
  return reinterpret_cast<pav_vue_program_info *>(v->prog_data);
}

} // namespace

bool pav_fs_run_vertex(pav_fs_visitor *v) {
  v->payload = pav_vs_thread_payload_create(v);
  pav_fs_translate_nir(v);
  if (v->failed)
    return false;
  pav_fs_emit_urb_writes(v, pav_bad_reg);
  const auto *vs = reinterpret_cast<const pav_vs_program_info *>(v->prog_data);
  // Four registers are set aside per attribute slot, so 3 slots move the first free register up by
  // 12.
  v->first_free_grf += 4 * vs->nr_attribute_slots;
  return common_tail(v, true, attrs::vue);
}

bool pav_fs_run_tess_ctrl(pav_fs_visitor *v) {
  v->payload = pav_tcs_thread_payload_create(v);
  pav_fs_setup_tcs_invocation_id(v);
  const uint32_t vertices = v->nir->info.tess.tcs_vertices_out;
  // A single-patch thread runs 8 channels, one per output vertex: the channels past the vertex
  // count must not run the body.
  const bool fix_dispatch_mask =
      vue_data(v)->dispatch_mode == 0 /* single patch */ && vertices % 8 != 0;
  const pav_scalar_builder b = builder_at_end(v);
  // With 3 output vertices the compare lets invocations 0 to 2 into the IF and keeps channels 3 to
  // 7 out. With 8 the channels are all in use and no IF is needed.
  if (fix_dispatch_mask) {
    pav_scalar_reg null, count;
    pav_scalar_reg_from_hw(&null, pav_retype(pav_null_reg(), PAV_TYPE_UD));
    pav_scalar_reg_from_hw(&count, pav_imm_ud(vertices));
    pav_scalar_builder_cmp(&b, null, v->tcs_invocation_id, count, PAV_CONDITIONAL_L);
    pav_scalar_insn *i = pav_scalar_builder_emit_op(&b, PAV_OPCODE_IF);
    i->predicate = PAV_PREDICATE_NORMAL;
  }
  pav_fs_translate_nir(v);
  // The ENDIF comes before the thread end, which has to run outside the IF.
  if (fix_dispatch_mask)
    pav_scalar_builder_emit_op(&b, PAV_OPCODE_ENDIF);
  if (v->failed)
    return false;
  pav_fs_emit_tcs_thread_end(v);
  return common_tail(v, true, attrs::vue);
}

bool pav_fs_run_tess_eval(pav_fs_visitor *v) {
  v->payload = pav_tes_thread_payload_create(v);
  pav_fs_translate_nir(v);
  if (v->failed)
    return false;
  pav_fs_emit_urb_writes(v, pav_bad_reg);
  // The read length counts units of eight registers: a length of 2 reserves 16.
  v->first_free_grf += 8 * vue_data(v)->urb_read_length;
  return common_tail(v, true, attrs::vue);
}

bool pav_fs_run_geometry(pav_fs_visitor *v) {
  v->payload = pav_gs_thread_payload_create(v);
  v->gs_vertex_count = pav_fs_vgrf_for_type(v, glsl_uint_type());
  if (v->gs_params->control_data_header_size_bits > 0) {
    v->gs_control_bits = pav_fs_vgrf_for_type(v, glsl_uint_type());
    // Only control data that fits one dword is zeroed here; a larger header gets the register
    // without the initial move.
    if (v->gs_params->control_data_header_size_bits <= 32) {
      pav_scalar_builder b = builder_at_end(v);
      b.annotation = "initialize control data bits";
      pav_scalar_reg zero;
      pav_scalar_reg_from_hw(&zero, pav_imm_ud(0));
      pav_scalar_builder_mov(&b, v->gs_control_bits, zero);
    }
  }
  pav_fs_translate_nir(v);
  if (v->failed)
    return false;
  pav_fs_emit_gs_thread_end(v);
  const auto *gs = reinterpret_cast<const pav_gs_program_info *>(v->prog_data);
  // The inputs of each incoming vertex take their own registers: a read length of 2 with 3
  // vertices reserves 48.
  v->first_free_grf += 8 * gs->base.urb_read_length * gs->vertices_in;
  return common_tail(v, true, attrs::vue);
}

bool pav_fs_run_fragment(pav_fs_visitor *v, bool allow_spilling, bool rep_send) {
  auto *prog_data = reinterpret_cast<pav_fragment_program_info *>(v->prog_data);
  const auto *key = reinterpret_cast<const pav_fs_program_key *>(v->key);
  const nir_shader_ir *shader = v->nir;
  v->payload = pav_fs_thread_payload_create(v);
  // The replicated clear emits its whole program itself, so interpolation set-up, translation and
  // the usual framebuffer writes are skipped.
  if (rep_send) {
    pav_fs_emit_repclear_shader(v);
    return common_tail(v, allow_spilling, attrs::fragment);
  }

  bool reads_coords = false;
  for (unsigned sv : {SYSTEM_VALUE_FRAG_COORD, SYSTEM_VALUE_PIXEL_COORD, SYSTEM_VALUE_FRAG_COORD_XY,
                      SYSTEM_VALUE_FRAG_COORD_Z, SYSTEM_VALUE_FRAG_COORD_W,
                      SYSTEM_VALUE_FRAG_COORD_W_RCP})
    reads_coords |= reads_system_value(shader, sv);
  if (shader->info.inputs_read || reads_coords ||
      (shader->info.outputs_read && !key->coherent_fb_fetch)) {
    if (v->devinfo->verx10 < 60)
      pav_fs_setup_interp_gen4(v);
    else
      pav_fs_setup_interp_gen6(v);
  }

  if (prog_data->uses_kill) {
    // The live-sample mask starts as the dispatch mask of each 16-channel half.
    for (unsigned g = 0; g < (v->dispatch_width + 15) / 16; g++) {
      // One unmasked channel moves 16 mask bits at once, whichever channels are live. The group
      // selects the half: widths 8 and 16 take one move, width 32 a second one with group 16.
      pav_scalar_builder b = builder_at_end(v);
      b.dispatch_width = 1;
      b.group = 16 * g;
      b.force_writemask_all = true;
      pav_scalar_reg mask;
      if (v->devinfo->verx10 >= 60)
        pav_scalar_reg_from_hw(&mask, pav_retype(pav_vec1_grf(g + 1, 28), PAV_TYPE_UW));
      else
        pav_scalar_reg_from_hw(&mask, pav_retype(pav_vec1_grf(0, 0), PAV_TYPE_UW));
      pav_scalar_reg dst = pav_fs_sample_mask_reg(&b);
      dst.hw.type = PAV_TYPE_UW;
      pav_scalar_builder_mov(&b, dst, mask);
    }
  }
  if (shader->info.writes_memory)
    prog_data->has_side_effects = 1;

  pav_fs_translate_nir(v);
  if (v->failed)
    return false;
  // The alpha test has to drop its channels before the framebuffer writes send their colours.
  if (key->emit_alpha_test)
    pav_fs_emit_alpha_test(v);
  pav_fs_emit_fb_writes(v);
  return common_tail(v, allow_spilling, attrs::fragment);
}

bool pav_fs_run_compute(pav_fs_visitor *v, bool allow_spilling) {
  v->payload = pav_cs_thread_payload_create(v);
  if (v->devinfo->platform == KORVA_PLATFORM_TFL && v->prog_data->total_shared) {
    // The shared-memory index the thread header brings goes into the state register.
    pav_scalar_builder b = builder_at_end(v);
    // The state register belongs to the whole thread, so a single channel writes it regardless of
    // the execution mask.
    b.dispatch_width = 1;
    b.force_writemask_all = true;
    pav_scalar_reg sr0, index;
    pav_scalar_reg_from_hw(
        &sr0, pav_retype(pav_vec1_reg(PAV_ARCHITECTURE_REGISTER_FILE, 0x70, 4), PAV_TYPE_UW));
    pav_scalar_reg_from_hw(&index, pav_retype(pav_vec1_grf(0, 2), PAV_TYPE_UW));
    pav_scalar_builder_mov(&b, sr0, index);
  }
  pav_fs_translate_nir(v);
  if (v->failed)
    return false;
  pav_fs_emit_cs_terminate(v);
  return common_tail(v, allow_spilling, attrs::none);
}
