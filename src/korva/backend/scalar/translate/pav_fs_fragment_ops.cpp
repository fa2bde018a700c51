// Values of the fragment payload the translation reads through small sequences: the sample
// each channel shades, the render-target array index, and the pixel-interpolator message.
#include "korva/backend/isa/pav_native_insn.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "compiler/ir/shader_enums.h"
#include "korva/backend/scalar/translate/pav_fs_fragment.h"
#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"

namespace {

pav_scalar_reg hw(const pav_hw_reg &h) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, h);
  return r;
}

pav_fragment_program_info *fs_prog_data(pav_backend_shader *shader) {
  return reinterpret_cast<pav_fragment_program_info *>(static_cast<pav_fs_visitor *>(shader)->prog_data);
}

} // namespace

pav_scalar_reg pav_fs_sample_id_setup(pav_fs_translation_state *s) {
  pav_fs_visitor *v = s->visitor;
  const pav_scalar_builder abld = pav_scalar_builder_annotate(&s->bld, "compute sample id");
  const pav_scalar_reg sample_id = pav_scalar_builder_vgrf(&abld, PAV_TYPE_UD);
  if (v->devinfo->ver >= 8) {
    // Each half's payload register 1 + i holds a 4-bit sample number per four channels: the
    // <1;8,0> byte region gives the first eight channels the low byte and the next eight the
    // second, the vector shift moves the odd fours' nibble down, and the and keeps it.
    const pav_scalar_reg tmp = pav_scalar_builder_vgrf(&abld, PAV_TYPE_UW);
    const unsigned hw_width = v->dispatch_width < 16 ? v->dispatch_width : 16;
    for (unsigned i = 0; i < (v->dispatch_width + 15) / 16; i++) {
      const pav_scalar_builder hbld = pav_scalar_builder_group(&abld, hw_width, i);
      pav_scalar_builder_emit_2src(
          &hbld, PAV_OPCODE_SHR, pav_scalar_reg_horiz_offset(tmp, i * hw_width),
          hw(pav_stride(pav_retype(pav_vec1_grf(1 + i, 0), PAV_TYPE_UB), PAV_VSTRIDE_1, PAV_WIDTH_8, PAV_HSTRIDE_0)),
          hw(pav_imm_v(0x44440000)));
    }
    pav_scalar_builder_emit_2src(&abld, PAV_OPCODE_AND, sample_id, tmp, hw(pav_imm_w(0xf)));
  } else {
    pav_scalar_reg t1 = pav_scalar_reg_component(pav_scalar_builder_vgrf(&abld, PAV_TYPE_UD), 0);
    const pav_scalar_reg t2 = pav_scalar_builder_vgrf(&abld, PAV_TYPE_UW);
    const pav_scalar_builder all = pav_scalar_builder_exec_all(&abld);
    const pav_scalar_builder one = pav_scalar_builder_group(&all, 1, 0);
    // Twice the first sample pair's index, from bits 7:6 of r0.0.
    pav_scalar_builder_emit_2src(&one, PAV_OPCODE_AND, t1,
                                 hw(pav_scalar(pav_retype(pav_vec1_grf(0, 0), PAV_TYPE_UD))),
                                 hw(pav_imm_ud(0xc0)));
    pav_scalar_builder_emit_2src(&one, PAV_OPCODE_SHR, t1, t1, hw(pav_imm_d(5)));
    if (v->devinfo->ver >= 7)
      pav_fs_limit_dispatch_width(v, 16, "gl_SampleId is unsupported in SIMD32 on gfx7");
    const pav_scalar_builder eight = pav_scalar_builder_group(&all, 8, 0);
    pav_scalar_builder_mov(&eight, t2, hw(pav_imm_v(0x32103210)));
    pav_scalar_builder_emit_2src(&abld, PAV_OPCODE_SET_SAMPLE_ID, sample_id, t1, t2);
  }
  const auto *key = reinterpret_cast<const pav_fs_program_key *>(v->key);
  if (key->multisample_fbo == 1) {
    // Multisampling decided at run time: a single-sampled framebuffer reads sample 0.
    pav_fs_test_msaa_flag(&abld, fs_prog_data(v), PAV_MSAA_FLAG_MULTISAMPLE_FBO);
    pav_scalar_insn *sel = pav_scalar_builder_emit_2src(&abld, PAV_OPCODE_SEL, sample_id, sample_id,
                                                        pav_fs_imm_ud(0));
    sel->predicate = PAV_PREDICATE_NORMAL;
  }
  return sample_id;
}

pav_scalar_reg pav_fs_render_target_array_index(const pav_scalar_builder *b) {
  if (b->shader->devinfo->ver < 6)
    return pav_fs_imm_ud(0);
  const pav_scalar_reg idx = pav_scalar_builder_vgrf(b, PAV_TYPE_UD);
  // Bits 26:16 of r0.0.
  pav_scalar_builder_emit_2src(b, PAV_OPCODE_AND, idx, hw(pav_scalar_reg_fixed_uw1(PAV_GENERAL_REGISTER_FILE, 0, 1)),
                               hw(pav_imm_uw(0x7ff)));
  return idx;
}

pav_scalar_insn *pav_fs_emit_interpolator_send(const pav_scalar_builder *b, unsigned opcode,
                                               const pav_scalar_reg &dst, const pav_scalar_reg &src,
                                               const pav_scalar_reg &desc,
                                               const pav_scalar_reg &flag_reg,
                                               unsigned interp_mode) {
  pav_scalar_insn tmp;
  pav_scalar_insn_init_3src(&tmp, opcode, b->dispatch_width, dst, src, desc, flag_reg);
  pav_scalar_insn *insn = pav_scalar_builder_emit(b, &tmp);
  pav_scalar_insn_free_srcs(&tmp);
  insn->size_written = 2 * uint32_t(pav_reg_type_byte_size(dst.hw.type)) * insn->exec_size;
  pav_fragment_program_info *prog_data = fs_prog_data(b->shader);
  if (interp_mode == INTERP_MODE_NOPERSPECTIVE) {
    insn->interp_noperspective = 1;
    prog_data->uses_nonperspective_interp_modes = 1;
  }
  prog_data->pulls_barycentrics = 1;
  return insn;
}
