// The surface messages (binding-table indexed untyped, typed and scattered accesses) and the
// messages that address memory by a 64-bit address: each becomes one send to a data-port
// shared function whose payload, built by one load_payload, holds an optional header, the
// address components and the data components.
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/lower/pav_fs_lower_sends.h"
#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/gen/pav_scalar_gen.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"

namespace {

// Message lengths count in this unit, so byte totals are rounded up to it: 16 bytes take one
// register and 40 bytes take two.
constexpr uint32_t REG_BYTES = 32;
constexpr unsigned FRAGMENT_STAGE = 4;
// The binding-table index of the 64-bit-address messages.
constexpr uint32_t A64_BTI = 0xfd;

pav_scalar_reg ud_imm(uint32_t v) { return pav_fs_imm_ud(v); }
pav_scalar_reg retype(pav_scalar_reg r, unsigned type) { return pav_fs_send_retype(r, type); }

pav_scalar_reg new_vgrf(pav_backend_shader *shader, unsigned regs, unsigned type) {
  return pav_fs_send_vgrf(shader, regs, type);
}

const char *name_of(unsigned opcode) { return pav_fs_send_opcode_name(opcode); }

// Descriptors are put together while compiling, so an operand that feeds one has to be a constant;
// an operand in a register is reported as an internal error, with what naming it in the message.
uint32_t imm_of(const korva_device_info *d, const pav_scalar_insn *insn, unsigned n,
                const char *what) {
  // An absent immediate reads as 0.
  if (n >= insn->sources || insn->src[n].hw.file == PAV_BAD_FILE)
    return 0;
  if (insn->src[n].hw.file != PAV_IMMEDIATE_VALUE)
    pav_gen_internal_error(d, "a \"%s\" whose %s is no immediate", name_of(insn->opcode), what);
  return insn->src[n].hw.ud;
}

bool null_destination(const pav_scalar_insn *insn) {
  return insn->dst.hw.file == PAV_BAD_FILE || pav_reg_is_null_arf(insn->dst.hw);
}

// A builder of n channels with every channel enabled, in the builder's group when it is at
// least 8 wide, else in group 0.
pav_scalar_builder header_builder(const pav_scalar_builder *b, unsigned n) {
  // A header belongs to the message and not to a channel, so its writes must land even where the
  // first channels are disabled.
  pav_scalar_builder h = pav_scalar_builder_exec_all(b);
  if (b->dispatch_width < 8)
    h.group = 0;
  h.dispatch_width = n;
  return h;
}

// The payload of a message: whole-register header sources first, then components of the
// builder's width; sized by the bytes the load_payload writes.
struct payload_list {
  // Room for 16 sources, headers and components together; add_components checks the limit before
  // each store.
  pav_scalar_reg srcs[16];
  unsigned count = 0;
  unsigned header = 0;
  uint32_t bytes = 0;
  // Borrowed, so the builder must outlive the list. Its width sets how many channels each
  // component holds.
  const pav_scalar_builder *b;
  explicit payload_list(const pav_scalar_builder *bld) : b(bld) {}
  // Call this before add_components: load_payload is told only how many leading sources are
  // headers, so one added later would be taken for a component and an earlier component for a
  // header.
  void add_header(const pav_scalar_reg &r) {
    srcs[count++] = r;
    header++;
    bytes += REG_BYTES;
  }
  // n components of a value (immediates and BAD repeated).
  void add_components(const pav_scalar_reg &r, unsigned n) {
    // Component i starts i times the builder's width further into the value. BAD components count
    // in bytes too, which keeps the later ones at their places; a UD component at 8 channels adds
    // 32 bytes, a UQ one 64.
    for (unsigned i = 0; i < n; i++) {
      if (count == sizeof srcs / sizeof srcs[0])
        pav_gen_internal_error(b->shader->devinfo, "a message payload of more than %u sources",
                               count);
      srcs[count++] = pav_scalar_reg_offset(r, b->dispatch_width, i);
      bytes += b->dispatch_width * unsigned(pav_reg_type_byte_size(r.hw.type));
    }
  }
  // The payload register written by one load_payload, or the null register without sources.
  pav_scalar_reg emit() const {
    // An empty list writes nothing, and regs() then gives 0 as well.
    if (count == 0) {
      pav_scalar_reg n;
      pav_scalar_reg_from_hw(&n, pav_retype(pav_null_reg(), PAV_TYPE_UD));
      return n;
    }
    // The allocation is rounded up to whole registers while size_written keeps the exact byte
    // count: 8 channels of one 16-bit component allocate 32 bytes but write 16.
    const pav_scalar_reg p = new_vgrf(b->shader, (bytes + REG_BYTES - 1) / REG_BYTES, PAV_TYPE_UD);
    pav_scalar_insn *load = pav_scalar_builder_load_payload(b, p, srcs, count, header);
    load->size_written = bytes;
    return p;
  }
  unsigned regs() const { return (bytes + REG_BYTES - 1) / REG_BYTES; }
};

// Rewrites the instruction in place, keeping its destination, predicate and group. The source list
// shrinks to two, so callers must have read the logical sources, the component counts and the side
// effects before this. Source 0 is left for the descriptor, which the callers set up afterwards.
void make_send(pav_scalar_insn *insn, uint8_t sfid, unsigned mlen, unsigned header,
               bool side_effects, const pav_scalar_reg &payload) {
  insn->opcode = PAV_OPCODE_VIRTUAL_SEND;
  insn->sfid = sfid;
  insn->mlen = uint8_t(mlen);
  insn->header_size = uint8_t(header);
  insn->has_side_effects = side_effects;
  // Exactly one of the two flags is set: a message without side effects counts as volatile.
  insn->is_volatile = !side_effects;
  pav_scalar_insn_resize_srcs(insn, 2);
  insn->src[1] = payload;
}

} // namespace

