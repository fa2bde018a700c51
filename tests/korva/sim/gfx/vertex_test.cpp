// korva-sim's vertex fetch and vertex stage on batches packed with the generated packers: the
// formats and component controls of the elements, index buffers and cut indices, instancing,
// and vertex-shader threads assembled with the back end's encoder writing their URB entries,
// with the faults that stop the run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "korva/qsf/qsf_format.h"
#include "korva/sim/gfx/pipeline.h"
#include "vertex_fixture.h"

using namespace vertex_test;

namespace {

class KorvaSimVertices : public testing::TestWithParam<int> {};

std::vector<uint32_t> slot_of(const korva_sim_cs_draw &d, const korva_sim_vertex &v, uint32_t s)
{
   const std::span<const uint32_t> vue = korva_sim_vue(d, v);
   std::vector<uint32_t> out(4, 0);
   for (uint32_t c = 0; c < 4 && 4 * s + c < vue.size(); c++)
      out[c] = vue[4 * s + c];
   return out;
}

std::vector<uint32_t> f4(float x, float y, float z, float w)
{
   return {f2u(x), f2u(y), f2u(z), f2u(w)};
}

// Each format class as the fetcher converts it, one vertex of one element.
TEST_P(KorvaSimVertices, FormatsConvertAsTheirChannelsSay)
{
   const double d = 0.1;
   uint64_t dbits;
   memcpy(&dbits, &d, 8);
   const struct {
      const char *name;
      uint32_t format;
      std::vector<uint8_t> bytes;
      std::vector<uint32_t> want; // the element's first four dwords
   } rows[] = {
      {"unorm8", QSF_FORMAT_R8G8B8A8_UNORM, {0, 51, 255, 128}, f4(0, 0.2f, 1, (float)(128.0 / 255.0))},
      {"snorm8", QSF_FORMAT_R8G8B8A8_SNORM, {0x80, 0x81, 0x7f, 0}, f4(-1, -1, 1, 0)},
      {"snorm16", QSF_FORMAT_R16G16_SNORM, bytes_of<int16_t>({-16384, 32767}), f4((float)(-16384.0 / 32767.0), 1, 0, 0)},
      {"uscaled8", QSF_FORMAT_R8G8B8A8_USCALED, {1, 2, 200, 255}, f4(1, 2, 200, 255)},
      {"sscaled16", QSF_FORMAT_R16G16B16A16_SSCALED, bytes_of<int16_t>({-2, 3, -32768, 7}), f4(-2, 3, -32768, 7)},
      {"uint16", QSF_FORMAT_R16G16_UINT, bytes_of<uint16_t>({65535, 9}), {65535, 9, 0, 0}},
      {"sint8", QSF_FORMAT_R8G8B8A8_SINT, {0xff, 0x80, 5, 0}, {0xffffffffu, 0xffffff80u, 5, 0}},
      {"float32", QSF_FORMAT_R32G32B32_FLOAT, bytes_of<float>({1.5f, -2, 1e30f}), f4(1.5f, -2, 1e30f, 0)},
      {"half", QSF_FORMAT_R16G16B16A16_FLOAT, bytes_of<uint16_t>({0x3c00, 0xc000, 0x7c00, 0x0001}),
       f4(1, -2, INFINITY, ldexpf(1, -24))},
      {"10_10_10_2 unorm", QSF_FORMAT_R10G10B10A2_UNORM, bytes_of<uint32_t>({1023u | 0u << 10 | 341u << 20 | 3u << 30}),
       f4(1, 0, (float)(341.0 / 1023.0), 1)},
      {"10_10_10_2 sint", QSF_FORMAT_R10G10B10A2_SINT, bytes_of<uint32_t>({0x3ffu | 0x200u << 10 | 1u << 20 | 2u << 30}),
       {0xffffffffu, 0xfffffe00u, 1, 0xfffffffeu}},
      {"11_11_10", QSF_FORMAT_R11G11B10_FLOAT, bytes_of<uint32_t>({(15u << 6) | (16u << 6) << 11 | (14u << 5) << 22}),
       f4(1, 2, 0.5f, 0)},
      {"64 float", QSF_FORMAT_R64_FLOAT, bytes_of<double>({0.1}), f4(0.1f, 0, 0, 0)},
      {"64 passthrough", QSF_FORMAT_R64G64_PASSTHRU, bytes_of<uint64_t>({dbits, 0x123456789abcdef0ull}),
       {(uint32_t)dbits, (uint32_t)(dbits >> 32), 0x9abcdef0u, 0x12345678u}},
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.name);
      vertex_run r;
      r.verx10 = GetParam();
      setup s;
      s.elements[0].format = row.format;
      s.vertex_data = row.bytes;
      s.vertex_count = 1;
      run_vertices(r, s);
      ASSERT_TRUE(r.ok) << r.w.error;
      ASSERT_EQ(r.draw().vertices.size(), 1u);
      EXPECT_EQ(slot_of(r.draw(), r.draw().vertices[0], 0), row.want);
   }
}

