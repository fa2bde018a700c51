// Scalar IR instructions: constructors and source arrays, what each source reads, the flag bytes
// read and written against a walker of channels, implied message registers, partial writes, the
// opcode predicates, the widths an instruction may keep, and the builder's emission.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "region_walker.h"
#include "scalar_fixture.h"

namespace {

// Owns one instruction for the length of a scope: the constructor builds it from a list of sources
// and the destructor releases its source array, so a failing check or an early return does not
// need its own release. Tests set fields such as mlen through the arrow operator and pass the
// address of i to the functions under test.
struct owned_insn {
  pav_scalar_insn i;
  owned_insn(unsigned opcode, unsigned exec, const pav_scalar_reg &dst,
             std::vector<pav_scalar_reg> srcs) {
    // The vector is a by-value parameter that dies when the constructor returns, while the tests
    // read the sources long after, so the instruction has to keep its own copy of them. An empty
    // vector gives an instruction with no sources.
    pav_scalar_insn_init_with_srcs(&i, opcode, exec, dst, srcs.data(), unsigned(srcs.size()));
  }
  ~owned_insn() { pav_scalar_insn_free_srcs(&i); }
  // A member-wise copy would carry the same src pointer, and both destructors would then release
  // one array. Declaring this also keeps the compiler from supplying a move constructor.
  owned_insn(const owned_insn &) = delete;
  pav_scalar_insn *operator->() { return &i; }
};

// Builds a register in a file that the vgrf helper does not cover, such as an attribute, a uniform
// or a message register. Stride and offset stay as pav_scalar_reg_init leaves them, so a test that
// needs another stride sets it afterwards.
pav_scalar_reg make(unsigned file, uint32_t nr, unsigned type) {
  pav_scalar_reg r;
  pav_scalar_reg_init(&r, file, nr, type);
  return r;
}

// Checks slots first up to but not including slots, and nothing at all when first is not below
// slots. The caller picks the upper bound, since reading past the array's real length would be out
// of bounds; three slots is the least an instruction has, even with no sources.
void expect_bad_from(const pav_scalar_insn &i, unsigned first, unsigned slots) {
  for (unsigned k = first; k < slots; k++)
    EXPECT_TRUE(pav_scalar_reg_equal(i.src[k], pav_bad_reg)) << "slot " << k;
}

// Builds one instruction through each of eight constructors and holds them all to the same
// defaults. The sources are registers 1 to 5 in order, so source s must carry number s + 1, which
// shows a swapped or skipped source as well as a missing one.
TEST(ScalarInsn, ThreeSlotsForFewSourcesAndDefaults) {
  const pav_scalar_reg a = vgrf(1), b = vgrf(2), c = vgrf(3), d = vgrf(4), e = vgrf(5);
  const pav_scalar_reg four[4] = {a, b, c, d}, five[5] = {a, b, c, d, e};
  pav_scalar_insn i[8];
  pav_scalar_insn_init_op(&i[0], PAV_OPCODE_HALT, 8);
  pav_scalar_insn_init_no_src(&i[1], PAV_OPCODE_UNDEF, 8, vgrf(9));
  pav_scalar_insn_init_1src(&i[2], PAV_OPCODE_MOV, 8, vgrf(9), a);
  pav_scalar_insn_init_2src(&i[3], PAV_OPCODE_ADD, 8, vgrf(9), a, b);
  pav_scalar_insn_init_3src(&i[4], PAV_OPCODE_MAD, 8, vgrf(9), a, b, c);
  pav_scalar_insn_init_4src(&i[5], PAV_OPCODE_LOAD_PAYLOAD, 8, vgrf(9), four);
  pav_scalar_insn_init_5src_nodst(&i[6], PAV_OPCODE_URB_WRITE_LOGICAL, 8, five);
  // Five registers are offered but the count says 2, so the count rules: the third slot must be
  // bad and not hold register 3.
  pav_scalar_insn_init_with_srcs(&i[7], PAV_OPCODE_LOAD_PAYLOAD, 8, vgrf(9), five, 2);
  const unsigned counts[8] = {0, 0, 1, 2, 3, 4, 5, 2};
  for (int k = 0; k < 8; k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(i[k].sources, counts[k]);
    EXPECT_EQ(i[k].base_mrf, -1);
    EXPECT_EQ(i[k].exec_size, 8);
    EXPECT_EQ(i[k].mlen, 0);
    EXPECT_EQ(i[k].predicate, 0);
    EXPECT_EQ(i[k].cond_mod, 0);
    EXPECT_EQ(i[k].header_size, 0);
    EXPECT_FALSE(i[k].no_mask);
    EXPECT_EQ(i[k].annotation, nullptr);
    // The range ends at the larger of the source count and 3. With two sources it covers slot 2
    // alone; with four it runs from 4 to 4 and checks nothing, as an array of more than three
    // sources has no promised spare slots.
    expect_bad_from(i[k], counts[k], counts[k] > 3 ? counts[k] : 3);
    for (unsigned s = 0; s < counts[k]; s++)
      EXPECT_EQ(i[k].src[s].hw.nr, s + 1);
  }
  EXPECT_TRUE(pav_scalar_reg_equal(i[0].dst, pav_bad_reg));
  EXPECT_TRUE(pav_scalar_reg_equal(i[6].dst, pav_bad_reg));
  // The size written follows from the destination: none for the constructor without one, and 8
  // channels of 4 bytes, 32, for the mov.
  EXPECT_EQ(i[6].size_written, 0u);
  EXPECT_EQ(i[2].size_written, 32u);
  for (pav_scalar_insn &x : i)
    pav_scalar_insn_free_srcs(&x);
}

// The constructor works out size_written from the destination's file, type and stride and the
// execution size, so no field is set by hand here.
TEST(ScalarInsn, SizeWrittenByDestinationFile) {
  pav_scalar_reg attr = make(PAV_ATTR, 0, PAV_TYPE_F);
  attr.stride = 2;
  // Sizes count the gaps a stride leaves: 8 half floats at stride 2 span 8 * 2 * 2 = 32 bytes, and
  // 8 floats at stride 2 span 64. Fixed registers go by their encoded region instead, where
  // vstride 4, width 3 and hstride 1 mean 8, 8 and 1 elements. A lone flag word is 2 bytes.
  // Immediate, uniform and bad destinations count as nothing written.
  const struct {
    const char *what;
    pav_scalar_reg dst;
    unsigned exec;
    uint32_t size;
  } cases[] = {
    {"vgrf F x16", vgrf(1), 16, 64},
    {"vgrf HF stride 2 x8", vgrf(1, PAV_TYPE_HF, 2), 8, 32},
    {"attr F stride 2 x8", attr, 8, 64},
    {"mrf F x8", reg_of(pav_message_reg(2)), 8, 32},
    {"grf <8;8,1> UD x8", reg_of(pav_reg(PAV_GENERAL_REGISTER_FILE, 4, 0, PAV_TYPE_UD, 4, 3, 1, 0, 0xf)), 8, 32},
    {"arf null F x16", reg_of(pav_null_reg()), 16, 64}, // two rows of <8;8,1>
    {"flag UW x1", reg_of(pav_flag_reg(0, 1)), 1, 2},
    {"imm", imm_ud(3), 8, 0},
    {"uniform", make(PAV_UNIFORM, 2, PAV_TYPE_F), 8, 0},
    {"bad", pav_bad_reg, 8, 0},
  };
  for (const auto &c : cases) {
    pav_scalar_insn i;
    pav_scalar_insn_init_no_src(&i, PAV_OPCODE_MOV, c.exec, c.dst);
    EXPECT_EQ(i.size_written, c.size) << c.what;
    pav_scalar_insn_free_srcs(&i);
  }
}

// Walks one instruction through a resize to the same count, a growth and a shrink, then copies it.
// The steps build on each other, so their order matters: the shrink to one source has to clear
// slots that the earlier steps had filled.
TEST(ScalarInsn, ResizeAndCopyOwnTheirSources) {
  pav_scalar_insn i;
  pav_scalar_insn_init_2src(&i, PAV_OPCODE_ADD, 8, vgrf(0), vgrf(1), vgrf(2));
  // Kept to compare addresses: a resize to the count already held must leave the array where it
  // is, so pointers into it stay good.
  pav_scalar_reg *before = i.src;
  pav_scalar_insn_resize_srcs(&i, 2);
  EXPECT_EQ(i.src, before);
  EXPECT_EQ(i.sources, 2);
  EXPECT_EQ(i.src[1].hw.nr, 2u);

  // Growing past three slots has to carry the two old sources over and fill slots 2 to 4 with the
  // bad register, so that a source not yet set cannot be taken for a real operand.
  pav_scalar_insn_resize_srcs(&i, 5);
  EXPECT_EQ(i.sources, 5);
  EXPECT_EQ(i.src[0].hw.nr, 1u);
  EXPECT_EQ(i.src[1].hw.nr, 2u);
  expect_bad_from(i, 2, 5);
  // Slot 1 held register 2 until now. After the shrink it must read as bad again, along with slot
  // 2, because the minimum of three slots still applies to a single source.
  pav_scalar_insn_resize_srcs(&i, 1);
  EXPECT_EQ(i.sources, 1);
  EXPECT_EQ(i.src[0].hw.nr, 1u);
  expect_bad_from(i, 1, 3);

  // Fields from different parts of the instruction are given values other than their defaults, so
  // a copy that moved the sources but dropped the other state would show.
  i.saturate = 1;
  i.mlen = 3;
  i.last_rt = 1;
  i.keep_trailing_zeros = true;
  pav_scalar_insn copy;
  pav_scalar_insn_copy(&copy, &i);
  // The copy needs a source array of its own, since both instructions are released separately
  // below, and it must come out linked into no list.
  EXPECT_NE(copy.src, i.src);
  EXPECT_EQ(copy.next, nullptr);
  EXPECT_TRUE(copy.saturate && copy.last_rt && copy.keep_trailing_zeros);
  EXPECT_EQ(copy.mlen, 3);
  EXPECT_EQ(copy.sources, 1);
  expect_bad_from(copy, 1, 3);
  // Writing through the copy and reading the original shows that the arrays are distinct in
  // content too, not just in address.
  copy.src[0].hw.nr = 77;
  EXPECT_EQ(i.src[0].hw.nr, 1u);
  pav_scalar_insn_free_srcs(&copy);
  pav_scalar_insn_free_srcs(&i);
}

// The immediate-count sources of each message layout, and what every source then reads.
TEST(ScalarInsn, ComponentsReadByMessageOpcodes) {
  // One register serves as every ordinary source, because the component count depends on the
  // opcode, the source's position and the immediates beside it, not on which register is read.
  const pav_scalar_reg v = vgrf(1);
  struct kase {
    const char *what;
    unsigned opcode;
    unsigned exec;
    std::vector<pav_scalar_reg> srcs;
    std::vector<unsigned> expected;
  };
  // Builds the 15 sources of a sampler message: slot 12 holds the number of coordinate components,
  // slot 13 the number of gradient components, and slot 14 is left bad so that it must count 0.
  // With 3 and 2, source 0 reads 3 components; slots 2 and 3 read 2 only for the txd row, and 1
  // for the plain tex row.
  auto tex_srcs = [&](unsigned coords, unsigned grads) {
    std::vector<pav_scalar_reg> s(15, v);
    s[12] = imm_ud(coords);
    s[13] = imm_ud(grads);
    s[14] = pav_bad_reg;
    return s;
  };
  // Counts come from immediates in the same instruction. Surface reads take the data size from
  // source 5 for the result, so source 3 reads 0, while writes use it for source 3. Atomics choose
  // by operation: inc and dec read no data, add reads one component, compare-and-exchange two.
  // Block writes divide the dwords by the channels: 64 over 16 channels, or 32 over 8, is 4
  // components.
  const std::vector<kase> cases = {
    {"fb_write_logical", PAV_OPCODE_FB_WRITE_LOGICAL, 8, {v, v, v, v, v, v, imm_ud(3)}, {3, 3, 1, 1, 1, 1, 1}},
    {"tex_logical", PAV_OPCODE_TEX_LOGICAL, 8, tex_srcs(3, 2), {3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 0}},
    {"txd_logical", PAV_OPCODE_TXD_LOGICAL, 8, tex_srcs(2, 2), {2, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 0}},
    {"txf_cms_w_logical", PAV_OPCODE_TXF_CMS_W_LOGICAL, 8, tex_srcs(2, 0), {2, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 2, 1, 1, 0}},
    {"txf_cms_w_gfx12_logical", PAV_OPCODE_TXF_CMS_W_GFX12_LOGICAL, 8, tex_srcs(2, 0), {2, 1, 1, 1, 1, 1, 4, 1, 1, 1, 1, 2, 1, 1, 0}},
    {"image_size_logical", PAV_OPCODE_IMAGE_SIZE_LOGICAL, 8, tex_srcs(1, 0), {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 0}},
    {"untyped_atomic inc", PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL, 8, {v, v, v, v, imm_ud(1), imm_ud(8)}, {1, 1, 1, 0, 1, 1}},
    {"typed_atomic cmpxchg", PAV_OPCODE_TYPED_ATOMIC_LOGICAL, 8, {v, v, v, v, imm_ud(2), imm_ud(18)}, {1, 1, 2, 2, 1, 1}},
    {"untyped_atomic add", PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL, 8, {v, v, v, v, imm_ud(1), imm_ud(1)}, {1, 1, 1, 1, 1, 1}},
    {"untyped_surface_read", PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL, 8, {v, v, v, v, imm_ud(4), imm_ud(0)}, {1, 1, 4, 0, 1, 1}},
    {"typed_surface_read", PAV_OPCODE_TYPED_SURFACE_READ_LOGICAL, 8, {v, v, v, v, imm_ud(2), imm_ud(0)}, {1, 1, 2, 0, 1, 1}},
    {"untyped_surface_write", PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL, 8, {v, v, v, v, imm_ud(1), imm_ud(3)}, {1, 1, 1, 3, 1, 1}},
    {"typed_surface_write", PAV_OPCODE_TYPED_SURFACE_WRITE_LOGICAL, 8, {v, v, v, v, imm_ud(3), imm_ud(4)}, {1, 1, 3, 4, 1, 1}},
    {"byte_scattered_read", PAV_OPCODE_BYTE_SCATTERED_READ_LOGICAL, 8, {v, v, v, v, imm_ud(1)}, {1, 1, 1, 0, 1}},
    {"dword_scattered_read", PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL, 8, {v, v, v, v, imm_ud(1)}, {1, 1, 1, 0, 1}},
    {"oword_block_write", PAV_OPCODE_OWORD_BLOCK_WRITE_LOGICAL, 16, {v, v, v, v, imm_ud(1), imm_ud(64)}, {1, 1, 1, 4, 1, 1}},
    {"a64_untyped_write", PAV_OPCODE_A64_UNTYPED_WRITE_LOGICAL, 8, {v, v, imm_ud(3), v}, {1, 3, 1, 1}},
    {"a64_oword_block_write", PAV_OPCODE_A64_OWORD_BLOCK_WRITE_LOGICAL, 8, {v, v, imm_ud(32), v}, {1, 4, 1, 1}},
    {"a64_untyped_atomic dec", PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL, 8, {v, v, imm_ud(9), v}, {1, 0, 1, 1}},
    {"a64_untyped_atomic fcmpxchg", PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL, 8, {v, v, imm_ud(23), v}, {1, 2, 1, 1}},
    {"urb_write_logical", PAV_OPCODE_URB_WRITE_LOGICAL, 8, {v, v, v, v, imm_ud(4)}, {1, 1, 1, 4, 1}},
    {"linterp", PAV_OPCODE_LINTERP, 8, {v, v}, {2, 1}},
    {"pixel_x", PAV_OPCODE_PIXEL_X, 8, {v, v}, {2, 1}},
    {"pixel_y", PAV_OPCODE_PIXEL_Y, 8, {v}, {2}},
    {"interp_per_slot_offset", PAV_OPCODE_INTERP_PER_SLOT_OFFSET, 8, {v, v}, {2, 1}},
    {"add", PAV_OPCODE_ADD, 8, {v, pav_bad_reg}, {1, 0}},
  };
  for (const kase &c : cases) {
    owned_insn i(c.opcode, c.exec, vgrf(0), c.srcs);
    // The expected list is as long as the source list in each row, so immediates and bad sources
    // are checked as well: an immediate counts 1 and a bad register 0.
    for (unsigned n = 0; n < c.expected.size(); n++)
      EXPECT_EQ(pav_scalar_insn_src_components(&i.i, n), c.expected[n]) << c.what << " source " << n;
  }
}

// Bytes read come from one of several places: the message length, a fixed amount set by the
// opcode, or the region of the source itself. Each row fixes the opcode and message fields and
// asks about one source, n.
TEST(ScalarInsn, BytesReadRules) {
  const pav_scalar_reg v = vgrf(1);
  // Message registers are write-only to ordinary instructions, so as a source this one must count
  // 0 bytes, both in a plain mov and as a sampler payload.
  pav_scalar_reg mrf = make(PAV_MESSAGE_REGISTER_FILE, 1, PAV_TYPE_F);
  struct kase {
    const char *what;
    unsigned opcode;
    unsigned exec;
    std::vector<pav_scalar_reg> srcs;
    unsigned n;
    int mlen, base_mrf, header_size;
    unsigned expected;
  };
  // A header source is one whole register whatever its type and the instruction's width: this one
  // is typed as words in a SIMD16 payload and still counts 32 bytes. The body source after it is
  // sized by its channels, 16 * 4 = 64.
  pav_scalar_reg header = reg_of(pav_vec8_grf(3, 0));
  header.hw.type = PAV_TYPE_UW;
  // Payloads held in registers are mlen * 32 bytes, so mlen 5 gives 160. With base_mrf set, a
  // framebuffer write reads just its two header registers, 64 bytes, or nothing if source 0 is
  // bad. The barycentrics of linterp are two components of 16 floats, 128 bytes. mov_indirect
  // takes its size from the immediate in source 2. A uniform or immediate is one element at any
  // width, so a double uniform is 8 bytes.
  const std::vector<kase> cases = {
    {"fb_write payload in grf", PAV_OPCODE_FB_WRITE, 8, {v}, 0, 5, -1, 0, 160},
    {"fb_write header to mrf", PAV_OPCODE_FB_WRITE, 8, {v}, 0, 5, 2, 0, 64},
    {"fb_write no header", PAV_OPCODE_REP_FB_WRITE, 8, {pav_bad_reg}, 0, 5, 2, 0, 0},
    {"send payload", PAV_OPCODE_VIRTUAL_SEND, 8, {v, v}, 1, 3, -1, 0, 96},
    {"tex payload", PAV_OPCODE_TXF, 16, {v}, 0, 4, -1, 0, 128},
    {"tex payload not vgrf", PAV_OPCODE_TXF, 8, {mrf}, 0, 4, -1, 0, 0},
    {"load_payload header", PAV_OPCODE_LOAD_PAYLOAD, 16, {header, v}, 0, 0, -1, 1, 32},
    {"load_payload body", PAV_OPCODE_LOAD_PAYLOAD, 16, {header, v}, 1, 0, -1, 1, 64},
    {"linterp deltas", PAV_OPCODE_LINTERP, 16, {v, reg_of(pav_vec1_grf(2, 0))}, 1, 0, -1, 0, 16},
    {"linterp barycentrics", PAV_OPCODE_LINTERP, 16, {v, v}, 0, 0, -1, 0, 128},
    {"set_sample_id", PAV_OPCODE_SET_SAMPLE_ID, 16, {v, v}, 1, 0, -1, 0, 1},
    {"interp_sample", PAV_OPCODE_INTERP_SAMPLE, 8, {v, v}, 0, 2, -1, 0, 64},
    {"barrier", PAV_OPCODE_BARRIER, 8, {v}, 0, 1, -1, 0, 32},
    {"cs_terminate", PAV_OPCODE_CS_TERMINATE, 16, {v}, 0, 1, -1, 0, 32},
    {"mov_indirect", PAV_OPCODE_MOV_INDIRECT, 8, {v, v, imm_ud(96)}, 0, 0, -1, 0, 96},
    {"uniform", PAV_OPCODE_ADD, 16, {make(PAV_UNIFORM, 3, PAV_TYPE_DF), v}, 0, 0, -1, 0, 8},
    {"imm", PAV_OPCODE_ADD, 16, {v, imm_f(1.0f)}, 1, 0, -1, 0, 4},
    {"mrf", PAV_OPCODE_MOV, 8, {mrf}, 0, 0, -1, 0, 0},
    {"vgrf stride 2", PAV_OPCODE_MOV, 8, {vgrf(1, PAV_TYPE_W, 2)}, 0, 0, -1, 0, 32},
    {"bad", PAV_OPCODE_ADD, 8, {v, pav_bad_reg}, 1, 0, -1, 0, 0},
  };
  for (const kase &c : cases) {
    owned_insn i(c.opcode, c.exec, vgrf(0), c.srcs);
    // The message fields are set after construction, as the constructor leaves mlen at 0 and
    // base_mrf at -1. base_mrf goes through a signed type to keep the -1 that means no message
    // registers are used.
    i->mlen = uint8_t(c.mlen);
    i->base_mrf = int8_t(c.base_mrf);
    i->header_size = uint8_t(c.header_size);
    EXPECT_EQ(pav_scalar_insn_src_bytes_read(&i.i, c.n), c.expected) << c.what;
    // Source 0 has a query of its own, which must give the same answer as the general one asked
    // for index 0.
    if (c.n == 0) {
      EXPECT_EQ(pav_scalar_insn_src0_bytes_read(&i.i), c.expected) << c.what;
    }
  }
}

// ---- Flags ---------------------------------------------------------------------------------

// The flag bytes the channels of an instruction touch, found channel by channel: channel c of
// an instruction whose first flag bit is b uses bit b + c; the any/all forms across both flag
// registers use that bit in each (the second register 32 bits on from generation 7, 16 before);
// the group forms use every bit of the aligned group of g channels holding bit b + c.
uint32_t walked_flag_bytes(const pav_scalar_insn &i, int ver) {
  // The first flag bit: flag_subreg counts 16-bit halves across both flag registers. Group 8 with
  // subregister 2 starts at 8 + 32 = 40, the second byte of the second register.
  const unsigned b = i.group + 16u * i.flag_subreg;
  std::vector<unsigned> bits;
  for (unsigned c = 0; c < i.exec_size; c++) {
    const unsigned bit = b + c;
    if (i.predicate == 1) {
      bits.push_back(bit);
    } else if (i.predicate == 2 || i.predicate == 3) {
      // Predicates 2 and 3 combine the same channel's bit from both registers, so each channel
      // adds two bits and the distance between them depends on the generation.
      bits.push_back(bit);
      bits.push_back(bit + (ver >= 7 ? 32 : 16));
    } else {
      // Predicates from 4 up come in pairs that share a group size: 4 and 5 give 2, 6 and 7 give
      // 4, on to 32 for 12 and 13. With predicate 6 and bit 5, the group is bits 4 to 7. The
      // predicate must not be 0 here, since the unsigned subtraction would wrap and the shift
      // would be meaningless.
      const unsigned g = 2u << ((i.predicate - 4u) / 2);
      for (unsigned k = bit / g * g; k < bit / g * g + g; k++)
        bits.push_back(k);
    }
  }
  // Bits become bytes, and the OR absorbs the many bits that land in one byte or are listed by
  // several channels. The bound keeps the shift inside the 32 bits of the mask.
  uint32_t mask = 0;
  for (unsigned bit : bits)
    if (bit / 8 < 32)
      mask |= 1u << (bit / 8);
  return mask;
}

TEST(ScalarInsn, FlagsReadByPredicateAgreeWithTheWalker) {
  // The fixed seed makes the sequence repeat from run to run, so a failing combination can be
  // reached again.
  std::mt19937 rng(303);
  const unsigned execs[] = {1, 2, 4, 8, 16, 32};
  for (int ver : {6, 7, 8}) {
    const korva_device_info d = backend_devinfo(ver * 10);
    for (int k = 0; k < 4000; k++) {
      const unsigned exec = execs[rng() % 6];
      pav_scalar_insn i;
      pav_scalar_insn_init_1src(&i, PAV_OPCODE_MOV, exec, vgrf(0), vgrf(1));
      // Channel groups start at a multiple of the width; a SIMD32 instruction uses whole flag
      // registers.
      i.group = uint8_t(exec * (rng() % (32 / exec)) % 32);
      // SIMD32 takes subregister 0 or 2, so its 32 bits fill one flag register. Narrower
      // instructions take any of the four halves.
      i.flag_subreg = uint16_t(exec == 32 ? 2 * (rng() % 2) : rng() % 4);
      // Draws 1 to 13, which reaches each branch of the walker and leaves out 0, the unpredicated
      // case that the walker cannot handle.
      i.predicate = uint8_t(1 + rng() % 13);
      const uint32_t got = pav_scalar_insn_flags_read_mask(&i, &d);
      // The assertion ends the test at the first mismatch, so one bad rule does not print
      // thousands of failures; the message holds all the inputs needed to rebuild the case.
      ASSERT_EQ(got, walked_flag_bytes(i, ver))
        << "gen " << ver << " exec " << exec << " group " << unsigned(i.group) << " subreg "
        << i.flag_subreg << " predicate " << unsigned(i.predicate);
      pav_scalar_insn_free_srcs(&i);
    }
  }
}

TEST(ScalarInsn, FlagsReadAcrossBothRegistersByGeneration) {
  pav_scalar_insn i;
  pav_scalar_insn_init_1src(&i, PAV_OPCODE_MOV, 8, vgrf(0), vgrf(1));
  i.predicate = 2;
  const korva_device_info g6 = backend_devinfo(60), g7 = backend_devinfo(70);
  // Eight channels from bit 0 use byte 0 of the first register. The second register begins 32 bits
  // on for generation 7, which is byte 4, and 16 bits on for generation 6, which is byte 2.
  EXPECT_EQ(pav_scalar_insn_flags_read_mask(&i, &g7), 0x1u | 0x1u << 4);
  EXPECT_EQ(pav_scalar_insn_flags_read_mask(&i, &g6), 0x1u | 0x1u << 2);
  pav_scalar_insn_free_srcs(&i);
}

TEST(ScalarInsn, FlagsReadFromFlagSourcesWithoutPredicate) {
  const korva_device_info d = backend_devinfo(80);
  // An explicit flag operand is a read even with no predicate. Its position is 4 bytes per
  // register plus 2 per half, so 4 + 2 = 6 is the first byte.
  owned_insn f11(PAV_OPCODE_MOV, 1, vgrf(0, PAV_TYPE_UW), {reg_of(pav_flag_reg(1, 1))});
  EXPECT_EQ(pav_scalar_insn_flags_read_mask(&f11.i, &d), 0xc0u); // bytes 6 and 7
  pav_scalar_reg f0 = reg_of(pav_flag_reg(0, 0));
  // Retyped to a dword, one element covers the full flag register, and the mask widens from two
  // bytes to four.
  f0.hw.type = PAV_TYPE_UD;
  owned_insn both(PAV_OPCODE_OR, 1, vgrf(0, PAV_TYPE_UD), {f0, vgrf(2, PAV_TYPE_UD)});
  EXPECT_EQ(pav_scalar_insn_flags_read_mask(&both.i, &d), 0x0fu);
  // The accumulator shares the architecture register file with the flags, so testing the file
  // alone would wrongly report a flag read here.
  owned_insn acc(PAV_OPCODE_MOV, 8, vgrf(0), {reg_of(pav_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_ACCUMULATOR, 0, PAV_TYPE_F, 4, 3, 1, 0, 0xf))});
  EXPECT_EQ(pav_scalar_insn_flags_read_mask(&acc.i, &d), 0u);
}

