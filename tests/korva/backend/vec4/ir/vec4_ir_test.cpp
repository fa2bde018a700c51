// The vec4 operands and instruction helpers: the channel algebra against a model over channel
// arrays, operand constructors and comparisons, region overlap, the instruction queries, channel
// remapping, implied message-register writes and the printed form.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "compiler/ir/glsl_types.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"
#include "vec4_fixture.h"

namespace {

// ---- A model of swizzles as four channel numbers ------------------------------------------

using channels = std::array<unsigned, 4>;

// Each channel takes two bits with x in the lowest pair, so 228 unpacks to {0, 1, 2, 3}. The
// shifts bind tighter than the masking, which is why no brackets are needed.
channels unpack(unsigned swizzle) {
  return {swizzle & 3, swizzle >> 2 & 3, swizzle >> 4 & 3, swizzle >> 6 & 3};
}
// Undoes unpack as long as each entry is below 4; a larger number would spill into the next
// channel's two bits.
unsigned pack(const channels &c) { return c[0] | c[1] << 2 | c[2] << 4 | c[3] << 6; }

// Channel c of the mask's reading swizzle: the highest channel of the mask at or below c, else
// the mask's lowest channel (x for an empty mask).
channels model_swizzle_for_mask(unsigned mask) {
  // Written as a plain search, so that the library function is checked against a second method and
  // not against its own arithmetic.
  channels out{};
  unsigned lowest = 0;
  // An empty mask runs this search to 4, which is not a channel; the test after the loop turns
  // that into x.
  while (lowest < 4 && !(mask >> lowest & 1))
    lowest++;
  if (lowest == 4)
    lowest = 0;
  // For mask 10 (y and w) the lowest channel is 1. Channels x, y and z find nothing higher than y
  // at or below them and w finds itself, which gives {1, 1, 1, 3}.
  for (unsigned c = 0; c < 4; c++) {
    out[c] = lowest;
    for (unsigned k = 0; k <= c; k++)
      if (mask >> k & 1)
        out[c] = k;
  }
  return out;
}

// The domains are small enough to try in full: 16 masks, 256 swizzles, 4096 swizzle and mask pairs
// and 65536 swizzle pairs. The inner checks are ASSERTs, so a broken function stops at its first
// bad pair instead of printing thousands of failures.
TEST(Vec4Ir, SwizzleAlgebraMatchesTheChannelModel) {
  for (unsigned mask = 0; mask < 16; mask++) {
    EXPECT_EQ(pav_vec4_swizzle_for_mask(mask), pack(model_swizzle_for_mask(mask))) << "mask " << mask;
    // Reading a mask's swizzle touches exactly the mask (x for the empty one).
    EXPECT_EQ(pav_vec4_swizzle_mask(pav_vec4_swizzle_for_mask(mask)), mask ? mask : 1u);
  }
  for (unsigned s = 0; s < 256; s++) {
    const channels a = unpack(s);
    unsigned read = 0;
    for (unsigned c : a)
      read |= 1u << c;
    ASSERT_EQ(pav_vec4_swizzle_mask(s), read) << "swizzle " << s;
    for (unsigned mask = 0; mask < 16; mask++) {
      // A result channel is set when the channel it reads is in the mask. With swizzle {1, 1, 1,
      // 3} and mask 2 (y), the channels x, y and z all read y, so the result is 7.
      unsigned remapped = 0;
      for (unsigned c = 0; c < 4; c++)
        if (mask >> a[c] & 1)
          remapped |= 1u << c;
      ASSERT_EQ(pav_vec4_mask_remapped(s, mask), remapped) << "swizzle " << s << " mask " << mask;
    }
    for (unsigned t = 0; t < 256; t++) {
      // The order of the arguments matters: the first swizzle selects from the result of the
      // second, so channel c ends up as b[a[c]]. With s = {1, 0, 2, 3} and t = {3, 2, 1, 0} the
      // answer is {2, 3, 1, 0}, while the opposite order would give {3, 2, 0, 1}.
      const channels b = unpack(t);
      ASSERT_EQ(pav_vec4_swizzle_compose(s, t), pack({b[a[0]], b[a[1]], b[a[2]], b[a[3]]}))
        << "swizzles " << s << ", " << t;
    }
  }
  // Composing with the identity on either side changes nothing.
  for (unsigned s = 0; s < 256; s++) {
    EXPECT_EQ(pav_vec4_swizzle_compose(s, PAV_SWIZZLE_XYZW), s);
    EXPECT_EQ(pav_vec4_swizzle_compose(PAV_SWIZZLE_XYZW, s), s);
  }
  // These three are written out by hand, so they hold the function to fixed answers even if the
  // model above were changed along with it.
  EXPECT_EQ(pav_vec4_swizzle_for_mask(0), pav_swizzle4(0, 0, 0, 0));
  EXPECT_EQ(pav_vec4_swizzle_for_mask(PAV_WRITEMASK_Z), pav_swizzle4(2, 2, 2, 2));
  EXPECT_EQ(pav_vec4_swizzle_for_mask(PAV_WRITEMASK_Y | PAV_WRITEMASK_W), pav_swizzle4(1, 1, 1, 3));
}

// ---- Operands ------------------------------------------------------------------------------

TEST(Vec4Ir, OperandConstructors) {
  // Filling the operand with ones first makes a field that the initialiser leaves alone show up as
  // nonzero; a fresh stack variable might hold zeros by chance.
  pav_vec4_src bad;
  memset(&bad, 0xff, sizeof(bad));
  pav_vec4_src_init(&bad);
  EXPECT_EQ(bad.file, PAV_BAD_FILE);
  EXPECT_EQ(bad.type, PAV_TYPE_UD);
  EXPECT_EQ(bad.swizzle, 0u);
  // Or-ing the four fields tests them together: the result is zero only if each of them is zero.
  EXPECT_EQ(bad.nr | bad.offset | bad.negate | bad.abs, 0u);
  EXPECT_EQ(bad.rel_addr, nullptr);
  pav_vec4_dst dbad;
  memset(&dbad, 0xff, sizeof(dbad));
  pav_vec4_dst_init(&dbad);
  EXPECT_EQ(dbad.file, PAV_BAD_FILE);
  // The defaults of the two operand kinds differ: a destination starts with all four channels
  // enabled, whereas a source starts with swizzle 0, which reads x four times.
  EXPECT_EQ(dbad.writemask, PAV_WRITEMASK_XYZW);
  EXPECT_EQ(dbad.rel_addr, nullptr);

  struct typed_case {
    const glsl_type *type;
    unsigned reg_type, swizzle;
  };
  // Serves only to build the one-member struct type in the last row of the table.
  glsl_member_desc member = {};
  member.type = glsl_float_type();
  member.name = "f";
  // A vector's swizzle repeats its last component to fill four channels, so two components give
  // {0, 1, 1, 1}. A 3x3 matrix behaves as its three-component column. Arrays and structs get the
  // full xyzw, even an array of scalars, and no type at all gives swizzle 0.
  const typed_case cases[] = {
    {nullptr, PAV_TYPE_UD, 0},
    {glsl_float_type(), PAV_TYPE_F, pav_swizzle4(0, 0, 0, 0)},
    {glsl_int_vector_of_size(2), PAV_TYPE_D, pav_swizzle4(0, 1, 1, 1)},
    {glsl_float_vector_of_size(3), PAV_TYPE_F, pav_swizzle4(0, 1, 2, 2)},
    {glsl_uint_vector_of_size(4), PAV_TYPE_UD, PAV_SWIZZLE_XYZW},
    {glsl_builtin_numeric_lookup(GLSL_TYPE_FLOAT, 3, 3), PAV_TYPE_F, pav_swizzle4(0, 1, 2, 2)},
    {glsl_array_of(glsl_float_type(), 3, 0), PAV_TYPE_F, PAV_SWIZZLE_XYZW},
    {glsl_struct_of(&member, 1, "s", false, 0), PAV_TYPE_UD, PAV_SWIZZLE_XYZW},
  };
  for (const typed_case &c : cases) {
    SCOPED_TRACE(c.type ? glsl_type_name(c.type) : "no type");
    const pav_vec4_src s = pav_vec4_src_from_type(PAV_VGRF, 7, c.type);
    EXPECT_EQ(s.file, PAV_VGRF);
    EXPECT_EQ(s.nr, 7u);
    // The null test comes first because the kind is read through the pointer. The register type is
    // compared only for rows with a type that is not a struct; the other rows check file, number
    // and swizzle.
    if (c.type && c.type->base_kind != GLSL_TYPE_STRUCT) {
      EXPECT_EQ(s.type, c.reg_type);
    }
    EXPECT_EQ(s.swizzle, c.swizzle);
  }

  // Mask 5 is x and z. It has to arrive as given, since a scalar int on its own would not suggest
  // it.
  const pav_vec4_dst d = pav_vec4_dst_from_type(PAV_MESSAGE_REGISTER_FILE, 3, glsl_int_type(), 5);
  EXPECT_EQ(d.type, PAV_TYPE_D);
  EXPECT_EQ(d.writemask, 5u);
  const pav_vec4_dst u = pav_vec4_dst_from_file_nr(PAV_GENERAL_REGISTER_FILE, 4);
  EXPECT_EQ(u.type, PAV_TYPE_UD);
  EXPECT_EQ(u.writemask, PAV_WRITEMASK_XYZW);

  // A hardware register keeps its region and subregister; offset and relative address start
  // empty.
  const pav_hw_reg hw = pav_reg(PAV_GENERAL_REGISTER_FILE, 9, 16, PAV_TYPE_F, PAV_VSTRIDE_4,
                                PAV_WIDTH_4, PAV_HSTRIDE_1, pav_swizzle4(3, 2, 1, 0), 6);
  // Subregister 16, the reversed swizzle and mask 6 all differ from the usual defaults, so a
  // conversion that reset one of them would fail the byte comparison below.
  const pav_vec4_src hs = pav_vec4_src_from_hw_reg(hw);
  const pav_vec4_dst hd = pav_vec4_dst_from_hw_reg(hw);
  for (const pav_vec4_operand *o : {(const pav_vec4_operand *)&hs, (const pav_vec4_operand *)&hd}) {
    // The cast narrows the view to the hardware register part, whose bytes must all match; the
    // vec4 additions, offset and relative address, lie outside it and are checked separately.
    EXPECT_EQ(memcmp(static_cast<const pav_hw_reg *>(o), &hw, sizeof(hw)), 0);
    EXPECT_EQ(o->offset, 0u);
    EXPECT_EQ(o->rel_addr, nullptr);
  }
}

TEST(Vec4Ir, SourceAndDestinationConversionsKeepTheRegister) {
  // Shared by all the cases and compared by address below: a conversion has to hand on the same
  // pointer, not a copy of the operand it points to.
  pav_vec4_src addr = typed_src(PAV_VGRF, 1, PAV_TYPE_D, 0);
  struct conv_case {
    unsigned swizzle, mask;
  };
  // A source becomes a destination that writes the set of channels it read, so order and
  // repetition are lost: {3, 3, 1, 1} reads y and w and becomes mask 10.
  const conv_case cases[] = {
    {pav_swizzle4(0, 0, 0, 0), PAV_WRITEMASK_X},
    {pav_swizzle4(0, 1, 2, 2), PAV_WRITEMASK_X | PAV_WRITEMASK_Y | PAV_WRITEMASK_Z},
    {pav_swizzle4(3, 3, 1, 1), PAV_WRITEMASK_Y | PAV_WRITEMASK_W},
    {PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW},
  };
  for (const conv_case &c : cases) {
    pav_vec4_src s = typed_src(PAV_VGRF, 5, PAV_TYPE_F, c.swizzle);
    s.offset = 64;
    s.rel_addr = &addr;
    s.negate = 1;
    const pav_vec4_dst d = pav_vec4_dst_from_src(s);
    EXPECT_EQ(d.writemask, c.mask) << "swizzle " << c.swizzle;
    EXPECT_EQ(d.nr, 5u);
    EXPECT_EQ(d.offset, 64u);
    EXPECT_EQ(d.rel_addr, &addr);
    EXPECT_EQ(d.negate, 1u); // every field is copied
    const pav_vec4_src back = pav_vec4_src_from_dst(d);
    // Going back does not restore the first swizzle, only the one derived from the mask. For {3,
    // 3, 1, 1} the mask is y and w, and the source comes back as {1, 1, 1, 3}.
    EXPECT_EQ(back.swizzle, pav_vec4_swizzle_for_mask(c.mask));
    EXPECT_EQ(back.offset, 64u);
    EXPECT_EQ(back.rel_addr, &addr);
  }
}

// Code that relies on these comparisons must expect equality not to be reflexive: an operand with
// a relative address is unequal even to itself, both in the plain and in the negated comparison.
TEST(Vec4Ir, ComparisonsRefuseRelativeAddresses) {
  pav_vec4_src addr = typed_src(PAV_VGRF, 1, PAV_TYPE_D);
  const pav_vec4_src a = typed_src(PAV_VGRF, 2, PAV_TYPE_F);
  pav_vec4_src neg = a;
  neg.negate = 1;
  pav_vec4_src moved = a;
  moved.offset = 32;
  pav_vec4_src indirect = a;
  indirect.rel_addr = &addr;
  pav_vec4_src other_swizzle = a;
  other_swizzle.swizzle = 0;
  EXPECT_TRUE(pav_vec4_src_same(a, a));
  EXPECT_FALSE(pav_vec4_src_same(a, moved));
  EXPECT_FALSE(pav_vec4_src_same(a, other_swizzle));
  EXPECT_FALSE(pav_vec4_src_same(indirect, indirect));
  EXPECT_TRUE(pav_vec4_src_same_negated(a, neg));
  // The negated comparison wants exactly one of the two signs flipped, so an operand does not
  // match itself.
  EXPECT_FALSE(pav_vec4_src_same_negated(a, a));
  pav_vec4_src neg_indirect = indirect;
  neg_indirect.negate = 1;
  EXPECT_FALSE(pav_vec4_src_same_negated(indirect, neg_indirect));
  // Immediates compare by value.
  EXPECT_TRUE(pav_vec4_src_same_negated(imm_src(pav_imm_f(2.5f)), imm_src(pav_imm_f(-2.5f))));
  // Each byte of a VF immediate carries its own sign in the top bit, so all four must differ by
  // 0x80: 00 and 80, b0 and 30, 30 and b0, 10 and 90.
  EXPECT_TRUE(pav_vec4_src_same_negated(imm_src(pav_imm_vf(0x00b03010)), imm_src(pav_imm_vf(0x8030b090))));
  EXPECT_TRUE(pav_vec4_src_same_negated(imm_src(pav_imm_d(7)), imm_src(pav_imm_d(-7))));
  // Word immediates are not recognised as negations of each other, even where the values are, as
  // with 7 and -7; callers get the cautious answer.
  EXPECT_FALSE(pav_vec4_src_same_negated(imm_src(pav_imm_w(7)), imm_src(pav_imm_w(-7))));
}

TEST(Vec4Ir, UniformSourcesFollowTheWholeAddressChain) {
  // The chain is top, then mid, then deep. Top and mid are both uniforms, so the first answer can
  // be false only because the walk reaches the virtual register at the end.
  pav_vec4_src deep = typed_src(PAV_VGRF, 1, PAV_TYPE_D);
  pav_vec4_src mid = typed_src(PAV_UNIFORM, 0, PAV_TYPE_D);
  mid.rel_addr = &deep;
  pav_vec4_src top = typed_src(PAV_UNIFORM, 2, PAV_TYPE_F);
  top.rel_addr = &mid;
  EXPECT_FALSE(pav_vec4_src_is_uniform(top));
  // The operands are linked by pointer, so changing the last one changes the answer for top
  // without rebuilding anything.
  deep.file = PAV_IMMEDIATE_VALUE;
  EXPECT_TRUE(pav_vec4_src_is_uniform(top));
  // Architecture registers are not treated alike: the null register counts as uniform, but the
  // accumulator two lines below does not.
  EXPECT_TRUE(pav_vec4_src_is_uniform(pav_vec4_src_from_hw_reg(pav_null_reg())));
  EXPECT_FALSE(pav_vec4_src_is_uniform(typed_src(PAV_ATTR, 0, PAV_TYPE_F)));
  EXPECT_FALSE(pav_vec4_src_is_uniform(typed_src(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_ACCUMULATOR, PAV_TYPE_F)));
}

TEST(Vec4Ir, RegionOverlapTable) {
  // The braces zero every field not set here, so no stray relative address or modifier reaches the
  // overlap test. The mask on the subregister keeps it within a 32-byte register.
  auto reg = [](unsigned file, uint32_t nr, unsigned offset = 0, unsigned subnr = 0) {
    pav_vec4_operand r{};
    r.file = file & 7;
    r.nr = nr;
    r.offset = uint16_t(offset);
    r.subnr = subnr & 31;
    return r;
  };
  const unsigned MRF = PAV_MESSAGE_REGISTER_FILE, GRF = PAV_GENERAL_REGISTER_FILE;
  // dr and ds are the lengths in bytes of the regions that start at r and s.
  struct overlap_case {
    const char *what;
    pav_vec4_operand r;
    unsigned dr;
    pav_vec4_operand s;
    unsigned ds;
    bool overlap;
  };
  // A paired message register splits its 64 bytes between m2 and m6, four apart, and skips m3.
  // Uniform numbers count 16-byte slots, so 32 bytes from u0 reach u1, and u0 at offset 16 is u1.
  // Virtual registers are separate spaces in which only the offset matters. For g4 against g4.12,
  // bytes 0 to 15 and 12 to 27 share 12 to 15.
  const overlap_case cases[] = {
    {"paired m2 against m6", reg(MRF, 2 | PAV_MRF_PAIRED_HALVES), 64, reg(MRF, 6), 32, true},
    {"paired m2 against m3", reg(MRF, 2 | PAV_MRF_PAIRED_HALVES), 64, reg(MRF, 3), 32, false},
    {"paired m2 against m2", reg(MRF, 2 | PAV_MRF_PAIRED_HALVES), 64, reg(MRF, 2), 32, true},
    {"m6 against paired m2", reg(MRF, 6), 32, reg(MRF, 2 | PAV_MRF_PAIRED_HALVES), 64, true},
    {"m3 against paired m2", reg(MRF, 3), 32, reg(MRF, 2 | PAV_MRF_PAIRED_HALVES), 64, false},
    {"u0 against u1", reg(PAV_UNIFORM, 0), 16, reg(PAV_UNIFORM, 1), 16, false},
    {"u0 over two slots against u1", reg(PAV_UNIFORM, 0), 32, reg(PAV_UNIFORM, 1), 16, true},
    {"u1 against u0 at offset 16", reg(PAV_UNIFORM, 1), 4, reg(PAV_UNIFORM, 0, 16), 4, true},
    {"vgrf 1 against vgrf 2", reg(PAV_VGRF, 1), 32, reg(PAV_VGRF, 2), 32, false},
    {"vgrf 1 against its second register", reg(PAV_VGRF, 1), 32, reg(PAV_VGRF, 1, 32), 32, false},
    {"vgrf 1 two registers", reg(PAV_VGRF, 1), 64, reg(PAV_VGRF, 1, 32), 32, true},
    {"g4 against g4.16", reg(GRF, 4), 16, reg(GRF, 4, 0, 16), 16, false},
    {"g4 against g4.12", reg(GRF, 4), 16, reg(GRF, 4, 0, 12), 16, true},
    {"g4 against m4", reg(GRF, 4), 32, reg(MRF, 4), 32, false},
    {"attr 2 against vgrf 2", reg(PAV_ATTR, 2), 32, reg(PAV_VGRF, 2), 32, false},
    {"attr 1 against attr 1", reg(PAV_ATTR, 1), 32, reg(PAV_ATTR, 1), 32, true},
    {"empty region", reg(GRF, 4), 0, reg(GRF, 4), 32, false},
  };
  for (const overlap_case &c : cases)
    EXPECT_EQ(pav_reg_regions_intersect(c.r, c.dr, c.s, c.ds), c.overlap) << c.what;
}

// ---- Instruction queries -------------------------------------------------------------------

pav_vec4_insn make_insn(unsigned opcode, const pav_vec4_dst &dst, const pav_vec4_src &s0 = bad_vsrc(),
                        const pav_vec4_src &s1 = bad_vsrc(), const pav_vec4_src &s2 = bad_vsrc()) {
  // Returned by value and owned by no memory context, which suits tests that use it at once.
  // Message length, predicate, modifiers and the like keep the initialiser's defaults until a test
  // overwrites them, and operands left out are bad-file sources.
  pav_vec4_insn insn;
  pav_vec4_insn_init(&insn, opcode, dst, s0, s1, s2);
  return insn;
}

TEST(Vec4Ir, BytesReadBySource) {
  const pav_vec4_dst d = pav_vec4_dst_from_reg_type(PAV_VGRF, 0, PAV_TYPE_F, 15);
  struct read_case {
    unsigned opcode, mlen, exec_size, index;
    pav_vec4_src src;
    unsigned bytes;
  };
  // Ordinary sources read execution size times type size: 4 doubles are 32 bytes, 8 are 64.
  // Uniforms and immediates count four channels whatever the width, so a float uniform is 16 bytes
  // and a UW immediate 8. A message payload counts 32 bytes for each register of its length, hence
  // 96 for length 3, but only in the source that holds it: source 1 of the TCS write falls back to
  // 8 times 4.
  const read_case cases[] = {
    {PAV_OPCODE_ADD, 0, 8, 0, typed_src(PAV_VGRF, 1, PAV_TYPE_F), 32},
    {PAV_OPCODE_ADD, 0, 4, 0, typed_src(PAV_VGRF, 1, PAV_TYPE_DF), 32},
    {PAV_OPCODE_ADD, 0, 8, 0, typed_src(PAV_VGRF, 1, PAV_TYPE_DF), 64},
    {PAV_OPCODE_ADD, 0, 8, 0, typed_src(PAV_UNIFORM, 1, PAV_TYPE_F), 16},
    {PAV_OPCODE_ADD, 0, 8, 0, imm_src(pav_imm_uw(3)), 8},
    {PAV_OPCODE_ADD, 0, 8, 0, typed_src(PAV_ATTR, 1, PAV_TYPE_UB), 8},
    {PAV_OPCODE_ADD, 0, 8, 1, bad_vsrc(), 0},
    {PAV_OPCODE_UNTYPED_ATOMIC, 3, 8, 0, typed_src(PAV_VGRF, 1, PAV_TYPE_UD), 96},
    {PAV_OPCODE_UNTYPED_SURFACE_READ, 2, 8, 0, typed_src(PAV_VGRF, 1, PAV_TYPE_UD), 64},
    {PAV_OPCODE_UNTYPED_SURFACE_WRITE, 2, 8, 0, typed_src(PAV_VGRF, 1, PAV_TYPE_UD), 64},
    {PAV_OPCODE_TCS_URB_WRITE, 2, 8, 0, typed_src(PAV_VGRF, 1, PAV_TYPE_UD), 64},
    {PAV_OPCODE_TCS_URB_WRITE, 2, 8, 1, typed_src(PAV_VGRF, 1, PAV_TYPE_UD), 32},
    {PAV_OPCODE_PULL_CONSTANT_LOAD_GFX7, 1, 8, 1, typed_src(PAV_VGRF, 1, PAV_TYPE_UD), 32},
    {PAV_OPCODE_PULL_CONSTANT_LOAD_GFX7, 1, 8, 0, imm_src(pav_imm_ud(1)), 16},
  };
  for (const read_case &c : cases) {
    // Built without sources, then given just the one under test, so that the index column decides
    // which slot is filled.
    pav_vec4_insn insn = make_insn(c.opcode, d);
    insn.src[c.index] = c.src;
    insn.mlen = uint8_t(c.mlen);
    insn.exec_size = uint8_t(c.exec_size);
    EXPECT_EQ(pav_vec4_insn_bytes_read(&insn, c.index), c.bytes)
      << "opcode " << c.opcode << " source " << c.index;
  }
}

TEST(Vec4Ir, OpcodeQueries) {
  const korva_device_info gen6 = backend_device_named("gen60"), gen7 = backend_device_named("gen70");
  const pav_vec4_dst d = pav_vec4_dst_from_reg_type(PAV_VGRF, 0, PAV_TYPE_F, 15);
  const pav_vec4_src s = typed_src(PAV_VGRF, 1, PAV_TYPE_F);
  struct query_case {
    unsigned opcode;
    bool grf_send, hazard, modifiers6, modifiers7, writemask6, writemask7;
  };
  // The generation matters only for the math opcodes here: RCP and POW take neither source
  // modifiers nor a partial writemask on 6, and both on 7. The other rows answer the same for both
  // devices. The two URB offset opcodes have the hazard by opcode, although they write a single
  // register.
  const query_case cases[] = {
    {PAV_OPCODE_ADD, false, false, true, true, true, true},
    {PAV_OPCODE_RCP, false, false, false, true, false, true},
    {PAV_OPCODE_POW, false, false, false, true, false, true},
    {PAV_OPCODE_BFREV, false, false, false, false, true, true},
    {PAV_OPCODE_UNTYPED_ATOMIC, true, false, false, false, true, true},
    {PAV_OPCODE_PULL_CONSTANT_LOAD_GFX7, true, false, false, false, false, false},
    {PAV_OPCODE_PULL_CONSTANT_LOAD, false, false, true, true, false, false},
    {PAV_OPCODE_BARRIER, true, false, false, false, true, true},
    {PAV_OPCODE_URB_READ, true, false, false, false, false, false},
    {PAV_OPCODE_TCS_RELEASE_INPUT, true, false, false, false, true, true},
    {PAV_OPCODE_TCS_SET_INPUT_URB_OFFSETS, false, true, true, true, false, false},
    {PAV_OPCODE_TES_ADD_INDIRECT_URB_OFFSET, false, true, true, true, false, false},
    {PAV_OPCODE_TEX, false, false, true, true, false, false},
    {PAV_OPCODE_SAMPLEINFO, false, false, true, true, false, false},
    {PAV_OPCODE_DOUBLE_TO_F32, false, false, true, true, false, false},
    {PAV_OPCODE_SET_HIGH_32BIT, false, false, true, true, false, false},
    {PAV_OPCODE_MOV_INDIRECT, false, false, false, false, false, false},
    {PAV_OPCODE_GFX4_SCRATCH_READ, false, false, true, true, false, false},
    {PAV_OPCODE_TES_CREATE_INPUT_READ_HEADER, false, false, true, true, false, false},
  };
  for (const query_case &c : cases) {
    SCOPED_TRACE(testing::Message() << "opcode " << c.opcode);
    pav_vec4_insn insn = make_insn(c.opcode, d, s);
    EXPECT_EQ(pav_vec4_insn_is_grf_send(&insn), c.grf_send);
    EXPECT_EQ(pav_vec4_insn_has_src_dst_hazard(&insn), c.hazard);
    EXPECT_EQ(pav_vec4_insn_accepts_source_modifiers(&insn, &gen6), c.modifiers6);
    EXPECT_EQ(pav_vec4_insn_accepts_source_modifiers(&insn, &gen7), c.modifiers7);
    EXPECT_EQ(pav_vec4_insn_accepts_writemask(&insn, &gen6), c.writemask6);
    EXPECT_EQ(pav_vec4_insn_accepts_writemask(&insn, &gen7), c.writemask7);
  }
  // Any instruction writing more than one register may overwrite what it still reads.
  pav_vec4_insn wide = make_insn(PAV_OPCODE_MOV, pav_vec4_dst_from_reg_type(PAV_VGRF, 0, PAV_TYPE_DF, 15), s);
  // Eight doubles fill 64 bytes, two registers, so a plain MOV gains the hazard through its size;
  // the float ADD in the table writes 32 bytes and has none.
  EXPECT_TRUE(pav_vec4_insn_has_src_dst_hazard(&wide));
}

TEST(Vec4Ir, ConditionalModifiersAndTypeChanges) {
  const pav_vec4_dst f = pav_vec4_dst_from_reg_type(PAV_VGRF, 0, PAV_TYPE_F, 15);
  const pav_vec4_dst ud = pav_vec4_dst_from_reg_type(PAV_VGRF, 0, PAV_TYPE_UD, 15);
  pav_vec4_src neg_ud = typed_src(PAV_VGRF, 1, PAV_TYPE_UD);
  neg_ud.negate = 1;
  pav_vec4_src neg_d = typed_src(PAV_VGRF, 1, PAV_TYPE_D);
  neg_d.negate = 1;
  // What counts is the type of the negated source: with the destination still UD, swapping the
  // negated UD operand for a negated D one is enough to allow the modifier.
  pav_vec4_insn add = make_insn(PAV_OPCODE_ADD, ud, typed_src(PAV_VGRF, 2, PAV_TYPE_UD), neg_ud);
  EXPECT_FALSE(pav_vec4_insn_accepts_cond_mod(&add));
  add.src[1] = neg_d;
  EXPECT_TRUE(pav_vec4_insn_accepts_cond_mod(&add));
  pav_vec4_insn sel = make_insn(PAV_OPCODE_SEL, f, typed_src(PAV_VGRF, 1, PAV_TYPE_F));
  EXPECT_FALSE(pav_vec4_insn_accepts_cond_mod(&sel));

  const pav_vec4_src fs = typed_src(PAV_VGRF, 1, PAV_TYPE_F);
  pav_vec4_src fs_abs = fs;
  fs_abs.abs = 1;
  struct change_case {
    unsigned opcode;
    pav_vec4_dst dst;
    pav_vec4_src s0, s1;
    unsigned predicate;
    bool saturate, changeable;
  };
  // The types may change only where the bits are copied untouched: a MOV or a predicated SEL whose
  // operand types all agree, with no source modifier and no saturate. Each refused row breaks one
  // of these conditions, and ADD is refused because its result depends on the type.
  const change_case cases[] = {
    {PAV_OPCODE_MOV, f, fs, bad_vsrc(), 0, false, true},
    {PAV_OPCODE_MOV, ud, fs, bad_vsrc(), 0, false, false},
    {PAV_OPCODE_MOV, f, fs_abs, bad_vsrc(), 0, false, false},
    {PAV_OPCODE_MOV, f, fs, bad_vsrc(), 0, true, false},
    {PAV_OPCODE_SEL, f, fs, fs, 1, false, true},
    {PAV_OPCODE_SEL, f, fs, fs, 0, false, false},
    {PAV_OPCODE_SEL, f, fs, fs_abs, 1, false, false},
    {PAV_OPCODE_SEL, f, fs, typed_src(PAV_VGRF, 1, PAV_TYPE_D), 1, false, false},
    {PAV_OPCODE_ADD, f, fs, fs, 0, false, false},
  };
  for (const change_case &c : cases) {
    pav_vec4_insn insn = make_insn(c.opcode, c.dst, c.s0, c.s1);
    insn.predicate = uint8_t(c.predicate);
    insn.saturate = c.saturate;
    EXPECT_EQ(pav_vec4_insn_types_changeable(&insn), c.changeable)
      << "opcode " << c.opcode << " predicate " << c.predicate << " saturate " << c.saturate;
  }
}

TEST(Vec4Ir, ChannelRemapping) {
  const korva_device_info gen5 = backend_device_named("gen50"), gen6 = backend_device_named("gen60"),
                          gen7 = backend_device_named("gen70");
  // The destination writes x and y, mask 3; the rows that pass swizzle_mask 1 leave y uncovered
  // and are refused.
  const pav_vec4_dst xy = pav_vec4_dst_from_reg_type(PAV_VGRF, 0, PAV_TYPE_F, 3);
  const pav_vec4_src s = typed_src(PAV_VGRF, 1, PAV_TYPE_F, pav_swizzle4(0, 1, 2, 3));
  const unsigned yxzw = pav_swizzle4(1, 0, 2, 3);
  struct remap_case {
    const char *what;
    const korva_device_info *devinfo;
    unsigned opcode, cond_mod, mlen, dst_mask, swizzle, swizzle_mask;
    bool acc_source, ok;
  };
  // dst_mask holds the channels wanted after the remap. TEX cannot write part of its destination,
  // so it passes only when all four are wanted. The SEL rows set a conditional modifier as the
  // ADD.z row does, but from generation 6 on it is accepted.
  const remap_case cases[] = {
    {"add", &gen7, PAV_OPCODE_ADD, 0, 0, 15, yxzw, 3, false, true},
    {"add.z writes the flag", &gen7, PAV_OPCODE_ADD, 1, 0, 15, yxzw, 3, false, false},
    {"sel.l reads the flag", &gen7, PAV_OPCODE_SEL, 5, 0, 15, yxzw, 3, false, true},
    {"sel.l before generation 6", &gen5, PAV_OPCODE_SEL, 5, 0, 15, yxzw, 3, false, false},
    {"gen6 math with a swizzle", &gen6, PAV_OPCODE_RCP, 0, 0, 15, yxzw, 3, false, false},
    {"gen6 math, identity", &gen6, PAV_OPCODE_RCP, 0, 0, 15, PAV_SWIZZLE_XYZW, 3, false, true},
    {"mac reads the accumulator", &gen7, PAV_OPCODE_MAC, 0, 0, 15, yxzw, 3, false, false},
    {"accumulator source", &gen7, PAV_OPCODE_ADD, 0, 0, 15, yxzw, 3, true, false},
    {"writemask outside the swizzle's", &gen7, PAV_OPCODE_ADD, 0, 0, 15, yxzw, 1, false, false},
    {"a message", &gen7, PAV_OPCODE_ADD, 0, 1, 15, yxzw, 3, false, false},
    {"no writemask, part requested", &gen7, PAV_OPCODE_TEX, 0, 0, 3, yxzw, 3, false, false},
    {"no writemask, all requested", &gen7, PAV_OPCODE_TEX, 0, 0, 15, yxzw, 3, false, true},
  };
  for (const remap_case &c : cases) {
    pav_vec4_insn insn = make_insn(c.opcode, xy, s, s);
    insn.cond_mod = uint8_t(c.cond_mod);
    insn.mlen = uint8_t(c.mlen);
    // Only the accumulator row replaces the second source; the MAC row is refused without it,
    // because that opcode reads the accumulator by itself.
    if (c.acc_source)
      insn.src[1] = pav_vec4_src_from_hw_reg(pav_retype(pav_vec8_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_ACCUMULATOR, 0), PAV_TYPE_F));
    EXPECT_EQ(pav_vec4_insn_can_remap_channels(&insn, c.devinfo, c.dst_mask, c.swizzle, c.swizzle_mask), c.ok)
      << c.what;
  }

