// The framebuffer-write lowering: fb_write_logical into a render-target write, a sendc to the
// render cache with a general-register payload from generation 7 on, the message opcode
// fb_write with its payload in message registers from m1 before it. The payload is, in order:
// the two-register header when one is used, the antialiasing alpha / destination stencil data,
// the separate alpha of colour 0, the coverage mask, the colours (four entries, eight for dual
// sources), the source depth and the destination depth.
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/lower/pav_fs_lower_sends.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "korva/backend/scalar/translate/pav_thread_payload.h"

namespace {

constexpr unsigned REG_BYTES = 32;
// The header's dword 0 bits: source-0 alpha present, and the shader's own stencil value.
constexpr uint32_t HEADER_SRC0_ALPHA = 0x800, HEADER_STENCIL = 0x4000;

pav_scalar_reg retype(pav_scalar_reg r, unsigned type) {
  r.hw.type = type & 15;
  return r;
}

pav_scalar_reg imm_ud(uint32_t v) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, pav_imm_ud(v));
  return r;
}

pav_scalar_reg grf(unsigned nr, unsigned type) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, pav_retype(pav_vec8_grf(nr, 0), type));
  return r;
}

pav_scalar_reg new_vgrf(pav_backend_shader *shader, unsigned regs, unsigned type) {
  pav_scalar_reg r;
  pav_scalar_reg_init(&r, PAV_VGRF, pav_vgrf_alloc_new(&shader->alloc, regs), type);
  return r;
}

bool present(const pav_scalar_reg &r) { return r.hw.file != PAV_BAD_FILE; }

// A builder of one channel group that runs every channel: width n, the builder's group when it
// is at least 8 wide, else group 0.
pav_scalar_builder header_builder(const pav_scalar_builder *b, unsigned n) {
  pav_scalar_builder c = pav_scalar_builder_exec_all(b);
  c.dispatch_width = n;
  c.group = b->dispatch_width >= 8 ? b->group : 0;
  return c;
}

// The payload entries in order, with the count of whole-register entries at their head.
struct fb_payload {
  pav_scalar_reg entries[2 + 1 + 4 + 1 + 8 + 2];
  unsigned count = 0;
  unsigned whole = 0;
  void add(const pav_scalar_reg &r) { entries[count++] = r; }
  void add_whole(const pav_scalar_reg &r) {
    add(r);
    whole = count;
  }
};

} // namespace

