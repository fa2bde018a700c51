// The generation-6 geometry visitor through the geometry compile entry, over glslang-made
// shaders: every program validator-clean and fully disassembled; the vertices kept until the
// thread end and written one URB entry each after ff_sync, the flags words of their write
// headers, the stream-output buffers and the counts of the ff_sync and thread-end headers, run
// on the vec4-IR interpreter and rebuilt against the shader-IR interpreter's emit list on the
// same inputs; and the message split of a wide vertex.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "korva/backend/vec4/translate/pav_gfx6_gs_visitor.h"
#include "vec4_interp.h"
#include "vue_compile_kit.h"

#include "empty_geom.spv.h"
#include "end_twice_geom.spv.h"
#include "line_open_geom.spv.h"
#include "points_geom.spv.h"
#include "tri_geom.spv.h"
#include "wide15_geom.spv.h"

namespace {

const corpus_glsl kEmpty{"empty.geom", empty_geom, sizeof(empty_geom)};
const corpus_glsl kLineOpen{"line_open.geom", line_open_geom, sizeof(line_open_geom)};
const corpus_glsl kEndTwice{"end_twice.geom", end_twice_geom, sizeof(end_twice_geom)};
const corpus_glsl kPoints{"points.geom", points_geom, sizeof(points_geom)};
const corpus_glsl kTri{"tri.geom", tri_geom, sizeof(tri_geom)};
const corpus_glsl kWide15{"wide15.geom", wide15_geom, sizeof(wide15_geom)};

constexpr uint32_t kFirstHandle = 0x100; // the interpreter's first URB handle: ff_sync's answer

// Stream output into two bindings: the position as it is, and the first varying through wzyx.
struct xfb_setup {
  bool on = false;
  uint32_t first_index = 0; // the streamed-vertex index ff_sync answers
  uint32_t limit = 0;       // r1.4, the largest index plus one a primitive may reach
};
constexpr uint8_t kWzyx = 0x1b;

void set_bindings(pav_gs_program_info *prog) {
  prog->xfb_binding_count = 2;
  prog->xfb_binding_varyings[0] = VARYING_SLOT_POS;
  prog->xfb_binding_swizzles[0] = PAV_SWIZZLE_XYZW;
  prog->xfb_binding_varyings[1] = VARYING_SLOT_VAR0;
  prog->xfb_binding_swizzles[1] = kWzyx;
}

struct gs6_compile : vue_compile<pav_gs_program_key, pav_gs_program_info> {
  gs6_compile(const corpus_glsl &s, bool xfb) : vue_compile(60, s, ZORN_SHADER_GEOMETRY) {
    if (xfb)
      set_bindings(&prog);
  }
  bool run() { return vue_compile::run(pav_compile_geometry_program); }
};

// The generation-6 pipeline as the entry runs it, stopped after allocation.
struct gs6_run {
  gs6_compile c;
  pav_gs_compile_params state = {};
  pav::gfx6_gs_visitor v;
  bool ok = false;

  gs6_run(const corpus_glsl &s, bool xfb) : c(s, xfb) {
    if (!c.request.nir || !pav_gs_prepare(c.compiler, &c.request, &state, false))
      return;
    c.prog.base.dispatch_mode = 0;
    pav_gfx6_gs_visitor_init(&v, c.compiler, &c.request, &state, &c.prog, c.request.nir, false);
    ok = pav_vec4_run_passes(&v);
  }