// The formats the fetcher copies as they are (32-bit float and integer channels one after
// another from bit 0) give what converting them channel by channel gives, and no other format is
// copied.
TEST(KorvaSimVertexFormats, FormatsCopiedAsTheyAreConvertToTheirDwords)
{
   uint8_t bytes[32];
   for (uint32_t i = 0; i < 32; i++)
      bytes[i] = (uint8_t)(0x9d * i + 0x31);
   for (uint32_t format = 0; format < QSF_FORMAT_LAYOUT_ROWS; format++) {
      ksim::cs::vertex_format f;
      if (!ksim::cs::vertex_format_of(format, &f) || !f.plain)
         continue;
      SCOPED_TRACE(qsf_format_get_name(format));
      uint32_t decoded[8] = {}, copied[8] = {};
      ASSERT_EQ(ksim::cs::vertex_format_decode(format, bytes, decoded), f.dwords);
      memcpy(copied, bytes, 4 * f.dwords);
      EXPECT_EQ(memcmp(decoded, copied, sizeof decoded), 0);
   }
   const struct {
      uint32_t format;
      bool plain;
   } rows[] = {
      {QSF_FORMAT_R32G32B32A32_FLOAT, true}, {QSF_FORMAT_R32G32_FLOAT, true},     {QSF_FORMAT_R32_UINT, true},
      {QSF_FORMAT_R32G32B32_SINT, true},     {QSF_FORMAT_R32_UNORM, false},       {QSF_FORMAT_R16G16_FLOAT, false},
      {QSF_FORMAT_B8G8R8A8_UNORM, false},    {QSF_FORMAT_R64_PASSTHRU, false},
   };
   for (const auto &row : rows) {
      ksim::cs::vertex_format f;
      ksim::cs::vertex_format_of(row.format, &f);
      EXPECT_EQ(f.plain, row.plain) << qsf_format_get_name(row.format);
   }
}

// A 64-bit format of four channels takes two slots; the element after it starts two slots on.
TEST_P(KorvaSimVertices, WideElementsTakeTwoSlots)
{
   vertex_run r;
   r.verx10 = GetParam();
   setup s;
   element wide, next;
   wide.format = QSF_FORMAT_R64G64B64A64_PASSTHRU;
   next.format = QSF_FORMAT_R32_UINT;
   next.offset = 32;
   next.control[1] = next.control[2] = next.control[3] = 2;
   s.elements = {wide, next};
   s.buffers[0].pitch = 36;
   s.vertex_data = bytes_of<uint32_t>({1, 2, 3, 4, 5, 6, 7, 8, 99});
   s.vertex_count = 1;
   run_vertices(r, s);
   ASSERT_TRUE(r.ok) << r.w.error;
   const korva_sim_vertex &v = r.draw().vertices[0];
   EXPECT_EQ(slot_of(r.draw(), v, 0), (std::vector<uint32_t>{1, 2, 3, 4}));
   EXPECT_EQ(slot_of(r.draw(), v, 1), (std::vector<uint32_t>{5, 6, 7, 8}));
   EXPECT_EQ(slot_of(r.draw(), v, 2), (std::vector<uint32_t>{99, 0, 0, 0}));
}

