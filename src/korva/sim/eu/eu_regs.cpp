// Operands of the execution units: elements found through regions (vertical stride, width,
// horizontal stride, sub-register offsets, indirect addressing through a0, align16
// swizzles and write masks), the architecture registers, type conversion with saturation,
// predication and the flag bits that condition modifiers write.
#include <float.h>
#include <math.h>
#include <string.h>

#include "korva/sim/eu/eu_internal.h"
#include "util/numeric/half_float.h"

namespace ksim::eu {

namespace {

constexpr uint32_t GRF_SIZE = 128 * 32;

uint64_t read_le(const uint8_t *p, unsigned size)
{
   uint64_t v = 0;
   memcpy(&v, p, size);
   return v;
}

void write_le(uint8_t *p, uint64_t v, unsigned size)
{
   memcpy(p, &v, size);
}

int64_t extend(uint64_t bits, unsigned type)
{
   switch (type) {
   case PAV_TYPE_B: return (int8_t)bits;
   case PAV_TYPE_UB: return (uint8_t)bits;
   case PAV_TYPE_W: return (int16_t)bits;
   case PAV_TYPE_UW: return (uint16_t)bits;
   case PAV_TYPE_D: return (int32_t)bits;
   case PAV_TYPE_UD: return (uint32_t)bits;
   default: return (int64_t)bits;
   }
}

double bits_to_float(uint64_t bits, unsigned type)
{
   if (type == PAV_TYPE_DF) {
      double d;
      memcpy(&d, &bits, 8);
      return d;
   }
   if (type == PAV_TYPE_HF)
      return f16_to_f32((uint16_t)bits);
   float f;
   const uint32_t b = (uint32_t)bits;
   memcpy(&f, &b, 4);
   return f;
}

// The architecture register an operand names, by its register number's high nibble.
enum arf { arf_null = 0x00, arf_address = 0x10, arf_acc = 0x20, arf_flag = 0x30, arf_mask = 0x40, arf_state = 0x70,
           arf_control = 0x80, arf_notification = 0x90, arf_ip = 0xa0, arf_tdr = 0xb0,
           arf_timestamp = 0xc0 };

// The accumulator element of channel ch (the instruction's first channel plus c): acc1 follows
// acc0, so that implicit accumulator reads and writes (mac, mach) of the channel meet it.
unsigned acc_index(const ksim_eu_operand &o, unsigned ch)
{
   const unsigned size = type_size(o.type);
   return ((o.nr & 1) * (32 / size) + o.subnr / size + ch) & 63;
}

bool arf_bytes(ksim_eu_thread &t, const ksim_eu_operand &o, uint8_t **p, uint32_t *limit)
{
   switch (o.nr & 0xf0) {
   case arf_address: *p = (uint8_t *)t.a0; *limit = sizeof(t.a0); return true;
   case arf_flag: *p = (uint8_t *)&t.flag[o.nr & 1]; *limit = 4; return true;
   case arf_state: *p = (uint8_t *)t.sr0; *limit = sizeof(t.sr0); return true;
   case arf_control: *p = (uint8_t *)t.cr0; *limit = sizeof(t.cr0); return true;
   case arf_notification: *p = (uint8_t *)&t.notification; *limit = 4; return true;
   case arf_timestamp: *p = (uint8_t *)t.tm0; *limit = sizeof(t.tm0); return true;
   default: return false;
   }
}

std::string arf_name(unsigned nr)
{
   return "architecture register " + std::to_string(nr);
}

// The channel-enable register (mask register 0, one dword): bit k stands for channel group + k of
// the reading instruction and is set when that channel is live at the instruction, whatever the
// instruction's own NoMask and predicate say. Channels the thread was not dispatched with are
// never live.
uint32_t channel_enables(const ksim_eu_thread &t, const ksim_eu_insn &insn)
{
   uint32_t bits = 0;
   for (unsigned ch = insn.group; ch < 32 && ch < t.width; ch++)
      if (t.pc[ch] == t.ip)
         bits |= 1u << (ch - insn.group);
   return bits;
}

// Reads channel c of a source in the channel-enable register; the other mask registers are not
// modelled.
bool read_channel_enables(const ksim_eu_thread &t, const ksim_eu_insn &insn, const ksim_eu_operand &o, unsigned c,
                          uint64_t *out, std::string *error)
{
   if (o.nr != arf_mask) {
      *error = "a source in " + arf_name(o.nr) + ", which korva-sim does not read";
      return false;
   }
   const unsigned size = type_size(o.type);
   const uint32_t at = o.subnr + (uint32_t)((c / o.width) * o.vstride + (c % o.width) * o.hstride) * size;
   if (at + size > 4) {
      *error = "a source past the end of the channel-enable register";
      return false;
   }
   const uint32_t bits = channel_enables(t, insn);
   *out = read_le((const uint8_t *)&bits + at, size);
   return true;
}

} // namespace

float f16_to_f32(uint16_t h)
{
   return util_f16_to_f32(h);
}

uint16_t f32_to_f16(float f)
{
   return util_f32_to_f16(f);
}

bool is_float_type(unsigned type)
{
   return type == PAV_TYPE_F || type == PAV_TYPE_DF || type == PAV_TYPE_HF || type == PAV_TYPE_VF;
}

bool is_signed_type(unsigned type)
{
   return type == PAV_TYPE_B || type == PAV_TYPE_W || type == PAV_TYPE_D || type == PAV_TYPE_Q ||
          type == PAV_TYPE_V;
}

unsigned type_size(unsigned type)
{
   const int s = pav_reg_type_byte_size(type);
   return s > 0 ? (unsigned)s : 4;
}

domain exec_domain(const ksim_eu_insn &insn)
{
   domain dom = domain::integer;
   for (unsigned n = 0; n < insn.num_srcs && n < 3; n++) {
      const unsigned type = insn.src[n].type;
      if (type == PAV_TYPE_DF)
         return domain::f64;
      if (is_float_type(type))
         dom = domain::f32;
   }
   return dom;
}

namespace {

// Whether the regions of an instruction are walked in 32-bit lanes, two per channel (align1 over
// paired lanes): channel c then sits at lane 2c and every stride counts dwords, so a double
// reads the two dwords of its lanes.
bool walks_lanes(const ksim_eu_insn &insn)
{
   return insn.paired_lanes && !insn.align16;
}

unsigned region_lane(const ksim_eu_insn &insn, unsigned c)
{
   return walks_lanes(insn) ? 2 * c : c;
}

unsigned stride_unit(const ksim_eu_insn &insn, unsigned size)
{
   return walks_lanes(insn) ? 4 : size;
}

} // namespace

bool grf_source_offset(const ksim_eu_thread &t, const ksim_eu_insn &insn, const ksim_eu_operand &o,
                       unsigned c, uint32_t *offset, std::string *error)
{
   const unsigned size = type_size(o.type), unit = stride_unit(insn, size);
   c = region_lane(insn, c);
   int64_t at;
   if (insn.align16) {
      const unsigned group = o.replicate ? 0 : c / 4;
      at = (int64_t)o.nr * 32 + o.subnr + ((int64_t)group * o.vstride + o.swizzle[c % 4]) * size;
   } else {
      const unsigned row = c / o.width, col = c % o.width;
      if (o.indirect && o.vstride == UINT8_MAX) {
         // One address subregister per row.
         at = (int64_t)t.a0[(o.addr_subnr + row) & 15] + o.addr_imm + (int64_t)col * o.hstride * unit;
      } else {
         const int64_t base = o.indirect ? (int64_t)t.a0[o.addr_subnr & 15] + o.addr_imm
                                         : (int64_t)o.nr * 32 + o.subnr;
         at = base + ((int64_t)row * o.vstride + (int64_t)col * o.hstride) * unit;
      }
   }
   if (at < 0 || at + size > GRF_SIZE) {
      *error = "an element at byte " + std::to_string(at) + " of the register file, outside it";
      return false;
   }
   *offset = (uint32_t)at;
   return true;
}

bool grf_dest_offset(const ksim_eu_thread &t, const ksim_eu_insn &insn, unsigned c, uint32_t *offset,
                     std::string *error)
{
   const ksim_eu_operand &o = insn.dst;
   const unsigned size = type_size(o.type);
   const int64_t base = o.indirect ? (int64_t)t.a0[o.addr_subnr & 15] + o.addr_imm
                                   : (int64_t)o.nr * 32 + o.subnr;
   const int64_t at = base + (int64_t)region_lane(insn, c) * (insn.align16 ? 1 : o.hstride) *
                                stride_unit(insn, size);
   if (at < 0 || at + size > GRF_SIZE) {
      *error = "a destination element at byte " + std::to_string(at) + " of the register file, outside it";
      return false;
   }
   *offset = (uint32_t)at;
   return true;
}

namespace {

// An align16 source of a 64-bit type is read in 32-bit units: its rows are two channels (16
// bytes) wide, the swizzle picks the dwords of a row (x and y the low and high dwords of the
// row's first channel, z and w those of its second), the vertical stride counts dwords between
// the rows, and the second half of the instruction (channels 4 to 7) reads the register after
// the first half's, whatever the vertical stride.
bool read_align16_qword(const ksim_eu_thread &t, const ksim_eu_operand &o, unsigned c, uint64_t *out,
                        std::string *error)
{
   const int64_t row = (int64_t)(o.nr + c / 4) * 32 + o.subnr + (int64_t)((c % 4) / 2) * o.vstride * 4;
   const int64_t lo = row + (int64_t)o.swizzle[2 * (c % 2)] * 4, hi = row + (int64_t)o.swizzle[2 * (c % 2) + 1] * 4;
   for (const int64_t at : {lo, hi}) {
      if (at < 0 || at + 4 > GRF_SIZE) {
         *error = "an element at byte " + std::to_string(at) + " of the register file, outside it";
         return false;
      }
   }
   *out = read_le(t.grf + lo, 4) | read_le(t.grf + hi, 4) << 32;
   return true;
}

} // namespace

bool read_source_bits(const ksim_eu_thread &t, const ksim_eu_insn &insn, const ksim_eu_operand &o,
                      unsigned c, uint64_t *out, std::string *error)
{
   const unsigned size = type_size(o.type);
   if (o.file == PAV_IMMEDIATE_VALUE) {
      switch (o.type) {
      case PAV_TYPE_V: {
         // Eight signed 4-bit integers, channel c taking nibble c mod 8.
         const int32_t nib = (int32_t)(o.imm >> (4 * (c % 8)) & 0xf);
         *out = (uint64_t)(int64_t)(nib >= 8 ? nib - 16 : nib);
         return true;
      }
      case PAV_TYPE_UV:
         *out = o.imm >> (4 * (c % 8)) & 0xf;
         return true;
      case PAV_TYPE_VF: {
         const float f = pav_vf8_to_float((uint8_t)(o.imm >> (8 * (c % 4))));
         uint32_t b;
         memcpy(&b, &f, 4);
         *out = b;
         return true;
      }
      default:
         // dim's immediate is 64 bits whatever its type.
         *out = size == 8 || insn.opcode == PAV_OPCODE_DIM ? o.imm : o.imm & ((1ull << (8 * size)) - 1);
         return true;
      }
   }
   if (o.file == PAV_GENERAL_REGISTER_FILE) {
      if (insn.align16 && size == 8 && !insn.three_src && !o.indirect)
         return read_align16_qword(t, o, c, out, error);
      uint32_t at;
      if (!grf_source_offset(t, insn, o, c, &at, error))
         return false;
      *out = read_le(t.grf + at, size);
      return true;
   }
   if (o.file != PAV_ARCHITECTURE_REGISTER_FILE) {
      *error = "a source in the message register file, which the generation does not have";
      return false;
   }
   switch (o.nr & 0xf0) {
   case arf_null:
      *out = 0;
      return true;
   case arf_acc: {
      const ksim_eu_acc &a = t.acc[acc_index(o, insn.group + c)];
      if (is_float_type(o.type)) {
         uint64_t bits;
         if (o.type == PAV_TYPE_DF) {
            memcpy(&bits, &a.f, 8);
         } else {
            const float f = (float)a.f;
            uint32_t b;
            memcpy(&b, &f, 4);
            bits = b;
         }
         *out = bits;
      } else {
         *out = (uint64_t)a.i;
      }
      return true;
   }
   case arf_ip:
      *out = t.ip;
      return true;
   case arf_mask:
      return read_channel_enables(t, insn, o, c, out, error);
   case arf_timestamp:
      // tm0: dwords 0 and 1 the time in nanoseconds of the host's monotonic clock, which never
      // goes back; dword 2 (the context-switch bits) 0. Read afresh by every instruction's
      // first channel.
      if (c == 0) {
         const uint64_t now = ksim_eu_timestamp_ns();
         ksim_eu_thread &w = const_cast<ksim_eu_thread &>(t);
         w.tm0[0] = (uint32_t)now;
         w.tm0[1] = (uint32_t)(now >> 32);
         w.tm0[2] = w.tm0[3] = 0;
      }
      [[fallthrough]];
   default: {
      uint8_t *p;
      uint32_t limit;
      if (!arf_bytes(const_cast<ksim_eu_thread &>(t), o, &p, &limit)) {
         *error = "a source in " + arf_name(o.nr) + ", which korva-sim does not read";
         return false;
      }
      // Architecture registers are read as scalars or along their elements.
      const uint32_t at = o.subnr + (uint32_t)((c / o.width) * o.vstride + (c % o.width) * o.hstride) * size;
      if (at + size > limit) {
         *error = "a source past the end of " + arf_name(o.nr);
         return false;
      }
      *out = read_le(p + at, size);
      return true;
   }
   }
}

bool read_source(const ksim_eu_device &d, const ksim_eu_thread &t, const ksim_eu_insn &insn,
                 unsigned n, unsigned c, domain dom, num *out, std::string *error)
{
   const ksim_eu_operand &o = insn.src[n];
   uint64_t bits;
   if (!read_source_bits(t, insn, o, c, &bits, error))
      return false;
   const unsigned type = o.file == PAV_IMMEDIATE_VALUE && o.type == PAV_TYPE_VF ? (unsigned)PAV_TYPE_F : (unsigned)o.type;
   const bool logic = insn.opcode == PAV_OPCODE_AND || insn.opcode == PAV_OPCODE_OR ||
                      insn.opcode == PAV_OPCODE_XOR || insn.opcode == PAV_OPCODE_NOT;
   if (is_float_type(type)) {
      double f = flush_denormal(t, bits_to_float(bits, type), type);
      if (o.abs)
         f = fabs(f);
      if (o.negate)
         f = -f;
      out->f = f;
      out->i = 0; // an instruction with a float source executes in a float domain
      return true;
   }
   int64_t i = extend(bits, type);
   if (logic && d.info.ver >= 8) {
      if (o.negate)
         i = ~i; // generation 8 reads negate on logic operations as a bitwise not
   } else {
      if (o.abs && i < 0)
         i = (int64_t)(0 - (uint64_t)i);
      if (o.negate)
         i = (int64_t)(0 - (uint64_t)i);
   }
   out->i = i;
   out->f = type == PAV_TYPE_UQ ? (double)(uint64_t)i : (double)i;
   if (dom == domain::f32)
      out->f = type == PAV_TYPE_UQ ? (double)(float)(uint64_t)i : (double)(float)i;
   return true;
}

int64_t wrap_int(int64_t v, unsigned type)
{
   return extend((uint64_t)v, type);
}

namespace {

// The range of an integer type narrower than 64 bits; false for the 64-bit ones.
bool int_range(unsigned type, int64_t *lo, int64_t *hi)
{
   switch (type) {
   case PAV_TYPE_B: *lo = INT8_MIN; *hi = INT8_MAX; return true;
   case PAV_TYPE_UB: *lo = 0; *hi = UINT8_MAX; return true;
   case PAV_TYPE_W: *lo = INT16_MIN; *hi = INT16_MAX; return true;
   case PAV_TYPE_UW: *lo = 0; *hi = UINT16_MAX; return true;
   case PAV_TYPE_D: *lo = INT32_MIN; *hi = INT32_MAX; return true;
   case PAV_TYPE_UD: *lo = 0; *hi = UINT32_MAX; return true;
   default: return false;
   }
}

int64_t clamp_int(int64_t v, unsigned type)
{
   int64_t lo, hi;
   if (type == PAV_TYPE_UQ)
      return v < 0 ? 0 : v;
   if (!int_range(type, &lo, &hi))
      return v;
   return v < lo ? lo : v > hi ? hi : v;
}

// A float to an integer type: toward zero, clamped to the type's range, NaN as 0.
int64_t float_to_int(double f, unsigned type)
{
   if (isnan(f))
      return 0;
   const double t = trunc(f);
   int64_t lo, hi;
   if (int_range(type, &lo, &hi))
      return t < (double)lo ? lo : t > (double)hi ? hi : (int64_t)t;
   switch (type) {
   case PAV_TYPE_Q:
      if (t >= 9223372036854775808.0)
         return INT64_MAX;
      if (t < -9223372036854775808.0)
         return INT64_MIN;
      return (int64_t)t;
   default: // UQ
      if (t <= 0)
         return 0;
      if (t >= 18446744073709551616.0)
         return (int64_t)UINT64_MAX;
      return (int64_t)(uint64_t)t;
   }
}

} // namespace

uint64_t float_bits(double f, unsigned type, unsigned mode)
{
   if (type == PAV_TYPE_DF) {
      uint64_t b;
      memcpy(&b, &f, 8);
      return b;
   }
   // Rounding in one mode twice, to single and then to half precision, rounds once (the two
   // steps to nearest may differ from one; that is what korva-sim does).
   const float s = (float)round_f32(f, mode);
   if (type == PAV_TYPE_HF) {
      switch (mode) {
      case 1: return util_f32_to_f16_round_up(s);
      case 2: return util_f32_to_f16_round_down(s);
      case 3: return util_f32_to_f16_rtz(s);
      default: return f32_to_f16(s);
      }
   }
   uint32_t b;
   memcpy(&b, &s, 4);
   return b;
}

namespace {

// The destination's element of channel c in an architecture register.
bool write_arf(ksim_eu_thread *t, const ksim_eu_insn &insn, unsigned c, uint64_t bits, num v, domain dom,
               std::string *error)
{
   const ksim_eu_operand &o = insn.dst;
   switch (o.nr & 0xf0) {
   case arf_null:
      return true;
   case arf_acc: {
      ksim_eu_acc &a = t->acc[acc_index(o, insn.group + c)];
      if (dom == domain::integer) {
         a.i = v.i;
         a.f = (double)v.i;
      } else {
         a.f = v.f;
         // The integer view of a float that does not fit (or NaN) saturates rather than
         // converting out of range.
         a.i = isnan(v.f)                        ? 0
               : v.f >= 9223372036854775808.0    ? INT64_MAX
               : v.f < -9223372036854775808.0    ? INT64_MIN
                                                 : (int64_t)v.f;
      }
      return true;
   }
   default: {
      uint8_t *p;
      uint32_t limit;
      const unsigned size = type_size(o.type);
      const uint32_t at = o.subnr + c * o.hstride * size;
      if (!arf_bytes(*t, o, &p, &limit)) {
         *error = "a destination in " + arf_name(o.nr) + ", which korva-sim does not write";
         return false;
      }
      if (at + size > limit) {
         *error = "a destination past the end of " + arf_name(o.nr);
         return false;
      }
      write_le(p + at, bits, size);
      return true;
   }
   }
}

} // namespace

double flush_denormal(const ksim_eu_thread &t, double v, unsigned type)
{
   // cr0.0 bit 7 keeps single-precision denormals, bit 6 double-precision ones.
   const bool single = type == PAV_TYPE_F, dbl = type == PAV_TYPE_DF;
   if ((single && (t.cr0[0] & 0x80)) || (dbl && (t.cr0[0] & 0x40)) || (!single && !dbl))
      return v;
   const double smallest = single ? (double)FLT_MIN : DBL_MIN;
   return v != 0 && fabs(v) < smallest ? copysign(0.0, v) : v;
}

double round_f32(double x, unsigned mode)
{
   float f = (float)x;
   if (mode == 0 || isnan(x) || (double)f == x)
      return f;
   const bool above = (double)f > x;
   if (mode == 3 && fabs((double)f) > fabs(x))
      f = nextafterf(f, 0.0f);
   else if (mode == 1 && !above)
      f = nextafterf(f, INFINITY);
   else if (mode == 2 && above)
      f = nextafterf(f, -INFINITY);
   return f;
}

num saturate(num v, domain dom, unsigned dst_type)
{
   if (dom != domain::integer) {
      if (is_float_type(dst_type))
         v.f = isnan(v.f) ? 0.0 : v.f < 0 ? 0.0 : v.f > 1 ? 1.0 : v.f;
      return v;
   }
   if (!is_float_type(dst_type))
      v.i = clamp_int(v.i, dst_type);
   return v;
}

namespace {

// A 64-bit integer (unsigned when the source is UQ) as a double in the rounding mode: the
// nearest double, moved one step the mode's way when the conversion was inexact (compared with
// the integer in 64 bits, where the difference is exact).
double integer_to_double(int64_t i, bool is_unsigned, unsigned mode)
{
   const double d = is_unsigned ? (double)(uint64_t)i : (double)i;
   if (mode == 0)
      return d;
   int above; // the integer lies above d (1), below it (-1) or on it (0)
   if (is_unsigned) {
      const uint64_t u = (uint64_t)i;
      const uint64_t du = d >= 18446744073709551616.0 ? UINT64_MAX : (uint64_t)d;
      above = d >= 18446744073709551616.0 ? -1 : u > du ? 1 : u < du ? -1 : 0;
   } else {
      const int64_t di = d >= 9223372036854775808.0 ? INT64_MAX : (int64_t)d;
      above = d >= 9223372036854775808.0 ? -1 : i > di ? 1 : i < di ? -1 : 0;
   }
   if (above == 0)
      return d;
   if (mode == 3)
      return (d > 0) == (above > 0) ? d : nextafter(d, 0.0);
   if (mode == 1)
      return above > 0 ? nextafter(d, INFINITY) : d;
   return above < 0 ? nextafter(d, -INFINITY) : d;
}

} // namespace

bool write_dest(ksim_eu_thread *t, const ksim_eu_insn &insn, unsigned c, num v, domain dom,
                std::string *error)
{
   const unsigned type = insn.dst.type;
   uint64_t bits;
   if (is_float_type(type)) {
      // An unsigned 64-bit source converts as the unsigned value it holds, rounded as the
      // thread's mode says (to a float through the double rounded the same way, which a
      // directed mode leaves correct).
      const unsigned mode = rounding_mode(*t);
      const bool from_uq = insn.src[0].type == PAV_TYPE_UQ;
      double f = dom != domain::integer ? v.f : integer_to_double(v.i, from_uq, mode);
      if (dom == domain::integer && type != PAV_TYPE_DF)
         f = round_f32(f, mode);
      if (insn.saturate)
         f = isnan(f) ? 0.0 : f < 0 ? 0.0 : f > 1 ? 1.0 : f;
      bits = float_bits(f, type, mode);
   } else if (dom != domain::integer) {
      bits = (uint64_t)float_to_int(v.f, type);
   } else {
      bits = (uint64_t)(insn.saturate ? clamp_int(v.i, type) : v.i);
   }
   if (insn.dst.file == PAV_ARCHITECTURE_REGISTER_FILE)
      return write_arf(t, insn, c, bits, v, dom, error);
   return write_dest_bits(t, insn, c, bits, error);
}

bool write_dest_bits(ksim_eu_thread *t, const ksim_eu_insn &insn, unsigned c, uint64_t bits,
                     std::string *error)
{
   const ksim_eu_operand &o = insn.dst;
   if (o.file == PAV_ARCHITECTURE_REGISTER_FILE) {
      num v;
      v.i = (int64_t)bits;
      v.f = (double)bits;
      return write_arf(t, insn, c, bits, v, domain::integer, error);
   }
   if (o.file != PAV_GENERAL_REGISTER_FILE) {
      *error = "a destination in the message register file, which the generation does not have";
      return false;
   }
   if (insn.align16 && !(o.writemask >> (c % 4) & 1))
      return true;
   uint32_t at;
   if (!grf_dest_offset(*t, insn, c, &at, error))
      return false;
   write_le(t->grf + at, bits, type_size(o.type));
   return true;
}

namespace {

// Bit b of the 64 flag bits f0.0, f0.1, f1.0, f1.1.
bool flag_bit(const ksim_eu_thread &t, unsigned b)
{
   return b < 64 && (t.flag[b / 32] >> (b % 32) & 1);
}

unsigned flag_base(const ksim_eu_insn &insn)
{
   return insn.flag_reg * 32u + insn.flag_subreg * 16u;
}

} // namespace

bool predicate(const ksim_eu_thread &t, const ksim_eu_insn &insn, unsigned c)
{
   if (insn.pred_control == 0)
      return true;
   const unsigned ch = insn.group + c, base = flag_base(insn);
   bool p;
   if (insn.align16) {
      // .x .y .z .w replicate one channel of each group of four; any4h and all4h test the group.
      const unsigned quad = ch & ~3u;
      switch (insn.pred_control) {
      case 2: case 3: case 4: case 5: p = flag_bit(t, base + quad + insn.pred_control - 2); break;
      case 6: p = false; for (unsigned k = 0; k < 4; k++) p = p || flag_bit(t, base + quad + k); break;
      case 7: p = true; for (unsigned k = 0; k < 4; k++) p = p && flag_bit(t, base + quad + k); break;
      default: p = flag_bit(t, base + ch); break;
      }
   } else if (insn.pred_control == 2 || insn.pred_control == 3) {
      // anyv and allv: the channel's bit across both flag registers.
      const bool a = flag_bit(t, insn.flag_subreg * 16u + ch), b = flag_bit(t, 32 + insn.flag_subreg * 16u + ch);
      p = insn.pred_control == 2 ? (a || b) : (a && b);
   } else if (insn.pred_control >= 4 && insn.pred_control <= 13) {
      // anyNh and allNh over the group of N channels holding the channel.
      const unsigned n = 2u << ((insn.pred_control - 4) / 2);
      const bool any = insn.pred_control % 2 == 0;
      const unsigned first = ch / n * n;
      p = !any;
      for (unsigned k = 0; k < n; k++) {
         const bool bit = flag_bit(t, base + first + k);
         p = any ? (p || bit) : (p && bit);
      }
   } else {
      p = flag_bit(t, base + ch);
   }
   return p != insn.pred_inverse;
}

uint32_t predicated_by_flags(const ksim_eu_thread &t, const ksim_eu_insn &insn, uint32_t among)
{
   if (insn.pred_control == 1) {
      // The normal predicate, in either access mode: each channel's own flag bit.
      const unsigned first = flag_base(insn) + insn.group;
      const uint64_t flags = t.flag[0] | (uint64_t)t.flag[1] << 32;
      const uint32_t bits = first < 64 ? (uint32_t)(flags >> first) : 0;
      return among & (insn.pred_inverse ? ~bits : bits);
   }
   uint32_t p = 0;
   for (uint32_t m = among; m; m &= m - 1) {
      const unsigned c = (unsigned)__builtin_ctz(m);
      p |= (uint32_t)predicate(t, insn, c) << c;
   }
   return p;
}

bool channel_enabled(const ksim_eu_thread &t, const ksim_eu_insn &insn, unsigned c)
{
   const unsigned ch = insn.group + c;
   if (!insn.no_mask && (ch >= 32 || t.pc[ch] != t.ip))
      return false;
   return predicate(t, insn, c);
}

void set_flag(ksim_eu_thread *t, const ksim_eu_insn &insn, unsigned c, bool value)
{
   const unsigned b = flag_base(insn) + insn.group + c;
   if (b >= 64)
      return;
   uint32_t &w = t->flag[b / 32];
   w = (w & ~(1u << (b % 32))) | (uint32_t)value << (b % 32);
}

bool condition(unsigned cond_mod, num v, domain dom)
{
   if (dom == domain::integer) {
      const int64_t i = v.i;
      switch (cond_mod) {
      case PAV_CONDITIONAL_Z: return i == 0;
      case PAV_CONDITIONAL_NZ: return i != 0;
      case PAV_CONDITIONAL_G: return i > 0;
      case PAV_CONDITIONAL_GE: return i >= 0;
      case PAV_CONDITIONAL_L: return i < 0;
      case PAV_CONDITIONAL_LE: return i <= 0;
      default: return false;
      }
   }
   const double f = v.f;
   switch (cond_mod) {
   case PAV_CONDITIONAL_Z: return f == 0;
   case PAV_CONDITIONAL_NZ: return !(f == 0);
   case PAV_CONDITIONAL_G: return f > 0;
   case PAV_CONDITIONAL_GE: return f >= 0;
   case PAV_CONDITIONAL_L: return f < 0;
   case PAV_CONDITIONAL_LE: return f <= 0;
   case PAV_CONDITIONAL_O: return isinf(f);
   case PAV_CONDITIONAL_U: return isnan(f);
   default: return false;
   }
}

} // namespace ksim::eu