  std::vector<const pav_vec4_insn *> insns(unsigned opcode) const { return vec4_insns(v, opcode); }
};

uint32_t word_of(const std::vector<uint8_t> &bytes, size_t at) { return le32_at(bytes, at); }

// What the thread must have sent, derived from the shader-IR interpreter's emit list.
struct expected_output {
  std::vector<uint32_t> flags; // per vertex
  uint32_t primitives = 0;     // ff_sync's count
  uint32_t xfb_written = 0;    // primitives written to the stream-output buffers
};

// An end of primitive counts after a vertex and within the vertex limit; it sets the end bit of
// the last vertex (again, when ended twice) and counts a primitive each time. The thread end
// ends a primitive left open. Points start and end their own primitive.
expected_output expect(const interp_geometry_lane &lane, const pav_gs_program_info &gs,
                       uint32_t max_vertices, bool points, const xfb_setup &xfb) {
  expected_output e;
  const size_t count = lane.vertices.size();
  e.flags.assign(count, 0);
  if (points) {
    e.flags.assign(count, 7);
    e.primitives = uint32_t(count);
  } else {
    bool start = true;
    size_t next_end = 0;
    for (size_t i = 0; i < count; i++) {
      e.flags[i] = uint32_t(gs.output_topology) << 2 | (start ? 2u : 0u);
      start = false;
      for (; next_end < lane.ends.size() && lane.ends[next_end].vertices <= i + 1; next_end++) {
        const uint32_t at = lane.ends[next_end].vertices;
        if (at == 0 || at > max_vertices)
          continue;
        e.flags[at - 1] |= 1;
        e.primitives++;
        start = true;
      }
    }
    if (count && !start) {
      e.flags[count - 1] |= 1;
      e.primitives++;
    }
  }
  if (xfb.on) {
    const uint32_t n = pav_gfx6_gs_xfb_vertices_per_primitive(gs.output_topology);
    for (uint32_t p = 0; (p + 1) * n <= count && xfb.first_index + (p + 1) * n <= xfb.limit; p++)
      e.xfb_written++;
  }
  return e;
}

struct run_inputs {
  interp_config ic;
  vec4_interp_config vc;
};

// The same random input vertices for both interpreters: the vec4 payload holds them two slots a
// register from attr_base on, after r0 (the primitive id in dword 1) and r1 (the index limit in
// dword 4).
run_inputs make_inputs(const gs6_run &r, unsigned seed, const xfb_setup &xfb) {
  run_inputs in;
  const pav_gs_program_info &gs = r.c.prog;
  const unsigned read_length = gs.base.urb_read_length;
  const int attr_base = r.v.first_free_grf - int(read_length * gs.vertices_in);
  std::mt19937 rng(seed + 600);
  in.ic.workgroup_size[0] = 1;
  in.ic.vertex_inputs.assign(1, {});
  in.vc.verx10 = 60;
  in.vc.exec_mask = 0x0f; // one primitive a thread
  in.vc.scratch_bytes = 1u << 16;
  in.vc.grf_init.assign(size_t(r.v.first_free_grf) * 32, 0);
  const uint32_t primitive_id = 5;
  memcpy(in.vc.grf_init.data() + 4, &primitive_id, 4);
  memcpy(in.vc.grf_init.data() + 32 + 16, &xfb.limit, 4);
  for (uint32_t &index : in.vc.streamed_vertex_indices)
    index = xfb.first_index;
  for (unsigned vi = 0; vi < gs.vertices_in; vi++) {
    std::vector<uint8_t> block(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES, 0);
    for (int slot = 0; slot < r.state.input_vue_map.slot_count; slot++)
      for (unsigned comp = 0; comp < 4; comp++) {
        const float f = float(int(rng() % 64) - 32) / 4.0f;
        memcpy(&block[size_t(slot) * INTERP_IO_SLOT_BYTES + comp * 4], &f, 4);
        const size_t reg = size_t(attr_base) + read_length * vi + unsigned(slot) / 2;
        memcpy(&in.vc.grf_init[reg * 32 + (unsigned(slot) % 2) * 16 + comp * 4], &f, 4);
      }
    in.ic.vertex_inputs[0].push_back(block);
  }
  return in;
}

// What the vec4 program sent, as read back from the interpreter: each vertex's flags word, the
// primitive count of ff_sync and the primitives streamed out (the thread end's dword 2).
struct observed {
  std::vector<uint32_t> flags;
  uint32_t primitives = 0;
  uint32_t xfb_written = 0;
};

// Runs both interpreters and compares everything the thread sent with what the emit list says;
// out, when given, receives what the last run sent.
void check_against_ir(const corpus_glsl &shader, const xfb_setup &xfb, observed *out = nullptr) {
  gs6_run r(shader, xfb.on);
  ASSERT_TRUE(r.ok) << r.v.fail_message;
  nir_shader_ir *ir = r.c.request.nir;
  const pav_gs_program_info &gs = r.c.prog;
  const pav_vue_map &map = gs.base.vue_map;
  const bool points = ir->info.gs.output_primitive == 0;
  for (unsigned seed = 1; seed <= 2; seed++) {
    SCOPED_TRACE(seed);
    run_inputs in = make_inputs(r, seed, xfb);
    const interp_result want = interp_run(ir, in.ic);
    ASSERT_EQ(want.status, interp_ok) << want.message;
    vec4_interp_result got = vec4_interp_run(vec4_program_of(&r.v, true), in.vc);
    ASSERT_TRUE(got.ok) << got.message;
    const vec4_interp_state &st = got.state();
    ASSERT_TRUE(st.ended);
    const interp_geometry_lane &lane = want.geometry.at(0);
    const size_t count = lane.vertices.size();
    const expected_output e = expect(lane, gs, ir->info.gs.vertices_out, points, xfb);

    // ff_sync: the primitive count, and with stream output the vertex and primitive counts.
    ASSERT_EQ(st.ff_sync_headers.size(), 1u);
    EXPECT_EQ(st.ff_sync_headers[0][1], e.primitives);
    EXPECT_EQ(st.ff_sync_headers[0][0], xfb.on ? uint32_t(count) << 16 | e.primitives : 0u);

    if (out) {
      *out = {};
      out->primitives = st.ff_sync_headers[0][1];
      if (st.thread_end_header.size() > 2)
        out->xfb_written = st.thread_end_header[2] >> 16;
    }

    // One entry a vertex, in the order allocated, with its flags in dword 2 of its header.
    for (size_t i = 0; i < count; i++) {
      SCOPED_TRACE(testing::Message() << "vertex " << i);
      const uint32_t handle = kFirstHandle + uint32_t(i);
      const auto entry = st.urb.find(handle);
      ASSERT_NE(entry, st.urb.end());
      ASSERT_EQ(st.urb_header_dword2.count(handle), 1u);
      EXPECT_EQ(st.urb_header_dword2.at(handle), e.flags[i]);
      if (out)
        out->flags.push_back(st.urb_header_dword2.at(handle));
      for (int slot = 0; slot < map.slot_count; slot++) {
        const int varying = map.slot_varying[slot];
        if (varying < 0 || varying == VARYING_SLOT_PSIZ ||
            !(ir->info.outputs_written & (1ull << varying)))
          continue;
        for (unsigned comp = 0; comp < 4; comp++)
          EXPECT_EQ(word_of(entry->second, size_t(slot) * 16 + comp * 4),
                    word_of(lane.vertices[i].outputs, size_t(varying) * 16 + comp * 4))
            << "varying " << varying << " component " << comp;
      }
    }
    // The handle the last vertex allocated stays unused (the thread end names it, no data).
    const auto unused = st.urb.find(kFirstHandle + uint32_t(count));
    EXPECT_TRUE(unused == st.urb.end() || unused->second.empty());
    EXPECT_LE(st.urb.size(), count + 1);

    // The thread end: with the unused handle, complete and unused, the primitives streamed out.
    EXPECT_EQ(st.thread_end_flags, uint32_t(PAV_URB_WRITE_COMPLETE | PAV_URB_WRITE_UNUSED));
    ASSERT_EQ(st.thread_end_header.size(), 8u);
    EXPECT_EQ(st.thread_end_header[0], kFirstHandle + uint32_t(count));
    if (xfb.on) {
      EXPECT_EQ(st.thread_end_header[2], e.xfb_written << 16);
    }

    // Stream output: a vertex at first index + its number when its whole primitive fits.
    if (!xfb.on) {
      EXPECT_TRUE(st.stream_out.empty());
      continue;
    }
    const uint32_t n = pav_gfx6_gs_xfb_vertices_per_primitive(gs.output_topology);
    size_t expected_writes = 0;
    for (size_t i = 0; i < count; i++) {
      if (xfb.first_index + (uint32_t(i) / n + 1) * n > xfb.limit)
        continue;
      expected_writes++;
      const uint32_t at = xfb.first_index + uint32_t(i);
      for (unsigned b = 0; b < gs.xfb_binding_count; b++) {
        SCOPED_TRACE(testing::Message() << "vertex " << i << " binding " << b);
        const auto buffer = st.stream_out.find(b);
        ASSERT_NE(buffer, st.stream_out.end());
        const auto written = buffer->second.find(at);
        ASSERT_NE(written, buffer->second.end());
        const unsigned varying = gs.xfb_binding_varyings[b];
        for (unsigned c = 0; c < 4; c++)
          EXPECT_EQ(written->second[c],
                    word_of(lane.vertices[i].outputs,
                            varying * 16 + pav_swz(gs.xfb_binding_swizzles[b], c) * 4));
      }
    }
    for (const auto &buffer : st.stream_out)
      EXPECT_EQ(buffer.second.size(), expected_writes) << "binding " << buffer.first;
  }
}

} // namespace

