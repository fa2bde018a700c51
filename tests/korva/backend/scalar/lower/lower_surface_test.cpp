// The surface and 64-bit-address message lowerings: descriptors, shared functions, lengths and
// headers per generation, the sample-mask and state-register predication of fragment shaders,
// and every message run before and after on the interpreter's buffers and global memory.
#include <cstring>

#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "lower_sends_fixture.h"
#include "scalar_pass_fixture.h"

namespace {

// Per-channel dwords of an input register: value(c) for channel c.
void set_channels(lower_fixture &f, const pav_scalar_reg &r, unsigned width, unsigned bytes,
                  const std::function<uint64_t(unsigned)> &value) {
  // Only the low bytes of each value are stored, which relies on a little-endian host, and the
  // channels are packed without gaps. The register's initial bytes must already span width *
  // bytes, because indexing the vector does not grow it; callers therefore create the register
  // with f.input first.
  std::vector<uint8_t> &v = f.config.vgrf_init[r.hw.nr];
  for (unsigned c = 0; c < width; c++) {
    const uint64_t x = value(c);
    memcpy(&v[c * bytes], &x, bytes);
  }
}

// Neighbouring bytes differ, so an access at a slightly wrong offset shows up as a different
// value. With seed 1 the bytes start 16, 53, 90, 127. The factor 37 is odd, so the sequence
// repeats only after 256 bytes, and the seed merely shifts it.
std::vector<uint8_t> pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; i++)
    b[i] = uint8_t(i * 37 + seed * 11 + 5);
  return b;
}

// The product is cut to 32 bits. Its factor is odd, so no two indices below 2^32 give the same
// word, and a texel taken from the wrong place cannot match by chance. The first two words are 17
// and 2654435778.
std::vector<uint32_t> pattern_words(size_t n) {
  std::vector<uint32_t> w(n);
  for (size_t i = 0; i < n; i++)
    w[i] = uint32_t(i * 2654435761u + 17);
  return w;
}

// The copy keeps its register number and offset; only the type changes, masked to four bits to fit
// its field. The float-atomic helper uses it to pass an ordinary dword input as a 64-bit address.
pav_scalar_reg retype_reg(pav_scalar_reg r, unsigned type) {
  r.hw.type = type & 15;
  return r;
}

// Serves as the destination of messages that return nothing. For atomics it also decides the
// descriptor: the null-register row lacks the 1 << 13 bit that the returning rows carry.
pav_scalar_reg null_ud() {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, pav_retype(pav_null_reg(), PAV_TYPE_UD));
  return r;
}

// ---- Surface messages --------------------------------------------------------------------

struct surface_row {
  const char *what;
  const char *device;
  unsigned width;
  unsigned opcode;
  // Indices 253 and 255 select the stateless forms in these rows, which is what brings in a
  // header; the small indices are bound buffers.
  uint32_t surface;
  uint32_t arg;  // channels, bits or the atomic code
  bool returns;  // atomics: a destination
  unsigned sfid;
  uint32_t desc; // with the surface
  // Counted in 32-byte registers with the header included, so the stateless SIMD16 read has 3: one
  // for the header and two for sixteen dword addresses.
  unsigned mlen;
  unsigned header;
  // Doubles as an input to the test: a row that has side effects and is not an atomic is built as
  // a write.
  bool side_effects;
  const char *name; // the disassembler's, or null
};

