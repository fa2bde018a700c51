// The vec4-IR interpreter: register files and SIMD4x2 operands, channel enables and predicates,
// structured flow, the ALU opcodes, and the message models (URB, scratch, pull constants,
// untyped surfaces, the fake texture unit, the timestamp), with tessellation-control instances
// in lockstep (the behaviour chosen where the rules leave it open is listed in the header and in
// interp_rules.h).
#include "vec4_interp.h"
#include "vec4_interp_headers.h"
#include "vec4_interp_push.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "fake_texture_unit.h"
#include "interp_internal.h"
#include "interp_rules.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/vec4/translate/pav_vec4_visitor.h"
#include "util/numeric/half_float.h"
#include "util/numeric/softfloat.h"

using namespace interp_rules;

// Executes vec4 instructions on the CPU, eight channels at a time in two halves of four.
// vec4_program_of flattens a visitor into an array of instruction pointers, block by block once a
// control-flow graph exists, so the visitor must outlive the program. vec4_interp_run fills the
// registers, builds one machine per instance and runs them from barrier to barrier. A machine
// steps through the array: flow changes the active mask, alu computes channel values, message
// handles memory and samplers. Instances share the URB, the surfaces and the step count, and a
// stop ends the run with a message.
vec4_program vec4_program_of(const pav::vec4_visitor *v, bool allocated) {
  vec4_program p;
  p.allocated = allocated;
  p.vgrf_sizes.assign(v->alloc.sizes, v->alloc.sizes + v->alloc.count);
  auto walk = [&](const nir_seq_list &list) {
    for (const nir_seq_link *n = nir_seq_list_first(&list); n; n = nir_seq_link_next(n))
      p.insns.push_back(static_cast<const pav_vec4_insn *>(static_cast<const pav_ir_insn *>(n)));
  };
  if (!v->cfg) {
    walk(v->instructions);
  } else {
    for (int b = 0; b < int(v->cfg->num_blocks); b++)
      walk(v->cfg->blocks[b]->instructions);
  }
  return p;
}

// Reads element e of a virtual register after a run, zero-extended to 64 bits, so bytes may be at
// most 8. With 4-byte elements, element 5 is bytes 20 to 23. A register or element outside the
// file gives 0 instead of a stop, and the written marks are not consulted, so 0 can also mean that
// nothing wrote it.
uint64_t vec4_interp_vgrf_element(const vec4_interp_state &s, uint32_t nr, unsigned bytes,
                                  unsigned e) {
  uint64_t v = 0;
  if (nr < s.vgrf.size() && (e + 1) * bytes <= s.vgrf[nr].size())
    memcpy(&v, s.vgrf[nr].data() + e * bytes, bytes);
  return v;
}

// Gives each input its own weight, so that a wrong operand shows up in the result. Coordinate 0.5,
// lod 1, no reference, surface 2, sampler 0 and component 1 give 0.5 + 2 + 200 + 10000 = 10202.5.
// Component c uses coord[c], so w returns whatever texture() put in the fourth coordinate.
float vec4_fake_texel(const vec4_tex_request &r, unsigned c) {
  return r.coord[c] + 2.0f * r.lod + 0.5f * r.shadow_ref + 100.0f * float(r.surface) +
         1000.0f * float(r.sampler) + 10000.0f * float(c);
}

namespace {

// Bytes in one register; it scales register numbers to byte positions in the general, message and
// attribute files.
constexpr unsigned REG = 32;

// One open if or do. An if entered with mask 0xff whose condition holds for 0x0f saves outer 0xff
// and other 0xf0: other becomes the mask at the else, and outer comes back at the endif. A loop
// uses outer for the mask after its exit and conted for the channels that rejoin at the while.
struct frame {
  bool loop;
  uint8_t outer;  // if: the mask before it; loop: the mask entering it
  uint8_t other;  // if: the channels of the else branch
  uint8_t broke;  // loop
  uint8_t conted; // loop
  size_t start;   // the index of its if or do
};

// Pointers to the state that the instances have in common. They point into the first instance's
// result, so that vector must not be resized while a machine exists.
struct shared_memory {
  std::map<uint32_t, std::vector<uint8_t>> *urb;
  std::map<uint32_t, std::vector<uint8_t>> *surfaces;
  uint32_t *next_urb_handle;
};

// Decides which opcodes message() sends to texture(). An opcode left out of this list falls
// through to the switch in message() and stops there as not modelled.
bool is_tex_opcode(unsigned op) {
  switch (op) {
  case PAV_OPCODE_TEX: case PAV_OPCODE_TXD: case PAV_OPCODE_TXF: case PAV_OPCODE_TXL:
  case PAV_OPCODE_TXS: case PAV_OPCODE_TXB: case PAV_OPCODE_TXF_CMS: case PAV_OPCODE_TXF_MCS:
  case PAV_OPCODE_TG4: case PAV_OPCODE_TG4_OFFSET: case PAV_OPCODE_SAMPLEINFO: case PAV_OPCODE_LOD:
    return true;
  default:
    return false;
  }
}

// One instance's execution state. The program, configuration and result state are held by
// reference and must outlive it. Call set_inputs and start before the first run; after that, run
// may be called again as long as it returned false.
class machine {
public:
  machine(const vec4_program &p, const vec4_interp_config &c, vec4_interp_state &s,
          const shared_memory &m, uint64_t *steps)
      : prog(p), cfg(c), st(s), mem(m), steps(steps) {}

  unsigned instance = 0; // the tessellation-control instance it runs
  void set_inputs(const std::vector<uint8_t> &u, const std::vector<uint8_t> &a) {
    uniforms = u;
    attrs = a;
  }
  void start();
  // Runs until the program ends (true) or reaches a barrier (false; the next call resumes
  // after it).
  bool run();

private:
  const vec4_program &prog;
  const vec4_interp_config &cfg;
  vec4_interp_state &st;
  shared_memory mem;
  // Points at a counter shared by the machines of a run, so the step limit bounds their total and
  // not each one alone.
  uint64_t *steps;
  std::vector<uint8_t> uniforms, attrs;
  // Jump targets by instruction index, filled by prescan: an if leads to its else, or to its endif
  // when it has none; an else leads to its endif; do and while lead to each other. Other entries
  // stay 0 and are not used as targets.
  std::vector<size_t> match;
  std::vector<frame> frames;
  // Channels running now, bit ch for channel ch; bits 0 to 3 are the first half and 4 to 7 the
  // second. It covers flow control alone: predicates and write masks are applied per instruction.
  uint8_t active = 0;
  // Whether results are rounded toward zero. It is kept from one instruction to the next until a
  // float-control instruction with the rounding bits in its mask changes it.
  bool rtz = false;
  size_t pc = 0;
  // The instruction being executed or scanned. Operand and channel helpers read its group,
  // predicate and flag register implicitly, so it must be set before they are called.
  const pav_vec4_insn *cur = nullptr;