// The component controls: the source, 0, 1.0, integer 1, the vertex id and the instance id.
TEST_P(KorvaSimVertices, ComponentControlsStoreWhatTheySay)
{
   vertex_run r;
   r.verx10 = GetParam();
   setup s;
   element a, b;
   a.control[0] = 1, a.control[1] = 2, a.control[2] = 3, a.control[3] = 4;
   b.control[0] = 5, b.control[1] = 6, b.control[2] = 1, b.control[3] = 0;
   s.elements = {a, b};
   s.vertex_data = bytes_of<float>({7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22});
   s.vertex_count = 3;
   s.start_vertex = 1;
   s.instance_count = 2;
   s.start_instance = 5;
   run_vertices(r, s);
   ASSERT_TRUE(r.ok) << r.w.error;
   const korva_sim_cs_draw &d = r.draw();
   ASSERT_EQ(d.vertices.size(), 6u);
   for (uint32_t i = 0; i < 6; i++) {
      const uint32_t vertex = i % 3, instance = i / 3;
      const korva_sim_vertex &v = d.vertices[i];
      EXPECT_EQ(v.index, 1 + vertex);
      EXPECT_EQ(v.vertex_id, vertex);
      EXPECT_EQ(v.instance_id, instance);
      EXPECT_EQ(slot_of(d, v, 0), (std::vector<uint32_t>{f2u(7.0f + 4 * (1 + vertex)), 0, f2u(1), 1}));
      EXPECT_EQ(slot_of(d, v, 1), (std::vector<uint32_t>{vertex, instance, f2u(9.0f + 4 * (1 + vertex)), 0}));
   }
}

// Indices of each size, read within the buffer's size (past it they read 0), plus the base
// vertex; the cut index restarts the strip and is no vertex.
TEST_P(KorvaSimVertices, IndicesOfEachSizeWithCutIndices)
{
   const struct {
      uint32_t format;
      std::vector<uint8_t> indices;
      uint32_t bytes; // the buffer's size; 0: all of them
      uint32_t cut_index;
      std::vector<int64_t> want; // -1: a cut
   } rows[] = {
      {0, {3, 1, 0xff, 2, 0, 1}, 0, 0xff, {3, 1, -1, 2, 0, 1}},
      {1, bytes_of<uint16_t>({4, 0xffff, 5, 6, 7, 2}), 0, 0xffff, {4, -1, 5, 6, 7, 2}},
      {2, bytes_of<uint32_t>({1, 2, 3, 0xffffffffu, 4, 5}), 0, 0xffffffffu, {1, 2, 3, -1, 4, 5}},
      {1, bytes_of<uint16_t>({4, 5, 6, 7, 8, 9}), 8, 0xffff, {4, 5, 6, 7, 0, 0}},
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.format);
      for (const bool fixed : {false, true}) {
         const int verx10 = GetParam();
         // Generation 7 has only the fixed cut index, generation 8 only the programmable one.
         if ((fixed && verx10 >= 80) || (!fixed && verx10 < 75))
            continue;
         vertex_run r;
         r.verx10 = verx10;
         setup s;
         s.elements[0].format = QSF_FORMAT_R32_UINT;
         s.elements[0].control[1] = 5; // the vertex id
         s.elements[0].control[2] = s.elements[0].control[3] = 2;
         s.buffers[0].pitch = 4;
         for (uint32_t i = 0; i < 64; i++)
            for (uint32_t k = 0; k < 4; k++)
               s.vertex_data.push_back(k == 0 ? (uint8_t)(100 + i) : 0);
         s.indexed = true;
         s.index_format = row.format;
         s.indices = row.indices;
         s.index_bytes = row.bytes;
         s.fixed_cut = fixed;
         s.cut = !fixed;
         s.cut_index = row.cut_index;
         s.topology = 5; // TRISTRIP
         s.vertex_count = 5;
         s.start_vertex = 1;
         s.base_vertex = 10;
         s.statistics = true;
         run_vertices(r, s);
         ASSERT_TRUE(r.ok) << r.w.error;
         const korva_sim_cs_draw &d = r.draw();
         std::vector<uint32_t> got, want;
         uint64_t prims = 0, run = 0;
         for (size_t i = 1; i < row.want.size(); i++) {
            if (row.want[i] < 0) {
               prims += run > 2 ? run - 2 : 0;
               run = 0;
               continue;
            }
            run++;
            want.push_back((uint32_t)(100 + 10 + row.want[i]));
            want.push_back((uint32_t)row.want[i]);
         }
         prims += run > 2 ? run - 2 : 0;
         for (const korva_sim_vertex &v : d.vertices) {
            got.push_back(slot_of(d, v, 0)[0]);
            got.push_back(slot_of(d, v, 0)[1]);
            EXPECT_EQ(v.index, v.vertex_id + 10);
         }
         EXPECT_EQ(got, want);
         EXPECT_EQ(d.ia_vertices, want.size() / 2);
         EXPECT_EQ(d.ia_primitives, prims);
         EXPECT_EQ(r.m.regs[0x2310], want.size() / 2);
         EXPECT_EQ(r.m.regs[0x2318], prims);
      }
   }
}

