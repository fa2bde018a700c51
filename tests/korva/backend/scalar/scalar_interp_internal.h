// What the parts of the scalar-IR interpreter share: the stop signal, type facts and the name of
// an opcode for messages, and the value rules it shares with the vec4-IR interpreter.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "interp_rules.h"
#include "korva/backend/isa/pav_native_insn.h"
#include "scalar_interp.h"

using scalar_interp_stop = interp_rules::stop;

[[noreturn]] void scalar_interp_fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The type facts of the shared value rules.
inline unsigned scalar_type_bytes(unsigned type) { return interp_rules::type_bytes(type); }
inline bool scalar_type_is_float(unsigned type) { return interp_rules::type_is_float(type); }
inline bool scalar_type_is_signed(unsigned type) { return interp_rules::type_is_signed(type); }
inline const char *scalar_type_name(unsigned type) { return interp_rules::type_name(type); }
const char *scalar_opcode_name(unsigned opcode);

namespace scalar_interp_detail {

// The shared value rules (interp_rules.h).
using interp_rules::as_f;
using interp_rules::as_i;
using interp_rules::extend;
using interp_rules::num;
using interp_rules::to_bits;
using interp_rules::to_num;
using interp_rules::type_mask;
using interp_rules::vf8;
inline bool scalar_interp_compare(const num &a, const num &b, unsigned cmod) {
  return interp_rules::compare(a, b, cmod);
}
bool fixed_file(unsigned file);
unsigned decode_stride(unsigned code);

struct flow_frame {
  bool loop;
  bool in_else;    // if: the else branch runs
  uint32_t outer;  // if: the mask before it; loop: the mask entering it
  uint32_t other;  // if: the channels of the else branch
  uint32_t broke;  // loop
  uint32_t conted; // loop
  size_t start;    // the index of its if or do
};

class machine {
public:
  machine(const scalar_program &p, const scalar_interp_config &c, scalar_interp_state &s)
      : prog(p), cfg(c), st(s) {}
  void run();

private:
  const scalar_program &prog;
  const scalar_interp_config &cfg;
  scalar_interp_state &st;
  std::vector<size_t> match;
  std::vector<flow_frame> frames;
  uint32_t dispatch_mask = 0;
  uint32_t active = 0;
  uint32_t halted = 0;
  bool rtz = false; // the rounding field of the control register asks round toward zero
  const pav_scalar_insn *cur = nullptr;
  size_t cur_index = 0;

