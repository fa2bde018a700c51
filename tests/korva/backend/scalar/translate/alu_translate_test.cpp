// The ALU translation checked against the constant evaluator: every opcode it translates, at
// the bit sizes it takes and on generations 7, 7.5 and 8, is translated by the translation
// entry from a vertex shader of one instruction (its sources attribute loads, its result an
// output store) and run in the scalar-IR interpreter on special and random inputs, and each
// channel must equal nir_const_eval_alu_opcode on that channel's inputs. Beside it: the sign
// sequences, inot folding, stores and the generation differences of the sequences as the entry
// emits them, results written into a register that a source also reads, and the rounding modes
// a float-controls word asks per float size. The front-facing select goes through the entry in a
// fragment shader, the only stage with a facing value. The operand preparation is checked on the
// translation state itself (see its tests).
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/ir/consteval/nir_const_eval.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/vars/nir_registers.h"
#include "korva/backend/scalar/translate/pav_fs_alu.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "entry_kit.h"
#include "intrinsic_fixture.h"
#include "translation_state_fixture.h"
#include "util/numeric/half_float.h"

namespace {

constexpr unsigned W = 8; // channels of every run

// Generations of a case.
enum : unsigned { G7 = 1, G75 = 2, G8 = 4, G7UP = 7 };

const char *device_of(unsigned g) { return g == G7 ? "gen70" : g == G75 ? "gen75" : "gen80"; }

uint64_t mask_of(unsigned bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }

unsigned src_bits(uint32_t op, unsigned i, unsigned bits) {
  const unsigned b = nir_alu_type_bit_size(nir_alu_op_table[op].input_types[i]);
  return b ? b : bits;
}
unsigned def_bits(uint32_t op, unsigned bits) {
  const unsigned b = nir_alu_type_bit_size(nir_alu_op_table[op].output_type);
  return b ? b : bits;
}
bool is_float_type(nir_alu_type_code t) { return nir_alu_type_base(t) == nir_type_float; }

double float_of(uint64_t v, unsigned bits) {
  if (bits == 16)
    return util_f16_to_f32(uint16_t(v));
  if (bits == 32)
    return std::bit_cast<float>(uint32_t(v));
  return std::bit_cast<double>(v);
}
uint64_t bits_of(double d, unsigned bits) {
  if (bits == 16)
    return util_f32_to_f16(float(d));
  if (bits == 32)
    return std::bit_cast<uint32_t>(float(d));
  return std::bit_cast<uint64_t>(d);
}
bool is_nan(uint64_t v, unsigned bits) { return std::isnan(float_of(v, bits)); }

// ---- A shader of ALU instructions whose sources are attribute loads -------------------------

struct built {
  nir_alu_insn *alu;
  unsigned bits;
  std::vector<int> attributes; // the kit's attribute of each source; -1 for constants
};

// ALU instructions in a vertex shader that the translation entry translates: each source not
// given as a constant an attribute of its own at the source's size, each result stored to an
// output slot of its own (the instruction's number).
class alu_function {
public:
  explicit alu_function(const char *device, uint32_t float_mode = 0x7)
      : f_(std::make_unique<entry_kit>(device)) {
    f_->nir->info.float_controls_execution_mode = float_mode;
  }

  entry_kit &f() { return *f_; }

  // An instruction of op at bit size bits; sources listed in consts are constants of that value.
  unsigned add(uint32_t op, unsigned bits, std::vector<std::pair<unsigned, uint64_t>> consts = {}) {
    const nir_alu_op_info &info = nir_alu_op_table[op];
    built b{};
    b.bits = bits;
    nir_value *srcs[4] = {};
    for (unsigned i = 0; i < info.num_inputs; i++) {
      const unsigned sb = src_bits(op, i, bits);
      bool is_const = false;
      for (const auto &[at, value] : consts)
        if (at == i) {
          srcs[i] = nir_builder_imm_int(&f_->nb, value & mask_of(sb), sb);
          is_const = true;
        }
      if (is_const) {
        b.attributes.push_back(-1);
        continue;
      }
      unsigned id;
      srcs[i] = f_->attribute(sb, &id);
      b.attributes.push_back(int(id));
    }
    nir_value *def = nir_builder_alu_src_array(&f_->nb, op, srcs);
    b.alu = nir_insn_as_alu(nir_value_producer(def));
    f_->output(unsigned(insns_.size()), def);
    insns_.push_back(b);
    return unsigned(insns_.size() - 1);
  }

  const built &insn(unsigned k) const { return insns_[k]; }

  // The translation entry over the shader.
  void translate() { f_->translate(); }

  // What the shader's ALU instructions became, in order.
  std::vector<const pav_scalar_insn *> insns() const { return f_->alu_insns(); }

