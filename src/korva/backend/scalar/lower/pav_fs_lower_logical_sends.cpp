// The logical-send lowering pass: every logical message instruction becomes the hardware's
// message, its payload built by instructions inserted in front of it. The framebuffer write has
// a routine of its own (pav_fs_lower_fb_write.cpp); the URB reads and writes, the buffer-size
// query, the varying pull-constant load, the pixel-interpolator messages and the math messages
// of generations 4 and 5 are lowered here.
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/lower/pav_fs_lower_sends.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "korva/backend/scalar/translate/pav_thread_payload.h"

namespace {

// Payload sizes are reckoned in bytes and rounded up to whole registers of this size before
// allocation.
constexpr uint32_t REG_BYTES = 32;

pav_scalar_reg retype(pav_scalar_reg r, unsigned type) { return pav_fs_send_retype(r, type); }

pav_scalar_reg reg_of_ud(uint32_t v) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, pav_imm_ud(v));
  return r;
}

pav_scalar_reg reg_of_ud_zero() { return reg_of_ud(0); }

pav_scalar_reg message_reg(unsigned nr, unsigned type) {
  pav_scalar_reg r;
  pav_scalar_reg_init(&r, PAV_MESSAGE_REGISTER_FILE, nr, type);
  return r;
}

pav_scalar_reg null_f() {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, pav_null_reg());
  return r;
}

// Optional sources keep their slot in the source array and are marked absent by the bad file, so
// lowerings test the file of a slot and not the number of sources.
bool present(const pav_scalar_reg &r) { return r.hw.file != PAV_BAD_FILE; }

pav_scalar_reg payload_vgrf(pav_backend_shader *shader, unsigned n, unsigned type) {
  return pav_fs_send_vgrf(shader, n, type);
}

// The instruction as a send of a general-register payload.
void make_send(pav_scalar_insn *insn, uint8_t sfid, uint32_t desc, unsigned mlen,
               unsigned header_size, const pav_scalar_reg &desc_operand,
               const pav_scalar_reg &payload) {
  // The instruction is rewritten in place and its destination, execution size, group and predicate
  // stay as they were. The resize drops the logical sources, so a caller copies what it still
  // needs into locals first; passing a reference into insn->src here would read slots that are
  // being replaced.
  insn->opcode = PAV_OPCODE_VIRTUAL_SEND;
  insn->sfid = sfid;
  insn->desc = desc;
  insn->mlen = uint8_t(mlen);
  insn->header_size = uint8_t(header_size);
  pav_scalar_insn_resize_srcs(insn, 2);
  insn->src[0] = desc_operand;
  insn->src[1] = payload;
}

// The global offset, per-slot and channel-mask bits of a URB descriptor.
uint32_t urb_desc(const korva_device_info *d, const pav_scalar_insn *insn, unsigned urb_opcode,
                  bool per_slot, bool channel_mask) {
  // The offset field holds 11 bits, so a larger offset loses its upper bits here.
  const uint32_t offset = insn->offset & 0x7ffu;
  // From generation 8 the offset starts at bit 4, above the opcode. Offset 5 with per-slot
  // offsets, no channel mask and opcode 8 gives 0x50 | 0x20000 | 8 = 0x20058.
  if (d->ver >= 8)
    return offset << 4 | uint32_t(per_slot) << 17 | uint32_t(channel_mask) << 15 | urb_opcode;
  return offset << 3 | uint32_t(per_slot) << 16 | urb_opcode;
}

// Source slots shared by the logical URB read and write; the read uses just the first two.
constexpr unsigned URB_SRC_HANDLE = 0, URB_SRC_PER_SLOT_OFFSETS = 1, URB_SRC_CHANNEL_MASK = 2,
                   URB_SRC_DATA = 3, URB_SRC_COMPONENTS = 4;
constexpr unsigned URB_OPCODE_SIMD8_WRITE = 7, URB_OPCODE_SIMD8_READ = 8;