  void prescan();
  [[noreturn]] void fail(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

  // Operands.
  uint8_t *locate(const pav_scalar_reg &r, unsigned c, unsigned bytes, bool write, bool strict,
                  bool *is_null);
  // The message-register file, paired halves included (scalar_interp_mrf.cpp).
  uint8_t *locate_mrf(const pav_scalar_reg &r, unsigned c, unsigned bytes);
  uint64_t read_raw(const pav_scalar_reg &r, unsigned c, bool strict);
  num read(unsigned n, unsigned c, bool strict);
  num read_reg(const pav_scalar_reg &r, unsigned c, bool strict);
  void write_raw(const pav_scalar_reg &r, unsigned c, uint64_t bits);
  // While an ALU instruction runs its writes wait until every channel has read its sources, as
  // one instruction reads all its operands before it writes.
  struct pending_write {
    pav_scalar_reg r;
    unsigned c;
    uint64_t bits;
  };
  std::vector<pending_write> pending;
  bool defer_writes = false;
  uint64_t write(unsigned c, const num &v);
  bool flag_bit(unsigned bit) const { return (st.flags[bit / 8] >> (bit % 8)) & 1; }
  void set_flag_bit(unsigned bit, bool v) {
    if (v)
      st.flags[bit / 8] |= uint8_t(1u << (bit % 8));
    else
      st.flags[bit / 8] &= uint8_t(~(1u << (bit % 8)));
  }
  bool predicate(unsigned ch) const;
  bool chan_active(unsigned ch) const { return ch < 32 && ((active >> ch) & 1); }
  uint32_t predicate_mask(uint32_t over) const;
  // Whether channel c of the instruction runs; strict: the channel is live (a NoMask
  // instruction runs the others too, whose unwritten bytes it may read).
  bool enabled(unsigned c, bool *strict) const;
  num read_logic(unsigned n, unsigned c, bool strict);

  // Execution.
  size_t step(size_t pc);
  size_t flow(size_t pc);
  size_t after_mask_change(size_t pc);
  void alu();
  void cond_flag(unsigned ch, bool v) { set_flag_bit(16 * cur->flag_subreg + ch, v); }
  num compute(unsigned op, unsigned c, bool strict);
  void load_payload();
  void data_move();
  // The logical messages on the configured memory (scalar_interp_messages.cpp); false for an
  // opcode that is no modelled message, or without memory.
  bool message();

  // Render-target writes, the interpolator, URB reads, buffer sizes and every lowered message
  // (scalar_interp_sends.cpp); false for another opcode.
  bool send_message();
  bool lowered_send();
  void fb_write_logical();
  void interp_logical(unsigned mode, unsigned pixel_base);
  void urb_read();
  void buffer_size();
  // Runs a synthesized logical instruction standing for the current one.
  bool run_as(const pav_scalar_insn &logical);
  // Payload register k from a message's first register, as type.
  pav_scalar_reg payload_reg(const pav_scalar_reg &base, unsigned k, unsigned type) const;
  uint32_t payload_dword(const pav_scalar_reg &base, unsigned k, unsigned d, bool *defined);

  // The typed surface messages on the memory's images (scalar_interp_typed.cpp); false for
  // another opcode.
  bool typed_message();
  bool typed_send(uint32_t desc);
  // The lowered data-port and sampler sends of generations 7 and 8 and scratch_header
  // (scalar_interp_surface.cpp); false for another instruction or send.
  bool surface_message();
  bool sampler_send(uint32_t desc);

  // URB writes and cs_terminate (scalar_interp_urb.cpp); false for another opcode.
  bool urb_message();
  // Fences, barriers and the timestamp (scalar_interp_sync.cpp); derivatives within quads
  // (scalar_interp_quads.cpp); false for another instruction.
  bool sync_message();
  bool quad_message();
  // The fill and spill messages on the thread's scratch memory (scalar_interp_scratch.cpp);
  // false for another opcode.
  bool scratch_message();
  // The fragment thread's instructions (scalar_interp_fragment.cpp): pixel centres, plane
  // interpolation and, with a fragment model, the pixel interpolator; false for another one.
  bool fragment_message();
  void fragment_interp(unsigned mode);
  // mach, for the pair of a mul into the accumulator and itself (scalar_interp_mach.cpp); false
  // for another opcode.
  bool mach_message();
  // The float-controls instruction (scalar_interp_float_controls.cpp); false for another opcode.
  bool float_controls_message();
  void urb_write();
  bool thread_ended = false;
};


// The value an atomic operation code leaves from the old value and its operands (d[0], and the
// new value d[1] of the compare-exchanges) on data of bits bits; false for a code not
// modelled (the float codes on other than 32 bits among them).
bool scalar_interp_atomic(unsigned code, unsigned bits, uint64_t old, const uint64_t d[2], uint64_t *v);

// A UD immediate source of a synthesized instruction.
inline pav_scalar_reg synthesized_imm_ud(uint32_t v) {
  pav_scalar_reg r = pav_bad_reg;
  r.hw.file = PAV_IMMEDIATE_VALUE;
  r.hw.type = PAV_TYPE_UD;
  r.hw.ud = v;
  r.stride = 0;
  return r;
}

// A logical instruction standing for a lowered one: its width, group, mask, predicate,
// destination, written size and offset, with sources of its own.
struct synthesized {
  pav_scalar_insn insn;
  synthesized(const pav_scalar_insn &from, unsigned opcode, const pav_scalar_reg *srcs, unsigned n) {
    pav_scalar_insn_init_with_srcs(&insn, opcode, from.exec_size, from.dst, srcs, n);
    insn.group = from.group;
    insn.no_mask = from.no_mask;
    insn.predicate = from.predicate;
    insn.predicate_inverse = from.predicate_inverse;
    insn.flag_subreg = from.flag_subreg;
    insn.size_written = from.size_written;
    insn.offset = from.offset;
  }
  synthesized(const pav_scalar_insn &from, unsigned opcode, std::initializer_list<pav_scalar_reg> srcs)
      : synthesized(from, opcode, srcs.begin(), unsigned(srcs.size())) {}
  ~synthesized() { pav_scalar_insn_free_srcs(&insn); }
  synthesized(const synthesized &) = delete;
  synthesized &operator=(const synthesized &) = delete;
};

} // namespace scalar_interp_detail
