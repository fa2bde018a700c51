// A small interpreter of native code for generations 6 to 8, written from the instruction
// format: mov, add, cmp, nop and the structured flow-control instructions (IF, ELSE, ENDIF,
// WHILE, BREAK, CONT, HALT) with their jump fields, over per-channel instruction pointers as
// the hardware keeps them. Compacted instructions are expanded first. Operands are general
// registers, the null register or immediates of 32-bit integer types.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "korva/backend/isa/pav_compact.h"
#include "korva/backend/isa/pav_native_insn.h"

// Runs encoded instructions on a model register file, with one shared instruction address (ip) and
// one resume address for each channel (pc). run() decodes the instruction at ip, lets those
// channels of its group take part whose pc equals ip, moves their pc and then picks the next ip.
// src(), read(), flag_word() and pred_ok() turn bit fields into values, while jip() and uip() turn
// jump fields into byte distances. Registers and flags start at zero and stay readable after
// run(), beside the log of writes and, after a false result, the error text.
struct native_interp {
  const korva_device_info *d;
  const pav_isa_info *isa;
  const uint8_t *code;
  uint32_t size;
  unsigned channels;
  uint32_t grf[128][8] = {};
  uint16_t flags[2][2] = {};
  std::vector<int64_t> pc;           // per channel; -1 when the channel is off
  std::vector<std::vector<uint32_t>> log; // per channel: (dst register << 16 | immediate) of each ALU write
  std::string error;

  native_interp(const korva_device_info *devinfo, const pav_isa_info *isa_info, const void *bytes, uint32_t sz,
                unsigned n, uint32_t live_mask = 0xffffffff)
      : d(devinfo), isa(isa_info), code((const uint8_t *)bytes), size(sz), channels(n), pc(n, 0), log(n) {
    // A channel outside live_mask starts at -1, which equals no instruction address, so it neither
    // takes part nor counts as left behind. The shift needs n to be at most 32.
    for (unsigned c = 0; c < n; c++)
      if (!((live_mask >> c) & 1))
        pc[c] = -1;
  }

  // Takes a byte address and returns the whole dword around it: byte 100 is grf[3][1]. Register
  // numbers past 127 wrap round.
  uint32_t &reg(unsigned byte) { return grf[(byte / 32) % 128][(byte % 32) / 4]; }

  bool fail(const std::string &what, uint32_t ip) {
    error = what + " at byte " + std::to_string(ip);
    return false;
  }

  // Raw fields by generation.
  bool g8() const { return d->ver >= 8; }
  static uint32_t b(const pav_native_insn &i, unsigned hi, unsigned lo) { return pav_insn_bits(&i, hi, lo); }

  // Signed distance in bytes, counted from the jumping instruction itself. Generation 8 stores
  // bytes in a full dword; 6 and 7 store 16 bits in units of 8 bytes, so 0xfffe means -2 * 8 =
  // -16.
  int32_t jip(const pav_native_insn &i, unsigned hw) const {
    if (g8())
      return int32_t(i.dw[3]);
    // On generation 6, IF, ELSE, ENDIF and WHILE keep the distance in bits 63:48; BREAK, CONT and
    // HALT keep it next to UIP, as generation 7 does.
    if (d->ver == 6 && (hw == 34 || hw == 36 || hw == 37 || hw == 39))
      return int16_t(b(i, 63, 48)) * 8;
    return int16_t(b(i, 111, 96)) * 8;
  }
  int32_t uip(const pav_native_insn &i) const {
    return g8() ? int32_t(i.dw[2]) : int16_t(b(i, 127, 112)) * 8;
  }