TEST(ScalarInsn, FlagsWritten) {
  const korva_device_info g6 = backend_devinfo(60), g8 = backend_devinfo(80);
  // A conditional modifier writes one bit per channel: 8 channels at group 8 and subregister 2 are
  // bits 40 to 47, byte 5, mask 0x20. sel, csel, if and while use the modifier only as a test and
  // write nothing. The framebuffer write touches its channels' bits without a modifier, and the
  // live-channel opcodes cover a whole 4-byte register whatever their width. A flag destination
  // counts by its own bytes.
  struct {
    const char *what;
    unsigned opcode, exec, group, subreg, cmod;
    pav_scalar_reg dst;
    const korva_device_info *d;
    uint32_t expected;
  } cases[] = {
    {"cmp.z x16 f0.0", PAV_OPCODE_CMP, 16, 0, 0, PAV_CONDITIONAL_Z, reg_of(pav_null_reg()), &g8, 0x3},
    {"cmp.z x8 group 8 f1.0", PAV_OPCODE_CMP, 8, 8, 2, PAV_CONDITIONAL_Z, reg_of(pav_null_reg()), &g8, 0x20},
    {"sel.ge gen 8 tests only", PAV_OPCODE_SEL, 8, 0, 0, PAV_CONDITIONAL_GE, vgrf(0), &g8, 0},
    {"csel tests only", PAV_OPCODE_CSEL, 8, 0, 0, PAV_CONDITIONAL_NZ, vgrf(0), &g8, 0},
    {"if tests only", PAV_OPCODE_IF, 8, 0, 0, PAV_CONDITIONAL_NZ, pav_bad_reg, &g8, 0},
    {"while tests only", PAV_OPCODE_WHILE, 8, 0, 0, PAV_CONDITIONAL_NZ, pav_bad_reg, &g8, 0},
    {"sel.ge gen 6 tests only", PAV_OPCODE_SEL, 8, 0, 0, PAV_CONDITIONAL_GE, vgrf(0), &g6, 0},
    {"fb_write", PAV_OPCODE_FB_WRITE, 16, 16, 0, 0, pav_bad_reg, &g8, 0xc},
    {"find_live_channel x8 group 8", PAV_OPCODE_FIND_LIVE_CHANNEL, 8, 8, 0, 0, vgrf(0), &g8, 0xf},
    {"load_live_channels f1", PAV_OPCODE_LOAD_LIVE_CHANNELS, 16, 0, 2, 0, vgrf(0), &g8, 0xf0},
    {"mov to f0.1", PAV_OPCODE_MOV, 1, 0, 0, 0, reg_of(pav_flag_reg(0, 1)), &g8, 0xc},
    {"mov to vgrf", PAV_OPCODE_MOV, 16, 0, 0, 0, vgrf(0), &g8, 0},
  };
  for (const auto &c : cases) {
    owned_insn i(c.opcode, c.exec, c.dst, {vgrf(1), vgrf(2)});
    i->group = uint8_t(c.group);
    i->flag_subreg = uint16_t(c.subreg);
    i->cond_mod = uint8_t(c.cmod);
    EXPECT_EQ(pav_scalar_insn_flags_written_mask(&i.i, c.d), c.expected) << c.what;
  }
}