// A per-instance element reads start instance + instance / step rate (the first element for
// every instance with step rate 0).
TEST_P(KorvaSimVertices, InstancedElementsStepByTheirRate)
{
   for (const uint32_t rate : {0u, 1u, 2u}) {
      SCOPED_TRACE(rate);
      vertex_run r;
      r.verx10 = GetParam();
      setup s;
      element per_vertex, per_instance;
      per_vertex.format = per_instance.format = QSF_FORMAT_R32_UINT;
      per_vertex.control[1] = per_vertex.control[2] = per_vertex.control[3] = 2;
      per_instance.buffer = 1;
      per_instance.control[1] = 6; // the instance id
      per_instance.control[2] = per_instance.control[3] = 2;
      s.elements = {per_vertex, per_instance};
      vertex_buffer vb0, vb1;
      vb0.pitch = vb1.pitch = 4;
      vb1.index = 1;
      vb1.offset = 0x1000;
      vb1.per_instance = true;
      vb1.step_rate = rate;
      s.buffers = {vb0, vb1};
      s.vertex_data.resize(0x1100);
      for (uint32_t i = 0; i < 32; i++) {
         const uint32_t v = 1000 + i, n = 2000 + i;
         memcpy(&s.vertex_data[4 * i], &v, 4);
         memcpy(&s.vertex_data[0x1000 + 4 * i], &n, 4);
      }
      s.vertex_count = 2;
      s.instance_count = 5;
      s.start_instance = 3;
      run_vertices(r, s);
      ASSERT_TRUE(r.ok) << r.w.error;
      const korva_sim_cs_draw &d = r.draw();
      ASSERT_EQ(d.vertices.size(), 10u);
      for (uint32_t i = 0; i < 10; i++) {
         const uint32_t inst = i / 2;
         EXPECT_EQ(slot_of(d, d.vertices[i], 0)[0], 1000 + i % 2);
         EXPECT_EQ(slot_of(d, d.vertices[i], 1)[0], 2000 + 3 + (rate ? inst / rate : 0));
         EXPECT_EQ(slot_of(d, d.vertices[i], 1)[1], inst);
      }
   }
}

// Generation 8's 3DSTATE_VF_SGVS puts the ids into the components it names.
TEST_P(KorvaSimVertices, SgvsPutsTheIdsWhereItSays)
{
   if (GetParam() < 80)
      GTEST_SKIP() << "3DSTATE_VF_SGVS is generation 8's";
   vertex_run r;
   r.verx10 = 80;
   setup s;
   s.elements = {element{}, element{}};
   s.elements[1].offset = 0;
   s.sgvs_vertex_id = s.sgvs_instance_id = true;
   s.sgvs_vertex_at[0] = 1, s.sgvs_vertex_at[1] = 2;
   s.sgvs_instance_at[0] = 1, s.sgvs_instance_at[1] = 3;
   s.vertex_data = bytes_of<float>({1, 2, 3, 4, 5, 6, 7, 8});
   s.vertex_count = 2;
   s.instance_count = 2;
   run_vertices(r, s);
   ASSERT_TRUE(r.ok) << r.w.error;
   const korva_sim_cs_draw &d = r.draw();
   ASSERT_EQ(d.vertices.size(), 4u);
   EXPECT_EQ(slot_of(d, d.vertices[3], 1), (std::vector<uint32_t>{f2u(5), f2u(6), 1, 1}));
   EXPECT_EQ(slot_of(d, d.vertices[3], 0), f4(5, 6, 7, 8));
}

