// The geometry compile entry over glslang-made shaders: the program data it fills (control-data
// layout, URB entry, dispatch modes, the dual-object attempt and its silent fallback), the
// control-data writes of the vec4 visitor, every program validator-clean and fully
// disassembled (generation 8 through the scalar runner), the debug maps, and the primitives
// the vec4 path's allocated program writes into the URB, run on the vec4-IR interpreter,
// against the emit list of the shader-IR interpreter on the same inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "emitted_program_check.h"
#include "interp.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/gen/pav_compile_entries.h"
#include "korva/backend/vec4/translate/pav_vec4_gs_visitor.h"
#include "korva/devinfo/korva_debug.h"
#include "scalar/dump_dir_kit.h"
#include "vec4_interp.h"
#include "vue_compile_kit.h"

#include "big_geom.spv.h"
#include "empty_geom.spv.h"
#include "invocations_geom.spv.h"
#include "points_geom.spv.h"
#include "streams_geom.spv.h"
#include "strip4_geom.spv.h"
#include "tri_geom.spv.h"

namespace {

using corpus_gs = corpus_glsl;

const corpus_gs kPoints{"points.geom", points_geom, sizeof(points_geom)};
const corpus_gs kStrip4{"strip4.geom", strip4_geom, sizeof(strip4_geom)};
const corpus_gs kStreams{"streams.geom", streams_geom, sizeof(streams_geom)};
const corpus_gs kEmpty{"empty.geom", empty_geom, sizeof(empty_geom)};
const corpus_gs kInvocations{"invocations.geom", invocations_geom, sizeof(invocations_geom)};
const corpus_gs kBig{"big.geom", big_geom, sizeof(big_geom)};
const corpus_gs kTri{"tri.geom", tri_geom, sizeof(tri_geom)};

struct gs_compile : vue_compile<pav_gs_program_key, pav_gs_program_info> {
  gs_compile(unsigned verx10, const corpus_gs &s) : vue_compile(verx10, s, ZORN_SHADER_GEOMETRY) {}
  bool run() { return vue_compile::run(pav_compile_geometry_program); }
};

// The vec4 pipeline as the entry runs it in one dispatch mode, stopped after allocation.
struct gs_vec4_run {
  gs_compile c;
  pav_gs_compile_params state = {};
  pav::vec4_gs_visitor v;
  bool ok = false;

  gs_vec4_run(unsigned verx10, const corpus_gs &s, unsigned dispatch_mode) : c(verx10, s) {
    if (!c.request.nir || !pav_gs_prepare(c.compiler, &c.request, &state, false))
      return;
    c.prog.base.dispatch_mode = dispatch_mode;
    pav_vec4_gs_visitor_init(&v, c.compiler, &c.request, &state, &c.prog, c.request.nir, false,
                             false);
    ok = pav_vec4_run_passes(&v);
  }

  // The URB writes of the control-data header (OWord writes) and of the vertices.
  std::vector<const pav_vec4_insn *> writes(bool control) const {
    std::vector<const pav_vec4_insn *> out;
    for_each_vec4_insn(v, [&](const pav_vec4_insn *i) {
      if (i->opcode == PAV_OPCODE_GS_URB_WRITE &&
          bool(i->urb_write_flags & PAV_URB_WRITE_OWORD) == control)
        out.push_back(i);
    });
    return out;
  }
};

} // namespace