// The inline answers of the register count and the flag writes take a short path for most
// opcodes, chosen by a table of opcodes; every opcode must get the general answer from it.
// Each source of an instruction with as many sources as the sampler's logical layout (the most
// any opcode has) is in turn a virtual register of a few shapes, the others immediates of 2
// (the component counts some message opcodes read from them).
TEST(ScalarInsn, InlineRegisterCountsAgreeWithTheGeneralCountForEveryOpcode) {
  // The shapes vary type, stride and start offset, because the register count depends on where a
  // region begins and ends, not just on its size. An offset of 2, or a stride of 4 starting at
  // byte 1, can move the last element across a register boundary.
  const pav_scalar_reg shapes[] = {vgrf(3), vgrf(3, PAV_TYPE_UW, 2, 2), vgrf(3, PAV_TYPE_DF, 1, 32),
                                   vgrf(3, PAV_TYPE_UD, 0, 4), vgrf(3, PAV_TYPE_B, 4, 1)};
  const unsigned sources = PAV_TEX_SRC_GRAD_COMPONENTS + 1;
  for (unsigned op = 0; op < PAV_NUM_OPCODES; op++)
    for (unsigned exec : {8u, 16u})
      for (const pav_scalar_reg &shape : shapes)
        for (unsigned n = 0; n < sources; n++) {
          // The list is rebuilt for each position so that exactly one source is a register. The
          // others must be small valid counts, because some opcodes take the component count of
          // source n from a neighbouring immediate.
          std::vector<pav_scalar_reg> srcs(sources, imm_ud(2));
          srcs[n] = shape;
          owned_insn i(op, exec, vgrf(9), srcs);
          // Message opcodes size their payload from these fields. Left at 0, the two answers could
          // agree simply because both were zero.
          i->mlen = 2;
          i->header_size = 1;
          EXPECT_EQ(pav_scalar_insn_src_regs_read(&i.i, n),
                    pav_scalar_insn_src_regs_read_general(&i.i, n))
              << "opcode " << op << " SIMD" << exec << " source " << n << " type "
              << shape.hw.type << " stride " << unsigned(shape.stride);
        }
}