// ---- vertex shaders --------------------------------------------------------------------------


// A SIMD8 kernel: slot 1 of each entry becomes twice the vertex's input slot 0 (g2-g5), written
// by a SIMD8 URB write of the handles (g1 unless `handles` says otherwise) at `offset`.
std::function<void(eu_bench &)> simd8_doubler(uint32_t offset, pav_hw_reg handles = grf_ud(1))
{
   return [offset, handles](eu_bench &b) {
      pav_eu_default_exec_size(&b.p, 3);
      pav_eu_emit_mov(&b.p, grf_ud(20), handles);
      for (unsigned c = 0; c < 4; c++)
         pav_eu_emit_mul(&b.p, grf_f(21 + c), grf_f(2 + c), pav_imm_f(2.0f));
      pav_eu_emit_send_indirect(&b.p, PAV_SFID_URB, pav_retype(pav_null_reg(), PAV_TYPE_UD), grf_ud(20),
                                pav_imm_ud(0), urb_desc(80, 5, 7, offset, false), true);
   };
}

// A SIMD4x2 kernel: an interleaved HWord write of slots 0 and 1 (offset 0): slot 0 as fetched
// (g1) and slot 1 twice it.
std::function<void(eu_bench &)> simd4x2_doubler(int verx10)
{
   return [verx10](eu_bench &b) {
      pav_eu_default_exec_size(&b.p, 3);
      pav_eu_emit_mov(&b.p, grf_ud(20), grf_ud(0));
      pav_eu_push_state(&b.p);
      pav_eu_default_exec_size(&b.p, 0);
      pav_eu_default_mask_control(&b.p, 1);
      pav_eu_emit_or(&b.p, pav_scalar(pav_retype(pav_vec1_grf(20, 20), PAV_TYPE_UD)),
                     pav_scalar(pav_retype(pav_vec1_grf(0, 20), PAV_TYPE_UD)), pav_imm_ud(0xff00));
      pav_eu_pop_state(&b.p);
      pav_eu_emit_mov(&b.p, grf_ud(21), grf_ud(1));
      pav_eu_emit_mul(&b.p, grf_f(22), grf_f(1), pav_imm_f(2.0f));
      pav_eu_emit_send_indirect(&b.p, PAV_SFID_URB, pav_retype(pav_null_reg(), PAV_TYPE_UD), grf_ud(20),
                                pav_imm_ud(0), urb_desc(verx10, 3, 0, 0, true), true);
   };
}

setup shaded_setup(uint32_t vertices)
{
   setup s;
   s.vertex_count = vertices;
   for (uint32_t i = 0; i < 4 * vertices; i++) {
      const float f = (float)i + 0.5f;
      const uint8_t *p = (const uint8_t *)&f;
      s.vertex_data.insert(s.vertex_data.end(), p, p + 4);
   }
   return s;
}

void expect_doubled(const korva_sim_cs_draw &d, uint32_t vertices)
{
   ASSERT_EQ(d.vertices.size(), vertices);
   EXPECT_EQ(d.vs_invocations, vertices);
   for (uint32_t v = 0; v < vertices; v++) {
      const float x = 4.0f * (float)v + 0.5f;
      EXPECT_EQ(slot_of(d, d.vertices[v], 0), f4(x, x + 1, x + 2, x + 3)) << v;
      EXPECT_EQ(slot_of(d, d.vertices[v], 1), f4(2 * x, 2 * (x + 1), 2 * (x + 2), 2 * (x + 3))) << v;
   }
}