// The plain opcode a sampler lowering receives for a logical one (image_size_logical as it is),
// or 0.
unsigned sampler_plain_opcode(unsigned opcode) {
  // Zero tells the pass that the opcode is no sampler message, so a new logical sampler opcode
  // must be listed here or the pass leaves it unlowered.
  switch (opcode) {
  case PAV_OPCODE_TEX_LOGICAL: return PAV_OPCODE_TEX;
  case PAV_OPCODE_TXD_LOGICAL: return PAV_OPCODE_TXD;
  case PAV_OPCODE_TXF_LOGICAL: return PAV_OPCODE_TXF;
  case PAV_OPCODE_TXL_LOGICAL: return PAV_OPCODE_TXL;
  case PAV_OPCODE_TXS_LOGICAL: return PAV_OPCODE_TXS;
  case PAV_OPCODE_TXB_LOGICAL: return PAV_OPCODE_TXB;
  case PAV_OPCODE_TXF_CMS_LOGICAL: return PAV_OPCODE_TXF_CMS;
  // Both forms end in one plain opcode, so the sampler lowering can tell them apart only by the
  // instruction itself, whose opcode is still the logical one when it is called.
  case PAV_OPCODE_TXF_CMS_W_LOGICAL:
  case PAV_OPCODE_TXF_CMS_W_GFX12_LOGICAL: return PAV_OPCODE_TXF_CMS_W;
  case PAV_OPCODE_TXF_UMS_LOGICAL: return PAV_OPCODE_TXF_UMS;
  case PAV_OPCODE_TXF_MCS_LOGICAL: return PAV_OPCODE_TXF_MCS;
  case PAV_OPCODE_LOD_LOGICAL: return PAV_OPCODE_LOD;
  case PAV_OPCODE_TG4_LOGICAL: return PAV_OPCODE_TG4;
  case PAV_OPCODE_TG4_OFFSET_LOGICAL: return PAV_OPCODE_TG4_OFFSET;
  case PAV_OPCODE_SAMPLEINFO_LOGICAL: return PAV_OPCODE_SAMPLEINFO;
  // Returned unchanged because it has to be nonzero for the pass to hand the instruction to the
  // sampler lowering.
  case PAV_OPCODE_IMAGE_SIZE_LOGICAL: return PAV_OPCODE_IMAGE_SIZE_LOGICAL;
  default: return 0;
  }
}

} // namespace

// The size is in whole registers, not bytes or components; callers round up themselves. Each call
// takes a new virtual register from the shader's allocator.
pav_scalar_reg pav_fs_send_vgrf(pav_backend_shader *shader, unsigned regs, unsigned type) {
  pav_scalar_reg r;
  pav_scalar_reg_init(&r, PAV_VGRF, pav_vgrf_alloc_new(&shader->alloc, regs), type);
  return r;
}

// Never returns null, so the result can go straight into a message.
const char *pav_fs_send_opcode_name(unsigned opcode) {
  const char *n = pav_virtual_opcode_name(opcode);
  return n ? n : "?";
}

// The builder takes over the width, channel group and mask control of the instruction, so what it
// emits runs for the same channels unless the caller narrows it or asks for all channels.
pav_scalar_builder pav_fs_builder_at(pav_backend_shader *shader, pav_bblock *block,
                                     pav_scalar_insn *insn) {
  return {shader, block, insn, insn->exec_size, insn->group, insn->no_mask != 0,
          insn->annotation, insn->annotation_ir};
}

// A descriptor operand is one value for the whole message. Immediates, uniforms and absent
// registers are returned untouched, and a register of another file is narrowed to its first
// component.
pav_scalar_reg pav_fs_scalar_view(const pav_scalar_reg &r) {
  switch (r.hw.file) {
  case PAV_IMMEDIATE_VALUE:
  case PAV_UNIFORM:
  case PAV_BAD_FILE:
    return r;
  default:
    return pav_scalar_reg_component(r, 0);
  }
}

// Call this after make_send, which would otherwise overwrite the descriptor and source 0 set here.
// The surface must be a copy taken before that, since make_send replaces the sources.
void pav_scalar_setup_surface_descriptor(const pav_scalar_builder *b, pav_scalar_insn *insn,
                                         uint32_t desc_bits, const pav_scalar_reg &surface) {
  // A constant index is folded into the descriptor: bits 0x27000 with surface 5 give 0x27005, and
  // source 0 adds nothing.
  if (surface.hw.file == PAV_IMMEDIATE_VALUE) {
    insn->desc = desc_bits | (surface.hw.ud & 0xffu);
    insn->src[0] = reg_of_ud_zero();
    return;
  }
  // The binding-table index is limited to 8 bits at run time too.
  insn->desc = desc_bits;
  // One channel is enough for a scalar, and it ignores the execution mask: the index must be
  // written even when channel 0 is disabled, because the send reads component 0.
  const pav_scalar_builder ubld = pav_scalar_builder_exec_all(b);
  pav_scalar_builder one = ubld;
  one.dispatch_width = 1;
  const pav_scalar_reg index = payload_vgrf(b->shader, 1, PAV_TYPE_UD);
  pav_scalar_builder_emit_2src(&one, PAV_OPCODE_AND, index, retype(surface, PAV_TYPE_UD),
                               reg_of_ud(0xffu));
  insn->src[0] = pav_fs_scalar_view(index);
}

