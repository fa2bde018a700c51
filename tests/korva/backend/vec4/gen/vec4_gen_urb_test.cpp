// The vec4 generator's URB and thread-control sequences: golden listings on generations 4 to 8,
// the URB-write descriptors and thread ends, the allocating write, the URB messages built by
// hand, the tessellation header arithmetic by platform, the generation-6 geometry messages, and
// the two payload helpers run on korva-sim's execution unit against a bit model of what they
// compute, over every mask word and every flag value.
#include <cstring>
#include <functional>
#include <sstream>

#include "gen_output_kit.h"
#include "golden_text.h"
#include "korva/backend/isa/pav_eu_send.h"
#include "korva/sim/eu/eu.h"
#include "vec4_gen_fixture.h"

#ifndef VEC4_GEN_GOLDEN_DIR
#error "VEC4_GEN_GOLDEN_DIR names the folder of the goldens"
#endif

namespace {

unsigned hw_of(vec4_gen_fixture &f, unsigned op) { return pav_opcode_desc(&f.compiler->isa, int(op))->hw; }

pav_tcs_program_info &tcs_info(vec4_gen_fixture &f) { return *reinterpret_cast<pav_tcs_program_info *>(f.prog_data); }

pav_vec4_insn *message(vec4_gen_fixture &f, unsigned op, pav_hw_reg dst, std::initializer_list<pav_hw_reg> srcs,
                       unsigned mrf, unsigned mlen) {
  pav_vec4_insn *i = f.add(op, dst, srcs);
  i->base_mrf = int8_t(mrf);
  i->mlen = uint8_t(mlen);
  return i;
}

// The URB fields of a descriptor: opcode, global offset, swizzle, complete, per-slot offset.
struct urb_desc {
  unsigned opcode, offset, swizzle, complete, per_slot;
};
urb_desc urb_fields_of(const korva_device_info &d, uint32_t desc) {
  if (d.ver >= 8)
    return {desc & 0xf, (desc >> 4) & 0x7ff, (desc >> 15) & 1, 0, (desc >> 17) & 1};
  return {desc & 7, (desc >> 3) & 0x7ff, (desc >> 14) & 1, (desc >> 15) & 1, (desc >> 16) & 1};
}

// ---- Golden listings ---------------------------------------------------------------------------

void urb_family(vec4_gen_fixture &f) {
  const korva_device_info &d = f.devinfo;
  message(f, PAV_OPCODE_VS_URB_WRITE, null_hw(), {}, 1, 5)->offset = 3;
  message(f, PAV_OPCODE_VS_URB_WRITE, null_hw(), {}, 1, 3)->urb_write_flags =
    PAV_URB_WRITE_COMPLETE | PAV_URB_WRITE_EOT | PAV_URB_WRITE_USE_CHANNEL_MASKS;
  message(f, PAV_OPCODE_GS_URB_WRITE, null_hw(), {}, 2, 3)->urb_write_flags = PAV_URB_WRITE_PER_SLOT_OFFSET;
  message(f, PAV_OPCODE_GS_URB_WRITE_ALLOCATE, g(10, PAV_TYPE_UD), {g(11, PAV_TYPE_UD)}, 2, 3)->offset = 1;
  pav_vec4_insn *end = message(f, PAV_OPCODE_GS_THREAD_END, null_hw(), {}, 2, 1);
  end->urb_write_flags = PAV_URB_WRITE_USE_CHANNEL_MASKS;
  end->offset = 9;
  // Header arithmetic of the geometry visitor.
  if (d.ver != 6)
    f.add(PAV_OPCODE_SET_WRITE_OFFSET, g(12, PAV_TYPE_UD), {g(13, PAV_TYPE_UD), pav_imm_uw(16)});
  f.add(PAV_OPCODE_SET_WRITE_OFFSET, g(12, PAV_TYPE_UD), {g(13, PAV_TYPE_UD), pav_scalar(g(14, PAV_TYPE_UD))});
  f.add(PAV_OPCODE_SET_VERTEX_COUNT, g(12, PAV_TYPE_UD), {g(14, PAV_TYPE_UD)});
  f.add(PAV_OPCODE_SET_DWORD_2, g(12, PAV_TYPE_UD), {g(15, PAV_TYPE_UD)});
  f.add(PAV_OPCODE_PREPARE_CHANNEL_MASKS, g(12, PAV_TYPE_UD));
  f.add(PAV_OPCODE_SET_CHANNEL_MASKS, g(12, PAV_TYPE_UD), {g(16, PAV_TYPE_UD)});
  f.add(PAV_OPCODE_GET_INSTANCE_ID, g(17, PAV_TYPE_UD));
  f.add(PAV_OPCODE_SET_PRIMITIVE_ID, g(18, PAV_TYPE_UD));
  if (d.ver == 6) {
    message(f, PAV_OPCODE_FF_SYNC, g(19, PAV_TYPE_UD), {g(20, PAV_TYPE_UD), g(21, PAV_TYPE_UD)}, 1, 1);
    for (bool final : {false, true}) {
      pav_vec4_insn *svb = f.add(PAV_OPCODE_GS_SVB_WRITE, g(22, PAV_TYPE_UD), {g(23, PAV_TYPE_UD), g(24, PAV_TYPE_UD)});
      svb->sol_binding = 5;
      svb->sol_final_write = final;
    }
    f.add(PAV_OPCODE_GS_SVB_SET_DST_INDEX, g(22, PAV_TYPE_UD), {g(25, PAV_TYPE_UD)})->sol_vertex = 2;
    f.add(PAV_OPCODE_GS_FF_SYNC_SET_PRIMITIVES, g(26, PAV_TYPE_UD),
          {g(27, PAV_TYPE_UD), g(28, PAV_TYPE_UD), g(29, PAV_TYPE_UD)});
  }
  if (d.ver >= 7) {
    // Tessellation: URB messages built by hand, headers and the thread end.
    f.add(PAV_OPCODE_URB_READ, g(30), {g(31, PAV_TYPE_UD)})->offset = 4;
    message(f, PAV_OPCODE_TCS_URB_WRITE, null_hw(), {g(32, PAV_TYPE_UD)}, 0, 3)->offset = 2;
    f.add(PAV_OPCODE_TCS_RELEASE_INPUT, g(33, PAV_TYPE_UD), {pav_imm_ud(11), pav_imm_ud(0)});
    f.add(PAV_OPCODE_TCS_RELEASE_INPUT, g(33, PAV_TYPE_UD), {pav_imm_ud(7), pav_imm_ud(1)});
    f.add(PAV_OPCODE_TCS_GET_INSTANCE_ID, g(34, PAV_TYPE_UD));
    f.add(PAV_OPCODE_TCS_SET_INPUT_URB_OFFSETS, g(35, PAV_TYPE_UD), {pav_imm_ud(3), g(36, PAV_TYPE_UD)});
    f.add(PAV_OPCODE_TCS_SET_INPUT_URB_OFFSETS, g(35, PAV_TYPE_UD), {g(37, PAV_TYPE_UD), null_hw(PAV_TYPE_UD)});
    f.add(PAV_OPCODE_TCS_SET_OUTPUT_URB_OFFSETS, g(38, PAV_TYPE_UD), {pav_imm_ud(0x5), pav_imm_ud(6)});
    f.add(PAV_OPCODE_TCS_GET_PRIMITIVE_ID, g(39, PAV_TYPE_UD));
    tcs_info(f).instances = 3;
    f.add(PAV_OPCODE_TCS_CREATE_BARRIER_HEADER, g(40, PAV_TYPE_UD));
    f.add(PAV_OPCODE_TES_GET_PRIMITIVE_ID, g(41, PAV_TYPE_D));
    f.add(PAV_OPCODE_TES_CREATE_INPUT_READ_HEADER, g(42, PAV_TYPE_UD));
    f.add(PAV_OPCODE_TES_ADD_INDIRECT_URB_OFFSET, g(43, PAV_TYPE_UD), {g(42, PAV_TYPE_UD), g(44, PAV_TYPE_UD)});
    message(f, PAV_OPCODE_TCS_THREAD_END, null_hw(), {}, 1, 2);
  }
  // Payload helpers.
  f.add(PAV_OPCODE_UNPACK_FLAGS_SIMD4X2, g(45, PAV_TYPE_UD));
  f.info().range_check_push_regs = 1ull << 0 | 1ull << 2 | 1ull << 17;
  f.info().dispatch_grf_start_reg = 2;
  f.add(PAV_OPCODE_ZERO_OOB_PUSH_REGS, g(46, PAV_TYPE_UD), {g_swz(1, pav_swizzle4(2, 3, 2, 3), PAV_TYPE_UD)});
}

TEST(Vec4GenUrb, GoldenListings) {
  expect_golden_text(std::string(VEC4_GEN_GOLDEN_DIR) + "/vec4_gen_urb.txt",
                     listings_on_every_device(urb_family, ZORN_SHADER_TESS_CTRL));
}

// ---- URB writes and thread ends ------------------------------------------------------------------

// The URB write's flags as its descriptor holds them, the global offset, interleaved swizzle, and
// on generation 7 and later the channel-mask write before the SEND unless the flags ask for the
// header's own masks.
TEST(Vec4GenUrb, UrbWritesAndThreadEnds) {
  no_compaction nc;
  const struct {
    unsigned op;
    uint32_t flags, offset;
    uint32_t want_flags, want_offset; // what the message carries
    unsigned rlen;
  } cases[] = {
    {PAV_OPCODE_VS_URB_WRITE, PAV_URB_WRITE_COMPLETE, 3, PAV_URB_WRITE_COMPLETE, 3, 0},
    {PAV_OPCODE_VS_URB_WRITE, PAV_URB_WRITE_EOT | PAV_URB_WRITE_USE_CHANNEL_MASKS, 0,
     PAV_URB_WRITE_EOT | PAV_URB_WRITE_USE_CHANNEL_MASKS, 0, 0},
    {PAV_OPCODE_GS_URB_WRITE, PAV_URB_WRITE_PER_SLOT_OFFSET, 5, PAV_URB_WRITE_PER_SLOT_OFFSET, 5, 0},
    // The thread end adds end of thread and writes at offset 0 whatever the instruction's.
    {PAV_OPCODE_GS_THREAD_END, PAV_URB_WRITE_USE_CHANNEL_MASKS, 9,
     PAV_URB_WRITE_USE_CHANNEL_MASKS | PAV_URB_WRITE_EOT, 0, 0},
    {PAV_OPCODE_GS_THREAD_END, PAV_URB_WRITE_COMPLETE, 2, PAV_URB_WRITE_COMPLETE | PAV_URB_WRITE_EOT, 0, 0},
    // The allocating write takes allocate and complete, and one register of answer.
    {PAV_OPCODE_GS_URB_WRITE_ALLOCATE, 0, 4, PAV_URB_WRITE_ALLOCATE | PAV_URB_WRITE_COMPLETE, 4, 1},
  };
  for (const char *dev : {"gen60", "gen70", "gen75", "gen80"}) {
    for (const auto &c : cases) {
      vec4_gen_fixture f(dev);
      pav_vec4_insn *w = message(f, c.op, c.op == PAV_OPCODE_GS_URB_WRITE_ALLOCATE ? g(10, PAV_TYPE_UD) : null_hw(),
                                 {g(11, PAV_TYPE_UD)}, 2, 3);
      w->urb_write_flags = c.flags;
      w->offset = c.offset;
      f.emit();
      ASSERT_TRUE(f.sound()) << dev;
      const std::string what = std::string(dev) + " " + pav_opcode_name(&f.compiler->isa, c.op) + " flags " +
                               std::to_string(c.flags);
      const unsigned s = only_send(f);
      const uint32_t desc = f.field(s, PAV_F_SEND_DESC);
      EXPECT_EQ(f.field(s, PAV_F_SFID), unsigned(PAV_SFID_URB)) << what;
      EXPECT_EQ(f.field(s, PAV_F_EOT), (c.want_flags & PAV_URB_WRITE_EOT) ? 1u : 0u) << what;
      EXPECT_EQ((desc >> 20) & 0x1f, c.rlen) << what;
      const bool own_masks = (c.want_flags & PAV_URB_WRITE_USE_CHANNEL_MASKS) != 0;
      if (f.devinfo.ver >= 7) {
        const urb_desc u = urb_fields_of(f.devinfo, desc);
        EXPECT_EQ(u.offset, c.want_offset) << what;
        EXPECT_EQ(u.swizzle, 1u) << what;
        EXPECT_EQ(u.per_slot, (c.want_flags & PAV_URB_WRITE_PER_SLOT_OFFSET) ? 1u : 0u) << what;
        if (f.devinfo.ver == 7) {
          EXPECT_EQ(u.complete, (c.want_flags & PAV_URB_WRITE_COMPLETE) ? 1u : 0u) << what;
        }
        // The channel masks of g0 into the header's dword 5 just before the SEND.
        const bool masks_written =
          s > 0 && f.field(s - 1, PAV_F_OPCODE) == hw_of(f, PAV_OPCODE_OR) && f.field(s - 1, PAV_F_DST_DA1_SUBREG) == 20;
        EXPECT_EQ(masks_written, !own_masks) << what;
      } else {
        EXPECT_EQ((desc >> 4) & 0x3f, c.want_offset) << what;
        EXPECT_EQ((desc >> 13) & 1, (c.want_flags & PAV_URB_WRITE_ALLOCATE) ? 1u : 0u) << what;
        EXPECT_EQ((desc >> 15) & 1, (c.want_flags & PAV_URB_WRITE_COMPLETE) ? 1u : 0u) << what;
      }
      if (c.op == PAV_OPCODE_GS_URB_WRITE_ALLOCATE) {
        // The answer goes to src0; its dword 0, the new handle, then into dst.0, one channel.
        EXPECT_EQ(f.field(s, PAV_F_DST_REG_NR), 11u) << what;
        ASSERT_EQ(f.insn_count(), s + 2) << what;
        EXPECT_EQ(f.field(s + 1, PAV_F_DST_REG_NR), 10u) << what;
        EXPECT_EQ(f.field(s + 1, PAV_F_SRC0_REG_NR), 11u) << what;
        EXPECT_EQ(f.field(s + 1, PAV_F_EXEC_SIZE), 0u) << what;
        EXPECT_EQ(f.field(s + 1, PAV_F_MASK_CONTROL), 1u) << what;
      }
    }
  }
}

// The tessellation-control thread's end: a header writing no channel (masks 0x100 in dword 5,
// the thread's handle from g0.0), an empty second register, then an OWord write with the
// header's own masks that ends the thread, at offset 0 without swizzle.
TEST(Vec4GenUrb, TessellationControlThreadEnd) {
  no_compaction nc;
  for (const char *dev : {"gen70", "gen75", "gen80"}) {
    vec4_gen_fixture f(dev, ZORN_SHADER_TESS_CTRL);
    message(f, PAV_OPCODE_TCS_THREAD_END, null_hw(), {}, 1, 2)->offset = 7;
    f.emit();
    ASSERT_TRUE(f.sound()) << dev;
    ASSERT_EQ(only_send(f), 4u) << dev;
    const unsigned m1 = 113; // m1 from generation 7 on
    const struct {
      unsigned nr, subnr, exec;
      bool imm;
      uint32_t value;
    } moves[] = {{m1, 0, 3, true, 0}, {m1, 20, 0, true, 0x100}, {m1, 0, 0, false, 0}, {m1 + 1, 0, 3, true, 0}};
    for (unsigned k = 0; k < 4; k++) {
      EXPECT_EQ(f.field(k, PAV_F_DST_REG_NR), moves[k].nr) << dev << " " << k;
      EXPECT_EQ(f.field(k, PAV_F_DST_DA1_SUBREG), moves[k].subnr) << dev << " " << k;
      EXPECT_EQ(f.field(k, PAV_F_EXEC_SIZE), moves[k].exec) << dev << " " << k;
      EXPECT_EQ(f.field(k, PAV_F_MASK_CONTROL), 1u) << dev << " " << k;
      if (moves[k].imm) {
        EXPECT_EQ(f.field(k, PAV_F_IMM_UD), moves[k].value) << dev << " " << k;
      }
    }
    const uint32_t desc = f.field(4, PAV_F_SEND_DESC);
    const urb_desc u = urb_fields_of(f.devinfo, desc);
    EXPECT_EQ(u.opcode, 1u) << dev; // OWord write
    EXPECT_EQ(u.offset, 0u) << dev;
    EXPECT_EQ(u.swizzle, 0u) << dev;
    EXPECT_EQ((desc >> 25) & 0xf, 2u) << dev;
    EXPECT_EQ(f.field(4, PAV_F_EOT), 1u) << dev;
  }
}

// The URB messages built by hand: reads and writes with per-slot offsets, interleaved; the
// release of input vertices, its handles from the payload (vertex 11: g2 dwords 3 and 4), paired
// (interleaved) or single, complete on generation 7.
TEST(Vec4GenUrb, HandBuiltUrbMessages) {
  no_compaction nc;
  for (const char *dev : {"gen70", "gen75", "gen80"}) {
    const korva_device_info &d = backend_device_named(dev);
    {
      vec4_gen_fixture f(dev, ZORN_SHADER_TESS_CTRL);
      f.add(PAV_OPCODE_URB_READ, g(30), {g(31, PAV_TYPE_UD)})->offset = 4;
      message(f, PAV_OPCODE_TCS_URB_WRITE, null_hw(), {g(32, PAV_TYPE_UD)}, 0, 3)->offset = 2;
      f.emit();
      ASSERT_TRUE(f.sound()) << dev;
      const struct {
        unsigned opcode, offset, src, mlen, rlen;
      } want[] = {{3, 4, 31, 1, 1}, {1, 2, 32, 3, 0}};
      for (unsigned k = 0; k < 2; k++) {
        const uint32_t desc = f.field(k, PAV_F_SEND_DESC);
        const urb_desc u = urb_fields_of(d, desc);
        EXPECT_EQ(u.opcode, want[k].opcode) << dev << " " << k;
        EXPECT_EQ(u.offset, want[k].offset) << dev << " " << k;
        EXPECT_EQ(u.swizzle, 1u) << dev << " " << k;
        EXPECT_EQ(u.per_slot, 1u) << dev << " " << k;
        EXPECT_EQ(u.complete, 0u) << dev << " " << k;
        EXPECT_EQ((desc >> 25) & 0xf, want[k].mlen) << dev << " " << k;
        EXPECT_EQ((desc >> 20) & 0x1f, want[k].rlen) << dev << " " << k;
        EXPECT_EQ((desc >> 19) & 1, 1u) << dev << " " << k;
        EXPECT_EQ(f.field(k, PAV_F_SRC0_REG_NR), want[k].src) << dev << " " << k;
        EXPECT_EQ(f.field(k, PAV_F_SFID), unsigned(PAV_SFID_URB)) << dev << " " << k;
      }
    }
    const struct {
      uint32_t vertex, single;
      unsigned handle_nr, handle_subnr;
    } releases[] = {{11, 0, 2, 12}, {11, 1, 2, 12}, {0, 0, 1, 0}, {7, 0, 1, 28}};
    for (const auto &r : releases) {
      vec4_gen_fixture f(dev, ZORN_SHADER_TESS_CTRL);
      f.add(PAV_OPCODE_TCS_RELEASE_INPUT, g(33, PAV_TYPE_UD), {pav_imm_ud(r.vertex), pav_imm_ud(r.single)});
      f.emit();
      ASSERT_TRUE(f.sound()) << dev;
      const std::string what = std::string(dev) + " vertex " + std::to_string(r.vertex);
      // g33 <- 0; then the handles of vertices v and v + 1 into dwords 0 and 1.
      EXPECT_EQ(f.field(0, PAV_F_IMM_UD), 0u) << what;
      EXPECT_EQ(f.field(1, PAV_F_SRC0_REG_NR), r.handle_nr) << what;
      EXPECT_EQ(f.field(1, PAV_F_SRC0_DA1_SUBREG), r.handle_subnr) << what;
      const unsigned s = only_send(f);
      if (r.vertex % 8 != 7) {
        EXPECT_EQ(s, 2u) << what;
        EXPECT_EQ(f.field(1, PAV_F_EXEC_SIZE), 1u) << what; // two channels
      } else {
        // The pair spans g1.7 and g2.0: one move each.
        EXPECT_EQ(s, 3u) << what;
        EXPECT_EQ(f.field(2, PAV_F_SRC0_REG_NR), 2u) << what;
        EXPECT_EQ(f.field(2, PAV_F_SRC0_DA1_SUBREG), 0u) << what;
        EXPECT_EQ(f.field(2, PAV_F_DST_DA1_SUBREG), 4u) << what;
      }
      const uint32_t desc = f.field(s, PAV_F_SEND_DESC);
      EXPECT_EQ(f.field(s, PAV_F_SRC0_REG_NR), 33u) << what;
      EXPECT_EQ(f.field(s, PAV_F_DST_REG_FILE), unsigned(PAV_ARCHITECTURE_REGISTER_FILE)) << what;
      EXPECT_EQ((desc >> 25) & 0xf, 1u) << what;
      EXPECT_EQ((desc >> 20) & 0x1f, 0u) << what;
      const urb_desc u = urb_fields_of(d, desc);
      EXPECT_EQ(u.swizzle, r.single ? 0u : 1u) << what;
      EXPECT_EQ(u.complete, d.ver == 7 ? 1u : 0u) << what;
      if (d.ver >= 8 && r.single) {
        EXPECT_EQ(desc & 0x7ffff, 3u) << what; // just the opcode
      }
    }
  }
}

// ---- Tessellation headers, run --------------------------------------------------------------------

// A program run on one korva-sim thread of eight channels, with the end-of-thread message
// appended; messages other than the end fail.
struct eu_runner {
  ksim_eu_device dev;
  std::vector<uint8_t> code;
  ksim_eu_program prog;
  ksim_eu_thread t;