TEST(ScalarInsn, InlineFlagAnswersAgreeWithTheGeneralAnswersForEveryOpcode) {
  const korva_device_info g8 = backend_devinfo(80);
  // Four destinations for the write mask: an ordinary register, the null register, a flag register
  // and none. The null and flag registers share a file, so a short path that looked only at the
  // file would differ from the general answer on one of them.
  const pav_scalar_reg dsts[] = {vgrf(0), reg_of(pav_null_reg()), reg_of(pav_flag_reg(1, 0)),
                                 pav_bad_reg};
  // As many sources as the sampler's logical layout, for the component counts read from them.
  std::vector<pav_scalar_reg> plain(PAV_TEX_SRC_GRAD_COMPONENTS + 1, imm_ud(2));
  plain[0] = vgrf(1);
  plain[1] = vgrf(2);
  // The same sources with a flag register in place of the second, so a flag read that comes from
  // an operand and not from a predicate is tried on every opcode.
  std::vector<pav_scalar_reg> flag_read = plain;
  flag_read[1] = reg_of(pav_flag_reg(0, 1));
  const std::vector<pav_scalar_reg> source_sets[] = {plain, flag_read};
  for (unsigned op = 0; op < PAV_NUM_OPCODES; op++)
    for (unsigned cmod : {0u, unsigned(PAV_CONDITIONAL_NZ)})
      for (unsigned pred : {0u, unsigned(PAV_PREDICATE_NORMAL)})
        for (const pav_scalar_reg &dst : dsts)
          for (const std::vector<pav_scalar_reg> &srcs : source_sets) {
            owned_insn i(op, 16, dst, srcs);
            i->cond_mod = uint8_t(cmod);
            i->predicate = uint8_t(pred);
            // A nonzero subregister moves the channels' bits up by 16, so a short path that
            // assumed the first half would give bytes 0 and 1 where 2 and 3 are due.
            i->flag_subreg = 1;
            // Spells out the combination in the failure message, since five nested loops leave
            // nothing else to tell which case failed. The last number is 1 when source 1 is the
            // flag register.
            const std::string what = "opcode " + std::to_string(op) + " cmod " +
                                     std::to_string(cmod) + " predicate " + std::to_string(pred) +
                                     " file " + std::to_string(dst.hw.file) + " flag source " +
                                     std::to_string(srcs[1].hw.file != PAV_VGRF);
            EXPECT_EQ(pav_scalar_insn_flags_written_mask(&i.i, &g8),
                      pav_scalar_insn_flags_written_mask_general(&i.i, &g8))
                << what;
            EXPECT_EQ(pav_scalar_insn_flags_read_mask(&i.i, &g8),
                      pav_scalar_insn_flags_read_mask_general(&i.i, &g8))
                << what;
          }
}

