// The scalar-IR interpreter's logical messages on their memory: where each surface index leads,
// what the enabled channels read and write, and the accesses that stop the run.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "scalar_interp_fixture.h"
#include "scalar_interp_messages.h"

namespace {

pav_scalar_reg ud(uint32_t v) { return hw_reg(pav_imm_ud(v)); }

// A surface message's seven sources.
std::vector<pav_scalar_reg> surface_srcs(pav_scalar_reg surface, pav_scalar_reg address,
                                         pav_scalar_reg data, uint32_t arg) {
  return {surface, pav_bad_reg, address, data, ud(1), ud(arg), ud(0)};
}

struct message_fixture : interp_fixture {
  explicit message_fixture(const char *device = "gen80") : interp_fixture(device) {}

  pav_scalar_insn *send(unsigned opcode, const pav_scalar_reg &dst,
                        const std::vector<pav_scalar_reg> &srcs) {
    pav_scalar_insn tmp;
    pav_scalar_insn_init_with_srcs(&tmp, opcode, 8, dst, srcs.data(), unsigned(srcs.size()));
    pav_scalar_builder b = builder();
    pav_scalar_insn *insn = pav_scalar_builder_emit(&b, &tmp);
    pav_scalar_insn_free_srcs(&tmp);
    return insn;
  }