  [[noreturn]] void stop(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  void prescan();

  // Operands.
  // The bytes of element e (4h + component) of a register of file VGRF, GRF, MRF or ATTR;
  // raw: packed from the register's start whatever a fixed register's region says.
  uint8_t *locate(const pav_vec4_operand &r, unsigned element, unsigned bytes, bool write,
                  bool strict, bool raw = false);
  uint64_t read_raw(const pav_vec4_src &s, unsigned ch, bool strict);
  num read(unsigned n, unsigned ch, bool strict);
  num read_src(const pav_vec4_src &s, unsigned ch, bool strict);
  void write_raw(const pav_vec4_dst &d, unsigned ch, uint64_t bits);
  uint64_t write(unsigned ch, const num &v);
  uint32_t reg_dword(const pav_vec4_operand &r, unsigned dword, unsigned reg_delta = 0);
  void set_reg_dword(const pav_vec4_operand &r, unsigned dword, uint32_t value,
                     unsigned reg_delta = 0);
  pav_vec4_operand message_reg(unsigned k) const;

  // Channels.
  bool flag_bit(unsigned bit) const { return (st.flags[cur->flag_subreg & 3] >> bit) & 1; }
  void set_flag(unsigned ch, bool v) {
    uint8_t &f = st.flags[cur->flag_subreg & 3];
    f = uint8_t(v ? f | (1u << ch) : f & ~(1u << ch));
  }
  bool predicate(unsigned ch) const;
  bool enabled(unsigned ch, bool *strict) const;
  bool half_enabled(unsigned h) const;
  uint8_t channels() const;
  // The element of its region that channel ch of the instruction addresses: an instruction of
  // execution size 4 starts its region at its first element whatever its group, so the second
  // half's channels (group 4) read and write the named register's first four elements.
  unsigned lane(unsigned ch) const { return cur->exec_size == 4 ? ch - cur->group : ch; }

  // Execution.
  void step();
  void flow();
  void alu();
  num compute(unsigned op, unsigned ch, bool strict);
  void message();
  // The URB-header arithmetic of the geometry visitor (vec4_interp_headers.h).
  bool header_op() {
    // Captureless lambdas convert to plain function pointers, so the machine travels as the first
    // member and comes back as the void pointer. Register accesses through here get the same
    // bounds and written checks as the messages do.
    const vec4_interp_dword_io io{
      this,
      [](void *m, const pav_vec4_operand &r, unsigned dword) {
        return static_cast<machine *>(m)->reg_dword(r, dword);
      },
      [](void *m, const pav_vec4_operand &r, unsigned dword, uint32_t value) {
        static_cast<machine *>(m)->set_reg_dword(r, dword, value);
      },
      [](void *m, uint8_t channels, bool value) {
        machine *self = static_cast<machine *>(m);
        for (unsigned ch = 0; ch < 8; ch++)
          if (channels >> ch & 1)
            self->set_flag(ch, value);
      },
      instance};
    return vec4_interp_header_op(cur, io);
  }
  void urb_write(const pav_vec4_operand &header, const pav_vec4_operand &data, unsigned data_regs,
                 uint32_t flags, uint32_t offset, unsigned offset_unit = 32);
  std::vector<uint32_t> header_dwords(const pav_vec4_operand &header);
  void ff_sync();
  void untyped();
  void scratch();
  void pull_constants();
  void texture();
  void texel_texture();
};

// Ends the run with a message that names the instruction index and opcode. The name is looked up
// among the virtual opcodes first and then in the opcode table. It relies on pc still being the
// index of cur, which is why the step functions advance pc last. It does not return, so callers
// need no value after it. Text beyond the buffer is cut off.
void machine::stop(const char *fmt, ...) {
  char buf[400];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  const char *name = cur ? pav_virtual_opcode_name(cur->opcode) : nullptr;
  if (cur && !name)
    for (unsigned r = 0; r < pav_opcode_table_rows; r++)
      if (pav_opcode_table[r].ir == int32_t(cur->opcode))
        name = pav_opcode_table[r].name;
  if (cur)
    fail("instruction %zu (%s): %s", pc, name ? name : "?", buf);
  fail("%s", buf);
}

// Pairs up the flow instructions before anything runs, so that flow() can jump without searching
// or checking the nesting again. The open stack holds the indices of unclosed ifs, elses and dos.
// It sets cur and pc as it goes, purely so that stop() can name the offending instruction, and
// clears both at the end.
void machine::prescan() {
  match.assign(prog.insns.size(), 0);
  std::vector<size_t> open;
  for (size_t i = 0; i < prog.insns.size(); i++) {
    cur = prog.insns[i];
    pc = i;
    switch (cur->opcode) {
    case PAV_OPCODE_IF:
    case PAV_OPCODE_DO:
      open.push_back(i);
      break;
    case PAV_OPCODE_ELSE:
      // An open else also fails this test, so a second else for the same if is refused.
      if (open.empty() || prog.insns[open.back()]->opcode != PAV_OPCODE_IF)
        stop("else without if");
      match[open.back()] = i;
      // The else takes the place of its if on the stack, so the endif is matched to the else. For
      // if at 2, else at 5 and endif at 9, match[2] is 5 and match[5] is 9.
      open.back() = i;
      break;
    case PAV_OPCODE_ENDIF:
      if (open.empty() || prog.insns[open.back()]->opcode == PAV_OPCODE_DO)
        stop("endif without if");
      match[open.back()] = i;
      open.pop_back();
      break;
    case PAV_OPCODE_WHILE:
      if (open.empty() || prog.insns[open.back()]->opcode != PAV_OPCODE_DO)
        stop("while without do");
      match[open.back()] = i;
      // The while gets its do as well; the do's own entry is the one that a break or continue
      // follows when its iteration is empty.
      match[i] = open.back();
      open.pop_back();
      break;
    case PAV_OPCODE_BREAK:
    case PAV_OPCODE_CONTINUE: {
      bool in_loop = false;
      // The loop may lie several ifs further out, so the whole stack is searched and not just its
      // top.
      for (size_t o : open)
        in_loop |= prog.insns[o]->opcode == PAV_OPCODE_DO;
      if (!in_loop)
        stop("break or continue outside a loop");
      break;
    }
    default:
      break;
    }
  }
  if (!open.empty()) {
    // Reports the innermost construct left open, since the index has already run past the end of
    // the program.
    pc = open.back();
    cur = prog.insns[pc];
    stop("unbalanced flow");
  }
  cur = nullptr;
  pc = 0;
}

// ---- Operands ------------------------------------------------------------------------------

// Align16 reads rows of four elements: a vertical stride of 8 is encoded, and read, as 4.
unsigned vstride_elements(unsigned code) { return code == PAV_VSTRIDE_8 ? 4 : code ? 1u << (code - 1) : 0; }

// Works on a copy, so the instruction's operand is untouched. The sum is stored in 16 bits.
pav_vec4_operand with_offset(pav_vec4_operand r, unsigned bytes) {
  r.offset = uint16_t(r.offset + bytes);
  return r;
}

// Builds message register k of the current instruction, counted from its base. The file is a
// nominal one: locate() decides whether that register really lives in the message or the general
// file.
pav_vec4_operand machine::message_reg(unsigned k) const {
  pav_vec4_operand r{};
  r.file = PAV_MESSAGE_REGISTER_FILE;
  r.nr = uint32_t(cur->base_mrf) + k;
  r.type = PAV_TYPE_UD;
  return r;
}

// Turns an operand and an element number into a host pointer, and is the one place that
// bounds-checks the VGRF, GRF, MRF and ATTR files. A write to a virtual register marks its bytes
// as written; a strict read stops on an unmarked byte. Callers must therefore pass write
// truthfully, and should copy no more than the given number of bytes.
uint8_t *machine::locate(const pav_vec4_operand &r, unsigned element, unsigned bytes, bool write,
                         bool strict, bool raw) {
  if (r.rel_addr)
    stop("relative addressing is not modelled");
  if (r.address_mode)
    stop("indirect hardware regions are not modelled");
  auto in = [&](std::vector<uint8_t> &v, uint64_t at, const char *what) -> uint8_t * {
    if (at + bytes > v.size())
      stop("%s bytes %llu to %llu lie outside the file", what, (unsigned long long)at,
           (unsigned long long)(at + bytes));
    return v.data() + at;
  };
  const uint64_t packed = r.offset + uint64_t(element) * bytes;
  switch (r.file) {
  case PAV_VGRF: {
    // After allocation the number names a general register, and the written marks, which are kept
    // per virtual register, no longer apply.
    if (prog.allocated)
      return in(st.grf, uint64_t(r.nr) * REG + packed, "general register");
    if (r.nr >= st.vgrf.size())
      stop("vgrf%u does not exist", r.nr);
    // The bounds check on the data also covers the marks below, because both arrays are created
    // with the same size.
    uint8_t *p = in(st.vgrf[r.nr], packed, "virtual register");
    uint8_t *w = st.vgrf_written[r.nr].data() + packed;
    if (write) {
      memset(w, 1, bytes);
    } else if (strict) {
      // Marks are kept per byte, so a register that was filled in part can still be read where it
      // was filled.
      for (unsigned k = 0; k < bytes; k++)
        if (!w[k])
          stop("reads vgrf%u byte %llu, which nothing wrote", r.nr, (unsigned long long)(packed + k));
    }
    return p;
  }
  case PAV_GENERAL_REGISTER_FILE: {
    // Align16 regions: the second half vstride elements on; a destination is always packed.
    const unsigned vs = write || raw ? 4 : vstride_elements(r.vstride);
    // Element 5 of a 4-byte type is row 1, column 1. With a stride of 4 it lies at (4 + 1) x 4 =
    // byte 20 of the region; with a stride of 0 it lies at byte 4, so both halves read the same
    // row.
    const uint64_t at = uint64_t(r.nr) * REG + r.subnr + r.offset +
                        uint64_t((element / 4) * vs + element % 4) * bytes;
    return in(st.grf, at, "general register");
  }
  case PAV_MESSAGE_REGISTER_FILE:
    if (r.nr & 0x80)
      stop("paired message-register halves are not modelled");
    // From generation 7 on, allocated programs have their message registers at the top of the
    // general file: message register 1 is general register 113. Without allocation they keep a
    // separate file on these generations too.
    if (prog.allocated && cfg.verx10 >= 70)
      return in(st.grf, uint64_t(112 + r.nr) * REG + packed, "message register");
    return in(st.mrf, uint64_t(r.nr) * REG + packed, "message register");
  case PAV_ATTR:
    if (write)
      stop("writes an attribute");
    return in(attrs, uint64_t(r.nr) * REG + packed, "attribute");
  default:
    stop("register file %u is not modelled here", unsigned(r.file));
  }
}

// Fetches the bits that channel ch sees in a source, after the swizzle and before abs, negate or
// conversion. Types narrower than 64 bits fill the low bytes and leave the rest 0. strict says
// whether reading something unwritten is an error; it is false for channels that run just because
// the instruction ignores the mask.
uint64_t machine::read_raw(const pav_vec4_src &s, unsigned ch, bool strict) {
  const unsigned comp = pav_swz(s.swizzle, ch % 4), bytes = type_bytes(s.type);
  uint64_t v = 0;
  switch (s.file) {
  case PAV_IMMEDIATE_VALUE:
    switch (s.type) {
    // Returns the one packed byte for this component; read_src expands it to a float.
    case PAV_TYPE_VF: return (s.ud >> (8 * (ch % 4))) & 0xff; // immediates have no swizzle
    case PAV_TYPE_V: case PAV_TYPE_UV: stop("packed integer vector immediates are not modelled");
    case PAV_TYPE_DF: case PAV_TYPE_Q: case PAV_TYPE_UQ: return pav_hw_reg_imm64(s);
    default: return s.ud;
    }
  case PAV_UNIFORM: {
    if (s.rel_addr)
      stop("relative addressing is not modelled");
    if (s.nr >= PAV_PUSH_RANGE_UNIFORM_BASE)
      stop("push-range uniforms are not modelled");
    // A uniform slot is 16 bytes and the half does not enter the sum, so both halves read the same
    // vector. Slot 2, component y of a 4-byte type is byte 36.
    const uint64_t at = uint64_t(s.nr) * 16 + s.offset + uint64_t(comp) * bytes;
    if (at + bytes > uniforms.size())
      stop("reads push-constant bytes %llu to %llu, beyond the %zu given", (unsigned long long)at,
           (unsigned long long)(at + bytes), uniforms.size());
    memcpy(&v, uniforms.data() + at, bytes);
    return v;
  }
  case PAV_ARCHITECTURE_REGISTER_FILE:
    switch (s.nr) {
    case PAV_ARF_NULL: return 0;
    case PAV_ARF_ACCUMULATOR:
      if (strict && !st.acc_written[ch])
        stop("reads the accumulator of channel %u, which nothing wrote", ch);
      return uint64_t(st.acc[ch]);
    case 0xc0: // the timestamp: low and high dword, then zero
      return comp == 0 ? uint32_t(cfg.timestamp) : comp == 1 ? uint32_t(cfg.timestamp >> 32) : 0;
    default: stop("architecture register %u is not modelled", s.nr);
    }
  case PAV_BAD_FILE:
    stop("reads a missing source");
  default: {
    // Swizzles select within a half: channel 6 with a swizzle that names x reads element 4, not
    // element 0. At execution size 4 lane() has already brought the second group back to elements
    // 0 to 3.
    unsigned element = (lane(ch) / 4) * 4 + comp;
    // A three-source instruction replicates the one scalar a fixed register of vertical
    // stride 0 names at its sub-register, whatever the swizzle.
    const unsigned op = cur->opcode;
    if (s.file == PAV_GENERAL_REGISTER_FILE && s.vstride == PAV_VSTRIDE_0 && bytes == 4 &&
        (op == PAV_OPCODE_MAD || op == PAV_OPCODE_LRP || op == PAV_OPCODE_BFE || op == PAV_OPCODE_BFI2 ||
         op == PAV_OPCODE_CSEL))
      element = 0;
    const uint8_t *p = locate(s, element, bytes, false, strict);
    memcpy(&v, p, bytes);
    return v;
  }
  }
}

// Converts the raw bits to a number and then applies the modifiers. abs comes before negate, so a
// source with both gives -|x|. Integers are widened to 64 bits first, so negating the smallest
// 32-bit value does not overflow here.
num machine::read_src(const pav_vec4_src &s, unsigned ch, bool strict) {
  const uint64_t raw = read_raw(s, ch, strict);
  num v = s.type == PAV_TYPE_VF ? fnum(vf8(uint8_t(raw))) : to_num(raw, s.type);
  if (s.abs) {
    if (v.is_float)
      v.f = std::fabs(v.f);
    else if (v.i < 0)
      v.i = -v.i;
  }
  if (s.negate) {
    if (v.is_float)
      v.f = -v.f;
    else
      v.i = -v.i;
  }
  return v;
}

num machine::read(unsigned n, unsigned ch, bool strict) { return read_src(cur->src[n], ch, strict); }

// Stores bits unchanged in channel ch's element, honouring the destination's write mask but not
// the execution mask or predicate: callers have to test enabled() or half_enabled() themselves.
// The null register swallows the value. Channels map to elements without a swizzle.
void machine::write_raw(const pav_vec4_dst &d, unsigned ch, uint64_t bits) {
  if (!(d.writemask >> (ch % 4) & 1))
    return;
  if (d.file == PAV_ARCHITECTURE_REGISTER_FILE) {
    if (d.nr == PAV_ARF_NULL)
      return;
    if (d.nr == PAV_ARF_ACCUMULATOR) {
      // Keeps 64 bits per channel whatever the destination's type, because mach and mac need more
      // than the 32 bits a register element would hold.
      st.acc[ch] = int64_t(bits);
      st.acc_written[ch] = true;
      return;
    }
    stop("writes architecture register %u", d.nr);
  }
  if (d.file == PAV_BAD_FILE)
    stop("writes a missing destination");
  const unsigned bytes = type_bytes(d.type);
  memcpy(locate(d, lane(ch), bytes, true, true), &bits, bytes);
}

// Converts a result to the destination's type with saturation and the current rounding, stores it
// and returns the stored bits. alu() derives the flag from those bits, so a conditional modifier
// sees the value after conversion. The bits come back even when the write mask dropped them.
uint64_t machine::write(unsigned ch, const num &v) {
  const pav_vec4_dst &d = cur->dst;
  if (d.file == PAV_ARCHITECTURE_REGISTER_FILE && d.nr == PAV_ARF_ACCUMULATOR) {
    // The accumulator keeps the whole integer result.
    if (v.is_float)
      stop("a float accumulator is not modelled");
    write_raw(d, ch, uint64_t(v.i));
    return uint64_t(v.i);
  }
  const uint64_t bits = to_bits(v, cur->dst.type, cur->saturate, rtz);
  write_raw(cur->dst, ch, bits);
  return bits;
}

// Reads one dword of a register counted from its start, ignoring region strides and swizzles, as
// message payloads are laid out. The read is strict, so a virtual register used as a header must
// have that dword written. reg_delta steps to the following registers.
uint32_t machine::reg_dword(const pav_vec4_operand &r, unsigned dword, unsigned reg_delta) {
  uint32_t v;
  memcpy(&v, locate(with_offset(r, 32 * reg_delta), dword, 4, false, true, true), 4);
  return v;
}

// The counterpart of reg_dword. It takes no notice of the write mask, the execution mask or the
// predicate, so the caller decides whether the store should happen.
void machine::set_reg_dword(const pav_vec4_operand &r, unsigned dword, uint32_t value,
                            unsigned reg_delta) {
  memcpy(locate(with_offset(r, 32 * reg_delta), dword, 4, true, true, true), &value, 4);
}

// ---- Channels ------------------------------------------------------------------------------

bool machine::predicate(unsigned ch) const {
  const unsigned h = ch / 4;
  bool v;
  // Mode 1 takes the channel's own flag. Modes 2 to 5 replicate x, y, z or w over the half: mode 3
  // on channel 6 reads bit 4 + 3 - 2 = 5, the second half's y. Mode 6 asks whether one of the
  // half's four flags is set, mode 7 whether all four are. The inversion below applies to the
  // outcome, but mode 0 returns before it.
  switch (cur->predicate) {
  case 0: return true;
  case 1: v = flag_bit(ch); break;
  case 2: case 3: case 4: case 5: v = flag_bit(4 * h + cur->predicate - 2u); break;
  case 6: v = ((st.flags[cur->flag_subreg & 3] >> (4 * h)) & 0xf) != 0; break;
  case 7: v = ((st.flags[cur->flag_subreg & 3] >> (4 * h)) & 0xf) == 0xf; break;
  default: v = false; break;
  }
  return cur->predicate_inverse ? !v : v;
}

// The instruction's channels: both halves at execution size 8, one (its group) at 4.
uint8_t machine::channels() const {
  if (cur->exec_size == 8 && cur->group == 0)
    return 0xff;
  if (cur->exec_size == 4 && (cur->group == 0 || cur->group == 4))
    return uint8_t(0xf << cur->group);
  fail("execution size %u with group %u is not modelled", unsigned(cur->exec_size),
       unsigned(cur->group));
}

// Says whether a channel executes, and through strict whether it does so as an active one. An
// inactive channel still runs under no_mask, but then its reads of unwritten registers are
// tolerated. strict is set even when the result is false. The caller checks channels() separately.
bool machine::enabled(unsigned ch, bool *strict) const {
  *strict = (active >> ch) & 1;
  if (!*strict && !cur->no_mask)
    return false;
  return predicate(ch);
}

// Messages work on a whole half, so one enabled channel out of its four is enough to make the half
// take part.
bool machine::half_enabled(unsigned h) const {
  for (unsigned ch = 4 * h; ch < 4 * h + 4; ch++) {
    bool strict;
    if ((channels() >> ch & 1) && enabled(ch, &strict))
      return true;
  }
  return false;
}

// ---- Execution -----------------------------------------------------------------------------

void machine::start() {
  prescan();
  active = cfg.exec_mask;
  pc = 0;
}

// Returning false moves pc past the barrier first, so the next call does not meet it again. A
// program may finish through a message that ends the thread or by running off its last
// instruction; both return true. Steps are counted before execution, barriers included, so an
// endless loop ends in a stop.
bool machine::run() {
  while (pc < prog.insns.size()) {
    if (++*steps > cfg.max_steps)
      stop("the step limit of %llu is reached", (unsigned long long)cfg.max_steps);
    cur = prog.insns[pc];
    if (cur->opcode == PAV_OPCODE_BARRIER) {
      pc++;
      return false;
    }
    step();
    if (st.ended)
      return true;
  }
  cur = nullptr;
  return true;
}

// Executes one instruction and advances pc. Flow instructions return early because they set pc
// themselves; the other cases must break, not return, or the same instruction would run again.
void machine::step() {
  const unsigned op = cur->opcode;
  switch (op) {
  case PAV_OPCODE_IF: case PAV_OPCODE_ELSE: case PAV_OPCODE_ENDIF: case PAV_OPCODE_DO:
  case PAV_OPCODE_WHILE: case PAV_OPCODE_BREAK: case PAV_OPCODE_CONTINUE:
    flow();
    return;
  case PAV_OPCODE_NOP:
    break;
  case PAV_OPCODE_FLOAT_CONTROL_MODE: {
    // The rounding field (0x30): nearest even or toward zero; denormals are always kept.
    const uint32_t mode = cur->src[0].ud, mask = cur->src[1].ud;
    if (mask & PAV_FLOAT_MODE_ROUNDING) {
      const uint32_t field = mode & PAV_FLOAT_MODE_ROUNDING;
      if (field != 0 && field != PAV_FLOAT_MODE_RTZ)
        stop("directed rounding modes are not modelled");
      rtz = field == PAV_FLOAT_MODE_RTZ;
    }
    break;
  }
  case PAV_OPCODE_UNDEF:
    // Calls locate() as a write and ignores the pointer. The contents stay as they are, but the
    // bytes now count as written, so later strict reads of an undefined value pass.
    for (unsigned ch = 0; ch < 8; ch++)
      if ((channels() >> ch & 1) && (cur->dst.writemask >> (ch % 4) & 1))
        locate(cur->dst, lane(ch), type_bytes(cur->dst.type), true, true);
    break;
  case PAV_OPCODE_FIND_LIVE_CHANNEL: {
    unsigned first = 0;
    // Uses the active mask without the predicate, and the result goes to the instruction's
    // channels whether they are active or not. Mask 0x30 gives 4; with no active channel the
    // search ends at 8, which the masking below turns into 0.
    while (first < 8 && !((active >> first) & 1))
      first++;
    for (unsigned ch = 0; ch < 8; ch++)
      if (channels() >> ch & 1)
        write_raw(cur->dst, ch, first & 7);
    break;
  }
  case PAV_OPCODE_BROADCAST: {
    // The index comes from channel 0 for all destinations and wraps at 8. Since the value is read
    // strictly, the channel it names must have been written. The value is fetched before the
    // writes, so the destination may overlap the source.
    const uint32_t index = uint32_t(read_raw(cur->src[1], 0, true)) & 7;
    const uint64_t value = read_raw(cur->src[0], index, true);
    for (unsigned ch = 0; ch < 8; ch++) {
      bool strict;
      if ((channels() >> ch & 1) && enabled(ch, &strict))
        write_raw(cur->dst, ch, value);
    }
    break;
  }
  case PAV_OPCODE_UNPACK_FLAGS_SIMD4X2: {
    // The four flag bits of each half of f0.0 into that half's x component, whatever the
    // execution and write masks.
    const uint8_t f = st.flags[0];
    // Flags 0xa5 put 5 in dword 0 and 10 in dword 4, the x components of the two halves.
    set_reg_dword(cur->dst, 0, f & 0xfu);
    set_reg_dword(cur->dst, 4, (f & 0xf0u) >> 4);
    break;
  }
  case PAV_OPCODE_MOV_BYTES: {
    // The low byte of each 32-bit component, as the source's byte type (B signed, UB not),
    // converted to the destination's type.
    pav_vec4_src s = cur->src[0];
    const bool is_signed = s.type == PAV_TYPE_B;
    // Reading as a dword keeps the elements four bytes apart; with the byte type they would be
    // packed one byte apart. A low byte of 0xff then becomes -1 for B and 255 for UB.
    s.type = PAV_TYPE_UD;
    for (unsigned ch = 0; ch < 8; ch++) {
      bool strict;
      if (!(channels() >> ch & 1) || !enabled(ch, &strict))
        continue;
      const uint64_t raw = read_raw(s, ch, strict);
      write(ch, inum(is_signed ? int64_t(int8_t(raw)) : int64_t(uint8_t(raw))));
    }
    break;
  }
  case PAV_OPCODE_PACK_BYTES: {
    // The low bytes of the four components of each half, into the first written dword.
    unsigned c = 0;
    while (c < 4 && !(cur->dst.writemask >> c & 1))
      c++;
    for (unsigned h = 0; h < 2; h++) {
      if (!half_enabled(h))
        continue;
      uint32_t packed = 0;
      // x lands in the lowest byte: components 0x11, 0x22, 0x33 and 0x44 pack to 0x44332211. All
      // four are read strictly, even if just one channel of the half is enabled.
      for (unsigned k = 0; k < 4; k++)
        packed |= uint32_t(read_raw(cur->src[0], 4 * h + k, true) & 0xff) << (8 * k);
      memcpy(locate(cur->dst, 4 * h + (c & 3), 4, true, true), &packed, 4);
    }
    break;
  }
  case PAV_OPCODE_ZERO_OOB_PUSH_REGS: {
    std::string why;
    if (!vec4_interp_zero_oob_push_regs(*cur, cfg, prog.allocated, st.grf, &why))
      stop("%s", why.c_str());
    break;
  }
  default:
    // Order matters here: plain and math opcodes go to alu(), then header_op() may claim the
    // instruction, and what it declines goes to message(), which stops on an opcode it does not
    // know.
    if (op < PAV_NUM_NATIVE_OPCODES || op == PAV_OPCODE_UNPACK_UNIFORM ||
        op == PAV_OPCODE_MOV_FOR_SCRATCH || pav_insn_is_math(cur) || op == PAV_OPCODE_POW ||
        op == PAV_OPCODE_INT_QUOT || op == PAV_OPCODE_INT_REM)
      alu();
    else if (!header_op())
      message();
    break;
  }
  pc++;
}

// Runs structured flow by keeping a mask and a stack of frames. When the mask becomes empty it
// jumps by the match table instead of stepping through instructions that would do nothing. Paths
// that jump return before the increment at the end.
void machine::flow() {
  const unsigned op = cur->opcode;
  // Collects the active channels that take the branch. With real sources the if compares them
  // itself through its conditional modifier; with a missing or null first source it follows the
  // predicate.
  auto cond_mask = [&]() {
    uint8_t m = 0;
    const bool compares = cur->src[0].file != PAV_BAD_FILE &&
                          !(cur->src[0].file == PAV_ARCHITECTURE_REGISTER_FILE &&
                            cur->src[0].nr == PAV_ARF_NULL);
    for (unsigned ch = 0; ch < 8; ch++) {
      if (!((active >> ch) & 1))
        continue;
      const bool t = compares ? compare(read(0, ch, true), read(1, ch, true), cur->cond_mod)
                              : predicate(ch);
      m |= uint8_t(t << ch);
    }
    return m;
  };
  // Channels leaving a loop (break) or its iteration (continue) stay out of the ifs within it.
  auto leave = [&](uint8_t gone) {
    // Strips the leaving channels from the ifs between here and the loop, then returns the loop's
    // frame index. Without this, an endif or else inside the loop would switch them on again. The
    // loop's own frame is left alone, since its outer mask must restore them after the loop.
    for (size_t f = frames.size(); f-- > 0;) {
      if (frames[f].loop)
        return f;
      frames[f].outer &= uint8_t(~gone);
      frames[f].other &= uint8_t(~gone);
    }
    stop("break or continue outside a loop");
  };
  switch (op) {
  case PAV_OPCODE_IF: {
    const uint8_t taken = cond_mask();
    // The frame is pushed even when no channel takes the branch, because the else or endif jumped
    // to expects to find it on the stack.
    frames.push_back({false, active, uint8_t(active & ~taken), 0, 0, pc});
    active = taken;
    if (!active) {
      pc = match[pc];
      return; // the else or endif runs next
    }
    break;
  }
  case PAV_OPCODE_ELSE: {
    frame &f = frames.back();
    active = f.other;
    // Cleared so that coming back to this else, as a break inside its body may do, finds nothing
    // to run and goes on to the endif.
    f.other = 0;
    if (!active) {
      pc = match[pc];
      return;
    }
    break;
  }
  case PAV_OPCODE_ENDIF:
    // Not the union of the two branches: outer has already lost the channels that broke or
    // continued inside them, so those stay off.
    active = frames.back().outer;
    frames.pop_back();
    break;
  case PAV_OPCODE_DO:
    frames.push_back({true, active, 0, 0, 0, pc});
    break;
  case PAV_OPCODE_BREAK:
  case PAV_OPCODE_CONTINUE: {
    uint8_t gone = 0;
    for (unsigned ch = 0; ch < 8; ch++)
      if ((active >> ch & 1) && predicate(ch))
        gone |= uint8_t(1u << ch);
    const size_t loop = leave(gone);
    if (op == PAV_OPCODE_BREAK)
      frames[loop].broke |= gone;
    else
      frames[loop].conted |= gone;
    active &= uint8_t(~gone);
    if (!active) {
      // No active channel is left, but some may be parked in the saved masks of the enclosing ifs.
      // Suppose 0xff enters the loop, 0x0f takes an if and breaks: outer is then 0xf0, so
      // execution must go to that if's else or endif to pick those channels up.
      uint8_t staying = 0;
      for (size_t f = loop + 1; f < frames.size(); f++)
        staying |= frames[f].outer | frames[f].other;
      if (!staying) {
        // Nothing is left in this iteration: on to the loop's while.
        frames.resize(loop + 1);
        pc = match[frames[loop].start];
        return;
      }
      // Channels that did not take the enclosing if are still in the iteration: on to its
      // else (which finds nothing to do once it ran) or endif.
      pc = match[frames.back().start];
      return;
    }
    break;
  }
  case PAV_OPCODE_WHILE: {
    frame &f = frames.back();
    if (!f.loop)
      stop("while closes an if");
    // Channels that continued rejoin before the condition is tested, so they take part in the
    // decision to go round again. The set is emptied for the next iteration.
    active |= f.conted;
    f.conted = 0;
    uint8_t again = 0;
    for (unsigned ch = 0; ch < 8; ch++)
      if ((active >> ch & 1) && predicate(ch))
        again |= uint8_t(1u << ch);
    if (again) {
      active = again;
      // Resumes after the do, not at it; running the do again would push a second frame for the
      // same loop. Channels whose predicate fails drop out of the mask and wait for the exit.
      pc = f.start + 1;
      return;
    }
    // Brings back the mask from before the loop, including the channels that broke or failed the
    // condition in earlier iterations.
    active = f.outer;
    frames.pop_back();
    break;
  }
  default:
    break;
  }
  pc++;
}

// Runs an instruction in two passes: the first works out a value per channel, the second stores
// values and flags. The kind array remembers which channels have a result, so disabled ones are
// left alone in the second pass.
void machine::alu() {
  const unsigned op = cur->opcode;
  const bool sel = op == PAV_OPCODE_SEL;
  if (sel && cur->predicate && cur->cond_mod)
    stop("sel with both a predicate and a conditional modifier");
  if (cur->cond_mod == PAV_CONDITIONAL_R || cur->cond_mod == PAV_CONDITIONAL_O)
    stop("conditional modifiers .r and .o are not modelled");
  const uint8_t chans = channels();
  // Every channel reads its sources before any channel writes: an instruction that reads
  // other channels of its own destination sees their old values, as the hardware does.
  enum { NONE, VALUE, COMPARE } kind[8] = {};
  num result[8];
  bool truth[8] = {}, written[8] = {};
  for (unsigned ch = 0; ch < 8; ch++) {
    if (!(chans >> ch & 1))
      continue;
    bool strict;
    if (sel && cur->predicate) {
      // enabled() is not used here, since it would drop the channels whose predicate is false. For
      // sel those channels still write; they take source 1 instead of source 0.
      strict = (active >> ch) & 1;
      if (!strict && !cur->no_mask)
        continue;
      result[ch] = read(predicate(ch) ? 0 : 1, ch, strict);
      kind[ch] = VALUE;
      continue;
    }
    if (!enabled(ch, &strict))
      continue;
    // The write mask disables a channel: it writes neither its element nor its flag.
    written[ch] = cur->dst.writemask >> (ch % 4) & 1;
    if (op == PAV_OPCODE_CMP) {
      truth[ch] = compare(read(0, ch, strict), read(1, ch, strict), cur->cond_mod);
      kind[ch] = COMPARE;
      continue;
    }
    if (sel && cur->cond_mod)
      result[ch] = select_minmax(read(0, ch, strict), read(1, ch, strict), cur->cond_mod);
    else if (sel)
      stop("sel without a predicate or a conditional modifier");
    else
      result[ch] = compute(op, ch, strict);
    kind[ch] = VALUE;
  }
  for (unsigned ch = 0; ch < 8; ch++) {
    if (kind[ch] == COMPARE) {
      // A true comparison writes all ones and a false one zero. write_raw is used so that no
      // conversion or saturation touches the pattern.
      write_raw(cur->dst, ch, truth[ch] ? ~0ull : 0);
      if (written[ch])
        set_flag(ch, truth[ch]);
    } else if (kind[ch] == VALUE) {
      const uint64_t bits = write(ch, result[ch]);
      // sel is excluded because its conditional modifier chooses between minimum and maximum and
      // leaves the flag as it was.
      if (cur->cond_mod && !sel && written[ch])
        set_flag(ch, cond_flag_of_written(bits, cur->dst.type, cur->cond_mod));
    }
  }
}

// Returns one channel's result as a wide number; write() narrows it to the destination's type
// later. Operands are read through src, so modifiers and conversion have been applied. Some
// opcodes also update the channel's accumulator as a side effect.
num machine::compute(unsigned op, unsigned ch, bool strict) {
  auto src = [&](unsigned n) { return read(n, ch, strict); };
  bool any_float = false, any_df = false;
  // Looks at all the present sources, not just the first: one float operand makes add, mul and mad
  // work in floating point, and one double keeps their results unrounded.
  for (const pav_vec4_src &s : cur->src) {
    if (s.file == PAV_BAD_FILE)
      continue;
    any_float |= type_is_float(s.type);
    any_df |= s.type == PAV_TYPE_DF;
  }
  // Single-precision work is rounded to single precision before it is converted.
  auto fres = [&](double d) {
    if (any_df)
      return fnum(d);
    return fnum(double(rtz ? util_soft_f64_to_f32_rtz(d) : float(d)));
  };
  auto logic = [&](unsigned n) {
    const pav_vec4_src &s = cur->src[n];
    if (s.negate || s.abs)
      stop("source modifiers on a logic operand mean nothing before generation 8");
    num v = src(n);
    if (v.is_float)
      stop("logic instruction on a float operand");
    return v;
  };
  // Signedness matters for the upper half. 0xffffffff x 2 is 0x1fffffffe when unsigned but -2 when
  // signed. The casts to 32 bits drop whatever the widened operands carry above.
  auto product = [&](const num &a, const num &b) {
    // The full 64-bit product of two 32-bit integers, signed by the first source's type.
    if (type_is_signed(cur->src[0].type))
      return int64_t(int32_t(a.i)) * int64_t(int32_t(b.i));
    return int64_t(uint64_t(uint32_t(a.i)) * uint64_t(uint32_t(b.i)));
  };
  auto keep_acc = [&](int64_t v) {
    st.acc[ch] = v;
    st.acc_written[ch] = true;
  };
  switch (op) {
  case PAV_OPCODE_MOV:
  case PAV_OPCODE_UNPACK_UNIFORM:
  case PAV_OPCODE_MOV_FOR_SCRATCH:
    return src(0);
  case PAV_OPCODE_NOT: return inum(~logic(0).i);
  case PAV_OPCODE_AND: return inum(logic(0).i & logic(1).i);
  case PAV_OPCODE_OR: return inum(logic(0).i | logic(1).i);
  case PAV_OPCODE_XOR: return inum(logic(0).i ^ logic(1).i);
  case PAV_OPCODE_SHL:
  case PAV_OPCODE_SHR:
  case PAV_OPCODE_ASR: {
    const num a = src(0), b = src(1);
    if (a.is_float || b.is_float)
      stop("shift of a float operand");
    const unsigned ta = cur->src[0].type;
    // Only the low five bits count, so a shift by 33 shifts by 1. Types below 32 bits are treated
    // as 32-bit values.
    const unsigned count = unsigned(b.i) & 31;
    const unsigned bytes = type_bytes(ta) < 4 ? 4 : type_bytes(ta);
    if (bytes == 8)
      stop("64-bit shifts are not modelled");
    if (op == PAV_OPCODE_SHL)
      return inum(int64_t(uint64_t(a.i) << count));
    // The mask removes the sign extension that the widened operand carries: -8 shifted right by 1
    // gives 0x7ffffffc here, while the arithmetic shift below gives -4.
    if (op == PAV_OPCODE_SHR)
      return inum(int64_t((uint64_t(a.i) & type_mask(bytes)) >> count));
    return inum(a.i >> count);
  }
  case PAV_OPCODE_ADD: {
    const num a = src(0), b = src(1);
    if (any_float)
      return fres(as_f(a) + as_f(b));
    // Added as unsigned values so that wrap-around is well defined in C++.
    return inum(int64_t(uint64_t(a.i) + uint64_t(b.i)));
  }
  case PAV_OPCODE_MUL: {
    const num a = src(0), b = src(1);
    if (any_float) {
      if (cur->writes_accumulator)
        stop("a float accumulator is not modelled");
      return fres(as_f(a) * as_f(b));
    }
    // Below generation 8 the multiplier takes 16 bits of one 32-bit operand (source 1 from
    // generation 7, source 0 before); only the accumulator's mul/mach pair is exact.
    const bool to_acc = cur->dst.file == PAV_ARCHITECTURE_REGISTER_FILE &&
                        cur->dst.nr == PAV_ARF_ACCUMULATOR;
    num x = a, y = b;
    if (cfg.verx10 < 80 && !to_acc && type_bytes(cur->src[0].type) == 4 &&
        type_bytes(cur->src[1].type) == 4) {
      // On generation 7, 3 x 0x10002 therefore gives 6, because source 1 is cut to 2. A signed
      // narrow operand is sign-extended from 16 bits: 0x8001 becomes -32767. If either source is
      // narrower than 32 bits, nothing is cut.
      num &narrow = cfg.verx10 >= 70 ? y : x;
      const pav_vec4_src &ns = cfg.verx10 >= 70 ? cur->src[1] : cur->src[0];
      narrow.i = type_is_signed(ns.type) ? int64_t(int16_t(narrow.i)) : int64_t(uint16_t(narrow.i));
    }
    const int64_t p = product(x, y);
    if (cur->writes_accumulator)
      keep_acc(p);
    return inum(p);
  }
  case PAV_OPCODE_MACH: {
    const num a = src(0), b = src(1);
    if (any_float)
      stop("mach of float operands");
    const int64_t p = product(a, b);
    // The low half goes to the accumulator and the high half is the result: 0x10000 x 0x10000
    // leaves 0 in the accumulator and returns 1. The product is computed afresh from the full
    // operands, so it does not depend on what an earlier mul left there.
    keep_acc(int64_t(uint32_t(p)));
    return inum(type_is_signed(cur->src[0].type) ? p >> 32 : int64_t(uint64_t(p) >> 32));
  }
  case PAV_OPCODE_MAC: {
    if (!st.acc_written[ch])
      stop("mac reads the accumulator of channel %u, which nothing wrote", ch);
    const num a = src(0), b = src(1);
    if (any_float)
      stop("a float accumulator is not modelled");
    // Adds the full product to the accumulator's 64-bit content. The accumulator itself changes
    // only if the instruction is marked as writing it.
    const int64_t r = st.acc[ch] + product(a, b);
    if (cur->writes_accumulator)
      keep_acc(r);
    return inum(r);
  }
  case PAV_OPCODE_ADDC:
  case PAV_OPCODE_SUBB: {
    const uint64_t a = uint32_t(src(0).i), b = uint32_t(src(1).i);
    if (op == PAV_OPCODE_ADDC) {
      // The carry or borrow goes to the accumulator and the wrapped result to the destination.
      // 0xffffffff + 1 gives 0 with carry 1; 0 - 1 gives 0xffffffff with borrow 1.
      keep_acc(int64_t((a + b) >> 32));
      return inum(int64_t(uint32_t(a + b)));
    }
    keep_acc(a < b ? 1 : 0);
    return inum(int64_t(uint32_t(a - b)));
  }
  // Measured from the floor, so the result is not negative for negative input: -0.25 gives 0.75.
  case PAV_OPCODE_FRC: { const double x = as_f(src(0)); return fres(x - std::floor(x)); }
  case PAV_OPCODE_RNDD: return fres(std::floor(as_f(src(0))));
  // Follows the host's rounding mode; under the default one, ties go to the even value, so 2.5
  // gives 2.
  case PAV_OPCODE_RNDE: return fres(std::nearbyint(as_f(src(0))));
  case PAV_OPCODE_RNDZ: return fres(std::trunc(as_f(src(0))));
  case PAV_OPCODE_MAD: {
    // dst = src0 + src1 x src2, fused.
    return mad(src(0), src(1), src(2), any_float, any_df, rtz);
  }
  case PAV_OPCODE_LRP: {
    // dst = src0 x src1 + (1 - src0) x src2.
    const double a = as_f(src(0)), y = as_f(src(1)), x = as_f(src(2));
    return fres(a * y + (1.0 - a) * x);
  }
  case PAV_OPCODE_DP4:
  case PAV_OPCODE_DPH:
  case PAV_OPCODE_DP3:
  case PAV_OPCODE_DP2: {
    // The half's components, each product and sum rounded to single precision.
    const unsigned h = ch / 4;
    const unsigned n = op == PAV_OPCODE_DP4 ? 4 : op == PAV_OPCODE_DP2 ? 2 : 3;
    float sum = 0;
    // Reads all the components of the half, whichever channel asks, so each enabled channel of a
    // half gets the same sum. This is one of the cases that need the two passes in alu().
    for (unsigned k = 0; k < n; k++)
      sum = float(double(sum) + double(float(as_f(read(0, 4 * h + k, strict)) *
                                              as_f(read(1, 4 * h + k, strict)))));
    // The homogeneous form takes the first operand's w as 1, so source 1's w is added without a
    // product.
    if (op == PAV_OPCODE_DPH)
      sum = float(double(sum) + as_f(read(1, 4 * h + 3, strict)));
    return fnum(sum);
  }
  case PAV_OPCODE_BFREV: case PAV_OPCODE_BFE: case PAV_OPCODE_BFI1: case PAV_OPCODE_BFI2:
  case PAV_OPCODE_LZD: case PAV_OPCODE_FBH: case PAV_OPCODE_FBL: case PAV_OPCODE_CBIT:
    return bit_op(op, src, cur->src[0].type, cur->src[2].type);
  case PAV_OPCODE_F32TO16: {
    const float f = float(as_f(src(0)));
    return inum(rtz ? util_f32_to_f16_rtz(f) : util_f32_to_f16(f));
  }
  case PAV_OPCODE_F16TO32:
    return fnum(util_f16_to_f32(uint16_t(as_i(src(0)))));
  case PAV_OPCODE_RCP: case PAV_OPCODE_RSQ: case PAV_OPCODE_SQRT: case PAV_OPCODE_EXP2:
  case PAV_OPCODE_LOG2: case PAV_OPCODE_SIN: case PAV_OPCODE_COS:
    return fres(math(op, as_f(src(0)), 0));
  case PAV_OPCODE_POW:
    return fres(math(op, as_f(src(0)), as_f(src(1))));
  case PAV_OPCODE_INT_QUOT:
  case PAV_OPCODE_INT_REM: {
    const num a = src(0), b = src(1);
    if (a.is_float || b.is_float)
      stop("integer division of a float operand");
    if (b.i == 0)
      stop("channel %u divides by zero", ch);
    // Signed division truncates toward zero as in C++: -7 by 2 gives -3, remainder -1. Working in
    // 64 bits keeps the smallest 32-bit value divided by -1 from overflowing. The unsigned path
    // cuts both operands to 32 bits first.
    if (type_is_signed(cur->src[0].type))
      return inum(op == PAV_OPCODE_INT_QUOT ? a.i / b.i : a.i % b.i);
    const uint64_t x = uint32_t(a.i), y = uint32_t(b.i);
    return inum(int64_t(op == PAV_OPCODE_INT_QUOT ? x / y : x % y));
  }
  default:
    stop("the opcode is not modelled");
  }
}

// ---- Messages ------------------------------------------------------------------------------

void machine::urb_write(const pav_vec4_operand &header, const pav_vec4_operand &data,
                        unsigned data_regs, uint32_t flags, uint32_t offset, unsigned offset_unit) {
  // An OWord write stores one 16-byte oword a half, its offsets counting owords.
  if (flags & PAV_URB_WRITE_OWORD)
    offset_unit = 16;
  for (unsigned h = 0; h < 2; h++) {
    if (!half_enabled(h))
      continue;
    const uint32_t handle = reg_dword(header, h);
    uint32_t slot = offset;
    if (flags & PAV_URB_WRITE_PER_SLOT_OFFSET)
      slot += reg_dword(header, 3 + h);
    // The first half's mask sits in bits 8 to 11 of dword 5 and the second's in bits 12 to 15. A
    // dword of 0x3100 writes x alone for the first half, and x and y for the second.
    const uint32_t mask = flags & PAV_URB_WRITE_USE_CHANNEL_MASKS
                            ? (reg_dword(header, 5) >> (8 + 4 * h)) & 0xf
                            : 0xf;
    std::vector<uint8_t> &entry = (*mem.urb)[handle];
    st.urb_header_dword2[handle] = reg_dword(header, 2);
    for (unsigned k = 0; k < data_regs; k++) {
      // Each data register brings 16 bytes per half. With 32-byte units, offset 2 puts register 0
      // at byte 64 and register 1 at byte 80; with 16-byte units offset 2 begins at byte 32.
      const size_t at = size_t(slot) * offset_unit + size_t(k) * 16;
      // Entries grow on demand and the gap is filled with zeros, so a later read of a skipped
      // position returns 0 instead of stopping.
      if (entry.size() < at + 16)
        entry.resize(at + 16);
      for (unsigned c = 0; c < 4; c++)
        if (mask >> c & 1) {
          const uint32_t v = reg_dword(data, 4 * h + c, k);
          memcpy(entry.data() + at + 4 * c, &v, 4);
        }
    }
  }
  // Ends the thread whether or not a half was enabled.
  if (flags & PAV_URB_WRITE_EOT)
    st.ended = true;
}

std::vector<uint32_t> machine::header_dwords(const pav_vec4_operand &header) {
  std::vector<uint32_t> dwords(8);
  for (unsigned d = 0; d < 8; d++)
    dwords[d] = reg_dword(header, d);
  return dwords;
}

void machine::ff_sync() {
  // Absent sources count as 0, immediates give their value.
  auto value = [&](const pav_vec4_src &s) {
    return s.file == PAV_BAD_FILE ? 0u : s.file == PAV_IMMEDIATE_VALUE ? s.ud : reg_dword(s, 0);
  };
  const pav_vec4_operand header = message_reg(0);
  set_reg_dword(header, 0, value(cur->src[1]));
  set_reg_dword(header, 1, value(cur->src[0]));
  // The header is recorded with the values that were sent, before its first dword is replaced by
  // the new handle.
  st.ff_sync_headers.push_back(header_dwords(header));
  const uint32_t handle = (*mem.next_urb_handle)++;
  set_reg_dword(cur->dst, 0, handle);
  set_reg_dword(header, 0, handle);
  const unsigned file = cur->src[1].file;
  // The source register doubles as an output for the four vertex indices. This has to come last,
  // because its first dword was needed for the header above.
  if (file == PAV_VGRF || file == PAV_GENERAL_REGISTER_FILE)
    for (unsigned d = 0; d < 4; d++)
      set_reg_dword(cur->src[1], d, cfg.streamed_vertex_indices[d]);
}

// Moves 16 bytes per half between registers and the scratch buffer, component by component under
// the execution mask and predicate. The data passes as plain dwords in both directions, so no
// conversion takes place.
void machine::scratch() {
  // Offsets per half: an immediate and the next unit, or dwords 0 and 4 of a register plus one
  // unit; 16-byte units from generation 6, bytes before.
  const bool write_msg = cur->opcode == PAV_OPCODE_GFX4_SCRATCH_WRITE;
  const pav_vec4_src &off = cur->src[write_msg ? 1 : 0];
  const unsigned unit = cfg.verx10 >= 60 ? 16 : 1, delta = cfg.verx10 >= 60 ? 1 : 16;
  for (unsigned h = 0; h < 2; h++) {
    // From generation 6, offset 4 means bytes 64 and 80 for the two halves. Before that, offset 64
    // gives the same two places, since the unit is a byte and the step 16.
    const uint32_t o = (off.file == PAV_IMMEDIATE_VALUE ? off.ud : uint32_t(read_raw(off, 4 * h, true))) +
                       h * delta;
    const size_t at = size_t(o) * unit;
    // Checked for both halves before their channels are looked at, so scratch space must cover the
    // second half even if it is disabled.
    if (at + 16 > st.scratch.size())
      stop("scratch bytes %zu to %zu lie outside the %zu given", at, at + 16, st.scratch.size());
    for (unsigned c = 0; c < 4; c++) {
      const unsigned ch = 4 * h + c;
      bool strict;
      if (!(channels() >> ch & 1) || !enabled(ch, &strict))
        continue;
      if (write_msg) {
        // The destination's write mask enables the components written.
        if (!(cur->dst.writemask >> c & 1))
          continue;
        pav_vec4_src data = cur->src[0];
        data.swizzle = PAV_SWIZZLE_XYZW;
        const uint32_t v = uint32_t(read_raw(data, ch, strict));
        memcpy(st.scratch.data() + at + 4 * c, &v, 4);
      } else {
        uint32_t v;
        memcpy(&v, st.scratch.data() + at + 4 * c, 4);
        pav_vec4_dst d = cur->dst;
        d.type = PAV_TYPE_UD;
        // On a read, the four components are written whatever the instruction's own mask says,
        // unlike the write path above, which honours it.
        d.writemask = PAV_WRITEMASK_XYZW;
        write_raw(d, ch, v);
      }
    }
  }
}

// Loads one 16-byte row of a constant buffer per enabled half. The surface index is shared by the
// halves and read from channel 0, while the offset is the half's own. All four components are
// written as raw dwords.
void machine::pull_constants() {
  const bool gfx7 = cur->opcode == PAV_OPCODE_PULL_CONSTANT_LOAD_GFX7;
  const pav_vec4_src &surface = cur->src[0];
  const uint32_t index = surface.file == PAV_IMMEDIATE_VALUE ? surface.ud
                                                             : uint32_t(read_raw(surface, 0, true));
  auto buffer = cfg.pull_constants.find(index);
  if (buffer == cfg.pull_constants.end())
    stop("no constant buffer at surface %u", index);
  for (unsigned h = 0; h < 2; h++) {
    if (!half_enabled(h))
      continue;
    size_t at;
    if (gfx7) {
      // The sampler's ld of a raw buffer: one byte offset per half, of a 16-byte row.
      at = size_t(reg_dword(cur->src[1], 4 * h) & ~15u);
    } else {
      const pav_vec4_src &o = cur->src[1];
      const uint32_t bytes = o.file == PAV_IMMEDIATE_VALUE ? o.ud : uint32_t(read_raw(o, 4 * h, true));
      // Generation 6 rounds down to a row as well; earlier ones take the byte offset as it stands.
      at = cfg.verx10 >= 60 ? size_t(bytes >> 4) * 16 : bytes;
    }
    if (at + 16 > buffer->second.size())
      stop("constant-buffer bytes %zu to %zu lie outside surface %u", at, at + 16, index);
    for (unsigned c = 0; c < 4; c++) {
      uint32_t v;
      memcpy(&v, buffer->second.data() + at + 4 * c, 4);
      pav_vec4_dst d = cur->dst;
      d.type = PAV_TYPE_UD;
      d.writemask = PAV_WRITEMASK_XYZW;
      write_raw(d, 4 * h + c, v);
    }
  }
}

// Raw reads, writes and atomics on a shared buffer, one address per half. The halves run in order
// on the same memory, so the second sees what the first did: both adding 1 to a dword of 5 get
// back 5 and 6, and leave 7.
void machine::untyped() {
  const unsigned op = cur->opcode;
  const pav_vec4_src &surface = cur->src[1];
  // A surface index in a register is read from channel 0: the builders make it uniform first.
  const uint32_t index =
    surface.file == PAV_IMMEDIATE_VALUE ? surface.ud : uint32_t(read_raw(surface, 0, true));
  // An index that was not configured creates an empty buffer here, which the size check below then
  // refuses.
  std::vector<uint8_t> &buf = (*mem.surfaces)[index];
  const pav_vec4_operand payload = cur->src[0];
  // Source 2 has two meanings: the operation for an atomic, which touches one dword, and the
  // number of components for a read or write.
  const unsigned channels_n = op == PAV_OPCODE_UNTYPED_ATOMIC ? 1 : cur->src[2].ud;
  if (channels_n < 1 || channels_n > 4)
    stop("%u channels", channels_n);
  // Generation 7 takes writes and atomics in SIMD8 layout: one register per component, each
  // half's value in its x channel; the address registers come first.
  const bool simd8 = cfg.verx10 == 70 && op != PAV_OPCODE_UNTYPED_SURFACE_READ;
  unsigned operands = 0;
  // Increment and decrement need no data, compare-and-write needs two values, and the other
  // operations one.
  if (op == PAV_OPCODE_UNTYPED_ATOMIC)
    operands = cur->src[2].ud == PAV_HW_ATOMIC_INC || cur->src[2].ud == PAV_HW_ATOMIC_DEC ? 0
               : cur->src[2].ud == PAV_HW_ATOMIC_CMPWR                                  ? 2
                                                                                         : 1;
  const unsigned data_regs = op == PAV_OPCODE_UNTYPED_SURFACE_WRITE ? (simd8 ? channels_n : 1)
                             : operands ? (simd8 ? operands : 1)
                                        : 0;
  if (cur->mlen <= data_regs)
    stop("a message of %u registers with %u data registers", unsigned(cur->mlen), data_regs);
  // What the message length leaves after the data is address. A SIMD8 write of three components
  // with a length of 4 has one address register and data in registers 1 to 3; component y of the
  // second half is then dword 4 of register 2.
  const unsigned address_regs = cur->mlen - data_regs;
  auto data_dword = [&](unsigned h, unsigned c) {
    return simd8 ? reg_dword(payload, 4 * h, address_regs + c)
                 : reg_dword(payload, 4 * h + c, address_regs);
  };
  for (unsigned h = 0; h < 2; h++) {
    if (!half_enabled(h))
      continue;
    const uint32_t addr = reg_dword(payload, 4 * h);
    // Widened before the sum, so an address near the top of the 32-bit range cannot wrap round and
    // pass.
    if (size_t(addr) + 4 * channels_n > buf.size())
      stop("surface %u bytes %u to %u lie outside the buffer", index, addr, addr + 4 * channels_n);
    uint8_t *p = buf.data() + addr;
    auto out = [&](unsigned c, uint32_t v) {
      pav_vec4_dst d = cur->dst;
      d.type = PAV_TYPE_UD;
      write_raw(d, 4 * h + c, v);
    };
    if (op == PAV_OPCODE_UNTYPED_SURFACE_READ) {
      for (unsigned c = 0; c < channels_n; c++) {
        uint32_t v;
        memcpy(&v, p + 4 * c, 4);
        out(c, v);
      }
    } else if (op == PAV_OPCODE_UNTYPED_SURFACE_WRITE) {
      for (unsigned c = 0; c < channels_n; c++) {
        const uint32_t v = data_dword(h, c);
        memcpy(p + 4 * c, &v, 4);
      }
    } else {
      uint32_t old;
      memcpy(&old, p, 4);
      const uint32_t a = operands >= 1 ? data_dword(h, 0) : 0;
      const uint32_t b = operands >= 2 ? data_dword(h, 1) : 0;
      uint32_t v;
      switch (cur->src[2].ud) {
      case PAV_HW_ATOMIC_INC: v = old + 1; break;
      case PAV_HW_ATOMIC_DEC: v = old - 1; break;
      case PAV_HW_ATOMIC_MOV: v = a; break;
      case PAV_HW_ATOMIC_ADD: v = old + a; break;
      case PAV_HW_ATOMIC_IMIN: v = int32_t(a) < int32_t(old) ? a : old; break;
      case PAV_HW_ATOMIC_IMAX: v = int32_t(a) > int32_t(old) ? a : old; break;
      case PAV_HW_ATOMIC_UMIN: v = a < old ? a : old; break;
      case PAV_HW_ATOMIC_UMAX: v = a > old ? a : old; break;
      // The first operand is the value compared against and the second the one stored on a match.
      // On a mismatch the old value is written back, which changes nothing.
      case PAV_HW_ATOMIC_CMPWR: v = old == a ? b : old; break;
      case PAV_HW_ATOMIC_AND: v = old & a; break;
      case PAV_HW_ATOMIC_OR: v = old | a; break;
      case PAV_HW_ATOMIC_XOR: v = old ^ a; break;
      default: stop("atomic operation %u is not modelled", cur->src[2].ud);
      }
      memcpy(p, &v, 4);
      // Returns the value from before the operation, in the half's x component.
      if (!(cur->dst.file == PAV_ARCHITECTURE_REGISTER_FILE && cur->dst.nr == PAV_ARF_NULL))
        out(0, old);
    }
  }
}

// A sampler message against the configured textures: the parameters where the translation puts
// them for the message type and generation (coordinates in the first parameter register, the
// comparison reference in x of the second; the lod in x of the second (y after a reference) for
// txl from generation 5, in w before; in w for txf; the sample and control data in x and y of the
// second for the multisample fetch; the size query's level in x, w on generation 4; a gather's
// comparison reference in w and its offsets in x and y of the second with per-message offsets),
// the constant texel offsets and the gathered component from the message's offset word.
void machine::texel_texture() {
  const unsigned op = cur->opcode, ver = cfg.verx10 / 10;
  const pav_vec4_src &surface = cur->src[1];
  const uint32_t index = surface.file == PAV_IMMEDIATE_VALUE ? surface.ud : uint32_t(read_raw(surface, 0, true));
  const auto found = cfg.textures.find(index);
  if (found == cfg.textures.end())
    stop("no texture at surface %u", index);
  const interp_texture &t = found->second;
  const unsigned params = cur->mlen > cur->header_size ? cur->mlen - cur->header_size : 0;
  const bool shadow = cur->shadow_compare;
  // Counts the parameter registers the message must have: none for a sample-count query, two where
  // a reference, a lod, sample data or offsets sit in the second register, otherwise one. Checking
  // here means a short message stops instead of picking up stale register contents.
  const unsigned needed = op == PAV_OPCODE_SAMPLEINFO ? 0
                          : op == PAV_OPCODE_TXF_CMS || op == PAV_OPCODE_TG4_OFFSET ||
                                  (op == PAV_OPCODE_TXL && ver >= 5) || (shadow && op != PAV_OPCODE_TG4_OFFSET)
                            ? 2
                            : 1;
  if (params < needed)
    stop("a sampler message of %u parameter registers, %u expected", params, needed);
  if (op == PAV_OPCODE_TXD)
    stop("gradients are not modelled with texels");
  const pav_vec4_operand first = message_reg(cur->header_size);
  auto to_float = [](uint32_t bits) {
    float f;
    memcpy(&f, &bits, 4);
    return double(f);
  };
  for (unsigned h = 0; h < 2; h++) {
    if (!half_enabled(h))
      continue;
    uint32_t p0[4], p1[4] = {0, 0, 0, 0};
    for (unsigned c = 0; c < 4; c++) {
      p0[c] = needed ? reg_dword(first, 4 * h + c) : 0;
      if (needed > 1)
        p1[c] = reg_dword(first, 4 * h + c, 1);
    }
    fake_tex_lookup q;
    q.coords = t.depth > 1 || t.layers > 1 ? 3 : 2;
    // The offsets are signed 4-bit fields with x highest: bits 8 to 11, then y and z below.
    // Shifting a field to the top and back extends its sign, so 0x1f0 gives x 1, y -1 and z 0.
    for (unsigned k = 0; k < 3; k++)
      q.offset[k] = int64_t(int32_t(((cur->offset >> (8 - 4 * k)) & 0xf) << 28) >> 28);
    // Keeps both readings of the same bits; the kind of lookup decides whether the float or the
    // integer one is meant.
    for (unsigned k = 0; k < 3; k++) {
      q.f[k] = to_float(p0[k]);
      q.i[k] = int32_t(p0[k]);
    }
    q.compare = shadow;
    q.ref = to_float(op == PAV_OPCODE_TG4_OFFSET ? p0[3] : p1[0]);
    switch (op) {
    case PAV_OPCODE_TXL:
      q.kind = FAKE_TEX_SAMPLE;
      q.has_lod = true;
      // With a comparison the reference occupies x of the second register, which pushes the lod to
      // y.
      q.lod = to_float(ver >= 5 ? p1[shadow ? 1 : 0] : p0[3]);
      break;
    case PAV_OPCODE_TXF:
      q.kind = FAKE_TEX_FETCH;
      q.has_lod = true;
      q.lod = double(int32_t(p0[3]));
      break;
    case PAV_OPCODE_TXF_CMS:
      q.kind = FAKE_TEX_FETCH_MS;
      q.sample = p1[0];
      q.mcs = ver >= 7 ? p1[1] : 0;
      break;
    case PAV_OPCODE_TXF_MCS:
      q.kind = FAKE_TEX_FETCH_MCS;
      break;
    case PAV_OPCODE_TXS:
      q.kind = FAKE_TEX_SIZE;
      q.has_lod = true;
      q.lod = double(int32_t(ver == 4 ? p0[3] : p0[0]));
      break;
    case PAV_OPCODE_SAMPLEINFO:
      q.kind = FAKE_TEX_SAMPLES;
      break;
    case PAV_OPCODE_TG4:
    case PAV_OPCODE_TG4_OFFSET:
      q.kind = FAKE_TEX_GATHER;
      q.component = (cur->offset >> 16) & 3;
      // Replaces the constant x and y offsets with those sent per half, which are full 32-bit
      // integers and not 4-bit fields.
      if (op == PAV_OPCODE_TG4_OFFSET)
        for (unsigned k = 0; k < 2; k++)
          q.offset[k] = int32_t(p1[k]);
      break;
    default:
      stop("a sampler message the texel model does not take");
    }
    uint32_t res[4];
    // The lookup does not know which instruction asked, so its error is raised again through
    // stop() to gain the index and opcode name.
    try {
      fake_tex_answer(t, q, res);
    } catch (const interp_stop &e) {
      stop("%s", e.message.c_str());
    }
    pav_vec4_dst d = cur->dst;
    d.writemask = PAV_WRITEMASK_XYZW;
    for (unsigned c = 0; c < 4; c++)
      write_raw(d, 4 * h + c, res[c]);
  }
}

// Without configured textures, answers come from vec4_fake_texel instead of real texels, and each
// request is recorded in tex_requests for the test to inspect. Configured textures switch the
// whole run to texel_texture(), which records no requests.
void machine::texture() {
  if (!cfg.textures.empty()) {
    texel_texture();
    return;
  }
  const unsigned op = cur->opcode;
  auto index_of = [&](const pav_vec4_src &s) {
    return s.file == PAV_IMMEDIATE_VALUE ? s.ud : uint32_t(read_raw(s, 0, true));
  };
  const unsigned params = cur->mlen > cur->header_size ? cur->mlen - cur->header_size : 0;
  if (params < 1)
    stop("a sampler message without parameters");
  const bool integer_coords = op == PAV_OPCODE_TXF || op == PAV_OPCODE_TXF_CMS ||
                              op == PAV_OPCODE_TXF_MCS || op == PAV_OPCODE_TXS ||
                              op == PAV_OPCODE_SAMPLEINFO;
  const pav_vec4_operand first = message_reg(cur->header_size);
  for (unsigned h = 0; h < 2; h++) {
    if (!half_enabled(h))
      continue;
    vec4_tex_request r{};
    r.opcode = op;
    r.surface = index_of(cur->src[1]);
    r.sampler = index_of(cur->src[2]);
    r.half = h;
    uint32_t p[4];
    for (unsigned c = 0; c < 4; c++)
      p[c] = reg_dword(first, 4 * h + c);
    auto as_float = [&](uint32_t bits) {
      float f;
      memcpy(&f, &bits, 4);
      // Fetches and queries carry integers, so their bits are converted by value; the other
      // messages have the bits taken as a float.
      return integer_coords ? float(int32_t(bits)) : f;
    };
    // The parameters by message type: coordinates in x, y, z; the lod, bias or sample in w.
    for (unsigned c = 0; c < 3; c++)
      r.coord[c] = as_float(p[c]);
    switch (op) {
    case PAV_OPCODE_TXL: case PAV_OPCODE_TXB: case PAV_OPCODE_TXF: case PAV_OPCODE_TXF_CMS:
      r.lod = as_float(p[3]);
      break;
    case PAV_OPCODE_TXS: case PAV_OPCODE_SAMPLEINFO:
      r.lod = as_float(p[0]);
      // The level arrived in x, where the loop above also took it for a coordinate, so the
      // coordinates are cleared to keep it from being recorded twice.
      r.coord[0] = r.coord[1] = r.coord[2] = 0;
      break;
    default:
      r.coord[3] = as_float(p[3]);
      break;
    }
    if (cur->shadow_compare) {
      if (params < 2)
        stop("a comparison message without its reference");
      r.shadow_ref = as_float(reg_dword(first, 4 * h, 1));
    }
    st.tex_requests.push_back(r);
    for (unsigned c = 0; c < 4; c++) {
      uint64_t bits;
      if (op == PAV_OPCODE_TXS) {
        const uint32_t lod = uint32_t(r.lod);
        uint32_t v = cfg.texture_size[c];
        // Width and height halve per level and stop at 1: a width of 16 at level 2 is 4, and at
        // level 5 it is 1. The third and fourth values do not shrink.
        if (c < 2)
          v = (v >> lod) ? v >> lod : 1;
        bits = v;
      } else if (op == PAV_OPCODE_SAMPLEINFO) {
        bits = c == 0 ? 1 : 0;
      } else {
        bits = to_bits(fnum(vec4_fake_texel(r, c)), cur->dst.type, cur->saturate, rtz);
      }
      pav_vec4_dst d = cur->dst;
      // The whole vector is returned whatever the instruction's write mask says, as in the texel
      // path.
      d.writemask = PAV_WRITEMASK_XYZW;
      write_raw(d, 4 * h + c, bits);
    }
  }
}

// Dispatches the instructions that talk to shared units. URB messages differ in where header and
// data are, so each case works that out and leaves the store to urb_write. The message length
// counts the header, hence the data size of mlen - 1.
void machine::message() {
  const unsigned op = cur->opcode;
  if (is_tex_opcode(op)) {
    texture();
    return;
  }
  switch (op) {
  case PAV_OPCODE_VS_URB_WRITE: {
    // The header is the payload's first register.
    pav_vec4_operand g0{};
    g0.file = PAV_GENERAL_REGISTER_FILE;
    g0.type = PAV_TYPE_UD;
    urb_write(g0, message_reg(1), cur->mlen - 1u, cur->urb_write_flags, cur->offset);
    break;
  }
  case PAV_OPCODE_GS_URB_WRITE:
    urb_write(message_reg(0), message_reg(1), cur->mlen - 1u, cur->urb_write_flags, cur->offset);
    break;
  case PAV_OPCODE_GS_THREAD_END:
    // The header and flags are saved before the write, so that a test can check the final message
    // itself. The end flag is added here, which makes urb_write set ended.
    st.thread_end_header = header_dwords(message_reg(0));
    st.thread_end_flags = cur->urb_write_flags;
    urb_write(message_reg(0), message_reg(1), cur->mlen - 1u,
              cur->urb_write_flags | PAV_URB_WRITE_EOT, 0);
    break;
  case PAV_OPCODE_GS_URB_WRITE_ALLOCATE:
    urb_write(message_reg(0), message_reg(1), cur->mlen - 1u, cur->urb_write_flags, cur->offset);
    // The write above still used the old handle from the header; the fresh one goes to the
    // destination for messages that follow.
    set_reg_dword(cur->dst, 0, (*mem.next_urb_handle)++);
    break;
  case PAV_OPCODE_FF_SYNC:
    ff_sync();
    break;
  case PAV_OPCODE_TCS_URB_WRITE:
    // Header and data come from ordinary registers instead of message registers, with the data one
    // register after the header. Offsets count 16-byte slots: an instruction offset of 3 and a
    // header offset of 2 write from byte 80.
    urb_write(cur->src[0], with_offset(cur->src[0], 32), cur->mlen - 1u,
              PAV_URB_WRITE_PER_SLOT_OFFSET | PAV_URB_WRITE_USE_CHANNEL_MASKS, cur->offset, 16);
    break;
  case PAV_OPCODE_TCS_THREAD_END:
    st.ended = true;
    break;
  case PAV_OPCODE_URB_READ:
    for (unsigned h = 0; h < 2; h++) {
      if (!half_enabled(h))
        continue;
      const uint32_t handle = reg_dword(cur->src[0], h);
      const uint32_t slot = cur->offset + reg_dword(cur->src[0], 3 + h);
      auto entry = mem.urb->find(handle);
      // Slot 5 needs an entry of at least 96 bytes. Bytes that urb_write filled while growing the
      // entry count as present.
      if (entry == mem.urb->end() || entry->second.size() < size_t(slot + 1) * 16)
        stop("reads URB slot %u of handle %u, which nothing wrote", slot, handle);
      for (unsigned c = 0; c < 4; c++) {
        uint32_t v;
        memcpy(&v, entry->second.data() + slot * 16 + 4 * c, 4);
        set_reg_dword(cur->dst, 4 * h + c, v);
      }
    }
    break;
  case PAV_OPCODE_GS_SVB_SET_DST_INDEX:
    if (cur->sol_vertex > 2)
      stop("stream-output vertex %u", cur->sol_vertex);
    // Puts the chosen vertex's index in dword 5, where the stream-output write below looks for it.
    set_reg_dword(cur->dst, 5, reg_dword(cur->src[0], cur->sol_vertex));
    break;
  case PAV_OPCODE_GS_SVB_WRITE: {
    std::vector<uint32_t> vertex(4);
    for (unsigned c = 0; c < 4; c++)
      vertex[c] = reg_dword(cur->src[0], pav_swz(cur->src[0].swizzle, c));
    // Files the vertex under its binding and the index in dword 5 of the destination, so a second
    // write to the same index replaces the first.
    st.stream_out[cur->sol_binding][reg_dword(cur->dst, 5)] = vertex;
    break;
  }
  case PAV_OPCODE_GFX4_SCRATCH_READ:
  case PAV_OPCODE_GFX4_SCRATCH_WRITE:
    scratch();
    break;
  case PAV_OPCODE_PULL_CONSTANT_LOAD:
  case PAV_OPCODE_PULL_CONSTANT_LOAD_GFX7:
    pull_constants();
    break;
  case PAV_OPCODE_UNTYPED_ATOMIC:
  case PAV_OPCODE_UNTYPED_SURFACE_READ:
  case PAV_OPCODE_UNTYPED_SURFACE_WRITE:
    untyped();
    break;
  default:
    stop("the opcode is not modelled");
  }
}

} // namespace

// Sets up the registers, runs the instances and reports the outcome. Zero tessellation instances
// means a single ordinary run. ok is set after the last instance has ended; a stop skips that and
// leaves its message, with the state reached so far still in the instances.
vec4_interp_result vec4_interp_run(const vec4_program &program, const vec4_interp_config &config) {
  vec4_interp_result result;
  const unsigned instances = config.tcs_instances ? config.tcs_instances : 1;
  result.instances.resize(instances);
  uint64_t steps = 0;
  try {
    for (unsigned i = 0; i < instances; i++) {
      vec4_interp_state &s = result.instances[i];
      s.vgrf.resize(program.vgrf_sizes.size());
      s.vgrf_written.resize(program.vgrf_sizes.size());
      for (size_t r = 0; r < program.vgrf_sizes.size(); r++) {
        // Contents start as zeros but with the written marks clear, so a program that reads a
        // register it did not fill stops, instead of quietly working with 0.
        s.vgrf[r].assign(size_t(program.vgrf_sizes[r]) * REG, 0);
        s.vgrf_written[r].assign(size_t(program.vgrf_sizes[r]) * REG, 0);
      }
      for (const auto &[nr, bytes] : config.vgrf_init) {
        if (nr >= s.vgrf.size() || bytes.size() > s.vgrf[nr].size())
          fail("initial contents of vgrf%u do not fit it", nr);
        std::copy(bytes.begin(), bytes.end(), s.vgrf[nr].begin());
        // Marks just the bytes supplied; the rest of the register still counts as unwritten.
        std::fill_n(s.vgrf_written[nr].begin(), bytes.size(), uint8_t(1));
      }
      if (config.grf_init.size() > s.grf.size())
        fail("the payload does not fit the general registers");
      std::copy(config.grf_init.begin(), config.grf_init.end(), s.grf.begin());
      memcpy(s.flags, config.flags, sizeof(s.flags));
      s.scratch.assign(config.scratch_bytes, 0);
    }
    vec4_interp_state &first = result.instances[0];
    // The first instance's state holds the URB and surfaces for the whole run, so results are to
    // be read there and not from the later instances.
    first.urb = config.urb;
    first.surfaces = config.surfaces;
    const shared_memory mem{&first.urb, &first.surfaces, &first.next_urb_handle};
    std::vector<std::vector<uint8_t>> attrs(instances, config.attrs);
    std::vector<machine> machines;
    machines.reserve(instances);
    for (unsigned i = 0; i < instances; i++) {
      if (config.tcs_instance_attr >= 0) {
        const size_t at = size_t(config.tcs_instance_attr) * REG;
        if (attrs[i].size() < at + REG)
          attrs[i].resize(at + REG);
        // Fills the eight dwords of the attribute register with the instance number, so that
        // whichever channel or component is read gives the same value. The register is added if
        // the supplied attributes are too short.
        for (unsigned c = 0; c < 8; c++)
          memcpy(attrs[i].data() + at + 4 * c, &i, 4);
      }
      machines.emplace_back(program, config, result.instances[i], mem, &steps);
      machines.back().instance = i;
    }
    for (unsigned i = 0; i < instances; i++)
      machines[i].set_inputs(config.uniforms, attrs[i]);
    // Scans the flow of the program for each machine before the first one executes, so unbalanced
    // flow is reported before an instruction has run.
    for (machine &m : machines)
      m.start();
    // Lockstep: every instance runs to its next barrier before any goes past it.
    std::vector<bool> done(instances, false);
    for (;;) {
      bool all_done = true;
      for (unsigned i = 0; i < instances; i++) {
        if (!done[i])
          done[i] = machines[i].run();
        all_done &= done[i];
      }
      if (all_done)
        break;
      // Reached when at least one instance is waiting. Barriers must be met by all the instances:
      // if instance 0 has ended while instance 1 waits, the run fails instead of letting 1
      // continue alone.
      for (unsigned i = 0; i < instances; i++)
        if (done[i])
          fail("instance %u ended while others wait at a barrier", i);
    }
    result.ok = true;
  } catch (const interp_rules::stop &s) {
    result.message = s.message;
  }
  // Recorded after the try block, so the count is there for failed runs as well.
  result.steps = steps;
  return result;
}