// ---- URB ---------------------------------------------------------------------------------

void pav_fs_lower_urb_read_logical_send(const pav_scalar_builder *b, pav_scalar_insn *insn) {
  // The payload is the handle register, followed by the per-slot offsets if there are any.
  const bool per_slot = present(insn->src[URB_SRC_PER_SLOT_OFFSETS]);
  const unsigned n = per_slot ? 2 : 1;
  const pav_scalar_reg srcs[2] = {insn->src[URB_SRC_HANDLE], insn->src[URB_SRC_PER_SLOT_OFFSETS]};
  const pav_scalar_reg payload = payload_vgrf(b->shader, n, PAV_TYPE_F);
  // Both sources are passed as header registers, so they are copied whole whatever the channel
  // mask. The message has no data part, which is why n serves as both length and header size.
  pav_scalar_insn *load = pav_scalar_builder_load_payload(b, payload, srcs, n, n);
  load->size_written = REG_BYTES * n;
  make_send(insn, PAV_SFID_URB,
            urb_desc(b->shader->devinfo, insn, URB_OPCODE_SIMD8_READ, per_slot, false), n, n,
            reg_of_ud_zero(), payload);
  insn->is_volatile = 1;
}

void pav_fs_lower_urb_write_logical_send(const pav_scalar_builder *b, pav_scalar_insn *insn) {
  const bool per_slot = present(insn->src[URB_SRC_PER_SLOT_OFFSETS]);
  const bool channel_mask = present(insn->src[URB_SRC_CHANNEL_MASK]);
  // The component count is read as an immediate, so this source has to be a constant.
  const unsigned components = insn->src[URB_SRC_COMPONENTS].hw.ud;
  const unsigned header = 1 + unsigned(per_slot) + unsigned(channel_mask);
  // Room for three header registers and eight data components; the loop below stops at eight for
  // that reason.
  pav_scalar_reg srcs[3 + 8];
  unsigned n = 0;
  srcs[n++] = insn->src[URB_SRC_HANDLE];
  if (per_slot)
    srcs[n++] = insn->src[URB_SRC_PER_SLOT_OFFSETS];
  if (channel_mask)
    srcs[n++] = insn->src[URB_SRC_CHANNEL_MASK];
  // Component k lies k dispatch widths into the data source, so the components must be stored one
  // after another.
  for (unsigned k = 0; k < components && k < 8; k++)
    srcs[n++] = pav_scalar_reg_offset(insn->src[URB_SRC_DATA], b->dispatch_width, k);
  // A header source takes a full register, a data source the dispatch width times its type size.
  // At width 8, a handle, per-slot offsets and four 32-bit components make 64 + 4 * 32 = 192
  // bytes, which is 6 registers.
  uint32_t bytes = REG_BYTES * header;
  for (unsigned i = header; i < n; i++)
    bytes += b->dispatch_width * unsigned(pav_reg_type_byte_size(srcs[i].hw.type));
  const pav_scalar_reg payload = payload_vgrf(b->shader, (bytes + REG_BYTES - 1) / REG_BYTES,
                                              PAV_TYPE_F);
  pav_scalar_insn *load = pav_scalar_builder_load_payload(b, payload, srcs, n, header);
  // Set before make_send below, which takes the message length from the registers this load
  // writes.
  load->size_written = bytes;
  // A write returns nothing, so the destination becomes null and the written size zero.
  insn->dst = null_f();
  insn->size_written = 0;
  make_send(insn, PAV_SFID_URB,
            urb_desc(b->shader->devinfo, insn, URB_OPCODE_SIMD8_WRITE, per_slot, channel_mask),
            pav_scalar_insn_dst_regs_written(load), header, reg_of_ud_zero(), payload);
  // With a null destination the instruction has no visible result; this flag records that it
  // matters all the same.
  insn->has_side_effects = 1;
}

// ---- Buffer size and varying pull constants ----------------------------------------------