// The program data of each kind of shader, and the control-data writes the vec4 visitor makes
// for it (generation 7 unless named).
TEST(CompileGeometry, ProgramData) {
  const struct {
    const corpus_gs *shader;
    unsigned verx10;
    uint32_t format, bits_per_vertex, header_bits, header_hwords;
    uint32_t urb_units, dispatch_mode;
    unsigned control_writes; // OWord writes in the program (batches and the thread end)
    uint32_t control_flags;  // the flags of those writes
    int32_t static_vertices;
  } cases[] = {
    // Points on stream 0 only: no control data, the vertices right at the entry's start (five
    // slots: three 32-byte units a vertex, 288 bytes).
    {&kPoints, 70, 1, 0, 0, 0, 5, 2, 0, 0, 0},
    // Generation 8: three points on every path.
    {&kPoints, 80, 1, 0, 0, 0, 5, 3, 0, 0, 3},
    // Cut bits of a strip of 4: written once at the end, a plain OWord write.
    {&kStrip4, 70, 0, 1, 4, 1, 7, 2, 1, PAV_URB_WRITE_OWORD, 0},
    {&kStrip4, 75, 0, 1, 4, 1, 7, 2, 1, PAV_URB_WRITE_OWORD, 0},
    // 256 points on two streams: 512 bits in two units, batches every 16 vertices (at both
    // emission sites) with channel masks and per-slot offsets, and the last batch at the end;
    // (3 x 256 + 2) x 32 bytes.
    {&kStreams, 70, 1, 2, 512, 2, 385, 2, 3,
     PAV_URB_WRITE_OWORD | PAV_URB_WRITE_USE_CHANNEL_MASKS | PAV_URB_WRITE_PER_SLOT_OFFSET, 0},
    // Generation 8: 32 bytes more, which takes one more unit here.
    {&kStreams, 80, 1, 2, 512, 2, 386, 3, 0, 0, -1},
    // No output vertex: a size of 0 is taken as 1 byte, one unit.
    {&kEmpty, 70, 0, 0, 0, 0, 1, 2, 0, 0, 0},
    {&kEmpty, 80, 0, 0, 0, 0, 1, 3, 0, 0, 0},
    // Two invocations: dual instance directly.
    {&kInvocations, 70, 1, 0, 0, 0, 2, 1, 0, 0, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << k.shader->name << " on " << k.verx10);
    gs_compile c(k.verx10, *k.shader);
    ASSERT_TRUE(c.request.nir);
    ASSERT_TRUE(c.run()) << c.error();
    EXPECT_EQ(c.prog.base.base.stage, unsigned(ZORN_SHADER_GEOMETRY));
    EXPECT_EQ(c.prog.control_data_format, k.format);
    EXPECT_EQ(c.prog.control_data_header_size_hwords, k.header_hwords);
    EXPECT_EQ(c.prog.output_vertex_size_hwords,
              (uint32_t(c.prog.base.vue_map.slot_count) * 16 + 31) / 32);
    EXPECT_EQ(c.prog.base.urb_entry_size, k.urb_units) << "slots " << c.prog.base.vue_map.slot_count;
    EXPECT_EQ(c.prog.base.dispatch_mode, k.dispatch_mode);
    if (k.verx10 >= 80) {
      EXPECT_EQ(c.prog.static_vertex_count, k.static_vertices);
    }
    EXPECT_GT(c.prog.base.base.program_size, 0u);
    EXPECT_TRUE(emitted_program_is_sound(&c.compiler->isa, c.program, 0, c.code_end()));
    if (k.verx10 >= 80)
      continue;

    gs_vec4_run r(k.verx10, *k.shader, k.dispatch_mode);
    ASSERT_TRUE(r.ok) << r.v.fail_message;
    EXPECT_EQ(r.state.control_data_bits_per_vertex, k.bits_per_vertex);
    EXPECT_EQ(r.state.control_data_header_size_bits, k.header_bits);
    const auto control = r.writes(true);
    EXPECT_EQ(control.size(), k.control_writes);
    for (const pav_vec4_insn *w : control) {
      EXPECT_EQ(w->urb_write_flags, k.control_flags);
      EXPECT_EQ(w->mlen, 2u);
      EXPECT_EQ(w->offset, 0u);
    }
    // Every vertex write lands after the header, at its per-slot offset.
    const auto vertex_writes = r.writes(false);
    EXPECT_EQ(vertex_writes.empty(), k.shader == &kEmpty);
    for (const pav_vec4_insn *w : vertex_writes) {
      EXPECT_EQ(w->urb_write_flags, uint32_t(PAV_URB_WRITE_PER_SLOT_OFFSET));
      EXPECT_EQ(w->offset, k.header_hwords);
    }
  }
}

TEST(CompileGeometry, TopologyAndInputs) {
  const struct {
    const corpus_gs *shader;
    uint32_t topology, vertices_in;
    bool primitive_id;
  } cases[] = {
    {&kPoints, 1, 1, false},
    {&kStrip4, 5, 2, false},
    {&kTri, 5, 3, false},
    {&kInvocations, 1, 3, true},
  };
  for (const auto &k : cases)
    for (unsigned verx10 : {70u, 80u}) {
      SCOPED_TRACE(testing::Message() << k.shader->name << " on " << verx10);
      gs_compile c(verx10, *k.shader);
      ASSERT_TRUE(c.run()) << c.error();
      EXPECT_EQ(c.prog.output_topology, k.topology);
      EXPECT_EQ(c.prog.vertices_in, k.vertices_in);
      EXPECT_EQ(bool(c.prog.include_primitive_id), k.primitive_id);
      EXPECT_EQ(c.prog.invocations, k.shader == &kInvocations ? 2u : 1u);
    }
}