// Eleven vertices through SIMD8 threads (eight, then three), and through SIMD4x2 threads.
TEST_P(KorvaSimVertices, VertexShadersWriteTheirEntries)
{
   const int verx10 = GetParam();
   for (const bool simd8 : {true, false}) {
      if (simd8 && verx10 < 80)
         continue;
      SCOPED_TRACE(simd8 ? "SIMD8" : "SIMD4x2");
      vertex_run r;
      r.verx10 = verx10;
      setup s = shaded_setup(11);
      s.simd8 = simd8;
      s.vs = simd8 ? simd8_doubler(1) : simd4x2_doubler(verx10);
      s.statistics = true;
      run_vertices(r, s);
      ASSERT_TRUE(r.ok) << r.w.error;
      expect_doubled(r.draw(), 11);
      EXPECT_EQ(r.m.regs[0x2320], 11u);
      EXPECT_GT(r.draw().vs_cycles, 0u);
   }
}

// Eleven vertices of shaded_setup (two threads) through a SIMD8 kernel on generation 8, in URB
// entries of `units` 64-byte units; false when the draw fails or records other than eleven.
bool run_eleven_simd8(vertex_run &r, uint32_t units, std::function<void(eu_bench &)> vs)
{
   r.verx10 = 80;
   setup s = shaded_setup(11);
   s.urb_units = units;
   s.vs = vs;
   run_vertices(r, s);
   EXPECT_TRUE(r.ok) << r.w.error;
   return r.ok && r.draw().vertices.size() == 11;
}

// A register a thread reads before writing it reads 0 in every thread, though the thread
// before wrote it there (the threads' storage is reused).
TEST_P(KorvaSimVertices, RegistersReadBeforeTheyAreWrittenReadZeroInEveryThread)
{
   if (GetParam() < 80)
      GTEST_SKIP() << "the SIMD8 kernel of the test";
   vertex_run r;
   ASSERT_TRUE(run_eleven_simd8(r, 1, [](eu_bench &b) {
      pav_eu_default_exec_size(&b.p, 3);
      pav_eu_emit_mov(&b.p, grf_ud(20), grf_ud(1));
      for (unsigned c = 0; c < 4; c++) {
         pav_eu_emit_mov(&b.p, grf_ud(21 + c), grf_ud(30 + c));
         pav_eu_emit_mul(&b.p, grf_f(30 + c), grf_f(2 + c), pav_imm_f(2.0f));
      }
      pav_eu_emit_send_indirect(&b.p, PAV_SFID_URB, pav_retype(pav_null_reg(), PAV_TYPE_UD), grf_ud(20),
                                pav_imm_ud(0), urb_desc(80, 5, 7, 1, false), true);
   }));
   for (uint32_t v = 0; v < r.draw().vertices.size(); v++)
      EXPECT_EQ(slot_of(r.draw(), r.draw().vertices[v], 1), (std::vector<uint32_t>{0, 0, 0, 0})) << v;
}

// A SIMD8 URB write with per-slot offsets and channel masks writes the components its mask
// names, at the global offset plus each channel's own; the others keep their zeros.
TEST_P(KorvaSimVertices, SimdEightWritesTakeSlotOffsetsAndChannelMasks)
{
   if (GetParam() < 80)
      GTEST_SKIP() << "the SIMD8 URB write is generation 8's";
   vertex_run r;
   ASSERT_TRUE(run_eleven_simd8(r, 2, [](eu_bench &b) { // slots 0 to 7
      pav_eu_default_exec_size(&b.p, 3);
      pav_eu_emit_mov(&b.p, grf_ud(20), grf_ud(1));
      pav_eu_emit_mov(&b.p, grf_ud(21), pav_imm_ud(2));          // slot 1 + 2
      pav_eu_emit_mov(&b.p, grf_ud(22), pav_imm_ud(0x5u << 16)); // x and z
      for (unsigned c = 0; c < 4; c++)
         pav_eu_emit_mul(&b.p, grf_f(23 + c), grf_f(2 + c), pav_imm_f(2.0f));
      pav_eu_emit_send_indirect(&b.p, PAV_SFID_URB, pav_retype(pav_null_reg(), PAV_TYPE_UD), grf_ud(20),
                                pav_imm_ud(0), urb_desc(80, 7, 7, 1, true) | 1u << 17, true);
   }));
   const korva_sim_cs_draw &d = r.draw();
   for (uint32_t v = 0; v < d.vertices.size(); v++) {
      const float x = 4.0f * (float)v + 0.5f;
      EXPECT_EQ(slot_of(d, d.vertices[v], 3), (std::vector<uint32_t>{f2u(2 * x), 0, f2u(2 * (x + 2)), 0})) << v;
      EXPECT_EQ(slot_of(d, d.vertices[v], 1), (std::vector<uint32_t>{0, 0, 0, 0})) << v;
   }
}