  // Sources are composed, VF immediates permuted byte by byte, other immediates kept; the mask
  // follows the swizzle.
  const unsigned zwxy = pav_swizzle4(2, 3, 0, 1);
  // The third source exists only to show what happens to a float immediate, which holds the same
  // value for every channel and so needs no permutation.
  pav_vec4_insn add = make_insn(PAV_OPCODE_ADD, pav_vec4_dst_from_reg_type(PAV_VGRF, 0, PAV_TYPE_F, 3),
                                typed_src(PAV_VGRF, 1, PAV_TYPE_F, pav_swizzle4(3, 2, 1, 0)),
                                imm_src(pav_imm_vf(0x44332211)), imm_src(pav_imm_f(1.5f)));
  // New channel c takes old channel {2, 3, 0, 1}[c]. Source swizzle {3, 2, 1, 0} becomes {1, 0, 3,
  // 2}. The VF bytes 11, 22, 33, 44 from the low end become 33, 44, 11, 22. Mask x and y moves to
  // z and w, where the new swizzle reads x and y.
  pav_vec4_insn_remap_channels(&add, 15, zwxy);
  EXPECT_EQ(add.src[0].swizzle, pav_swizzle4(1, 0, 3, 2));
  EXPECT_EQ(add.src[1].ud, 0x22114433u);
  EXPECT_EQ(add.src[1].type, PAV_TYPE_VF);
  EXPECT_EQ(add.src[2].f, 1.5f);
  EXPECT_EQ(add.dst.writemask, PAV_WRITEMASK_Z | PAV_WRITEMASK_W);
  // The requested mask limits the result.
  pav_vec4_insn again = make_insn(PAV_OPCODE_MOV, pav_vec4_dst_from_reg_type(PAV_VGRF, 0, PAV_TYPE_F, 3), s);
  // The remapped mask would be z and w as before; intersecting it with the requested w leaves w
  // alone.
  pav_vec4_insn_remap_channels(&again, PAV_WRITEMASK_W, zwxy);
  EXPECT_EQ(again.dst.writemask, PAV_WRITEMASK_W);

