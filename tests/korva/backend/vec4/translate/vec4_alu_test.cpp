// The ALU translation: every 32-bit opcode of the table, on generations 7 and 7.5, with a
// constant in source 0, in source 1 or in neither, run against the shader-IR interpreter on
// special inputs (signed zeros, infinities, NaN, the most negative integer, shift counts past
// the width) and random ones; then the sequences as instructions: immediate folding, the
// comparisons, the multiplications, the select on a vector comparison, and the 64-bit data that
// the vec4-IR interpreter does not model.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "compiler/ir/nir_op_info.h"
#include "vec4_translate_fixture.h"

namespace {

const char *const kDevices[] = {"gen70", "gen75"};

uint32_t fbits(float f) { return std::bit_cast<uint32_t>(f); }
float fval(uint32_t u) { return std::bit_cast<float>(u); }

bool is_float(nir_alu_type_code t) { return nir_alu_type_base(t) == nir_type_float; }
bool is_bool(nir_alu_type_code t) { return nir_alu_type_base(t) == nir_type_bool; }

std::vector<uint32_t> specials(nir_alu_type_code t) {
  if (is_bool(t))
    return {0, 0xffffffffu};
  if (is_float(t))
    return {fbits(0.0f), fbits(-0.0f), fbits(INFINITY), fbits(-INFINITY), 0x7fc00000u,
            fbits(1.0f), fbits(-1.0f), fbits(0.5f), fbits(-2.5f), fbits(3.75f), fbits(1e-3f),
            fbits(-7e4f), 1u, 0x007fffffu, 0x7f7fffffu, fbits(-0.5f), fbits(1.5f)};
  return {0, 1, 0xffffffffu, 2, 0x80000000u, 0x7fffffffu, 31, 32, 33, 67, 0x55555555u, 7,
          0xfffffff9u, 0x12345678u};
}

uint32_t random_of(std::mt19937 &rng, nir_alu_type_code t) {
  if (is_bool(t))
    return (rng() & 1) ? 0xffffffffu : 0;
  if (is_float(t) && (rng() & 1))
    return fbits(std::uniform_real_distribution<float>(-300.0f, 300.0f)(rng));
  const uint32_t v = uint32_t(rng());
  return rng() % 4 == 0 ? v & 0xff : v;
}

// Where the hardware and the language agree on a result.
bool usable(uint32_t op, const uint32_t *t) {
  auto finite_in = [](uint32_t v, double lo, double hi) {
    const float f = fval(v);
    return std::isfinite(f) && f > lo && f < hi;
  };
  switch (op) {
  case nir_op_idiv:
    return t[1] != 0 && !(t[0] == 0x80000000u && t[1] == 0xffffffffu);
  case nir_op_udiv: case nir_op_irem: case nir_op_umod:
    return t[1] != 0;
  case nir_op_imod:
    return t[1] != 0 && !(t[0] == 0x80000000u && t[1] == 0xffffffffu);
  case nir_op_f2i32: return finite_in(t[0], -2147483648.0, 2147483520.0);
  case nir_op_f2u32: return finite_in(t[0], -1.0, 4294967040.0);
  case nir_op_fsign: return !std::isnan(fval(t[0]));
  case nir_op_flrp: case nir_op_ffma:
    for (unsigned i = 0; i < 3; i++)
      if (!(std::fabs(fval(t[i])) <= 0x1p20f))
        return false;
    return true;
  case nir_op_ubfe: case nir_op_ibfe:
    // The language leaves offsets and widths past 32 bits undefined.
    return (t[1] & 31) + (t[2] & 31) <= 32 && t[1] < 32 && t[2] < 32;
  case nir_op_bfm:
    return t[0] < 32 && t[1] < 32 && t[0] + t[1] <= 32;
  default:
    return true;
  }
}

bool is_math(uint32_t op) {
  switch (op) {
  case nir_op_frcp: case nir_op_frsq: case nir_op_fsqrt: case nir_op_fexp2: case nir_op_flog2:
  case nir_op_fsin: case nir_op_fcos: case nir_op_fpow:
    return true;
  default:
    return false;
  }
}

uint32_t ulps(uint32_t a, uint32_t b) {
  auto ordered = [](uint32_t v) -> int64_t {
    return (v & 0x80000000u) ? -int64_t(v & 0x7fffffffu) : int64_t(v);
  };
  const int64_t d = ordered(a) - ordered(b);
  return uint32_t(d < 0 ? -d : d);
}

// Bit for bit, any NaN for a NaN; the math functions within two units in the last place (the
// interpreter computes them in double precision), sine and cosine also within 2^-20; the
// unpacked normalised bytes within one unit; fused products and dot products within 2^-20 of
// their magnitude, interpolations within 2^-16; either zero for a minimum or maximum of zeros
// and a saturated zero.
bool agrees(uint32_t op, const nir_alu_op_info &info, uint32_t got, uint32_t want) {
  if (got == want)
    return true;
  if (!is_float(info.output_type))
    return false;
  const float g = fval(got), w = fval(want);
  if (std::isnan(g) && std::isnan(w))
    return true;
  if (std::isnan(g) || std::isnan(w))
    return false;
  if (is_math(op)) {
    if (std::isinf(g) || std::isinf(w))
      return g == w;
    return ulps(got, want) <= 2 ||
           ((op == nir_op_fsin || op == nir_op_fcos) && std::fabs(g - w) <= 0x1p-20);
  }
  switch (op) {
  case nir_op_unpack_unorm_4x8: case nir_op_unpack_snorm_4x8:
    // A product with the reciprocal of 255 (127) against the IR's quotient.
    return ulps(got, want) <= 1;
  case nir_op_flrp:
    // One interpolation against the IR's two products and a sum.
    return std::fabs(double(g) - double(w)) <= 0x1p-16 * (std::fabs(double(w)) + 1.0);
  case nir_op_ffma: case nir_op_fdot2_replicated: case nir_op_fdot3_replicated:
  case nir_op_fdot4_replicated: case nir_op_fdph_replicated: case nir_op_fdot2:
  case nir_op_fdot3: case nir_op_fdot4: case nir_op_fdph:
    return std::fabs(double(g) - double(w)) <= 0x1p-20 * (std::fabs(double(w)) + 1.0);
  case nir_op_fmin: case nir_op_fmax: case nir_op_fsat:
    return g == 0 && w == 0;
  default:
    return false;
  }
}

// The opcodes of the table the interpreters share a meaning for (the 64-bit conversions and
// layout changes are checked as instructions below).
const uint32_t kOpcodes[] = {
  nir_op_mov, nir_op_fneg, nir_op_ineg, nir_op_fabs, nir_op_iabs, nir_op_fsat, nir_op_i2f32,
  nir_op_u2f32, nir_op_f2f32, nir_op_f2i32, nir_op_f2u32, nir_op_b2f32, nir_op_b2i32,
  nir_op_fadd, nir_op_fsub, nir_op_iadd, nir_op_uadd_sat, nir_op_fmul, nir_op_imul, nir_op_imul_high,
  nir_op_umul_high, nir_op_idiv, nir_op_udiv, nir_op_irem, nir_op_umod, nir_op_imod, nir_op_frcp,
  nir_op_frsq, nir_op_fsqrt, nir_op_fexp2, nir_op_flog2, nir_op_fsin, nir_op_fcos, nir_op_fpow,
  nir_op_uadd_carry, nir_op_usub_borrow, nir_op_ftrunc, nir_op_fround_even, nir_op_ffloor,
  nir_op_fceil, nir_op_ffract, nir_op_fmin, nir_op_imin, nir_op_umin, nir_op_fmax, nir_op_imax,
  nir_op_umax, nir_op_flt32, nir_op_fge32, nir_op_feq32, nir_op_fneu32, nir_op_ilt32,
  nir_op_ige32, nir_op_ieq32, nir_op_ine32, nir_op_ult32, nir_op_uge32, nir_op_b32all_fequal2,
  nir_op_b32all_fequal3, nir_op_b32all_fequal4, nir_op_b32all_iequal2, nir_op_b32all_iequal3,
  nir_op_b32all_iequal4, nir_op_b32any_fnequal2, nir_op_b32any_fnequal3, nir_op_b32any_fnequal4,
  nir_op_b32any_inequal2, nir_op_b32any_inequal3, nir_op_b32any_inequal4, nir_op_b32csel,
  nir_op_inot, nir_op_iand, nir_op_ior, nir_op_ixor, nir_op_ishl, nir_op_ishr, nir_op_ushr,
  nir_op_bitfield_reverse, nir_op_bit_count, nir_op_find_lsb, nir_op_uclz, nir_op_ifind_msb,
  nir_op_ibfe, nir_op_ubfe, nir_op_bfm, nir_op_bfi, nir_op_ffma, nir_op_flrp,
  nir_op_fdot2_replicated, nir_op_fdot3_replicated, nir_op_fdot4_replicated,
  nir_op_fdph_replicated, nir_op_fdot2, nir_op_fdot3, nir_op_fdot4, nir_op_fdph, nir_op_fsign, nir_op_pack_half_2x16, nir_op_unpack_half_2x16,
  nir_op_pack_unorm_4x8, nir_op_pack_snorm_4x8, nir_op_unpack_unorm_4x8,
  nir_op_unpack_snorm_4x8, nir_op_pack_uvec2_to_uint,
};

unsigned input_size(const nir_alu_op_info &info, unsigned i) {
  return info.input_sizes[i] ? info.input_sizes[i] : 4;
}

// One opcode over inputs 0..n-1 (each source an input of its size, or the constant), its result
// output 0. The constant's components: all equal, or distinct small values.
struct alu_case {
  uint32_t op;
  int const_src;
  bool mixed;
};

// Builds, translates and compares on tuple-filled runs; the message names the first
// difference.
std::string check_opcode(const char *device, const alu_case &c, uint32_t seed) {
  const nir_alu_op_info &info = nir_alu_op_table[c.op];
  vec4_translate_fixture f(device);
  nir_value *srcs[4] = {};
  std::vector<uint32_t> konst(4);
  std::mt19937 rng(seed);
  const std::vector<uint32_t> sp = c.const_src >= 0 ? specials(info.input_types[c.const_src])
                                                    : std::vector<uint32_t>{};
  for (unsigned i = 0; i < info.num_inputs; i++) {
    const unsigned n = input_size(info, i);
    if (int(i) == c.const_src) {
      std::vector<uint64_t> comps;
      for (unsigned k = 0; k < n; k++) {
        uint32_t x = sp[(seed + (c.mixed ? k * 5 : 0)) % sp.size()];
        if (is_float(info.input_types[i]) && c.mixed)
          x = fbits(float(k) * 0.5f + 1.0f); // representable as vector floats
        konst[k] = x;
        comps.push_back(x);
      }
      srcs[i] = f.constant(comps);
    } else {
      srcs[i] = f.input(i, n);
    }
  }
  nir_value *def = nir_builder_alu_src_array(&f.nb, c.op, srcs);
  // The replicated dot products write every component the user asks for: here four.
  if (!def->num_components)
    def->num_components = 4;
  f.output(0, def);
  f.translate();

  // Each input position takes every special value once, then random tuples, two vertices and
  // (per component) four tuples a run.
  std::vector<std::vector<uint32_t>> tuples;
  auto random_tuple = [&]() {
    std::vector<uint32_t> t(4);
    for (unsigned i = 0; i < info.num_inputs; i++)
      t[i] = int(i) == c.const_src ? 0 : random_of(rng, info.input_types[i]);
    return t;
  };
  for (unsigned i = 0; i < info.num_inputs; i++) {
    if (int(i) == c.const_src)
      continue;
    for (uint32_t s : specials(info.input_types[i])) {
      std::vector<uint32_t> t = random_tuple();
      t[i] = s;
      tuples.push_back(t);
    }
  }
  if (c.const_src < 0 && info.num_inputs >= 2)
    for (uint32_t a : specials(info.input_types[0]))
      for (uint32_t b : specials(info.input_types[1])) {
        std::vector<uint32_t> t = random_tuple();
        t[0] = a;
        t[1] = b;
        tuples.push_back(t);
      }
  for (unsigned n = 0; n < 24; n++)
    tuples.push_back(random_tuple());

  auto fill = [&](const std::vector<uint32_t> &t) {
    uint32_t full[4];
    for (unsigned i = 0; i < 4; i++)
      full[i] = t[i];
    return std::vector<uint32_t>(full, full + 4);
  };
  size_t next = 0;
  while (next < tuples.size()) {
    lane_inputs in;
    for (unsigned h = 0; h < 2; h++)
      for (unsigned k = 0; k < 4; k++) {
        // A tuple the languages leave undefined is replaced by a harmless one.
        std::vector<uint32_t> t = next < tuples.size() ? tuples[next++] : random_tuple();
        for (int tries = 0; tries < 64; tries++) {
          std::vector<uint32_t> with = fill(t);
          for (unsigned i = 0; i < info.num_inputs; i++)
            if (int(i) == c.const_src)
              with[i] = konst[input_size(info, i) == 4 ? k : 0];
          if (usable(c.op, with.data()))
            break;
          t = random_tuple();
        }
        for (unsigned i = 0; i < info.num_inputs; i++)
          if (int(i) != c.const_src)
            in[i][h][k] = t[i];
      }
    const std::string e =
      f.compare(in, [&](uint32_t, uint32_t got, uint32_t want) { return agrees(c.op, info, got, want); });
    if (!e.empty())
      return e;
  }
  return "";
}

TEST(Vec4Alu, EveryOpcodeAgreesWithTheIr) {
  for (const char *device : kDevices)
    for (uint32_t op : kOpcodes) {
      const nir_alu_op_info &info = nir_alu_op_table[op];
      for (int const_src = -1; const_src < int(info.num_inputs) && const_src < 2; const_src++)
        for (bool mixed : {false, true}) {
          if (const_src < 0 && mixed)
            continue;
          // A constant in the only source of a one-source opcode leaves nothing to vary.
          if (info.num_inputs == 1 && const_src == 0 && op != nir_op_mov)
            continue;
          SCOPED_TRACE(std::string(device) + " " + info.name + " constant in " +
                       std::to_string(const_src) + (mixed ? " (mixed)" : ""));
          const std::string e = check_opcode(device, {op, const_src, mixed}, op * 7 + 3);
          EXPECT_EQ(e, "");
        }
    }
}

} // namespace