  explicit eu_runner(vec4_gen_fixture &f) {
    ksim_eu_device_init(&dev, f.devinfo.verx10, f.devinfo.platform);
    code.assign(f.program, f.program + f.code_end);
    void *mem = memctx_create(nullptr);
    pav_eu_codegen p;
    pav_eu_codegen_init(&dev.isa, &p, mem);
    pav_eu_default_mask_control(&p, 1);
    pav_eu_emit_send_indirect(&p, PAV_SFID_THREAD_SPAWNER, pav_retype(pav_null_reg(), PAV_TYPE_UW),
                              pav_retype(pav_vec8_grf(127, 0), PAV_TYPE_UD), pav_imm_ud(0),
                              pav_message_desc(&dev.info, 1, 0, false), true);
    code.insert(code.end(), (const uint8_t *)p.store, (const uint8_t *)p.store + p.next_insn_offset);
    memctx_free(mem);
    prog.fetch = [](void *user, uint32_t offset, void *out, uint32_t bytes) {
      const std::vector<uint8_t> &c = *static_cast<const std::vector<uint8_t> *>(user);
      if (uint64_t(offset) + bytes > c.size())
        return false;
      memcpy(out, c.data() + offset, bytes);
      return true;
    };
    prog.user = &code;
  }
  void reset() { ksim_eu_thread_init(&t, 8, 0xff); }
  // Runs from the start; the error, empty when the thread ended.
  std::string run() {
    ksim_eu_message_ops ops;
    ops.user = nullptr;
    ops.send = [](void *, ksim_eu_thread *, const ksim_eu_insn &, uint32_t, uint32_t, std::string *error) {
      *error = "a message the test does not answer";
      return false;
    };
    uint64_t budget = 100000;
    std::string error;
    const ksim_eu_result r = ksim_eu_run(dev, &prog, &t, ops, &budget, &error);
    return r == ksim_eu_result::ended ? "" : error.empty() ? "the thread did not end" : error;
  }
  uint32_t ud(unsigned reg, unsigned dword) const {
    uint32_t v;
    memcpy(&v, t.grf + reg * 32 + dword * 4, 4);
    return v;
  }
  void set_ud(unsigned reg, unsigned dword, uint32_t v) { memcpy(t.grf + reg * 32 + dword * 4, &v, 4); }
};

// The instance numbers from g0.2 (bits 16-22 on Mossgate, 17-23 on Tarnfell): 2i and 2i + 1 for
// the two halves; the barrier header: the barrier id (bits 12-15 there, 13-16 here) in bits 24-27,
// the thread count from bit 9 and the enable bit 15 (3 threads: 0x8600).
TEST(Vec4GenUrb, InstanceIdsAndBarrierHeaderByPlatform) {
  const struct {
    const char *device;
    unsigned instance_shift, barrier_shift;
  } cases[] = {{"gen70", 16, 12}, {"gen75", 17, 13}};
  for (const auto &c : cases) {
    vec4_gen_fixture f(c.device, ZORN_SHADER_TESS_CTRL);
    f.add(PAV_OPCODE_TCS_GET_INSTANCE_ID, g(34, PAV_TYPE_UD));
    tcs_info(f).instances = 3;
    f.add(PAV_OPCODE_TCS_CREATE_BARRIER_HEADER, g(40, PAV_TYPE_UD));
    f.emit();
    ASSERT_TRUE(f.sound()) << c.device;
    eu_runner eu(f);
    for (uint32_t i = 0; i < 128; i++) {
      const uint32_t id = i % 16;
      eu.reset();
      // Neighbouring fields set, so that a wrong mask shows.
      eu.set_ud(0, 2, i << c.instance_shift | id << c.barrier_shift | ~(0x7fu << c.instance_shift | 0xfu << c.barrier_shift));
      ASSERT_EQ(eu.run(), "") << c.device;
      ASSERT_EQ(eu.ud(34, 0), 2 * i) << c.device << " instance " << i;
      ASSERT_EQ(eu.ud(34, 4), 2 * i + 1) << c.device << " instance " << i;
      ASSERT_EQ(eu.ud(40, 2), id << 24 | 0x8600u) << c.device << " barrier " << id;
      for (unsigned k : {0u, 1u, 3u, 4u, 5u, 6u, 7u})
        ASSERT_EQ(eu.ud(40, k), 0u) << c.device << " dword " << k;
    }
  }
}

// "set_write_offset" puts each half's vertex times the stride into dwords 3 and 4 of the header,
// from a register of vertex counts (dwords 0 and 4) or from an immediate count that copy
// propagation handed on (a constant vertex index), which no multiply can take beside an immediate
// stride: the header then holds the product itself.
TEST(Vec4GenUrb, WriteOffsetsOfRegisterAndImmediateVertexCounts) {
  for (const char *dev : {"gen70", "gen75", "gen80"}) {
    for (bool immediate : {false, true}) {
      SCOPED_TRACE(std::string(dev) + (immediate ? " immediate" : " register"));
      vec4_gen_fixture f(dev, ZORN_SHADER_GEOMETRY);
      f.add(PAV_OPCODE_SET_WRITE_OFFSET, g(12, PAV_TYPE_UD),
            {immediate ? pav_imm_ud(6) : g(13, PAV_TYPE_UD), pav_imm_uw(3)});
      f.emit();
      ASSERT_TRUE(f.sound());
      eu_runner eu(f);
      eu.reset();
      for (unsigned k = 0; k < 8; k++)
        eu.set_ud(12, k, 0x55555555u);
      eu.set_ud(13, 0, 5);
      eu.set_ud(13, 4, 7);
      ASSERT_EQ(eu.run(), "");
      EXPECT_EQ(eu.ud(12, 3), immediate ? 18u : 15u);
      EXPECT_EQ(eu.ud(12, 4), immediate ? 18u : 21u);
      for (unsigned k : {0u, 1u, 2u, 5u, 6u, 7u})
        EXPECT_EQ(eu.ud(12, k), 0x55555555u) << "dword " << k;
    }
  }
}

// ---- Payload helpers, run -------------------------------------------------------------------------

// "zero_oob_push_regs" against a bit model: a pushed register i whose bit is set in the
// program's range-check mask keeps its value when bit i mod 16 of mask word i / 16 is set and is
// cleared otherwise; every other register keeps its value. Every 16-bit mask word for a group of
// sixteen checked registers on 7.5; on 7.0, 7.5 and 8 sparser masks over every group, each group
// seeing another word, at a stride of words.
TEST(Vec4GenUrb, ZeroOutOfBoundsPushRegistersOverEveryMaskWord) {
  constexpr unsigned kPushStart = 2, kMaskReg = 1, kTemp = 70;
  const struct {
    const char *device;
    uint64_t checked;
    uint32_t step; // mask words tried: every step-th
  } masks[] = {
    {"gen75", 0xffffull << 48, 1},
    {"gen70", ~0ull, 251}, {"gen75", ~0ull, 241}, {"gen80", ~0ull, 257},
    {"gen70", 1ull << 0 | 1ull << 2 | 1ull << 17, 131}, {"gen80", 1ull << 0 | 1ull << 2 | 1ull << 17, 127},
    {"gen70", 0xffff0000ffff0000ull, 257}, {"gen80", 1ull << 63 | 1ull << 31, 129},
  };
  no_compaction nc;
  for (const auto &m : masks) {
    {
      const char *dev = m.device;
      vec4_gen_fixture f(dev);
      f.info().range_check_push_regs = m.checked;
      f.info().dispatch_grf_start_reg = kPushStart;
      // The mask words in components z and w of g1 (bytes 8 to 15), as a swizzled uniform.
      f.add(PAV_OPCODE_ZERO_OOB_PUSH_REGS, g(kTemp, PAV_TYPE_UD),
            {g_swz(kMaskReg, pav_swizzle4(2, 3, 2, 3), PAV_TYPE_UD)});
      f.emit();
      ASSERT_TRUE(f.sound()) << dev;
      // A group without a bit to check emits nothing: three instructions per group, one per bit.
      unsigned groups = 0;
      for (unsigned k = 0; k < 4; k++)
        groups += ((m.checked >> (16 * k)) & 0xffff) != 0;
      ASSERT_EQ(f.insn_count(), 3 * groups + unsigned(__builtin_popcountll(m.checked))) << dev;
      eu_runner eu(f);
      // The registers before the run: each pushed dword numbered, the mask words beside
      // other data in g1.
      uint32_t before[128 * 8] = {};
      for (unsigned i = 0; i < 64; i++)
        for (unsigned k = 0; k < 8; k++)
          before[(kPushStart + i) * 8 + k] = 0x80000000u | i << 8 | k;
      before[kMaskReg * 8 + 0] = before[kMaskReg * 8 + 1] = 0xdeadbeef;
      unsigned failures = 0;
      for (uint32_t w = 0; w < 0x10000 && failures == 0; w += m.step) {
        const uint16_t words[4] = {uint16_t(w), uint16_t(~w), uint16_t(w << 5 | w >> 11), uint16_t(w ^ 0x9c3a)};
        before[kMaskReg * 8 + 2] = uint32_t(words[1]) << 16 | words[0];
        before[kMaskReg * 8 + 3] = uint32_t(words[3]) << 16 | words[2];
        eu.reset();
        memcpy(eu.t.grf, before, sizeof(before));
        ASSERT_EQ(eu.run(), "") << dev;
        for (unsigned i = 0; i < 64 && failures == 0; i++) {
          const bool survives = !((m.checked >> i) & 1) || ((words[i / 16] >> (i % 16)) & 1);
          for (unsigned k = 0; k < 8; k++) {
            const uint32_t want = survives ? before[(kPushStart + i) * 8 + k] : 0u;
            if (eu.ud(kPushStart + i, k) != want) {
              ADD_FAILURE() << dev << " mask word " << w << " register " << i << " dword " << k << ": "
                            << eu.ud(kPushStart + i, k) << ", not " << want;
              failures++;
            }
          }
        }
        // The mask words are read, not written.
        for (unsigned k = 0; k < 8 && failures == 0; k++)
          failures += eu.ud(kMaskReg, k) != before[kMaskReg * 8 + k];
      }
      EXPECT_EQ(failures, 0u) << dev;
    }
  }
}

// "unpack_flags_simd4x2" on every value of f0.0: bits 0-3 into element 0, bits 4-7 into element 4.
TEST(Vec4GenUrb, UnpackFlagsOnEveryFlagValue) {
  for (const char *dev : {"gen70", "gen75", "gen80"}) {
    vec4_gen_fixture f(dev);
    f.add(PAV_OPCODE_UNPACK_FLAGS_SIMD4X2, g(10, PAV_TYPE_UD));
    f.emit();
    ASSERT_TRUE(f.sound()) << dev;
    eu_runner eu(f);
    // Every value on 7.5; every low byte, under changing high bits, on the others.
    const uint32_t step = f.devinfo.verx10 == 75 ? 1 : 0x101;
    for (uint32_t v = 0; v < 0x10000; v += step) {
      eu.reset();
      eu.t.flag[0] = 0xabcd0000u | v; // f0.1 set, which must not show
      for (unsigned k = 0; k < 8; k++)
        eu.set_ud(10, k, 0x55555555u);
      ASSERT_EQ(eu.run(), "") << dev;
      ASSERT_EQ(eu.ud(10, 0), v & 0xf) << dev << " flags " << v;
      ASSERT_EQ(eu.ud(10, 4), (v >> 4) & 0xf) << dev << " flags " << v;
      for (unsigned k : {1u, 2u, 3u, 5u, 6u, 7u})
        ASSERT_EQ(eu.ud(10, k), 0x55555555u) << dev << " flags " << v;
    }
  }
}

// ---- The generation-6 geometry messages ------------------------------------------------------------

// The streamed-vertex-buffer write: without stream_out_final it sends to the null register with
// no commit and no move after it; with it, the commit's answer lands in src1, which a move of
// src1 onto itself then waits for.
TEST(Vec4GenUrb, StreamOutputWriteWithAndWithoutFinal) {
  no_compaction nc;
  for (bool final : {false, true}) {
    vec4_gen_fixture f("gen60", ZORN_SHADER_GEOMETRY);
    pav_vec4_insn *svb = f.add(PAV_OPCODE_GS_SVB_WRITE, g(22, PAV_TYPE_UD), {g(23, PAV_TYPE_UD), g(24, PAV_TYPE_UD)});
    svb->sol_binding = 5;
    svb->sol_final_write = final;
    f.emit();
    ASSERT_TRUE(f.sound());
    const unsigned s = only_send(f);
    // g22 <- g23, four channels; the payload move into m1; the SEND.
    EXPECT_EQ(f.field(0, PAV_F_EXEC_SIZE), 2u);
    EXPECT_EQ(f.field(0, PAV_F_DST_REG_NR), 22u);
    const uint32_t desc = f.field(s, PAV_F_SEND_DESC);
    EXPECT_EQ(desc & 0xff, 5u);
    EXPECT_EQ((desc >> 17) & 1, unsigned(final)) << final; // send commit
    EXPECT_EQ((desc >> 20) & 0x1f, unsigned(final)) << final;
    EXPECT_EQ(f.field(s, PAV_F_DST_REG_FILE),
              unsigned(final ? PAV_GENERAL_REGISTER_FILE : PAV_ARCHITECTURE_REGISTER_FILE)) << final;
    EXPECT_EQ(f.insn_count(), s + 1 + unsigned(final)) << final;
    if (final) {
      EXPECT_EQ(f.field(s + 1, PAV_F_DST_REG_NR), 24u);
      EXPECT_EQ(f.field(s + 1, PAV_F_SRC0_REG_NR), 24u);
    }
  }
}

// ff_sync: the counts into the header, the send, the answer's handle into the header and its
// streamed-vertex indices into src1; an immediate src1 (no stream output) takes nothing back, so
// that no instruction writes an immediate.
TEST(Vec4GenUrb, FfSyncAnswerGoesBackOnlyIntoARegister) {
  no_compaction nc;
  for (bool immediate : {false, true}) {
    SCOPED_TRACE(immediate);
    vec4_gen_fixture f("gen60", ZORN_SHADER_GEOMETRY);
    message(f, PAV_OPCODE_FF_SYNC, g(19, PAV_TYPE_UD),
            {g(20, PAV_TYPE_UD), immediate ? pav_imm_ud(0) : g(21, PAV_TYPE_UD)}, 1, 1);
    f.emit();
    ASSERT_TRUE(f.sound());
    const unsigned s = only_send(f);
    ASSERT_EQ(f.insn_count(), s + (immediate ? 2u : 3u));
    for (unsigned i = 0; i < f.insn_count(); i++)
      EXPECT_NE(f.field(i, PAV_F_DST_REG_FILE), unsigned(PAV_IMMEDIATE_VALUE)) << i;
    if (!immediate) {
      EXPECT_EQ(f.field(s + 2, PAV_F_DST_REG_NR), 21u);
      EXPECT_EQ(f.field(s + 2, PAV_F_SRC0_REG_NR), 19u);
    }
  }
}

// ---- Internal errors ------------------------------------------------------------------------------

using Vec4GenUrbDeathTest = testing::Test;

TEST(Vec4GenUrbDeathTest, OpcodesOfOtherGenerationsAndBadOperands) {
  expect_internal_errors({
    {"gen60", [](vec4_gen_fixture &f) { f.add(PAV_OPCODE_URB_READ, g(10), {g(11)}); },
     "\"urb_read\", which needs generation 7 on generation 6.0"},
    {"gen60", [](vec4_gen_fixture &f) { f.add(PAV_OPCODE_TCS_GET_INSTANCE_ID, g(10, PAV_TYPE_UD)); },
     "\"tcs_get_instance_id\", which needs generation 7 on generation 6.0"},
    {"gen70", [](vec4_gen_fixture &f) { message(f, PAV_OPCODE_FF_SYNC, g(10), {g(11), g(12)}, 1, 1); },
     "\"ff_sync\", which only the generation-6 geometry thread sends on generation 7.0"},
    {"gen50", [](vec4_gen_fixture &f) { f.add(PAV_OPCODE_GS_SVB_WRITE, g(10), {g(11), g(12)}); },
     "\"gs_svb_write\", which only the generation-6 geometry thread sends on generation 5.0"},
    {"gen60", [](vec4_gen_fixture &f) { f.add(PAV_OPCODE_GS_SVB_SET_DST_INDEX, g(10), {g(11)})->sol_vertex = 3; },
     "\"gs_svb_set_dst_index\" for vertex 3 of a primitive on generation 6.0"},
    {"gen60", [](vec4_gen_fixture &f) { f.add(PAV_OPCODE_SET_WRITE_OFFSET, g(10), {g(11), pav_imm_uw(4)}); },
     "\"set_write_offset\" with an immediate stride, which generation 6 cannot multiply by on generation 6.0"},
    {"gen75", [](vec4_gen_fixture &f) { f.add(PAV_OPCODE_TCS_RELEASE_INPUT, g(10), {g(11), pav_imm_ud(0)}); },
     "\"tcs_release_input\" with the vertex index in a register on generation 7.5"},
    {"gen70", [](vec4_gen_fixture &f) { f.add(PAV_OPCODE_VS_URB_WRITE, null_hw())->base_mrf = -1; },
     "\"vs_urb_write\" without a message register on generation 7.0"},
  });
}

} // namespace