TEST(LowerSurface, MessagesRunTheSameAndCarryTheirDescriptors) {
  // In the untyped rows, bits 8 to 11 of desc mark the channels left out: four channels give 0x0,
  // three 0x8, two 0xc and one 0xe. The 0x10 or 0x20 above them follows the width, 16 or 8, and
  // the low byte is the surface index. The length must equal header plus address plus data: three
  // channels at SIMD16 take 2 + 3 * 2 = 8 registers.
  const surface_row rows[] = {
      {"SIMD16 read of four channels on 8", "gen80", 16, PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL, 3, 4,
       true, 12, (1u << 14) | (0x10u << 8) | 3, 2, 0, false, "untyped surface read"},
      {"the same read stateless", "gen80", 16, PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL, 255, 4, true,
       12, (1u << 14) | (0x10u << 8) | 255, 3, 1, false, "untyped surface read"},
      {"SIMD8 write of two channels on 8", "gen80", 8, PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL, 3, 2,
       false, 12, (9u << 14) | ((0xcu | 0x20) << 8) | 3, 3, 0, true, "untyped surface write"},
      {"SIMD8 read of one channel on 7.0", "gen70", 8, PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL, 3, 1,
       true, 10, (5u << 14) | ((0xeu | 0x20) << 8) | 3, 1, 0, false, "DC untyped surface read"},
      {"SIMD16 write of three channels on 7.0", "gen70", 16, PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL, 4, 3,
       false, 10, (13u << 14) | ((0x8u | 0x10) << 8) | 4, 8, 0, true, "DC untyped surface write"},
      {"atomic add returning on 8", "gen80", 8, PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL, 3, 12, true, 12,
       (2u << 14) | (1u << 13) | (1u << 12) | (7u << 8) | 3, 2, 0, true, "DC untyped atomic op"},
      {"atomic add into the null register", "gen80", 8, PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL, 3, 12, false,
       12, (2u << 14) | (1u << 12) | (7u << 8) | 3, 2, 0, true, "DC untyped atomic op"},
      {"atomic umax on 7.0", "gen70", 8, PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL, 3, 17, true, 10,
       (6u << 14) | (1u << 13) | (1u << 12) | (12u << 8) | 3, 2, 0, true, "DC untyped atomic"},
      {"SIMD16 increment on 7.5 (no data)", "gen75", 16, PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL, 3, 8, true,
       12, (2u << 14) | (1u << 13) | (5u << 8) | 3, 2, 0, true, "DC untyped atomic op"},
      {"compare-exchange (two operands)", "gen80", 8, PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL, 3, 18, true, 12,
       (2u << 14) | (1u << 13) | (1u << 12) | (14u << 8) | 3, 3, 0, true, "DC untyped atomic op"},
      {"exchange, and, or, xor", "gen80", 8, PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL, 3, 26, true, 12,
       (2u << 14) | (1u << 13) | (1u << 12) | (3u << 8) | 3, 2, 0, true, "DC untyped atomic op"},
      {"byte scattered write of 16 bits", "gen80", 8, PAV_OPCODE_BYTE_SCATTERED_WRITE_LOGICAL, 3, 16,
       false, 10, 0x30000u | 0x400u | 3, 2, 0, true, "DC byte scattered write"},
      {"byte scattered read of 8 bits at SIMD16", "gen75", 16, PAV_OPCODE_BYTE_SCATTERED_READ_LOGICAL, 3,
       8, true, 10, (4u << 14) | (1u << 8) | 3, 2, 0, false, "DC byte scattered read"},
      {"byte scattered read of 32 bits on 7.0", "gen70", 8, PAV_OPCODE_BYTE_SCATTERED_READ_LOGICAL, 3,
       32, true, 10, (4u << 14) | (8u << 8) | 3, 1, 0, false, "DC byte scattered read"},
      {"dword scattered read", "gen75", 8, PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL, 3, 0, true, 10,
       (3u << 14) | 0x200u | 3, 1, 0, false, "DC DWORD scattered read"},
      {"dword scattered write at SIMD16", "gen80", 16, PAV_OPCODE_DWORD_SCATTERED_WRITE_LOGICAL, 3, 0,
       false, 10, (11u << 14) | 0x200u | 0x100u | 3, 4, 0, true, "DC DWORD scatterd write"},
      {"stateless byte scattered read (scratch)", "gen80", 8, PAV_OPCODE_BYTE_SCATTERED_READ_LOGICAL,
       253, 32, true, 10, (4u << 14) | (8u << 8) | 253, 2, 1, false, "DC byte scattered read"},
      {"stateless dword scattered write on 7 (scratch)", "gen70", 8,
       PAV_OPCODE_DWORD_SCATTERED_WRITE_LOGICAL, 255, 0, false, 10, (11u << 14) | 0x200u | 255, 3, 1,
       true, "DC DWORD scatterd write"},
  };
  for (const surface_row &r : rows) {
    SCOPED_TRACE(r.what);
    lower_fixture f(r.device, r.width, ZORN_SHADER_COMPUTE);
    const unsigned op = r.opcode;
    const bool untyped = op == PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL ||
                         op == PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL;
    const bool atomic = op == PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL;
    const bool dword_addr = op == PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL ||
                            op == PAV_OPCODE_DWORD_SCATTERED_WRITE_LOGICAL;
    const bool write = r.side_effects && !atomic;
    const unsigned w = r.width / 8;
    // An atomic's operand count depends on its code: the increment row carries none and
    // compare-exchange carries two. An untyped write has one component per channel in arg, while a
    // scattered write has a single dword per channel even when arg says 16, since arg then counts
    // bits.
    const unsigned data_comps = atomic ? pav_atomic_data_count(r.arg) : write ? (untyped ? r.arg : 1) : 0;
    const unsigned result_comps = untyped && !write ? r.arg : 1;
    // Scattered messages reach scratch through 253 from generation 8 and through 255 before it.
    // The untyped read on 255 is not scratch, so its bytes are bound as a buffer with that index.
    // Filling the wrong memory here would leave the interpreter nothing to compare.
    const bool scratch = (r.surface == 253 && f.after.devinfo.ver >= 8) ||
                         (r.surface == 255 && f.after.devinfo.ver < 8 && !untyped && !atomic);
    if (scratch)
      f.memory.scratch = pattern(4096, 2);
    else
      f.memory.ssbos.push_back({0, r.surface, 0, pattern(4096, 1)});
    const pav_scalar_reg address = f.input(w);
    // Channel c at its own place, atomics all on one element (channel order matters).
    set_channels(f, address, r.width, 4, [&](unsigned c) -> uint64_t {
      // All channels hit byte 64, so each returned value depends on the channels applied before
      // it, and a lowering that changed their order would return different results.
      if (atomic)
        return 64;
      if (dword_addr)
        return 8 + c;
      // Channels sit 16 bytes apart, the size of a four-channel access, so no two of them overlap.
      // Channel 15 starts at 272 and ends before 288, well inside the 4096 bytes provided.
      return 32 + c * 16;
    });
    // At least one component is requested even when the message has no data, so the register is
    // always real; the emitted instruction then gets pav_bad_reg in its place.
    const pav_scalar_reg data = f.input(w * (data_comps ? data_comps : 1));
    const pav_scalar_reg dst = r.returns && !write ? f.output(w * result_comps) : null_ud();
    // Sources in order: surface index, a slot left empty, address, data, number of address
    // components, arg, and the flag that permits the sample mask. The component count is 1 for
    // buffers and 2 in the typed test, and the last flag is what the predication test varies.
    f.build([&](interp_fixture &x) {
      x.emit(op, dst,
             {imm_ud(r.surface), pav_bad_reg, address, data_comps ? data : pav_bad_reg, imm_ud(1),
              imm_ud(r.arg), imm_ud(0)})
          ->size_written = dst.hw.file == PAV_VGRF ? 32 * w * result_comps : 0;
    });
    ASSERT_TRUE(f.lower());
    const pav_scalar_insn *m = f.find(PAV_OPCODE_VIRTUAL_SEND);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->sfid, r.sfid);
    EXPECT_EQ(m->desc, r.desc) << std::hex << m->desc;
    EXPECT_EQ(m->mlen, r.mlen);
    EXPECT_EQ(m->header_size, r.header);
    EXPECT_EQ(bool(m->has_side_effects), r.side_effects);
    // Every row expects exactly one of the two flags: a pure read is volatile because memory may
    // change between two reads, and anything that writes has side effects instead.
    EXPECT_EQ(bool(m->is_volatile), !r.side_effects);
    EXPECT_EQ(m->predicate, 0u) << "nothing to predicate outside fragment shaders";
    EXPECT_EQ(m->src[0].hw.file, unsigned(PAV_IMMEDIATE_VALUE));
    if (r.header) {
      // Two instructions can build the header. Scattered messages and index 253 use the scratch
      // header opcode, while the stateless untyped read on 255 starts from a plain move.
      const pav_scalar_insn *h = f.find(r.surface == 253 || (!untyped && !atomic)
                                            ? unsigned(PAV_OPCODE_SCRATCH_HEADER)
                                            : unsigned(PAV_OPCODE_MOV));
      ASSERT_NE(h, nullptr);
      // Eight dword channels fill the 32-byte header exactly. It must be written with the mask
      // off, because the message reads the whole header even when some channels are disabled.
      EXPECT_EQ(h->exec_size, 8u);
      EXPECT_TRUE(h->no_mask);
    }
    // Each row of this table has a name, so the search is unconditional; the typed and 64-bit
    // tests allow null names and check first.
    const std::string listing = lowered_listing(r.device, m);
    EXPECT_NE(listing.find(r.name), std::string::npos) << listing;
    EXPECT_TRUE(f.same_results());
    // The second run enables only some channels: 0x5a is channels 1, 3, 4 and 6, repeated in the
    // upper byte for SIMD16. It catches a lowering that writes memory or results for a disabled
    // channel, which a full mask cannot show.
    EXPECT_TRUE(f.same_results(0x5a5a));
  }
}