bool pav_fs_lower_fb_write_logical_send(const pav_scalar_builder *b, pav_scalar_insn *insn,
                                        const pav_fragment_program_info *prog_data,
                                        const pav_fs_program_key *key,
                                        const pav_fs_thread_payload *payload) {
  const korva_device_info *d = b->shader->devinfo;
  if (prog_data->computed_stencil) {
    // No render-target write payload of these devices carries a stencil value: sending the
    // message would drop it.
    pav_fs_fail(static_cast<pav_fs_visitor *>(b->shader),
                "the fragment shader writes its own stencil value, which render-target writes "
                "on this device cannot carry");
    return false;
  }
  const pav_scalar_reg color0 = insn->src[PAV_FB_WRITE_LOGICAL_SRC_COLOR0];
  const pav_scalar_reg color1 = insn->src[PAV_FB_WRITE_LOGICAL_SRC_COLOR1];
  const pav_scalar_reg src0_alpha = insn->src[PAV_FB_WRITE_LOGICAL_SRC_SRC0_ALPHA];
  const pav_scalar_reg src_depth = insn->src[PAV_FB_WRITE_LOGICAL_SRC_SRC_DEPTH];
  const pav_scalar_reg dst_depth = insn->src[PAV_FB_WRITE_LOGICAL_SRC_DST_DEPTH];
  const pav_scalar_reg sample_mask = insn->src[PAV_FB_WRITE_LOGICAL_SRC_OMASK];
  const unsigned components = insn->src[PAV_FB_WRITE_LOGICAL_SRC_COMPONENTS].hw.ud;
  const unsigned width = b->dispatch_width;
  const bool discard = prog_data->uses_kill != 0;

  fb_payload p;
  unsigned header_size = 0;
  if (d->ver >= 6) {
    const bool header = (discard && d->verx10 <= 70) || present(color1) ||
                        key->nr_color_regions >= 2;
    if (header) {
      header_size = 2;
      const pav_scalar_reg h = new_vgrf(b->shader, 2, PAV_TYPE_UD);
      if (b->group < 16) {
        // g0 and g1 in one 16-wide copy.
        const pav_scalar_builder all = pav_scalar_builder_exec_all(b);
        const pav_scalar_builder copy = pav_scalar_builder_group(&all, 16, 0);
        pav_scalar_builder_mov(&copy, h, grf(0, PAV_TYPE_UD));
      } else {
        // The upper half's thread data is in g2.
        const pav_scalar_reg halves[2] = {grf(0, PAV_TYPE_UD), grf(2, PAV_TYPE_UD)};
        pav_scalar_builder copy = pav_scalar_builder_exec_all(b);
        copy.dispatch_width = 8;
        pav_scalar_insn *load = pav_scalar_builder_load_payload(&copy, h, halves, 2, 0);
        load->size_written = 2 * REG_BYTES;
      }
      const pav_scalar_builder one = header_builder(b, 1);
      uint32_t flags = prog_data->computed_stencil ? HEADER_STENCIL : 0;
      if (present(src0_alpha))
        flags |= HEADER_SRC0_ALPHA;
      if (flags)
        pav_scalar_builder_emit_2src(&one, PAV_OPCODE_OR, pav_scalar_reg_component(h, 0),
                                     pav_scalar_reg_component(grf(0, PAV_TYPE_UD), 0),
                                     imm_ud(flags));
      if (insn->target != 0)
        pav_scalar_builder_mov(&one, pav_scalar_reg_component(h, 2), imm_ud(insn->target));
      if (discard)
        pav_scalar_builder_mov(
            &one, pav_scalar_reg_component(retype(pav_scalar_reg_byte_offset(h, 60), PAV_TYPE_UW), 0),
            pav_fs_sample_mask_reg(b));
      p.add_whole(h);
      p.add_whole(pav_scalar_reg_byte_offset(h, REG_BYTES));
    }
  } else {
    // The hardware takes the header of these generations from g0 (the generator fills it in);
    // its two payload places stay empty.
    header_size = 2;
    if (discard) {
      const pav_scalar_builder one = header_builder(b, 1);
      pav_scalar_reg g0;
      pav_scalar_reg_from_hw(&g0, pav_retype(pav_vec1_grf(0, 0), PAV_TYPE_UW));
      pav_scalar_builder_mov(&one, g0, pav_fs_sample_mask_reg(b));
    }
    p.add_whole(pav_bad_reg);
    p.add_whole(pav_bad_reg);
  }

  const unsigned aa_reg = payload ? payload->aa_dest_stencil_reg[b->group >= 16 ? 1 : 0] : 0;
  if (aa_reg != 0) {
    pav_scalar_builder copy = header_builder(b, 8);
    copy.annotation = "FB write stencil/AA alpha";
    copy.annotation_ir = nullptr;
    const pav_scalar_reg aa = new_vgrf(b->shader, 1, PAV_TYPE_F);
    pav_scalar_builder_mov(&copy, aa, grf(aa_reg, PAV_TYPE_F));
    p.add_whole(aa);
  }

  if (present(src0_alpha) && width >= 8) {
    for (unsigned i = 0; i < width / 8; i++) {
      pav_scalar_builder copy = pav_scalar_builder_exec_all(b);
      copy.dispatch_width = 8;
      copy.group = b->group + 8 * i;
      copy.annotation = "FB write src0 alpha";
      copy.annotation_ir = nullptr;
      const pav_scalar_reg alpha = new_vgrf(b->shader, 1, PAV_TYPE_F);
      pav_scalar_builder_mov(&copy, alpha, pav_scalar_reg_horiz_offset(src0_alpha, 8 * i));
      p.add_whole(alpha);
    }
  }

  if (present(sample_mask)) {
    // The low 16 bits of every channel's coverage, at the word of the channel's pixel: a write
    // of the upper eight channels of sixteen reads words 8 to 15.
    pav_scalar_builder copy = pav_scalar_builder_exec_all(b);
    copy.annotation = "FB write oMask";
    copy.annotation_ir = nullptr;
    const pav_scalar_reg mask = new_vgrf(b->shader, 1, PAV_TYPE_UD);
    // Written in part (the words of this write's channels): first covered whole.
    pav_scalar_builder_undef(&copy, mask);
    pav_scalar_reg words = retype(sample_mask, PAV_TYPE_UW);
    words.stride = uint8_t(words.stride * 2);
    pav_scalar_builder_mov(
        &copy, pav_scalar_reg_horiz_offset(retype(mask, PAV_TYPE_UW), b->group % 16), words);
    p.add_whole(retype(mask, PAV_TYPE_UW));
  }

  for (unsigned i = 0; i < 4; i++)
    p.add(i < components ? pav_scalar_reg_offset(color0, width, i) : pav_bad_reg);
  if (present(color1))
    for (unsigned i = 0; i < 4; i++)
      p.add(i < components ? pav_scalar_reg_offset(color1, width, i) : pav_bad_reg);
  if (present(src_depth))
    p.add(src_depth);
  if (present(dst_depth))
    p.add(dst_depth);

  uint32_t bytes = REG_BYTES * p.whole;
  for (unsigned i = p.whole; i < p.count; i++)
    bytes += width * unsigned(pav_reg_type_byte_size(p.entries[i].hw.type));
  const unsigned regs = (bytes + REG_BYTES - 1) / REG_BYTES;

  if (d->ver >= 7) {
    const pav_scalar_reg dst = new_vgrf(b->shader, regs, PAV_TYPE_F);
    pav_scalar_insn *load = pav_scalar_builder_load_payload(b, dst, p.entries, p.count, p.whole);
    load->size_written = bytes;
    const uint32_t desc = insn->target | pav_fb_write_msg_control(insn, prog_data) << 8 |
                          uint32_t(insn->group / 16) << 11 | uint32_t(insn->last_rt) << 12 |
                          12u << 14;
    insn->opcode = PAV_OPCODE_VIRTUAL_SEND;
    insn->sfid = PAV_SFID_DATAPORT_WRITE;
    insn->desc = desc;
    insn->mlen = uint8_t(pav_scalar_insn_dst_regs_written(load));
    insn->header_size = uint8_t(header_size);
    insn->check_deps = 1;
    insn->has_side_effects = 1;
    pav_scalar_insn_resize_srcs(insn, 2);
    insn->src[0] = imm_ud(0);
    insn->src[1] = dst;
    return true;
  }

  pav_scalar_reg m1;
  pav_scalar_reg_init(&m1, PAV_MESSAGE_REGISTER_FILE, 1, PAV_TYPE_F);
  if (d->ver < 6 && width == 16)
    m1.hw.nr |= 0x80; // the paired halves of these generations
  pav_scalar_insn *load = pav_scalar_builder_load_payload(b, m1, p.entries, p.count, p.whole);
  load->size_written = bytes;
  insn->opcode = PAV_OPCODE_FB_WRITE;
  insn->base_mrf = 1;
  insn->mlen = uint8_t(regs);
  insn->header_size = uint8_t(header_size);
  if (d->ver == 6) {
    pav_scalar_insn_resize_srcs(insn, 0);
  } else {
    pav_scalar_insn_resize_srcs(insn, 1);
    insn->src[0] = grf(0, PAV_TYPE_F);
  }
  return true;
}
