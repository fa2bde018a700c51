// Pack lowering: the moves that replace "pack" and "pack_half_2x16_split", run in the interpreter
// against the original and, for half floats, against the compiler's own _Float16 conversion as
// an independent reference.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "scalar_pass_fixture.h"

namespace {

// The IEEE half-precision bits of x, rounded to nearest even, by the compiler.
uint16_t reference_half(float x) {
  const _Float16 h = static_cast<_Float16>(x);
  uint16_t bits;
  // Copying the bytes reads the bit pattern without a numeric conversion, which a plain cast to
  // uint16_t would perform.
  memcpy(&bits, &h, sizeof(bits));
  return bits;
}

// The pointers refer to the visitor's own instructions, so collect them after the pass has run and
// use them while the fixture is alive.
std::vector<const pav_scalar_insn *> insns_of(pav_fs_visitor *v) {
  std::vector<const pav_scalar_insn *> out;
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) { out.push_back(insn); });
  return out;
}

// All channels run: the undef marks the channels a narrower mask leaves alone as written too.
void expect_same_results(pass_fixture &f, std::vector<uint32_t> inputs, std::vector<uint32_t> outputs) {
  scalar_diff_spec spec;
  spec.input_vgrfs = std::move(inputs);
  spec.output_vgrfs = std::move(outputs);
  // Flags count as results too: the replacement moves may read a predicate, but must leave the
  // flag registers as the original program does.
  spec.compare_flags = true;
  spec.runs = 8;
  const scalar_diff_result r = f.diff(spec);
  EXPECT_TRUE(r.same) << r.message << "\nafter:\n" << joined(insn_lines(f.v()));
}

TEST(LowerPack, PacksBecomeMovesOfTheirParts) {
  struct pack_case {
    const char *name;
    const char *program;
    const char *expected;
  };
  // Each part goes straight to its place in the wide channel. For a UQ channel n, stride 2 in UD
  // puts the parts at bytes 8n and 8n+4; stride 4 in UW puts them at 8n, 8n+2, 8n+4 and 8n+6.
  const pack_case cases[] = {
    {"two UD sources into UQ at byte advances 0 and 4",
     "pack(8) vgrf2:UQ, vgrf0:UD, vgrf1:UD\n",
     "undef(8) vgrf2:UD\nmov(8) vgrf2<2>:UD, vgrf0:UD\nmov(8) vgrf2+0.4<2>:UD, vgrf1:UD\n"},
    {"a predicated pack writes partially: no undef, and its moves keep the predicate",
     "cmp.l.f0.1(8) null:F, vgrf0:F, vgrf1:F\n(+f0.1) pack(8) vgrf2:UQ, vgrf0:UD, vgrf1:UD\n",
     "cmp.l.f0.1(8) null:F, vgrf0:F, vgrf1:F\n(+f0.1) mov(8) vgrf2<2>:UD, vgrf0:UD\n"
     "(+f0.1) mov(8) vgrf2+0.4<2>:UD, vgrf1:UD\n"},
    {"four words into UQ",
     "pack(8) vgrf4:UQ, vgrf0+0.0:UW, vgrf1+0.0:UW, vgrf2+0.0:UW, vgrf3+0.0:UW\n",
     "undef(8) vgrf4:UD\nmov(8) vgrf4<4>:UW, vgrf0+0.0:UW\nmov(8) vgrf4+0.2<4>:UW, vgrf1+0.0:UW\n"
     "mov(8) vgrf4+0.4<4>:UW, vgrf2+0.0:UW\nmov(8) vgrf4+0.6<4>:UW, vgrf3+0.0:UW\n"},
  };
  for (const pack_case &c : cases) {
    SCOPED_TRACE(c.name);
    pass_fixture f(c.program);
    // Counted before the pass runs, so the comparison covers the original program's registers and
    // not temporaries the pass might allocate.
    const uint32_t vgrfs = f.v()->alloc.count;
    EXPECT_TRUE(f.run(pav_fs_lower_pack));
    f.expect_program(c.expected);
    std::vector<uint32_t> inputs, all;
    for (uint32_t r = 0; r < vgrfs; r++) {
      all.push_back(r);
      // The highest register is the destination in each case. The first case has three registers,
      // giving inputs 0 and 1; the predicated one also needs register 2 filled.
      if (r + 1 < vgrfs || std::string(c.program).find("(+f0.1)") != std::string::npos)
        inputs.push_back(r); // the predicated pack keeps the old value of unwritten channels
    }
    expect_same_results(f, inputs, all);
  }
}

// Inputs that probe the rounding: exact values, a tie to even each way, the largest half, the
// first value rounding to infinity, a subnormal half, a value flushing to zero, zeros, NaN.
const float half_inputs[2][8] = {
  {1.0f, -0.5f, 1.0f + 0x1p-11f, 1.0f + 0x3p-11f, 65504.0f, 65520.0f, 0x1p-20f, -0.0f},
  {2.0f, 3.140625f, 0x1p-26f, std::numeric_limits<float>::quiet_NaN(), -65520.0f, 1e-3f,
   -2.0f, 0.0f},
};