  scalar_interp_result run_on(scalar_interp_memory &mem, uint32_t mask,
                              std::map<uint32_t, std::vector<uint8_t>> init) {
    scalar_interp_config c = config(mask);
    c.memory = &mem;
    c.vgrf_init = std::move(init);
    return run(c);
  }
};

std::vector<uint8_t> zeros(size_t n) { return std::vector<uint8_t>(n, 0); }

uint32_t word_at(const std::vector<uint8_t> &bytes, size_t at) {
  uint32_t v;
  memcpy(&v, bytes.data() + at, 4);
  return v;
}

TEST(ScalarInterpMessages, UntypedWritesAndReadsReachTheBufferOfTheirBindingTableSlot) {
  // Slot 2 holds the storage buffer of set 1, binding 4; two components per channel, channels
  // 1, 4 and 6 disabled.
  message_fixture f;
  const pav_scalar_reg addr = f.vgrf(1, PAV_TYPE_UD), data = f.vgrf(2, PAV_TYPE_UD);
  const pav_scalar_reg back = f.vgrf(2, PAV_TYPE_UD);
  f.send(PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL, pav_bad_reg, surface_srcs(ud(2), addr, data, 2));
  f.send(PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL, back,
         surface_srcs(ud(2), addr, pav_bad_reg, 2));
  scalar_interp_memory mem;
  mem.binding_table = {{0, 0, 0}, {0, 1, 0}, {1, 4, 0}};
  mem.ssbos.push_back({1, 4, 0, zeros(64)});
  mem.ssbos.push_back({0, 2, 0, zeros(64)}); // binding 2 of set 0: not what index 2 reaches
  std::vector<uint32_t> addrs(8), values(16);
  for (unsigned c = 0; c < 8; c++) {
    addrs[c] = 8 * c;
    values[c] = 100 + c;
    values[8 + c] = 200 + c;
  }
  const uint32_t mask = 0xff & ~(1u << 1 | 1u << 4 | 1u << 6);
  const scalar_interp_result r =
      f.run_on(mem, mask, {{addr.hw.nr, bytes_of(addrs)}, {data.hw.nr, bytes_of(values)}});
  ASSERT_TRUE(r.ok) << r.message;
  for (unsigned c = 0; c < 8; c++) {
    const bool on = (mask >> c) & 1;
    EXPECT_EQ(word_at(mem.ssbos[0].bytes, 8 * c), on ? 100 + c : 0u) << c;
    EXPECT_EQ(word_at(mem.ssbos[0].bytes, 8 * c + 4), on ? 200 + c : 0u) << c;
    EXPECT_EQ(written(r, back.hw.nr, 4 * c), on) << c;
    if (on) {
      EXPECT_EQ(dword(r, back.hw.nr, c), 100 + c);
      EXPECT_EQ(dword(r, back.hw.nr, 8 + c), 200 + c);
    }
  }
  EXPECT_EQ(mem.ssbos[1].bytes, zeros(64));
}

TEST(ScalarInterpMessages, FixedSurfaceIndicesAndGlobalAddresses) {
  // 254 is shared memory; 255 the flat global space on generation 7; the 64-bit-address
  // messages reach global memory on generation 8; byte scattered reads zero-extend.
  struct row {
    const char *device;
    unsigned opcode;
    uint32_t surface;
    unsigned arg;
    bool a64;
  } rows[] = {
      {"gen80", PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL, 254, 1, false},
      {"gen70", PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL, 255, 1, false},
      {"gen80", PAV_OPCODE_A64_UNTYPED_READ_LOGICAL, 0, 1, true},
      {"gen80", PAV_OPCODE_BYTE_SCATTERED_READ_LOGICAL, 254, 16, false},
      {"gen80", PAV_OPCODE_A64_BYTE_SCATTERED_READ_LOGICAL, 0, 8, true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.device << " " << r.opcode << " " << r.surface);
    message_fixture f(r.device);
    const bool global = r.a64 || r.surface == 255;
    const pav_scalar_reg addr = f.vgrf(global ? 2 : 1, global ? PAV_TYPE_UQ : PAV_TYPE_UD);
    const pav_scalar_reg dst = f.vgrf(1, PAV_TYPE_UD);
    if (r.a64)
      f.send(r.opcode, dst, {addr, pav_bad_reg, ud(r.arg), ud(0)});
    else
      f.send(r.opcode, dst, surface_srcs(ud(r.surface), addr, pav_bad_reg, r.arg));
    scalar_interp_memory mem;
    std::vector<uint8_t> bytes(64);
    for (unsigned i = 0; i < 64; i++)
      bytes[i] = uint8_t(0x80 + i);
    const uint64_t base = 0x100000000ull;
    if (global)
      mem.globals.push_back({base, bytes});
    else
      mem.shared = bytes;
    std::vector<uint64_t> addrs64(8);
    std::vector<uint32_t> addrs32(8);
    for (unsigned c = 0; c < 8; c++) {
      addrs32[c] = 4 * c + (r.arg == 32 || r.arg == 1 ? 0 : 1);
      addrs64[c] = base + addrs32[c];
    }
    const scalar_interp_result res =
        f.run_on(mem, 0xff, {{addr.hw.nr, global ? bytes_of(addrs64) : bytes_of(addrs32)}});
    ASSERT_TRUE(res.ok) << res.message;
    for (unsigned c = 0; c < 8; c++) {
      const unsigned at = addrs32[c];
      uint32_t want = 0;
      memcpy(&want, bytes.data() + at, r.arg == 8 ? 1 : r.arg == 16 ? 2 : 4);
      EXPECT_EQ(dword(res, dst.hw.nr, c), want) << c;
    }
  }
}

TEST(ScalarInterpMessages, UniformPullReadsOneCacheLineIntoTwoRegisters) {
  message_fixture f;
  const pav_scalar_reg dst = f.vgrf(2, PAV_TYPE_UD);
  f.send(PAV_OPCODE_UNIFORM_PULL_CONST, dst, {ud(5), pav_bad_reg, ud(128), ud(64)});
  scalar_interp_memory mem;
  mem.ubos.push_back({0, 5, 0, {}});
  for (uint32_t i = 0; i < 64; i++) {
    const uint32_t v = 0xabc00000u + i;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&v);
    mem.ubos[0].bytes.insert(mem.ubos[0].bytes.end(), p, p + 4);
  }
  // Whatever the channels enable, the whole line arrives.
  const scalar_interp_result r = f.run_on(mem, 0x1, {});
  ASSERT_TRUE(r.ok) << r.message;
  for (unsigned k = 0; k < 16; k++)
    EXPECT_EQ(dword(r, dst.hw.nr, k), 0xabc00000u + 32 + k) << k;
}

