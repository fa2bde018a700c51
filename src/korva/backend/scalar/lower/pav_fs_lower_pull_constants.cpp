// The uniform pull-constant lowering: uniform_pull_const, one block of 16 to 128 bytes that
// every channel shares, becomes an aligned block read of the constant cache with a one-register
// header from generation 7 on; before it only its message registers are chosen and the code
// generator builds the message.
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/lower/pav_fs_lower_sends.h"
#include "korva/backend/scalar/gen/pav_scalar_gen.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"

namespace {

// The block-size code of the descriptor's bits 8 to 10, in 16-byte units: 1 (low half), 2, 4, 8.
uint32_t block_size_code(const korva_device_info *d, uint32_t bytes) {
  switch (bytes) {
  case 16:
    return 0;
  case 32:
    return 2;
  case 64:
    return 3;
  case 128:
    return 4;
  default:
    pav_gen_internal_error(d, "a uniform pull-constant block of %u bytes (16, 32, 64 or 128)",
                           bytes);
  }
}

} // namespace

bool pav_fs_lower_uniform_pull_constant_loads(pav_fs_visitor *v) {
  pav_backend_shader_ensure_cfg(v);
  const korva_device_info *d = v->devinfo;
  bool progress = false, old_changed = false;
  for (int32_t n = 0; n < v->cfg->num_blocks; n++) {
    pav_bblock *block = v->cfg->blocks[n];
    for (nir_seq_link *l = nir_seq_list_first(&block->instructions); l; l = nir_seq_link_next(l)) {
      auto *insn = static_cast<pav_scalar_insn *>(l);
      if (insn->opcode != PAV_OPCODE_UNIFORM_PULL_CONST)
        continue;
      if (d->ver < 7) {
        // The generator builds the message in the registers chosen here; one whose message
        // length is set was chosen before.
        if (insn->mlen != 0)
          continue;
        insn->mlen = 1;
        insn->base_mrf = int8_t(d->ver == 6 ? 17 : 14);
        progress = old_changed = true;
        continue;
      }
      progress = true;
      const pav_scalar_reg surface = insn->src[PAV_PULL_UNIFORM_SRC_SURFACE];
      const uint32_t offset = insn->src[PAV_PULL_UNIFORM_SRC_OFFSET].hw.ud;
      const uint32_t size = insn->src[PAV_PULL_UNIFORM_SRC_SIZE].hw.ud;
      const uint32_t code = block_size_code(d, size);
      pav_scalar_builder b = pav_fs_builder_at(v, block, insn);
      b.force_writemask_all = true;
      pav_scalar_reg header;
      pav_scalar_reg_init(&header, PAV_VGRF, pav_vgrf_alloc_new(&v->alloc, 1), PAV_TYPE_UD);
      pav_scalar_builder copy = b;
      copy.dispatch_width = 8;
      copy.group = insn->exec_size > 7 ? insn->group : 0;
      pav_scalar_reg g0;
      pav_scalar_reg_from_hw(&g0, pav_retype(pav_vec8_grf(0, 0), PAV_TYPE_UD));
      pav_scalar_builder_mov(&copy, header, g0);
      pav_scalar_builder one = b;
      one.dispatch_width = 1;
      pav_scalar_reg owords;
      pav_scalar_reg_from_hw(&owords, pav_imm_ud(offset / 16));
      pav_scalar_builder_mov(&one, pav_scalar_reg_component(header, 2), owords);
      insn->opcode = PAV_OPCODE_VIRTUAL_SEND;
      insn->sfid = PAV_SFID_DATAPORT_CONST;
      insn->header_size = 1;
      insn->mlen = 1;
      pav_scalar_insn_resize_srcs(insn, 2);
      pav_scalar_setup_surface_descriptor(&b, insn, code << 8, surface);
      insn->src[1] = header;
      v->drop_analyses(PAV_ANALYSIS_INSNS | PAV_ANALYSIS_VARIABLES);
    }
  }
  if (old_changed)
    v->drop_analyses(PAV_ANALYSIS_INSNS | PAV_ANALYSIS_VARIABLES);
  return progress;
}