// An entry above 32 KiB fails without a message, on generation 8 too.
TEST(CompileGeometry, EntryAboveTheLimitFailsSilently) {
  for (unsigned verx10 : {70u, 75u, 80u}) {
    SCOPED_TRACE(verx10);
    gs_compile c(verx10, kBig);
    ASSERT_TRUE(c.request.nir);
    EXPECT_FALSE(c.run());
    EXPECT_EQ(c.request.error_str, nullptr);
  }
}

// A dual-object attempt that cannot allocate without spilling: the compile falls back to the
// single mode without reporting anything, with the parameters as they were.
TEST(CompileGeometry, FailedDualObjectAttemptFallsBackSilently) {
  gs_compile c(70, kTri);
  ASSERT_TRUE(c.request.nir);
  // 98 registers of push constants: the dual-object payload (one slot a register) leaves a
  // single register to allocate, the interleaved one seven.
  constexpr uint32_t kParams = 98 * 8;
  auto *params = static_cast<uint32_t *>(memctx_alloc_array(c.mem_ctx, 4, kParams));
  for (uint32_t i = 0; i < kParams; i++)
    params[i] = 0x1000 + i;
  c.prog.base.base.nr_params = kParams;
  c.prog.base.base.params.set(params);
  ASSERT_TRUE(c.run()) << c.error();
  EXPECT_EQ(c.request.error_str, nullptr);
  EXPECT_EQ(c.prog.base.dispatch_mode, 0u);
  EXPECT_EQ(c.prog.base.base.nr_params, kParams);
  const uint32_t *after = c.prog.base.base.params.get();
  ASSERT_NE(after, nullptr);
  for (uint32_t i = 0; i < kParams; i++)
    ASSERT_EQ(after[i], 0x1000 + i) << i;
  EXPECT_TRUE(emitted_program_is_sound(&c.compiler->isa, c.program, 0, c.code_end()));
}

TEST(CompileGeometry, NoDualObjectFlagSelectsSingleMode) {
  dump_env env("nodualobj", nullptr);
  gs_compile c(70, kTri);
  ASSERT_TRUE(c.run()) << c.error();
  EXPECT_EQ(c.prog.base.dispatch_mode, 0u);
}

TEST(CompileGeometry, DebugPrintsTheInputAndOutputMaps) {
  for (unsigned verx10 : {70u, 80u}) {
    SCOPED_TRACE(verx10);
    dump_env env("gs", nullptr);
    gs_compile c(verx10, kTri);
    c.request.nir->info.internal = 0;
    testing::internal::CaptureStderr();
    const bool ok = c.run();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << c.error();
    const size_t in = err.find("GS Input "), out = err.find("GS Output ");
    EXPECT_NE(in, std::string::npos) << err.substr(0, 400);
    EXPECT_NE(out, std::string::npos) << err.substr(0, 400);
    EXPECT_LT(in, out);
  }
}

namespace {

constexpr uint32_t kHandles[2] = {0x40, 0x80}; // the URB entries of the thread's two primitives

} // namespace