// Each result fits in four bits, which the callers rely on when they OR it below the flag bits at
// 4 and 5 of the control field. Codes 20 and 25 both give or.
uint32_t pav_hw_aop_for_atomic_code(const korva_device_info *devinfo, unsigned code) {
  switch (code) {
  case 8: return 5;   // inc
  case 9: return 6;   // dec
  case 11: return 4;  // mov
  case 12: return 7;  // add
  case 13: return 8;  // sub
  case 14: return 11; // imin
  case 15: return 10; // imax
  case 16: return 13; // umin
  case 17: return 12; // umax
  case 18: return 14; // cmpwr
  case 20: return 2;  // or
  case 24: return 1;  // and
  case 25: return 2;  // or
  case 26: return 3;  // xor
  default:
    // The float operations (19 add, 21 minimum, 22 maximum, 23 compare-exchange) have no
    // operation in these messages: the float-atomic features are not offered on these devices,
    // so none may reach a message.
    pav_gen_internal_error(devinfo, "atomic operation code %u has no data-port operation", code);
  }
}

// Restricts the instruction to the channels in the sample mask. The shader must be a fragment
// shader, since its program data is read as fragment data. Flag halves are numbered through, two
// to a flag register, so half 2 is flag 1.0 and half 1 is flag 0.1.
void pav_fs_predicate_on_sample_mask(const pav_scalar_builder *b, pav_scalar_insn *insn) {
  const korva_device_info *d = b->shader->devinfo;
  const unsigned s = d->ver >= 7 ? 2 : 1;
  const auto *v = static_cast<const pav_fs_visitor *>(b->shader);
  const auto *prog_data = reinterpret_cast<const pav_fragment_program_info *>(v->prog_data);
  if (!prog_data->uses_kill) {
    // Without discard the mask is still in the payload: copy it into the group's flag half.
    pav_scalar_builder one = pav_scalar_builder_exec_all(b);
    // The mask moves as one scalar word with channel enables ignored, so a disabled first channel
    // cannot suppress the copy.
    one.dispatch_width = 1;
    // For version 7, group 16 gives k = 3, which is flag 1.1, while group 0 gives k = 2, flag 1.0.
    const unsigned k = s + b->group / 16;
    pav_scalar_reg flag;
    pav_scalar_reg_from_hw(&flag, pav_flag_reg(k / 2, k % 2));
    pav_scalar_builder_mov(&one, flag, pav_fs_sample_mask_reg(b));
  }
  // An instruction that is already predicated keeps its flag_subreg and its inversion, as its own
  // condition still depends on them; without a predicate both are set here for the mask alone.
  if (insn->predicate) {
    insn->predicate = 3; // the instruction's own predicate and the mask together
  } else {
    insn->flag_subreg = s & 7;
    insn->predicate = PAV_PREDICATE_NORMAL;
    insn->predicate_inverse = 0;
  }
}

// ---- Surface messages ----------------------------------------------------------------------