// Compare the atomic rows: generation 7.0 places type 6 at bit 14, generation 6 at bit 13. The
// SIMD8 marker 0x20 << 8 used on 7 is itself bit 13, so it has no room here, and the two-channel
// read carries only 0xc00. Only the function and descriptor are checked; nothing is run.
TEST(LowerSurface, GenerationsBelow7SetTheirFieldsOneBitLower) {
  struct row {
    const char *device;
    unsigned width;
    unsigned opcode;
    uint32_t arg;
    bool returns;
    unsigned sfid;
    uint32_t desc;
  } rows[] = {
      {"gen60", 8, PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL, 0, true, 5, 0x200u | 0xc000u | 3},
      {"gen60", 16, PAV_OPCODE_DWORD_SCATTERED_WRITE_LOGICAL, 0, false, 5, 0x200u | 0x100u | 0x16000u | 3},
      {"gen50", 8, PAV_OPCODE_DWORD_SCATTERED_WRITE_LOGICAL, 0, false, 1, 0x200u | 0x6000u | 3},
      {"gen45", 8, PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL, 0, true, 1, 0x200u | 0xc000u | 3},
      {"gen40", 16, PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL, 0, true, 1, 0x200u | 0x100u | 0x6000u | 3},
      {"gen60", 16, PAV_OPCODE_BYTE_SCATTERED_READ_LOGICAL, 16, true, 10, (5u << 8) | 0x8000u | 3},
      {"gen60", 8, PAV_OPCODE_BYTE_SCATTERED_WRITE_LOGICAL, 32, false, 10, (8u << 8) | 0x18000u | 3},
      {"gen60", 8, PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL, 2, true, 10, (5u << 13) | 0xc00u | 3},
      {"gen60", 8, PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL, 12, true, 10, (6u << 13) | 0x1700u | 3},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.device) + " " + pav_virtual_opcode_name(r.opcode));
    lower_fixture f(r.device, r.width, ZORN_SHADER_COMPUTE);
    // The fixed sizes cover the widest row: two registers hold sixteen dwords of address or data,
    // and four are more than the two-channel SIMD8 read or a SIMD16 scattered read returns.
    const pav_scalar_reg address = f.input(2), data = f.input(2), dst = r.returns ? f.output(4) : null_ud();
    // Here the flag means that the message takes a data operand, so the atomic counts as well,
    // unlike in the test above. Code 12 has one operand.
    const bool write = r.opcode == PAV_OPCODE_DWORD_SCATTERED_WRITE_LOGICAL ||
                       r.opcode == PAV_OPCODE_BYTE_SCATTERED_WRITE_LOGICAL ||
                       r.opcode == PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL;
    f.build([&](interp_fixture &x) {
      x.emit(r.opcode, dst,
             {imm_ud(3), pav_bad_reg, address, write ? data : pav_bad_reg, imm_ud(1), imm_ud(r.arg), imm_ud(0)});
    });
    ASSERT_TRUE(f.lower());
    const pav_scalar_insn *m = f.find(PAV_OPCODE_VIRTUAL_SEND);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->sfid, r.sfid);
    EXPECT_EQ(m->desc, r.desc) << std::hex << m->desc;
  }
}

