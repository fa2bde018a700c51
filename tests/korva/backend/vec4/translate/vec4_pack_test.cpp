// The math instruction's rules by generation, and the pack/unpack sequences run on the vec4-IR
// interpreter against references of their own: GCC's _Float16 for half floats, the unorm and
// snorm formulas in integer arithmetic for bytes (every byte code decoded).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

#include "vec4_fixture.h"
#include "vec4_interp.h"
#include "korva/backend/vec4/translate/pav_vec4_translate.h"

namespace {

uint32_t fbits(float f) { return std::bit_cast<uint32_t>(f); }
float fval(uint32_t u) { return std::bit_cast<float>(u); }

// ---- Math -----------------------------------------------------------------------------------

TEST(Vec4Pack, MathOperandsAndDestinationByGeneration) {
  const struct {
    const char *device;
    bool imm1;        // source 1 an immediate (else a register)
    bool two;         // a second operand at all
    unsigned mask;    // the destination's write mask
    std::string ops;  // the instructions appended
    int copies_first; // which source the first copy is of (-1 none)
  } cases[] = {
    {"gen70", true, true, 0xf, "mov pow", 1},
    {"gen70", false, true, 0xf, "pow", -1},
    {"gen75", false, false, 0x1, "rcp", -1},
    {"gen80", false, true, 0xf, "mov mov pow", 1},
    {"gen60", false, false, 0x1, "mov rcp mov", 0},
    {"gen60", false, true, 0xf, "mov mov pow", 1},
    {"gen50", false, false, 0x1, "rcp", -1},
    {"gen50", false, true, 0x3, "pow", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + c.ops);
    vec4_fixture f(c.device);
    const pav_vec4_dst a = f.vgrf(), b = f.vgrf();
    pav_vec4_dst dst = f.vgrf();
    dst.writemask = c.mask;
    const pav_vec4_src s1 = !c.two ? bad_vsrc() : c.imm1 ? imm_src(pav_imm_f(2.0f)) : vsrc(b);
    const pav_vec4_insn *ret = pav_vec4_visitor_emit_math(
      f.v, c.two ? PAV_OPCODE_POW : PAV_OPCODE_RCP, dst, vsrc(a), s1);
    const std::vector<pav_vec4_insn *> insns = f.insns();
    std::string ops;
    for (const pav_vec4_insn *i : insns)
      ops += std::string(ops.empty() ? "" : " ") + pav_opcode_name(&f.compiler->isa, i->opcode);
    EXPECT_EQ(ops, c.ops);
    // The returned instruction writes the caller's destination.
    EXPECT_EQ(ret, insns.back());
    EXPECT_EQ(ret->dst.nr, dst.nr);
    EXPECT_EQ(ret->dst.writemask, c.mask);
    const pav_vec4_insn *math = nullptr;
    for (const pav_vec4_insn *i : insns)
      if (i->opcode != PAV_OPCODE_MOV)
        math = i;
    ASSERT_NE(math, nullptr);
    if (c.copies_first >= 0) {
      // Copies are full float temporaries of the source's type; source 1's comes first.
      const pav_vec4_insn *copy = insns[0];
      EXPECT_EQ(copy->dst.writemask, 0xfu);
      EXPECT_EQ(copy->src[0].nr, c.copies_first == 1 ? (c.imm1 ? copy->src[0].nr : b.nr) : a.nr);
      if (c.copies_first == 1 && c.imm1) {
        EXPECT_EQ(copy->src[0].file, PAV_IMMEDIATE_VALUE);
      }
      if (c.copies_first == 1) {
        EXPECT_EQ(math->src[1].nr, copy->dst.nr);
      }
    }
    if (std::string(c.device) == "gen60" && c.mask != 0xf) {
      // The math writes a full temporary of the destination's type; the mov writes x.
      EXPECT_EQ(math->dst.writemask, 0xfu);
      EXPECT_NE(math->dst.nr, dst.nr);
      EXPECT_EQ(ret->src[0].nr, math->dst.nr);
    }
    if (std::string(c.device) == "gen50") {
      EXPECT_EQ(math->base_mrf, 1);
      EXPECT_EQ(math->mlen, c.two ? 2 : 1);
    } else {
      EXPECT_EQ(math->mlen, 0);
    }
  }
}

// ---- Packing on the interpreter -------------------------------------------------------------

// Runs one sequence from an input register (8 dwords: vertex 0's x..w, vertex 1's) and returns
// the 8 dwords of the destination (unwritten ones as 0xdeadbeef). The packs read floats, the
// unpacks unsigned words.
std::array<uint32_t, 8> run_sequence(
  const std::function<void(pav::vec4_visitor *, const pav_vec4_dst &, const pav_vec4_src &)> &emit,
  const std::array<uint32_t, 8> &input, unsigned dst_type, std::string *error,
  const char *device = "gen70") {
  vec4_fixture f(device);
  const pav_vec4_dst in = f.vgrf(1, dst_type == PAV_TYPE_UD ? PAV_TYPE_F : PAV_TYPE_UD);
  const pav_vec4_dst out = f.vgrf(1, dst_type);
  emit(f.v, out, vsrc(in));
  vec4_interp_config cfg;
  cfg.verx10 = unsigned(f.devinfo.verx10);
  std::vector<uint8_t> bytes(32);
  memcpy(bytes.data(), input.data(), 32);
  cfg.vgrf_init[in.nr] = bytes;
  vec4_interp_result r = vec4_interp_run(vec4_program_of(f.v), cfg);
  std::array<uint32_t, 8> got;
  got.fill(0xdeadbeef);
  if (!r.ok) {
    *error = r.message;
    return got;
  }
  for (unsigned e = 0; e < 8; e++)
    if (r.state().vgrf_written[out.nr][4 * e])
      got[e] = uint32_t(vec4_interp_vgrf_element(r.state(), out.nr, 4, e));
  return got;
}

uint32_t ulps(uint32_t a, uint32_t b) {
  auto ordered = [](uint32_t v) -> int64_t {
    return (v & 0x80000000u) ? -int64_t(v & 0x7fffffffu) : int64_t(v);
  };
  const int64_t d = ordered(a) - ordered(b);
  return uint32_t(d < 0 ? -d : d);
}

// The quotient n / d correctly rounded to a float, found in integer arithmetic: the float
// nearest to it, compared through exact products.
float nearest_quotient(int n, int d) {
  float q = float(double(n) / double(d));
  // Check the neighbours: |f * d - n| smallest (exact in double: 24 x 8 bits).
  float best = q;
  double err = std::fabs(double(q) * d - n);
  for (float c : {std::nextafter(q, -INFINITY), std::nextafter(q, INFINITY)}) {
    const double e = std::fabs(double(c) * d - n);
    if (e < err) {
      best = c;
      err = e;
    }
  }
  return best;
}

TEST(Vec4Pack, UnpackNormalisedBytesOfThePartsValues) {
  std::string e;
  // Bytes 128, 0, 0, 255 from the lowest.
  const uint32_t word = 128u | 255u << 24;
  auto u = run_sequence(pav_vec4_visitor_emit_unpack_unorm_4x8, {word, 0, 0, 0, 0x7f80ff01u, 0, 0, 0},
                        PAV_TYPE_F, &e);
  ASSERT_EQ(e, "");
  EXPECT_LE(ulps(u[0], fbits(128.0f / 255.0f)), 1u);
  EXPECT_EQ(u[1], fbits(0.0f));
  EXPECT_EQ(u[2], fbits(0.0f));
  EXPECT_EQ(u[3], fbits(1.0f));
  EXPECT_LE(ulps(u[4], fbits(1.0f / 255.0f)), 1u);
  EXPECT_EQ(u[5], fbits(1.0f));
  EXPECT_LE(ulps(u[6], fbits(128.0f / 255.0f)), 1u);
  EXPECT_LE(ulps(u[7], fbits(127.0f / 255.0f)), 1u);
  // snorm 0x80 is -128/127 clamped to -1, 0x7f is 1.
  auto s = run_sequence(pav_vec4_visitor_emit_unpack_snorm_4x8, {0x7f00ff80u, 0, 0, 0, 0x81u, 0, 0, 0},
                        PAV_TYPE_F, &e);
  ASSERT_EQ(e, "");
  EXPECT_EQ(s[0], fbits(-1.0f));
  EXPECT_LE(ulps(s[1], fbits(-1.0f / 127.0f)), 1u);
  EXPECT_EQ(s[2], fbits(0.0f));
  EXPECT_EQ(s[3], fbits(1.0f));
  EXPECT_EQ(s[4], fbits(-1.0f));
}

TEST(Vec4Pack, EveryByteCodeDecodes) {
  // Four codes a vertex, eight a run; every code in every byte position.
  for (bool snorm : {false, true}) {
    SCOPED_TRACE(snorm ? "snorm" : "unorm");
    for (unsigned base = 0; base < 256; base += 8) {
      std::array<uint32_t, 8> in{};
      for (unsigned h = 0; h < 2; h++)
        for (unsigned k = 0; k < 4; k++) {
          const unsigned code = (base + 4 * h + k) & 0xff;
          // Code in byte k, the neighbours' bytes filled with other codes.
          in[4 * h] |= code << (8 * k);
        }
      for (unsigned h = 0; h < 2; h++)
        in[4 * h + 1] = 0xdeadbeef; // only x is read
      std::string e;
      auto got = run_sequence(snorm ? pav_vec4_visitor_emit_unpack_snorm_4x8
                                    : pav_vec4_visitor_emit_unpack_unorm_4x8,
                              in, PAV_TYPE_F, &e);
      ASSERT_EQ(e, "");
      for (unsigned h = 0; h < 2; h++)
        for (unsigned k = 0; k < 4; k++) {
          const unsigned code = (base + 4 * h + k) & 0xff;
          const int value = snorm ? int(int8_t(code)) : int(code);
          const int d = snorm ? 127 : 255;
          const float want = value <= -d ? -1.0f : nearest_quotient(value, d);
          const uint32_t g = got[4 * h + k];
          // The sequence multiplies by the reciprocal: within one unit of the quotient, exact
          // at 0 and the ends.
          if (value == 0 || value == d || value <= -d) {
            EXPECT_EQ(g, fbits(want)) << code;
          } else {
            EXPECT_LE(ulps(g, fbits(want)), 1u) << code << " " << fval(g) << " " << want;
          }
        }
    }
  }
}

// The unorm and snorm bytes of a float by the formulas: clamp (saturate), scale in single
// precision, round to nearest even.
uint32_t unorm_byte(float x) {
  if (!(x > 0.0f))
    return 0;
  if (x >= 1.0f)
    return 255;
  // round-half-even of x * 255
  const float v = x * 255.0f;
  return uint32_t(std::nearbyint(v));
}
uint32_t snorm_byte(float x) {
  if (std::isnan(x))
    return 0;
  const float c = x < -1.0f ? -1.0f : x > 1.0f ? 1.0f : x;
  return uint32_t(int32_t(std::nearbyint(c * 127.0f))) & 0xff;
}

TEST(Vec4Pack, PackNormalisedBytes) {
  const struct {
    std::array<float, 8> in;
  } cases[] = {
    {{2.0f, -3.0f, -0.5f, 1.5f, 0.0f, -0.0f, 1.0f, -1.0f}},
    {{0.5f, 0.25f, 1.0f / 255.0f, 0.998f, -0.004f, 0.002f, 0.5f / 255.0f, 1.5f / 255.0f}},
    {{INFINITY, -INFINITY, 1e-30f, -1e-30f, 0.3f, -0.3f, 0.7f, -0.7f}},
  };
  for (const auto &c : cases)
    for (bool snorm : {false, true}) {
      SCOPED_TRACE(snorm ? "snorm" : "unorm");
      std::array<uint32_t, 8> in;
      for (unsigned i = 0; i < 8; i++)
        in[i] = fbits(c.in[i]);
      std::string e;
      auto got = run_sequence(snorm ? pav_vec4_visitor_emit_pack_snorm_4x8
                                    : pav_vec4_visitor_emit_pack_unorm_4x8,
                              in, PAV_TYPE_UD, &e);
      ASSERT_EQ(e, "");
      for (unsigned h = 0; h < 2; h++) {
        uint32_t want = 0;
        for (unsigned k = 0; k < 4; k++)
          want |= (snorm ? snorm_byte(c.in[4 * h + k]) : unorm_byte(c.in[4 * h + k])) << (8 * k);
        EXPECT_EQ(got[4 * h], want) << h;
      }
    }
  // The Part's values: snorm clamps before scaling, unorm saturates first.
  std::string e;
  auto s = run_sequence(pav_vec4_visitor_emit_pack_snorm_4x8,
                        {fbits(2.0f), fbits(-3.0f), 0, 0, 0, 0, 0, 0}, PAV_TYPE_UD, &e);
  EXPECT_EQ(s[0], 0x817fu);
  auto u = run_sequence(pav_vec4_visitor_emit_pack_unorm_4x8,
                        {fbits(-0.5f), fbits(1.5f), 0, 0, 0, 0, 0, 0}, PAV_TYPE_UD, &e);
  EXPECT_EQ(u[0], 0xff00u);
}

uint16_t half_bits(float f) {
  const _Float16 h = static_cast<_Float16>(f);
  uint16_t b;
  memcpy(&b, &h, 2);
  return b;
}

TEST(Vec4Pack, HalfFloatPairs) {
  // Packing: y's half in the high bits, x's in the low, as GCC's _Float16 rounds them.
  const float values[] = {0.0f,     -0.0f, 1.0f,      -2.5f,   65504.0f, 65520.0f, 1e-8f,
                          6.1e-5f,  1e5f,  -INFINITY, 0.333f,  3.14159f, -1e-5f,   2049.0f,
                          2051.0f,  -0.1f};
  constexpr unsigned n = sizeof(values) / sizeof(values[0]);
  for (unsigned at = 0; at < n; at += 4) {
    std::array<uint32_t, 8> in{};
    for (unsigned h = 0; h < 2; h++)
      for (unsigned k = 0; k < 2; k++)
        in[4 * h + k] = fbits(values[(at + 2 * h + k) % n]);
    std::string e;
    auto got = run_sequence(pav_vec4_visitor_emit_pack_half_2x16, in, PAV_TYPE_UD, &e);
    ASSERT_EQ(e, "");
    for (unsigned h = 0; h < 2; h++) {
      const uint32_t want = uint32_t(half_bits(fval(in[4 * h]))) |
                            uint32_t(half_bits(fval(in[4 * h + 1]))) << 16;
      EXPECT_EQ(got[4 * h], want) << fval(in[4 * h]) << ", " << fval(in[4 * h + 1]);
    }
  }
  // Unpacking every half code: x from the low half, y from the high half; z and w untouched.
  for (uint32_t code = 0; code < 0x10000; code += 4) {
    std::array<uint32_t, 8> in{};
    in[0] = code | (code + 1) << 16;
    in[4] = (code + 2) | (code + 3) << 16;
    std::string e;
    auto got = run_sequence(
      [](pav::vec4_visitor *v, const pav_vec4_dst &d, const pav_vec4_src &s) {
        pav_vec4_src x = s;
        x.swizzle = PAV_SWIZZLE_XXXX;
        pav_vec4_visitor_emit_unpack_half_2x16(v, d, x);
      },
      in, PAV_TYPE_F, &e);
    ASSERT_EQ(e, "");
    for (unsigned k = 0; k < 4; k++) {
      const uint16_t c = uint16_t(code + k);
      _Float16 h;
      memcpy(&h, &c, 2);
      const float want = float(h);
      const uint32_t g = got[(k / 2) * 4 + k % 2];
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(fval(g))) << c;
      } else {
        ASSERT_EQ(g, fbits(want)) << std::hex << c;
      }
    }
    EXPECT_EQ(got[2], 0xdeadbeefu);
    EXPECT_EQ(got[7], 0xdeadbeefu);
  }
}

} // namespace