  struct operand {
    unsigned file, nr, subreg, vstride, width, hstride;
    uint32_t imm;
  };
  operand src(const pav_native_insn &i, int n) const {
    operand o = {};
    if (n == 0) {
      o.file = g8() ? b(i, 42, 41) : b(i, 38, 37);
      o.nr = b(i, 76, 69);
      o.subreg = b(i, 68, 64);
      o.vstride = b(i, 88, 85);
      o.width = b(i, 84, 82);
      o.hstride = b(i, 81, 80);
    } else {
      o.file = g8() ? b(i, 90, 89) : b(i, 43, 42);
      o.nr = b(i, 108, 101);
      o.subreg = b(i, 100, 96);
      o.vstride = b(i, 120, 117);
      o.width = b(i, 116, 114);
      o.hstride = b(i, 113, 112);
    }
    o.imm = i.dw[3];
    return o;
  }
  // Stride codes are a power of two plus one, with 0 for no step: codes 0, 1, 2, 3, 4 give 0, 1,
  // 2, 4, 8 elements.
  static unsigned stride(unsigned code) { return code ? 1u << (code - 1) : 0; }
  uint32_t read(const operand &o, unsigned c) {
    if (o.file == PAV_IMMEDIATE_VALUE)
      return o.imm;
    if (o.file == PAV_ARCHITECTURE_REGISTER_FILE)
      return 0;
    unsigned w = 1u << o.width;
    // Row and column of the channel in the region. With <8;8,1>, channel 9 is in row 1, column 1:
    // 1 * 8 + 1 * 1 = element 9, 36 bytes on.
    unsigned elem = (c / w) * stride(o.vstride) + (c % w) * stride(o.hstride);
    return reg(o.nr * 32 + o.subreg + elem * 4);
  }

  bool pred_ok(const pav_native_insn &i, unsigned abs_channel) const {
    if (b(i, 19, 16) == 0)
      return true;
    bool bit = (flag_word(i) >> (abs_channel % 16)) & 1;
    // Bit 20 of the instruction inverts the predicate, so a set flag bit passes only when that bit
    // is clear.
    return bit != (b(i, 20, 20) != 0);
  }
  uint16_t &flag_word(const pav_native_insn &i) {
    unsigned sub = g8() ? b(i, 32, 32) : b(i, 89, 89);
    unsigned fr = g8() ? b(i, 33, 33) : d->ver == 7 ? b(i, 90, 90) : 0;
    return flags[fr][sub];
  }
  uint16_t flag_word(const pav_native_insn &i) const { return const_cast<native_interp *>(this)->flag_word(i); }

  static bool compare(unsigned cond, int32_t x, int32_t y) {
    switch (cond) {
    case PAV_CONDITIONAL_Z: return x == y;
    case PAV_CONDITIONAL_NZ: return x != y;
    case PAV_CONDITIONAL_G: return x > y;
    case PAV_CONDITIONAL_GE: return x >= y;
    case PAV_CONDITIONAL_L: return x < y;
    case PAV_CONDITIONAL_LE: return x <= y;
    default: return false;
    }
  }

  bool any_waiting(int64_t at) const {
    for (int64_t p : pc)
      if (p == at)
        return true;
    return false;
  }