void pav_fs_lower_get_buffer_size(const pav_scalar_builder *b, pav_scalar_insn *insn) {
  const korva_device_info *d = b->shader->devinfo;
  // resinfo (sampler message 10) with SIMD mode 1.
  const uint32_t base = d->ver >= 7 ? 0x2a000u : d->ver >= 5 ? 0x1a000u : d->verx10 == 45 ? 0xa000u
                                                                                        : 0xb000u;
  // Copied out first, because make_send replaces the source array.
  const pav_scalar_reg surface = insn->src[PAV_GET_BUFFER_SIZE_SRC_SURFACE];
  const pav_scalar_reg lod = insn->src[PAV_GET_BUFFER_SIZE_SRC_LOD];
  // The level of detail is the whole payload, one register for each 8 channels, and needs no
  // header. The descriptor stays 0 until the surface is known below.
  make_send(insn, PAV_SFID_SAMPLER, 0, insn->exec_size / 8u, 0, reg_of_ud_zero(), lod);
  insn->dst = retype(insn->dst, PAV_TYPE_UW);
  pav_scalar_setup_surface_descriptor(b, insn, base, surface);
}

void pav_fs_lower_varying_pull_constant_logical_send(const pav_scalar_builder *b,
                                                     pav_scalar_insn *insn) {
  const korva_device_info *d = b->shader->devinfo;
  const pav_scalar_reg surface = insn->src[PAV_VARYING_PULL_SRC_SURFACE];
  const pav_scalar_reg offset = retype(insn->src[PAV_VARYING_PULL_SRC_OFFSET], PAV_TYPE_UD);
  if (d->ver >= 7) {
    // One 32-bit offset per channel: width 16 needs 64 bytes, so 2 registers, which agrees with
    // the message length of 16 / 8 below.
    const pav_scalar_reg payload =
        payload_vgrf(b->shader, (b->dispatch_width * 4 + REG_BYTES - 1) / REG_BYTES, PAV_TYPE_UD);
    pav_scalar_builder_mov(b, payload, offset);
    make_send(insn, PAV_SFID_SAMPLER, 0, insn->exec_size / 8u, 0, reg_of_ud_zero(), payload);
    // Done after make_send, which cuts the sources to two. The offset stays readable as source 2
    // beside the descriptor and the payload that already holds a copy of it.
    pav_scalar_insn_resize_srcs(insn, 3);
    insn->src[2] = offset;
    // ld (sampler message 7), SIMD16 or SIMD8.
    pav_scalar_setup_surface_descriptor(b, insn, insn->exec_size > 8 ? 0x47000u : 0x27000u,
                                        surface);
    return;
  }
  // Before generation 7 the payload sits in message registers. Register m is left for the header
  // and the offsets start at m + 1, so the length is one more than the data: width 16 gives 16 / 8
  // + 1 = 3.
  const unsigned m = d->ver == 6 ? 16 : 13;
  pav_scalar_builder_mov(b, message_reg(m + 1, PAV_TYPE_UD), offset);
  // Here the instruction does not become a virtual send. It finds its payload through base_mrf and
  // keeps the surface as its sole source.
  insn->opcode = PAV_OPCODE_VARYING_PULL_CONST_GFX4;
  insn->base_mrf = int8_t(m);
  insn->mlen = uint8_t(insn->exec_size / 8u + 1);
  insn->header_size = 1;
  pav_scalar_insn_resize_srcs(insn, 1);
  insn->src[0] = surface;
}

// ---- Pixel interpolator ------------------------------------------------------------------