namespace {

// The instructions of one ALU instruction over inputs (nullptr sources become inputs 0, 1, 2),
// after the inputs' moves.
struct alu_insns {
  vec4_translate_fixture f;
  std::vector<pav_vec4_insn *> insns;
  size_t first = 0;

  alu_insns(const char *device, uint32_t op, std::vector<nir_value *(*)(vec4_translate_fixture &)> srcs)
      : f(device) {
    nir_value *s[4] = {};
    for (size_t i = 0; i < srcs.size(); i++)
      s[i] = srcs[i] ? srcs[i](f) : f.input(unsigned(i));
    f.output(0, nir_builder_alu_src_array(&f.nb, op, s));
    f.translate();
    insns = f.insns();
  }
  // The opcodes from the first instruction that is not an input's or a constant's move to the
  // output's move (excluded).
  std::string ops() {
    std::string out;
    for (size_t i = 0; i + 1 < insns.size(); i++) {
      const pav_vec4_insn *n = insns[i];
      if (n->opcode == PAV_OPCODE_MOV && (n->src[0].file == PAV_ATTR ||
                                          (n->src[0].file == PAV_IMMEDIATE_VALUE && out.empty())))
        continue;
      out += std::string(out.empty() ? "" : " ") + pav_opcode_name(&f.compiler->isa, n->opcode);
    }
    return out;
  }
  // The n-th instruction of the given opcode.
  const pav_vec4_insn *find(unsigned opcode, unsigned n = 0) {
    for (const pav_vec4_insn *i : insns)
      if (i->opcode == opcode && n-- == 0)
        return i;
    return nullptr;
  }
};

template <uint32_t a, uint32_t b, uint32_t c, uint32_t d>
nir_value *vec4_const(vec4_translate_fixture &f) {
  return f.constant({a, b, c, d});
}
template <uint32_t a> nir_value *scalar_const(vec4_translate_fixture &f) { return f.constant({a}); }

constexpr uint32_t F1 = 0x3f800000u, F2 = 0x40000000u, FH = 0x3f000000u, F33 = 0x40533333u;

TEST(Vec4Alu, ImmediatesFoldIntoSourceOne) {
  const struct {
    uint32_t op;
    std::vector<nir_value *(*)(vec4_translate_fixture &)> srcs;
    unsigned opcode;
    int imm_type;      // of source 1; -1 when no immediate may appear
    uint32_t imm_bits; // its value
  } cases[] = {
    // An F immediate when every read component is equal, from either source.
    {nir_op_fadd, {nullptr, vec4_const<F1, F1, F1, F1>}, PAV_OPCODE_ADD, PAV_TYPE_F, F1},
    {nir_op_fadd, {vec4_const<F1, F1, F1, F1>, nullptr}, PAV_OPCODE_ADD, PAV_TYPE_F, F1},
    // A packed vector float of the four values, x in the low byte.
    {nir_op_fmul, {nullptr, vec4_const<F1, F2, FH, 0>}, PAV_OPCODE_MUL, PAV_TYPE_VF, 0x00204030u},
    // 3.3 has no vector-float form: the constant stays a register.
    {nir_op_fmul, {nullptr, vec4_const<F1, F2, FH, F33>}, PAV_OPCODE_MUL, -1, 0},
    // Integers fold only when equal.
    {nir_op_iadd, {vec4_const<7, 7, 7, 7>, nullptr}, PAV_OPCODE_ADD, PAV_TYPE_D, 7},
    {nir_op_iadd, {nullptr, vec4_const<1, 2, 3, 4>}, PAV_OPCODE_ADD, -1, 0},
    {nir_op_iand, {nullptr, vec4_const<0xffffff00u, 0xffffff00u, 0xffffff00u, 0xffffff00u>},
     PAV_OPCODE_AND, PAV_TYPE_UD, 0xffffff00u},
    // Shifts fold their count only; a constant first operand stays where it is.
    {nir_op_ishl, {scalar_const<3>, nullptr}, PAV_OPCODE_SHL, -1, 0},
    {nir_op_ushr, {nullptr, scalar_const<33>}, PAV_OPCODE_SHR, PAV_TYPE_UD, 33},
    // Negative zero stays negative; a NaN never compares equal and cannot be a vector float.
    {nir_op_fmax, {nullptr, vec4_const<0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u>},
     PAV_OPCODE_SEL, PAV_TYPE_F, 0x80000000u},
    {nir_op_fmin, {nullptr, vec4_const<0x7fc00000u, 0x7fc00000u, 0x7fc00000u, 0x7fc00000u>},
     PAV_OPCODE_SEL, -1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(nir_alu_op_table[c.op].name);
    alu_insns a("gen70", c.op, c.srcs);
    const pav_vec4_insn *i = a.find(c.opcode);
    ASSERT_NE(i, nullptr) << a.ops();
    EXPECT_NE(i->src[0].file, PAV_IMMEDIATE_VALUE);
    if (c.imm_type < 0) {
      EXPECT_NE(i->src[1].file, PAV_IMMEDIATE_VALUE);
      continue;
    }
    EXPECT_EQ(i->src[1].file, PAV_IMMEDIATE_VALUE);
    EXPECT_EQ(i->src[1].type, unsigned(c.imm_type));
    EXPECT_EQ(i->src[1].ud, c.imm_bits);
  }
}

TEST(Vec4Alu, ImmediatesTakeTheOperandsModifiers) {
  // fneg and fabs fold into the operand before the constant does: a constant read through them
  // carries the modifier in its value.
  vec4_translate_fixture f;
  nir_value *k = f.constant({fbits(-2.0f), fbits(-2.0f), fbits(-2.0f), fbits(-2.0f)});
  nir_value *x = f.input(0);
  f.output(0, f.alu(nir_op_fadd, x, k));
  f.translate();
  nir_alu_insn *add = nullptr;
  for (pav_vec4_insn *i : f.insns())
    if (i->opcode == PAV_OPCODE_ADD)
      add = const_cast<nir_alu_insn *>(nir_insn_as_alu(const_cast<nir_insn *>(i->annotation_ir)));
  ASSERT_NE(add, nullptr);
  const struct {
    bool abs, negate;
    float value;
  } cases[] = {{false, false, -2.0f}, {true, false, 2.0f}, {false, true, 2.0f}, {true, true, -2.0f}};
  for (const auto &c : cases) {
    pav_vec4_src op[3];
    for (pav_vec4_src &s : op)
      s = bad_vsrc();
    op[0] = typed_src(PAV_VGRF, 0, PAV_TYPE_F);
    op[1] = typed_src(PAV_VGRF, 1, PAV_TYPE_F);
    op[1].abs = c.abs;
    op[1].negate = c.negate;
    EXPECT_EQ(pav_vec4_alu_try_immediate(add, op, true), 1);
    EXPECT_EQ(op[1].f, c.value) << c.abs << c.negate;
  }
}

TEST(Vec4Alu, ComparisonsSwapTheirConditionWithTheOperands) {
  // ilt32 5, x is cmp x, 5 with .g.
  alu_insns a("gen70", nir_op_ilt32, {scalar_const<5>, nullptr});
  const pav_vec4_insn *cmp = a.find(PAV_OPCODE_CMP);
  ASSERT_NE(cmp, nullptr);
  EXPECT_EQ(cmp->cond_mod, PAV_CONDITIONAL_G);
  EXPECT_EQ(cmp->src[0].file, PAV_VGRF);
  EXPECT_EQ(cmp->src[1].file, PAV_IMMEDIATE_VALUE);
  EXPECT_EQ(cmp->src[1].d, 5);
  EXPECT_EQ(cmp->dst.type, PAV_TYPE_D);
  alu_insns b("gen70", nir_op_flt32, {nullptr, nullptr});
  EXPECT_EQ(b.find(PAV_OPCODE_CMP)->cond_mod, PAV_CONDITIONAL_L);
  EXPECT_EQ(b.find(PAV_OPCODE_CMP)->dst.type, PAV_TYPE_F);
}

TEST(Vec4Alu, IntegerMultiplicationBy16BitConstants) {
  const struct {
    const char *device;
    std::vector<nir_value *(*)(vec4_translate_fixture &)> srcs;
    std::string ops;
    bool constant_second; // the constant is source 1 of the one mul
  } cases[] = {
    {"gen70", {nullptr, scalar_const<0x7fff>}, "mul", true},
    {"gen70", {scalar_const<0x7fff>, nullptr}, "mul", true},
    {"gen75", {nullptr, scalar_const<0xffff8000u>}, "mul", true},
    {"gen70", {nullptr, scalar_const<0x12345>}, "mul mach mov", false},
    {"gen70", {nullptr, scalar_const<0x8000>}, "mul mach mov", false},
    {"gen70", {nullptr, nullptr}, "mul mach mov", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ops);
    alu_insns a(c.device, nir_op_imul, c.srcs);
    EXPECT_EQ(a.ops(), c.ops);
    const pav_vec4_insn *mul = a.find(PAV_OPCODE_MUL);
    ASSERT_NE(mul, nullptr);
    // imul folds no immediates: the constant is a register.
    EXPECT_NE(mul->src[0].file, PAV_IMMEDIATE_VALUE);
    EXPECT_NE(mul->src[1].file, PAV_IMMEDIATE_VALUE);
    if (c.constant_second) {
      EXPECT_NE(mul->src[1].nr, mul->src[0].nr);
      const pav_vec4_insn *k = nullptr;
      for (const pav_vec4_insn *i : a.insns)
        if (i->opcode == PAV_OPCODE_MOV && i->src[0].file == PAV_IMMEDIATE_VALUE)
          k = i;
      ASSERT_NE(k, nullptr);
      EXPECT_EQ(mul->src[1].nr, k->dst.nr);
    } else {
      EXPECT_EQ(mul->dst.file, PAV_ARCHITECTURE_REGISTER_FILE);
      EXPECT_EQ(mul->dst.nr, PAV_ARF_ACCUMULATOR);
      EXPECT_TRUE(a.find(PAV_OPCODE_MACH)->writes_accumulator);
    }
    // And the product is right whatever the layout (the interpreter multiplies by 16 bits of
    // source 1 like the hardware).
    EXPECT_EQ(a.f.compare({{0, {{{0x10001, 0xffffffffu, 0x7fffffff, 3}, {0x80000000u, 2, 0x12345678, 0}}}},
                           {1, {{{0x12345, 0x7fff, 0x10000, 0xffff}, {3, 0x80000001u, 0x4000, 1}}}}}),
              "");
  }
}

TEST(Vec4Alu, SelectOnVectorComparisonTakesItsPredicate) {
  // b32csel over b32all_fequal3 emits the comparison of the select itself and selects on
  // all4h; any_nequal on any4h; any other condition a cmp against 0 and the channel's own flag
  // (normal with several channels).
  const struct {
    uint32_t compare; // 0: the condition is an input
    unsigned channels;
    unsigned predicate;
  } cases[] = {
    {nir_op_b32all_fequal3, 1, 7}, {nir_op_b32any_inequal2, 1, 6}, {0, 1, 2}, {0, 4, 1},
  };
  for (const auto &c : cases) {
    vec4_translate_fixture f;
    nir_value *a = f.input(0), *b = f.input(1), *x = f.input(2, c.channels),
              *y = f.input(3, c.channels);
    nir_value *cond;
    if (c.compare) {
      const unsigned n = c.compare == nir_op_b32all_fequal3 ? 3 : 2;
      cond = f.alu(c.compare, nir_builder_resize_vector(&f.nb, a, n),
                   nir_builder_resize_vector(&f.nb, b, n));
    } else {
      cond = c.channels == 1 ? nir_builder_channel_of(&f.nb, a, 0) : a;
    }
    f.output(0, f.alu(nir_op_b32csel, cond, x, y));
    f.translate();
    const std::vector<pav_vec4_insn *> insns = f.insns();
    const pav_vec4_insn *sel_insn = nullptr;
    size_t at = 0;
    for (size_t i = 0; i < insns.size(); i++)
      if (insns[i]->opcode == PAV_OPCODE_SEL) {
        sel_insn = insns[i];
        at = i;
      }
    ASSERT_NE(sel_insn, nullptr);
    EXPECT_EQ(sel_insn->predicate, c.predicate);
    const pav_vec4_insn *before = insns[at - 1];
    EXPECT_EQ(before->opcode, PAV_OPCODE_CMP);
    EXPECT_EQ(before->dst.file, PAV_ARCHITECTURE_REGISTER_FILE);
    if (!c.compare) {
      EXPECT_EQ(before->cond_mod, PAV_CONDITIONAL_NZ);
      EXPECT_EQ(before->src[1].file, PAV_IMMEDIATE_VALUE);
    } else {
      EXPECT_EQ(before->cond_mod, c.compare == nir_op_b32all_fequal3 ? PAV_CONDITIONAL_Z : PAV_CONDITIONAL_NZ);
      EXPECT_EQ(before->src[0].swizzle, c.compare == nir_op_b32all_fequal3 ? pav_swizzle4(0, 1, 2, 2)
                                                                          : pav_swizzle4(0, 1, 1, 1));
    }
    // Vertices where the comparison holds and where it does not.
    const lane_inputs in = {
      {0, {{{fbits(1), fbits(2), fbits(3), 0}, {0, fbits(-0.0f), 5, 6}}}},
      {1, {{{fbits(1), fbits(2), fbits(3), 1}, {0, 0, 5, 6}}}},
      {2, {{{10, 11, 12, 13}, {14, 15, 16, 17}}}},
      {3, {{{20, 21, 22, 23}, {24, 25, 26, 27}}}}};
    EXPECT_EQ(f.compare(in), "");
  }
}

TEST(Vec4Alu, BitScansRoundingAndSignOnTheirEdges) {
  // ifind_msb of 0 is -1 and of 1 is 0; fceil of -0.5 is -0.0; fsign keeps the sign of zero.
  const struct {
    uint32_t op;
    std::array<uint32_t, 4> in0, in1, want0, want1;
  } cases[] = {
    {nir_op_ifind_msb, {0, 1, 0xffffffffu, 0x80000000u}, {0x7fffffff, 2, 0xfffffffeu, 0x100},
     {0xffffffffu, 0, 0xffffffffu, 30}, {30, 1, 0, 8}},
    {nir_op_fceil, {fbits(-0.5f), fbits(0.5f), fbits(-1.5f), fbits(INFINITY)},
     {fbits(-0.0f), fbits(2.0f), fbits(1e-30f), fbits(-3.25f)},
     {fbits(-0.0f), fbits(1.0f), fbits(-1.0f), fbits(INFINITY)},
     {fbits(-0.0f), fbits(2.0f), fbits(1.0f), fbits(-3.0f)}},
    {nir_op_fsign, {fbits(-0.0f), fbits(0.0f), fbits(-7.0f), fbits(INFINITY)},
     {fbits(1e-40f), fbits(-1e-40f), fbits(3.0f), fbits(-INFINITY)},
     {fbits(-0.0f), fbits(0.0f), fbits(-1.0f), fbits(1.0f)},
     {fbits(1.0f), fbits(-1.0f), fbits(1.0f), fbits(-1.0f)}},
  };
  for (const char *device : kDevices)
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(device) + " " + nir_alu_op_table[c.op].name);
      vec4_translate_fixture f(device);
      f.output(0, f.alu(c.op, f.input(0)));
      const lane_inputs in = {{0, {c.in0, c.in1}}};
      EXPECT_EQ(f.compare(in), "");
      lane_outputs got;
      ASSERT_EQ(f.run_vec4(in, &got), "");
      EXPECT_EQ(got[0][0], std::vector<uint32_t>(c.want0.begin(), c.want0.end()));
      EXPECT_EQ(got[0][1], std::vector<uint32_t>(c.want1.begin(), c.want1.end()));
    }
}