// ---- Message registers and partial writes --------------------------------------------------

TEST(ScalarInsn, ImpliedMessageRegisters) {
  // Either a zero mlen or a base_mrf of -1 means no message registers are written implicitly. Math
  // opcodes use one register per 8 channels and operand: rcp at SIMD16 takes 2, pow at SIMD16
  // takes 2 * 2 = 4. Framebuffer writes count two header registers if source 0 is present. Scratch
  // and URB writes count the full mlen, while send, scratch read and the uniform pull count 1.
  struct {
    const char *what;
    unsigned opcode, exec;
    int mlen, base_mrf;
    pav_scalar_reg src0;
    unsigned expected;
  } cases[] = {
    {"no message", PAV_OPCODE_RCP, 16, 0, 2, vgrf(1), 0},
    {"no mrf", PAV_OPCODE_RCP, 16, 2, -1, vgrf(1), 0},
    {"fb_write header", PAV_OPCODE_FB_WRITE, 8, 4, 1, vgrf(1), 2},
    {"fb_write no header", PAV_OPCODE_REP_FB_WRITE, 8, 4, 1, pav_bad_reg, 0},
    {"fb_write_logical x16", PAV_OPCODE_FB_WRITE_LOGICAL, 16, 4, 1, vgrf(1), 2},
    {"rcp x16", PAV_OPCODE_RCP, 16, 2, 1, vgrf(1), 2},
    {"cos x8", PAV_OPCODE_COS, 8, 1, 1, vgrf(1), 1},
    {"pow x16", PAV_OPCODE_POW, 16, 4, 1, vgrf(1), 4},
    {"int_rem x8", PAV_OPCODE_INT_REM, 8, 2, 1, vgrf(1), 2},
    {"send", PAV_OPCODE_VIRTUAL_SEND, 8, 3, 1, vgrf(1), 1},
    {"gfx4_scratch_read", PAV_OPCODE_GFX4_SCRATCH_READ, 8, 3, 1, vgrf(1), 1},
    {"gfx4_scratch_write", PAV_OPCODE_GFX4_SCRATCH_WRITE, 8, 3, 1, vgrf(1), 3},
    {"vs_urb_write", PAV_OPCODE_VS_URB_WRITE, 8, 5, 1, vgrf(1), 5},
    {"uniform_pull_const", PAV_OPCODE_UNIFORM_PULL_CONST, 8, 5, 1, vgrf(1), 1},
    {"mov", PAV_OPCODE_MOV, 8, 5, 1, vgrf(1), 0},
  };
  for (const auto &c : cases) {
    owned_insn i(c.opcode, c.exec, vgrf(0), {c.src0});
    i->mlen = uint8_t(c.mlen);
    i->base_mrf = int8_t(c.base_mrf);
    EXPECT_EQ(pav_scalar_insn_implied_mrf_count(&i.i), c.expected) << c.what;
  }
}

TEST(ScalarInsn, WritesPartially) {
  // A start 16 bytes into a register leaves its first half untouched, so even a full 32 bytes
  // written from there is partial for both registers it meets.
  pav_scalar_reg offset16 = vgrf(0, PAV_TYPE_F, 1, 16);
  // A write is partial if some byte of a touched register may keep its old value. Eight words are
  // 16 bytes and partial; sixteen are 32 and full. Strides leave gaps. A predicate leaves channels
  // unwritten, except on sel, which writes one source or the other to each channel, or when
  // predicate_trivial is set. A send counts as full even at one channel, and a bad destination
  // writes nothing that could be partial.
  struct {
    const char *what;
    unsigned opcode, exec;
    pav_scalar_reg dst;
    unsigned predicate;
    bool trivial;
    bool expected;
  } cases[] = {
    {"full mov", PAV_OPCODE_MOV, 8, vgrf(0), 0, false, false},
    {"predicated mov", PAV_OPCODE_MOV, 8, vgrf(0), 1, false, true},
    {"trivially predicated mov", PAV_OPCODE_MOV, 8, vgrf(0), 1, true, false},
    {"predicated sel", PAV_OPCODE_SEL, 8, vgrf(0), 1, false, false},
    {"offset 16", PAV_OPCODE_MOV, 8, offset16, 0, false, true},
    {"send x1", PAV_OPCODE_VIRTUAL_SEND, 1, vgrf(0), 0, false, false},
    {"undef x4", PAV_OPCODE_UNDEF, 4, vgrf(0), 0, false, true},
    {"undef x8", PAV_OPCODE_UNDEF, 8, vgrf(0), 0, false, false},
    {"mov x4", PAV_OPCODE_MOV, 4, vgrf(0), 0, false, true},
    {"mov W x8", PAV_OPCODE_MOV, 8, vgrf(0, PAV_TYPE_W), 0, false, true},
    {"mov W x16", PAV_OPCODE_MOV, 16, vgrf(0, PAV_TYPE_W), 0, false, false},
    {"mov stride 2", PAV_OPCODE_MOV, 8, vgrf(0, PAV_TYPE_F, 2), 0, false, true},
    {"grf <16;8,2>", PAV_OPCODE_MOV, 8, reg_of(pav_reg(PAV_GENERAL_REGISTER_FILE, 2, 0, PAV_TYPE_F, 5, 3, 2, 0, 0xf)), 0, false, true},
    {"grf <8;8,1>", PAV_OPCODE_MOV, 8, reg_of(pav_vec8_grf(2, 0)), 0, false, false},
    {"bad", PAV_OPCODE_MOV, 8, pav_bad_reg, 0, false, false},
  };
  for (const auto &c : cases) {
    owned_insn i(c.opcode, c.exec, c.dst, {vgrf(1), vgrf(2)});
    i->predicate = uint8_t(c.predicate);
    i->predicate_trivial = c.trivial;
    EXPECT_EQ(pav_scalar_insn_writes_partially(&i.i), c.expected) << c.what;
  }
}

// ---- Opcode predicates ---------------------------------------------------------------------

TEST(ScalarInsn, PayloadAndControlSources) {
  const pav_scalar_reg v = vgrf(1);
  // A framebuffer write from a fixed register must not count as a payload from a virtual register,
  // though source 0 is still its payload.
  const pav_scalar_reg g = reg_of(pav_vec8_grf(2, 0));
  // One character per source stands for both predicates, so a source cannot be expected to be
  // control and payload at once. Sampler opcodes list their two trailing sources as control in the
  // plain form, but the logical form has neither kind, its operands not yet being packed into a
  // message.
  struct {
    const char *what;
    unsigned opcode;
    pav_scalar_reg src0, src1;
    bool from_grf;
    const char *control; // per source 0..2: c control, p payload, - neither
  } cases[] = {
    {"fb_write vgrf", PAV_OPCODE_FB_WRITE, v, v, true, "p--"},
    {"fb_write grf", PAV_OPCODE_FB_WRITE, g, v, false, "p--"},
    {"send", PAV_OPCODE_VIRTUAL_SEND, v, v, true, "cp-"},
    {"memory_fence", PAV_OPCODE_MEMORY_FENCE, v, v, true, "p--"},
    {"interlock", PAV_OPCODE_INTERLOCK, v, v, true, "p--"},
    {"uniform_pull_const vgrf", PAV_OPCODE_UNIFORM_PULL_CONST, v, v, true, "c--"},
    {"uniform_pull_const imm", PAV_OPCODE_UNIFORM_PULL_CONST, v, imm_ud(0), false, "c--"},
    {"varying_pull_const_gfx4", PAV_OPCODE_VARYING_PULL_CONST_GFX4, v, v, false, "c--"},
    {"interp_sample", PAV_OPCODE_INTERP_SAMPLE, v, v, true, "pc-"},
    {"interp_shared_offset", PAV_OPCODE_INTERP_SHARED_OFFSET, v, v, true, "pc-"},
    {"interp_per_slot_offset", PAV_OPCODE_INTERP_PER_SLOT_OFFSET, v, v, true, "pc-"},
    {"barrier", PAV_OPCODE_BARRIER, v, v, true, "p--"},
    {"tex", PAV_OPCODE_TEX, v, v, false, "pcc"},
    {"sampleinfo", PAV_OPCODE_SAMPLEINFO, v, v, false, "pcc"},
    {"tex_logical", PAV_OPCODE_TEX_LOGICAL, v, v, false, "---"},
    {"untyped_atomic", PAV_OPCODE_UNTYPED_ATOMIC, v, v, false, "p--"},
    {"untyped_surface_write", PAV_OPCODE_UNTYPED_SURFACE_WRITE, v, v, false, "p--"},
    {"cluster_broadcast", PAV_OPCODE_CLUSTER_BROADCAST, v, v, false, "-cc"},
    {"mov_indirect", PAV_OPCODE_MOV_INDIRECT, v, v, false, "-cc"},
    {"broadcast", PAV_OPCODE_BROADCAST, v, v, false, "-c-"},
    {"shuffle", PAV_OPCODE_SHUFFLE, v, v, false, "-c-"},
    {"quad_swizzle", PAV_OPCODE_QUAD_SWIZZLE, v, imm_ud(0), false, "-c-"},
    {"add", PAV_OPCODE_ADD, v, v, false, "---"},
  };
  for (const auto &c : cases) {
    owned_insn i(c.opcode, 8, vgrf(0), {c.src0, c.src1, v});
    EXPECT_EQ(pav_scalar_insn_payload_from_grf(&i.i), c.from_grf) << c.what;
    // Both predicates are asked for each of the three sources, so a dash demands that both say no.
    for (unsigned n = 0; n < 3; n++) {
      EXPECT_EQ(pav_scalar_insn_src_is_control(&i.i, n), c.control[n] == 'c') << c.what << " " << n;
      EXPECT_EQ(pav_scalar_insn_src_is_payload(&i.i, n), c.control[n] == 'p') << c.what << " " << n;
    }
  }
}