// Every shader through the entry: single dispatch, no control data, a vertex's URB units of 128
// bytes, and a program the validator and disassembler accept.
TEST(Gen6Geometry, CompilesThroughTheEntry) {
  for (const corpus_glsl *s : {&kEmpty, &kLineOpen, &kEndTwice, &kPoints, &kTri, &kWide15})
    for (bool xfb : {false, true}) {
      SCOPED_TRACE(testing::Message() << s->name << (xfb ? " with stream output" : ""));
      gs6_compile c(*s, xfb);
      ASSERT_TRUE(c.request.nir);
      ASSERT_TRUE(c.run()) << c.error();
      EXPECT_EQ(c.prog.base.dispatch_mode, 0u);
      EXPECT_EQ(c.prog.control_data_header_size_hwords, 0u);
      const uint32_t bytes = std::max(1u, c.prog.output_vertex_size_hwords * 32);
      EXPECT_EQ(c.prog.base.urb_entry_size, (bytes + 127) / 128);
      EXPECT_TRUE(emitted_program_is_sound(&c.compiler->isa, c.program, 0, c.code_end()));
    }
}

// A shader that emits nothing still synchronises: ff_sync with 0 primitives, and the thread
// ends complete and unused.
TEST(Gen6Geometry, EmptyShaderSynchronisesAndEnds) {
  check_against_ir(kEmpty, {});
  gs6_run r(kEmpty, false);
  ASSERT_TRUE(r.ok) << r.v.fail_message;
  const auto syncs = r.insns(PAV_OPCODE_FF_SYNC);
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(syncs[0]->base_mrf, 1);
  EXPECT_EQ(syncs[0]->mlen, 1u);
  const auto ends = r.insns(PAV_OPCODE_GS_THREAD_END);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]->urb_write_flags, 10u);
}

