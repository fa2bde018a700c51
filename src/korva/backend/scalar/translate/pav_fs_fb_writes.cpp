// The end of a fragment program: the alpha test and one logical framebuffer write per written
// colour target, the last one ending the thread.
#include "korva/backend/isa/pav_native_insn.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/translate/pav_fs_fragment.h"
#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "korva/backend/scalar/translate/pav_thread_payload.h"
#include "util/mem/memctx.h"

namespace {

// The two alpha functions that need no comparison with the reference; 1 to 6 index the condition
// table in pav_fs_emit_alpha_test.
constexpr unsigned ALPHA_NEVER = 0, ALPHA_ALWAYS = 7;

pav_scalar_reg hw(const pav_hw_reg &h) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, h);
  return r;
}

bool is_bad(const pav_scalar_reg &r) { return r.hw.file == PAV_BAD_FILE; }

// The cast is unchecked: this and fs_prog_data hold only for a visitor that is compiling a
// fragment program.
const pav_fs_program_key *fs_key(const pav_fs_visitor *v) {
  return reinterpret_cast<const pav_fs_program_key *>(v->key);
}
pav_fragment_program_info *fs_prog_data(pav_fs_visitor *v) {
  return reinterpret_cast<pav_fragment_program_info *>(v->prog_data);
}

// The builder inserts at the tail of the instruction list at full dispatch width, so whatever is
// emitted through it lands after the code translated so far.
pav_scalar_builder end_builder(pav_fs_visitor *v) {
  return {v, nullptr, &v->instructions.tail, v->dispatch_width, 0, false, nullptr, nullptr};
}

} // namespace

// The colour of target 0 must already be in output_regs[0], because its alpha is read here. An
// always-passing function emits nothing.
void pav_fs_emit_alpha_test(pav_fs_visitor *v) {
  const pav_scalar_builder bld = end_builder(v);
  const pav_scalar_builder abld = pav_scalar_builder_annotate(&bld, "Alpha test");
  const unsigned func = fs_key(v)->alpha_test_func;
  if (func == ALPHA_ALWAYS)
    return;
  pav_scalar_reg null_f;
  pav_scalar_reg_from_hw(&null_f, pav_null_reg());
  pav_scalar_insn *cmp;
  if (func == ALPHA_NEVER) {
    // g0 differs from itself nowhere: every channel fails.
    const pav_scalar_reg g0 = hw(pav_retype(pav_vec8_grf(0, 0), PAV_TYPE_UW));
    cmp = pav_scalar_builder_cmp(&abld, null_f, g0, g0, PAV_CONDITIONAL_NZ);
  } else {
    // Indexed by the alpha function. Entry 0 is only a filler, as that function took the branch
    // above, and 7 has already returned. Function 4 selects G, so a channel passes when its alpha
    // is greater than the reference.
    static constexpr uint8_t cond[7] = {0, PAV_CONDITIONAL_L, PAV_CONDITIONAL_Z, PAV_CONDITIONAL_LE,
                                        PAV_CONDITIONAL_G, PAV_CONDITIONAL_NZ, PAV_CONDITIONAL_GE};
    // Components are laid out one dispatch width after another, so component 3 of the colour is
    // alpha.
    const pav_scalar_reg alpha = pav_scalar_reg_offset(v->output_regs[0], v->dispatch_width, 3);
    cmp = pav_scalar_builder_cmp(&abld, null_f, alpha, hw(pav_imm_f(fs_key(v)->alpha_test_ref)), cond[func]);
  }
  // Only channels still alive take part, and the result is the live mask itself.
  cmp->predicate = PAV_PREDICATE_NORMAL;
  cmp->flag_subreg = 1;
}