TEST(ScalarInsn, DestinationSourceHazard) {
  // The question is whether writing the destination early can destroy a source still to be read.
  // At SIMD16 with dwords the destination spans two registers, and a scalar, word or byte source
  // has upper channels still in the register the first half writes. Packed dwords advance in step
  // with the destination. Swizzle 0x44 picks channels 0, 1, 0, 1 and 0x1b picks 3, 2, 1, 0, two
  // bits per channel from the lowest; a source of stride 0 is the same under any swizzle.
  struct {
    const char *what;
    unsigned opcode, exec;
    pav_scalar_reg src0, src1;
    bool expected;
  } cases[] = {
    {"pack_half_2x16_split", PAV_OPCODE_PACK_HALF_2X16_SPLIT, 8, vgrf(1), vgrf(2), true},
    {"shuffle", PAV_OPCODE_SHUFFLE, 8, vgrf(1), vgrf(2), true},
    {"sel_exec", PAV_OPCODE_SEL_EXEC, 8, vgrf(1), vgrf(2), true},
    {"quad_swizzle xyxy", PAV_OPCODE_QUAD_SWIZZLE, 8, vgrf(1), imm_ud(0x44), false},
    {"quad_swizzle wzyx", PAV_OPCODE_QUAD_SWIZZLE, 8, vgrf(1), imm_ud(0x1b), true},
    {"quad_swizzle of a uniform", PAV_OPCODE_QUAD_SWIZZLE, 8, vgrf(1, PAV_TYPE_F, 0), imm_ud(0x1b), false},
    {"x16 scalar source", PAV_OPCODE_ADD, 16, vgrf(1), vgrf(2, PAV_TYPE_F, 0), true},
    {"x16 word source", PAV_OPCODE_ADD, 16, vgrf(1, PAV_TYPE_UW), vgrf(2), true},
    {"x16 byte source", PAV_OPCODE_ADD, 16, vgrf(1, PAV_TYPE_B), vgrf(2), true},
    {"x16 packed dwords", PAV_OPCODE_ADD, 16, vgrf(1), vgrf(2, PAV_TYPE_D), false},
    {"x16 immediate", PAV_OPCODE_ADD, 16, vgrf(1), imm_f(1.0f), false},
    {"x8 scalar source", PAV_OPCODE_ADD, 8, vgrf(1), vgrf(2, PAV_TYPE_F, 0), false},
  };
  for (const auto &c : cases) {
    owned_insn i(c.opcode, c.exec, vgrf(0), {c.src0, c.src1});
    EXPECT_EQ(pav_scalar_insn_dst_src_hazard(&i.i), c.expected) << c.what;
  }
}

TEST(ScalarInsn, SourceModifiersConditionalModifiersAndPlainCopies) {
  const korva_device_info g6 = backend_devinfo(60), g7 = backend_devinfo(70);
  {
    // The answer for pow depends on the device: generation 6 math takes no source modifiers and
    // generation 7 does. The other opcodes here are asked on generation 7 only, where a
    // framebuffer write still accepts them although send and bfe do not.
    owned_insn pow(PAV_OPCODE_POW, 8, vgrf(0), {vgrf(1), vgrf(2)});
    EXPECT_FALSE(pav_scalar_insn_accepts_src_modifiers(&pow.i, &g6));
    EXPECT_TRUE(pav_scalar_insn_accepts_src_modifiers(&pow.i, &g7));
    owned_insn send(PAV_OPCODE_VIRTUAL_SEND, 8, vgrf(0), {vgrf(1), vgrf(2)});
    EXPECT_FALSE(pav_scalar_insn_accepts_src_modifiers(&send.i, &g7));
    owned_insn fbw(PAV_OPCODE_FB_WRITE, 8, pav_bad_reg, {reg_of(pav_vec8_grf(2, 0))});
    EXPECT_TRUE(pav_scalar_insn_accepts_src_modifiers(&fbw.i, &g7));
    owned_insn bfe(PAV_OPCODE_BFE, 8, vgrf(0), {vgrf(1), vgrf(2), vgrf(3)});
    EXPECT_FALSE(pav_scalar_insn_accepts_src_modifiers(&bfe.i, &g7));
  }
  {
    // Two adds that differ only in type: a negated unsigned source rules out a conditional
    // modifier, and a negated signed one does not. sel is refused even with plain sources, since
    // on it the modifier chooses between the operands instead of setting flags.
    pav_scalar_reg neg_ud = vgrf(1, PAV_TYPE_UD);
    neg_ud.hw.negate = 1;
    pav_scalar_reg neg_d = vgrf(1, PAV_TYPE_D);
    neg_d.hw.negate = 1;
    owned_insn a(PAV_OPCODE_ADD, 8, vgrf(0, PAV_TYPE_UD), {neg_ud, vgrf(2, PAV_TYPE_UD)});
    EXPECT_FALSE(pav_scalar_insn_can_do_cmod(&a.i));
    owned_insn b(PAV_OPCODE_ADD, 8, vgrf(0, PAV_TYPE_D), {neg_d, vgrf(2, PAV_TYPE_D)});
    EXPECT_TRUE(pav_scalar_insn_can_do_cmod(&b.i));
    owned_insn c(PAV_OPCODE_SEL, 8, vgrf(0, PAV_TYPE_D), {vgrf(1, PAV_TYPE_D), vgrf(2, PAV_TYPE_D)});
    EXPECT_FALSE(pav_scalar_insn_can_do_cmod(&c.i));
  }
  pav_scalar_reg negated = vgrf(1);
  negated.hw.negate = 1;
  pav_scalar_reg attr = make(PAV_ATTR, 1, PAV_TYPE_F);
  // A plain copy hands a register's bits on unchanged. Saturation, a type change or a negation
  // alters the value, and an attribute source is refused as well. A predicated sel qualifies
  // because each channel gets one source or the other, so both sources must meet the conditions;
  // the rows with a negated or attribute source 1 check that the second is not overlooked.
  struct {
    const char *what;
    unsigned opcode;
    pav_scalar_reg src0, src1;
    unsigned predicate;
    bool saturate, expected;
  } copies[] = {
    {"mov", PAV_OPCODE_MOV, vgrf(1), pav_bad_reg, 0, false, true},
    {"mov.sat", PAV_OPCODE_MOV, vgrf(1), pav_bad_reg, 0, true, false},
    {"mov retyping", PAV_OPCODE_MOV, vgrf(1, PAV_TYPE_D), pav_bad_reg, 0, false, false},
    {"mov -x", PAV_OPCODE_MOV, negated, pav_bad_reg, 0, false, false},
    {"mov attr", PAV_OPCODE_MOV, attr, pav_bad_reg, 0, false, false},
    {"predicated sel", PAV_OPCODE_SEL, vgrf(1), vgrf(2), 1, false, true},
    {"sel unpredicated", PAV_OPCODE_SEL, vgrf(1), vgrf(2), 0, false, false},
    {"predicated sel -y", PAV_OPCODE_SEL, vgrf(1), negated, 1, false, false},
    {"predicated sel attr", PAV_OPCODE_SEL, vgrf(1), attr, 1, false, false},
    {"add", PAV_OPCODE_ADD, vgrf(1), vgrf(2), 0, false, false},
  };
  for (const auto &c : copies) {
    owned_insn i(c.opcode, 8, vgrf(0), {c.src0, c.src1});
    i->predicate = uint8_t(c.predicate);
    i->saturate = c.saturate;
    EXPECT_EQ(pav_scalar_insn_is_plain_copy(&i.i), c.expected) << c.what;
  }
}

// ---- Widths --------------------------------------------------------------------------------

