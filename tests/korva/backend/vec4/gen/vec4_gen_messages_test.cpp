// The vec4 generator's messages: golden listings of every message opcode on generations 4 to 8,
// and per-generation tables of what the listings fix less plainly: sampler message types and
// return formats, headers by stage and texel offset, far samplers, indices in registers, the
// scratch messages' offsets, header and predication, constant-buffer offsets, untyped messages,
// fences and barriers, and the statistics of scratch messages.
#include <cstring>
#include <functional>
#include <sstream>

#include "gen_output_kit.h"
#include "golden_text.h"
#include "vec4_gen_fixture.h"

#ifndef VEC4_GEN_GOLDEN_DIR
#error "VEC4_GEN_GOLDEN_DIR names the folder of the goldens"
#endif

namespace {

// A texture instruction reading its payload from m2 on, with immediate indices unless given.
pav_vec4_insn *tex(vec4_gen_fixture &f, unsigned op, pav_hw_reg dst, pav_hw_reg surface = pav_imm_ud(1),
                   pav_hw_reg sampler = pav_imm_ud(2)) {
  pav_vec4_insn *t = f.add(op, dst, {bad_hw(), surface, sampler});
  t->base_mrf = 2;
  t->mlen = 2;
  return t;
}

const unsigned tex_ops[] = {PAV_OPCODE_TEX,     PAV_OPCODE_TXL,     PAV_OPCODE_TXD, PAV_OPCODE_TXF,
                            PAV_OPCODE_TXS,     PAV_OPCODE_TXF_CMS, PAV_OPCODE_TXF_MCS, PAV_OPCODE_TG4,
                            PAV_OPCODE_TG4_OFFSET, PAV_OPCODE_SAMPLEINFO};

// The sampler message type of each texture opcode (plain, shadow) by generation: 4, 5 and 6,
// 7 and 8; -1 where the generation has no such message.
struct tex_type_row {
  unsigned op;
  int gen4[2], gen5[2], gen7[2];
};
const tex_type_row tex_types[] = {
  {PAV_OPCODE_TEX, {1, 1}, {2, 6}, {2, 6}},          {PAV_OPCODE_TXL, {1, 1}, {2, 6}, {2, 6}},
  {PAV_OPCODE_TXD, {2, 2}, {4, -1}, {4, 20}},         {PAV_OPCODE_TXF, {3, 3}, {7, 7}, {7, 7}},
  {PAV_OPCODE_TXS, {2, 2}, {10, 10}, {10, 10}},       {PAV_OPCODE_TXF_CMS, {-1, -1}, {7, 7}, {30, 30}},
  {PAV_OPCODE_TXF_MCS, {-1, -1}, {-1, -1}, {29, 29}}, {PAV_OPCODE_TG4, {-1, -1}, {8, -1}, {8, 16}},
  {PAV_OPCODE_TG4_OFFSET, {-1, -1}, {-1, -1}, {17, 18}}, {PAV_OPCODE_SAMPLEINFO, {-1, -1}, {11, 11}, {11, 11}},
};

int tex_type(const korva_device_info &d, unsigned op, bool shadow) {
  for (const tex_type_row &r : tex_types)
    if (r.op == op)
      return d.ver == 4 ? r.gen4[shadow] : d.ver <= 6 ? r.gen5[shadow] : r.gen7[shadow];
  return -1;
}

// The message type and return format as the descriptor holds them.
unsigned desc_message_type(const korva_device_info &d, uint32_t desc) {
  if (d.verx10 == 40)
    return (desc >> 14) & 3;
  if (d.ver <= 6)
    return (desc >> 12) & 0xf;
  return (desc >> 12) & 0x1f;
}
unsigned desc_mlen(const korva_device_info &d, uint32_t desc) { return d.ver == 4 ? (desc >> 20) & 0xf : (desc >> 25) & 0xf; }
unsigned desc_rlen(const korva_device_info &d, uint32_t desc) { return d.ver == 4 ? (desc >> 16) & 0xf : (desc >> 20) & 0x1f; }

// ---- Golden listings ---------------------------------------------------------------------------

void messages_family(vec4_gen_fixture &f) {
  const korva_device_info &d = f.devinfo;
  unsigned r = 10;
  for (unsigned op : tex_ops)
    for (bool shadow : {false, true})
      if (tex_type(d, op, shadow) >= 0 && (!shadow || tex_type(d, op, true) != tex_type(d, op, false)))
        tex(f, op, g(r++, op == PAV_OPCODE_TXF || op == PAV_OPCODE_TXS ? PAV_TYPE_D : PAV_TYPE_F))->shadow_compare =
          shadow;
  // Headers: a texel offset, a header without one, a sampler beyond 15.
  pav_vec4_insn *off = tex(f, PAV_OPCODE_TXF, g(r++, PAV_TYPE_UD));
  off->header_size = 1;
  off->mlen = 3;
  off->offset = 0x123;
  pav_vec4_insn *plain = tex(f, PAV_OPCODE_TEX, g(r++));
  plain->header_size = 1;
  plain->mlen = 3;
  if (d.ver >= 6)
    tex(f, PAV_OPCODE_TEX, g(r++), pav_imm_ud(1), pav_imm_ud(20))->header_size = 1;
  // Indices in registers, through a0.
  if (d.ver >= 6) {
    tex(f, PAV_OPCODE_TEX, g(r++), g_swz(5, PAV_SWIZZLE_XXXX, PAV_TYPE_UD));
    tex(f, PAV_OPCODE_TEX, g(r++), pav_imm_ud(3), g_swz(6, PAV_SWIZZLE_XXXX, PAV_TYPE_UD));
  }
  pav_vec4_insn *size = f.add(PAV_OPCODE_GET_BUFFER_SIZE, g(r++, PAV_TYPE_D), {bad_hw(), pav_imm_ud(4)});
  size->base_mrf = 2;
  size->mlen = 1;
  // Scratch at an immediate and at a register offset; a predicated write.
  f.add(PAV_OPCODE_GFX4_SCRATCH_READ, g(r++), {pav_imm_ud(100)})->base_mrf = 3;
  f.add(PAV_OPCODE_GFX4_SCRATCH_READ, g(r++), {g_swz(7, PAV_SWIZZLE_XXXX, PAV_TYPE_D)})->base_mrf = 3;
  pav_vec4_insn *w = f.add(PAV_OPCODE_GFX4_SCRATCH_WRITE, null_hw(), {g(8), pav_imm_ud(48)});
  w->base_mrf = 3;
  w->predicate = 1;
  // Constant buffers.
  f.add(PAV_OPCODE_PULL_CONSTANT_LOAD, g(r++), {pav_imm_ud(5), pav_imm_ud(64)})->base_mrf = 4;
  f.add(PAV_OPCODE_PULL_CONSTANT_LOAD, g(r++), {pav_imm_ud(5), g_swz(7, PAV_SWIZZLE_XXXX, PAV_TYPE_D)})->base_mrf = 4;
  pav_vec4_insn *ld = f.add(PAV_OPCODE_PULL_CONSTANT_LOAD_GFX7, g(r++), {pav_imm_ud(6), g(9, PAV_TYPE_UD)});
  ld->mlen = 1;
  if (d.ver >= 6) {
    pav_vec4_insn *ldr =
      f.add(PAV_OPCODE_PULL_CONSTANT_LOAD_GFX7, g(r++), {g_swz(5, PAV_SWIZZLE_XXXX, PAV_TYPE_UD), g(9, PAV_TYPE_UD)});
    ldr->mlen = 1;
  }
  if (d.ver >= 7) {
    // Data-port messages, a fence and a barrier.
    pav_vec4_insn *a = f.add(PAV_OPCODE_UNTYPED_ATOMIC, g(r++, PAV_TYPE_UD), {g(9, PAV_TYPE_UD), pav_imm_ud(7), pav_imm_ud(1)});
    a->mlen = 2;
    pav_vec4_insn *an = f.add(PAV_OPCODE_UNTYPED_ATOMIC, null_hw(PAV_TYPE_UD), {g(9, PAV_TYPE_UD), pav_imm_ud(7), pav_imm_ud(1)});
    an->mlen = 2;
    f.add(PAV_OPCODE_UNTYPED_SURFACE_READ, g(r++, PAV_TYPE_UD), {g(9, PAV_TYPE_UD), pav_imm_ud(7), pav_imm_ud(4)})->mlen = 1;
    f.add(PAV_OPCODE_UNTYPED_SURFACE_WRITE, null_hw(PAV_TYPE_UD), {g(9, PAV_TYPE_UD), pav_imm_ud(7), pav_imm_ud(2)})->mlen = 2;
    pav_vec4_insn *fence = f.add(PAV_OPCODE_MEMORY_FENCE, g(r++, PAV_TYPE_UD), {g(0, PAV_TYPE_UD)});
    fence->sfid = PAV_SFID_DATAPORT_DATA;
    f.add(PAV_OPCODE_BARRIER, null_hw(PAV_TYPE_UD), {g(9, PAV_TYPE_UD)});
  }
}

TEST(Vec4GenMessages, GoldenListings) {
  expect_golden_text(std::string(VEC4_GEN_GOLDEN_DIR) + "/vec4_gen_messages.txt",
                     listings_on_every_device(messages_family));
}

// ---- Sampler messages -------------------------------------------------------------------------

// Message type, lengths and return format of every texture opcode the generation has, plain and
// with a shadow comparison; SIMD4x2 throughout, one response register.
TEST(Vec4GenMessages, SamplerMessageTypesByGeneration) {
  no_compaction nc;
  for (const backend_device &dev : backend_devices()) {
    for (unsigned op : tex_ops) {
      for (bool shadow : {false, true}) {
        const int want = tex_type(dev.info, op, shadow);
        if (want < 0)
          continue;
        for (unsigned type : {PAV_TYPE_F, PAV_TYPE_D, PAV_TYPE_UD}) {
          vec4_gen_fixture f(dev.name);
          pav_vec4_insn *t = tex(f, op, g(10, type));
          t->shadow_compare = shadow;
          t->mlen = 3;
          f.emit();
          ASSERT_TRUE(f.sound()) << dev.name;
          const unsigned s = only_send(f);
          const uint32_t desc = f.field(s, PAV_F_SEND_DESC);
          const std::string what = std::string(dev.name) + " " + pav_opcode_name(&f.compiler->isa, op) +
                                   (shadow ? " shadow" : "") + " " + pav_reg_type_letters(type);
          EXPECT_EQ(f.field(s, PAV_F_SFID), unsigned(PAV_SFID_SAMPLER)) << what;
          EXPECT_EQ(desc_message_type(dev.info, desc), unsigned(want) & (dev.info.verx10 == 40 ? 3u : 0x1fu)) << what;
          EXPECT_EQ(desc_mlen(dev.info, desc), 3u) << what;
          EXPECT_EQ(desc_rlen(dev.info, desc), 1u) << what;
          EXPECT_EQ(desc & 0xff, 1u) << what;         // binding table
          EXPECT_EQ((desc >> 8) & 0xf, 2u) << what;   // sampler
          const unsigned format = op == PAV_OPCODE_TXS ? 2 : type == PAV_TYPE_D ? 3 : type == PAV_TYPE_UD ? 2 : 0;
          // Generation 4 holds the return format, 4.5 neither, the others the SIMD mode (SIMD4x2: 0).
          if (dev.info.verx10 != 45) {
            const unsigned mode_or_format =
              dev.info.verx10 == 40 ? (desc >> 12) & 3 : dev.info.ver <= 6 ? (desc >> 16) & 3 : (desc >> 17) & 3;
            EXPECT_EQ(mode_or_format, dev.info.verx10 == 40 ? format : 0u) << what;
          }
          if (dev.info.ver >= 8) {
            EXPECT_EQ(pav_insn_bits((const pav_native_insn *)(f.program + 16 * s), 126, 126), format & 1) << what;
          }
        }
      }
    }
  }
}

// The header: copied from g0 with NoMask from generation 6 or with a texel offset, dword 2
// holding the offset (always written in geometry and tessellation-control threads); before
// generation 6 without an offset no move at all, the SEND naming g0 for its implied move.
TEST(Vec4GenMessages, HeadersByStageAndOffset) {
  no_compaction nc;
  const struct {
    const char *device;
    zorn_shader_stage stage;
    uint32_t offset;
    unsigned moves;   // before the SEND
    bool dword2;      // a move into dword 2
    bool src_g0;      // the SEND's source is g0
  } cases[] = {
    {"gen70", ZORN_SHADER_VERTEX, 0, 1, false, false},     {"gen70", ZORN_SHADER_VERTEX, 0x45, 2, true, false},
    {"gen70", ZORN_SHADER_GEOMETRY, 0, 2, true, false},    {"gen75", ZORN_SHADER_TESS_CTRL, 0, 2, true, false},
    {"gen75", ZORN_SHADER_TESS_EVAL, 0, 1, false, false},  {"gen60", ZORN_SHADER_GEOMETRY, 0, 2, true, false},
    {"gen50", ZORN_SHADER_VERTEX, 0, 0, false, true},      {"gen50", ZORN_SHADER_VERTEX, 0x45, 2, true, false},
    {"gen40", ZORN_SHADER_GEOMETRY, 0, 0, false, true},    {"gen80", ZORN_SHADER_GEOMETRY, 0x45, 2, true, false},
  };
  for (const auto &c : cases) {
    vec4_gen_fixture f(c.device, c.stage);
    pav_vec4_insn *t = tex(f, PAV_OPCODE_TXF, g(10, PAV_TYPE_D));
    t->header_size = 1;
    t->offset = c.offset;
    f.emit();
    ASSERT_TRUE(f.sound()) << c.device;
    const std::string what = std::string(c.device) + " stage " + std::to_string(c.stage) + " offset " +
                             std::to_string(c.offset);
    const unsigned s = only_send(f);
    EXPECT_EQ(s, c.moves) << what;
    if (c.moves) {
      // m2 <- g0, eight channels, NoMask, align16.
      EXPECT_EQ(f.field(0, PAV_F_MASK_CONTROL), 1u) << what;
      EXPECT_EQ(f.field(0, PAV_F_ACCESS_MODE), unsigned(PAV_ALIGN_16)) << what;
      EXPECT_EQ(f.field(0, PAV_F_SRC0_REG_NR), 0u) << what;
    }
    if (c.dword2) {
      EXPECT_EQ(f.field(1, PAV_F_ACCESS_MODE), unsigned(PAV_ALIGN_1)) << what;
      EXPECT_EQ(f.field(1, PAV_F_DST_DA1_SUBREG), 8u) << what;
      EXPECT_EQ(f.field(1, PAV_F_IMM_UD), c.offset) << what;
    }
    EXPECT_EQ(f.field(s, PAV_F_SRC0_REG_FILE) == PAV_GENERAL_REGISTER_FILE && f.field(s, PAV_F_SRC0_REG_NR) == 0,
              c.src_g0)
      << what;
    EXPECT_EQ((f.field(s, PAV_F_SEND_DESC) >> 19) & 1, c.device[3] == '4' ? 0u : 1u) << what; // header bit
  }
}

// Samplers 16 and up: the descriptor holds the index mod 16, and the header's dword 3 is g0.3
// advanced by 16 samplers' state per step of 16 (every generation with a header, 7.0 included).
TEST(Vec4GenMessages, FarSamplersAdvanceTheStatePointer) {
  no_compaction nc;
  for (const char *dev : {"gen60", "gen70", "gen75", "gen80"}) {
    for (unsigned sampler : {20u, 37u}) {
      vec4_gen_fixture f(dev);
      tex(f, PAV_OPCODE_TEX, g(10), pav_imm_ud(1), pav_imm_ud(sampler))->header_size = 1;
      f.emit();
      ASSERT_TRUE(f.sound()) << dev;
      const unsigned s = only_send(f);
      ASSERT_EQ(s, 2u) << dev;
      EXPECT_EQ((f.field(s, PAV_F_SEND_DESC) >> 8) & 0xf, sampler % 16) << dev;
      EXPECT_EQ(f.field(1, PAV_F_OPCODE), pav_opcode_desc(&f.compiler->isa, PAV_OPCODE_ADD)->hw) << dev;
      EXPECT_EQ(f.field(1, PAV_F_DST_DA1_SUBREG), 12u) << dev;
      EXPECT_EQ(f.field(1, PAV_F_SRC0_DA1_SUBREG), 12u) << dev;
      EXPECT_EQ(f.field(1, PAV_F_IMM_UD), 256u * (sampler / 16)) << dev;
    }
  }
}

// Indices in registers: a0.0 <- ((sampler << 8) | surface) & 0xfff, the SEND's descriptor
// register; the register sampler of 7.5 and later also moves the header's state pointer.
TEST(Vec4GenMessages, IndicesInRegistersGoThroughTheAddressRegister) {
  const struct {
    const char *device;
    bool surface_reg, sampler_reg, header;
    const char *sequence;
  } cases[] = {
    {"gen70", true, false, false,
     "or(1)           a0<1>UD         g5.1<0,1,0>UD   0x00000200UD\n"
     "and(1)          a0<1>UD         a0<0,1,0>UD     0x00000fffUD\n"},
    {"gen70", false, true, false,
     "shl(1)          a0<1>UD         g6.1<0,1,0>UD   0x00000008UD\n"
     "or(1)           a0<1>UD         a0<0,1,0>UD     0x00000001UD\n"
     "and(1)          a0<1>UD         a0<0,1,0>UD     0x00000fffUD\n"},
    {"gen75", true, true, true,
     "and(1)          g114.3<1>UD     g6.1<0,1,0>UD   0x000000f0UD\n"
     "shl(1)          g114.3<1>UD     g114.3<0,1,0>UD 0x00000004UD\n"
     "add(1)          g114.3<1>UD     g0.3<0,1,0>UD   g114.3<0,1,0>UD\n"
     "shl(1)          a0<1>UD         g6.1<0,1,0>UD   0x00000008UD\n"
     "or(1)           a0<1>UD         a0<0,1,0>UD     g5.1<0,1,0>UD\n"
     "and(1)          a0<1>UD         a0<0,1,0>UD     0x00000fffUD\n"},
    // 7.0 leaves the state pointer of a register sampler alone (16 samplers a stage there).
    {"gen70", false, true, true,
     "mov(8)          g114<1>UD       g0<4>UD\n"
     "shl(1)          a0<1>UD         g6.1<0,1,0>UD   0x00000008UD\n"},
  };
  for (const auto &c : cases) {
    no_compaction nc;
    vec4_gen_fixture f(c.device);
    // The index is the y component of each register: the swizzle picks it.
    const unsigned yyyy = pav_swizzle4(1, 1, 1, 1);
    pav_vec4_insn *t = tex(f, PAV_OPCODE_TEX, g(10), c.surface_reg ? g_swz(5, yyyy, PAV_TYPE_UD) : pav_imm_ud(1),
                           c.sampler_reg ? g_swz(6, yyyy, PAV_TYPE_UD) : pav_imm_ud(2));
    t->header_size = c.header;
    f.emit();
    ASSERT_TRUE(f.sound()) << c.device;
    std::string listing;
    for (const std::string &line : {f.listing()}) {
      // Just the instruction and operands, without the state braces.
      std::istringstream in(line);
      std::string l;
      while (std::getline(in, l))
        if (l.size() > 1 && l[0] != ' ')
          listing += l.substr(0, l.find(" {")).erase(l.substr(0, l.find(" {")).find_last_not_of(' ') + 1) + "\n";
    }
    EXPECT_NE(listing.find(c.sequence), std::string::npos) << c.device << "\n" << listing;
    const unsigned s = only_send(f);
    EXPECT_EQ(f.field(s, PAV_F_SRC1_REG_FILE), unsigned(PAV_ARCHITECTURE_REGISTER_FILE)) << c.device;
    EXPECT_EQ(f.field(s, PAV_F_SRC1_REG_NR), unsigned(PAV_ARF_ADDRESS)) << c.device;
  }
}

// ---- Scratch and constant buffers ---------------------------------------------------------------

// The two dual-block offsets (bytes before generation 6, OWords from 6 on) and the header's
// dword 2, cleared after the header move in tessellation-control and geometry threads.
TEST(Vec4GenMessages, ScratchOffsetsAndHeader) {
  no_compaction nc;
  const struct {
    const char *device;
    zorn_shader_stage stage;
    uint32_t first, second;
    bool zero_dword2;
  } cases[] = {
    {"gen40", ZORN_SHADER_VERTEX, 100, 116, false},  {"gen50", ZORN_SHADER_VERTEX, 100, 116, false},
    {"gen60", ZORN_SHADER_VERTEX, 100, 101, false},  {"gen70", ZORN_SHADER_VERTEX, 100, 101, false},
    {"gen70", ZORN_SHADER_TESS_CTRL, 100, 101, true}, {"gen75", ZORN_SHADER_GEOMETRY, 100, 101, true},
    {"gen80", ZORN_SHADER_TESS_EVAL, 100, 101, false},
  };
  for (const auto &c : cases) {
    for (bool write : {false, true}) {
      vec4_gen_fixture f(c.device, c.stage);
      pav_vec4_insn *insn = write ? f.add(PAV_OPCODE_GFX4_SCRATCH_WRITE, null_hw(), {g(8), pav_imm_ud(100)})
                                  : f.add(PAV_OPCODE_GFX4_SCRATCH_READ, g(10), {pav_imm_ud(100)});
      insn->base_mrf = 3;
      f.emit();
      ASSERT_TRUE(f.sound()) << c.device;
      const std::string what = std::string(c.device) + (write ? " write" : " read");
      // From generation 6 the header is copied into m3 first.
      unsigned k = f.devinfo.ver >= 6 ? 1 : 0;
      if (c.zero_dword2) {
        EXPECT_EQ(f.field(k, PAV_F_DST_DA1_SUBREG), 8u) << what;
        EXPECT_EQ(f.field(k, PAV_F_IMM_UD), 0u) << what;
        k++;
      }
      EXPECT_EQ(f.field(k, PAV_F_IMM_UD), c.first) << what;
      EXPECT_EQ(f.field(k, PAV_F_DST_DA1_SUBREG), 0u) << what;
      EXPECT_EQ(f.field(k + 1, PAV_F_IMM_UD), c.second) << what;
      EXPECT_EQ(f.field(k + 1, PAV_F_DST_DA1_SUBREG), 16u) << what;
      const unsigned s = only_send(f);
      EXPECT_EQ(s, k + 2 + (write ? 1u : 0u)) << what;
      const uint32_t desc = f.field(s, PAV_F_SEND_DESC);
      EXPECT_EQ(desc & 0xff, f.devinfo.ver >= 8 ? 253u : 255u) << what;
      EXPECT_EQ(desc_mlen(f.devinfo, desc), write ? 3u : 2u) << what;
      EXPECT_EQ(desc_rlen(f.devinfo, desc), write && f.devinfo.ver >= 6 ? 0u : 1u) << what;
      const unsigned sfid = f.devinfo.ver >= 7 ? PAV_SFID_DATAPORT_DATA
                            : write || f.devinfo.ver == 6 ? PAV_SFID_DATAPORT_WRITE
                                                          : PAV_SFID_DATAPORT_READ;
      EXPECT_EQ(f.field(s, PAV_F_SFID), sfid) << what;
      if (f.devinfo.ver < 6) {
        EXPECT_EQ(f.field(s, PAV_F_BASE_MRF), 3u) << what;
      }
    }
  }
}

// A predicated scratch write writes its header, offsets and data whatever the predicate; only
// the SEND carries it.
TEST(Vec4GenMessages, PredicatedScratchWritePredicatesOnlyTheSend) {
  no_compaction nc;
  for (const char *dev : {"gen50", "gen70", "gen80"}) {
    vec4_gen_fixture f(dev);
    pav_vec4_insn *w = f.add(PAV_OPCODE_GFX4_SCRATCH_WRITE, null_hw(), {g(8), g_swz(7, PAV_SWIZZLE_XXXX, PAV_TYPE_D)});
    w->base_mrf = 3;
    w->predicate = kPredAny4h;
    w->predicate_inverse = 1;
    w->flag_subreg = 1;
    f.emit();
    ASSERT_TRUE(f.sound()) << dev;
    const unsigned s = only_send(f);
    ASSERT_EQ(s + 1, f.insn_count()) << dev;
    for (unsigned k = 0; k < s; k++)
      EXPECT_EQ(f.field(k, PAV_F_PRED_CONTROL), 0u) << dev << " " << k;
    EXPECT_EQ(f.field(s, PAV_F_PRED_CONTROL), kPredAny4h) << dev;
    EXPECT_EQ(f.field(s, PAV_F_PRED_INV), 1u) << dev;
    EXPECT_EQ(f.field(s, PAV_F_FLAG_SUBREG), 1u) << dev;
    // The data: m5 <- g8 as D, align16, the instruction's eight channels.
    EXPECT_EQ(f.field(s - 1, PAV_F_ACCESS_MODE), unsigned(PAV_ALIGN_16)) << dev;
    EXPECT_EQ(f.field(s - 1, PAV_F_SRC0_REG_NR), 8u) << dev;
  }
}

// The constant offset: bytes before generation 6, OWords (>> 4) from 6 on, an immediate moved as
// its value, a register shifted.
TEST(Vec4GenMessages, PullConstantOffsets) {
  no_compaction nc;
  const struct {
    const char *device;
    uint32_t want;
    unsigned bits;
  } cases[] = {{"gen40", 64, 0x1000}, {"gen50", 64, 0x1000}, {"gen60", 4, 0x4000}, {"gen70", 4, 0x8000}, {"gen75", 4, 0x8000}};
  for (const auto &c : cases) {
    vec4_gen_fixture f(c.device);
    f.add(PAV_OPCODE_PULL_CONSTANT_LOAD, g(10), {pav_imm_ud(5), pav_imm_ud(64)})->base_mrf = 4;
    f.add(PAV_OPCODE_PULL_CONSTANT_LOAD, g(11), {pav_imm_ud(5), g(7, PAV_TYPE_D)})->base_mrf = 4;
    f.emit();
    ASSERT_TRUE(f.sound()) << c.device;
    const std::vector<unsigned> s = sends_of(f);
    ASSERT_EQ(s.size(), 2u) << c.device;
    EXPECT_EQ(f.field(s[0] - 1, PAV_F_IMM_UD), c.want) << c.device;
    const unsigned second = f.field(s[1] - 1, PAV_F_OPCODE);
    EXPECT_EQ(second, pav_opcode_desc(&f.compiler->isa, f.devinfo.ver >= 6 ? PAV_OPCODE_SHR : PAV_OPCODE_MOV)->hw)
      << c.device;
    for (unsigned k : s) {
      const uint32_t desc = f.field(k, PAV_F_SEND_DESC);
      EXPECT_EQ(f.field(k, PAV_F_SFID), unsigned(PAV_SFID_DATAPORT_READ)) << c.device;
      EXPECT_EQ(desc & 0xff, 5u) << c.device;
      EXPECT_EQ(desc & 0xf000, c.bits & 0xf000) << c.device;
      EXPECT_EQ(desc_mlen(f.devinfo, desc), 2u) << c.device;
    }
  }
}

// ---- Data-port messages, fences and barriers ---------------------------------------------------

TEST(Vec4GenMessages, UntypedMessagesFencesAndBarriers) {
  no_compaction nc;
  for (const char *dev : {"gen70", "gen75", "gen80"}) {
    // An atomic whose destination is null asks for no answer (bit 5 of its message control).
    uint32_t answer[2] = {};
    for (bool null_dst : {false, true}) {
      vec4_gen_fixture f(dev);
      f.add(PAV_OPCODE_UNTYPED_ATOMIC, null_dst ? null_hw(PAV_TYPE_UD) : g(10, PAV_TYPE_UD),
            {g(9, PAV_TYPE_UD), pav_imm_ud(7), pav_imm_ud(3)})
        ->mlen = 2;
      f.emit();
      ASSERT_TRUE(f.sound()) << dev;
      const uint32_t desc = f.field(only_send(f), PAV_F_SEND_DESC);
      answer[null_dst] = (desc >> 13) & 1;
      EXPECT_EQ((desc >> 8) & 0xf, 3u) << dev; // the operation
      EXPECT_EQ(desc & 0xff, 7u) << dev;
    }
    EXPECT_EQ(answer[0], 1u) << dev;
    EXPECT_EQ(answer[1], 0u) << dev;
    // A fence carries the instruction's shared function and descriptor bits; a barrier waits.
    vec4_gen_fixture f(dev);
    pav_vec4_insn *fence = f.add(PAV_OPCODE_MEMORY_FENCE, g(11, PAV_TYPE_UD), {g(0, PAV_TYPE_UD)});
    fence->sfid = PAV_SFID_DATAPORT_DATA;
    fence->desc = 1u << 13;
    f.add(PAV_OPCODE_BARRIER, null_hw(PAV_TYPE_UD), {g(9, PAV_TYPE_UD)});
    f.emit();
    ASSERT_TRUE(f.sound()) << dev;
    const std::vector<unsigned> s = sends_of(f);
    ASSERT_EQ(s.size(), 2u) << dev;
    EXPECT_EQ(f.field(s[0], PAV_F_SFID), unsigned(PAV_SFID_DATAPORT_DATA)) << dev;
    EXPECT_EQ((f.field(s[0], PAV_F_SEND_DESC) >> 13) & 1, 1u) << dev;
    EXPECT_EQ(f.field(s[1], PAV_F_SFID), unsigned(PAV_SFID_MESSAGE_GATEWAY)) << dev;
    ASSERT_EQ(f.insn_count(), s[1] + 2) << dev;
    EXPECT_EQ(f.field(s[1] + 1, PAV_F_OPCODE), pav_opcode_desc(&f.compiler->isa, PAV_OPCODE_WAIT)->hw) << dev;
  }
}

// ---- Statistics ----------------------------------------------------------------------------------

// Two scratch writes, one read and a loop: 2 spills, 1 fill, 1 loop; scratch messages are not
// counted as sends, a texture message is.
TEST(Vec4GenMessages, ScratchMessagesCountAsSpillsAndFills) {
  vec4_gen_fixture f("gen70");
  f.compiler->shader_debug_log = capture_log;
  f.request.log_data = &captured_log;
  pav_compile_stats st = {};
  f.request.stats = &st;
  f.add(PAV_OPCODE_GFX4_SCRATCH_WRITE, null_hw(), {g(8), pav_imm_ud(0)})->base_mrf = 3;
  f.add(PAV_OPCODE_GFX4_SCRATCH_WRITE, null_hw(), {g(9), pav_imm_ud(1)})->base_mrf = 3;
  f.add(PAV_OPCODE_DO, bad_hw());
  f.add(PAV_OPCODE_GFX4_SCRATCH_READ, g(10), {pav_imm_ud(0)})->base_mrf = 3;
  tex(f, PAV_OPCODE_TEX, g(11));
  f.add(PAV_OPCODE_CMP, null_hw(), {g(10), pav_imm_f(0.5f)})->cond_mod = PAV_CONDITIONAL_L;
  f.add(PAV_OPCODE_WHILE, bad_hw())->predicate = 1;
  captured_log.clear();
  testing::internal::CaptureStderr();
  f.emit(true);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(f.sound());
  EXPECT_EQ(st.spills, 2u);
  EXPECT_EQ(st.fills, 1u);
  EXPECT_EQ(st.loops, 1u);
  EXPECT_EQ(st.sends, 1u);
  // Write: 1 + 2 + 1 moves and the SEND each; read: 1 + 2 and the SEND; tex, cmp, while (no DO
  // from generation 6).
  EXPECT_EQ(st.instructions, 17u);
  EXPECT_NE(err.find("VS vec4 shader: 17 instructions. 1 loops. 1234 cycles. 2:1 spills:fills, 1 sends."), std::string::npos)
    << err;
  EXPECT_EQ(captured_log.rfind("VS vec4 shader: 17 inst, 1 loops, 1234 cycles, 2:1 spills:fills, 1 sends,", 0), 0u)
    << captured_log;
}

// ---- Internal errors ------------------------------------------------------------------------------

using Vec4GenMessagesDeathTest = testing::Test;

TEST(Vec4GenMessagesDeathTest, WhatTheVisitorMustNotAsk) {
  expect_internal_errors({
    {"gen40", [](vec4_gen_fixture &f) { tex(f, PAV_OPCODE_TXF_CMS, g(10)); },
     "the texture opcode \"txf_cms\", which the generation's sampler lacks on generation 4.0"},
    {"gen45", [](vec4_gen_fixture &f) { tex(f, PAV_OPCODE_TG4, g(10)); },
     "the texture opcode \"tg4\", which the generation's sampler lacks on generation 4.5"},
    {"gen60", [](vec4_gen_fixture &f) { tex(f, PAV_OPCODE_TXD, g(10))->shadow_compare = 1; },
     "the sampler message 20 of \"txd\", which the generation's descriptor cannot hold on generation 6.0"},
    {"gen70", [](vec4_gen_fixture &f) { tex(f, PAV_OPCODE_TEX, g(10), pav_imm_ud(1), pav_imm_ud(20)); },
     "\"tex\" with sampler 20 and no header to reach it on generation 7.0"},
    {"gen50", [](vec4_gen_fixture &f) { tex(f, PAV_OPCODE_TEX, g(10), pav_imm_ud(1), pav_imm_ud(17))->header_size = 1; },
     "\"tex\" with sampler 17 and no header to reach it on generation 5.0"},
    {"gen70", [](vec4_gen_fixture &f) { tex(f, PAV_OPCODE_TEX, g(10))->base_mrf = -1; },
     "\"tex\" without a message register on generation 7.0"},
    {"gen70", [](vec4_gen_fixture &f) { f.add(PAV_OPCODE_PULL_CONSTANT_LOAD, g(10), {g(2, PAV_TYPE_UD), pav_imm_ud(0)})->base_mrf = 4; },
     "\"pull_constant_load\" with the surface index in a register on generation 7.0"},
    {"gen75", [](vec4_gen_fixture &f) { f.add(PAV_OPCODE_UNTYPED_ATOMIC, g(10), {g(9), pav_imm_ud(7), g(3)})->mlen = 2; },
     "\"untyped_atomic\" with the atomic operation in a register on generation 7.5"},
    {"gen60", [](vec4_gen_fixture &f) { f.add(PAV_OPCODE_UNTYPED_SURFACE_READ, g(10), {g(9), pav_imm_ud(7), pav_imm_ud(1)}); },
     "\"untyped_surface_read\", which needs generation 7 on generation 6.0"},
    {"gen60", [](vec4_gen_fixture &f) { f.add(PAV_OPCODE_BARRIER, null_hw(), {g(9)}); },
     "\"barrier\", which needs generation 7 on generation 6.0"},
  });
}

} // namespace