// The flags words (end 1, start 2, the topology from bit 2: line strip 3, triangle strip 5,
// points 7 each) and ff_sync's primitive count: a line strip closed at the thread end; a
// triangle ended twice (its last vertex flagged again, a second primitive counted) then a strip
// of two left open; points, one primitive a vertex; two triangles; a shader emitting nothing.
TEST(Gen6Geometry, PrimitivesAgreeWithTheIrInterpreter) {
  const struct {
    const corpus_glsl *shader;
    std::vector<uint32_t> flags;
    uint32_t primitives;
  } cases[] = {
    {&kLineOpen, {14, 12, 13}, 1},
    {&kEndTwice, {22, 20, 21, 22, 21}, 3},
    {&kPoints, {7, 7, 7}, 3},
    {&kTri, {22, 20, 21, 22, 20, 21}, 2},
    {&kWide15, {7, 7}, 2},
    {&kEmpty, {}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shader->name);
    observed got;
    check_against_ir(*c.shader, {}, &got);
    EXPECT_EQ(got.flags, c.flags);
    EXPECT_EQ(got.primitives, c.primitives);
  }
}

// Stream output of two triangles: both fit; only the first fits (none of the second's
// vertices is written, the count stays 1); none fits; the buffers already part full.
TEST(Gen6Geometry, StreamOutputWritesOnlyWholePrimitives) {
  const struct {
    const corpus_glsl *shader;
    xfb_setup xfb;
    uint32_t written; // primitives streamed out
  } cases[] = {
    {&kTri, {true, 0, 64}, 2},  {&kTri, {true, 0, 5}, 1},   {&kTri, {true, 0, 2}, 0},
    {&kTri, {true, 10, 16}, 2}, {&kTri, {true, 10, 15}, 1},
    // Points (one vertex a primitive) and a line strip (two).
    {&kPoints, {true, 3, 5}, 2}, {&kLineOpen, {true, 0, 3}, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.shader->name << ", indices from " << c.xfb.first_index
                                    << " up to " << c.xfb.limit);
    observed got;
    check_against_ir(*c.shader, c.xfb, &got);
    EXPECT_EQ(got.xfb_written, c.written);
  }
}

