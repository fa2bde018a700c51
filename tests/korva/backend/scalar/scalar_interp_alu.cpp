// The scalar-IR interpreter's opcodes: ALU instructions with their modifiers, conditional
// modifiers and flag writes, the math opcodes, and the virtual data moves (payload assembly,
// channel queries, broadcasts, shuffles, swizzles, indirect moves, packing).
#include <bit>
#include <cmath>
#include <cstring>

#include "korva/backend/isa/pav_opcodes.h"
#include "scalar_interp_internal.h"
#include "util/numeric/half_float.h"
#include "util/numeric/softfloat.h"

namespace scalar_interp_detail {

namespace {

// A num is tagged: is_float says which of f and i holds the value, and the other stays zero. Code
// that takes a num must look at the tag or convert through as_f or as_i.
num fnum(double f) { return num{true, f, 0}; }
num inum(int64_t i) { return num{false, 0, i}; }

// Keeps the low 32 bits, so an integer -1 becomes 0xffffffff. The channel indices and byte offsets
// of the data moves go through here.
uint32_t u32(const num &n) { return uint32_t(as_i(n)); }

} // namespace

// Says whether channel c of the current instruction executes. *strict is set before any return and
// says whether the channel is live. A dead channel still executes under no_mask, but with strict
// false, and the predicate applies to it all the same. The channel tested is counted from the
// group: with group 8, c = 3 is channel 11.
bool machine::enabled(unsigned c, bool *strict) const {
  const unsigned ch = cur->group + c;
  const bool act = chan_active(ch);
  *strict = act;
  if (!act && !cur->no_mask)
    return false;
  return !cur->predicate || predicate(ch);
}

// Source n of a logic instruction: negation inverts the bits on generation 8.
num machine::read_logic(unsigned n, unsigned c, bool strict) {
  // This is a copy, so that the negate bit can be cleared without changing the instruction. Were
  // it left set, read_reg would see it as well: a source of 5 has to become ~5 = -6 here, not -5.
  pav_scalar_reg r = cur->src[n];
  const bool invert = r.hw.negate;
  if (invert && cfg.verx10 < 80)
    fail("negated operand of a logic instruction before generation 8");
  r.hw.negate = 0;
  num v = read_reg(r, c, strict);
  if (v.is_float)
    fail("logic instruction on a float operand");
  if (invert)
    v.i = ~v.i;
  return v;
}

num machine::compute(unsigned op, unsigned c, bool strict) {
  // Operands are read on demand, so an opcode touches only the sources it names.
  auto src = [&](unsigned n) { return read(n, c, strict); };
  bool any_float = false, any_df = false;
  for (unsigned n = 0; n < cur->sources; n++) {
    const unsigned t = cur->src[n].hw.type;
    // One float source makes the whole operation float. The destination's type plays no part here,
    // since conversion to it happens when the caller writes the result.
    any_float |= scalar_type_is_float(t);
    any_df |= t == PAV_TYPE_DF;
  }
  // Single-precision work is rounded to single precision before it is converted.
  auto fres = [&](double d) {
    // One double source keeps the result in double precision. Otherwise the double computed on the
    // host is narrowed once, toward zero if rtz is set and by the host's float conversion if not.
    if (any_df)
      return fnum(d);
    return fnum(double(rtz ? util_soft_f64_to_f32_rtz(d) : float(d)));
  };
  switch (op) {
  case PAV_OPCODE_MOV:
  case PAV_OPCODE_DIM:
    return src(0);
  case PAV_OPCODE_NOT:
    return inum(~read_logic(0, c, strict).i);
  case PAV_OPCODE_AND:
    return inum(read_logic(0, c, strict).i & read_logic(1, c, strict).i);
  case PAV_OPCODE_OR:
    return inum(read_logic(0, c, strict).i | read_logic(1, c, strict).i);
  case PAV_OPCODE_XOR:
    return inum(read_logic(0, c, strict).i ^ read_logic(1, c, strict).i);
  case PAV_OPCODE_SHL:
  case PAV_OPCODE_SHR:
  case PAV_OPCODE_ASR: {
    const num a = src(0), b = src(1);
    if (a.is_float || b.is_float)
      fail("shift of a float operand");
    const unsigned ta = cur->src[0].hw.type;
    // A 64-bit type on either side widens the count to six bits. A count of 33 shifts a 32-bit
    // value by 1 when the destination is 32 bits too, and by 33 when the destination has 64.
    const bool wide = scalar_type_bytes(ta) == 8 || scalar_type_bytes(cur->dst.hw.type) == 8;
    const unsigned count = unsigned(b.i) & (wide ? 63 : 31);
    // Sources narrower than a dword are shifted as dwords. A word holding -1 arrives sign-extended
    // and is masked to 0xffffffff, so shr by 4 gives 0x0fffffff. Without the mask, the upper 32
    // bits of the int64_t would move down into the result.
    const unsigned bytes = scalar_type_bytes(ta) < 4 ? 4 : scalar_type_bytes(ta);
    if (op == PAV_OPCODE_SHL)
      return inum(int64_t(uint64_t(a.i) << count));
    if (op == PAV_OPCODE_SHR)
      return inum(int64_t((uint64_t(a.i) & type_mask(bytes)) >> count));
    return inum(a.i >> count); // the value is sign-extended from its type already
  }
  case PAV_OPCODE_ADD:
  case PAV_OPCODE_MUL:
  case PAV_OPCODE_AVG: {
    const num a = src(0), b = src(1);
    if (any_float) {
      if (op == PAV_OPCODE_AVG)
        fail("avg of float operands");
      // Host arithmetic on doubles has already rounded its result, which is too late to round
      // toward zero, and fres passes doubles through unchanged. Hence the software routines for
      // this case.
      if (any_df && rtz) // double work rounded toward zero in software
        return fnum(op == PAV_OPCODE_ADD ? util_soft_f64_add(as_f(a), as_f(b))
                                         : util_soft_f64_mul(as_f(a), as_f(b)));
      return fres(op == PAV_OPCODE_ADD ? as_f(a) + as_f(b) : as_f(a) * as_f(b));
    }
    // Unsigned arithmetic wraps where signed overflow would be undefined in C++. The sum of two
    // 32-bit operands is exact in 64 bits, which the .o test in alu() depends on.
    const uint64_t x = uint64_t(a.i), y = uint64_t(b.i);
    if (op == PAV_OPCODE_ADD)
      return inum(int64_t(x + y));
    if (op == PAV_OPCODE_MUL)
      return inum(int64_t(x * y));
    // The added 1 rounds halves upward: 3 and 4 average to 4, and -3 and -4 to -3.
    return inum((a.i + b.i + 1) >> 1);
  }
  case PAV_OPCODE_FRC:
  case PAV_OPCODE_RNDU:
  case PAV_OPCODE_RNDD:
  case PAV_OPCODE_RNDE:
  case PAV_OPCODE_RNDZ: {
    const double x = as_f(src(0));
    switch (op) {
    // Subtracting the floor leaves a non-negative fraction for negative input as well: -0.25 gives
    // 0.75.
    case PAV_OPCODE_FRC: return fres(x - std::floor(x));
    case PAV_OPCODE_RNDU: return fres(std::ceil(x));
    case PAV_OPCODE_RNDD: return fres(std::floor(x));
    // nearbyint follows the host's rounding mode, which by default takes ties to the even integer:
    // 2.5 gives 2 and 3.5 gives 4.
    case PAV_OPCODE_RNDE: return fres(std::nearbyint(x));
    default: return fres(std::trunc(x));
    }
  }
  case PAV_OPCODE_MAD: {
    // dst = src0 + src1 x src2, fused.
    return interp_rules::mad(src(0), src(1), src(2), any_float, any_df, rtz);
  }
  case PAV_OPCODE_LRP: {
    // dst = src0 x src1 + (1 - src0) x src2.
    const double a = as_f(src(0)), y = as_f(src(1)), x = as_f(src(2));
    // Evaluated in double and narrowed once at the end. With a = 0.25, y = 8 and x = 4 the result
    // is 2 + 3 = 5.
    return fres(a * y + (1.0 - a) * x);
  }
  case PAV_OPCODE_CSEL: {
    // The conditional modifier compares source 2 with a zero of the same kind and so picks the
    // source. It is used up by that, which is why alu() writes no flag for csel.
    const num cond = src(2);
    const num zero = cond.is_float ? fnum(0) : inum(0);
    return scalar_interp_compare(cond, zero, cur->cond_mod) ? src(0) : src(1);
  }
  case PAV_OPCODE_BFREV:
  case PAV_OPCODE_BFE:
  case PAV_OPCODE_BFI1:
  case PAV_OPCODE_BFI2:
  case PAV_OPCODE_LZD:
  case PAV_OPCODE_FBH:
  case PAV_OPCODE_FBL:
  case PAV_OPCODE_CBIT:
    // The reader itself is passed rather than values, because these opcodes take different numbers
    // of sources.
    return interp_rules::bit_op(op, src, cur->src[0].hw.type, cur->src[2].hw.type);
  case PAV_OPCODE_F32TO16: {
    const float f = float(as_f(src(0)));
    return inum(rtz ? util_f32_to_f16_rtz(f) : util_f32_to_f16(f));
  }
  case PAV_OPCODE_F16TO32:
    // Only the low 16 bits of the source are converted; whatever lies above them is dropped.
    return fnum(util_f16_to_f32(uint16_t(u32(src(0)))));
  case PAV_OPCODE_RCP:
  case PAV_OPCODE_RSQ:
  case PAV_OPCODE_SQRT:
  case PAV_OPCODE_EXP2:
  case PAV_OPCODE_LOG2:
  case PAV_OPCODE_SIN:
  case PAV_OPCODE_COS: {
    return fres(interp_rules::math(op, as_f(src(0)), 0));
  }
  case PAV_OPCODE_POW:
    return fres(interp_rules::math(op, as_f(src(0)), as_f(src(1))));
  case PAV_OPCODE_INT_QUOT:
  case PAV_OPCODE_INT_REM: {
    const num a = src(0), b = src(1);
    if (a.is_float || b.is_float)
      fail("integer division of a float operand");
    // Checked ahead of both branches, since dividing by zero is undefined in C++.
    if (b.i == 0)
      fail("channel %u divides by zero", c);
    // The type of source 0 alone decides the signedness. Signed division truncates toward zero: -7
    // by 2 gives quotient -3 and remainder -1. Dividing in 64 bits also keeps -2^31 / -1 from
    // overflowing for 32-bit operands.
    if (scalar_type_is_signed(cur->src[0].hw.type))
      return inum(op == PAV_OPCODE_INT_QUOT ? a.i / b.i : a.i % b.i);
    // The casts cut both operands to 32 bits, so the unsigned form works on dwords only.
    const uint64_t x = uint32_t(a.i), y = uint32_t(b.i);
    return inum(int64_t(op == PAV_OPCODE_INT_QUOT ? x / y : x % y));
  }
  case PAV_OPCODE_MULH: {
    const num a = src(0), b = src(1);
    // The full 64-bit product is formed and its high dword kept. The signedness matters:
    // 0xffffffff times itself gives 0xfffffffe unsigned, but 0 signed, where it is -1 x -1 = 1.
    if (scalar_type_is_signed(cur->src[0].hw.type))
      return inum((int64_t(int32_t(a.i)) * int64_t(int32_t(b.i))) >> 32);
    return inum(int64_t((uint64_t(uint32_t(a.i)) * uint64_t(uint32_t(b.i))) >> 32));
  }
  case PAV_OPCODE_ISUB_SAT:
  case PAV_OPCODE_USUB_SAT: {
    const num a = src(0), b = src(1);
    const unsigned n = scalar_type_bytes(cur->dst.hw.type);
    // The clamping below needs an exact difference in int64_t, which 64-bit operands would not
    // guarantee.
    if (n == 8)
      fail("64-bit saturating subtraction is not modelled");
    const int64_t d = a.i - b.i;
    // Only the lower bound needs a clamp, as subtracting an unsigned value cannot exceed the first
    // operand: 3 - 5 gives 0.
    if (op == PAV_OPCODE_USUB_SAT)
      return inum(d < 0 ? 0 : d);
    // The bounds come from the destination's size: for two bytes they are -32768 and 32767.
    const int64_t lo = -(int64_t(1) << (8 * n - 1)), hi = (int64_t(1) << (8 * n - 1)) - 1;
    return inum(d < lo ? lo : d > hi ? hi : d);
  }
  default:
    fail("opcode %s is not modelled", scalar_opcode_name(op));
  }
}

// Runs one instruction channel by channel: decide whether the channel executes, compute the value,
// write it, then derive the flag from what was written. Combinations that are not modelled fail
// before any channel runs.
void machine::alu() {
  const unsigned op = cur->opcode;
  if (cur->writes_accumulator)
    fail("implicit accumulator writes are not modelled");
  const bool sel = op == PAV_OPCODE_SEL;
  // A predicate makes sel pick a source by flag, and a conditional modifier makes it a minimum or
  // maximum. The loop handles these as two separate cases.
  if (sel && cur->predicate && cur->cond_mod)
    fail("sel with both a predicate and a conditional modifier");
  // .o is modelled for additions of 32-bit or narrower integers: the flag says that the sum
  // does not fit the destination type (the carry of an unsigned sum).
  const bool overflow = cur->cond_mod == PAV_CONDITIONAL_O;
  // The test compares the stored value with the 64-bit sum, so that sum must be exact and held as
  // an integer. A 64-bit addition could wrap, and a float result has no integer to compare.
  if (overflow && (op != PAV_OPCODE_ADD || pav_reg_type_byte_size(cur->dst.hw.type) > 4 ||
                   scalar_type_is_float(cur->dst.hw.type)))
    fail("conditional modifier .o is modelled for integer additions of 32 bits or less only");
  if (cur->cond_mod == PAV_CONDITIONAL_R)
    fail("conditional modifier .r is not modelled");
  // A move between registers of one type without modifiers copies the bits (NaNs unchanged).
  const pav_scalar_reg &s0 = cur->src[0];
  const bool raw_move = op == PAV_OPCODE_MOV && cur->sources >= 1 &&
                        s0.hw.file != PAV_IMMEDIATE_VALUE && s0.hw.type == cur->dst.hw.type &&
                        !s0.hw.abs && !s0.hw.negate && !cur->saturate && !cur->cond_mod;
  pending.clear();
  // Register writes are held in pending until every channel has been computed. Otherwise a
  // destination overlapping a source would let an early channel's result feed a later channel's
  // read.
  defer_writes = true;
  for (unsigned c = 0; c < cur->exec_size; c++) {
    const unsigned ch = cur->group + c;
    bool strict;
    // This case comes before the call to enabled(), which would drop the channels whose predicate
    // is false; here those channels must take source 1.
    if (sel && cur->predicate) {
      // The predicate picks the source; every enabled channel writes.
      strict = chan_active(ch);
      if (!strict && !cur->no_mask)
        continue;
      // Like a move, a selected register of the destination's type without modifiers is
      // copied bit for bit (signalling NaNs unchanged).
      const unsigned from = predicate(ch) ? 0 : 1;
      const pav_scalar_reg &s = cur->src[from];
      if (s.hw.file != PAV_IMMEDIATE_VALUE && s.hw.type == cur->dst.hw.type && !s.hw.abs &&
          !s.hw.negate && !cur->saturate)
        write_raw(cur->dst, c, read_raw(s, c, strict));
      else
        write(c, read(from, c, strict));
      continue;
    }
    if (!enabled(c, &strict))
      continue;
    if (raw_move) {
      write_raw(cur->dst, c, read_raw(cur->src[0], c, strict));
      continue;
    }
    if (op == PAV_OPCODE_CMP) {
      const bool t = scalar_interp_compare(read(0, c, strict), read(1, c, strict), cur->cond_mod);
      // All bits are set for true, enough for any destination width. The flag gets the same
      // outcome, and only for channels that execute.
      write_raw(cur->dst, c, t ? ~0ull : 0);
      cond_flag(ch, t);
      continue;
    }
    num r;
    if (sel && cur->cond_mod) {
      // The modifier is spent on choosing the operand, so this form of sel leaves the flags alone.
      r = interp_rules::select_minmax(read(0, c, strict), read(1, c, strict), cur->cond_mod);
    } else if (sel) {
      fail("sel without a predicate or a conditional modifier");
    } else {
      r = compute(op, c, strict);
    }
    // write returns the bits as stored in the destination's type, and the flags below are computed
    // from those rather than from the wider value in r.
    const uint64_t bits = write(c, r);
    if (overflow) {
      // Adding 1 to an unsigned dword 0xffffffff makes r.i 0x100000000, while the stored bits read
      // back as 0. The two differ, so the flag is set.
      cond_flag(ch, to_num(bits, cur->dst.hw.type).i != r.i);
      continue;
    }
    if (cur->cond_mod && !sel && op != PAV_OPCODE_CSEL)
      cond_flag(ch, interp_rules::cond_flag_of_written(bits, cur->dst.hw.type, cur->cond_mod));
  }
  // Must be cleared before the loop, or write_raw would queue the writes again instead of carrying
  // them out.
  defer_writes = false;
  for (const pending_write &p : pending)
    write_raw(p.r, p.c, p.bits);
  pending.clear();
}

// Lays the sources one after another into the destination. The copy d serves as a cursor whose
// offset moves past each source, including absent ones, which leave a gap of their size unwritten.
void machine::load_payload() {
  pav_scalar_reg d = cur->dst;
  // A message-register payload in paired halves at more than 8 channels: the four sources after
  // the header go through the paired addressing (channels 8 and up four registers on), the
  // sources after them follow the eight registers those fill.
  const bool paired = d.hw.file == PAV_MESSAGE_REGISTER_FILE && (d.hw.nr & 0x80);
  // The marker bit is taken off so that the header and trailing sources see a plain register
  // number. The paired branch puts it back on its own copy.
  if (paired)
    d.hw.nr &= 0x7f;
  // Zero turns the paired branch off, so at 8 channels or fewer every source after the header
  // takes the ordinary path.
  const unsigned paired_end = paired && cur->exec_size > 8 ? cur->header_size + 4u : 0u;
  for (unsigned i = 0; i < cur->sources; i++) {
    const pav_scalar_reg &s = cur->src[i];
    if (i >= cur->header_size && i < paired_end) {
      // The paired path turns the byte offset into a register number by dividing by 32, so a
      // remainder would be lost.
      if (d.offset % 32 != 0)
        fail("a paired-half payload whose colour does not start a message register");
      if (s.hw.file != PAV_BAD_FILE) {
        pav_scalar_reg to = d;
        to.hw.type = s.hw.type;
        // Sources sit one register apart. With nr 2 and a two-register header, d.offset is 64, so
        // the first colour starts at register 4 and the second at 5; their channels from 8 up land
        // in 8 and 9.
        to.hw.nr = (d.hw.nr + d.offset / 32u + (i - cur->header_size)) | 0x80;
        to.offset = 0;
        for (unsigned c = 0; c < cur->exec_size; c++) {
          bool strict;
          if (enabled(c, &strict))
            write_raw(to, c, read_raw(s, c, strict));
        }
      }
      // The cursor stays at the start of the block while the paired sources are placed, then jumps
      // over all eight registers at once.
      if (i + 1 == paired_end)
        d.offset = uint16_t(d.offset + 8 * 32);
      continue;
    }
    if (i < cur->header_size && s.hw.file == PAV_BAD_FILE) {
      d.offset = uint16_t(d.offset + 32);
      continue;
    }
    if (i < cur->header_size) {
      // A header register is copied whole, whatever the channel enables.
      pav_scalar_reg from = s, to = d;
      // Eight dwords make up one 32-byte register. A fixed file describes its layout by region
      // fields, so those are set to eight consecutive elements; stride does the same for the other
      // files.
      from.hw.type = to.hw.type = PAV_TYPE_UD;
      if (fixed_file(from.hw.file)) {
        from.hw.vstride = PAV_VSTRIDE_8;
        from.hw.width = PAV_WIDTH_8;
        from.hw.hstride = PAV_HSTRIDE_1;
      }
      from.stride = to.stride = 1;
      for (unsigned k = 0; k < 8; k++)
        write_raw(to, k, read_raw(from, k, false));
      d.offset = uint16_t(d.offset + 32);
      continue;
    }
    if (s.hw.file != PAV_BAD_FILE) {
      pav_scalar_reg to = d;
      to.hw.type = s.hw.type;
      for (unsigned c = 0; c < cur->exec_size; c++) {
        bool strict;
        if (enabled(c, &strict))
          write_raw(to, c, read_raw(s, c, strict));
      }
    }
    // Sixteen channels of a 4-byte type at stride 1 advance the cursor by 64 bytes, two registers.
    // The type of an absent source still counts, as it sets the size of the gap.
    d.offset = uint16_t(d.offset + cur->exec_size * scalar_type_bytes(s.hw.type) * d.stride);
  }
}

void machine::data_move() {
  const unsigned op = cur->opcode;
  const unsigned n = cur->exec_size;
  const unsigned dst_bytes = scalar_type_bytes(cur->dst.hw.type);
  auto imm = [&](unsigned k) {
    if (k >= cur->sources || cur->src[k].hw.file != PAV_IMMEDIATE_VALUE)
      fail("source %u must be an immediate", k);
    return cur->src[k].hw.ud;
  };
  auto same_size = [&]() {
    if (scalar_type_bytes(cur->src[0].hw.type) != dst_bytes)
      fail("moves %s data into a %s destination", scalar_type_name(cur->src[0].hw.type),
           scalar_type_name(cur->dst.hw.type));
  };
  switch (op) {
  case PAV_OPCODE_FIND_LIVE_CHANNEL:
  case PAV_OPCODE_FIND_LAST_LIVE_CHANNEL: {
    // The result is relative to the group: with group 8 and channel 11 the first one live, it is
    // 3. The forward search keeps its first hit, while the last-channel form overwrites it with
    // each later one.
    int found = -1;
    for (unsigned c = 0; c < n; c++)
      if (chan_active(cur->group + c) && (found < 0 || op == PAV_OPCODE_FIND_LAST_LIVE_CHANNEL))
        found = int(c);
    if (found < 0)
      fail("no channel of the group is live");
    pav_scalar_reg d = cur->dst;
    d.hw.type = PAV_TYPE_UD;
    // Written once to component 0, without consulting the channel enables.
    write_raw(d, 0, uint32_t(found));
    return;
  }
  case PAV_OPCODE_BROADCAST: {
    same_size();
    // The index comes from component 0 of source 1 and serves all channels. The mask acts as a
    // modulo for power-of-two sizes: index 9 at 8 channels reads channel 1.
    const unsigned index = u32(read(1, 0, true)) & (n - 1); // wraps at the execution size
    for (unsigned c = 0; c < n; c++) {
      bool strict;
      if (enabled(c, &strict))
        write_raw(cur->dst, c, read_raw(cur->src[0], index, chan_active(index)));
    }
    return;
  }
  case PAV_OPCODE_SHUFFLE:
    same_size();
    for (unsigned c = 0; c < n; c++) {
      bool strict;
      if (!enabled(c, &strict))
        continue;
      const unsigned index = u32(read(1, c, strict));
      // An index beyond the dispatch addresses some other register (the address wraps): where
      // the configuration allows it, the channel gets a value made from the index, as hardware
      // gives some value.
      if (index >= prog.dispatch_width && cfg.wild_shuffle_reads_garbage) {
        write_raw(cur->dst, c, 0xbad0000000000000ull | index);
        continue;
      }
      write_raw(cur->dst, c, read_raw(cur->src[0], index, strict && chan_active(index)));
    }
    return;
  case PAV_OPCODE_SEL_EXEC:
    // Two passes, in this order: source 1 goes to every channel, dead ones included, then source 0
    // replaces it in the live ones. The extra test of strict matters under no_mask, where
    // enabled() accepts dead channels too.
    for (unsigned c = 0; c < n; c++)
      write(c, read(1, c, false));
    for (unsigned c = 0; c < n; c++) {
      bool strict;
      if (enabled(c, &strict) && strict)
        write(c, read(0, c, true));
    }
    return;
  case PAV_OPCODE_CLUSTER_BROADCAST: {
    same_size();
    const unsigned comp = imm(1), cluster = imm(2);
    // A component outside its cluster would read from a neighbouring one, and a cluster of zero
    // would divide by zero below.
    if (cluster == 0 || comp >= cluster)
      fail("component %u of clusters of %u", comp, cluster);
    for (unsigned c = 0; c < n; c++) {
      bool strict;
      if (!enabled(c, &strict))
        continue;
      // Rounds c down to the start of its cluster and adds the component: with clusters of 4 and
      // component 1, channel 6 reads channel 5.
      const unsigned from = c / cluster * cluster + comp;
      // The read is strict only if both the reading channel and the channel it reads from are
      // live.
      write_raw(cur->dst, c, read_raw(cur->src[0], from, strict && chan_active(cur->group + from)));
    }
    return;
  }
  case PAV_OPCODE_QUAD_SWIZZLE: {
    same_size();
    const unsigned swz = imm(1);
    for (unsigned c = 0; c < n; c++) {
      bool strict;
      if (!enabled(c, &strict))
        continue;
      // The swizzle holds two bits for each channel of a quad, lowest channel first. With 0x1b,
      // channel 5 is position 1 and takes (0x1b >> 2) & 3 = 2, so it reads channel 4 + 2 = 6.
      const unsigned from = (c & ~3u) + ((swz >> (2 * (c & 3))) & 3);
      write(c, read(0, from, strict && chan_active(cur->group + from)));
    }
    return;
  }
  case PAV_OPCODE_MOV_INDIRECT: {
    const unsigned length = imm(2);
    for (unsigned c = 0; c < n; c++) {
      bool strict;
      if (!enabled(c, &strict))
        continue;
      const unsigned off = u32(read(1, c, strict));
      // The end of the read must stay within length: with 4-byte data and a length of 32, offset
      // 28 passes and 29 fails.
      if (off + dst_bytes > length)
        fail("channel %u reads bytes %u to %u, beyond the %u it may read", c, off,
             off + dst_bytes - 1, length);
      // Each channel builds its own scalar source: the base moved by the channel's byte offset,
      // read in the destination's type. Zero strides, or a zero region for a fixed file, make it a
      // single element.
      pav_scalar_reg from = cur->src[0];
      from.hw.type = cur->dst.hw.type;
      from.offset = uint16_t(from.offset + off);
      from.stride = 0;
      if (fixed_file(from.hw.file))
        from.hw.vstride = from.hw.hstride = 0;
      write_raw(cur->dst, c, read_raw(from, 0, strict));
    }
    return;
  }
  case PAV_OPCODE_PACK_HALF_2X16_SPLIT:
    // The two sources as halves: source 0 in the low half, source 1 in the high half.
    for (unsigned c = 0; c < n; c++) {
      bool strict;
      if (!enabled(c, &strict))
        continue;
      const float lo = float(as_f(read(0, c, strict))), hi = float(as_f(read(1, c, strict)));
      // Each half is rounded separately in the current mode. Sources 1.0 and 2.0 pack to
      // 0x40003c00.
      const uint32_t bits = uint32_t(rtz ? util_f32_to_f16_rtz(lo) : util_f32_to_f16(lo)) |
                            uint32_t(rtz ? util_f32_to_f16_rtz(hi) : util_f32_to_f16(hi)) << 16;
      write_raw(cur->dst, c, bits);
    }
    return;
  default: { // pack: source i fills piece i of every channel
    for (unsigned c = 0; c < n; c++) {
      bool strict;
      if (!enabled(c, &strict))
        continue;
      uint64_t bits = 0;
      unsigned at = 0;
      for (unsigned k = 0; k < cur->sources; k++) {
        const unsigned b = scalar_type_bytes(cur->src[k].hw.type);
        // Pieces are placed by their own sizes, so the running total must fit the destination. If
        // they fill less than that, the upper bits stay zero.
        if (at + b > dst_bytes)
          fail("sources wider than the destination");
        // The mask keeps a piece from spilling into its neighbours. Two dwords packed into a
        // 64-bit destination land at bits 0 and 32.
        bits |= (read_raw(cur->src[k], c, strict) & type_mask(b)) << (8 * at);
        at += b;
      }
      write_raw(cur->dst, c, bits);
    }
    return;
  }
  }
}

} // namespace scalar_interp_detail