std::vector<pav_scalar_reg> sampler_srcs(unsigned coords, std::initializer_list<unsigned> present) {
  // Starts with all 15 slots bad, since a bad slot is how a message says an operand is absent and
  // only those present add to its length. Coordinates are in slot 0 with their count in slot 12,
  // and a slot n named by the caller gets register n + 1.
  std::vector<pav_scalar_reg> s(15, pav_bad_reg);
  s[0] = vgrf(1);
  s[12] = imm_ud(coords);
  s[13] = imm_ud(0);
  for (unsigned n : present)
    s[n] = vgrf(n + 1);
  return s;
}

TEST(ScalarInsn, SamplerSimdWidth) {
  // SIMD16 needs two registers per component, and here five components still fit while six drop to
  // SIMD8. Slots 1, 2, 5 and 6 with two coordinates make 6. Padding counts too: on generation 6,
  // one coordinate padded to 4 plus two operands is 6, but generation 7 counts 3. Slot 11 is two
  // components and counts for the gather-with-offset opcode alone. A minimum lod forces 8 by
  // itself.
  struct {
    const char *what;
    const char *device;
    unsigned opcode, exec, coords;
    std::initializer_list<unsigned> present;
    unsigned expected;
  } cases[] = {
    {"2 coords and lod", "gen80", PAV_OPCODE_TXL_LOGICAL, 16, 2, {2}, 16},
    {"six components", "gen80", PAV_OPCODE_TXF_CMS_LOGICAL, 16, 2, {1, 2, 5, 6}, 8},
    {"five components", "gen80", PAV_OPCODE_TXF_CMS_LOGICAL, 16, 2, {2, 5, 6}, 16},
    {"min lod", "gen80", PAV_OPCODE_TEX_LOGICAL, 16, 1, {4}, 8},
    {"gather offsets", "gen80", PAV_OPCODE_TG4_OFFSET_LOGICAL, 16, 2, {1, 2, 11}, 8},
    {"gather offsets of plain tg4", "gen80", PAV_OPCODE_TG4_LOGICAL, 16, 2, {1, 2, 11}, 16},
    {"narrow instruction", "gen80", PAV_OPCODE_TEX_LOGICAL, 8, 2, {}, 8},
    {"gen 6 pads coordinates to 4", "gen60", PAV_OPCODE_TEX_LOGICAL, 16, 1, {1, 2}, 8},
    {"gen 6 txf pads to 3", "gen60", PAV_OPCODE_TXF_LOGICAL, 16, 1, {2}, 16},
    {"gen 4 pads to 3", "gen40", PAV_OPCODE_TXB_LOGICAL, 16, 1, {1, 2}, 16},
    {"gen 5 pads to 4", "gen50", PAV_OPCODE_TXB_LOGICAL, 16, 1, {1, 2}, 8},
    {"gen 7 does not pad", "gen70", PAV_OPCODE_TXB_LOGICAL, 16, 1, {1, 2}, 16},
  };
  for (const auto &c : cases) {
    owned_insn i(c.opcode, c.exec, vgrf(0), sampler_srcs(c.coords, c.present));
    EXPECT_EQ(pav_scalar_insn_sampler_simd_width(&backend_device_named(c.device), &i.i), c.expected) << c.what;
  }
}

TEST(ScalarInsn, MaxSimdWidth) {
  // The compilers made in the loop hang off this one context, and nothing in the loop releases
  // them, so it has to outlive the last case.
  void *ctx = memctx_create(nullptr);
  // A stride of 0 repeats one element for all channels, which is the region of a uniform value;
  // being 64 bits wide, it brings in the double-precision limits of generation 7.0.
  pav_scalar_reg df_uniform = vgrf(2, PAV_TYPE_DF, 0);
  // The result is the widest execution size allowed, at most the one asked for. Operands may span
  // two registers: 32 floats are 128 bytes and come down to 16 channels, and 16 doubles down to 8.
  // 32 words fit in 64 bytes, yet on generation 7 they keep 32 channels only with no_mask. Mixing
  // half floats with packed floats halves the width, and 64-bit execution gets 4 channels on 7.0
  // but 8 on 7.5.
  struct {
    const char *what;
    const char *device;
    unsigned opcode, exec;
    pav_scalar_reg dst;
    std::vector<pav_scalar_reg> srcs;
    bool no_mask;
    unsigned cmod, expected;
  } cases[] = {
    {"packed F from HF", "gen80", PAV_OPCODE_MOV, 16, vgrf(0), {vgrf(1, PAV_TYPE_HF)}, false, 0, 8},
    {"packed HF from F", "gen80", PAV_OPCODE_MOV, 16, vgrf(0, PAV_TYPE_HF), {vgrf(1)}, false, 0, 8},
    {"64-bit execution on 7.0", "gen70", PAV_OPCODE_MOV, 16, vgrf(0), {vgrf(1, PAV_TYPE_DF)}, false, 0, 4},
    {"64-bit execution on 7.5", "gen75", PAV_OPCODE_MOV, 16, vgrf(0), {vgrf(1, PAV_TYPE_DF)}, false, 0, 8},
    {"F mov x16 gen 8", "gen80", PAV_OPCODE_MOV, 16, vgrf(0), {vgrf(1)}, false, 0, 16},
    {"F mov x32 gen 8", "gen80", PAV_OPCODE_MOV, 32, vgrf(0), {vgrf(1)}, false, 0, 16},
    {"F mov x32 gen 7", "gen70", PAV_OPCODE_MOV, 32, vgrf(0, PAV_TYPE_W), {vgrf(1, PAV_TYPE_W)}, false, 0, 16},
    {"W mov x32 gen 7 NoMask", "gen70", PAV_OPCODE_MOV, 32, vgrf(0, PAV_TYPE_W), {vgrf(1, PAV_TYPE_W)}, true, 0, 32},
    {"mad x16", "gen80", PAV_OPCODE_MAD, 16, vgrf(0), {vgrf(1), vgrf(2), vgrf(3)}, false, 0, 8},
    {"mad x8", "gen80", PAV_OPCODE_MAD, 8, vgrf(0), {vgrf(1), vgrf(2), vgrf(3)}, false, 0, 8},
    {"f16to32", "gen80", PAV_OPCODE_F16TO32, 16, vgrf(0), {vgrf(1, PAV_TYPE_UW)}, false, 0, 8},
    {"f32to16 packed", "gen80", PAV_OPCODE_F32TO16, 16, vgrf(0, PAV_TYPE_UW), {vgrf(1)}, false, 0, 8},
    {"bytes into dwords gen 7", "gen70", PAV_OPCODE_ADD, 16, vgrf(0), {vgrf(1, PAV_TYPE_UB), vgrf(2)}, false, 0, 8},
    {"bytes into dwords gen 8", "gen80", PAV_OPCODE_ADD, 16, vgrf(0), {vgrf(1, PAV_TYPE_UB), vgrf(2)}, false, 0, 16},
    {"uniform source gen 7", "gen70", PAV_OPCODE_ADD, 16, vgrf(0), {vgrf(1, PAV_TYPE_F, 0), vgrf(2)}, false, 0, 16},
    {"64-bit uniform gen 7.0", "gen70", PAV_OPCODE_ADD, 16, vgrf(0, PAV_TYPE_D), {df_uniform, vgrf(2, PAV_TYPE_D)}, false, 0, 4},
    {"DF mov x16", "gen80", PAV_OPCODE_MOV, 16, vgrf(0, PAV_TYPE_DF), {vgrf(1, PAV_TYPE_DF)}, false, 0, 8},
  };
  for (const auto &c : cases) {
    pav_compiler *compiler = pav_compiler_create(ctx, &backend_device_named(c.device));
    owned_insn i(c.opcode, c.exec, c.dst, c.srcs);
    i->no_mask = c.no_mask;
    i->cond_mod = uint8_t(c.cmod);
    EXPECT_EQ(pav_scalar_insn_max_simd_width(compiler, &i.i), c.expected) << c.what;
  }
  memctx_free(ctx);
}

// ---- The builder ---------------------------------------------------------------------------

std::vector<pav_scalar_insn *> listed(nir_seq_list *list) {
  // Flattens the intrusive list in program order so that tests can index it and compare it whole.
  // Each link is itself the base of an instruction, which makes the cast valid; the pointers
  // remain owned by the shader.
  std::vector<pav_scalar_insn *> out;
  for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l))
    out.push_back(static_cast<pav_scalar_insn *>(l));
  return out;
}

// The builder's state is copied into what it emits: width, channel group, mask override and
// annotation are all set on the builder and read back from the mov.
TEST(ScalarInsn, BuilderSetsGroupAnnotationAndNoMask) {
  scalar_fixture f;
  pav_scalar_builder b = f.builder(16);
  b.group = 16;
  b.force_writemask_all = true;
  b.annotation = "note";
  pav_scalar_insn *mov = pav_scalar_builder_mov(&b, vgrf(0), vgrf(1));
  EXPECT_EQ(mov->opcode, unsigned(PAV_OPCODE_MOV));
  EXPECT_EQ(mov->exec_size, 16);
  EXPECT_EQ(mov->group, 16);
  EXPECT_TRUE(mov->no_mask);
  EXPECT_STREQ(mov->annotation, "note");
  EXPECT_EQ(mov->size_written, 64u);
  // Comparing the whole list shows both that the mov was linked into the shader and that nothing
  // else was emitted with it.
  EXPECT_EQ(listed(&f.shader.instructions), std::vector<pav_scalar_insn *>{mov});
}