// A vertex of 15 slots: one message of 14 slots (length 15) and one of the last slot (length
// 3), which allocates the next entry.
TEST(Gen6Geometry, FifteenSlotsInTwoMessages) {
  gs6_run r(kWide15, false);
  ASSERT_TRUE(r.ok) << r.v.fail_message;
  ASSERT_EQ(r.c.prog.base.vue_map.slot_count, 15);
  const auto writes = r.insns(PAV_OPCODE_GS_URB_WRITE);
  const auto allocating = r.insns(PAV_OPCODE_GS_URB_WRITE_ALLOCATE);
  ASSERT_EQ(writes.size(), 1u);
  ASSERT_EQ(allocating.size(), 1u);
  EXPECT_EQ(writes[0]->mlen, 15u);
  EXPECT_EQ(writes[0]->offset, 0u);
  EXPECT_EQ(writes[0]->urb_write_flags, 0u);
  EXPECT_EQ(allocating[0]->mlen, 3u);
  EXPECT_EQ(allocating[0]->offset, 7u); // slot 14, in pairs of slots
  EXPECT_EQ(allocating[0]->urb_write_flags, uint32_t(PAV_URB_WRITE_COMPLETE));
  EXPECT_EQ(allocating[0]->base_mrf, 1);
}

// The vertices a stream-output primitive takes, by hardware topology.
TEST(Gen6Geometry, VerticesPerStreamOutputPrimitive) {
  const struct {
    uint32_t topology, vertices;
  } cases[] = {{1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 3}, {6, 3}, {7, 3}, {8, 3},
               {9, 2}, {10, 2}, {11, 2}, {12, 2}, {14, 3}, {15, 3}, {16, 2}};
  for (const auto &c : cases)
    EXPECT_EQ(pav_gfx6_gs_xfb_vertices_per_primitive(c.topology), c.vertices) << c.topology;
}

// More stream-output bindings than the program data holds fail the compile with a message.
TEST(Gen6Geometry, TooManyBindingsFail) {
  gs6_compile c(kTri, true);
  c.prog.xfb_binding_count = 65;
  EXPECT_FALSE(c.run());
  EXPECT_NE(c.error().find("65 stream-output bindings"), std::string::npos) << c.error();
}

// Before generation 6 the entry refuses geometry shaders with a message.
TEST(Gen6Geometry, EarlierGenerationsAreRefused) {
  vue_compile<pav_gs_program_key, pav_gs_program_info> c(50, kTri, ZORN_SHADER_GEOMETRY);
  ASSERT_TRUE(c.request.nir);
  EXPECT_FALSE(c.run(pav_compile_geometry_program));
  EXPECT_NE(c.error().find("generation 6"), std::string::npos) << c.error();
}