TEST(LowerSurface, TypedMessagesTakeTheirSlotByGroupAndAHeader) {
  // The eight-channel group picks the slot bits, and the encoding differs by generation: on 7.5
  // group 0 gives 0x10 and group 8 gives 0x20, while on 7.0 group 0 sets nothing and group 8 gives
  // 0x20. For atomics only bit 12 changes, set for group 8 and clear for group 0.
  struct row {
    const char *device;
    unsigned opcode;
    unsigned group;
    uint32_t arg;
    unsigned sfid;
    uint32_t desc;
    const char *name;
  } rows[] = {
      {"gen75", PAV_OPCODE_TYPED_SURFACE_WRITE_LOGICAL, 8, 4, 12, (13u << 14) | (0x20u << 8) | 6, "DC typed surface write"},
      {"gen75", PAV_OPCODE_TYPED_SURFACE_WRITE_LOGICAL, 0, 4, 12, (13u << 14) | (0x10u << 8) | 6, "DC typed surface write"},
      {"gen70", PAV_OPCODE_TYPED_SURFACE_WRITE_LOGICAL, 0, 4, 5, (13u << 14) | 6, nullptr},
      {"gen70", PAV_OPCODE_TYPED_SURFACE_WRITE_LOGICAL, 8, 2, 5, (13u << 14) | ((0xcu | 0x20) << 8) | 6, nullptr},
      {"gen80", PAV_OPCODE_TYPED_SURFACE_READ_LOGICAL, 0, 1, 12, (5u << 14) | ((0xeu | 0x10) << 8) | 6, "DC typed surface read"},
      {"gen80", PAV_OPCODE_TYPED_ATOMIC_LOGICAL, 8, 12, 12, (6u << 14) | (1u << 13) | (1u << 12) | (7u << 8) | 6, "DC typed atomic"},
      {"gen75", PAV_OPCODE_TYPED_ATOMIC_LOGICAL, 0, 16, 12, (6u << 14) | (1u << 13) | (13u << 8) | 6, "DC typed atomic"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.device) + " group " + std::to_string(r.group) + " " +
                 pav_virtual_opcode_name(r.opcode));
    // The shader is SIMD16 although each message covers eight channels, which is what makes group
    // 8 a valid upper half.
    lower_fixture f(r.device, 16, ZORN_SHADER_FRAGMENT);
    const bool read = r.opcode == PAV_OPCODE_TYPED_SURFACE_READ_LOGICAL;
    const bool atomic = r.opcode == PAV_OPCODE_TYPED_ATOMIC_LOGICAL;
    // One register per component, since eight dwords fill a register. A write carries arg
    // components, the atomic codes used here take one operand, and a read takes none.
    const unsigned data = atomic ? 1 : read ? 0 : r.arg;
    const pav_scalar_reg address = f.input(2), values = f.input(4), dst = f.output(4);
    // Eight channels on a 4 x 3 image: x = c % 4, y = c / 4 + 1 (channel 7 outside it).
    interp_image img;
    // Must equal the surface immediate emitted below, or the interpreter would find no image for
    // the message.
    img.binding = 6;
    img.width = 4;
    img.height = 3;
    img.texels = pattern_words(4 * 3 * 8 * 4);
    f.memory.images.push_back(img);
    std::vector<uint8_t> &a = f.config.vgrf_init[address.hw.nr];
    for (unsigned c = 0; c < 8; c++) {
      // Channel 5 lands on (1, 2). Channels 0 to 6 all get different texels, so order between them
      // does not matter even for the atomics, and row 0 is left alone to expose stray writes.
      // Channel 7 has x = 9 on an image 4 wide, which exercises the out-of-bounds case.
      const uint32_t x = c == 7 ? 9 : c % 4, y = c / 4 + 1;
      memcpy(&a[4 * c], &x, 4);
      // The second coordinate starts 32 bytes in because components follow one another in whole
      // registers: all x values first, then all y values.
      memcpy(&a[32 + 4 * c], &y, 4);
    }
    f.build([&](interp_fixture &x) {
      x.emit(r.opcode, read || atomic ? dst : null_ud(),
             {imm_ud(6), pav_bad_reg, address, data ? values : pav_bad_reg, imm_ud(2), imm_ud(r.arg),
              imm_ud(1)},
             8, r.group);
    });
    ASSERT_TRUE(f.lower());
    const pav_scalar_insn *m = f.find(PAV_OPCODE_VIRTUAL_SEND);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->sfid, r.sfid);
    EXPECT_EQ(m->desc, r.desc) << std::hex << m->desc;
    EXPECT_EQ(m->header_size, 1u);
    EXPECT_EQ(m->mlen, 1u + 2 + data) << "header, two address components, the data";
    EXPECT_EQ(m->predicate, 0u) << "a typed message with a header is not predicated";
    // The header: zeros at 8 channels, then the live sample mask into dword 7.
    const pav_scalar_insn *zero = f.find(PAV_OPCODE_MOV, 0), *mask = f.find(PAV_OPCODE_MOV, 1);
    ASSERT_NE(zero, nullptr);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(zero->exec_size, 8u);
    EXPECT_EQ(zero->group, r.group);
    EXPECT_EQ(mask->exec_size, 1u);
    // Dword 7 begins at byte 7 * 4 = 28.
    EXPECT_EQ(mask->dst.offset, 28u);
    EXPECT_EQ(mask->src[0].hw.file, unsigned(PAV_GENERAL_REGISTER_FILE)) << "g1.7 of the payload";
    EXPECT_EQ(mask->src[0].hw.nr, 1u);
    if (r.name) {
      const std::string listing = lowered_listing(r.device, m);
      EXPECT_NE(listing.find(r.name), std::string::npos) << listing;
    }
    // Run on the typed surface: the same texels read, written and returned.
    EXPECT_TRUE(f.same_results());
    // The mask follows the group: group 8 gives 0x3c00, channels 10 to 13, and group 0 gives 0x3c,
    // channels 2 to 5. Either way the middle four of the message's eight channels stay enabled.
    EXPECT_TRUE(f.same_results(0x3c00 >> (8 - r.group)));
  }
}