  // Dot products and pack_bytes keep their sources; only the mask moves.
  for (unsigned op : {PAV_OPCODE_DP4, PAV_OPCODE_DPH, PAV_OPCODE_DP3, PAV_OPCODE_DP2, PAV_OPCODE_PACK_BYTES}) {
    pav_vec4_insn dp = make_insn(op, pav_vec4_dst_from_reg_type(PAV_VGRF, 0, PAV_TYPE_F, 1),
                                 typed_src(PAV_VGRF, 1, PAV_TYPE_F, yxzw), imm_src(pav_imm_vf(0x44332211)));
    // Every new channel reads old x, which the instruction wrote, so mask 1 grows to 15. The
    // sources must stay put, because their channels are inputs to one combined result and not
    // values for the matching destination channel.
    pav_vec4_insn_remap_channels(&dp, 15, pav_swizzle4(0, 0, 0, 0));
    EXPECT_EQ(dp.src[0].swizzle, yxzw) << op;
    EXPECT_EQ(dp.src[1].ud, 0x44332211u) << op;
    EXPECT_EQ(dp.dst.writemask, 15u) << op;
  }
}

TEST(Vec4Ir, ImpliedMessageRegisterWrites) {
  const pav_vec4_dst d = pav_vec4_dst_from_reg_type(PAV_VGRF, 0, PAV_TYPE_F, 15);
  struct mrf_case {
    unsigned opcode, mlen, header, writes;
  };
  // The count depends on the opcode and is not simply the message length: VS_URB_WRITE of length 3
  // counts one, and the scratch write of the same length counts three. RCP counts nothing when its
  // length is 0. The sampler opcodes count their header, so TEX of length 3 with one header
  // register gives 1.
  const mrf_case cases[] = {
    {PAV_OPCODE_RCP, 1, 0, 1},
    {PAV_OPCODE_RCP, 0, 0, 0},
    {PAV_OPCODE_COS, 1, 0, 1},
    {PAV_OPCODE_VIRTUAL_SEND, 2, 0, 1},
    {PAV_OPCODE_VS_URB_WRITE, 3, 0, 1},
    {PAV_OPCODE_FF_SYNC, 1, 0, 1},
    {PAV_OPCODE_POW, 2, 0, 2},
    {PAV_OPCODE_INT_REM, 2, 0, 2},
    {PAV_OPCODE_GFX4_SCRATCH_READ, 1, 0, 2},
    {PAV_OPCODE_PULL_CONSTANT_LOAD, 1, 0, 2},
    {PAV_OPCODE_TCS_THREAD_END, 1, 0, 2},
    {PAV_OPCODE_GFX4_SCRATCH_WRITE, 3, 0, 3},
    {PAV_OPCODE_GS_URB_WRITE, 3, 0, 0},
    {PAV_OPCODE_GS_URB_WRITE_ALLOCATE, 3, 0, 0},
    {PAV_OPCODE_GS_THREAD_END, 1, 0, 0},
    {PAV_OPCODE_TCS_URB_WRITE, 3, 0, 0},
    {PAV_OPCODE_TEX, 3, 1, 1},
    {PAV_OPCODE_TXF_LOGICAL, 3, 0, 0},
    {PAV_OPCODE_SAMPLEINFO_LOGICAL, 3, 1, 1},
    {PAV_OPCODE_GET_BUFFER_SIZE, 1, 1, 1},
    {PAV_OPCODE_PULL_CONSTANT_LOAD_GFX7, 1, 0, 0}, // from general registers
    {PAV_OPCODE_UNTYPED_ATOMIC, 2, 0, 0},
  };
  for (const mrf_case &c : cases) {
    pav_vec4_insn insn = make_insn(c.opcode, d);
    insn.mlen = uint8_t(c.mlen);
    insn.header_size = uint8_t(c.header);
    EXPECT_EQ(pav_vec4_message_register_writes(&insn), c.writes) << "opcode " << c.opcode;
  }
}