// Dual-object mode (two primitives a thread, one input slot a payload register): the vertices,
// their count and the cut bits rebuilt from the URB entries and the thread end's header equal
// the IR interpreter's emit list.
TEST(CompileGeometry, Vec4PrimitivesAgreeWithTheIrInterpreter) {
  for (const corpus_gs *s : {&kTri, &kStrip4, &kPoints, &kStreams})
    for (unsigned verx10 : {70u, 75u}) {
      SCOPED_TRACE(testing::Message() << s->name << " on " << verx10);
      gs_vec4_run r(verx10, *s, 2);
      ASSERT_TRUE(r.ok) << r.v.fail_message;
      nir_shader_ir *ir = r.c.request.nir;
      const pav_gs_program_info &gs = r.c.prog;
      const pav_vue_map &in_map = r.state.input_vue_map;
      const unsigned vertices_in = gs.vertices_in;
      const unsigned input_regs = 2 * gs.base.urb_read_length * vertices_in;
      const int attr_base = r.v.first_free_grf - int(input_regs);
      ASSERT_GE(attr_base, 1);

      for (unsigned seed = 1; seed <= 3; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed + 900);
        interp_config ic;
        ic.workgroup_size[0] = 2;
        ic.vertex_inputs.assign(2, {});
        vec4_interp_config vc;
        vc.verx10 = verx10;
        vc.grf_init.assign(size_t(attr_base + int(input_regs)) * 32, 0);
        memcpy(vc.grf_init.data(), &kHandles[0], 4);
        memcpy(vc.grf_init.data() + 4, &kHandles[1], 4);
        for (unsigned h = 0; h < 2; h++)
          for (unsigned vi = 0; vi < vertices_in; vi++) {
            std::vector<uint8_t> block(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES, 0);
            for (int slot = 0; slot < in_map.slot_count; slot++)
              for (unsigned comp = 0; comp < 4; comp++) {
                const float f = float(int(rng() % 64) - 32) / 4.0f;
                memcpy(&block[size_t(slot) * INTERP_IO_SLOT_BYTES + comp * 4], &f, 4);
                const size_t reg = size_t(attr_base) + 2 * gs.base.urb_read_length * vi + slot;
                memcpy(&vc.grf_init[reg * 32 + h * 16 + comp * 4], &f, 4);
              }
            ic.vertex_inputs[h].push_back(block);
          }
        const interp_result want = interp_run(ir, ic);
        ASSERT_EQ(want.status, interp_ok) << want.message;
        vec4_interp_result got = vec4_interp_run(vec4_program_of(&r.v, true), vc);
        ASSERT_TRUE(got.ok) << got.message;
        ASSERT_TRUE(got.state().ended);
        // The thread end's header: message register 1, general register 113 after allocation.
        const uint32_t counts = le32_at(got.state().grf, (112 + 1) * 32 + 8);
        const unsigned vertex_bytes = 32 * gs.output_vertex_size_hwords;
        const unsigned first_vertex = 32 * gs.control_data_header_size_hwords;
        for (unsigned h = 0; h < 2; h++) {
          SCOPED_TRACE(testing::Message() << "primitive " << h);
          const interp_geometry_lane &lane = want.geometry.at(h);
          EXPECT_EQ((counts >> (16 * h)) & 0xffff, lane.vertices.size());
          const auto entry = got.state().urb.find(kHandles[h]);
          if (lane.vertices.empty())
            continue;
          ASSERT_NE(entry, got.state().urb.end());
          // The header's dwords as the emit list predicts them: a cut bit after the last vertex
          // of each primitive, or two bits of stream id a vertex; only the batches that
          // received a vertex are written.
          const uint32_t bits_per_vertex = r.state.control_data_bits_per_vertex;
          if (bits_per_vertex) {
            const size_t dwords = (lane.vertices.size() * bits_per_vertex + 31) / 32;
            std::vector<uint32_t> header(dwords, 0);
            if (gs.control_data_format == 0) {
              for (const interp_primitive_end &end : lane.ends)
                if (end.vertices)
                  header[(end.vertices - 1) / 32] |= 1u << ((end.vertices - 1) % 32);
            } else {
              for (size_t i = 0; i < lane.vertices.size(); i++)
                header[2 * i / 32] |= lane.vertices[i].stream << (2 * i % 32);
            }
            for (size_t d = 0; d < dwords; d++)
              EXPECT_EQ(le32_at(entry->second, 4 * d), header[d]) << "header dword " << d;
          }
          unsigned compared = 0;
          for (size_t i = 0; i < lane.vertices.size(); i++)
            for (int slot = 0; slot < gs.base.vue_map.slot_count; slot++) {
              const int varying = gs.base.vue_map.slot_varying[slot];
              if (varying < 0 || varying == VARYING_SLOT_PSIZ || varying == VARYING_SLOT_LAYER ||
                  varying == VARYING_SLOT_VIEWPORT ||
                  !(ir->info.outputs_written & (1ull << varying)))
                continue;
              for (unsigned comp = 0; comp < 4; comp++) {
                compared++;
                EXPECT_EQ(le32_at(entry->second, first_vertex + i * vertex_bytes + slot * 16 + comp * 4),
                          le32_at(lane.vertices[i].outputs, varying * 16 + comp * 4))
                  << "vertex " << i << " varying " << varying << " component " << comp;
              }
            }
          EXPECT_GE(compared, 8u * lane.vertices.size());
        }
      }
    }
}