TEST(LowerSurface, OnlyFragmentShadersArePredicatedOnTheSampleMask) {
  // Three conditions decide: the stage is fragment, the message permits the mask, and no header
  // already carries it. A scattered message to scratch stays predicated although it has a header,
  // because that header is built without the sample mask; the stateless untyped write is not.
  struct row {
    const char *what;
    zorn_shader_stage stage;
    unsigned opcode;
    uint32_t surface;
    uint32_t allow;
    bool discard;
    bool predicated;
  } rows[] = {
      {"fragment dword scattered read with the mask", ZORN_SHADER_FRAGMENT,
       PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL, 3, 1, false, true},
      {"the same after a discard", ZORN_SHADER_FRAGMENT, PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL, 3, 1,
       true, true},
      {"fragment untyped write with the mask", ZORN_SHADER_FRAGMENT,
       PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL, 3, 1, false, true},
      {"fragment untyped write without it", ZORN_SHADER_FRAGMENT,
       PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL, 3, 0, false, false},
      {"fragment stateless untyped write (header)", ZORN_SHADER_FRAGMENT,
       PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL, 255, 1, false, false},
      {"fragment stateless scattered write (header)", ZORN_SHADER_FRAGMENT,
       PAV_OPCODE_DWORD_SCATTERED_WRITE_LOGICAL, 253, 1, false, true},
      {"compute write with the mask", ZORN_SHADER_COMPUTE, PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL, 3,
       1, false, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    lower_fixture f("gen80", 16, r.stage);
    if (r.stage == ZORN_SHADER_FRAGMENT)
      f.fragment([&](pav_fragment_program_info &p, pav_fs_program_key &) { p.uses_kill = r.discard; });
    f.memory.ssbos.push_back({0, 3, 0, pattern(4096, 1)});
    const pav_scalar_reg address = f.input(2), data = f.input(2);
    // Channels 0 to 15 get addresses 8 to 68 in steps of 4, all different, so no channel's result
    // can hide another's.
    set_channels(f, address, 16, 4, [](unsigned c) { return 4 * c + 8; });
    const bool read = r.opcode == PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL;
    const pav_scalar_reg dst = read ? f.output(2) : null_ud();
    f.build([&](interp_fixture &x) {
      x.emit(r.opcode, dst,
             {imm_ud(r.surface), pav_bad_reg, address, read ? pav_bad_reg : data, imm_ud(1), imm_ud(1),
              imm_ud(r.allow)})
          ->size_written = read ? 64 : 0;
    });
    ASSERT_TRUE(f.lower());
    const pav_scalar_insn *m = f.find(PAV_OPCODE_VIRTUAL_SEND);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->predicate != 0, r.predicated);
    if (r.predicated) {
      EXPECT_EQ(m->predicate, unsigned(PAV_PREDICATE_NORMAL));
      // Flag halves are numbered in 16-bit units, so 2 is register 2 / 2 = 1, half 2 % 2 = 0.
      EXPECT_EQ(m->flag_subreg, 2u) << "f1.0 from generation 7";
      EXPECT_FALSE(m->predicate_inverse);
      // Without discard the payload's mask is first copied into the flag.
      bool copied = false;
      // The whole program is scanned because the copy's position is not fixed. It is recognised by
      // shape: one channel, from a general register into an architecture register.
      for (const pav_scalar_insn *i : f.insns())
        copied |= i->opcode == PAV_OPCODE_MOV && i->dst.hw.file == PAV_ARCHITECTURE_REGISTER_FILE &&
                  i->exec_size == 1 && i->src[0].hw.file == PAV_GENERAL_REGISTER_FILE;
      // After a discard the flag already tracks the channels still alive. Copying the payload's
      // mask again would bring back the discarded ones.
      EXPECT_EQ(copied, !r.discard);
    }
    // Only rows on the buffer bound above are run. The discard row is left out because its flag
    // would have to be filled by earlier code, and this program holds just the one message.
    if (r.surface == 3 && r.stage == ZORN_SHADER_FRAGMENT && !r.discard) {
      EXPECT_TRUE(f.same_results());
    }
  }
}

// Builds one atomic with the given code, in the 64-bit-address or the surface form, and lowers it.
// It is meant to run inside a death assertion, so the result of the lowering is not looked at.
void lower_float_atomic(uint32_t code, bool a64) {
  lower_fixture f("gen80", 8, ZORN_SHADER_COMPUTE);
  const pav_scalar_reg address = f.input(2), data = f.input(2), dst = f.output(1);
  f.build([&](interp_fixture &x) {
    if (a64)
      x.emit(PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL, dst,
             {retype_reg(address, PAV_TYPE_UQ), data, imm_ud(code), imm_ud(0)});
    else
      x.emit(PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL, dst,
             {imm_ud(3), pav_bad_reg, address, data, imm_ud(1), imm_ud(code), imm_ud(0)});
  });
  f.lower();
}

// Each code is tried in both address forms, as the two lowerings must both refuse it. EXPECT_DEATH
// runs the call in a child process, so the loop goes on after each abort, and the DeathTest suffix
// makes googletest run this suite ahead of the ordinary ones.
TEST(LowerSurfaceDeathTest, FloatAtomicCodesAreAnInternalError) {
  for (uint32_t code : {19u, 21u, 22u, 23u})
    for (bool a64 : {false, true})
      EXPECT_DEATH(lower_float_atomic(code, a64), "atomic operation code [0-9]+ has no data-port operation");
}

// ---- 64-bit-address messages -------------------------------------------------------------

struct a64_row {
  const char *what;
  const char *device;
  unsigned width;
  unsigned opcode;
  // The meaning follows the opcode: channels for untyped messages, bits for scattered ones, dwords
  // for blocks and the operation code for atomics.
  uint32_t arg;
  unsigned data_type; // of the data or the destination
  bool returns;
  uint32_t desc;
  unsigned mlen;
  bool side_effects;
  // When false, only the lowered message is inspected and the interpreter is not used.
  bool runs;
  const char *name;
};