void pav_fs_lower_interpolator_logical_send(const pav_scalar_builder *b, pav_scalar_insn *insn) {
  uint32_t mode = 0;
  unsigned mlen = 1;
  pav_scalar_reg payload;
  // The sample and shared-offset forms carry no data of their own and send register 0 as a payload
  // of length 1.
  pav_scalar_reg_from_hw(&payload, pav_vec8_grf(0, 0));
  switch (insn->opcode) {
  case PAV_OPCODE_INTERP_SAMPLE:
    mode = 0x1000;
    break;
  case PAV_OPCODE_INTERP_SHARED_OFFSET:
    break;
  default: // interp_per_slot_offset
    mode = 0x3000;
    // Each channel has two 32-bit offsets: at width 16 that is 128 bytes, or 16 / 4 = 4 registers.
    mlen = insn->exec_size / 4u;
    payload = insn->src[PAV_INTERP_SRC_OFFSETS];
    break;
  }
  // Width, interpolation kind and channel half are known now and go into the descriptor in both
  // cases below. A per-slot message at width 16 in the first group, with perspective, ends up as
  // 0x10000 | 0x3000 = 0x13000.
  const uint32_t static_bits = uint32_t(insn->exec_size == 16) << 16 |
                               uint32_t(insn->interp_noperspective) << 14 |
                               uint32_t(insn->group >= 16) << 11;
  const pav_scalar_reg msg = insn->src[PAV_INTERP_SRC_MSG_DESC];
  pav_scalar_reg desc_operand;
  uint32_t desc;
  if (!present(insn->src[PAV_INTERP_SRC_DYNAMIC_MODE])) {
    desc = static_bits | mode;
    desc_operand = pav_fs_scalar_view(msg);
  } else {
    // The sample mode when flag 0 says the dispatch is per sample, the shared offset otherwise.
    const pav_scalar_builder all = pav_scalar_builder_exec_all(b);
    // Runs with all channels enabled, so that the component read back as the descriptor is written
    // whatever the execution mask.
    const pav_scalar_builder ubld = pav_scalar_builder_group(&all, 8, 0);
    const pav_scalar_reg dyn = payload_vgrf(b->shader, 1, PAV_TYPE_UD);
    pav_scalar_insn *on, *off;
    // For an immediate the OR is done here and a move suffices: a message value of 0x10 yields
    // 0x1010 or 0x10.
    if (msg.hw.file == PAV_IMMEDIATE_VALUE) {
      on = pav_scalar_builder_mov(&ubld, dyn, reg_of_ud(msg.hw.ud | 0x1000u));
      off = pav_scalar_builder_mov(&ubld, dyn, reg_of_ud(msg.hw.ud));
    } else {
      on = pav_scalar_builder_emit_2src(&ubld, PAV_OPCODE_OR, dyn, retype(msg, PAV_TYPE_UD),
                                        reg_of_ud(0x1000u));
      off = pav_scalar_builder_emit_2src(&ubld, PAV_OPCODE_OR, dyn, retype(msg, PAV_TYPE_UD),
                                         reg_of_ud(0));
    }
    // The two instructions write the same register under opposite predicates, so for each channel
    // exactly one of them takes effect. The flag must already hold its value at this point.
    on->predicate = PAV_PREDICATE_NORMAL;
    off->predicate = PAV_PREDICATE_NORMAL;
    off->predicate_inverse = 1;
    // The mode bits chosen by the switch are left out, because dyn already carries the mode
    // selected by the flag.
    desc = static_bits;
    desc_operand = pav_fs_scalar_view(dyn);
  }
  make_send(insn, PAV_SFID_PIXEL_INTERPOLATOR, desc, mlen, 0, desc_operand, payload);
  insn->has_side_effects = 0;
  insn->is_volatile = 0;
}

// ---- Math messages of generations 4 and 5 ------------------------------------------------

bool pav_fs_lower_math_logical_send(const pav_scalar_builder *b, pav_scalar_insn *insn) {
  // The opcode does not change in this lowering, so a nonzero message length is what marks an
  // instruction as done; a second run of the pass then leaves it alone.
  if (b->shader->devinfo->ver > 5 || insn->mlen != 0)
    return false;
  insn->base_mrf = 2;
  // Computed while both operands are still sources: a two-operand message at width 8 has length 2
  // * 8 / 8 = 2, although one source remains afterwards.
  insn->mlen = uint8_t(insn->sources * insn->exec_size / 8u);
  if (insn->sources == 2) {
    // pow keeps its base; the integer divisions take their operands the other way round.
    const unsigned keep = insn->opcode == PAV_OPCODE_POW ? 0 : 1;
    const pav_scalar_reg kept = insn->src[keep], moved = insn->src[1 - keep];
    pav_scalar_builder_mov(b, message_reg(unsigned(insn->base_mrf) + 1, moved.hw.type), moved);
    pav_scalar_insn_resize_srcs(insn, 1);
    insn->src[0] = kept;
  }
  return true;
}

// ---- The pass --------------------------------------------------------------------------

