// The scalar-IR interpreter: register files, operand regions, channel enables, structured flow
// and the opcodes (the behaviour chosen where the rules leave it open is listed in the header).
#include "scalar_interp.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "scalar_interp_internal.h"
#include "util/numeric/half_float.h"
#include "util/numeric/softfloat.h"

// Runs a scalar IR program instruction by instruction over a mask of channels and returns the
// register state it leaves. scalar_interp_run seeds that state from the configuration and starts
// the machine, whose run first has prescan pair up the flow instructions and then calls step until
// the program counter passes the end. step hands control opcodes to flow, which updates the active
// mask and picks the next instruction, and other opcodes to data handlers. Register reads and
// writes meet in locate, which turns an operand and a channel into a byte address. A failed check
// stops the whole run.
const char *scalar_opcode_name(unsigned opcode) {
  if (const char *n = pav_virtual_opcode_name(opcode))
    return n;
  for (unsigned r = 0; r < pav_opcode_table_rows; r++)
    if (pav_opcode_table[r].ir == int32_t(opcode))
      return pav_opcode_table[r].name;
  return "?";
}

// Must not return: callers such as locate carry straight on after a failed check and would index
// outside a register. The stop unwinds to scalar_interp_run.
void scalar_interp_fail(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  interp_rules::vfail(fmt, ap);
}

// Collects pointers, not copies, so the shader's instructions must outlive the program. Once a cfg
// exists its blocks are walked in index order instead of the flat list.
scalar_program scalar_program_of(const pav_backend_shader *shader, unsigned dispatch_width) {
  scalar_program p;
  p.dispatch_width = dispatch_width;
  p.vgrf_sizes.assign(shader->alloc.sizes, shader->alloc.sizes + shader->alloc.count);
  auto walk = [&](const nir_seq_list &list) {
    // The list ends in a sentinel link whose next is null. Testing n->next stops before it, since
    // it is no instruction and must not be cast to one.
    for (const nir_seq_link *n = list.head.next; n && n->next; n = n->next)
      p.insns.push_back(static_cast<const pav_scalar_insn *>(static_cast<const pav_ir_insn *>(n)));
  };
  if (!shader->cfg) {
    walk(shader->instructions);
  } else {
    for (int b = 0; b < int(shader->cfg->num_blocks); b++)
      walk(shader->cfg->blocks[b]->instructions);
  }
  return p;
}

uint64_t scalar_interp_vgrf_element(const scalar_interp_state &s, uint32_t nr, unsigned bytes,
                                    unsigned e) {
  // An element not wholly inside the register gives 0, which the caller cannot tell from a stored
  // zero. bytes may be at most 8, the size of v.
  uint64_t v = 0;
  if (nr < s.vgrf.size() && (e + 1) * bytes <= s.vgrf[nr].size())
    memcpy(&v, s.vgrf[nr].data() + e * bytes, bytes);
  return v;
}