TEST(LowerA64, MessagesRunTheSameOnGlobalMemory) {
  // No row has a header, so the length is address plus data. Addresses take two registers at SIMD8
  // and four at SIMD16. The 64-bit compare-exchange at SIMD16 adds two operands of four registers
  // each, giving 4 + 8 = 12. The low byte is 0xfd throughout, as these messages name no surface.
  const a64_row rows[] = {
      {"SIMD8 read of four channels", "gen80", 8, PAV_OPCODE_A64_UNTYPED_READ_LOGICAL, 4, PAV_TYPE_UD,
       true, 0x44000u | 0x2000u | 0xfd, 2, false, true, "DC A64 untyped surface read"},
      {"SIMD16 write of one channel", "gen80", 16, PAV_OPCODE_A64_UNTYPED_WRITE_LOGICAL, 1, PAV_TYPE_UD,
       false, (25u << 14) | ((0xeu | 0x10) << 8) | 0xfd, 6, true, true, "DC A64 untyped surface write"},
      {"byte scattered read of 16 bits at SIMD16", "gen80", 16, PAV_OPCODE_A64_BYTE_SCATTERED_READ_LOGICAL,
       16, PAV_TYPE_UD, true, (16u << 14) | ((1u << 4 | 4) << 8) | 0xfd, 4, false, true, nullptr},
      {"byte scattered write of 32 bits", "gen80", 8, PAV_OPCODE_A64_BYTE_SCATTERED_WRITE_LOGICAL, 32,
       PAV_TYPE_UD, false, (26u << 14) | (8u << 8) | 0xfd, 3, true, true, "DC A64 scattered write"},
      {"oword block read of 16 dwords", "gen80", 8, PAV_OPCODE_A64_OWORD_BLOCK_READ_LOGICAL, 16,
       PAV_TYPE_UD, true, 0x503fd, 2, false, false, "DC A64 oword block read"},
      {"unaligned oword block read of 16 dwords", "gen80", 8,
       PAV_OPCODE_A64_UNALIGNED_OWORD_BLOCK_READ_LOGICAL, 16, PAV_TYPE_UD, true, 0x50bfd, 2, false, true,
       nullptr},
      {"unaligned block of 4 dwords", "gen80", 8, PAV_OPCODE_A64_UNALIGNED_OWORD_BLOCK_READ_LOGICAL, 4,
       PAV_TYPE_UD, true, 0x508fd, 2, false, false, nullptr},
      {"oword block write of 32 dwords at SIMD16", "gen80", 16, PAV_OPCODE_A64_OWORD_BLOCK_WRITE_LOGICAL,
       32, PAV_TYPE_UD, false, 0x544fd, 8, true, true, "DC A64 oword block write"},
      {"oword block write of 8 dwords", "gen80", 8, PAV_OPCODE_A64_OWORD_BLOCK_WRITE_LOGICAL, 8,
       PAV_TYPE_UD, false, (21u << 14) | (2u << 8) | 0xfd, 3, true, true, nullptr},
      {"32-bit atomic add returning", "gen80", 8, PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL, 12, PAV_TYPE_UD,
       true, (18u << 14) | (1u << 13) | (7u << 8) | 0xfd, 3, true, true, "DC A64 untyped atomic op"},
      {"64-bit atomic add returning: four registers", "gen80", 8, PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL,
       12, PAV_TYPE_UQ, true, (18u << 14) | (1u << 13) | (1u << 12) | (7u << 8) | 0xfd, 4, true, true,
       "DC A64 untyped atomic op"},
      {"64-bit compare-exchange at SIMD16", "gen80", 16, PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL, 18,
       PAV_TYPE_UQ, true, (18u << 14) | (1u << 13) | (1u << 12) | (14u << 8) | 0xfd, 12, true, true,
       nullptr},
      {"32-bit umin into the null register", "gen80", 8, PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL, 16,
       PAV_TYPE_UD, false, (18u << 14) | (13u << 8) | 0xfd, 3, true, true, nullptr},
      // Generation 7's lower type fields.
      {"read on 7", "gen75", 8, PAV_OPCODE_A64_UNTYPED_READ_LOGICAL, 4, PAV_TYPE_UD, true,
       0x40fdu | (0x20u << 8), 2, false, false, nullptr},
      {"write on 7", "gen70", 8, PAV_OPCODE_A64_UNTYPED_WRITE_LOGICAL, 2, PAV_TYPE_UD, false,
       0x240fdu | ((0xcu | 0x20) << 8), 4, true, false, nullptr},
      {"byte scattered write on 7", "gen75", 16, PAV_OPCODE_A64_BYTE_SCATTERED_WRITE_LOGICAL, 8,
       PAV_TYPE_UD, false, 0x280fdu | (0x10u << 8), 6, true, false, nullptr},
      {"block read on 7", "gen75", 8, PAV_OPCODE_A64_OWORD_BLOCK_READ_LOGICAL, 32, PAV_TYPE_UD, true,
       0x100fdu | (4u << 8), 2, false, false, nullptr},
      {"unaligned block read on 7", "gen75", 8, PAV_OPCODE_A64_UNALIGNED_OWORD_BLOCK_READ_LOGICAL, 8,
       PAV_TYPE_UD, true, 0x108fdu | (2u << 8), 2, false, false, nullptr},
      {"block write on 7", "gen70", 8, PAV_OPCODE_A64_OWORD_BLOCK_WRITE_LOGICAL, 16, PAV_TYPE_UD, false,
       0x140fdu | (3u << 8), 4, true, false, nullptr},
      {"atomic on 7", "gen75", 8, PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL, 8, PAV_TYPE_UD, true,
       0x80fdu | (0x25u << 8), 2, true, false, nullptr},
      {"64-bit byte scattered write: two data registers", "gen80", 8,
       PAV_OPCODE_A64_BYTE_SCATTERED_WRITE_LOGICAL, 64, PAV_TYPE_UQ, false, (26u << 14) | (12u << 8) | 0xfd,
       4, true, false, nullptr},
      // Below generation 7 the control field of the untyped and atomic forms is 5 bits.
      {"read on 6", "gen60", 8, PAV_OPCODE_A64_UNTYPED_READ_LOGICAL, 4, PAV_TYPE_UD, true, 0x20fdu | 0x0000u,
       2, false, false, nullptr},
      {"write on 6", "gen60", 16, PAV_OPCODE_A64_UNTYPED_WRITE_LOGICAL, 1, PAV_TYPE_UD, false,
       0x120fdu | (0x1eu << 8), 6, true, false, nullptr},
      {"byte scattered write on 6", "gen60", 8, PAV_OPCODE_A64_BYTE_SCATTERED_WRITE_LOGICAL, 16, PAV_TYPE_UD,
       false, 0x140fdu | (4u << 8), 3, true, false, nullptr},
      {"block write on 5", "gen50", 8, PAV_OPCODE_A64_OWORD_BLOCK_WRITE_LOGICAL, 8, PAV_TYPE_UD, false,
       0xa0fdu | (2u << 8), 3, true, false, nullptr},
      {"unaligned block read on 4", "gen40", 8, PAV_OPCODE_A64_UNALIGNED_OWORD_BLOCK_READ_LOGICAL, 32,
       PAV_TYPE_UD, true, 0x88fdu | (0xcu << 8), 2, false, false, nullptr},
      {"atomic on 6", "gen60", 8, PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL, 12, PAV_TYPE_UD, true,
       0x40fdu | (0x07u << 8), 3, true, false, nullptr},
  };
  // Lies above 4 GiB on purpose: a lowering that lost the upper half of an address would miss the
  // region.
  const uint64_t region = 0x1234500000ull;
  for (const a64_row &r : rows) {
    SCOPED_TRACE(r.what);
    lower_fixture f(r.device, r.width, ZORN_SHADER_COMPUTE);
    const unsigned op = r.opcode;
    const bool block = op == PAV_OPCODE_A64_OWORD_BLOCK_READ_LOGICAL ||
                       op == PAV_OPCODE_A64_UNALIGNED_OWORD_BLOCK_READ_LOGICAL ||
                       op == PAV_OPCODE_A64_OWORD_BLOCK_WRITE_LOGICAL;
    const bool atomic = op == PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL;
    const bool untyped = op == PAV_OPCODE_A64_UNTYPED_READ_LOGICAL || op == PAV_OPCODE_A64_UNTYPED_WRITE_LOGICAL;
    const bool write = r.side_effects && !atomic;
    const unsigned w = r.width / 8;
    const unsigned bytes = unsigned(pav_reg_type_byte_size(r.data_type));
    // A block's dwords are shared out over the channels, so 32 dwords at SIMD16 count as two
    // components of sixteen, the same form as a two-channel write.
    const unsigned data_comps = atomic  ? pav_atomic_data_count(r.arg)
                                : write ? (block ? r.arg / r.width : untyped ? r.arg : 1)
                                        : 0;
    // Block sizes are in dwords, so 16 of them fill 16 * 4 / 32 = 2 registers whatever the width.
    // An untyped read returns arg components of w registers, and the rest return one value per
    // channel: a 64-bit atomic at SIMD8 needs 1 * 8 / 4 = 2.
    const unsigned result_regs = block ? r.arg * 4 / 32 : untyped ? r.arg * w : w * bytes / 4;
    f.memory.globals.push_back({region, pattern(8192, 3)});
    const pav_scalar_reg address = f.input(2 * w, PAV_TYPE_UQ);
    set_channels(f, address, r.width, 8, [&](unsigned c) -> uint64_t {
      if (atomic)
        return region + 128;
      // A block message has a single address, so all channels hold the same one and it does not
      // matter which of them supplies it.
      if (block)
        return region + 256;
      return region + 64 + 16 * c;
    });
    // Dividing the type size by 4 doubles the registers for 64-bit data: the 64-bit scattered
    // write at SIMD8 gets two, which with its two address registers makes the expected length of
    // 4.
    const pav_scalar_reg data = f.input((data_comps ? data_comps : 1) * w * bytes / 4, r.data_type);
    const pav_scalar_reg dst = r.returns ? f.output(result_regs, r.data_type) : null_ud();
    f.build([&](interp_fixture &x) {
      // Source 3 asks for masking in every row, so the check below that no predicate appears
      // really tests the stage and not a missing request.
      pav_scalar_insn *i = x.emit(op, dst, {address, data_comps ? data : pav_bad_reg, imm_ud(r.arg), imm_ud(1)});
      i->size_written = r.returns ? 32 * result_regs : 0;
      i->no_mask = block; // block messages move the whole block, whatever the channels enable
    });
    ASSERT_TRUE(f.lower());
    const pav_scalar_insn *m = f.find(PAV_OPCODE_VIRTUAL_SEND);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->sfid, 12u);
    EXPECT_EQ(m->desc, r.desc) << std::hex << m->desc;
    EXPECT_EQ(m->mlen, r.mlen);
    EXPECT_EQ(m->header_size, 0u);
    EXPECT_EQ(bool(m->has_side_effects), r.side_effects);
    EXPECT_EQ(bool(m->is_volatile), !r.side_effects);
    EXPECT_EQ(m->predicate, 0u) << "no predication outside fragment shaders, whatever source 3 says";
    const pav_scalar_insn *load = f.find(PAV_OPCODE_LOAD_PAYLOAD);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->size_written, 32u * r.mlen) << "the payload is sized by its data's type";
    if (r.name) {
      const std::string listing = lowered_listing(r.device, m);
      EXPECT_NE(listing.find(r.name), std::string::npos) << listing;
    }
    if (r.runs) {
      EXPECT_TRUE(f.same_results());
      // 0x1e3c enables channels 2 to 5 and, at SIMD16, also 9 to 12. The two halves differ, so
      // mixing them up would change the result.
      EXPECT_TRUE(f.same_results(0x1e3c));
    }
  }
}

