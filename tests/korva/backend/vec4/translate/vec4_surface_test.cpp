// The untyped surface messages of the vec4 path run on the vec4-IR interpreter's byte buffers:
// the payload layout of each generation (SIMD4x2 on 7.5; one register per component for writes
// and atomics on 7), the message lengths and result sizes, zeroed address channels, and the
// surface index taken from the first live channel.
#include <gtest/gtest.h>

#include <cstring>

#include "vec4_fixture.h"
#include "vec4_interp.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/vec4/translate/pav_vec4_surface_builder.h"

namespace {

const char *const kDevices[] = {"gen70", "gen75"};

std::vector<uint8_t> words(const std::vector<uint32_t> &w) {
  std::vector<uint8_t> b(w.size() * 4);
  memcpy(b.data(), w.data(), b.size());
  return b;
}

uint32_t word_at(const std::vector<uint8_t> &b, size_t at) {
  uint32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}

struct surface_fixture : vec4_fixture {
  vec4_interp_config cfg;
  explicit surface_fixture(const char *device) : vec4_fixture(device) {
    cfg.verx10 = unsigned(devinfo.verx10);
    std::vector<uint32_t> init(64);
    for (unsigned i = 0; i < 64; i++)
      init[i] = 0x100 + i;
    cfg.surfaces[3] = words(init);
  }
  // A register holding the 8 values, as a source of the type.
  pav_vec4_src value(const std::vector<uint32_t> &v, unsigned type = PAV_TYPE_UD) {
    const pav_vec4_dst d = vgrf(1, type);
    cfg.vgrf_init[d.nr] = words(v);
    return vsrc(d);
  }
  vec4_interp_result run() { return vec4_interp_run(vec4_program_of(v), cfg); }
  const pav_vec4_insn *message() {
    for (const pav_vec4_insn *i : insns())
      if (i->opcode == PAV_OPCODE_UNTYPED_SURFACE_READ || i->opcode == PAV_OPCODE_UNTYPED_SURFACE_WRITE ||
          i->opcode == PAV_OPCODE_UNTYPED_ATOMIC)
        return i;
    return nullptr;
  }
};

pav_vec4_src surface3() { return imm_src(pav_imm_ud(3)); }

TEST(Vec4SurfaceBuilders, ReadOfFourComponentsAtOneComponentAddress) {
  for (const char *device : kDevices) {
    SCOPED_TRACE(device);
    surface_fixture f(device);
    // Byte addresses 8 (vertex 0) and 100 (vertex 1); the other address channels hold garbage.
    const pav_vec4_src addr = f.value({8, 0xdead, 0xbeef, 7, 100, 1, 2, 3});
    const pav_vec4_src got =
      pav_vec4_untyped_read(pav_vec4_builder_at_end(f.v), surface3(), addr, 1, 4, 0);
    const pav_vec4_insn *m = f.message();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->mlen, 1);
    EXPECT_EQ(m->src[2].file, PAV_IMMEDIATE_VALUE);
    EXPECT_EQ(m->src[2].ud, 4u);
    EXPECT_EQ(m->size_written, 32u);
    EXPECT_EQ(m->header_size, 0);
    EXPECT_EQ(f.v->alloc.sizes[m->dst.nr], 1u);
    vec4_interp_result r = f.run();
    ASSERT_TRUE(r.ok) << r.message;
    for (unsigned c = 0; c < 4; c++) {
      EXPECT_EQ(vec4_interp_vgrf_element(r.state(), got.nr, 4, c), 0x102u + c);
      EXPECT_EQ(vec4_interp_vgrf_element(r.state(), got.nr, 4, 4 + c), 0x119u + c);
    }
    // The address register of the message has its unused channels zeroed.
    const uint32_t payload = m->src[0].nr;
    for (unsigned c = 1; c < 4; c++) {
      EXPECT_EQ(vec4_interp_vgrf_element(r.state(), payload, 4, c), 0u);
      EXPECT_EQ(vec4_interp_vgrf_element(r.state(), payload, 4, 4 + c), 0u);
    }
  }
}