// ---- 64-bit data ----

nir_value *double_input(vec4_translate_fixture &f, unsigned n = 2) {
  return f.alu(nir_op_pack_64_2x32_split, f.input(0, n), f.input(1, n));
}

TEST(Vec4Alu, SixtyFourBitOperationsGoThroughTheHalfSelections) {
  const struct {
    uint32_t op;
    std::string ops; // after the pack of the input
    unsigned dst_type;
  } cases[] = {
    {nir_op_flt32, "cmp pick_low_32bit mov", PAV_TYPE_D},
    {nir_op_f2f32, "mov double_to_f32 pick_low_32bit mov", PAV_TYPE_F},
    {nir_op_f2i32, "mov double_to_d32 pick_low_32bit mov", PAV_TYPE_D},
    {nir_op_f2u32, "mov double_to_u32 pick_low_32bit mov", PAV_TYPE_UD},
    {nir_op_unpack_64_2x32_split_x, "mov pick_low_32bit mov", PAV_TYPE_UD},
    {nir_op_unpack_64_2x32_split_y, "mov pick_high_32bit mov", PAV_TYPE_UD},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(nir_alu_op_table[c.op].name);
    vec4_translate_fixture f;
    nir_value *d = double_input(f);
    nir_value *srcs[4] = {d, d, nullptr, nullptr};
    nir_value *r = nir_builder_alu_src_array(&f.nb, c.op, srcs);
    f.output(0, r);
    f.translate();
    std::string ops = f.opcodes();
    // The inputs' moves, then the pack of the double.
    const std::string prefix = "mov mov mov set_low_32bit mov set_high_32bit mov ";
    ASSERT_EQ(ops.rfind(prefix, 0), 0u) << ops;
    ops = ops.substr(prefix.size());
    EXPECT_EQ(ops, c.ops + " mov"); // the output's move
    const std::vector<pav_vec4_insn *> insns = f.insns();
    const pav_vec4_insn *last = insns[insns.size() - 2];
    EXPECT_EQ(last->dst.type, c.dst_type);
    for (const pav_vec4_insn *i : insns) {
      if (i->opcode == PAV_OPCODE_PICK_LOW_32BIT || i->opcode == PAV_OPCODE_PICK_HIGH_32BIT) {
        EXPECT_EQ(i->src[0].type, PAV_TYPE_DF);
      }
    }
    if (c.op == nir_op_flt32) {
      const pav_vec4_insn *cmp = nullptr;
      for (const pav_vec4_insn *i : insns)
        if (i->opcode == PAV_OPCODE_CMP)
          cmp = i;
      EXPECT_EQ(cmp->src[0].type, PAV_TYPE_DF);
      EXPECT_EQ(cmp->src[1].file, PAV_VGRF); // no folding for 64-bit operands
      EXPECT_EQ(f.v->alloc.sizes[cmp->dst.nr], 2u);
    }
  }
}