  bool run(unsigned max_steps = 100000) {
    int64_t ip = 0;
    for (unsigned step = 0; step < max_steps; step++) {
      if (ip < 0 || ip > int64_t(size))
        return fail("jump out of the program", uint32_t(ip));
      if (ip == int64_t(size)) {
        // Success needs every live channel at the end as well. One still waiting at an earlier
        // address means that a jump skipped the place where it should have rejoined.
        for (unsigned c = 0; c < channels; c++)
          if (pc[c] >= 0 && pc[c] != int64_t(size))
            return fail("channel " + std::to_string(c) + " left behind at " + std::to_string(pc[c]), uint32_t(ip));
        return true;
      }
      pav_native_insn insn;
      unsigned s = 16;
      if (pav_insn_is_compacted(code + ip)) {
        pav_compacted_insn ci;
        memcpy(&ci, code + ip, 8);
        if (!pav_uncompact_insn(isa, &insn, &ci))
          return fail("cannot expand", uint32_t(ip));
        s = 8;
      } else {
        if (ip + 16 > int64_t(size))
          return fail("truncated instruction", uint32_t(ip));
        memcpy(&insn, code + ip, 16);
      }
      unsigned hw = b(insn, 6, 0);
      unsigned n = 1u << b(insn, 23, 21);
      // First channel of the instruction: quarters count 8 channels and, from generation 7, the
      // nibble bit adds 4. Quarter 1 with the nibble bit set starts at channel 12.
      unsigned group = b(insn, 13, 12) * 8 + (g8() ? b(insn, 11, 11) : d->ver == 7 ? b(insn, 47, 47) : 0) * 4;
      std::vector<unsigned> active;
      for (unsigned c = group; c < group + n && c < channels; c++)
        if (pc[c] == ip)
          active.push_back(c);
      // Must run after the channels' pc values are updated. It falls through when some channel
      // waits at the next instruction and takes the jump only when none does.
      auto next_or_jump = [&](int32_t j) { ip = any_waiting(ip + s) ? ip + s : ip + j; };
      switch (hw) {
      case 1:   // mov
      case 64:  // add
      case 16: { // cmp
        operand s0 = src(insn, 0), s1 = src(insn, 1);
        unsigned dfile = g8() ? b(insn, 36, 35) : b(insn, 33, 32);
        unsigned dnr = b(insn, 60, 53), dsub = b(insn, 52, 48), dstride = stride(b(insn, 62, 61));
        for (unsigned c : active) {
          if (pred_ok(insn, c)) {
            // Regions are walked from the group's first channel, but flags and pc use the absolute
            // number: channel 9 of a group at 8 reads element 1 and flag bit 9.
            unsigned rel = c - group;
            int32_t x = int32_t(read(s0, rel)), y = int32_t(read(s1, rel));
            uint32_t result = hw == 1 ? uint32_t(x) : hw == 64 ? uint32_t(x + y) : 0;
            if (hw == 16) {
              uint16_t &f = flag_word(insn);
              bool r = compare(b(insn, 27, 24), x, y);
              f = uint16_t((f & ~(1u << (c % 16))) | (unsigned(r) << (c % 16)));
            }
            if (dfile == PAV_GENERAL_REGISTER_FILE) {
              reg(dnr * 32 + dsub + rel * dstride * 4) = hw == 16 ? 0 : result;
              // The low half is source 1's immediate, or 0 for a register: an add of 3 into g5
              // logs 0x50003.
              log[c].push_back(dnr << 16 | (s1.file == PAV_IMMEDIATE_VALUE ? (s1.imm & 0xffff) : 0));
            }
          }
          // A channel whose predicate fails writes nothing but still moves on; otherwise it would
          // be left behind.
          pc[c] += s;
        }
        ip += s;
        break;
      }
      case 126: // nop: no channels of its own, every waiting channel passes it
        for (int64_t &c : pc)
          if (c == ip)
            c += s;
        ip += s;
        break;
      case 34: { // if
        int32_t j = jip(insn, hw);
        for (unsigned c : active)
          pc[c] = pred_ok(insn, c) ? pc[c] + s : ip + j;
        next_or_jump(j);
        break;
      }
      case 36: { // else
        int32_t j = jip(insn, hw);
        // Channels that arrive here have run the IF side. Those for the ELSE side already wait at
        // the next instruction, so next_or_jump enters that side only if there are some.
        for (unsigned c : active)
          pc[c] = ip + j;
        next_or_jump(j);
        break;
      }
      case 37: // endif
        for (unsigned c : active)
          pc[c] += s;
        next_or_jump(jip(insn, hw));
        break;
      case 39: { // while
        int32_t j = jip(insn, hw);
        bool back = false;
        for (unsigned c : active) {
          if (pred_ok(insn, c)) {
            pc[c] = ip + j;
            back = true;
          } else {
            pc[c] += s;
          }
        }
        // One channel going back is enough to repeat the loop. Channels that leave wait after the
        // WHILE until a pass in which none goes back.
        ip = back ? ip + j : ip + s;
        break;
      }
      case 40:   // break
      case 41:   // cont
      case 42: { // halt
        int64_t target = ip + uip(insn);
        // Checked before the compaction bit at the target is read below, as that read needs an
        // address inside the program.
        if (target < 0 || target > int64_t(size))
          return fail("UIP out of the program", uint32_t(ip));
        // From generation 7 a BREAK's UIP names the WHILE, which its channels pass.
        if (hw == 40 && d->ver >= 7) {
          if (target == int64_t(size))
            return fail("BREAK's UIP names no WHILE", uint32_t(ip));
          // A BREAK at byte 64 with UIP 48 names a WHILE at 112, so its channels resume at 128, or
          // at 120 when the WHILE is compacted.
          target += pav_insn_is_compacted(code + target) ? 8 : 16;
        }
        for (unsigned c : active)
          pc[c] = pred_ok(insn, c) ? target : pc[c] + s;
        next_or_jump(jip(insn, hw));
        break;
      }
      default:
        return fail("unsupported opcode " + std::to_string(hw), uint32_t(ip));
      }
    }
    return fail("no end after the step limit", uint32_t(ip));
  }
};