TEST(Vec4SurfaceBuilders, WriteOfThreeComponents) {
  const struct {
    const char *device;
    unsigned mlen;
  } cases[] = {{"gen70", 4}, {"gen75", 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.device);
    surface_fixture f(c.device);
    const pav_vec4_src addr = f.value({16, 0, 0, 0, 200, 0, 0, 0});
    const pav_vec4_src data = f.value({11, 12, 13, 14, 21, 22, 23, 24});
    pav_vec4_untyped_write(pav_vec4_builder_at_end(f.v), surface3(), addr, data, 1, 3, 0);
    const pav_vec4_insn *m = f.message();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->mlen, c.mlen);
    EXPECT_EQ(m->src[2].ud, 3u);
    EXPECT_EQ(m->size_written, 0u);
    EXPECT_EQ(m->dst.file, PAV_ARCHITECTURE_REGISTER_FILE);
    EXPECT_EQ(f.v->alloc.sizes[m->src[0].nr], c.mlen);
    vec4_interp_result r = f.run();
    ASSERT_TRUE(r.ok) << r.message;
    const std::vector<uint8_t> &buf = r.state().surfaces.at(3);
    for (unsigned k = 0; k < 3; k++) {
      EXPECT_EQ(word_at(buf, 16 + 4 * k), 11u + k);
      EXPECT_EQ(word_at(buf, 200 + 4 * k), 21u + k);
    }
    // The fourth word stays.
    EXPECT_EQ(word_at(buf, 28), 0x107u);
    EXPECT_EQ(word_at(buf, 212), 0x135u);
    if (c.mlen == 4) {
      // Address x in register 0, then data x, y, z each in the x channel of registers 1 to 3.
      for (unsigned k = 0; k < 3; k++) {
        EXPECT_EQ(vec4_interp_vgrf_element(r.state(), m->src[0].nr, 4, 8 * (k + 1)), 11u + k);
        EXPECT_EQ(vec4_interp_vgrf_element(r.state(), m->src[0].nr, 4, 8 * (k + 1) + 4), 21u + k);
      }
    }
  }
}

TEST(Vec4SurfaceBuilders, AtomicsWithNoneOneOrTwoOperands) {
  const struct {
    const char *device;
    unsigned op, operands, mlen;
    uint32_t want0, want1; // the words after the atomic (old values 0x104 and 0x120)
  } cases[] = {
    {"gen70", PAV_HW_ATOMIC_INC, 0, 1, 0x105, 0x121},
    {"gen75", PAV_HW_ATOMIC_INC, 0, 1, 0x105, 0x121},
    {"gen70", PAV_HW_ATOMIC_ADD, 1, 2, 0x104 + 5, 0x120 + 50},
    {"gen75", PAV_HW_ATOMIC_ADD, 1, 2, 0x104 + 5, 0x120 + 50},
    // Compare-and-write: vertex 0's comparison holds, vertex 1's not.
    {"gen70", PAV_HW_ATOMIC_CMPWR, 2, 3, 77, 0x120},
    {"gen75", PAV_HW_ATOMIC_CMPWR, 2, 2, 77, 0x120},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.device) + " with " + std::to_string(c.operands));
    surface_fixture f(c.device);
    const pav_vec4_src addr = f.value({16, 9, 9, 9, 128, 9, 9, 9});
    // Operands in x; the other channels must not matter.
    const pav_vec4_src a = c.operands >= 1 ? f.value({c.operands == 2 ? 0x104u : 5u, 1, 1, 1,
                                                      c.operands == 2 ? 0x999u : 50u, 1, 1, 1})
                                           : bad_vsrc();
    const pav_vec4_src b = c.operands == 2 ? f.value({77, 2, 2, 2, 88, 2, 2, 2}) : bad_vsrc();
    const pav_vec4_src old =
      pav_vec4_untyped_atomic(pav_vec4_builder_at_end(f.v), surface3(), addr, a, b, 1, 1, c.op, 0);
    const pav_vec4_insn *m = f.message();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->mlen, c.mlen);
    EXPECT_EQ(m->src[2].ud, c.op);
    EXPECT_EQ(m->size_written, 32u);
    vec4_interp_result r = f.run();
    ASSERT_TRUE(r.ok) << r.message;
    const std::vector<uint8_t> &buf = r.state().surfaces.at(3);
    EXPECT_EQ(word_at(buf, 16), c.want0);
    EXPECT_EQ(word_at(buf, 128), c.want1);
    EXPECT_EQ(vec4_interp_vgrf_element(r.state(), old.nr, 4, 0), 0x104u);
    EXPECT_EQ(vec4_interp_vgrf_element(r.state(), old.nr, 4, 4), 0x120u);
    if (c.operands == 2 && c.mlen == 2) {
      // Both operands in x and y of one register.
      EXPECT_EQ(vec4_interp_vgrf_element(r.state(), m->src[0].nr, 4, 8), 0x104u);
      EXPECT_EQ(vec4_interp_vgrf_element(r.state(), m->src[0].nr, 4, 9), 77u);
    }
  }
  // Without a result, nothing is returned.
  surface_fixture f("gen75");
  pav_vec4_untyped_atomic(pav_vec4_builder_at_end(f.v), surface3(), f.value({0, 0, 0, 0, 4, 0, 0, 0}),
                          bad_vsrc(), bad_vsrc(), 1, 0, PAV_HW_ATOMIC_INC, 0);
  EXPECT_EQ(f.message()->size_written, 0u);
  EXPECT_EQ(f.message()->dst.file, PAV_ARCHITECTURE_REGISTER_FILE);
  vec4_interp_result r = f.run();
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(word_at(r.state().surfaces.at(3), 0), 0x101u);
}