// ---- The printed form ----------------------------------------------------------------------

TEST(Vec4Ir, PrinterGoldens) {
  // The expected texts contain register numbers, so they depend on the two allocations below being
  // the fixture's first ones and in this order.
  vec4_fixture f("gen70");
  const pav_vec4_dst v0 = f.vgrf(1, PAV_TYPE_F, 15); // vgrf0
  const pav_vec4_dst v1 = f.vgrf(2, PAV_TYPE_F, 15); // vgrf1, two registers
  auto mk = [&](unsigned op, const pav_vec4_dst &d, const pav_vec4_src &s0 = bad_vsrc(),
                const pav_vec4_src &s1 = bad_vsrc(), const pav_vec4_src &s2 = bad_vsrc()) {
    // Allocated from the fixture's memory context because the table keeps pointers until the loop
    // at the end; instructions held by value in these inner blocks would be gone by then.
    pav_vec4_insn *i = static_cast<pav_vec4_insn *>(memctx_alloc(f.mem_ctx, sizeof(pav_vec4_insn)));
    pav_vec4_insn_init(i, op, d, s0, s1, s2);
    return i;
  };
  pav_vec4_dst v0_xz = v0;
  v0_xz.writemask = PAV_WRITEMASK_X | PAV_WRITEMASK_Z;
  pav_vec4_src neg_abs = vsrc(v0, pav_swizzle4(3, 2, 1, 0));
  neg_abs.negate = 1;
  neg_abs.abs = 1;
  pav_vec4_src v1_second = vsrc(v1);
  // Offsets print as whole registers and leftover bytes: 36 is one 32-byte register and 4 bytes,
  // shown as +1.4.
  v1_second.offset = 32 + 4;
  pav_vec4_src u = typed_src(PAV_UNIFORM, 3, PAV_TYPE_F, 0x55);
  // Uniform offsets are split by 16-byte slots instead, so 20 also prints as +1.4. Swizzle 0x55 is
  // y in all four pairs.
  u.offset = 20;
  pav_vec4_src df = imm_src(pav_imm_df(0.25));
  struct golden {
    pav_vec4_insn *insn;
    const char *text;
  };
  std::vector<golden> cases;
  cases.push_back({mk(PAV_OPCODE_MOV, v0, vsrc(v0)), "mov(8) vgrf0:F, vgrf0.xyzw:F\n"});
  cases.push_back({mk(PAV_OPCODE_ADD, v0_xz, neg_abs, imm_src(pav_imm_f(1.5f))),
                   "add(8) vgrf0.xz:F, -|vgrf0.wzyx|:F, 1.500000F\n"});
  // A whole-register destination of a larger register, and an offset source.
  cases.push_back({mk(PAV_OPCODE_MOV, v1, v1_second), "mov(8) vgrf1+0.0:F, vgrf1+1.4.xyzw:F\n"});
  cases.push_back({mk(PAV_OPCODE_MUL, v0, u, imm_src(pav_imm_d(-3))), "mul(8) vgrf0:F, u3+1.4.yyyy:F, -3D\n"});
  cases.push_back({mk(PAV_OPCODE_MOV, v0, imm_src(pav_imm_ud(7))), "mov(8) vgrf0:F, 7U\n"});
  // The four bytes print from the low end up, so 00 comes first and 40 last.
  cases.push_back({mk(PAV_OPCODE_MOV, v0, imm_src(pav_imm_vf(0x40302000))),
                   "mov(8) vgrf0:F, [0F, 0.5F, 1F, 2F]\n"});
  // The printer has no form for word immediates and puts a placeholder there.
  cases.push_back({mk(PAV_OPCODE_MOV, v0, imm_src(pav_imm_w(5))), "mov(8) vgrf0:F, ???\n"});
  // The same two-register vgrf1 as above, but a double destination writes all 64 bytes of it, so
  // no +0.0 is printed.
  golden df_case{mk(PAV_OPCODE_MOV, pav_vec4_dst_from_reg_type(PAV_VGRF, 1, PAV_TYPE_DF, 15), df),
                 "mov(8) vgrf1:DF, 0.250000DF\n"};
  cases.push_back(df_case);
  {
    pav_vec4_insn *i = mk(PAV_OPCODE_SEL, v0, vsrc(v0), typed_src(PAV_ATTR, 2, PAV_TYPE_F));
    i->predicate = 1;
    i->predicate_inverse = 1;
    // Flag subregisters are numbered two to a flag register: 1 prints as f0.1, and the 2 used in
    // the loop below as f1.0.
    i->flag_subreg = 1;
    cases.push_back({i, "(-f0.1) sel(8) vgrf0:F, vgrf0.xyzw:F, attr2.xyzw:F\n"});
  }
  const char *const preds[] = {"", "", ".x", ".y", ".z", ".w", ".any4h", ".all4h"};
  // Starts at 2 because predicate 1 prints no suffix, as the SEL above shows, and 0 means no
  // predicate; the first two names are only there to keep the indices aligned.
  for (unsigned p = 2; p < 8; p++) {
    pav_vec4_insn *i = mk(PAV_OPCODE_MOV, v0, vsrc(v0));
    i->predicate = uint8_t(p);
    i->flag_subreg = 2;
    cases.push_back({i, nullptr});
    // Static, so that the character pointers stored in the table outlive this block. Each string
    // is assigned once, before its pointer is taken, and the array does not move.
    static std::string texts[8];
    texts[p] = std::string("(+f1.0") + preds[p] + ") mov(8) vgrf0:F, vgrf0.xyzw:F\n";
    cases.back().text = texts[p].c_str();
  }
  {
    pav_vec4_insn *i = mk(PAV_OPCODE_CMP, pav_vec4_dst_from_hw_reg(pav_retype(pav_null_reg(), PAV_TYPE_F)),
                          vsrc(v0), imm_src(pav_imm_f(0)));
    i->cond_mod = PAV_CONDITIONAL_GE;
    i->saturate = 1;
    cases.push_back({i, "cmp(8).sat.ge.f0.0 null:F, vgrf0.xyzw:F, 0.000000F\n"});
  }
  {
    // sel reads the flag from generation 5 on, so its modifier names no flag.
    pav_vec4_insn *i = mk(PAV_OPCODE_SEL, v0, vsrc(v0), vsrc(v0));
    i->cond_mod = PAV_CONDITIONAL_L;
    cases.push_back({i, "sel(8).l vgrf0:F, vgrf0.xyzw:F, vgrf0.xyzw:F\n"});
  }
  {
    pav_vec4_insn *i = mk(PAV_OPCODE_ADD, v0, vsrc(v0), vsrc(v0));
    i->cond_mod = PAV_CONDITIONAL_NZ;
    // With a predicate present the flag is already named in front, so the modifier prints as a
    // bare .nz, unlike the ge.f0.0 of the unpredicated compare.
    i->predicate = 1;
    cases.push_back({i, "(+f0.0) add(8).nz vgrf0:F, vgrf0.xyzw:F, vgrf0.xyzw:F\n"});
  }
  {
    pav_vec4_insn *i = mk(PAV_OPCODE_MOV, pav_vec4_dst_from_reg_type(PAV_MESSAGE_REGISTER_FILE, 4, PAV_TYPE_UD, 15),
                          pav_vec4_src_from_hw_reg(pav_retype(pav_vec8_grf(3, 8), PAV_TYPE_UD)));
    i->no_mask = 1;
    i->exec_size = 4;
    // The group is printed only when it is set, after NoMask; the other goldens have neither.
    i->group = 4;
    cases.push_back({i, "mov(4) m4:UD, g3.8.xyzw:UD NoMask group4\n"});
  }
  {
    // A message register prints as m4 when it is a destination, as in the block above; as a source
    // it gets no name, and only the swizzle and type remain.
    pav_vec4_insn *i = mk(PAV_OPCODE_MOV, pav_vec4_dst_from_reg_type(PAV_GENERAL_REGISTER_FILE, 5, PAV_TYPE_F, 15),
                          typed_src(PAV_MESSAGE_REGISTER_FILE, 1, PAV_TYPE_F));
    cases.push_back({i, "mov(8) g5:F, .xyzw:F\n"});
  }
  {
    pav_vec4_src acc = pav_vec4_src_from_hw_reg(pav_retype(pav_vec8_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_ACCUMULATOR, 0), PAV_TYPE_D));
    pav_vec4_src addr = pav_vec4_src_from_hw_reg(pav_address_reg(2));
    // As an operand, subregister 1 prints as f0.2, its position in bytes for 16-bit units, whereas
    // a predicate prints the same one as f0.1.
    pav_vec4_src flag = pav_vec4_src_from_hw_reg(pav_flag_reg(0, 1));
    pav_vec4_src ts = pav_vec4_src_from_hw_reg(pav_reg(PAV_ARCHITECTURE_REGISTER_FILE, 0xc0, 0, PAV_TYPE_UD, 0, 2, 3, PAV_SWIZZLE_XYZW, 15));
    pav_vec4_insn *i = mk(PAV_OPCODE_MAD, pav_vec4_dst_from_reg_type(PAV_BAD_FILE, 0, PAV_TYPE_UD, 15), acc, addr, flag);
    cases.push_back({i, nullptr});
    // The address subregister is taken from the operand itself, so this text checks the printed
    // form and not how pav_address_reg encodes its argument.
    static std::string text = std::string("mad(8) (null):UD, acc0.xyzw:D, a0.") +
                              std::to_string(addr.subnr) + ".xxxx:UW, f0.2.xxxx:UW\n";
    cases.back().text = text.c_str();
    // This register number has no name of its own in the printer, so the generic arf form appears.
    pav_vec4_insn *t = mk(PAV_OPCODE_MOV, v0, ts);
    cases.push_back({t, "mov(8) vgrf0:F, arf0.0.xyzw:UD\n"});
  }
  // Runs after every case is complete: entries pushed with a null text have theirs by now, and
  // comparing a string with a null pointer would be undefined.
  for (const golden &g : cases)
    EXPECT_EQ(f.dump(g.insn), g.text);
}

} // namespace