  // Runs the program on inputs[insn][src][channel]; out[insn][channel] is each result.
  scalar_interp_result run(const std::vector<std::vector<std::array<uint64_t, W>>> &inputs,
                           std::vector<std::array<uint64_t, W>> *out,
                           const std::vector<uint8_t> &grf = {}) {
    entry_kit &f = *f_;
    scalar_interp_config c = f.config_for_run();
    c.grf_init = grf;
    for (unsigned k = 0; k < insns_.size(); k++)
      for (unsigned i = 0; i < insns_[k].attributes.size(); i++)
        if (insns_[k].attributes[i] >= 0)
          for (unsigned ch = 0; ch < W; ch++)
            f.set_attribute(&c, unsigned(insns_[k].attributes[i]), ch, inputs[k][i][ch]);
    scalar_interp_result r = f.run(c);
    out->assign(insns_.size(), {});
    if (!r.ok)
      return r;
    for (unsigned k = 0; k < insns_.size(); k++)
      for (unsigned ch = 0; ch < W; ch++)
        (*out)[k][ch] = f.output_value(r, k, ch);
    return r;
  }

private:
  std::unique_ptr<entry_kit> f_;
  std::vector<built> insns_;
};

// ---- Inputs ------------------------------------------------------------------------------------

std::vector<uint64_t> float_specials(unsigned bits) {
  std::vector<double> v = {0.0, -0.0, INFINITY, -INFINITY, NAN, 1.0, -1.0, 0.5, -2.5, 3.75,
                           1e-3, -7e4, 2.0};
  std::vector<uint64_t> out;
  for (double d : v)
    out.push_back(bits_of(d, bits));
  // The smallest and the largest denormal, and the largest finite value.
  if (bits == 16) {
    out.insert(out.end(), {0x0001, 0x03ff, 0x7bff, 0xfbff});
  } else if (bits == 32) {
    out.insert(out.end(), {0x00000001, 0x007fffff, 0x7f7fffff, 0x80000003});
  } else {
    out.insert(out.end(), {1, 0x000fffffffffffffull, 0x7fefffffffffffffull, 0x8000000000000005ull});
  }
  return out;
}

std::vector<uint64_t> int_specials(unsigned bits) {
  const uint64_t m = mask_of(bits);
  return {0, 1, m, 2, m - 1, (1ull << (bits - 1)) & m, ((1ull << (bits - 1)) - 1) & m,
          bits - 1u, bits, bits + 1u, 2u * bits + 3u, 0x5555555555555555ull & m, 7, m - 6};
}

std::vector<uint64_t> specials_of(nir_alu_type_code t, unsigned bits) {
  if (nir_alu_type_base(t) == nir_type_bool)
    return {0, mask_of(bits)};
  return is_float_type(t) ? float_specials(bits) : int_specials(bits);
}

uint64_t random_of(std::mt19937_64 &rng, nir_alu_type_code t, unsigned bits) {
  if (nir_alu_type_base(t) == nir_type_bool)
    return (rng() & 1) ? mask_of(bits) : 0;
  if (is_float_type(t) && (rng() & 1)) {
    // A value of moderate magnitude: what ordinary arithmetic meets.
    std::uniform_real_distribution<double> d(-300.0, 300.0);
    return bits_of(d(rng), bits);
  }
  const uint64_t v = rng() & mask_of(bits);
  return (rng() % 4 == 0) ? v & 0xff : v; // small integers too
}

// Operand tuples where the opcode is defined for the back end: no zero divisor (the hardware
// has no defined quotient there), and the interpolation and halving opcodes on finite values.
bool usable(uint32_t op, const std::vector<uint64_t> &t, const std::vector<unsigned> &sb) {
  switch (op) {
  case nir_op_idiv:
    // The quotient of the most negative value by -1 overflows: undefined in the language.
    if ((t[0] & mask_of(sb[0])) == (1ull << (sb[0] - 1)) && (t[1] & mask_of(sb[1])) == mask_of(sb[1]))
      return false;
    return (t[1] & mask_of(sb[1])) != 0;
  case nir_op_udiv:
  case nir_op_irem:
  case nir_op_umod:
  case nir_op_imod:
    return (t[1] & mask_of(sb[1])) != 0;
  case nir_op_f2i8:
  case nir_op_f2i16:
  case nir_op_f2i32:
  case nir_op_f2i64:
  case nir_op_f2u8:
  case nir_op_f2u16:
  case nir_op_f2u32:
  case nir_op_f2u64:
    // The language leaves the integer of a NaN undefined.
    return !std::isnan(float_of(t[0], sb[0]));
  case nir_op_fsign:
    // GLSL leaves the sign of a NaN open.
    return !std::isnan(float_of(t[0], sb[0]));
  case nir_op_flrp:
    // One hardware interpolation against the IR's two products and a sum: compared on values
    // whose products cannot overflow.
    for (unsigned i = 0; i < 3; i++)
      if (!(std::fabs(float_of(t[i], sb[i])) <= (sb[i] == 16 ? 64.0 : 0x1p20)))
        return false;
    return true;
  default:
    return true;
  }
}

std::vector<std::vector<uint64_t>> tuples_for(uint32_t op, unsigned bits, uint64_t seed) {
  const nir_alu_op_info &info = nir_alu_op_table[op];
  std::vector<unsigned> sb;
  for (unsigned i = 0; i < info.num_inputs; i++)
    sb.push_back(src_bits(op, i, bits));
  std::mt19937_64 rng(seed);
  auto random_tuple = [&]() {
    std::vector<uint64_t> t;
    for (unsigned i = 0; i < info.num_inputs; i++)
      t.push_back(random_of(rng, info.input_types[i], sb[i]));
    return t;
  };
  std::vector<std::vector<uint64_t>> out;
  auto push = [&](const std::vector<uint64_t> &t) {
    if (usable(op, t, sb))
      out.push_back(t);
  };
  // Every special value in each position, and every pair in the first two.
  for (unsigned i = 0; i < info.num_inputs; i++)
    for (uint64_t s : specials_of(info.input_types[i], sb[i])) {
      std::vector<uint64_t> t = random_tuple();
      t[i] = s;
      push(t);
    }
  if (info.num_inputs >= 2)
    for (uint64_t a : specials_of(info.input_types[0], sb[0]))
      for (uint64_t b : specials_of(info.input_types[1], sb[1])) {
        std::vector<uint64_t> t = random_tuple();
        t[0] = a;
        t[1] = b;
        push(t);
      }
  for (unsigned n = 0; n < 96; n++)
    push(random_tuple());
  while (out.size() % W)
    push(random_tuple());
  return out;
}

// ---- The oracle --------------------------------------------------------------------------------

struct eval_result {
  uint64_t bits;
  bool undefined;
};

eval_result evaluate(uint32_t op, unsigned bits, const std::vector<uint64_t> &t, uint32_t mode) {
  const nir_alu_op_info &info = nir_alu_op_table[op];
  nir_const_slot slots[4] = {};
  const nir_const_slot *srcs[4] = {&slots[0], &slots[1], &slots[2], &slots[3]};
  for (unsigned i = 0; i < info.num_inputs; i++)
    slots[i].u64 = t[i] & mask_of(src_bits(op, i, bits));
  // The evaluator's width: the unsized operands' (32 when every type is sized).
  unsigned eval_bits = nir_alu_type_bit_size(info.output_type) ? 0 : bits;
  for (unsigned i = 0; !eval_bits && i < info.num_inputs; i++)
    if (!nir_alu_type_bit_size(info.input_types[i]))
      eval_bits = bits;
  nir_const_slot dst = {};
  nir_const_undef_mask undef = 0;
  nir_const_eval_alu_opcode(op, &dst, &undef, 1, eval_bits ? eval_bits : 32, srcs, mode);
  return {dst.u64 & mask_of(def_bits(op, bits)), undef != 0};
}

bool is_math(uint32_t op) {
  switch (op) {
  case nir_op_frcp:
  case nir_op_frsq:
  case nir_op_fsqrt:
  case nir_op_fexp2:
  case nir_op_flog2:
  case nir_op_fsin:
  case nir_op_fcos:
  case nir_op_fpow:
    return true;
  default:
    return false;
  }
}

// Distance in representable values between two finite floats of a width.
uint64_t ulps(uint64_t a, uint64_t b, unsigned bits) {
  auto ordered = [bits](uint64_t v) -> int64_t {
    const uint64_t sign = 1ull << (bits - 1);
    return (v & sign) ? -int64_t(v & (sign - 1)) : int64_t(v);
  };
  const int64_t d = ordered(a) - ordered(b);
  return uint64_t(d < 0 ? -d : d);
}

// Whether the translated result agrees with the evaluator: bit for bit (any NaN for a NaN),
// the math opcodes within two units in the last place (the interpreter computes them in double
// precision, the evaluator in the operand's), sine and cosine also within 2^-20 absolutely, and
// flrp, which the hardware computes as one interpolation, within its inputs' magnitude times
// 2^-20 (2^-8 for halves).
bool agrees(uint32_t op, unsigned bits, const std::vector<uint64_t> &t, uint64_t got,
            uint64_t want) {
  const nir_alu_op_info &info = nir_alu_op_table[op];
  const unsigned db = def_bits(op, bits);
  got &= mask_of(db);
  if (got == want)
    return true;
  if (!is_float_type(info.output_type))
    return false;
  if (is_nan(got, db) && is_nan(want, db))
    return true;
  const double g = float_of(got, db), w = float_of(want, db);
  if (std::isnan(g) || std::isnan(w))
    return false;
  if (is_math(op)) {
    if (std::isinf(g) || std::isinf(w))
      return g == w;
    if (ulps(got, want, db) <= 2)
      return true;
    return (op == nir_op_fsin || op == nir_op_fcos) && std::fabs(g - w) <= 0x1p-20;
  }
  if (op == nir_op_flrp) {
    const double a = std::fabs(float_of(t[0], db)), b = std::fabs(float_of(t[1], db)),
                 x = std::fabs(float_of(t[2], db));
    const double scale = (a + b) * (x + 1) + std::fabs(w);
    const double tiny = db == 16 ? 0x1p-22 : db == 32 ? 0x1p-147 : 0x1p-1072;
    return std::fabs(g - w) <= (db == 16 ? 0x1p-8 : db == 32 ? 0x1p-20 : 0x1p-48) * scale + tiny;
  }
  // The minimum or maximum of zeros of both signs may be either zero (GLSL and SPIR-V leave it
  // open; sel compares them equal).
  if ((op == nir_op_fmin || op == nir_op_fmax) && g == 0 && w == 0)
    return true;
  // Saturation keeps the sign of a zero on this hardware; the IR's fsat makes it +0.
  if (op == nir_op_fsat && g == 0 && w == 0)
    return true;
  return false;
}

// printf into a string (GCC's -O3 string-concatenation warnings stay away from it).
__attribute__((format(printf, 1, 2))) std::string text(const char *fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  return buf;
}

std::string hex(uint64_t v) {
  char buf[24];
  snprintf(buf, sizeof(buf), "0x%llx", (unsigned long long)v);
  return buf;
}

// Translates op at bits on a generation and compares every channel of every tuple.
void check_agreement(unsigned gen, uint32_t op, unsigned bits,
                     std::vector<std::pair<unsigned, uint64_t>> consts = {},
                     uint32_t mode = 0x7) {
  SCOPED_TRACE(text("%s at %u bits on %s", nir_alu_op_table[op].name, bits, device_of(gen)));
  alu_function fn(device_of(gen), mode);
  fn.add(op, bits, consts);
  fn.translate();
  ASSERT_FALSE(fn.f().v->failed) << (fn.f().v->fail_message ? fn.f().v->fail_message : "");
  std::vector<std::vector<uint64_t>> tuples = tuples_for(op, bits, op * 131 + bits + gen);
  for (auto &t : tuples)
    for (const auto &[at, value] : consts)
      t[at] = value & mask_of(src_bits(op, at, bits));
  const unsigned n = nir_alu_op_table[op].num_inputs;
  unsigned failures = 0;
  for (size_t base = 0; base < tuples.size(); base += W) {
    std::vector<std::vector<std::array<uint64_t, W>>> in(1, std::vector<std::array<uint64_t, W>>(n));
    for (unsigned ch = 0; ch < W; ch++)
      for (unsigned i = 0; i < n; i++)
        in[0][i][ch] = tuples[base + ch][i];
    std::vector<std::array<uint64_t, W>> out;
    const scalar_interp_result r = fn.run(in, &out);
    ASSERT_TRUE(r.ok) << r.message;
    for (unsigned ch = 0; ch < W; ch++) {
      const std::vector<uint64_t> &t = tuples[base + ch];
      const eval_result want = evaluate(op, bits, t, mode);
      if (want.undefined || agrees(op, bits, t, out[0][ch], want.bits))
        continue;
      std::string inputs;
      for (uint64_t v : t)
        inputs += text(" %s", hex(v).c_str());
      ADD_FAILURE() << "inputs" << inputs << ": got " << hex(out[0][ch] & mask_of(def_bits(op, bits)))
                    << ", evaluator " << hex(want.bits);
      if (++failures >= 4)
        return;
    }
  }
}

struct table_row {
  uint32_t op;
  std::vector<unsigned> bits; // the opcode's unsized width
  unsigned gens;
  std::vector<unsigned> bits_g8 = {}; // further widths on generation 8 only
};

void check_rows(const std::vector<table_row> &rows) {
  for (const table_row &row : rows)
    for (unsigned g : {G7, G75, G8}) {
      if (!(row.gens & g))
        continue;
      for (unsigned b : row.bits)
        check_agreement(g, row.op, b);
      if (g == G8)
        for (unsigned b : row.bits_g8)
          check_agreement(g, row.op, b);
    }
}

// ---- Evaluator agreement, by family -------------------------------------------------------

TEST(AluTranslate, ConversionsAgreeWithTheEvaluator) {
  check_rows({
    {nir_op_b2f16, {32}, G7UP}, {nir_op_b2f32, {32}, G7UP}, {nir_op_b2f64, {32}, G7UP},
    {nir_op_b2i8, {32}, G7UP}, {nir_op_b2i16, {32}, G7UP}, {nir_op_b2i32, {32}, G7UP},
    {nir_op_b2i64, {}, G8, {32}},
    {nir_op_f2f64, {32}, G7UP, {16}}, {nir_op_f2f32, {16, 64}, G7UP},
    {nir_op_f2f16, {32}, G7UP, {64}}, {nir_op_f2f16_rtne, {32}, G7UP},
    {nir_op_f2f16_rtz, {32}, G7UP},
    {nir_op_f2i8, {16, 32, 64}, G7UP}, {nir_op_f2i16, {16, 32, 64}, G7UP},
    {nir_op_f2i32, {16, 32, 64}, G7UP}, {nir_op_f2i64, {}, G8, {32, 64}},
    {nir_op_f2u8, {16, 32}, G7UP}, {nir_op_f2u16, {16, 32}, G7UP},
    {nir_op_f2u32, {16, 32, 64}, G7UP}, {nir_op_f2u64, {}, G8, {32, 64}},
    {nir_op_f2i8_sat, {32}, G7UP}, {nir_op_f2i16_sat, {32}, G7UP},
    {nir_op_f2i32_sat, {32}, G7UP}, {nir_op_f2u8_sat, {32}, G7UP},
    {nir_op_f2u16_sat, {32}, G7UP}, {nir_op_f2u32_sat, {32}, G7UP},
    {nir_op_i2f16, {16, 32}, G7UP}, {nir_op_i2f32, {8, 16, 32}, G7UP, {64}},
    {nir_op_i2f64, {32}, G7UP, {64}}, {nir_op_u2f16, {16, 32}, G7UP},
    {nir_op_u2f32, {8, 16, 32}, G7UP, {64}}, {nir_op_u2f64, {32}, G7UP, {64}},
    {nir_op_i2i8, {16, 32}, G7UP, {64}}, {nir_op_i2i16, {8, 32}, G7UP, {64}},
    {nir_op_i2i32, {8, 16}, G7UP, {64}}, {nir_op_i2i64, {}, G8, {8, 16, 32}},
    {nir_op_u2u8, {16, 32}, G7UP, {64}}, {nir_op_u2u16, {8, 32}, G7UP, {64}},
    {nir_op_u2u32, {8, 16}, G7UP, {64}}, {nir_op_u2u64, {}, G8, {8, 16, 32}},
  });
}

TEST(AluTranslate, IntegerArithmeticAgreesWithTheEvaluator) {
  check_rows({
    {nir_op_iabs, {8, 16, 32}, G7UP, {64}}, {nir_op_ineg, {8, 16, 32}, G7UP, {64}},
    {nir_op_iadd, {8, 16, 32}, G7UP, {64}}, {nir_op_iadd_sat, {16, 32}, G7UP},
    {nir_op_uadd_sat, {16, 32}, G7UP}, {nir_op_isub_sat, {16, 32}, G7UP},
    {nir_op_usub_sat, {16, 32}, G7UP},
    {nir_op_imul, {16, 32}, G7UP, {64}}, {nir_op_imul_2x32_64, {}, G8, {32}},
    {nir_op_umul_2x32_64, {}, G8, {32}}, {nir_op_imul_32x16, {32}, G7UP},
    {nir_op_umul_32x16, {32}, G7UP}, {nir_op_imul_high, {8, 16, 32}, G7UP},
    {nir_op_umul_high, {8, 16, 32}, G7UP},
    {nir_op_idiv, {16, 32}, G7UP}, {nir_op_udiv, {16, 32}, G7UP},
    {nir_op_irem, {16, 32}, G7UP}, {nir_op_umod, {16, 32}, G7UP},
    {nir_op_imod, {16, 32}, G7UP},
    {nir_op_ihadd, {16, 32}, G7UP}, {nir_op_uhadd, {16, 32}, G7UP},
    {nir_op_irhadd, {16, 32}, G7UP}, {nir_op_urhadd, {16, 32}, G7UP},
    {nir_op_imin, {8, 16, 32}, G7UP, {64}}, {nir_op_imax, {8, 16, 32}, G7UP, {64}},
    {nir_op_umin, {8, 16, 32}, G7UP, {64}}, {nir_op_umax, {8, 16, 32}, G7UP, {64}},
  });
}

TEST(AluTranslate, BitOperationsAgreeWithTheEvaluator) {
  check_rows({
    {nir_op_inot, {8, 16, 32}, G7UP, {64}}, {nir_op_iand, {8, 16, 32}, G7UP, {64}},
    {nir_op_ior, {8, 16, 32}, G7UP, {64}}, {nir_op_ixor, {8, 16, 32}, G7UP, {64}},
    {nir_op_ishl, {8, 16, 32}, G7UP, {64}}, {nir_op_ishr, {8, 16, 32}, G7UP, {64}},
    {nir_op_ushr, {8, 16, 32}, G7UP, {64}},
    {nir_op_bitfield_reverse, {32}, G7UP}, {nir_op_bit_count, {32}, G7UP},
    {nir_op_find_lsb, {32}, G7UP}, {nir_op_ifind_msb, {32}, G7UP}, {nir_op_uclz, {32}, G7UP},
    {nir_op_ibfe, {32}, G7UP}, {nir_op_ubfe, {32}, G7UP}, {nir_op_bfm, {32}, G7UP},
    {nir_op_bfi, {32}, G7UP},
    {nir_op_pack_32_2x16_split, {16}, G7UP}, {nir_op_pack_64_2x32_split, {32}, G8},
    {nir_op_pack_32_4x8_split, {8}, G7UP}, {nir_op_pack_half_2x16_split, {32}, G7UP},
    {nir_op_unpack_32_2x16_split_x, {32}, G7UP}, {nir_op_unpack_32_2x16_split_y, {32}, G7UP},
    {nir_op_unpack_64_2x32_split_x, {64}, G8}, {nir_op_unpack_64_2x32_split_y, {64}, G8},
  });
  // Extracts read a constant piece index.
  for (unsigned g : {G7, G75, G8})
    for (uint32_t op : {nir_op_extract_i8, nir_op_extract_u8, nir_op_extract_i16,
                        nir_op_extract_u16}) {
      const unsigned piece = op == nir_op_extract_i8 || op == nir_op_extract_u8 ? 8 : 16;
      for (unsigned bits : {16u, 32u, 64u}) {
        if (bits == 64 && g != G8)
          continue;
        for (unsigned c = 0; c < bits / piece; c++)
          check_agreement(g, op, bits, {{1, c}});
      }
    }
}

TEST(AluTranslate, FloatArithmeticAgreesWithTheEvaluator) {
  check_rows({
    {nir_op_fabs, {32, 64}, G7UP, {16}}, {nir_op_fneg, {32, 64}, G7UP, {16}},
    {nir_op_fsat, {32, 64}, G7UP, {16}},
    {nir_op_fadd, {32, 64}, G7UP, {16}}, {nir_op_fsub, {32, 64}, G7UP, {16}},
    {nir_op_fmul, {32, 64}, G7UP, {16}}, {nir_op_ffma, {32, 64}, G7UP, {16}}, {nir_op_flrp, {32, 64}, G7UP, {16}},
    {nir_op_fmin, {32, 64}, G7UP, {16}}, {nir_op_fmax, {32, 64}, G7UP, {16}},
    {nir_op_ffloor, {32, 64}, G7UP, {16}}, {nir_op_fceil, {32, 64}, G7UP, {16}},
    {nir_op_ftrunc, {32, 64}, G7UP, {16}}, {nir_op_fround_even, {32, 64}, G7UP, {16}},
    {nir_op_ffract, {32, 64}, G7UP, {16}}, {nir_op_fsign, {32}, G7UP, {16}},
    {nir_op_frcp, {32}, G7UP, {16}}, {nir_op_frsq, {32}, G7UP, {16}},
    {nir_op_fsqrt, {32}, G7UP, {16}}, {nir_op_fexp2, {32}, G7UP, {16}},
    {nir_op_flog2, {32}, G7UP, {16}}, {nir_op_fsin, {32}, G7UP, {16}},
    {nir_op_fcos, {32}, G7UP, {16}}, {nir_op_fpow, {32}, G7UP},
  });
}

TEST(AluTranslate, ComparisonsAndSelectsAgreeWithTheEvaluator) {
  check_rows({
    {nir_op_feq32, {32, 64}, G7UP, {16}}, {nir_op_fneu32, {32, 64}, G7UP, {16}},
    {nir_op_fge32, {32, 64}, G7UP, {16}}, {nir_op_flt32, {32, 64}, G7UP, {16}},
    {nir_op_ieq32, {8, 16, 32}, G7UP, {64}}, {nir_op_ine32, {8, 16, 32}, G7UP, {64}},
    {nir_op_ige32, {8, 16, 32}, G7UP, {64}}, {nir_op_ilt32, {8, 16, 32}, G7UP, {64}},
    {nir_op_uge32, {8, 16, 32}, G7UP, {64}}, {nir_op_ult32, {8, 16, 32}, G7UP, {64}},
    {nir_op_b32csel, {16, 32}, G7UP, {64}},
  });
}

// ---- Operand preparation, inot folding and sign --------------------------------------------

nir_alu_insn *alu_of(nir_value *v) { return nir_insn_as_alu(nir_value_producer(v)); }

std::vector<unsigned> opcodes(const std::vector<const pav_scalar_insn *> &insns) {
  std::vector<unsigned> out;
  for (const pav_scalar_insn *i : insns)
    out.push_back(i->opcode);
  return out;
}

// A declared register of n components at a bit size, with a virtual register behind it once
// the translation state exists.
struct declared {
  nir_value *reg;
  pav_scalar_reg vgrf;
};

declared declare(translation_state_fixture &f, unsigned n, unsigned bits) {
  return {nir_build_decl_reg(&f.nb, n, bits, 0, false), {}};
}

void back(translation_state_fixture &f, declared &d, unsigned n, unsigned bits) {
  d.vgrf = f.vgrf((n * W * bits / 8 + 31) / 32, PAV_TYPE_UD);
  f.ts.value_regs[d.reg->index] = d.vgrf;
}

// The operand preparation returns the registers it picked, which no program shows: these
// tests call it on a translation state of their own.
TEST(AluTranslate, OperandsAreNarrowedToTheWrittenChannel) {
  translation_state_fixture f;
  declared a = declare(f, 4, 32), b = declare(f, 4, 32), r = declare(f, 4, 32);
  nir_value *la = nir_build_load_reg(&f.nb, a.reg);
  nir_value *lb = nir_build_load_reg(&f.nb, b.reg);
  nir_value *sum = nir_builder_alu_2src(&f.nb, nir_op_iadd, la, lb);
  nir_alu_insn *add = alu_of(sum);
  const uint8_t swz0[4] = {3, 3, 1, 0}, swz1[4] = {0, 1, 3, 2};
  memcpy(add->src[0].swizzle, swz0, 4);
  memcpy(add->src[1].swizzle, swz1, 4);
  nir_build_store_reg_masked(&f.nb, sum, r.reg, 0b0100);
  nir_value *v4 = nir_builder_alu_4src(&f.nb, nir_op_vec4, la, la, lb, lb);
  f.start();
  back(f, a, 4, 32);
  back(f, b, 4, 32);
  back(f, r, 4, 32);

  pav_scalar_reg op[4];
  const pav_scalar_reg d = pav_fs_prepare_alu_operands(&f.ts, &f.ts.bld, add, op, true);
  // Channel 2: two components into the stored register; each source at its swizzle entry 2.
  EXPECT_EQ(d.hw.nr, r.vgrf.hw.nr);
  EXPECT_EQ(d.offset, 2u * W * 4);
  EXPECT_EQ(d.hw.type, unsigned(PAV_TYPE_D));
  EXPECT_EQ(op[0].hw.nr, a.vgrf.hw.nr);
  EXPECT_EQ(op[0].offset, 1u * W * 4);
  EXPECT_EQ(op[1].offset, 3u * W * 4);
  EXPECT_EQ(op[1].hw.type, unsigned(PAV_TYPE_D));
  EXPECT_EQ(f.insn_count(), 0u); // the stored register needs no new register

  // Vector constructors keep whole registers; without a destination the null register.
  const pav_scalar_reg vd = pav_fs_prepare_alu_operands(&f.ts, &f.ts.bld, alu_of(v4), op, false);
  EXPECT_EQ(vd.hw.file, unsigned(PAV_ARCHITECTURE_REGISTER_FILE));
  EXPECT_EQ(vd.hw.nr, 0u);
  for (unsigned i = 0; i < 4; i++)
    EXPECT_EQ(op[i].offset, 0u) << i;
}

TEST(AluTranslate, Vec5OperandsAreReturnedWhole) {
  translation_state_fixture f;
  declared a = declare(f, 1, 32);
  nir_value *la = nir_build_load_reg(&f.nb, a.reg);
  nir_value *srcs[5] = {la, la, la, la, la};
  nir_alu_insn *v5 = nir_alu_alloc(f.nb.shader, nir_op_vec5);
  for (unsigned i = 0; i < 5; i++)
    v5->src[i].src.value = srcs[i];
  nir_value_setup(&v5->insn, &v5->def, 5, 32);
  nir_builder_emit_instr(&f.nb, &v5->insn);
  f.start();
  back(f, a, 1, 32);
  pav_scalar_reg op[5];
  const pav_scalar_reg d = pav_fs_prepare_alu_operands(&f.ts, &f.ts.bld, v5, op, true);
  EXPECT_EQ(d.offset, 0u);
  for (unsigned i = 0; i < 5; i++) {
    EXPECT_EQ(op[i].hw.nr, a.vgrf.hw.nr);
    EXPECT_EQ(op[i].offset, 0u);
  }
}

TEST(AluTranslate, InotFoldsIntoANegatedLogicOperand) {
  translation_state_fixture f;
  declared x = declare(f, 1, 32), y = declare(f, 1, 32);
  nir_value *lx = nir_build_load_reg(&f.nb, x.reg);
  nir_value *ly = nir_build_load_reg(&f.nb, y.reg);
  nir_value *nx = nir_builder_alu_1src(&f.nb, nir_op_inot, lx);
  nir_value *o = nir_builder_alu_2src(&f.nb, nir_op_ior, ly, nx);
  f.start();
  back(f, x, 1, 32);
  back(f, y, 1, 32);
  pav_scalar_reg op[2];
  pav_fs_prepare_alu_operands(&f.ts, &f.ts.bld, alu_of(o), op, true);
  const unsigned before = f.insn_count();
  op[0].hw.abs = 1; // a modified operand that is no inot is applied in a copy
  pav_fs_resolve_inot_sources(&f.ts, &f.ts.bld, alu_of(o), op);
  EXPECT_EQ(op[1].hw.nr, x.vgrf.hw.nr);
  EXPECT_TRUE(op[1].hw.negate);
  const auto insns = f.program().insns;
  ASSERT_EQ(insns.size(), before + 1);
  EXPECT_EQ(insns.back()->opcode, unsigned(PAV_OPCODE_MOV));
  EXPECT_TRUE(insns.back()->src[0].hw.abs);
  EXPECT_EQ(op[0].hw.nr, insns.back()->dst.hw.nr);
  EXPECT_FALSE(op[0].hw.abs);
}

TEST(AluTranslate, SignSequencesAsEmitted) {
  struct sign_case {
    unsigned bits;
    bool product;
    unsigned type, sign_mask, one;
  };
  const sign_case cases[] = {
    {32, false, PAV_TYPE_UD, 0x80000000u, 0x3f800000u},
    {16, false, PAV_TYPE_UW, 0x8000u, 0x3c00u},
    {32, true, PAV_TYPE_UD, 0x80000000u, 0},
    {16, true, PAV_TYPE_UW, 0x8000u, 0},
  };
  for (const sign_case &t : cases) {
    SCOPED_TRACE(text("%u %s", t.bits, t.product ? "product" : "sign"));
    entry_kit f;
    unsigned id;
    nir_value *la = f.attribute(t.bits, &id);
    nir_value *lb = f.attribute(t.bits, &id);
    nir_value *sign = nir_builder_alu_1src(&f.nb, nir_op_fsign, la);
    nir_value *prod = t.product ? nir_builder_alu_2src(&f.nb, nir_op_fmul, lb, sign) : nullptr;
    f.output(0, t.product ? prod : sign);
    f.translate();
    ASSERT_FALSE(f.v->failed) << f.v->fail_message;
    const pav_scalar_reg a = f.dst_of(la), b = f.dst_of(lb);
    const auto insns = f.insns_for(t.product ? prod : sign);
    // undef of the result, cmp, and, then the predicated or / xor.
    ASSERT_EQ(insns.size(), 4u);
    EXPECT_EQ(insns[1]->opcode, unsigned(PAV_OPCODE_CMP));
    EXPECT_EQ(insns[1]->cond_mod, unsigned(PAV_CONDITIONAL_NZ));
    EXPECT_EQ(insns[1]->src[0].hw.nr, a.hw.nr); // a's register stands for the fsign
    EXPECT_EQ(insns[1]->src[1].hw.type, t.bits == 16 ? unsigned(PAV_TYPE_HF) : unsigned(PAV_TYPE_F));
    EXPECT_EQ(insns[1]->src[1].hw.ud & 0xffff, 0u);
    EXPECT_EQ(insns[2]->opcode, unsigned(PAV_OPCODE_AND));
    EXPECT_EQ(insns[2]->dst.hw.type, t.type);
    EXPECT_EQ(insns[2]->src[1].hw.ud & (t.bits == 16 ? 0xffffu : ~0u), t.sign_mask);
    EXPECT_EQ(insns[3]->predicate, unsigned(PAV_PREDICATE_NORMAL));
    if (t.product) {
      EXPECT_EQ(insns[3]->opcode, unsigned(PAV_OPCODE_XOR));
      EXPECT_EQ(insns[3]->src[1].hw.nr, b.hw.nr); // the other factor
      EXPECT_EQ(insns[3]->src[1].hw.type, t.type);
    } else {
      EXPECT_EQ(insns[3]->opcode, unsigned(PAV_OPCODE_OR));
      EXPECT_EQ(insns[3]->src[1].hw.ud & (t.bits == 16 ? 0xffffu : ~0u), t.one);
    }
  }
}

// fsign times a value and the same with a second use of the sign, run against the evaluator's
// product of the sign.
TEST(AluTranslate, ProductsOfASignAgreeWithTheEvaluator) {
  for (unsigned bits : {16u, 32u})
    for (bool second_use : {false, true}) {
      SCOPED_TRACE(text("%u%s", bits, second_use ? " with a second use" : ""));
      entry_kit f;
      unsigned a, b;
      nir_value *la = f.attribute(bits, &a);
      nir_value *lb = f.attribute(bits, &b);
      nir_value *sign = nir_builder_alu_1src(&f.nb, nir_op_fsign, la);
      nir_value *prod = nir_builder_alu_2src(&f.nb, nir_op_fmul, sign, lb);
      f.output(0, prod);
      if (second_use)
        f.output(1, nir_builder_alu_2src(&f.nb, nir_op_fadd, sign, lb));
      f.translate();
      ASSERT_FALSE(f.v->failed) << f.v->fail_message;
      const std::vector<unsigned> ops = opcodes(f.insns_for(prod));
      const bool has_mul = std::find(ops.begin(), ops.end(), unsigned(PAV_OPCODE_MUL)) != ops.end();
      EXPECT_EQ(has_mul, second_use);
      const std::vector<uint64_t> sa = float_specials(bits);
      std::vector<uint64_t> sb = float_specials(bits);
      std::mt19937_64 rng(bits);
      for (size_t base = 0; base + W <= sa.size() * 2; base += W) {
        std::vector<uint64_t> va(W), vb(W);
        for (unsigned ch = 0; ch < W; ch++) {
          va[ch] = sa[(base + ch) % sa.size()];
          if (is_nan(va[ch], bits))
            va[ch] = 0; // the sign of a NaN is left open
          vb[ch] = (base + ch) < sa.size() ? sb[(base + ch * 5) % sb.size()] : random_of(rng, nir_type_float, bits);
        }
        scalar_interp_config c = f.config_for_run();
        for (unsigned ch = 0; ch < W; ch++) {
          f.set_attribute(&c, a, ch, va[ch]);
          f.set_attribute(&c, b, ch, vb[ch]);
        }
        const scalar_interp_result r = f.run(c);
        ASSERT_TRUE(r.ok) << r.message;
        for (unsigned ch = 0; ch < W; ch++) {
          const uint64_t s = evaluate(nir_op_fsign, bits, {va[ch]}, 0x7).bits;
          const uint64_t want = evaluate(nir_op_fmul, bits, {s, vb[ch]}, 0x7).bits;
          const uint64_t got = f.output_value(r, 0, ch);
          // The folded product of a zero sign is that zero, whatever the other factor: the fold
          // keeps no signed zero, infinity or NaN of the product.
          if (!second_use && float_of(va[ch], bits) == 0) {
            EXPECT_EQ(got, va[ch]);
            continue;
          }
          EXPECT_TRUE(agrees(nir_op_fmul, bits, {s, vb[ch]}, got, want))
            << hex(va[ch]) << " " << hex(vb[ch]) << ": got " << hex(got) << ", evaluator " << hex(want);
        }
      }
    }
}

TEST(AluTranslate, RoundingModeOfAFloatSize) {
  struct mode_case {
    uint32_t word;
    unsigned m16, m32, m64;
  };
  const mode_case cases[] = {
    {0, 4, 4, 4},          {0x40, 0, 4, 4},       {0x80, 4, 0, 4},    {0x100, 4, 4, 0},
    {0x200, 3, 4, 4},      {0x400, 4, 3, 4},      {0x800, 4, 4, 3},
    {0x200 | 0x80, 3, 0, 4}, // toward zero for halves, nearest even for singles
    {0x40 | 0x400, 0, 3, 4}, {0x7, 4, 4, 4},
  };
  for (const mode_case &t : cases) {
    SCOPED_TRACE(hex(t.word));
    EXPECT_EQ(pav_float_mode_has_rounding(t.word), (t.word & 0xfc0) != 0);
    EXPECT_EQ(pav_rnd_mode_for_float_mode(t.word, 16), t.m16);
    EXPECT_EQ(pav_rnd_mode_for_float_mode(t.word, 32), t.m32);
    EXPECT_EQ(pav_rnd_mode_for_float_mode(t.word, 64), t.m64);
  }
}

// ---- Sequences and their generation differences ----------------------------------------------

TEST(AluTranslate, WriteMasksThroughAStore) {
  for (uint32_t mask : {0u, 0b0101u}) {
    SCOPED_TRACE(mask);
    entry_kit f;
    unsigned id;
    nir_value *la = f.attribute(32, &id);
    nir_value *r = nir_build_decl_reg(&f.nb, 4, 32, 0, false);
    nir_value *v = nir_builder_alu_4src(&f.nb, nir_op_vec4, la, la, la, la);
    nir_build_store_reg_masked(&f.nb, v, r, mask);
    f.translate();
    ASSERT_FALSE(f.v->failed) << f.v->fail_message;
    const auto insns = f.insns_for(v);
    if (mask == 0) {
      EXPECT_EQ(insns.size(), 0u);
      continue;
    }
    // Two moves into the stored register itself.
    ASSERT_EQ(insns.size(), 2u);
    EXPECT_EQ(insns[0]->dst.offset, 0u);
    EXPECT_EQ(insns[1]->dst.offset, 2u * W * 4);
    for (const pav_scalar_insn *i : insns) {
      EXPECT_EQ(i->opcode, unsigned(PAV_OPCODE_MOV));
      EXPECT_EQ(i->dst.hw.nr, insns[0]->dst.hw.nr);
      EXPECT_NE(i->dst.hw.nr, f.dst_of(la).hw.nr);
    }
  }
}

// r = r.yx: both components go through a temporary first, or the second would read the first's
// new value.
TEST(AluTranslate, VectorReadingTheStoredRegisterGoesThroughATemporary) {
  entry_kit f;
  unsigned ix, iy;
  nir_value *x = f.attribute(32, &ix), *y = f.attribute(32, &iy);
  nir_value *r = nir_build_decl_reg(&f.nb, 2, 32, 0, false);
  nir_value *first = nir_builder_alu_2src(&f.nb, nir_op_vec2, x, y);
  nir_build_store_reg(&f.nb, first, r);
  nir_value *l = nir_build_load_reg(&f.nb, r);
  nir_value *v = nir_builder_alu_2src(&f.nb, nir_op_vec2, l, l);
  alu_of(v)->src[0].swizzle[0] = 1;
  alu_of(v)->src[1].swizzle[0] = 0;
  nir_build_store_reg(&f.nb, v, r);
  nir_value *after = nir_build_load_reg(&f.nb, r);
  f.output(0, nir_builder_channel_of(&f.nb, after, 0));
  f.output(1, nir_builder_channel_of(&f.nb, after, 1));
  f.translate();
  ASSERT_FALSE(f.v->failed) << f.v->fail_message;
  const unsigned stored = f.dst_of(first).hw.nr;
  const auto insns = f.insns_for(v);
  ASSERT_EQ(insns.size(), 4u);
  EXPECT_NE(insns[0]->dst.hw.nr, stored);
  EXPECT_EQ(insns[2]->dst.hw.nr, stored);
  scalar_interp_config c = f.config_for_run();
  for (unsigned ch = 0; ch < W; ch++) {
    f.set_attribute(&c, ix, ch, 100 + ch);
    f.set_attribute(&c, iy, ch, 200 + ch);
  }
  const scalar_interp_result res = f.run(c);
  ASSERT_TRUE(res.ok) << res.message;
  for (unsigned ch = 0; ch < W; ch++) {
    EXPECT_EQ(f.output_value(res, 0, ch), 200u + ch);
    EXPECT_EQ(f.output_value(res, 1, ch), 100u + ch);
  }
}

// Values of one instruction on given operands, one operand tuple per channel.
std::vector<uint64_t> run_one(const char *device, uint32_t op, unsigned bits,
                              const std::vector<std::vector<uint64_t>> &tuples,
                              std::vector<std::pair<unsigned, uint64_t>> consts = {}) {
  alu_function fn(device);
  fn.add(op, bits, consts);
  fn.translate();
  const unsigned n = nir_alu_op_table[op].num_inputs;
  std::vector<std::vector<std::array<uint64_t, W>>> in(1, std::vector<std::array<uint64_t, W>>(n));
  for (unsigned ch = 0; ch < W; ch++)
    for (unsigned i = 0; i < n; i++)
      in[0][i][ch] = tuples[ch % tuples.size()][i];
  std::vector<std::array<uint64_t, W>> out;
  const scalar_interp_result r = fn.run(in, &out);
  EXPECT_TRUE(r.ok) << r.message;
  std::vector<uint64_t> v;
  for (size_t k = 0; k < tuples.size(); k++)
    v.push_back(out[0][k]);
  return v;
}

TEST(AluTranslate, EdgeValuesOfTheIntegerSequences) {
  const uint64_t m32 = 0xffffffffu;
  struct edge_case {
    uint32_t op;
    std::vector<uint64_t> in;
    uint64_t want;
  };
  const edge_case cases[] = {
    {nir_op_ifind_msb, {0}, m32},           {nir_op_ifind_msb, {m32}, m32},
    {nir_op_ifind_msb, {1}, 0},             {nir_op_ifind_msb, {0x80000000u}, 30},
    {nir_op_imod, {uint32_t(-7), 3}, 2},    {nir_op_imod, {7, uint32_t(-3)}, uint32_t(-2)},
    {nir_op_imod, {uint32_t(-6), 3}, 0},    {nir_op_imod, {6, uint32_t(-3)}, 0},
    {nir_op_irem, {uint32_t(-7), 3}, uint32_t(-1)},
  };
  for (const edge_case &t : cases)
    for (const char *device : {"gen70", "gen80"}) {
      SCOPED_TRACE(text("%s on %s", nir_alu_op_table[t.op].name, device));
      EXPECT_EQ(run_one(device, t.op, 32, {t.in})[0] & m32, t.want);
    }
  // Shift counts at and above the size are taken modulo the size.
  struct shift_case {
    uint32_t op;
    unsigned bits;
    uint64_t value, count, want;
  };
  const shift_case shifts[] = {
    {nir_op_ishl, 16, 0x0001, 16, 0x0001}, {nir_op_ishl, 16, 0x0001, 17, 0x0002},
    {nir_op_ishl, 8, 0x01, 9, 0x02},       {nir_op_ishr, 16, 0x8000, 31, 0xffff},
    {nir_op_ushr, 8, 0x80, 15, 0x01},      {nir_op_ishl, 32, 1, 33, 2},
  };
  for (const shift_case &t : shifts) {
    SCOPED_TRACE(text("%s %u", nir_alu_op_table[t.op].name, t.bits));
    EXPECT_EQ(run_one("gen80", t.op, t.bits, {{t.value, t.count}})[0] & mask_of(t.bits), t.want);
  }
}

TEST(AluTranslate, BitfieldInsertWithAConstantZeroBase) {
  alu_function fn("gen80");
  fn.add(nir_op_bfi, 32, {{2, 0}});
  fn.translate();
  const auto insns = fn.insns();
  ASSERT_EQ(insns.back()->opcode, unsigned(PAV_OPCODE_BFI2));
  EXPECT_TRUE(pav_scalar_reg_equal(insns.back()->src[2], insns.back()->src[0]));
  std::vector<std::vector<std::array<uint64_t, W>>> in(1, std::vector<std::array<uint64_t, W>>(3));
  const uint32_t masks[W] = {0xff00, 0b1010, 0, 0xffffffff, 0xf0, 0x80000000, 0x0ff0, 1};
  for (unsigned ch = 0; ch < W; ch++) {
    in[0][0][ch] = masks[ch];
    in[0][1][ch] = 0x12345678u + ch;
  }
  std::vector<std::array<uint64_t, W>> out;
  const scalar_interp_result r = fn.run(in, &out);
  ASSERT_TRUE(r.ok) << r.message;
  for (unsigned ch = 0; ch < W; ch++)
    EXPECT_EQ(out[0][ch] & 0xffffffffu,
              evaluate(nir_op_bfi, 32, {masks[ch], 0x12345678u + ch, 0}, 0).bits) << ch;
  // A non-zero constant base is read from its register.
  alu_function other("gen80");
  other.add(nir_op_bfi, 32, {{2, 5}});
  other.translate();
  const auto o = other.insns();
  EXPECT_FALSE(pav_scalar_reg_equal(o.back()->src[2], o.back()->src[0]));
}

// b32csel(front_face, c1, c2): ±1.0 constants from the payload's facing bit (g0.0 bit 15 from
// generation 6 on, g1.6 bit 31 before); others through a compare and select.
TEST(AluTranslate, FrontFacingSelect) {
  struct ff_case {
    const char *device;
    double c1, c2;
    bool folded;
  };
  const ff_case cases[] = {
    {"gen80", 1.0, -1.0, true},  {"gen80", -1.0, 1.0, true}, {"gen70", 1.0, -1.0, true},
    {"gen50", 1.0, -1.0, true},  {"gen80", 0.5, -0.5, false}, {"gen70", 1.0, 0.5, false},
  };
  for (const ff_case &t : cases) {
    SCOPED_TRACE(text("%s %g", t.device, t.c1));
    // A fragment shader, the only stage with the facing value, through the translation entry.
    intrinsic_fixture f(t.device, W, ZORN_SHADER_FRAGMENT);
    nir_value *ff = nir_builder_intrinsic_with_index(&f.nb, nir_intrinsic_load_front_face, 0, 1, 32);
    nir_value *k1 = nir_builder_imm_float(&f.nb, t.c1, 32);
    nir_value *k2 = nir_builder_imm_float(&f.nb, t.c2, 32);
    nir_value *sel = nir_builder_alu_3src(&f.nb, nir_op_b32csel, ff, k1, k2);
    f.output(0, sel);
    f.translate();
    ASSERT_FALSE(f.v->failed) << f.v->fail_message;
    const auto insns = f.insns_for(sel);
    const bool gen6 = strcmp(t.device, "gen50") != 0;
    if (t.folded) {
      // or of the payload's facing word into the sign, and: the facing value is never read.
      ASSERT_EQ(insns.size(), 2u);
      const pav_scalar_insn *o = insns[0];
      EXPECT_EQ(o->opcode, unsigned(PAV_OPCODE_OR));
      EXPECT_EQ(o->src[0].hw.file, unsigned(PAV_GENERAL_REGISTER_FILE));
      EXPECT_EQ(o->src[0].hw.nr, gen6 ? 0u : 1u);
      EXPECT_EQ(o->src[0].hw.subnr, gen6 ? 0u : 24u);
      EXPECT_EQ(o->src[0].hw.type, gen6 ? unsigned(PAV_TYPE_W) : unsigned(PAV_TYPE_D));
      EXPECT_EQ(bool(o->src[0].hw.negate), t.c1 == -1.0);
      EXPECT_EQ(o->src[1].hw.ud, gen6 ? 0x3f803f80u : 0x3f800000u);
      EXPECT_EQ(insns[1]->opcode, unsigned(PAV_OPCODE_AND));
      EXPECT_EQ(insns[1]->src[1].hw.ud, 0xbf800000u);
    } else {
      // The general form reads the three values from their registers.
      ASSERT_EQ(insns.size(), 2u);
      EXPECT_EQ(insns[0]->opcode, unsigned(PAV_OPCODE_CMP));
      EXPECT_EQ(insns[1]->opcode, unsigned(PAV_OPCODE_SEL));
    }
    // Run where the interpreter models the operand forms (negated logic operands from
    // generation 8 on), front- and back-facing.
    if (!t.folded || t.c1 == 1.0 || strcmp(t.device, "gen80") == 0) {
      for (bool back_facing : {false, true}) {
        scalar_interp_config c = f.scalar_config({}, nullptr);
        std::vector<uint8_t> grf(64, 0);
        if (gen6)
          grf[1] = back_facing ? 0x80 : 0x00, grf[0] = 0x21;
        else
          grf[32 + 27] = back_facing ? 0x80 : 0x00, grf[32 + 24] = 0x05;
        c.grf_init = grf;
        const scalar_interp_result r = scalar_interp_run(f.program(), c);
        ASSERT_TRUE(r.ok) << r.message;
        for (unsigned ch = 0; ch < W; ch++)
          EXPECT_EQ(f.scalar_output(r, 0, ch, 0), fbits(float(back_facing ? t.c2 : t.c1))) << ch;
      }
    }
  }
}

TEST(AluTranslate, SixteenBitComparisonsWidenThroughAWordTemporary) {
  for (uint32_t op : {nir_op_feq32, nir_op_ilt32}) {
    alu_function fn("gen80");
    fn.add(op, 16);
    fn.translate();
    const auto insns = fn.insns();
    ASSERT_EQ(insns.size(), 4u); // undef of the result, undef of t, cmp into t, mov
    EXPECT_EQ(insns[1]->opcode, unsigned(PAV_OPCODE_UNDEF));
    EXPECT_EQ(insns[2]->opcode, unsigned(PAV_OPCODE_CMP));
    EXPECT_EQ(insns[2]->dst.hw.nr, insns[1]->dst.hw.nr);
    EXPECT_EQ(insns[3]->opcode, unsigned(PAV_OPCODE_MOV));
    EXPECT_EQ(insns[3]->dst.hw.type, unsigned(PAV_TYPE_D));
    EXPECT_EQ(insns[3]->src[0].hw.type, unsigned(PAV_TYPE_W));
  }
}

bool emits(const std::vector<const pav_scalar_insn *> &insns, unsigned opcode) {
  for (const pav_scalar_insn *i : insns)
    if (i->opcode == opcode)
      return true;
  return false;
}

// The sequences where generations differ.
TEST(AluTranslate, GenerationDifferencesOfTheSequences) {
  // Half-float conversions: f16to32 and f32to16 up to generation 7, moves on 8.
  for (const char *device : {"gen70", "gen75", "gen80"}) {
    SCOPED_TRACE(device);
    const bool old = strcmp(device, "gen80") != 0;
    alu_function up(device), down(device);
    up.add(nir_op_f2f32, 16);
    up.translate();
    EXPECT_EQ(emits(up.insns(), PAV_OPCODE_F16TO32), old);
    down.add(nir_op_f2f16, 32);
    down.translate();
    EXPECT_EQ(emits(down.insns(), PAV_OPCODE_F32TO16), old);
    EXPECT_FALSE(emits(down.insns(), PAV_OPCODE_RND_MODE)); // no rounding requested
    alu_function rtz(device);
    rtz.add(nir_op_f2f16_rtz, 32);
    rtz.translate();
    const auto insns = rtz.insns();
    ASSERT_GE(insns.size(), 2u);
    EXPECT_EQ(insns[1]->opcode, unsigned(PAV_OPCODE_RND_MODE));
    EXPECT_EQ(insns[1]->src[0].hw.d, 3);
    EXPECT_TRUE(insns[1]->no_mask);
  }
  // inot of a logic operation is one logic instruction on generation 8 (De Morgan), a not
  // before; the logic operations take inot producers as negated operands on 8 only.
  for (const char *device : {"gen75", "gen80"}) {
    SCOPED_TRACE(device);
    const bool g8 = strcmp(device, "gen80") == 0;
    entry_kit f(device);
    unsigned ia, ib;
    nir_value *la = f.attribute(32, &ia);
    nir_value *lb = f.attribute(32, &ib);
    nir_value *both = nir_builder_alu_2src(&f.nb, nir_op_ior, la, lb);
    nir_value *none = nir_builder_alu_1src(&f.nb, nir_op_inot, both);
    nir_value *na = nir_builder_alu_1src(&f.nb, nir_op_inot, la);
    nir_value *andn = nir_builder_alu_2src(&f.nb, nir_op_iand, na, lb);
    f.output(0, none);
    f.output(1, andn);
    f.translate();
    ASSERT_FALSE(f.v->failed) << f.v->fail_message;
    const unsigned a = f.dst_of(la).hw.nr;
    auto insns = f.insns_for(none);
    ASSERT_EQ(insns.size(), 2u);
    EXPECT_EQ(insns[1]->opcode, g8 ? unsigned(PAV_OPCODE_AND) : unsigned(PAV_OPCODE_NOT));
    if (g8) {
      EXPECT_TRUE(insns[1]->src[0].hw.negate && insns[1]->src[1].hw.negate);
      EXPECT_EQ(insns[1]->src[0].hw.nr, a);
    }
    insns = f.insns_for(andn);
    ASSERT_FALSE(insns.empty());
    EXPECT_EQ(insns.back()->opcode, unsigned(PAV_OPCODE_AND));
    EXPECT_EQ(bool(insns.back()->src[0].hw.negate), g8);
    EXPECT_EQ(insns.back()->src[0].hw.nr, g8 ? a : f.dst_of(na).hw.nr);
    // The folded forms compute what the evaluator does (negation is the complement on 8).
    if (g8) {
      scalar_interp_config c = f.config_for_run();
      std::vector<uint32_t> va(W), vb(W);
      for (unsigned ch = 0; ch < W; ch++) {
        va[ch] = 0x0f0f1234u * (ch + 1);
        vb[ch] = 0xf00f4321u ^ (ch << 20);
        f.set_attribute(&c, ia, ch, va[ch]);
        f.set_attribute(&c, ib, ch, vb[ch]);
      }
      const scalar_interp_result r = f.run(c);
      ASSERT_TRUE(r.ok) << r.message;
      for (unsigned ch = 0; ch < W; ch++) {
        EXPECT_EQ(f.output_value(r, 0, ch), ~(va[ch] | vb[ch]));
        EXPECT_EQ(f.output_value(r, 1, ch), ~va[ch] & vb[ch]);
      }
    }
  }
  // 32x16 multiplies: the 16-bit operand first up to generation 6.
  for (const char *device : {"gen60", "gen70"}) {
    SCOPED_TRACE(device);
    alu_function fn(device);
    fn.add(nir_op_imul_32x16, 32);
    fn.translate();
    const pav_scalar_insn *mul = fn.insns().back();
    const bool narrow_first = strcmp(device, "gen60") == 0;
    EXPECT_EQ(mul->src[0].hw.type, narrow_first ? unsigned(PAV_TYPE_W) : unsigned(PAV_TYPE_D));
    EXPECT_EQ(mul->src[1].hw.type, narrow_first ? unsigned(PAV_TYPE_D) : unsigned(PAV_TYPE_W));
  }
  // Generations 4 and 5: rounding with R and a predicated add, interpolation from mul and add.
  {
    alu_function fn("gen50");
    fn.add(nir_op_ftrunc, 32);
    fn.add(nir_op_flrp, 32);
    fn.translate();
    const std::vector<unsigned> ops = opcodes(fn.insns());
    const std::vector<unsigned> want = {
      PAV_OPCODE_UNDEF, PAV_OPCODE_RNDZ, PAV_OPCODE_ADD, PAV_OPCODE_UNDEF, PAV_OPCODE_MUL,
      PAV_OPCODE_ADD,   PAV_OPCODE_MUL,  PAV_OPCODE_ADD};
    EXPECT_EQ(ops, want);
    EXPECT_EQ(fn.insns()[1]->cond_mod, unsigned(PAV_CONDITIONAL_R));
    EXPECT_EQ(fn.insns()[2]->predicate, unsigned(PAV_PREDICATE_NORMAL));
  }
}

// Generations 4 and 5 resolve a marked boolean where it is produced; the folded forms do not.
TEST(AluTranslate, BooleanResolveTailOnGeneration5) {
  for (const char *device : {"gen50", "gen60"}) {
    SCOPED_TRACE(device);
    const bool old = strcmp(device, "gen50") == 0;
    alu_function fn(device);
    const unsigned k = fn.add(nir_op_ieq32, 32);
    const unsigned m = fn.add(nir_op_mov, 32);
    fn.insn(k).alu->insn.pass_flags = 1;
    fn.insn(m).alu->insn.pass_flags = 1;
    fn.translate();
    const std::vector<unsigned> ops = opcodes(fn.insns());
    std::vector<unsigned> want = {PAV_OPCODE_UNDEF, PAV_OPCODE_CMP};
    if (old)
      want.insert(want.end(), {PAV_OPCODE_AND, PAV_OPCODE_MOV});
    want.insert(want.end(), {PAV_OPCODE_UNDEF, PAV_OPCODE_MOV});
    EXPECT_EQ(ops, want);
    // The resolved mask is still 0 or -1.
    std::vector<std::vector<std::array<uint64_t, W>>> in(2, std::vector<std::array<uint64_t, W>>(2));
    for (unsigned ch = 0; ch < W; ch++) {
      in[0][0][ch] = ch;
      in[0][1][ch] = ch % 3 ? ch : 99;
      in[1][0][ch] = ch;
    }
    std::vector<std::array<uint64_t, W>> out;
    const scalar_interp_result r = fn.run(in, &out);
    ASSERT_TRUE(r.ok) << r.message;
    for (unsigned ch = 0; ch < W; ch++)
      EXPECT_EQ(out[0][ch], ch % 3 ? 0xffffffffu : 0u) << ch;
  }
}

TEST(AluTranslate, OpcodesOutsideTheTableFailTheCompile) {
  for (uint32_t op : {nir_op_fdiv, nir_op_ufind_msb, nir_op_isign, nir_op_fquantize2f16}) {
    alu_function fn("gen80");
    fn.add(op, 32);
    fn.translate();
    EXPECT_TRUE(fn.f().v->failed);
    ASSERT_NE(fn.f().v->fail_message, nullptr);
    EXPECT_NE(std::string(fn.f().v->fail_message).find(nir_alu_op_table[op].name), std::string::npos)
      << fn.f().v->fail_message;
  }
}

// ---- Results written into a register a source reads ------------------------------------------

// x = x % y, x <<= n on 16 bits and x = fsign(y) * x through store_reg: the sequences write the
// result before they read every source, so they build it apart and copy it.
TEST(AluTranslate, ResultIntoARegisterASourceReads) {
  struct clobber_case {
    const char *name;
    uint32_t op;
    unsigned bits;
    bool sign_product;
    bool swapped; // x = y op x
  };
  // (x = x % y is harmless: the remainder the sequence reads back in x's place has x's sign.)
  const clobber_case cases[] = {
    {"x = x % y", nir_op_imod, 32, false, false},
    {"x = y % x", nir_op_imod, 32, false, true},
    {"x <<= n", nir_op_ishl, 16, false, false},
    {"x >>= n", nir_op_ishr, 8, false, false},
    {"x = fsign(y) * x", nir_op_fmul, 32, true, false},
  };
  for (const clobber_case &t : cases)
    for (const char *device : {"gen70", "gen80"}) {
      SCOPED_TRACE(text("%s on %s", t.name, device));
      entry_kit f(device);
      const unsigned ybits = t.op == nir_op_ishl || t.op == nir_op_ishr ? 32 : t.bits;
      unsigned ix, iy;
      nir_value *ax = f.attribute(t.bits, &ix);
      nir_value *ly = f.attribute(ybits, &iy);
      nir_value *x = nir_build_decl_reg(&f.nb, 1, t.bits, 0, false);
      nir_build_store_reg(&f.nb, ax, x);
      nir_value *lx = nir_build_load_reg(&f.nb, x);
      nir_value *sign = t.sign_product ? nir_builder_alu_1src(&f.nb, nir_op_fsign, ly) : nullptr;
      nir_value *v = t.sign_product ? nir_builder_alu_2src(&f.nb, nir_op_fmul, sign, lx)
                                    : t.swapped ? nir_builder_alu_2src(&f.nb, t.op, ly, lx)
                                                : nir_builder_alu_2src(&f.nb, t.op, lx, ly);
      nir_build_store_reg(&f.nb, v, x);
      f.output(0, nir_build_load_reg(&f.nb, x));
      f.translate();
      ASSERT_FALSE(f.v->failed) << f.v->fail_message;
      // The case at hand: the sequence's result register is x's, which one of its sources reads.
      const auto seq = f.insns_for(v);
      ASSERT_FALSE(seq.empty());
      bool reads_result = false;
      for (const pav_scalar_insn *i : seq)
        for (unsigned k = 0; k < i->sources; k++)
          reads_result |= i->src[k].hw.file == PAV_VGRF && i->src[k].hw.nr == seq.back()->dst.hw.nr;
      EXPECT_TRUE(reads_result);
      scalar_interp_config c = f.config_for_run();
      std::vector<uint64_t> vx(W), vy(W);
      const int32_t xs[W] = {-7, 7, 100, -100, 5, -13, 1, 11};
      const int32_t ys[W] = {3, -3, 7, 9, -2, 4, 17, 5};
      const float fx[W] = {2.5f, -3.0f, 0.5f, 7.0f, -1.0f, 4.0f, 1e3f, -8.0f};
      const float fy[W] = {1.0f, 2.0f, -3.0f, -0.5f, 4.0f, -9.0f, 0.25f, 6.0f};
      for (unsigned ch = 0; ch < W; ch++) {
        vx[ch] = t.sign_product ? fbits(fx[ch]) : uint64_t(int64_t(xs[ch])) & mask_of(t.bits);
        vy[ch] = t.sign_product ? fbits(fy[ch]) : uint64_t(int64_t(ys[ch])) & mask_of(32);
      }
      for (unsigned ch = 0; ch < W; ch++) {
        f.set_attribute(&c, ix, ch, vx[ch]);
        f.set_attribute(&c, iy, ch, vy[ch]);
      }
      const scalar_interp_result r = f.run(c);
      ASSERT_TRUE(r.ok) << r.message;
      for (unsigned ch = 0; ch < W; ch++) {
        uint64_t want;
        if (t.sign_product)
          want = evaluate(nir_op_fmul, 32, {evaluate(nir_op_fsign, 32, {vy[ch]}, 0).bits, vx[ch]}, 0).bits;
        else if (t.swapped)
          want = evaluate(t.op, t.bits, {vy[ch], vx[ch]}, 0).bits;
        else
          want = evaluate(t.op, t.bits, {vx[ch], vy[ch]}, 0).bits;
        EXPECT_EQ(f.output_value(r, 0, ch), want) << "channel " << ch;
      }
    }
}

// ---- Rounding modes ------------------------------------------------------------------------

// One shader asking round toward zero for one float size and round to nearest even for
// another: each instruction, in any order, rounds as its own size asks.
TEST(AluTranslate, EachFloatSizeRoundsAsItsOwnRequest) {
  struct mode_case {
    uint32_t word;
    const char *name;
  };
  const mode_case modes[] = {
    {0x200 | 0x80, "toward zero for 16 bits, nearest even for 32"},
    {0x40 | 0x400, "nearest even for 16 bits, toward zero for 32"},
    {0x400 | 0x100, "toward zero for 32 bits, nearest even for 64"},
    {0x400, "toward zero for 32 bits only"},
  };
  struct insn_case {
    uint32_t op;
    unsigned bits;
  };
  const insn_case insns[] = {
    {nir_op_fadd, 16}, {nir_op_fadd, 32}, {nir_op_fmul, 16}, {nir_op_fadd, 64},
    {nir_op_fmul, 32}, {nir_op_ffma, 32}, {nir_op_ffma, 16}, {nir_op_fmul, 64},
    {nir_op_f2f16, 32}, {nir_op_f2f32, 64}, {nir_op_ffma, 64}, {nir_op_fadd, 32},
  };
  for (const mode_case &m : modes) {
    SCOPED_TRACE(m.name);
    alu_function fn("gen80", m.word | 0x7);
    for (const insn_case &t : insns)
      fn.add(t.op, t.bits);
    fn.translate();
    std::mt19937_64 rng(m.word);
    for (unsigned run = 0; run < 16; run++) {
      std::vector<std::vector<std::array<uint64_t, W>>> in;
      for (const insn_case &t : insns) {
        const unsigned n = nir_alu_op_table[t.op].num_inputs;
        std::vector<std::array<uint64_t, W>> srcs(n);
        for (unsigned i = 0; i < n; i++)
          for (unsigned ch = 0; ch < W; ch++) {
            // Values whose sums and products need rounding: random mantissas.
            const unsigned sb = src_bits(t.op, i, t.bits);
            std::uniform_real_distribution<double> d(-100.0, 100.0);
            srcs[i][ch] = bits_of(d(rng) * (1.0 + std::ldexp(double(rng() % 4096), -13)), sb);
            if (sb == 64)
              srcs[i][ch] = std::bit_cast<uint64_t>(d(rng) / 3.0);
          }
        in.push_back(srcs);
      }
      std::vector<std::array<uint64_t, W>> out;
      const scalar_interp_result r = fn.run(in, &out);
      ASSERT_TRUE(r.ok) << r.message;
      for (unsigned k = 0; k < std::size(insns); k++)
        for (unsigned ch = 0; ch < W; ch++) {
          std::vector<uint64_t> tuple;
          for (unsigned i = 0; i < in[k].size(); i++)
            tuple.push_back(in[k][i][ch]);
          const uint64_t want = evaluate(insns[k].op, insns[k].bits, tuple, m.word | 0x7).bits;
          EXPECT_EQ(out[k][ch] & mask_of(def_bits(insns[k].op, insns[k].bits)), want)
            << nir_alu_op_table[insns[k].op].name << " at " << insns[k].bits << " bits, channel "
            << ch;
        }
    }
  }
}

} // namespace