TEST(ScalarInterpMessages, AccessesItCannotExecuteStopTheRun) {
  const struct {
    const char *name;
    std::vector<pav_scalar_reg> srcs;
    const char *message;
  } cases[] = {
      {"beyond the buffer", surface_srcs(ud(0), ud(62), pav_bad_reg, 1), "accesses bytes 62 to 65"},
      {"no buffer", surface_srcs(ud(9), ud(0), pav_bad_reg, 1), "no buffer is bound"},
      {"bindless", {pav_bad_reg, ud(3), ud(0), pav_bad_reg, ud(1), ud(1), ud(0)}, "bindless"},
      {"five components", surface_srcs(ud(0), ud(0), pav_bad_reg, 5), "5 components"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    message_fixture f;
    f.send(PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL, f.vgrf(5, PAV_TYPE_UD), c.srcs);
    scalar_interp_memory mem;
    mem.ssbos.push_back({0, 0, 0, zeros(64)});
    const scalar_interp_result r = f.run_on(mem, 0xff, {});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
  }
  // Without memory, a message is an opcode the interpreter does not model.
  message_fixture f;
  f.send(PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL, f.vgrf(1, PAV_TYPE_UD),
         surface_srcs(ud(0), ud(0), pav_bad_reg, 1));
  const scalar_interp_result r = f.run(f.config());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("not modelled"), std::string::npos) << r.message;
}

// A URB write carries whatever its data registers hold: a component nothing wrote (the unused
// components of a partly written slot) leaves its dword undefined instead of stopping the run;
// the handle must still be written.
TEST(ScalarInterpMessages, UrbWriteOfAPartlyWrittenSlotLeavesTheUnwrittenDwordUndefined) {
  message_fixture f;
  const pav_scalar_reg handle = f.vgrf(1, PAV_TYPE_UD), data = f.vgrf(4, PAV_TYPE_UD);
  f.send(PAV_OPCODE_URB_WRITE_LOGICAL, pav_bad_reg, {handle, pav_bad_reg, pav_bad_reg, data, ud(4)})
      ->offset = 1;
  std::vector<uint32_t> handles(8), values(32);
  for (unsigned c = 0; c < 8; c++) {
    handles[c] = 10 + c;
    for (unsigned k = 0; k < 4; k++)
      values[8 * k + c] = 100 * k + c;
  }
  // Components 0 and 1 written, 2 and 3 not.
  const std::vector<uint8_t> bytes = bytes_of(values);
  scalar_interp_memory mem;
  scalar_interp_config cfg = f.config(0xff);
  cfg.memory = &mem;
  cfg.vgrf_init = {{handle.hw.nr, bytes_of(handles)},
                   {data.hw.nr, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 64)}};
  const scalar_interp_result r = f.run(cfg);
  ASSERT_TRUE(r.ok) << r.message;
  for (unsigned c = 0; c < 8; c++) {
    for (unsigned k = 0; k < 2; k++) {
      EXPECT_TRUE(scalar_interp_urb_written(r.state, 10 + c, 4 + k)) << c << " " << k;
      EXPECT_EQ(scalar_interp_urb_dword(r.state, 10 + c, 4 + k), 100 * k + c) << c << " " << k;
    }
    for (unsigned k = 2; k < 4; k++) {
      EXPECT_FALSE(scalar_interp_urb_written(r.state, 10 + c, 4 + k)) << c << " " << k;
      EXPECT_EQ(scalar_interp_urb_dword(r.state, 10 + c, 4 + k), 0xa5a5a5a5u) << c << " " << k;
    }
  }
  // An unwritten handle still stops the run.
  cfg.vgrf_init.erase(handle.hw.nr);
  const scalar_interp_result stopped = f.run(cfg);
  EXPECT_FALSE(stopped.ok);
  EXPECT_NE(stopped.message.find("nothing wrote"), std::string::npos) << stopped.message;
}

} // namespace