// Emitted instructions of every source count, made directly or from a temporary, hold their
// sources apart from the temporary's (changed after emission), with the unused slots bad; a
// resize moves them to an array of their own and back, and freeing the shader frees each once
// (the sanitizer build checks the frees).
TEST(ScalarInsn, EmittedInstructionsOwnTheirSources) {
  scalar_fixture f;
  pav_scalar_builder b = f.builder(16);
  std::vector<pav_scalar_reg> srcs;
  for (uint32_t k = 0; k < 15; k++)
    srcs.push_back(vgrf(k + 1));
  // The counts lie on both sides of the three-slot minimum: 0, 1 and 3 fit in it, 5 and 15 need a
  // longer array.
  for (unsigned n : {0u, 1u, 3u, 5u, 15u}) {
    SCOPED_TRACE(n);
    pav_scalar_insn *made = pav_scalar_builder_emit_new(&b, PAV_OPCODE_LOAD_PAYLOAD, vgrf(99),
                                                        srcs.data(), n);
    pav_scalar_insn tmp;
    pav_scalar_insn_init_with_srcs(&tmp, PAV_OPCODE_LOAD_PAYLOAD, 16, vgrf(99), srcs.data(), n);
    pav_scalar_insn *copied = pav_scalar_builder_emit(&b, &tmp);
    // Overwrites the temporary's sources and then releases them before the emitted copy is read.
    // If the copy still pointed at that array, it would show register 77 or memory already freed.
    for (unsigned k = 0; k < n; k++)
      tmp.src[k] = vgrf(77);
    pav_scalar_insn_free_srcs(&tmp);
    for (pav_scalar_insn *i : {made, copied}) {
      EXPECT_EQ(i->sources, n);
      EXPECT_EQ(i->exec_size, 16);
      for (unsigned k = 0; k < n; k++)
        EXPECT_EQ(i->src[k].hw.nr, k + 1) << k;
      expect_bad_from(*i, n, n > 3 ? n : 3);
    }
    EXPECT_NE(made->src, copied->src);
    // Growing by two moves past the old array for every count of 3 or more, and the two added
    // slots must be bad.
    pav_scalar_insn_resize_srcs(copied, n + 2);
    EXPECT_EQ(copied->sources, n + 2);
    expect_bad_from(*copied, n, n + 2);
    // For n of 0 this grows the instruction by one source, which has to be the bad register; for
    // larger counts it shrinks and source 0 must survive.
    pav_scalar_insn_resize_srcs(made, 1);
    EXPECT_EQ(made->sources, 1);
    EXPECT_EQ(made->src[0].hw.nr, n ? 1u : pav_bad_reg.hw.nr);
  }
  // Five source counts with two emissions each give ten instructions; the resizes add or remove
  // none.
  EXPECT_EQ(listed(&f.shader.instructions).size(), 10u);
}

TEST(ScalarInsn, SendDependencyRead) {
  scalar_fixture f;
  pav_scalar_builder wide = f.builder(16);
  // The read emitted is SIMD8 whatever the builder's width. From a wide builder it keeps group 16,
  // which is a multiple of 8; from a four-channel builder at group 4 it falls back to group 0, as
  // a group has to start at a multiple of the width.
  wide.group = 16;
  pav_scalar_insn *a = pav_scalar_builder_resolve_send_dependency(&wide, 7);
  pav_scalar_builder narrow = f.builder(4);
  narrow.group = 4;
  pav_scalar_insn *b = pav_scalar_builder_resolve_send_dependency(&narrow, 9);
  for (pav_scalar_insn *i : {a, b}) {
    EXPECT_EQ(i->opcode, unsigned(PAV_OPCODE_MOV));
    EXPECT_EQ(i->exec_size, 8);
    EXPECT_STREQ(i->annotation, "send dependency resolve");
    EXPECT_TRUE(pav_reg_is_null_arf(i->dst.hw));
    EXPECT_EQ(i->dst.hw.type, PAV_TYPE_F);
    // These are encoded values: vstride 4 and width 3 both stand for 8 elements and hstride 1 for
    // one, a packed row of eight floats.
    EXPECT_EQ(i->dst.hw.vstride, 4u);
    EXPECT_EQ(i->dst.hw.width, 3u);
    EXPECT_EQ(i->dst.hw.hstride, 1u);
    EXPECT_EQ(i->src[0].hw.file, PAV_VGRF);
    EXPECT_EQ(i->src[0].hw.type, PAV_TYPE_F);
  }
  EXPECT_EQ(a->src[0].hw.nr, 7u);
  EXPECT_EQ(a->group, 16);
  EXPECT_EQ(b->src[0].hw.nr, 9u);
  EXPECT_EQ(b->group, 0);
}

// pow, int_quot and int_rem take on generation 6 no immediate, uniform or modified source, on
// generation 7 no immediate; the builder moves such operands into fresh registers, the second
// source first.
TEST(ScalarInsn, TwoSourceMathRepairs) {
  pav_scalar_reg uniform;
  pav_scalar_reg_init(&uniform, PAV_UNIFORM, 2, PAV_TYPE_F);
  pav_scalar_reg negated = vgrf(5);
  negated.hw.negate = 1;
  // Each row gives the operands and the sources expected to be moved, in emission order.
  // Generation 6 moves immediates, uniforms and negated registers, generation 7 immediates alone,
  // and generation 8 none. The add row shows that the repair applies to the math opcodes and not
  // to every two-source instruction.
  struct {
    const char *device;
    unsigned opcode;
    pav_scalar_reg s0, s1;
    std::vector<std::string> moved; // "0", "1": which sources went through a mov, in order
  } cases[] = {
    {"gen60", PAV_OPCODE_POW, imm_f(2.0f), uniform, {"1", "0"}},
    {"gen60", PAV_OPCODE_INT_QUOT, negated, vgrf(6, PAV_TYPE_D), {"0"}},
    {"gen60", PAV_OPCODE_ADD, imm_f(2.0f), uniform, {}},
    {"gen70", PAV_OPCODE_POW, imm_f(2.0f), uniform, {"0"}},
    {"gen70", PAV_OPCODE_INT_REM, vgrf(5, PAV_TYPE_D), reg_of(pav_imm_d(3)), {"1"}},
    {"gen70", PAV_OPCODE_POW, negated, uniform, {}},
    {"gen80", PAV_OPCODE_POW, imm_f(2.0f), uniform, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.device) + " opcode " + std::to_string(c.opcode));
    scalar_fixture f(c.device);
    pav_scalar_builder b = f.builder(16);
    pav_scalar_insn *op = pav_scalar_builder_emit_2src(&b, c.opcode, vgrf(0), c.s0, c.s1);
    std::vector<pav_scalar_insn *> all = listed(&f.shader.instructions);
    // An assertion and not a mere expectation, because the loop below indexes the list by the
    // number of moves.
    ASSERT_EQ(all.size(), c.moved.size() + 1);
    // The moves must precede the operation that reads their results, so the operation itself is
    // last.
    EXPECT_EQ(all.back(), op);
    EXPECT_EQ(op->exec_size, 16);
    const pav_scalar_reg orig[2] = {c.s0, c.s1};
    for (size_t k = 0; k < c.moved.size(); k++) {
      const unsigned n = unsigned(std::stoi(c.moved[k]));
      pav_scalar_insn *mov = all[k];
      EXPECT_EQ(mov->opcode, unsigned(PAV_OPCODE_MOV));
      EXPECT_EQ(mov->exec_size, 16);
      // The move takes the original operand whole, with any negation, so the modifier is applied
      // there and the math opcode sees a plain register of the same type.
      EXPECT_TRUE(pav_scalar_reg_equal(mov->src[0], orig[n]));
      EXPECT_TRUE(pav_scalar_reg_equal(op->src[n], mov->dst));
      EXPECT_EQ(mov->dst.hw.file, PAV_VGRF);
      EXPECT_EQ(mov->dst.hw.type, orig[n].hw.type);
      EXPECT_EQ(mov->dst.stride, 1);
      EXPECT_EQ(f.shader.alloc.sizes[mov->dst.hw.nr], 2u); // 16 channels of 4 bytes
    }
    // A source not listed as moved has to reach the operation exactly as given, which catches a
    // repair that touches more operands than the device requires.
    for (unsigned n = 0; n < 2; n++) {
      bool was_moved = false;
      for (const std::string &m : c.moved)
        was_moved |= std::stoi(m) == int(n);
      if (!was_moved) {
        EXPECT_TRUE(pav_scalar_reg_equal(op->src[n], orig[n])) << n;
      }
    }
    // vgrf names a register number without allocating it, so the allocator's count is the number
    // of temporaries the builder made, one per move.
    EXPECT_EQ(f.shader.alloc.count, c.moved.size());
  }
}

} // namespace