namespace scalar_interp_detail {

constexpr unsigned REG = 32;

bool fixed_file(unsigned file) {
  return file == PAV_ARCHITECTURE_REGISTER_FILE || file == PAV_GENERAL_REGISTER_FILE;
}

// Region strides are encoded as a power of two plus one, with 0 for none: codes 0, 1, 2, 3, 4 give
// 0, 1, 2, 4, 8 elements.
unsigned decode_stride(unsigned code) { return code == 0 ? 0 : 1u << (code - 1); }

void machine::fail(const char *fmt, ...) {
  char buf[400];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  if (cur)
    scalar_interp_fail("instruction %zu (%s): %s", cur_index, scalar_opcode_name(cur->opcode),
                       buf);
  scalar_interp_fail("%s", buf);
}

// Fills match before anything executes: an if points at its else, or at its endif when it has no
// else; an else points at its endif; do and while point at each other. With an if at 2, else at 5
// and endif at 8, match[2] is 5 and match[5] is 8, a chain after_mask_change follows.
void machine::prescan() {
  match.assign(prog.insns.size(), SIZE_MAX);
  std::vector<size_t> ifs, loops, loose; // loose: breaks and continues of the open loop
  std::vector<std::vector<size_t>> loop_exits;
  for (size_t i = 0; i < prog.insns.size(); i++) {
    cur_index = i;
    switch (prog.insns[i]->opcode) {
    case PAV_OPCODE_IF:
      ifs.push_back(i);
      break;
    case PAV_OPCODE_ELSE:
      if (ifs.empty() || prog.insns[ifs.back()]->opcode != PAV_OPCODE_IF)
        scalar_interp_fail("instruction %zu: else without an open if", i);
      match[ifs.back()] = i;
      // The else takes the place of its if on the stack, so the endif pairs with the else, and a
      // second else no longer finds an if on top.
      ifs.back() = i;
      break;
    case PAV_OPCODE_ENDIF:
      if (ifs.empty())
        scalar_interp_fail("instruction %zu: endif without an open if", i);
      match[ifs.back()] = i;
      ifs.pop_back();
      break;
    case PAV_OPCODE_DO:
      loops.push_back(i);
      loop_exits.emplace_back();
      ifs.push_back(SIZE_MAX); // an if may not close across a loop boundary
      break;
    case PAV_OPCODE_BREAK:
    case PAV_OPCODE_CONTINUE:
      if (loops.empty())
        scalar_interp_fail("instruction %zu: %s outside a loop", i,
                           scalar_opcode_name(prog.insns[i]->opcode));
      loop_exits.back().push_back(i);
      break;
    case PAV_OPCODE_WHILE:
      // The top of ifs must be the marker pushed by the do; anything else there is an if opened in
      // the body and not yet closed.
      if (loops.empty() || ifs.empty() || ifs.back() != SIZE_MAX)
        scalar_interp_fail("instruction %zu: while without its do (or inside an open if)", i);
      ifs.pop_back();
      match[loops.back()] = i;
      match[i] = loops.back();
      for (size_t e : loop_exits.back())
        match[e] = i;
      loops.pop_back();
      loop_exits.pop_back();
      break;
    default:
      break;
    }
  }
  if (!ifs.empty() || !loops.empty())
    scalar_interp_fail("unbalanced flow: %zu if and %zu do left open at the end", ifs.size(),
                       loops.size());
}

// Where element bytes of channel c of a register lie; null for the null register (writes vanish).
uint8_t *machine::locate(const pav_scalar_reg &r, unsigned c, unsigned bytes, bool write,
                         bool strict, bool *is_null) {
  *is_null = false;
  const pav_hw_reg &hw = r.hw;
  if (hw.address_mode)
    fail("indirect register addressing is not modelled");
  const unsigned t = scalar_type_bytes(hw.type);
  size_t pos;
  if (fixed_file(hw.file)) {
    unsigned elem;
    if (write) {
      if (hw.hstride == 0 && c > 0)
        fail("destination with horizontal stride 0");
      // Destinations use the horizontal stride alone; width and vertical stride are not consulted.
      // Stride 0 gets this far only for channel 0, whose element is 0 whatever the stride.
      elem = c * decode_stride(hw.hstride ? hw.hstride : 1);
    } else {
      // Channels fill rows of w elements. For <8;4,2>, channel 5 is column 1 of row 1: 1 x 8 + 1 x
      // 2 = element 10. For <0;1,0> every channel reads element 0.
      const unsigned w = 1u << hw.width;
      elem = (c / w) * decode_stride(hw.vstride) + (c % w) * decode_stride(hw.hstride);
    }
    pos = size_t(hw.subnr) + r.offset + size_t(elem) * t;
    if (hw.file == PAV_GENERAL_REGISTER_FILE) {
      pos += size_t(hw.nr) * REG;
      if (pos + bytes > st.grf.size())
        fail("g%u reads or writes outside the fixed registers", hw.nr);
      return st.grf.data() + pos;
    }
    if (hw.nr == PAV_ARF_NULL) {
      if (!write)
        fail("reads the null register");
      *is_null = true;
      return nullptr;
    }
    if (hw.nr == PAV_ARF_FLAG || hw.nr == PAV_ARF_FLAG + 1) {
      // The flag registers lie back to back, four bytes each, so byte 2 of f1 is byte 6 of
      // st.flags.
      pos += (hw.nr - PAV_ARF_FLAG) * 4;
      if (pos + bytes > sizeof(st.flags))
        fail("reaches beyond the flag registers");
      return st.flags + pos;
    }
    if (hw.nr == PAV_ARF_ACCUMULATOR || hw.nr == PAV_ARF_ACCUMULATOR + 1) {
      pos += (hw.nr - PAV_ARF_ACCUMULATOR) * REG;
      if (pos + bytes > st.acc.size())
        fail("reaches beyond the accumulators");
      if (!write && strict)
        for (unsigned k = 0; k < bytes; k++)
          if (!st.acc_written[pos + k])
            fail("channel %u reads accumulator byte %zu, which nothing wrote", c, pos + k);
      // The bytes are marked here, before the caller stores them, so a caller that asks for a
      // write address has to fill all of them.
      if (write)
        memset(st.acc_written.data() + pos, 1, bytes);
      return st.acc.data() + pos;
    }
    fail("architecture register 0x%x (address or control) is not modelled", hw.nr);
  }
  // A channel stride of 0 keeps step at 0, so all channels share the one element at the operand's
  // offset.
  const size_t step = size_t(c) * r.stride * t;
  switch (hw.file) {
  case PAV_VGRF: {
    if (hw.nr >= st.vgrf.size())
      fail("vgrf%u was never allocated", hw.nr);
    pos = r.offset + step;
    std::vector<uint8_t> &bytes_of = st.vgrf[hw.nr];
    if (pos + bytes > bytes_of.size())
      fail("vgrf%u byte %zu is beyond its %zu registers", hw.nr, pos + bytes - 1,
           bytes_of.size() / REG);
    if (!write && strict)
      for (unsigned k = 0; k < bytes; k++)
        if (!st.vgrf_written[hw.nr][pos + k])
          fail("channel %u reads vgrf%u byte %zu, which nothing wrote", c, hw.nr, pos + k);
    if (write)
      memset(st.vgrf_written[hw.nr].data() + pos, 1, bytes);
    return bytes_of.data() + pos;
  }
  case PAV_MESSAGE_REGISTER_FILE:
    return locate_mrf(r, c, bytes);
  case PAV_UNIFORM:
    if (write)
      fail("writes a uniform");
    // Uniform numbers count dwords: u3 with offset 2, a 2-byte type and stride 1 puts channel 1 at
    // 12 + 2 + 2 = byte 16.
    pos = size_t(hw.nr) * 4 + r.offset + step;
    if (pos + bytes > st.uniforms.size())
      fail("u%u byte %zu is beyond the %zu bytes of uniforms", hw.nr, pos + bytes - 1,
           st.uniforms.size());
    return st.uniforms.data() + pos;
  case PAV_ATTR:
    if (write)
      fail("writes an attribute");
    // A fragment thread's attributes are numbered in 16-byte components (four setup values each).
    pos = (cfg.fragment ? size_t(hw.nr) * 16 : 0) + r.offset + step;
    if (pos + bytes > st.attrs.size())
      fail("attribute byte %zu is beyond the %zu bytes of attributes", pos + bytes - 1,
           st.attrs.size());
    return st.attrs.data() + pos;
  case PAV_IMMEDIATE_VALUE:
    fail(write ? "writes an immediate" : "internal: immediate located as a register");
  default:
    fail(write ? "writes an unused (BAD) operand" : "reads an unused (BAD) operand");
  }
}

uint64_t machine::read_raw(const pav_scalar_reg &r, unsigned c, bool strict) {
  const pav_hw_reg &hw = r.hw;
  if (hw.file == PAV_IMMEDIATE_VALUE) {
    switch (hw.type) {
    case PAV_TYPE_V: {
      // Eight signed nibbles, reused every eight channels: 0xe becomes 14 - 16 = -2 and is
      // returned as the word 0xfffe.
      const int nibble = int((hw.ud >> (4 * (c % 8))) & 0xf);
      return uint64_t(int64_t(nibble >= 8 ? nibble - 16 : nibble)) & 0xffff;
    }
    case PAV_TYPE_UV:
      return (hw.ud >> (4 * (c % 8))) & 0xf;
    case PAV_TYPE_VF: {
      const float f = vf8(uint8_t(hw.ud >> (8 * (c % 4))));
      uint32_t b;
      memcpy(&b, &f, 4);
      return b;
    }
    default:
      return scalar_type_bytes(hw.type) == 8 ? pav_hw_reg_imm64(hw) : hw.ud;
    }
  }
  const unsigned n = scalar_type_bytes(hw.type);
  bool is_null;
  const uint8_t *p = locate(r, c, n, false, strict, &is_null);
  // Starting from zero leaves the upper bytes clear for narrow types; no sign is extended here. p
  // cannot be null, because locate stops on a read of the null register.
  uint64_t v = 0;
  memcpy(&v, p, n);
  return v;
}

num machine::read_reg(const pav_scalar_reg &r, unsigned c, bool strict) {
  unsigned type = r.hw.type;
  uint64_t bits = read_raw(r, c, strict);
  // read_raw has already unpacked the vector immediates, so the bits are decoded as the type of a
  // single element.
  if (type == PAV_TYPE_VF)
    type = PAV_TYPE_F;
  else if (type == PAV_TYPE_V)
    type = PAV_TYPE_W;
  else if (type == PAV_TYPE_UV)
    type = PAV_TYPE_UW;
  num v = to_num(bits, type);
  // abs is applied before negate, so an operand with both yields -|x|: -3 becomes 3, then -3
  // again. Integers are negated as uint64_t because negating the smallest int64_t directly would
  // overflow.
  if (r.hw.abs) {
    if (v.is_float)
      v.f = std::fabs(v.f);
    else
      v.i = v.i < 0 ? int64_t(0 - uint64_t(v.i)) : v.i;
  }
  if (r.hw.negate) {
    if (v.is_float)
      v.f = -v.f;
    else
      v.i = int64_t(0 - uint64_t(v.i));
  }
  return v;
}

num machine::read(unsigned n, unsigned c, bool strict) {
  if (n >= cur->sources)
    fail("reads source %u of %u", n, unsigned(cur->sources));
  return read_reg(cur->src[n], c, strict);
}

void machine::write_raw(const pav_scalar_reg &r, unsigned c, uint64_t bits) {
  // While writes are deferred the registers stay untouched, so channels read later still see the
  // old contents. Bounds checks and written marks are put off too, as both happen in locate.
  if (defer_writes) {
    pending.push_back({r, c, bits});
    return;
  }
  const unsigned n = scalar_type_bytes(r.hw.type);
  bool is_null;
  uint8_t *p = locate(r, c, n, true, false, &is_null);
  if (!is_null)
    memcpy(p, &bits, n);
}

// Writes channel c of the destination; returns the bits written.
uint64_t machine::write(unsigned c, const num &v) {
  const uint64_t bits = to_bits(v, cur->dst.hw.type, cur->saturate, rtz);
  write_raw(cur->dst, c, bits);
  return bits;
}

bool machine::predicate(unsigned ch) const {
  // Needs a non-zero predicate, which predicate_mask tests first. flag_subreg counts 16-bit
  // halves, so channel 5 with flag_subreg 2 tests bit 37, which is bit 5 of f1.
  const unsigned b = 16 * cur->flag_subreg + ch;
  bool v;
  switch (cur->predicate) {
  case PAV_PREDICATE_NORMAL:
    v = flag_bit(b % 64);
    break;
  case 2:
  case 3: {
    const bool f0 = flag_bit(b % 32), f1 = flag_bit(32 + b % 32);
    v = cur->predicate == 2 ? (f0 || f1) : (f0 && f1);
    break;
  }
  default: {
    if (cur->predicate > 13)
      scalar_interp_fail("instruction %zu: predicate form %u is not modelled", cur_index,
                         unsigned(cur->predicate));
    // Forms 4 to 13 are any/all pairs whose group size doubles from 2 to 32. Form 8 gives 2 << 2 =
    // 8 and is even, hence any: channel 11 with flag_subreg 0 looks at bits 8 to 15.
    const unsigned n = 2u << ((cur->predicate - 4u) / 2);
    const bool any = cur->predicate % 2 == 0;
    const unsigned start = b / n * n;
    v = !any;
    for (unsigned k = start; k < start + n; k++) {
      if (any && flag_bit(k % 64))
        v = true;
      if (!any && !flag_bit(k % 64))
        v = false;
    }
    break;
  }
  }
  return cur->predicate_inverse ? !v : v;
}

// The channels of a mask (dispatch channels) whose predicate holds.
uint32_t machine::predicate_mask(uint32_t over) const {
  if (!cur->predicate)
    return over;
  uint32_t m = 0;
  for (unsigned ch = 0; ch < 32; ch++)
    if (((over >> ch) & 1) && predicate(ch))
      m |= 1u << ch;
  return m;
}

void machine::run() {
  // Width 32 is handled apart because shifting a 32-bit value by 32 is undefined.
  dispatch_mask = prog.dispatch_width >= 32 ? cfg.exec_mask
                                            : cfg.exec_mask & ((1u << prog.dispatch_width) - 1);
  if (prog.dispatch_width != 8 && prog.dispatch_width != 16 && prog.dispatch_width != 32)
    scalar_interp_fail("dispatch width %u is not 8, 16 or 32", prog.dispatch_width);
  if (!dispatch_mask)
    scalar_interp_fail("the execution mask enables no channel");
  active = dispatch_mask;
  prescan();
  size_t pc = 0;
  uint64_t steps = 0;
  while (pc < prog.insns.size()) {
    // Ends loops that never run out of channels: max_steps instructions may execute, and the next
    // one stops the run. Instructions jumped over do not count.
    if (++steps > cfg.max_steps)
      scalar_interp_fail("step limit of %llu instructions reached at instruction %zu",
                         (unsigned long long)cfg.max_steps, pc);
    // step returns the next index, so the executed one is kept for the end-of-thread test. That
    // bit takes effect after its instruction has run; any later step then fails.
    const size_t at = pc;
    pc = step(pc);
    if (prog.insns[at]->eot) {
      thread_ended = true;
      st.eot_index = int64_t(at);
    }
  }
  if (!frames.empty())
    scalar_interp_fail("the program ends inside control flow");
}

size_t machine::step(size_t pc) {
  cur = prog.insns[pc];
  cur_index = pc;
  if (thread_ended)
    fail("runs after the end of the thread (instruction %lld)", (long long)st.eot_index);
  switch (cur->opcode) {
  case PAV_OPCODE_IF:
  case PAV_OPCODE_ELSE:
  case PAV_OPCODE_ENDIF:
  case PAV_OPCODE_DO:
  case PAV_OPCODE_WHILE:
  case PAV_OPCODE_BREAK:
  case PAV_OPCODE_CONTINUE:
  case PAV_OPCODE_HALT:
  case PAV_OPCODE_HALT_TARGET:
    return flow(pc);
  case PAV_OPCODE_UNDEF: {
    // Nothing on hardware: the bytes keep their values and count as written.
    const pav_scalar_reg &d = cur->dst;
    if (d.hw.file == PAV_VGRF) {
      if (d.hw.nr >= st.vgrf.size() || d.offset + cur->size_written > st.vgrf[d.hw.nr].size())
        fail("covers bytes beyond vgrf%u", d.hw.nr);
      memset(st.vgrf_written[d.hw.nr].data() + d.offset, 1, cur->size_written);
    }
    return pc + 1;
  }
  case PAV_OPCODE_NOP:
  case PAV_OPCODE_SCHEDULING_FENCE:
    return pc + 1;
  case PAV_OPCODE_RND_MODE: {
    // The immediate's low bits go into the control register's rounding field (mask 0x30).
    if (cur->src[0].hw.file != PAV_IMMEDIATE_VALUE)
      fail("rnd_mode without an immediate");
    // Immediate 3 gives 0x30, truncation; 4 gives 0x40, which the mask reduces to 0, nearest; 1
    // and 2 leave a single bit and stop. The mode lasts until the next rnd_mode.
    const unsigned field = ((cur->src[0].hw.ud & 15u) << 4) & 0x30u;
    if (field != 0 && field != 0x30)
      fail("rounding toward an infinity is not modelled");
    rtz = field == 0x30;
    return pc + 1;
  }
  case PAV_OPCODE_LOAD_PAYLOAD:
    load_payload();
    return pc + 1;
  case PAV_OPCODE_FIND_LIVE_CHANNEL:
  case PAV_OPCODE_FIND_LAST_LIVE_CHANNEL:
  case PAV_OPCODE_BROADCAST:
  case PAV_OPCODE_SHUFFLE:
  case PAV_OPCODE_SEL_EXEC:
  case PAV_OPCODE_CLUSTER_BROADCAST:
  case PAV_OPCODE_QUAD_SWIZZLE:
  case PAV_OPCODE_MOV_INDIRECT:
  case PAV_OPCODE_PACK:
  case PAV_OPCODE_PACK_HALF_2X16_SPLIT:
    data_move();
    return pc + 1;
  default:
    // A handler returning true has taken the instruction and ends the chain, so alu gets just the
    // opcodes that none of them claimed.
    if (!send_message() && !message() && !urb_message() && !sync_message() &&
        !quad_message() && !scratch_message() && !fragment_message() && !mach_message() &&
        !float_controls_message())
      alu();
    return pc + 1;
  }
}

// After a mask change that may leave no channel active: execution then jumps to where channels
// join again: the else or endif of the innermost if, the while of the innermost loop, or outside
// any flow the next halt_target.
size_t machine::after_mask_change(size_t pc) {
  // Expects the frame stack to be up to date already, so endif and while pop their frame before
  // calling.
  if (active)
    return pc + 1;
  if (frames.empty()) {
    for (size_t j = pc + 1; j < prog.insns.size(); j++)
      if (prog.insns[j]->opcode == PAV_OPCODE_HALT_TARGET)
        return j;
    fail("no channel is left active and no halt_target follows");
  }
  const flow_frame &f = frames.back();
  // The while is still executed with no channel active, because it brings back the channels that
  // continued.
  if (f.loop)
    return match[f.start];
  const size_t next = match[f.start]; // else or endif
  // match of the if leads to its else; once inside the else branch, one more link leads to the
  // endif. Without this the else would be entered twice.
  return f.in_else ? match[next] : next;
}

size_t machine::flow(size_t pc) {
  // Channels that left the current iteration of the innermost loop. An endif needs them because
  // the mask its if saved may still contain them. Outer loops need no look: channels that left
  // those were already inactive at the inner do.
  const uint32_t removed_in_loop = [&] {
    for (size_t f = frames.size(); f-- > 0;)
      if (frames[f].loop)
        return frames[f].broke | frames[f].conted;
    return 0u;
  }();
  switch (cur->opcode) {
  case PAV_OPCODE_IF: {
    uint32_t cond;
    if (cur->predicate) {
      cond = predicate_mask(active);
    } else if (cur->cond_mod && cur->sources >= 2) {
      cond = 0;
      for (unsigned ch = 0; ch < 32; ch++)
        if (chan_active(ch)) {
          const num a = read(0, ch, true), b = read(1, ch, true);
          if (scalar_interp_compare(a, b, cur->cond_mod))
            cond |= 1u << ch;
        }
    } else {
      fail("an if needs a predicate or a comparison");
    }
    // The frame saves the mask before it is narrowed: outer for the endif, and the channels
    // failing the condition for the else.
    frames.push_back({false, false, active, active & ~cond, 0, 0, pc});
    active &= cond;
    return active ? pc + 1 : match[pc];
  }
  case PAV_OPCODE_ELSE: {
    if (frames.empty() || frames.back().loop)
      fail("else without its if frame");
    active = frames.back().other & ~halted;
    frames.back().other = 0;
    frames.back().in_else = true;
    return active ? pc + 1 : match[pc];
  }
  case PAV_OPCODE_ENDIF: {
    if (frames.empty() || frames.back().loop)
      fail("endif without its if frame");
    // Say 0xf enters the if and 0x3 takes it, then channel 0 breaks: the else runs 0xc, and the
    // endif restores 0xf without 0x1, which is 0xe.
    active = frames.back().outer & ~removed_in_loop & ~halted;
    frames.pop_back();
    return after_mask_change(pc);
  }
  case PAV_OPCODE_DO:
    frames.push_back({true, false, active, 0, 0, 0, pc});
    return pc + 1;
  case PAV_OPCODE_BREAK:
  case PAV_OPCODE_CONTINUE: {
    size_t f = frames.size();
    // Frames of ifs between here and the loop stay on the stack; their endifs pop them on the way
    // to the while. prescan has already rejected a break or continue outside a loop.
    while (f-- > 0 && !frames[f].loop) {
    }
    const uint32_t chans = predicate_mask(active);
    (cur->opcode == PAV_OPCODE_BREAK ? frames[f].broke : frames[f].conted) |= chans;
    active &= ~chans;
    return after_mask_change(pc);
  }
  case PAV_OPCODE_WHILE: {
    // Jumps from nested ifs arrive with their frames already closed.
    if (frames.empty() || !frames.back().loop)
      fail("while without its loop frame");
    flow_frame &loop = frames.back();
    // Continued channels rejoin here, broken ones do not: with 0x3 active, 0x4 continued and 0x8
    // broken, 0x7 is tested. Without a predicate the loop repeats until every channel has broken
    // or halted.
    uint32_t again = (active | loop.conted) & ~halted;
    again = predicate_mask(again);
    if (again) {
      active = again;
      loop.conted = 0;
      // Resumes after the do, since running the do again would push a second frame.
      return loop.start + 1;
    }
    // outer is the mask at the do, so channels that broke or failed the predicate return here. It
    // is read before pop_back, which ends the life of the loop reference.
    active = loop.outer & ~halted;
    frames.pop_back();
    if (!active)
      return after_mask_change(pc);
    return pc + 1;
  }
  case PAV_OPCODE_HALT: {
    const uint32_t chans = predicate_mask(active);
    // halted outlives the frames: else, endif and while all subtract it, so a halted channel stays
    // off until the halt_target.
    halted |= chans;
    active &= ~chans;
    return after_mask_change(pc);
  }
  default: // halt_target
    if (!frames.empty())
      fail("halt_target inside control flow is not modelled");
    active = dispatch_mask;
    halted = 0;
    return pc + 1;
  }
}

} // namespace scalar_interp_detail

