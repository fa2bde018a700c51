// The program of a replicated-colour clear: the flat clear colour copied once into the colour
// payload and written to every colour region by replicated SIMD16 render-target writes.
#include "korva/backend/isa/pav_native_insn.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/translate/pav_fs_fragment.h"
#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "korva/backend/scalar/translate/pav_thread_payload.h"

namespace {

// The first two RT_WRITE values are field contents that the descriptor below shifts to bits 8 and
// 14. RT_WRITE_LAST is already a bit in its final place and is ORed in unshifted.
constexpr unsigned SFID_RENDER_CACHE = 5;
constexpr uint32_t RT_WRITE_REPLICATED = 1, RT_WRITE_MESSAGE = 12, RT_WRITE_LAST = 1u << 12;

pav_scalar_reg hw(const pav_hw_reg &h) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, h);
  return r;
}

pav_scalar_reg reg_of(unsigned file, unsigned nr, unsigned vstride, unsigned width, unsigned hstride) {
  return hw(pav_reg(file, nr, 0, PAV_TYPE_UD, vstride, width, hstride, PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW));
}

} // namespace

void pav_fs_emit_repclear_shader(pav_fs_visitor *v) {
  const auto *key = reinterpret_cast<const pav_fs_program_key *>(v->key);
  // A key without colour regions still gets one write, because the last write also ends the
  // thread; n is therefore at least 1 and write is set after the loop.
  const unsigned n = key->nr_color_regions ? key->nr_color_regions : 1;
  const bool gen7 = v->devinfo->ver >= 7;
  const unsigned file = gen7 ? PAV_GENERAL_REGISTER_FILE : PAV_MESSAGE_REGISTER_FILE;
  // Header and colour are adjacent: two header registers, then the colour (125 to 127, or message
  // registers 0 to 2). One message starting at the header thus covers both.
  const pav_scalar_reg color = reg_of(file, gen7 ? 127 : 2, PAV_VSTRIDE_4, PAV_WIDTH_4, PAV_HSTRIDE_1);
  const pav_scalar_reg header = reg_of(file, gen7 ? 125 : 0, PAV_VSTRIDE_8, PAV_WIDTH_8, PAV_HSTRIDE_1);
  // The flat clear colour the payload delivers: the constant term of each of four components.
  const pav_scalar_reg input = hw(pav_reg(PAV_GENERAL_REGISTER_FILE, 2, 12, PAV_TYPE_UD, PAV_VSTRIDE_8,
                                          PAV_WIDTH_2, PAV_HSTRIDE_4, PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW));

  const pav_scalar_builder bld = {v, nullptr, &v->instructions.tail, v->dispatch_width, 0, false, nullptr, nullptr};
  const pav_scalar_builder all = pav_scalar_builder_exec_all(&bld);
  const pav_scalar_builder w4 = pav_scalar_builder_group(&all, 4, 0);
  // The region starts at byte 12 of g2 and steps by 4 inside a row of 2 and by 8 between rows, so
  // the four channels read dwords 3, 7, 11 and 15 counted from the start of g2.
  pav_scalar_builder_mov(&w4, color, input);
  // The first write carries no header, so a single region skips this copy. Sixteen dwords fill
  // both header registers from g0 and g1.
  if (n > 1) {
    const pav_scalar_builder w16 = pav_scalar_builder_group(&all, 16, 0);
    pav_scalar_builder_mov(&w16, header, reg_of(PAV_GENERAL_REGISTER_FILE, 0, PAV_VSTRIDE_8, PAV_WIDTH_8, PAV_HSTRIDE_1));
  }

  pav_scalar_insn *write = nullptr;
  for (unsigned i = 0; i < n; i++) {
    if (i > 0) {
      const pav_scalar_builder w1 = pav_scalar_builder_group(&all, 1, 0);
      // The header is reused by the later writes. Just its dword 2 changes, so this move has to
      // stay between the previous write and the next.
      pav_scalar_builder_mov(&w1, pav_scalar_reg_component(header, 2), pav_fs_imm_ud(i));
    }
    const pav_scalar_reg &payload = i == 0 ? color : header;
    if (!gen7) {
      write = pav_scalar_builder_emit_op(&bld, PAV_OPCODE_REP_FB_WRITE);
      write->target = uint8_t(i);
      write->base_mrf = int8_t(payload.hw.nr);
    } else {
      const pav_scalar_reg srcs[2] = {pav_fs_imm_ud(0), payload};
      write = pav_scalar_builder_emit_n(&bld, PAV_OPCODE_VIRTUAL_SEND, pav_bad_reg, srcs, 2);
      write->sfid = SFID_RENDER_CACHE;
      write->check_deps = 1;
      write->has_side_effects = 1;
      // For the last of three regions, i = 2 gives 0x2 | 0x100 | 0x30000 | 0x1000 = 0x31102.
      write->desc = (i & 0xff) | RT_WRITE_REPLICATED << 8 | RT_WRITE_MESSAGE << 14 | (i == n - 1 ? RT_WRITE_LAST : 0);
    }
    write->header_size = i == 0 ? 0 : 2;
    write->mlen = uint8_t(1 + write->header_size);
  }
  write->eot = 1;
  write->last_rt = 1;

  // The instructions were appended to the plain list with no block, so the control-flow graph is
  // built after the last of them.
  pav_backend_shader_ensure_cfg(v);
  v->first_free_grf = v->payload->num_regs;
}