// Builds one write but leaves target, last_rt and eot to the caller, which alone knows the
// target's number and whether another write follows.
pav_scalar_insn *pav_fs_emit_fb_write(pav_fs_visitor *v, const pav_scalar_builder *b,
                                      const pav_scalar_reg &color0, const pav_scalar_reg &color1,
                                      const pav_scalar_reg &src0_alpha, unsigned components) {
  auto *payload = static_cast<pav_fs_thread_payload *>(v->payload);
  pav_fragment_program_info *prog_data = fs_prog_data(v);
  const pav_scalar_reg dst_depth = pav_fs_fetch_payload_reg(b, payload->dest_depth_reg, PAV_TYPE_F, 1);
  pav_scalar_reg src_depth = pav_bad_reg;
  // A depth computed by the shader takes precedence over the interpolated one from the payload; if
  // neither applies, the source stays BAD.
  if (v->nir->info.outputs_written & 1u)
    src_depth = v->depth_output;
  else if (v->fb_write_source_depth)
    src_depth = pav_fs_fetch_payload_reg(b, payload->source_depth_reg, PAV_TYPE_F, 1);
  // The opcode identifies its sources by position, so an unused one is passed as BAD rather than
  // left out.
  const pav_scalar_reg srcs[7] = {color0, color1, src0_alpha, src_depth, dst_depth,
                                  prog_data->uses_omask ? v->sample_mask_output : pav_bad_reg,
                                  pav_fs_imm_ud(components)};
  pav_scalar_insn *write = pav_scalar_builder_emit_n(b, PAV_OPCODE_FB_WRITE_LOGICAL, pav_bad_reg, srcs, 7);
  if (prog_data->uses_kill) {
    write->predicate = PAV_PREDICATE_NORMAL;
    write->flag_subreg = v->devinfo->ver >= 7 ? 2 : 1;
  }
  return write;
}

void pav_fs_emit_fb_writes_for(pav_fs_visitor *v, unsigned nr_color_regions, bool replicate_alpha) {
  const pav_scalar_builder bld = end_builder(v);
  const unsigned width = v->dispatch_width;
  pav_scalar_insn *last = nullptr;
  for (unsigned i = 0; i < nr_color_regions && i < 64; i++) {
    // A region the shader never wrote gets no write. The loop index is still the target number, so
    // with regions 0 and 2 written the writes go to targets 0 and 2.
    if (is_bad(v->output_regs[i]))
      continue;
    const pav_scalar_builder abld =
        pav_scalar_builder_annotate(&bld, memctx_asprintf(v->mem_ctx, "FB write target %d", int(i)));
    pav_scalar_reg src0_alpha = pav_bad_reg;
    // Target 0 already carries its own alpha, so only later targets need the extra copy.
    if (v->devinfo->ver >= 6 && i > 0 && replicate_alpha)
      src0_alpha = pav_scalar_reg_offset(v->output_regs[0], width, 3);
    last = pav_fs_emit_fb_write(v, &abld, v->output_regs[i], v->dual_source_output, src0_alpha, 4);
    last->target = uint8_t(i);
  }
  if (!last) {
    // Nothing written: one write to target 0 that still carries alpha (for alpha to coverage
    // and the alpha test) and ends the thread.
    const pav_scalar_reg tmp = pav_scalar_builder_vgrf_ud(v, width, 4);
    const pav_scalar_reg srcs[4] = {pav_bad_reg, pav_bad_reg, pav_bad_reg,
                                    pav_scalar_reg_offset(v->output_regs[0], width, 3)};
    const pav_scalar_insn *lp = pav_scalar_builder_load_payload(&bld, tmp, srcs, 4, 0);
    (void)lp;
    last = pav_fs_emit_fb_write(v, &bld, tmp, pav_bad_reg, pav_bad_reg, 4);
    last->target = 0;
  }
  // Marked after the loop because the final write is not known earlier: with three regions of
  // which the last is unwritten, target 1 ends the thread. Exactly one write may carry eot, and it
  // must be the last instruction.
  last->last_rt = 1;
  last->eot = 1;
}

void pav_fs_emit_fb_writes(pav_fs_visitor *v) {
  const pav_fs_program_key *key = fs_key(v);
  // Passing the source depth through restricts generation 6 to eight channels, so the limit is
  // applied before any write is built.
  if (v->fb_write_source_depth && v->devinfo->ver == 6)
    pav_fs_limit_dispatch_width(v, 8, "Depth writes unsupported in SIMD16+ mode.\n");
  // Alpha to coverage with several targets needs target 0's alpha in every write. A sample mask
  // written by the shader lifts that need, except on generation 6. The key can also demand
  // replication outright.
  const bool replicate_alpha =
      key->replicate_alpha ||
      (key->nr_color_regions > 1 && key->alpha_to_coverage != 0 &&
       (is_bad(v->sample_mask_output) || v->devinfo->ver == 6));
  // Dual-source blending needs both colours, so a second source without a first does not set the
  // flag.
  if (!is_bad(v->dual_source_output) && !is_bad(v->output_regs[0]))
    fs_prog_data(v)->dual_src_blend = 1;
  pav_fs_emit_fb_writes_for(v, key->nr_color_regions, replicate_alpha);
}