TEST(LowerPack, HalfPacksOfRegistersMatchAReferenceConversion) {
  struct half_case {
    const char *device;
    const char *expected;
  };
  // Devices differ in the converting opcode only. In both forms the second source is converted
  // into vgrf3 and then moved as raw UW bits into the upper word, so no conversion writes at byte
  // 2 itself.
  const half_case cases[] = {
    {"gen70", "undef(8) vgrf2:UD\nf32to16(8) vgrf2<2>:W, vgrf0:F\nf32to16(8) vgrf3<2>:W, vgrf1:F\n"
              "mov(8) vgrf2+0.2<2>:UW, vgrf3<2>:UW\n"},
    {"gen75", "undef(8) vgrf2:UD\nf32to16(8) vgrf2<2>:W, vgrf0:F\nf32to16(8) vgrf3<2>:W, vgrf1:F\n"
              "mov(8) vgrf2+0.2<2>:UW, vgrf3<2>:UW\n"},
    {"gen80", "undef(8) vgrf2:UD\nmov(8) vgrf2<2>:HF, vgrf0:F\nmov(8) vgrf3<2>:HF, vgrf1:F\n"
              "mov(8) vgrf2+0.2<2>:UW, vgrf3<2>:UW\n"},
  };
  for (const half_case &c : cases) {
    SCOPED_TRACE(c.device);
    pass_fixture f("pack_half_2x16_split(8) vgrf2:UD, vgrf0:F, vgrf1:F\n", c.device);
    EXPECT_TRUE(f.run(pav_fs_lower_pack));
    f.expect_program(c.expected);
    // The temporary vgrf3 is left out of the outputs because the original program has no such
    // register.
    expect_same_results(f, {0, 1}, {0, 1, 2});

    scalar_interp_config config = f.after.config();
    // Worked ties: 1 + 2^-11 rounds down to 0x3c00, while 1 + 3 * 2^-11 rounds up to 0x3c02, the
    // even neighbour in both cases.
    config.vgrf_init[0] = bytes_of(std::vector<float>(half_inputs[0], half_inputs[0] + 8));
    config.vgrf_init[1] = bytes_of(std::vector<float>(half_inputs[1], half_inputs[1] + 8));
    const scalar_interp_result r = f.after.run(config);
    ASSERT_TRUE(r.ok) << r.message;
    for (unsigned ch = 0; ch < 8; ch++) {
      // The first source fills the low word and the second the high word: channel 0 packs 1.0 and
      // 2.0 into 0x40003c00.
      const uint32_t want = uint32_t(reference_half(half_inputs[0][ch])) |
                            uint32_t(reference_half(half_inputs[1][ch])) << 16;
      const uint32_t got = dword(r, 2, ch);
      // Infinity gives exactly 0x7c000000 here, so -65520, which rounds to it, still takes the
      // exact comparison below.
      if ((want & 0x7fff0000u) > 0x7c000000u) // a NaN: any NaN of the sign will do
        EXPECT_GT(got & 0x7fff0000u, 0x7c000000u) << "channel " << ch;
      else
        EXPECT_EQ(got >> 16, want >> 16) << "channel " << ch;
      // The low half needs no NaN case, since the first input row holds none.
      EXPECT_EQ(got & 0xffff, want & 0xffff) << "channel " << ch;
    }
  }
}

TEST(LowerPack, HalfPacksOfImmediatesStoreTheHalvesTwice) {
  // The expected moves are the same on both devices: constants are converted during lowering, so
  // neither device's converting instruction appears.
  for (const char *device : {"gen70", "gen80"}) {
    SCOPED_TRACE(device);
    pass_fixture f("pack_half_2x16_split(8) vgrf0:UD, 1f, 2f\n", device);
    EXPECT_TRUE(f.run(pav_fs_lower_pack));
    const std::vector<const pav_scalar_insn *> insns = insns_of(f.v());
    // A fatal check, because the loop below indexes insns[1] and insns[2].
    ASSERT_EQ(insns.size(), 3u);
    EXPECT_EQ(insns[0]->opcode, unsigned(PAV_OPCODE_UNDEF));
    const uint16_t halves[2] = {reference_half(1.0f), reference_half(2.0f)};
    // Literal bits pin the reference itself for these two values.
    EXPECT_EQ(halves[0], 0x3c00);
    EXPECT_EQ(halves[1], 0x4000);
    for (unsigned i = 0; i < 2; i++) {
      const pav_scalar_insn *mov = insns[1 + i];
      EXPECT_EQ(mov->opcode, unsigned(PAV_OPCODE_MOV));
      EXPECT_EQ(mov->dst.hw.type, unsigned(PAV_TYPE_UW));
      EXPECT_EQ(mov->dst.offset, 2 * i); // the low, then the high half of each channel
      // Stride 2 in words steps one dword per channel, so move i writes bytes 4n + 2i of channel n
      // and leaves the other half alone.
      EXPECT_EQ(mov->dst.stride, 2);
      EXPECT_EQ(mov->src[0].hw.file, unsigned(PAV_IMMEDIATE_VALUE));
      EXPECT_EQ(mov->src[0].hw.type, unsigned(PAV_TYPE_UW));
      // The multiplication repeats the 16 bits in both words of the immediate: 0x3c00 becomes
      // 0x3c003c00.
      EXPECT_EQ(mov->src[0].hw.ud, uint32_t(halves[i]) * 0x10001u);
    }
    const scalar_interp_result r = f.after.run(f.after.config());
    ASSERT_TRUE(r.ok) << r.message;
    for (unsigned ch = 0; ch < 8; ch++)
      EXPECT_EQ(dword(r, 0, ch), 0x40003c00u);
  }
}

TEST(LowerPack, OtherInstructionsAreUntouched) {
  pass_fixture f("add(8) vgrf2:F, vgrf0:F, vgrf1:F\npack_bytes(8) vgrf3:UD, vgrf0:UD\n");
  // Liveness must be computed before the run: the pointer check below then shows that a pass
  // reporting no progress kept the cached object.
  const pav_scalar_liveness *live = pav_fs_liveness(f.v());
  EXPECT_FALSE(f.run(pav_fs_lower_pack));
  EXPECT_EQ(f.v()->liveness_analysis.object, live);
  f.expect_program("add(8) vgrf2:F, vgrf0:F, vgrf1:F\npack_bytes(8) vgrf3:UD, vgrf0:UD\n");
}

} // namespace
