// The builder's emitters: operand repairs per generation, payload sizes, uniformisation and the
// inclusive scans checked by running them in the scalar-IR interpreter against prefixes computed
// apart, the step sequences of the scans, the reduction maps and 1 << x.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/ir/nir_opcodes.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "scalar_interp_fixture.h"

namespace {

// Drives the builder's emitters on a fixture and checks either the instruction list they leave or
// the values that list computes. The list checks look at the mov copies put in front of an
// instruction, payload sizes, and the order and regions of scan steps. The value checks fill a
// virtual register through the config, run the program in the interpreter and compare element by
// element with results worked out in plain C++. A fixture's program grows with each emit, so the
// cases that count instructions start from a fresh one.
std::vector<const pav_scalar_insn *> insns_of(const interp_fixture &f) { return f.program().insns; }

pav_scalar_reg fixed_region(unsigned nr, unsigned vstride, unsigned width, unsigned hstride) {
  return hw_reg(pav_reg(PAV_GENERAL_REGISTER_FILE, nr, 0, PAV_TYPE_F, vstride, width, hstride,
                        PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW));
}

pav_scalar_reg negated(pav_scalar_reg r) {
  r.hw.negate = 1;
  return r;
}

TEST(ScalarEmit, OperandRepairsPerGenerationAndOpcode) {
  struct repair_case {
    const char *device;
    const char *what;
    unsigned copies; // mov instructions in front of the instruction
  };
  // The copies follow from operand, opcode and device: rcp copies an immediate on gen60 and gen70
  // but not on gen80, and a negated or uniform source on gen60 but not on gen70. mad copies a
  // <0;1,0> region and accepts <8;8,1>, while the csel case accepts both. A negated UD operand is
  // copied before a comparison or minimum, a negated D before a comparison is not.
  const repair_case cases[] = {
    {"gen60", "rcp imm", 1},          {"gen70", "rcp imm", 1},
    {"gen80", "rcp imm", 0},          {"gen60", "rcp -vgrf", 1},
    {"gen70", "rcp -vgrf", 0},        {"gen60", "rcp uniform", 1},
    {"gen70", "rcp uniform", 0},      {"gen70", "add imm", 0},
    {"gen80", "mad <0;1,0>", 1},      {"gen80", "mad <8;8,1>", 0},
    {"gen80", "mad_n <0;1,0>", 1},    {"gen80", "mad two fixed", 2},
    {"gen80", "sel_n <0;1,0>", 0},    {"gen80", "bfe message", 1},
    {"gen80", "cmp -ud", 1},          {"gen80", "cmp -d", 0},
    {"gen80", "min -ud -ud", 2},      {"gen80", "mul_n imm imm 4", 0},
  };
  for (const repair_case &t : cases) {
    SCOPED_TRACE(std::string(t.device) + " " + t.what);
    interp_fixture f(t.device);
    const pav_scalar_builder b = f.builder();
    const pav_scalar_reg dst = f.vgrf(1), v = f.vgrf(1);
    const pav_scalar_reg scalar = fixed_region(2, PAV_VSTRIDE_0, PAV_WIDTH_1, PAV_HSTRIDE_0);
    const pav_scalar_reg packed = fixed_region(3, PAV_VSTRIDE_8, PAV_WIDTH_8, PAV_HSTRIDE_1);
    pav_scalar_reg uni;
    pav_scalar_reg_init(&uni, PAV_UNIFORM, 0, PAV_TYPE_F);
    const std::string w = t.what;
    pav_scalar_insn *insn = nullptr;
    if (w == "rcp imm")
      insn = pav_scalar_builder_emit_1src(&b, PAV_OPCODE_RCP, dst, imm_f(2.0f));
    else if (w == "rcp -vgrf")
      insn = pav_scalar_builder_emit_1src(&b, PAV_OPCODE_RCP, dst, negated(v));
    else if (w == "rcp uniform")
      insn = pav_scalar_builder_emit_1src(&b, PAV_OPCODE_RCP, dst, uni);
    else if (w == "add imm")
      insn = pav_scalar_builder_emit_2src(&b, PAV_OPCODE_ADD, dst, v, imm_f(1.0f));
    else if (w == "mad <0;1,0>")
      insn = pav_scalar_builder_emit_3src(&b, PAV_OPCODE_MAD, dst, v, scalar, v);
    else if (w == "mad <8;8,1>")
      insn = pav_scalar_builder_emit_3src(&b, PAV_OPCODE_MAD, dst, v, packed, v);
    else if (w == "mad_n <0;1,0>") {
      const pav_scalar_reg s[3] = {v, scalar, v};
      insn = pav_scalar_builder_emit_n(&b, PAV_OPCODE_MAD, dst, s, 3);
    } else if (w == "mad two fixed")
      insn = pav_scalar_builder_emit_3src(&b, PAV_OPCODE_MAD, dst, scalar, v, scalar);
    else if (w == "sel_n <0;1,0>") {
      const pav_scalar_reg s[3] = {v, scalar, v};
      insn = pav_scalar_builder_emit_n(&b, PAV_OPCODE_CSEL, dst, s, 3);
    } else if (w == "bfe message") {
      // Two immediates and a message register go in and the table allows one copy, so two of the
      // three operands must reach the instruction as they are.
      pav_scalar_reg m;
      pav_scalar_reg_init(&m, PAV_MESSAGE_REGISTER_FILE, 1, PAV_TYPE_UD);
      insn = pav_scalar_builder_emit_3src(&b, PAV_OPCODE_BFE, with_offset(dst, 0), imm_ud(4),
                                          imm_ud(0), m);
    } else if (w == "cmp -ud")
      insn = pav_scalar_builder_cmp(&b, pav_scalar_reg_null_d(),
                                    negated(f.vgrf(1, PAV_TYPE_UD)), imm_ud(1), PAV_CONDITIONAL_L);
    else if (w == "cmp -d")
      insn = pav_scalar_builder_cmp(&b, pav_scalar_reg_null_ud(), negated(f.vgrf(1, PAV_TYPE_D)),
                                    imm_ud(1), PAV_CONDITIONAL_L);
    else if (w == "min -ud -ud")
      insn = pav_scalar_builder_minmax(&b, dst, negated(f.vgrf(1, PAV_TYPE_UD)),
                                       negated(f.vgrf(1, PAV_TYPE_UD)), PAV_CONDITIONAL_L);
    else if (w == "mul_n imm imm 4") {
      const pav_scalar_reg s[4] = {imm_f(1), imm_f(2), imm_f(3), imm_f(4)};
      insn = pav_scalar_builder_emit_n(&b, PAV_OPCODE_PLN, dst, s, 4);
      EXPECT_EQ(insn->sources, 4);
    }
    // A label in the table that matches no branch leaves insn null and stops the case here.
    ASSERT_NE(insn, nullptr);
    const auto insns = insns_of(f);
    // This is an ASSERT because the loops below index up to t.copies. With the instruction itself
    // last in the list, the entries before it are the copies.
    ASSERT_EQ(insns.size(), t.copies + 1);
    EXPECT_EQ(insns.back(), insn);
    for (unsigned k = 0; k < t.copies; k++) {
      EXPECT_EQ(insns[k]->opcode, unsigned(PAV_OPCODE_MOV));
      EXPECT_EQ(insns[k]->dst.hw.file, unsigned(PAV_VGRF));
      EXPECT_EQ(insns[k]->exec_size, 8);
    }
    // The right number of copies does not show that they are used: a source that still has the
    // file and number of a copied operand would bypass its copy. VGRF sources are left out of this
    // comparison.
    for (unsigned s = 0; s < insn->sources; s++) {
      // Every copied operand is read from its copy.
      for (unsigned k = 0; k < t.copies; k++)
        if (insns[k]->src[0].hw.file == insn->src[s].hw.file &&
            insns[k]->src[0].hw.nr == insn->src[s].hw.nr && insn->src[s].hw.file != PAV_VGRF)
          ADD_FAILURE() << "source " << s << " still reads the operand it copied";
    }
  }
}

TEST(ScalarEmit, CopiesGoLastOperandFirstAndComparisonsTakeSourceZerosType) {
  interp_fixture f;
  const pav_scalar_builder b = f.builder();
  const pav_scalar_reg a = fixed_region(2, PAV_VSTRIDE_0, PAV_WIDTH_1, PAV_HSTRIDE_0);
  const pav_scalar_reg c = fixed_region(5, PAV_VSTRIDE_0, PAV_WIDTH_1, PAV_HSTRIDE_0);
  pav_scalar_insn *mad = pav_scalar_builder_emit_3src(&b, PAV_OPCODE_MAD, f.vgrf(1), a,
                                                      f.vgrf(1), c);
  auto insns = insns_of(f);
  ASSERT_EQ(insns.size(), 3u);
  EXPECT_EQ(insns[0]->src[0].hw.nr, 5u); // source 2 first
  EXPECT_EQ(insns[1]->src[0].hw.nr, 2u);
  EXPECT_EQ(mad->src[0].hw.nr, insns[1]->dst.hw.nr);
  EXPECT_EQ(mad->src[2].hw.nr, insns[0]->dst.hw.nr);

  interp_fixture g;
  const pav_scalar_builder gb = g.builder();
  pav_scalar_insn *cmp = pav_scalar_builder_cmp(&gb, pav_scalar_reg_null_d(),
                                                negated(g.vgrf(1, PAV_TYPE_UD)), imm_ud(3),
                                                PAV_CONDITIONAL_GE);
  insns = insns_of(g);
  ASSERT_EQ(insns.size(), 2u);
  EXPECT_EQ(insns[0]->dst.hw.type, unsigned(PAV_TYPE_UD));
  EXPECT_TRUE(insns[0]->src[0].hw.negate);
  // The mov has already applied the negation, so leaving the bit on the comparison would negate
  // twice. The destination was passed as a D null and takes UD from source 0.
  EXPECT_FALSE(cmp->src[0].hw.negate);
  EXPECT_EQ(cmp->dst.hw.type, unsigned(PAV_TYPE_UD));
  EXPECT_EQ(cmp->cond_mod, PAV_CONDITIONAL_GE);
}

TEST(ScalarEmit, LoadPayloadCountsHeaderRegistersAndSourcesAtTheWidth) {
  interp_fixture f("gen80", 16);
  const pav_scalar_builder b = f.builder();
  const pav_scalar_reg srcs[4] = {f.vgrf(1, PAV_TYPE_UD), f.vgrf(2, PAV_TYPE_UD),
                                  f.vgrf(2, PAV_TYPE_UD), f.vgrf(2, PAV_TYPE_UD)};
  pav_scalar_insn *lp = pav_scalar_builder_load_payload(&b, f.vgrf(7, PAV_TYPE_UD), srcs, 4, 1);
  // One 32-byte header register plus three sources of 16 dwords: 32 + 3 * 64 = 224. The header
  // source counts as one register, not as 16 channels.
  EXPECT_EQ(lp->size_written, 224u);
  EXPECT_EQ(lp->header_size, 1);
  EXPECT_EQ(lp->sources, 4);
  const pav_scalar_reg two[2] = {f.vgrf(2, PAV_TYPE_W), f.vgrf(2, PAV_TYPE_F)};
  lp = pav_scalar_builder_load_payload(&b, f.vgrf(4, PAV_TYPE_UD), two, 2, 0);
  // Each source counts by its own type: 16 words take 32 bytes and 16 floats take 64, 96 in total.
  // The allocated sizes do not matter, as the W source owns two registers and adds only one.
  EXPECT_EQ(lp->size_written, 16u * 2 + 16u * 4);
}

// Uniformising emits two NoMask instructions, and the scalar it gives holds the first live
// channel's value under any mask.
TEST(ScalarEmit, UniformizeGivesTheFirstLiveChannelsValue) {
  std::mt19937 rng(7);
  for (unsigned width : {8u, 16u, 32u}) {
    interp_fixture f("gen80", width);
    const pav_scalar_builder b = f.builder();
    const pav_scalar_reg src = f.vgrf(width / 8, PAV_TYPE_UD);
    const pav_scalar_reg out = f.vgrf(width / 8, PAV_TYPE_UD);
    const pav_scalar_reg u = pav_scalar_builder_uniformize(&b, src);
    auto insns = insns_of(f);
    ASSERT_EQ(insns.size(), 2u);
    // A masked instruction writes live channels only, and the slot that holds the shared value may
    // belong to a dead one.
    EXPECT_TRUE(insns[0]->no_mask && insns[1]->no_mask);
    EXPECT_EQ(u.stride, 0);
    // The test's own mov, emitted after the count was taken. Stride 0 makes each channel read the
    // same element, and this spreads it into out, where it can be checked per channel.
    pav_scalar_builder_mov(&b, out, u);
    for (int run = 0; run < 20; run++) {
      uint32_t mask = 0;
      // Draws again until some channel is live: an empty mask has no first channel, and
      // __builtin_ctz(0) is undefined. Width 32 is handled apart because 1u << 32 is undefined
      // too.
      while (!(mask = rng() & (width == 32 ? ~0u : (1u << width) - 1))) {
      }
      std::vector<uint32_t> values(width);
      for (auto &v : values)
        v = rng();
      scalar_interp_config c = f.config(mask);
      c.vgrf_init[src.hw.nr] = bytes_of(values);
      const scalar_interp_result r = f.run(c);
      ASSERT_TRUE(r.ok) << r.message;
      // For mask 0x14 the lowest set bit is 2, so channels 2 and 4 must both read values[2].
      const unsigned first = unsigned(__builtin_ctz(mask));
      for (unsigned ch = 0; ch < width; ch++) {
        if (!((mask >> ch) & 1))
          continue;
        ASSERT_EQ(dword(r, out.hw.nr, ch), values[first]) << "mask " << mask << " channel " << ch;
      }
    }
  }
}

struct scan_op {
  unsigned nir_op;
  unsigned type;
};

// Works out one scan step on values held zero-extended in 64 bits. Sums and products wrap through
// the mask, so 0xffffffff + 1 gives 0 for a 32-bit type. Whether a minimum or maximum is signed
// comes from type, not from the choice of imin or umin.
uint64_t combine(unsigned nir_op, unsigned type, uint64_t a, uint64_t b) {
  const bool wide = pav_reg_type_byte_size(type) == 8;
  const uint64_t mask = wide ? ~0ull : 0xffffffffull;
  const bool is_signed = type == PAV_TYPE_D || type == PAV_TYPE_Q;
  // Sign-extends from the element's own width: 0xffffffff compares as -1 for D, while the unsigned
  // path treats it as the largest 32-bit value.
  auto sx = [&](uint64_t v) { return wide ? int64_t(v) : int64_t(int32_t(uint32_t(v))); };
  switch (nir_op) {
  case nir_op_iadd: return (a + b) & mask;
  case nir_op_imul: return (a * b) & mask;
  case nir_op_iand: return a & b;
  case nir_op_ior: return a | b;
  case nir_op_ixor: return a ^ b;
  case nir_op_imin:
  case nir_op_umin:
    return is_signed ? (sx(a) < sx(b) ? a : b) : (a < b ? a : b);
  // Any operation not listed above lands here, so a new entry in the scan table needs its own case
  // unless it is a maximum.
  default: // maxima
    return is_signed ? (sx(a) >= sx(b) ? a : b) : (a >= b ? a : b);
  }
}

// Scans of every width and cluster size equal per-cluster prefixes computed here; 64-bit minima
// and maxima run on a generation-7 device without 64-bit integers too.
TEST(ScalarEmit, InclusiveScansEqualPerClusterPrefixes) {
  const scan_op ops[] = {
    {nir_op_iadd, PAV_TYPE_D},  {nir_op_imin, PAV_TYPE_D},  {nir_op_umax, PAV_TYPE_UD},
    {nir_op_ixor, PAV_TYPE_UD}, {nir_op_iadd, PAV_TYPE_Q},  {nir_op_imin, PAV_TYPE_Q},
    {nir_op_imax, PAV_TYPE_Q},  {nir_op_umin, PAV_TYPE_UQ}, {nir_op_umax, PAV_TYPE_UQ},
    {nir_op_iand, PAV_TYPE_UQ},
  };
  std::mt19937_64 rng(11);
  for (const char *device : {"gen80", "gen70"}) {
    for (const scan_op &op : ops) {
      for (unsigned width : {8u, 16u, 32u}) {
        for (unsigned cluster : {1u, 2u, 4u, 8u, 16u, 32u}) {
          SCOPED_TRACE(std::string(device) + " op " + std::to_string(op.nir_op) + " type " +
                       std::to_string(op.type) + " width " + std::to_string(width) +
                       " cluster " + std::to_string(cluster));
          interp_fixture f(device, width);
          const pav_scalar_builder b = f.builder();
          const unsigned size = unsigned(pav_reg_type_byte_size(op.type));
          const pav_scalar_reg t = f.vgrf(width * size / 32, op.type);
          pav_scalar_builder_scan(&b, pav_opcode_for_nir_reduction(op.nir_op), t, cluster,
                                  pav_cmod_for_nir_reduction(op.nir_op));
          std::vector<uint64_t> in(width);
          for (auto &v : in) {
            v = rng();
            // About one value in three takes the low half of in[0]. Between two such 64-bit values
            // the high halves alone decide a comparison; for 32-bit types the masking below turns
            // them into duplicates of in[0].
            if (rng() % 3 == 0)
              v = (v & 0xffffffff00000000ull) | (in[0] & 0xffffffff); // equal low halves
            if (size == 4)
              v &= 0xffffffff;
          }
          std::vector<uint8_t> bytes(width * size);
          for (unsigned ch = 0; ch < width; ch++)
            memcpy(bytes.data() + ch * size, &in[ch], size);
          // 0x5a leaves channels 0, 2, 5 and 7 of each eight off, yet the loop below compares
          // every channel, so a step that obeyed the mask would show up as a wrong prefix.
          scalar_interp_config c = f.config(0x5a5a5a5a); // scans run every channel
          c.vgrf_init[t.hw.nr] = bytes;
          const scalar_interp_result r = f.run(c);
          ASSERT_TRUE(r.ok) << r.message;
          for (unsigned ch = 0; ch < width; ch++) {
            // A cluster wider than the program acts as one cluster of the whole width. With k = 4,
            // channel 6 starts at 6 / 4 * 4 = 4 and folds in[4], in[5] and in[6].
            const unsigned k = cluster < width ? cluster : width;
            uint64_t want = in[ch / k * k];
            for (unsigned i = ch / k * k + 1; i <= ch; i++)
              want = combine(op.nir_op, op.type, want, in[i]);
            ASSERT_EQ(scalar_interp_vgrf_element(r.state, t.hw.nr, size, ch), want)
                << "channel " << ch;
          }
        }
      }
    }
  }
}

// The steps of a scan as "(left,stride)->(right,stride)@width".
std::string steps_of(const interp_fixture &f) {
  std::string s;
  for (const pav_scalar_insn *i : insns_of(f)) {
    // Offsets are in bytes, and dividing by the element size gives element indices: (1,4) at width
    // 4 reads elements 1, 5, 9 and 13.
    const unsigned size = unsigned(pav_reg_type_byte_size(i->src[0].hw.type));
    char step[64];
    snprintf(step, sizeof(step), "(%u,%u)->(%u,%u)@%u ", i->src[0].offset / size,
             unsigned(i->src[0].stride), i->src[1].offset / size, unsigned(i->src[1].stride),
             unsigned(i->exec_size));
    s += step;
    EXPECT_TRUE(i->no_mask);
  }
  return s;
}

TEST(ScalarEmit, ScanStepSequences) {
  struct step_case {
    unsigned type, width, cluster;
    const char *steps;
  };
  // Even elements first go into their odd neighbours, then the last element of a finished group
  // spreads over the next group: 1 into 2 and 3, 3 into 4 to 7, 7 into 8 to 15. Data larger than
  // two registers is scanned as two halves, and the step from 15 into 16 to 31 joins them only
  // when the cluster spans both, so width 32 with cluster 16 ends without it. For Q, elements 2
  // and 3 are filled by one two-wide step per group instead of two strided ones. Cluster 1 needs
  // no step.
  const step_case cases[] = {
    {PAV_TYPE_D, 16, 16,
     "(0,2)->(1,2)@8 (1,4)->(2,4)@4 (1,4)->(3,4)@4 (3,0)->(4,1)@4 (11,0)->(12,1)@4 "
     "(7,0)->(8,1)@8 "},
    {PAV_TYPE_D, 32, 32,
     "(0,2)->(1,2)@8 (1,4)->(2,4)@4 (1,4)->(3,4)@4 (3,0)->(4,1)@4 (11,0)->(12,1)@4 "
     "(7,0)->(8,1)@8 "
     "(16,2)->(17,2)@8 (17,4)->(18,4)@4 (17,4)->(19,4)@4 (19,0)->(20,1)@4 (27,0)->(28,1)@4 "
     "(23,0)->(24,1)@8 (15,0)->(16,1)@16 "},
    {PAV_TYPE_D, 32, 16,
     "(0,2)->(1,2)@8 (1,4)->(2,4)@4 (1,4)->(3,4)@4 (3,0)->(4,1)@4 (11,0)->(12,1)@4 "
     "(7,0)->(8,1)@8 "
     "(16,2)->(17,2)@8 (17,4)->(18,4)@4 (17,4)->(19,4)@4 (19,0)->(20,1)@4 (27,0)->(28,1)@4 "
     "(23,0)->(24,1)@8 "},
    {PAV_TYPE_Q, 8, 8,
     "(0,2)->(1,2)@4 (1,0)->(2,1)@2 (5,0)->(6,1)@2 (3,0)->(4,1)@4 "},
    {PAV_TYPE_Q, 16, 16,
     "(0,2)->(1,2)@4 (1,0)->(2,1)@2 (5,0)->(6,1)@2 (3,0)->(4,1)@4 "
     "(8,2)->(9,2)@4 (9,0)->(10,1)@2 (13,0)->(14,1)@2 (11,0)->(12,1)@4 (7,0)->(8,1)@8 "},
    {PAV_TYPE_D, 8, 1, ""},
    {PAV_TYPE_D, 32, 1, ""},
    {PAV_TYPE_D, 8, 2, "(0,2)->(1,2)@4 "},
  };
  for (const step_case &t : cases) {
    SCOPED_TRACE(std::to_string(t.width) + " " + std::to_string(t.cluster));
    interp_fixture f("gen80", t.width);
    const pav_scalar_builder b = f.builder();
    const pav_scalar_reg reg = f.vgrf(t.width * pav_reg_type_byte_size(t.type) / 32, t.type);
    pav_scalar_builder_scan(&b, PAV_OPCODE_ADD, reg, t.cluster, PAV_CONDITIONAL_NONE);
    EXPECT_EQ(steps_of(f), t.steps);
  }
}

TEST(ScalarEmit, ReductionOpcodesAndModifiers) {
  struct red_case {
    unsigned nir_op, opcode, cmod;
  };
  // Minimum and maximum are both selects, told apart by the condition alone. The signed, unsigned
  // and float forms map alike, which leaves the difference to the operand type. nir_op_fsub shows
  // the fallback: a select with no condition.
  const red_case cases[] = {
    {nir_op_iadd, PAV_OPCODE_ADD, PAV_CONDITIONAL_NONE},
    {nir_op_fadd, PAV_OPCODE_ADD, PAV_CONDITIONAL_NONE},
    {nir_op_imul, PAV_OPCODE_MUL, PAV_CONDITIONAL_NONE},
    {nir_op_fmul, PAV_OPCODE_MUL, PAV_CONDITIONAL_NONE},
    {nir_op_iand, PAV_OPCODE_AND, PAV_CONDITIONAL_NONE},
    {nir_op_ior, PAV_OPCODE_OR, PAV_CONDITIONAL_NONE},
    {nir_op_ixor, PAV_OPCODE_XOR, PAV_CONDITIONAL_NONE},
    {nir_op_imin, PAV_OPCODE_SEL, PAV_CONDITIONAL_L},
    {nir_op_umin, PAV_OPCODE_SEL, PAV_CONDITIONAL_L},
    {nir_op_fmin, PAV_OPCODE_SEL, PAV_CONDITIONAL_L},
    {nir_op_imax, PAV_OPCODE_SEL, PAV_CONDITIONAL_GE},
    {nir_op_umax, PAV_OPCODE_SEL, PAV_CONDITIONAL_GE},
    {nir_op_fmax, PAV_OPCODE_SEL, PAV_CONDITIONAL_GE},
    {nir_op_fsub, PAV_OPCODE_SEL, PAV_CONDITIONAL_NONE},
  };
  for (const red_case &t : cases) {
    EXPECT_EQ(pav_opcode_for_nir_reduction(t.nir_op), t.opcode) << t.nir_op;
    EXPECT_EQ(pav_cmod_for_nir_reduction(t.nir_op), t.cmod) << t.nir_op;
  }
}

TEST(ScalarEmit, IntExp2ShiftsAOneOfTheOperandsType) {
  for (unsigned type : {unsigned(PAV_TYPE_UD), unsigned(PAV_TYPE_D), unsigned(PAV_TYPE_UW)}) {
    SCOPED_TRACE(type);
    interp_fixture f;
    const pav_scalar_builder b = f.builder();
    const unsigned size = unsigned(pav_reg_type_byte_size(type));
    const pav_scalar_reg x = f.vgrf(1, type);
    const pav_scalar_reg r = pav_fs_int_exp2(&b, x);
    EXPECT_EQ(r.hw.type, type);
    const auto insns = insns_of(f);
    ASSERT_EQ(insns.size(), 2u);
    EXPECT_EQ(insns[0]->opcode, unsigned(PAV_OPCODE_MOV));
    EXPECT_EQ(insns[1]->opcode, unsigned(PAV_OPCODE_SHL));
    // One 32-byte register. Setting just the low byte of each element leaves the rest zero, so
    // channel 3 holds 6 and must give 1 << 6 = 64. The largest shift is 14, whose result still
    // fits the 16-bit type.
    std::vector<uint8_t> xs(32);
    for (unsigned ch = 0; ch < 8; ch++)
      xs[ch * size] = uint8_t(ch * 2);
    scalar_interp_config c = f.config();
    c.vgrf_init[x.hw.nr] = xs;
    const scalar_interp_result res = f.run(c);
    ASSERT_TRUE(res.ok) << res.message;
    for (unsigned ch = 0; ch < 8; ch++)
      EXPECT_EQ(scalar_interp_vgrf_element(res.state, r.hw.nr, size, ch), 1u << (ch * 2));
  }
}

} // namespace