bool pav_fs_lower_logical_sends(pav_fs_visitor *v) {
  pav_backend_shader_ensure_cfg(v);
  // The program data, key and payload have these types just for the fragment stage. Other stages
  // get null, and only the framebuffer write receives the pointers.
  const bool fragment = v->stage == 4;
  const auto *prog_data = fragment ? reinterpret_cast<const pav_fragment_program_info *>(v->prog_data)
                                   : nullptr;
  const auto *key = fragment ? reinterpret_cast<const pav_fs_program_key *>(v->key) : nullptr;
  const auto *payload = fragment ? static_cast<const pav_fs_thread_payload *>(v->payload) : nullptr;
  bool progress = false, failed = false;
  for (int32_t n = 0; n < v->cfg->num_blocks && !failed; n++) {
    pav_bblock *block = v->cfg->blocks[n];
    nir_seq_link *next;
    for (nir_seq_link *l = nir_seq_list_first(&block->instructions); l && !failed; l = next) {
      // Taken first: what the lowering inserts goes in front of the instruction.
      next = nir_seq_link_next(l);
      auto *insn = static_cast<pav_scalar_insn *>(l);
      const pav_scalar_builder b = pav_fs_builder_at(v, block, insn);
      switch (insn->opcode) {
      case PAV_OPCODE_FB_WRITE_LOGICAL:
        // A failure ends both loops but is not what the pass returns; the result still tells
        // whether earlier instructions were changed.
        if (!pav_fs_lower_fb_write_logical_send(&b, insn, prog_data, key, payload)) {
          failed = true; // the compile failed; nothing after it is worth lowering
          continue;
        }
        break;
      case PAV_OPCODE_RCP:
      case PAV_OPCODE_RSQ:
      case PAV_OPCODE_SQRT:
      case PAV_OPCODE_EXP2:
      case PAV_OPCODE_LOG2:
      case PAV_OPCODE_POW:
      case PAV_OPCODE_INT_QUOT:
      case PAV_OPCODE_INT_REM:
      case PAV_OPCODE_SIN:
      case PAV_OPCODE_COS:
        // Continue skips the progress mark, so untouched math does not make the pass report a
        // change.
        if (!pav_fs_lower_math_logical_send(&b, insn))
          continue;
        break;
      case PAV_OPCODE_URB_READ_LOGICAL:
        pav_fs_lower_urb_read_logical_send(&b, insn);
        break;
      case PAV_OPCODE_URB_WRITE_LOGICAL:
        pav_fs_lower_urb_write_logical_send(&b, insn);
        break;
      case PAV_OPCODE_GET_BUFFER_SIZE:
        pav_fs_lower_get_buffer_size(&b, insn);
        break;
      case PAV_OPCODE_VARYING_PULL_CONST_LOGICAL:
        pav_fs_lower_varying_pull_constant_logical_send(&b, insn);
        break;
      case PAV_OPCODE_INTERP_SAMPLE:
      case PAV_OPCODE_INTERP_SHARED_OFFSET:
      case PAV_OPCODE_INTERP_PER_SLOT_OFFSET:
        pav_fs_lower_interpolator_logical_send(&b, insn);
        break;
      case PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL:
      case PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL:
      case PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL:
      case PAV_OPCODE_TYPED_ATOMIC_LOGICAL:
      case PAV_OPCODE_TYPED_SURFACE_READ_LOGICAL:
      case PAV_OPCODE_TYPED_SURFACE_WRITE_LOGICAL:
      case PAV_OPCODE_BYTE_SCATTERED_READ_LOGICAL:
      case PAV_OPCODE_BYTE_SCATTERED_WRITE_LOGICAL:
      case PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL:
      case PAV_OPCODE_DWORD_SCATTERED_WRITE_LOGICAL:
        pav_fs_lower_surface_logical_send(&b, insn);
        break;
      case PAV_OPCODE_A64_UNTYPED_READ_LOGICAL:
      case PAV_OPCODE_A64_UNTYPED_WRITE_LOGICAL:
      case PAV_OPCODE_A64_BYTE_SCATTERED_READ_LOGICAL:
      case PAV_OPCODE_A64_BYTE_SCATTERED_WRITE_LOGICAL:
      case PAV_OPCODE_A64_OWORD_BLOCK_READ_LOGICAL:
      case PAV_OPCODE_A64_UNALIGNED_OWORD_BLOCK_READ_LOGICAL:
      case PAV_OPCODE_A64_OWORD_BLOCK_WRITE_LOGICAL:
      case PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL:
        pav_fs_lower_a64_logical_send(&b, insn);
        break;
      default: {
        // Resolved before the call, since the lowering needs the plain opcode as well as the
        // logical instruction.
        const unsigned plain = sampler_plain_opcode(insn->opcode);
        if (!plain)
          continue; // every other opcode stays as it is
        pav_fs_lower_sampler_logical_send(&b, insn, plain);
        break;
      }
      }
      // Reached by the cases that break, which are those that changed an instruction.
      progress = true;
    }
  }
  // Lowering both inserts instructions and allocates virtual registers, so analyses of either kind
  // are stale; without a change they stay valid and are kept.
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSNS | PAV_ANALYSIS_VARIABLES);
  return progress;
}