TEST(Vec4SurfaceBuilders, TwoComponentAddressHasZAndWZeroed) {
  for (const char *device : kDevices)
    for (bool simd4x2 : {true, false}) {
      SCOPED_TRACE(std::string(device) + (simd4x2 ? " SIMD4x2" : " SIMD8"));
      surface_fixture f(device);
      const pav_vec4_src addr = f.value({1, 2, 3, 4, 5, 6, 7, 8});
      const pav_vec4_src p = pav_vec4_surface_insert(pav_vec4_builder_at_end(f.v), addr, 2, simd4x2);
      vec4_interp_result r = f.run();
      ASSERT_TRUE(r.ok) << r.message;
      if (simd4x2) {
        const uint32_t want[8] = {1, 2, 0, 0, 5, 6, 0, 0};
        for (unsigned e = 0; e < 8; e++)
          EXPECT_EQ(vec4_interp_vgrf_element(r.state(), p.nr, 4, e), want[e]) << e;
      } else {
        // One register per component, each in the x channel of both halves.
        EXPECT_EQ(f.v->alloc.sizes[p.nr], 2u);
        EXPECT_EQ(vec4_interp_vgrf_element(r.state(), p.nr, 4, 0), 1u);
        EXPECT_EQ(vec4_interp_vgrf_element(r.state(), p.nr, 4, 4), 5u);
        EXPECT_EQ(vec4_interp_vgrf_element(r.state(), p.nr, 4, 8), 2u);
        EXPECT_EQ(vec4_interp_vgrf_element(r.state(), p.nr, 4, 12), 6u);
      }
    }
}

TEST(Vec4SurfaceBuilders, SurfaceIndexComesFromTheFirstLiveChannel) {
  // The index varies per channel: 3 in the first vertex, 5 in the second. The message reads
  // the first live channel's (the driver makes non-uniform indices uniform before the back end).
  const struct {
    uint8_t exec_mask;
    uint32_t surface;
  } cases[] = {{0xff, 3}, {0xf0, 5}};
  for (const auto &c : cases) {
    surface_fixture f("gen75");
    f.cfg.exec_mask = c.exec_mask;
    f.cfg.surfaces[5] = words(std::vector<uint32_t>(16, 0x555));
    const pav_vec4_src surface = f.value({3, 3, 3, 3, 5, 5, 5, 5});
    const pav_vec4_src got = pav_vec4_untyped_read(pav_vec4_builder_at_end(f.v), surface,
                                                   f.value({0, 0, 0, 0, 4, 0, 0, 0}), 1, 1, 0);
    // find_live_channel and broadcast run for every channel.
    unsigned uniform_steps = 0;
    for (const pav_vec4_insn *i : f.insns())
      if (i->opcode == PAV_OPCODE_FIND_LIVE_CHANNEL || i->opcode == PAV_OPCODE_BROADCAST) {
        EXPECT_TRUE(i->no_mask);
        uniform_steps++;
      }
    EXPECT_EQ(uniform_steps, 2u);
    vec4_interp_result r = f.run();
    ASSERT_TRUE(r.ok) << r.message;
    const uint32_t want1 = c.surface == 3 ? 0x101u : 0x555u;
    EXPECT_EQ(vec4_interp_vgrf_element(r.state(), got.nr, 4, 4), want1);
  }
}

} // namespace