using namespace scalar_interp_detail;

scalar_interp_result scalar_interp_run(const scalar_program &program,
                                       const scalar_interp_config &config) {
  scalar_interp_result res;
  scalar_interp_state &s = res.state;
  s.vgrf.resize(program.vgrf_sizes.size());
  s.vgrf_written.resize(program.vgrf_sizes.size());
  for (size_t i = 0; i < program.vgrf_sizes.size(); i++) {
    // Contents start as zeros but count as unwritten, so a strict read still stops while a
    // non-strict one gets 0.
    s.vgrf[i].assign(size_t(program.vgrf_sizes[i]) * REG, 0);
    s.vgrf_written[i].assign(size_t(program.vgrf_sizes[i]) * REG, 0);
  }
  try {
    for (const auto &[nr, bytes] : config.vgrf_init) {
      if (nr >= s.vgrf.size() || bytes.size() > s.vgrf[nr].size())
        scalar_interp_fail("initial contents of vgrf%u do not fit it", nr);
      std::copy(bytes.begin(), bytes.end(), s.vgrf[nr].begin());
      // Just the supplied bytes count as written; the rest of a partly initialised register stays
      // unwritten.
      std::fill_n(s.vgrf_written[nr].begin(), bytes.size(), uint8_t(1));
    }
    if (config.grf_init.size() > s.grf.size())
      scalar_interp_fail("initial fixed-register contents exceed the file");
    std::copy(config.grf_init.begin(), config.grf_init.end(), s.grf.begin());
    for (const auto &[handle, dwords] : config.urb_init) {
      if (dwords.size() > config.urb_entry_dwords)
        scalar_interp_fail("initial URB entry %u exceeds %u dwords", handle, config.urb_entry_dwords);
      s.urb[handle] = dwords;
      // Every entry is padded to the full size with zeros, and the padding is left marked as
      // unwritten.
      s.urb[handle].resize(config.urb_entry_dwords, 0);
      s.urb_written[handle].assign(config.urb_entry_dwords, 0);
      std::fill_n(s.urb_written[handle].begin(), dwords.size(), uint8_t(1));
    }
    s.uniforms = config.uniforms;
    s.attrs = config.attrs;
    memcpy(s.flags, config.flags, sizeof(s.flags));
    s.timestamp = config.timestamp;
    machine m(program, config, s);
    m.run();
    res.ok = true;
  } catch (const scalar_interp_stop &stop) {
    // ok is still false here, as it is set only after run returns. Exceptions of other types pass
    // through to the caller.
    res.message = stop.message;
  }
  return res;
}