TEST(Vec4Alu, ConversionsToDoubleAndSixtyFourBitFusedProducts) {
  const struct {
    uint32_t op;
    bool double_input;
    std::string ops;
  } cases[] = {
    {nir_op_f2f64, false, "mov single_to_double mov"},
    {nir_op_i2f64, false, "mov single_to_double mov"},
    {nir_op_b2f64, false, "mov single_to_double mov"},
    {nir_op_ffma, true, "mul add"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(nir_alu_op_table[c.op].name);
    vec4_translate_fixture f;
    nir_value *x = c.double_input ? double_input(f) : f.input(2, 2);
    nir_value *srcs[4] = {x, x, x, nullptr};
    f.output(0, f.alu(nir_op_unpack_64_2x32_split_x, nir_builder_alu_src_array(&f.nb, c.op, srcs)));
    f.translate();
    const std::string ops = f.opcodes();
    EXPECT_NE(ops.find(c.ops + " mov pick_low_32bit"), std::string::npos) << ops;
    for (const pav_vec4_insn *i : f.insns())
      if (i->opcode == PAV_OPCODE_SINGLE_TO_DOUBLE) {
        EXPECT_EQ(i->dst.type, PAV_TYPE_DF);
        EXPECT_EQ(f.v->alloc.sizes[i->dst.nr], 2u);
        // b2f64 reads its boolean negated: 0/-1 becomes 0/1.
        const pav_vec4_insn *mov = static_cast<const pav_vec4_insn *>(nir_seq_link_prev(i));
        EXPECT_EQ(bool(mov->src[0].negate), c.op == nir_op_b2f64);
      }
  }
}

TEST(Vec4Alu, ShuffleOfSixtyFourBitData) {
  // Four instructions of execution size 4 for an xyzw source, the halves' groups by direction;
  // another swizzle first copies the source with one instruction of execution size 8.
  const struct {
    unsigned swizzle;
    bool write, scratch;
    std::vector<unsigned> groups;
  } cases[] = {
    {PAV_SWIZZLE_XYZW, true, false, {0, 4, 0, 4}},
    {PAV_SWIZZLE_XYZW, false, false, {0, 0, 4, 4}},
    {pav_swizzle4(1, 0, 3, 2), true, true, {0, 0, 4, 0, 4}},
  };
  for (const auto &c : cases) {
    vec4_fixture f;
    pav_vec4_src src = vsrc(f.vgrf(2, PAV_TYPE_DF), c.swizzle);
    const pav_vec4_dst dst = f.vgrf(2, PAV_TYPE_DF);
    const pav_vec4_insn *last = pav_vec4_shuffle_64bit_data(f.v, dst, src, c.write, c.scratch);
    const std::vector<pav_vec4_insn *> insns = f.insns();
    ASSERT_EQ(insns.size(), c.groups.size());
    EXPECT_EQ(last, insns.back());
    const size_t first = insns.size() - 4;
    if (first) {
      EXPECT_EQ(insns[0]->exec_size, 8);
      EXPECT_EQ(insns[0]->src[0].swizzle, c.swizzle);
    }
    const unsigned masks[] = {0x3, 0xc, 0x3, 0xc};
    const unsigned dst_offsets[] = {0, 0, 32, 32};
    const unsigned src_offsets[] = {0, 32, 0, 32};
    const unsigned swizzles[] = {PAV_SWIZZLE_XYZW, pav_swizzle4(0, 1, 0, 1), pav_swizzle4(2, 3, 2, 3),
                                 PAV_SWIZZLE_XYZW};
    for (size_t k = 0; k < insns.size(); k++) {
      const pav_vec4_insn *i = insns[k];
      EXPECT_EQ(i->opcode, c.scratch ? PAV_OPCODE_MOV_FOR_SCRATCH : PAV_OPCODE_MOV);
      EXPECT_EQ(i->group, c.groups[k]) << k;
      if (k < first)
        continue;
      const size_t j = k - first;
      EXPECT_EQ(i->exec_size, 4);
      EXPECT_EQ(i->dst.writemask, masks[j]) << j;
      EXPECT_EQ(i->dst.nr, dst.nr);
      EXPECT_EQ(i->dst.offset, dst_offsets[j]) << j;
      EXPECT_EQ(i->src[0].offset, src_offsets[j]) << j;
      EXPECT_EQ(i->src[0].swizzle, swizzles[j]) << j;
      if (first) {
        EXPECT_EQ(i->src[0].nr, insns[0]->dst.nr);
      }
      EXPECT_EQ(i->size_written, 4u * 8u);
    }
  }
  // With a reference instruction the shuffle lands right after it.
  vec4_fixture f;
  const pav_vec4_dst a = f.vgrf(), b = f.vgrf();
  pav_vec4_insn *ref = pav_vec4_visitor_emit_op1(f.v, PAV_OPCODE_MOV, a, imm_src(pav_imm_f(1)));
  pav_vec4_visitor_emit_op1(f.v, PAV_OPCODE_MOV, b, imm_src(pav_imm_f(2)));
  pav_vec4_shuffle_64bit_data(f.v, f.vgrf(2, PAV_TYPE_DF), vsrc(f.vgrf(2, PAV_TYPE_DF)), false, false,
                              nullptr, ref);
  const std::vector<pav_vec4_insn *> insns = f.insns();
  ASSERT_EQ(insns.size(), 6u);
  EXPECT_EQ(insns[0], ref);
  EXPECT_EQ(insns[5]->dst.nr, b.nr);
}

} // namespace