// Push constants sit at the dispatch GRF start register, the vertex data after them.
TEST_P(KorvaSimVertices, PushConstantsComeBeforeTheVertexData)
{
   if (GetParam() < 80)
      GTEST_SKIP() << "the SIMD8 kernel of the test";
   vertex_run r;
   r.verx10 = 80;
   setup s = shaded_setup(3);
   for (uint32_t i = 0; i < 8; i++)
      s.push.push_back(f2u(10.0f + (float)i));
   // Slot 1 = (push dwords 0 to 3); the vertex data starts a register later.
   s.vs = [](eu_bench &b) {
      pav_eu_default_exec_size(&b.p, 3);
      pav_eu_emit_mov(&b.p, grf_ud(20), grf_ud(1));
      for (unsigned c = 0; c < 4; c++)
         pav_eu_emit_mov(&b.p, grf_f(21 + c), pav_scalar(pav_retype(pav_vec1_grf(2, 4 * c), PAV_TYPE_F)));
      pav_eu_emit_mov(&b.p, grf_f(25), grf_f(3));
      pav_eu_emit_send_indirect(&b.p, PAV_SFID_URB, pav_retype(pav_null_reg(), PAV_TYPE_UD), grf_ud(20),
                                pav_imm_ud(0), urb_desc(80, 6, 7, 4, false), true);
   };
   s.urb_units = 2;
   run_vertices(r, s);
   ASSERT_TRUE(r.ok) << r.w.error;
   const korva_sim_cs_draw &d = r.draw();
   ASSERT_EQ(d.vertices.size(), 3u);
   for (uint32_t v = 0; v < 3; v++) {
      EXPECT_EQ(slot_of(d, d.vertices[v], 4), f4(10, 11, 12, 13));
      EXPECT_EQ(slot_of(d, d.vertices[v], 5)[0], f2u(4.0f * (float)v + 0.5f));
   }
}

// What stops the run: a write past the entry, to a handle the thread was not given, a program
// that runs past the cycle limit, a vertex shader without URB entries, and fetched elements
// that do not fit the entries.
TEST_P(KorvaSimVertices, FaultsStopTheRunWithTheReason)
{
   if (GetParam() < 80)
      GTEST_SKIP() << "the SIMD8 kernels of the test";
   const struct {
      const char *name;
      std::function<void(setup &)> change;
      uint64_t cycles;
      const char *reason;
   } rows[] = {
      {"past the entry", [](setup &s) { s.vs = simd8_doubler(4); }, 1u << 20, "of an entry of 16 dwords"},
      {"a foreign handle",
       [](setup &s) { s.vs = simd8_doubler(1, pav_retype(pav_vec8_grf(2, 0), PAV_TYPE_UD)); }, 1u << 20,
       "which the thread was not given"},
      {"an endless loop",
       [](setup &s) {
          s.vs = [](eu_bench &b) {
             pav_eu_default_exec_size(&b.p, 3);
             pav_native_insn *loop = pav_eu_emit_do(&b.p, 3);
             pav_eu_emit_mov(&b.p, grf_ud(20), grf_ud(1));
             pav_native_insn *w = pav_eu_emit_while(&b.p);
             (void)loop;
             (void)w;
             b.end_thread();
          };
       },
       5000, "past the draw's cycle limit"},
      {"no URB entries", [](setup &s) { s.urb_entries = 0; }, 1u << 20, "no URB entries"},
      {"elements past the entry",
       [](setup &s) {
          s.elements.assign(5, element{});
       },
       1u << 20, "fetched slots in URB entries of 4"},
      {"a compressed format", [](setup &s) { s.elements[0].format = QSF_FORMAT_BC1_UNORM; }, 1u << 20,
       "vertex format 390"},
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.name);
      vertex_run r;
      r.verx10 = 80;
      setup s = shaded_setup(3);
      s.vs = simd8_doubler(1);
      row.change(s);
      run_vertices(r, s, row.cycles);
      EXPECT_FALSE(r.ok);
      EXPECT_NE(r.w.error.find(row.reason), std::string::npos) << r.w.error;
      EXPECT_NE(r.w.error.find("3DPRIMITIVE"), std::string::npos) << r.w.error;
   }
}