void pav_fs_lower_surface_logical_send(const pav_scalar_builder *b, pav_scalar_insn *insn) {
  const korva_device_info *d = b->shader->devinfo;
  const unsigned op = insn->opcode;
  const unsigned g = d->verx10;
  const bool typed = op == PAV_OPCODE_TYPED_ATOMIC_LOGICAL ||
                     op == PAV_OPCODE_TYPED_SURFACE_READ_LOGICAL ||
                     op == PAV_OPCODE_TYPED_SURFACE_WRITE_LOGICAL;
  const bool untyped = op == PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL ||
                       op == PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL ||
                       op == PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL;
  const bool surface_access = typed || untyped;
  // Copied by value because make_send cuts the source list, and the surface is needed once more
  // after that for the descriptor.
  const pav_scalar_reg surface = insn->src[PAV_SURFACE_LOGICAL_SRC_SURFACE];
  // Only an immediate index can make the access stateless; a surface held in a register is handled
  // as an ordinary binding, whatever it contains at run time.
  const bool stateless = surface.hw.file == PAV_IMMEDIATE_VALUE &&
                         (surface.hw.ud == 253 || surface.hw.ud == 255);
  const bool header = typed || stateless;
  // This and the component counts are asked while the instruction still has its logical opcode and
  // sources, which make_send replaces.
  const bool side_effects = pav_insn_has_visible_effects(insn);
  const unsigned address_comps = pav_scalar_insn_src_components(insn, PAV_SURFACE_LOGICAL_SRC_ADDRESS);
  const unsigned data_comps = pav_scalar_insn_src_components(insn, PAV_SURFACE_LOGICAL_SRC_DATA);
  const uint32_t arg = imm_of(d, insn, PAV_SURFACE_LOGICAL_SRC_IMM_ARG, "argument");
  const bool allow_sample_mask = imm_of(d, insn, PAV_SURFACE_LOGICAL_SRC_ALLOW_SAMPLE_MASK,
                                        "sample-mask source") != 0;

  // The all-ones immediate stands for no restriction, and its being an immediate is what later
  // tells that no predicate is needed.
  const pav_scalar_reg sample_mask = allow_sample_mask ? pav_fs_sample_mask_reg(b) : ud_imm(~0u);

  payload_list payload(b);
  if (header) {
    const pav_scalar_reg h = new_vgrf(b->shader, 1, PAV_TYPE_UD);
    const pav_scalar_builder h8 = header_builder(b, 8);
    // Stateless scattered messages take a header built by the SCRATCH_HEADER instruction, which
    // gets no sample mask written into it here. Typed and stateless untyped messages get a zeroed
    // header with the mask in dword 7.
    if (stateless && !surface_access) {
      pav_scalar_insn tmp;
      pav_scalar_insn_init_no_src(&tmp, PAV_OPCODE_SCRATCH_HEADER, 8, h);
      pav_scalar_builder_emit(&h8, &tmp);
      pav_scalar_insn_free_srcs(&tmp);
    } else {
      pav_scalar_reg zero;
      pav_scalar_reg_from_hw(&zero, pav_imm_d(0));
      // The clear has to come before the mask is written, as it covers all eight dwords and would
      // wipe dword 7.
      pav_scalar_builder_mov(&h8, h, zero);
      if (surface_access) {
        const pav_scalar_builder h1 = header_builder(b, 1);
        pav_scalar_builder_mov(&h1, pav_scalar_reg_component(h, 7), sample_mask);
      }
    }
    payload.add_header(h);
  }
  payload.add_components(insn->src[PAV_SURFACE_LOGICAL_SRC_ADDRESS], address_comps);
  payload.add_components(insn->src[PAV_SURFACE_LOGICAL_SRC_DATA], data_comps);
  const pav_scalar_reg p = payload.emit();

  const bool scattered = !surface_access;
  // Predication is needed where the header does not carry the mask. An untyped access to index 253
  // has it in dword 7 and stays as it is, while a scattered access is predicated even when it has
  // a header.
  if ((!header || scattered) && sample_mask.hw.file != PAV_IMMEDIATE_VALUE &&
      sample_mask.hw.file != PAV_BAD_FILE)
    pav_fs_predicate_on_sample_mask(b, insn);

  // Shared function.
  uint8_t sfid;
  if (untyped)
    sfid = g >= 75 ? PAV_SFID_DATAPORT1 : PAV_SFID_DATAPORT_DATA;
  else if (typed)
    sfid = g >= 75 ? PAV_SFID_DATAPORT1 : PAV_SFID_DATAPORT_WRITE;
  else if (op == PAV_OPCODE_BYTE_SCATTERED_READ_LOGICAL || op == PAV_OPCODE_BYTE_SCATTERED_WRITE_LOGICAL)
    sfid = PAV_SFID_DATAPORT_DATA;
  else
    sfid = d->ver >= 7 ? PAV_SFID_DATAPORT_DATA : d->ver == 6 ? PAV_SFID_DATAPORT_WRITE : PAV_SFID_MATH;

  // Descriptor.
  const unsigned width = insn->exec_size;
  // These are 0 or 1 as integers so that they can be shifted straight into the control field.
  const uint32_t w16 = width == 16, simd8 = width <= 8;
  const uint32_t returns = !null_destination(insn);
  // Tells which eight channels of a sixteen-channel half are meant: groups 0 and 16 give 0, groups
  // 8 and 24 give 1. Only the typed messages use it.
  const uint32_t high = (insn->group / 8) & 1;
  // A set bit disables a channel: four channels give 0, one gives 0xe.
  const uint32_t channel_mask = arg >= 4 ? 0 : (0xfu << arg) & 0xf;
  // Sits above the four channel-mask bits. An untyped read of four components at 8 channels has
  // control 0x20, and with type 1 the descriptor is 1 << 14 | 0x20 << 8 = 0x6000.
  const uint32_t simd_mode = width <= 8 ? 0x20 : 0x10;
  const uint32_t slot = g >= 75 ? (high ? 0x20 : 0x10) : (high ? 0x20 : 0);
  uint32_t type = 0, control = 0;
  uint32_t desc = 0;
  bool fixed = false; // the generations-4-to-6 scattered forms are whole words
  const bool old = d->ver < 7;
  // The size code comes already shifted to bits 2 and 3, leaving bit 0 for w16: 32 bits at 16
  // channels give 8 | 1 = 9. Other sizes are an internal error.
  auto byte_size = [&]() -> uint32_t {
    switch (arg) {
    case 8: return 0;
    case 16: return 4;
    case 32: return 8;
    default: pav_gen_internal_error(d, "a byte scattered message of %u bits", arg);
    }
  };
  switch (op) {
  case PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL:
    type = g >= 75 ? 2 : 6;
    // Bit 5 asks for the old value, bit 4 marks 8 channels and the low four bits are the
    // operation. An add (code 12) at 8 channels with a used result gives 0x37.
    control = returns << 5 | simd8 << 4 | pav_hw_aop_for_atomic_code(d, arg);
    break;
  case PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL:
    type = g >= 75 ? 1 : 5;
    control = channel_mask | simd_mode;
    break;
  case PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL:
    type = g >= 75 ? 9 : 13;
    control = channel_mask | simd_mode;
    break;
  case PAV_OPCODE_TYPED_ATOMIC_LOGICAL:
    type = 6;
    // Bit 4 means something else here than in the untyped atomic: it selects the upper eight
    // channels.
    control = returns << 5 | high << 4 | pav_hw_aop_for_atomic_code(d, arg);
    break;
  case PAV_OPCODE_TYPED_SURFACE_READ_LOGICAL:
    type = 5;
    control = channel_mask | slot;
    break;
  case PAV_OPCODE_TYPED_SURFACE_WRITE_LOGICAL:
    type = 13;
    control = channel_mask | slot;
    break;
  case PAV_OPCODE_BYTE_SCATTERED_READ_LOGICAL:
    if (old) {
      desc = (w16 | byte_size()) << 8 | 0x8000;
      fixed = true;
    } else {
      type = 4;
      control = w16 | byte_size();
    }
    break;
  case PAV_OPCODE_BYTE_SCATTERED_WRITE_LOGICAL:
    if (old) {
      desc = (w16 | byte_size()) << 8 | 0x18000;
      fixed = true;
    } else {
      type = 12;
      control = w16 | byte_size();
    }
    break;
  case PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL:
    if (old) {
      // The 0x200 is the same bit as the 0x2 in the newer control field, already moved up by 8,
      // and w16 likewise lands at bit 8.
      desc = 0x200 | w16 << 8 | (g >= 45 ? 0xc000 : 0x6000);
      fixed = true;
    } else {
      type = 3;
      control = 0x2 | w16;
    }
    break;
  case PAV_OPCODE_DWORD_SCATTERED_WRITE_LOGICAL:
    if (old) {
      desc = 0x200 | w16 << 8 | (d->ver == 6 ? 0x16000 : 0x6000);
      fixed = true;
    } else {
      type = 11;
      control = 0x2 | w16;
    }
    break;
  default:
    pav_gen_internal_error(d, "\"%s\" is no surface message", name_of(op));
  }
  // Before version 7 the type starts at bit 13, so the control field is masked to the five bits 8
  // to 12 and cannot run into it. From version 7 the type starts at bit 14 and six control bits
  // fit below.
  if (!fixed)
    desc = old ? type << 13 | ((control << 8) & 0x1f00) : type << 14 | control << 8;

  // The send form is made first, then the descriptor bits and the saved surface are attached to
  // it.
  make_send(insn, sfid, payload.regs(), header ? 1 : 0, side_effects, p);
  pav_scalar_setup_surface_descriptor(b, insn, desc, surface);
}