TEST(LowerA64, FragmentShadersMaskWithTheStateRegisterOrTheSampleMask) {
  // Source 3 set to 1 selects the state register for reads and writes alike. With 0 a write still
  // falls back to the sample mask, since helper channels must not change memory, while a read goes
  // unpredicated.
  struct row {
    const char *what;
    unsigned opcode;
    uint32_t mask_control;
    bool already_predicated;
    unsigned group;
    bool predicated;
    bool state_register;
  } rows[] = {
      {"write with source 3: the state register", PAV_OPCODE_A64_UNTYPED_WRITE_LOGICAL, 1, false, 0,
       true, true},
      {"read with source 3: the state register too", PAV_OPCODE_A64_UNTYPED_READ_LOGICAL, 1, false, 0,
       true, true},
      {"predicated write with source 3: both predicates", PAV_OPCODE_A64_UNTYPED_WRITE_LOGICAL, 1, true,
       0, true, true},
      {"upper half with source 3", PAV_OPCODE_A64_UNTYPED_WRITE_LOGICAL, 1, false, 16, true, true},
      {"write without it: the sample mask", PAV_OPCODE_A64_UNTYPED_WRITE_LOGICAL, 0, false, 0, true,
       false},
      {"read without it: no predicate", PAV_OPCODE_A64_UNTYPED_READ_LOGICAL, 0, false, 0, false, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    lower_fixture f("gen80", 8, ZORN_SHADER_FRAGMENT);
    const pav_scalar_reg address = f.input(2, PAV_TYPE_UQ), data = f.input(1), dst = f.output(1);
    const bool read = r.opcode == PAV_OPCODE_A64_UNTYPED_READ_LOGICAL;
    f.build([&](interp_fixture &x) {
      pav_scalar_insn *i = x.emit(r.opcode, read ? dst : null_ud(),
                                  {address, read ? pav_bad_reg : data, imm_ud(1), imm_ud(r.mask_control)},
                                  8, r.group);
      // Gives the message a predicate of its own on f0.0. The lowering may not simply replace it,
      // so the expected predicate is 3 and not the normal one: a channel has to pass both.
      if (r.already_predicated) {
        i->predicate = PAV_PREDICATE_NORMAL;
        i->flag_subreg = 0;
      }
    });
    ASSERT_TRUE(f.lower());
    const pav_scalar_insn *m = f.find(PAV_OPCODE_VIRTUAL_SEND);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->predicate != 0, r.predicated);
    if (r.predicated) {
      EXPECT_EQ(m->predicate, r.already_predicated ? 3u : unsigned(PAV_PREDICATE_NORMAL));
      if (!r.already_predicated) {
        // The upper-half row expects 2 as well: the field names the start of f1, and the message's
        // own group of 16 leads from there to the second half.
        EXPECT_EQ(m->flag_subreg, 2u);
      }
    }
    const pav_scalar_insn *sr = f.find(PAV_OPCODE_READ_SR_REG);
    EXPECT_EQ(sr != nullptr, r.state_register);
    if (sr) {
      EXPECT_EQ(sr->src[0].hw.ud, 3u);
      EXPECT_EQ(sr->exec_size, 1u);
      EXPECT_TRUE(sr->no_mask);
      // Reading one channel fills only part of the temporary. Marking all 32 bytes undefined first
      // keeps the partial write from making the register look live from earlier code.
      const pav_scalar_insn *u = f.find(PAV_OPCODE_UNDEF);
      ASSERT_NE(u, nullptr);
      EXPECT_EQ(u->size_written, 32u);
      // The 16 bits of the group go into flag half group / 16 + 2.
      const pav_scalar_insn *mov = f.find(PAV_OPCODE_MOV);
      ASSERT_NE(mov, nullptr);
      // Group 0 gives half 2, the first half of f1. Group 16 gives half 3, which is register 3 / 2
      // = 1 and byte offset (3 % 2) * 2 = 2. Using the same half for both groups would mask the
      // upper channels with the lower channels' bits.
      const unsigned half = r.group / 16 + 2;
      EXPECT_EQ(mov->dst.hw.file, unsigned(PAV_ARCHITECTURE_REGISTER_FILE));
      EXPECT_EQ(mov->dst.hw.nr, PAV_ARF_FLAG + half / 2);
      EXPECT_EQ(mov->dst.hw.subnr, (half % 2) * 2);
      EXPECT_EQ(mov->src[0].hw.type, unsigned(PAV_TYPE_UW));
    }
  }
}

// The destination has eight registers, 256 bytes, enough for the largest size tried, 64 dwords. A
// failure therefore comes from the size check and not from a destination that is too small.
void lower_block(uint32_t size) {
  lower_fixture f("gen80", 8, ZORN_SHADER_COMPUTE);
  const pav_scalar_reg address = f.input(2, PAV_TYPE_UQ), dst = f.output(8);
  f.build([&](interp_fixture &x) {
    x.emit(PAV_OPCODE_A64_OWORD_BLOCK_READ_LOGICAL, dst, {address, pav_bad_reg, imm_ud(size), imm_ud(0)});
  });
  f.lower();
}

// The table above uses blocks of 4, 8, 16 and 32 dwords. These sizes fall below, between and above
// them; 12 shows that being a multiple of 4 is not enough.
TEST(LowerA64DeathTest, OtherBlockSizesAreAnInternalError) {
  for (uint32_t size : {0u, 2u, 12u, 64u})
    EXPECT_DEATH(lower_block(size), "an oword block of [0-9]+ dwords");
}

} // namespace