// The vertex shader's VUEs stream out: slot 1 whole, then x and y of slot 0, at the buffer's
// write offset and pitch; a primitive that does not fit whole is not written and counts only as
// storage needed; with rendering disabled the triangles are not drawn.
TEST_P(KorvaSimVertices, VertexShaderOutputsStreamOut)
{
   const int verx10 = GetParam();
   struct row {
      const char *what;
      uint32_t topology, vertices, bytes;
      uint32_t written, needed;
      bool discard;
   } rows[] = {
      {"points", 1, 5, 0x1000, 5, 5, false},
      {"triangles past the buffer's end", 4, 6, 8 + 24 * 4, 1, 2, true},
      {"triangles drawn", 4, 3, 0x1000, 1, 1, false},
      {"lines", 2, 4, 0x1000, 2, 2, true},
   };
   for (const row &w : rows) {
      SCOPED_TRACE(w.what);
      vertex_run r;
      r.verx10 = verx10;
      setup s = shaded_setup(w.vertices);
      s.topology = w.topology;
      s.simd8 = verx10 >= 80;
      s.vs = s.simd8 ? simd8_doubler(1) : simd4x2_doubler(verx10);
      s.so.enable = true;
      s.so.discard = w.discard;
      s.so.decls = {0x0f | 1 << 4, 0x03 | 0 << 4};
      s.so.pitch = 24;
      s.so.bytes = w.bytes;
      s.so.offset = 8;
      run_vertices(r, s);
      ASSERT_TRUE(r.ok) << r.w.error;
      const std::vector<uint32_t> &out = r.mem.buffers[SO_OUT];
      const uint32_t per_prim = w.topology == 1 ? 1 : w.topology == 2 ? 2 : 3;
      const uint32_t streamed = w.written * per_prim;
      for (uint32_t v = 0; v < w.vertices; v++) {
         const float x = 4.0f * (float)v + 0.5f;
         std::vector<uint32_t> want = f4(2 * x, 2 * (x + 1), 2 * (x + 2), 2 * (x + 3));
         const std::vector<uint32_t> xy = f4(x, x + 1, 0, 0);
         want.insert(want.end(), xy.begin(), xy.begin() + 2);
         if (v >= streamed)
            want.assign(6, 0xdeadbeef);
         const std::vector<uint32_t> got(out.begin() + 2 + 6 * v, out.begin() + 8 + 6 * v);
         EXPECT_EQ(got, want) << "vertex " << v;
      }
      EXPECT_EQ(out[0], 0xdeadbeefu);
      EXPECT_EQ(out[1], 0xdeadbeefu);
      EXPECT_EQ(r.m.regs[0x5280], 8 + 24 * streamed) << "SO_WRITE_OFFSET0";
      EXPECT_EQ(r.m.regs[0x5200], w.written) << "SO_NUM_PRIMS_WRITTEN0";
      EXPECT_EQ(r.m.regs[0x5240], w.needed) << "SO_PRIM_STORAGE_NEEDED0";
      if (w.topology == 4) {
         EXPECT_EQ(r.draw().rasterized, !w.discard);
      }
   }
}

INSTANTIATE_TEST_SUITE_P(Generations, KorvaSimVertices, testing::ValuesIn(eu_generations),
                         [](const testing::TestParamInfo<int> &i) { return "gfx" + std::to_string(i.param); });

} // namespace