// ---- 64-bit-address messages -----------------------------------------------------------------

void pav_fs_lower_a64_logical_send(const pav_scalar_builder *b, pav_scalar_insn *insn) {
  const korva_device_info *d = b->shader->devinfo;
  const unsigned op = insn->opcode;
  const bool side_effects = pav_insn_has_visible_effects(insn);
  const unsigned data_comps = pav_scalar_insn_src_components(insn, PAV_A64_LOGICAL_SRC);
  const uint32_t arg = imm_of(d, insn, PAV_A64_LOGICAL_ARG, "argument");
  const bool mask_control = imm_of(d, insn, PAV_A64_LOGICAL_ENABLE_HELPERS, "mask control") != 0;

  // The address (two dwords per channel), then the data by its own type's size: 64-bit data
  // takes two registers per eight channels.
  payload_list payload(b);
  // Viewed as UQ, one component covers the whole address: 8 channels take 64 bytes, or two
  // registers. With one UD data component the message is three registers long.
  payload.add_components(retype(insn->src[PAV_A64_LOGICAL_ADDRESS], PAV_TYPE_UQ), 1);
  payload.add_components(insn->src[PAV_A64_LOGICAL_SRC], data_comps);
  const pav_scalar_reg p = payload.emit();

  const unsigned width = insn->exec_size;
  // A set bit disables a channel: four channels give 0, one gives 0xe.
  const uint32_t channel_mask = arg >= 4 ? 0 : (0xfu << arg) & 0xf;
  const uint32_t m = width <= 8 ? 0x20 : 0x10;
  const uint32_t w16 = width == 16;
  // Counts dwords, not bits or bytes, and the codes are no plain sequence: 4 dwords give 0, but 8
  // give 2.
  auto block = [&]() -> uint32_t {
    switch (arg) {
    case 4: return 0;
    case 8: return 2;
    case 16: return 3;
    case 32: return 4;
    default: pav_gen_internal_error(d, "an oword block of %u dwords", arg);
    }
  };
  // Also shifted to bits 2 and 3, but with a 64-bit size, and the 16-channel bit goes to bit 4
  // here: 32 bits at 16 channels give 0x18.
  auto scattered_size = [&]() -> uint32_t {
    switch (arg) {
    case 8: return 0;
    case 16: return 4;
    case 32: return 8;
    case 64: return 12;
    default: pav_gen_internal_error(d, "a byte scattered message of %u bits", arg);
    }
  };
  // Message type and control field; the control field sits at bit 8 of every form.
  uint32_t control = 0;
  // Three encodings of the same message. type8 is a bare type number, shifted into place below,
  // whereas base7 and base6 are whole words that already contain the type and the 0xfd index. A
  // new opcode needs all three.
  uint32_t type8 = 0, base7 = 0, base6 = 0;
  bool masked6 = false;
  switch (op) {
  case PAV_OPCODE_A64_UNTYPED_READ_LOGICAL:
    control = channel_mask | m;
    type8 = 17, base7 = 0x40fd, base6 = 0x20fd, masked6 = true;
    break;
  case PAV_OPCODE_A64_UNTYPED_WRITE_LOGICAL:
    control = channel_mask | m;
    type8 = 25, base7 = 0x240fd, base6 = 0x120fd, masked6 = true;
    break;
  case PAV_OPCODE_A64_BYTE_SCATTERED_READ_LOGICAL:
    control = w16 << 4 | scattered_size();
    type8 = 16, base7 = 0xfd, base6 = 0xfd;
    break;
  case PAV_OPCODE_A64_BYTE_SCATTERED_WRITE_LOGICAL:
    control = w16 << 4 | scattered_size();
    type8 = 26, base7 = 0x280fd, base6 = 0x140fd;
    break;
  case PAV_OPCODE_A64_OWORD_BLOCK_READ_LOGICAL:
    control = block();
    type8 = 20, base7 = 0x100fd, base6 = 0x80fd;
    break;
  case PAV_OPCODE_A64_UNALIGNED_OWORD_BLOCK_READ_LOGICAL:
    // Same type as the aligned read, told apart by bit 3; block() never exceeds 4, so the two
    // cannot overlap.
    control = 8 | block();
    type8 = 20, base7 = 0x100fd, base6 = 0x80fd;
    break;
  case PAV_OPCODE_A64_OWORD_BLOCK_WRITE_LOGICAL:
    control = block();
    type8 = 21, base7 = 0x140fd, base6 = 0xa0fd;
    break;
  case PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL: {
    const uint32_t returns = !null_destination(insn);
    // Bit 4 marks 64-bit operation here, taken from the destination's type, so that type matters
    // even when the result is dropped.
    const uint32_t q = pav_reg_type_byte_size(insn->dst.hw.type) == 8;
    control = returns << 5 | q << 4 | pav_hw_aop_for_atomic_code(d, arg);
    type8 = 18, base7 = 0x80fd, base6 = 0x40fd, masked6 = true;
    break;
  }
  default:
    pav_gen_internal_error(d, "\"%s\" is no 64-bit-address message", name_of(op));
  }
  // An untyped read of four components at 8 channels becomes 17 << 14 | 0x20 << 8 | 0xfd = 0x460fd
  // from version 8 on. In the oldest form, masked6 limits control to five bits for the untyped
  // messages.
  uint32_t desc;
  if (d->ver >= 8)
    desc = type8 << 14 | control << 8 | A64_BTI;
  else if (d->ver == 7)
    desc = base7 | control << 8;
  else
    desc = base6 | (masked6 ? (control << 8) & 0x1f00 : control << 8);

  // Other stages get no extra predicate. In a fragment shader, mask control takes precedence over
  // the sample mask, and a message with neither mask control nor side effects keeps the predicate
  // it came with.
  if (b->shader->stage == FRAGMENT_STAGE) {
    if (mask_control) {
      // The state register's dword 3 holds the channels the thread may write to memory; its 16
      // bits of the group become the predicate's flag half.
      const pav_scalar_builder one = header_builder(b, 1);
      const pav_scalar_reg t = new_vgrf(b->shader, 1, PAV_TYPE_UD);
      // The one-channel read below fills only part of t; the undef covering the full register
      // marks it as defined there, so no earlier content appears to be live.
      pav_scalar_insn *u = pav_scalar_builder_undef(&one, t);
      u->size_written = REG_BYTES;
      pav_scalar_insn tmp;
      const pav_scalar_reg which = ud_imm(3);
      pav_scalar_insn_init_with_srcs(&tmp, PAV_OPCODE_READ_SR_REG, 1, t, &which, 1);
      pav_scalar_builder_emit(&one, &tmp);
      pav_scalar_insn_free_srcs(&tmp);
      // The flag half is numbered as in pav_fs_predicate_on_sample_mask: group 16 on version 7
      // gives f = 3, flag 1.1.
      const unsigned f = insn->group / 16 + (d->ver >= 7 ? 2 : 1);
      pav_scalar_reg flag;
      pav_scalar_reg_from_hw(&flag, pav_flag_reg(f / 2, f % 2));
      pav_scalar_builder_mov(&one, flag, retype(t, PAV_TYPE_UW));
      if (insn->predicate) {
        insn->predicate = 3;
      } else {
        insn->flag_subreg = (d->ver >= 7 ? 2 : 1) & 7;
        insn->predicate_inverse = 0;
        insn->predicate = PAV_PREDICATE_NORMAL;
      }
    } else if (side_effects) {
      pav_fs_predicate_on_sample_mask(b, insn);
    }
  }

  // No header goes with these messages, so the address is the first thing in the payload.
  make_send(insn, PAV_SFID_DATAPORT1, payload.regs(), 0, side_effects, p);
  insn->desc = desc;
  // The index is a constant, so the whole descriptor is immediate and the register part adds
  // nothing.
  insn->src[0] = ud_imm(0);
}
