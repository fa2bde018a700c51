// A draw's vertex-shader threads on several host threads: the same draw at 1, 2 and 8 host
// threads records the same VUEs, streams out the same bytes, counts the same invocations and
// instructions and stops with the same reason where its cycle limit ends it. The draws have cuts
// and instances (batches that end short), URB entries fewer than a thread's eight vertices, and
// vertices whose index or elements cannot be read (the run stops there, in order); without
// rasterizer discard their triangles are clipped and set up the same, a geometry shader's
// threads (which run ahead too) leave the same points, and so do tessellated patches, whose
// hull, tessellator and domain stages run ahead (beside the vertex thread of the batch that
// holds their control points, or when the pipeline reaches their window).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "korva/sim/eu/eu_host_threads.h"
#include "vertex_fixture.h"

using namespace vertex_test;

namespace {

constexpr uint32_t VERTICES = 700, CUT = 0xffff;

// The positions of n vertices, each its own.
std::vector<uint8_t> positions(uint32_t n)
{
   std::vector<uint8_t> data;
   for (uint32_t i = 0; i < 4 * n; i++) {
      const float f = (float)i * 0.25f - 3.0f;
      const uint8_t *p = (const uint8_t *)&f;
      data.insert(data.end(), p, p + 4);
   }
   return data;
}

// A strip of VERTICES indices, every 37th the cut index, each vertex's position its index.
setup strip()
{
   setup s;
   s.topology = 4; // TRILIST: every vertex through the pipeline, none rasterised without state
   s.vertex_count = VERTICES;
   s.instance_count = 3;
   s.vs = simd8_arithmetic(6);
   s.buffers[0].bytes = 16 * VERTICES;
   s.vertex_data = positions(VERTICES);
   s.indexed = true;
   s.index_format = 1;
   s.cut = true;
   s.cut_index = CUT;
   for (uint32_t i = 0; i < VERTICES; i++) {
      const uint16_t v = i % 37 == 36 ? (uint16_t)CUT : (uint16_t)((i * 7) % VERTICES);
      s.indices.push_back((uint8_t)v);
      s.indices.push_back((uint8_t)(v >> 8));
   }
   s.statistics = true;
   s.so.enable = true;
   s.so.discard = true;
   s.so.decls = {0x0f | 1 << 4};
   s.so.pitch = 16;
   s.so.bytes = 0x10000;
   return s;
}

// The strip's vertices drawn in order, without cuts or stream output, as `topology`.
void whole_windows(setup &s, uint32_t topology)
{
   s.topology = topology;
   s.indexed = false;
   s.cut = false;
   s.so.enable = false;
}

// One instance of n vertices drawn in order as a triangle list, through a geometry shader of
// `rounds`: at 8 host threads its full windows are long enough that each host-thread job runs
// several of their batches, the pipeline reading how they ran from the jobs. Each vertex's
// position starts a dword after the one before's, so that they differ in as little memory.
void long_whole_windows(setup &s, uint32_t n, uint32_t rounds)
{
   whole_windows(s, 4);
   geometry_points(s, rounds);
   s.instance_count = 1;
   s.vertex_count = n;
   s.buffers[0].pitch = 4;
   s.vertex_data = positions(n / 4 + 1);
   s.buffers[0].bytes = (uint32_t)s.vertex_data.size();
}

// `vertices` vertices of `topology` an instance, of `instances`, drawn in order without cuts or
// stream output, their positions a dword apart as in long_whole_windows, through a geometry
// shader of `rounds` rounds that reads `inputs` of a primitive's vertices: at 2 and 8 host threads
// an instance of thousands of vertices fills windows of lists, whose primitives take VUEs of two
// windows, and whose first flush carries objects gathered in the window before.
void list_windows(setup &s, uint32_t topology, uint32_t vertices, uint32_t instances, uint32_t rounds = 5,
                  uint32_t inputs = 3)
{
   whole_windows(s, topology);
   s.vertex_count = vertices;
   s.instance_count = instances;
   s.buffers[0].pitch = 4;
   s.vertex_data = positions(vertices / 4 + 1);
   s.buffers[0].bytes = (uint32_t)s.vertex_data.size();
   geometry_points(s, rounds, inputs);
}

// An instance a patch of four control points, its lines set up ahead: 600 instances fill three
// windows of vertex threads at 8 host threads.
void windows_of_patches(setup &s)
{
   s.so.enable = false;
   s.vertex_count = 4;
   s.instance_count = 600;
   tessellated_isolines(s, 4, 2, 5);
}

struct outcome {
   bool ok = false;
   std::string error;
   std::vector<korva_sim_vertex> vertices;
   std::vector<std::vector<uint32_t>> vues; // the vertices' VUEs
   uint64_t invocations = 0, cycles = 0, clipped = 0, pixels = 0, gs_invocations = 0, gs_cycles = 0;
   uint64_t hs_invocations = 0, ds_invocations = 0, tess_cycles = 0;
   uint64_t ia_vertices = 0, ia_primitives = 0, unrecorded = 0;
   std::vector<uint32_t> so;
   std::map<uint32_t, uint32_t> regs;
};

outcome run(const setup &s, uint32_t host_threads, uint64_t cycle_limit)
{
   ksim_set_host_threads(host_threads);
   vertex_run r;
   r.verx10 = 80;
   run_vertices(r, s, cycle_limit);
   ksim_set_host_threads(0);
   outcome o;
   o.ok = r.ok;
   o.error = r.w.error;
   if (!r.m.draws.empty()) {
      o.vertices.assign(r.draw().vertices.begin(), r.draw().vertices.end());
      for (const korva_sim_vertex &v : o.vertices) {
         const std::span<const uint32_t> vue = korva_sim_vue(r.draw(), v);
         o.vues.emplace_back(vue.begin(), vue.end());
      }
      o.invocations = r.draw().vs_invocations;
      o.cycles = r.draw().vs_cycles;
      o.clipped = r.draw().cl_primitives;
      o.pixels = r.draw().ps_invocations;
      o.gs_invocations = r.draw().gs_invocations;
      o.gs_cycles = r.draw().gs_cycles;
      o.hs_invocations = r.draw().hs_invocations;
      o.ds_invocations = r.draw().ds_invocations;
      o.tess_cycles = r.draw().tess_cycles;
      o.ia_vertices = r.draw().ia_vertices;
      o.ia_primitives = r.draw().ia_primitives;
      o.unrecorded = r.draw().vertices_unrecorded;
   }
   o.so = r.mem.buffers[SO_OUT];
   o.regs = r.m.regs;
   return o;
}

void expect_same(const outcome &a, const outcome &b)
{
   EXPECT_EQ(a.ok, b.ok);
   EXPECT_EQ(a.error, b.error);
   ASSERT_EQ(a.vertices.size(), b.vertices.size());
   for (size_t i = 0; i < a.vertices.size(); i++) {
      EXPECT_EQ(a.vertices[i].index, b.vertices[i].index) << "vertex " << i;
      EXPECT_EQ(a.vertices[i].instance_id, b.vertices[i].instance_id) << "vertex " << i;
      EXPECT_EQ(a.vues[i], b.vues[i]) << "vertex " << i;
   }
   EXPECT_EQ(a.invocations, b.invocations);
   EXPECT_EQ(a.cycles, b.cycles);
   EXPECT_EQ(a.clipped, b.clipped);
   EXPECT_EQ(a.pixels, b.pixels);
   EXPECT_EQ(a.gs_invocations, b.gs_invocations);
   EXPECT_EQ(a.gs_cycles, b.gs_cycles);
   EXPECT_EQ(a.hs_invocations, b.hs_invocations);
   EXPECT_EQ(a.ds_invocations, b.ds_invocations);
   EXPECT_EQ(a.tess_cycles, b.tess_cycles);
   EXPECT_EQ(a.ia_vertices, b.ia_vertices);
   EXPECT_EQ(a.ia_primitives, b.ia_primitives);
   EXPECT_EQ(a.unrecorded, b.unrecorded);
   EXPECT_TRUE(a.so == b.so);
   EXPECT_EQ(a.regs, b.regs);
}

TEST(VertexThreads, EveryHostThreadCountLeavesTheSameVertices)
{
   const outcome full = run(strip(), 1, 1u << 24);
   ASSERT_TRUE(full.ok) << full.error;
   const uint64_t draw_cycles = full.cycles + 3 * VERTICES; // a cycle per vertex besides the threads'
   const struct {
      const char *name;
      void (*change)(setup &);
      uint64_t cycle_limit;
      const char *stops; // what the run stops with, "" when it runs to its end
   } rows[] = {
      {"cuts and instances", [](setup &) {}, 1u << 24, ""},
      {"three URB entries", [](setup &s) { s.urb_entries = 3; }, 1u << 24, ""},
      // The triangles reach the clipper and setup, set up ahead beside the vertex threads.
      {"triangles set up", [](setup &s) { s.so.discard = false; }, 1u << 24, ""},
      // Strips and fans set up beside the threads of the window after the one the pipeline takes
      // (at 2 host threads an instance makes two windows): each window's first triangles carry
      // on from the VUEs the window before left.
      {"triangle strips set up",
       [](setup &s) {
          s.topology = 5;
          s.so.discard = false;
       },
       1u << 24, ""},
      {"triangle fans set up",
       [](setup &s) {
          s.topology = 6;
          s.so.discard = false;
       },
       1u << 24, ""},
      // Without stream output the batches that ran whole join the pipeline whole, their
      // triangles drawn from the records set up beside them, the assembler left as their VUEs
      // one by one would leave it; a window's first triangles take VUEs from before it.
      {"triangle lists joined whole", [](setup &s) { s.so.enable = false; }, 1u << 24, ""},
      {"triangle strips joined whole",
       [](setup &s) {
          s.topology = 5;
          s.so.enable = false;
       },
       1u << 24, ""},
      {"triangle fans joined whole",
       [](setup &s) {
          s.topology = 6;
          s.so.enable = false;
       },
       1u << 24, ""},
      {"point lists joined whole",
       [](setup &s) {
          s.topology = 1;
          s.so.enable = false;
       },
       1u << 24, ""},
      {"small instances joined whole",
       [](setup &s) {
          s.topology = 5;
          s.vertex_count = 7;
          s.instance_count = 150;
          s.so.enable = false;
       },
       1u << 24, ""},
      {"the cycle limit in a joined batch", [](setup &s) { s.so.enable = false; }, draw_cycles / 2,
       "past the draw's cycle limit"},
      // Without cuts a window's batches follow one another: the pipeline takes a window whose
      // batches all ran whole in one step, the host threads having recorded its VUEs; a window
      // running on into the next instance is taken batch by batch.
      {"triangle list windows taken whole", [](setup &s) { whole_windows(s, 4); }, 1u << 24, ""},
      {"triangle strip windows taken whole", [](setup &s) { whole_windows(s, 5); }, 1u << 24, ""},
      {"triangle fan windows taken whole", [](setup &s) { whole_windows(s, 6); }, 1u << 24, ""},
      {"point list windows taken whole", [](setup &s) { whole_windows(s, 1); }, 1u << 24, ""},
      {"the cycle limit in a window taken whole", [](setup &s) { whole_windows(s, 5); }, draw_cycles / 2,
       "cycle limit"},
      // The host threads work such a window's records out from where it starts: batches of one
      // or two entries put a triangle's VUEs in two or three batches, some of another job.
      {"triangle strip windows of two entries a batch",
       [](setup &s) {
          whole_windows(s, 5);
          s.urb_entries = 2;
       },
       1u << 24, ""},
      {"triangle list windows of one entry a batch",
       [](setup &s) {
          whole_windows(s, 4);
          s.urb_entries = 1;
       },
       1u << 24, ""},
      {"the cycle limit in a window of one entry a batch",
       [](setup &s) {
          whole_windows(s, 4);
          s.urb_entries = 1;
       },
       draw_cycles / 3, "cycle limit"},
      // More vertices than the draw's record holds: those past it are counted, not recorded.
      {"windows taken whole past the record",
       [](setup &s) {
          whole_windows(s, 4);
          s.vertex_count = KORVA_SIM_MAX_RECORDED_VERTICES + 700;
          s.instance_count = 1;
          s.buffers[0].pitch = 0;
       },
       1u << 26, ""},
      {"a geometry shader", [](setup &s) { geometry_points(s, 5); }, 1u << 24, ""},
      // The geometry threads whose batches ran whole join with them, their points set up in
      // order; a strip with adjacency's last triangle waits for the cut that ends it, which hands
      // it on in order, the window's later batches after it too.
      {"a geometry shader's points set up",
       [](setup &s) {
          geometry_points(s, 5);
          s.so.enable = false;
       },
       1u << 24, ""},
      {"a geometry shader over strips with adjacency",
       [](setup &s) {
          s.topology = 0x0c;
          geometry_points(s, 5);
          s.so.discard = false;
       },
       1u << 24, ""},
      {"the cycle limit in a joined geometry thread",
       [](setup &s) {
          geometry_points(s, 40);
          s.so.enable = false;
       },
       draw_cycles, "geometry-shader thread"},
      // Without cuts the batches of a window within an instance join the geometry stage one
      // after another without a step per vertex, the budget taken batch by batch as the vertices
      // would take it; the cycle limit stops the draw at a vertex, in a vertex thread or in a
      // geometry thread of such a window.
      {"geometry threads of whole windows",
       [](setup &s) {
          whole_windows(s, 4);
          geometry_points(s, 5);
       },
       1u << 24, ""},
      {"geometry threads of whole windows of strips with stream output",
       [](setup &s) {
          whole_windows(s, 5);
          s.so.enable = true;
          geometry_points(s, 5);
       },
       1u << 24, ""},
      {"the cycle limit at a vertex of a whole window",
       [](setup &s) {
          whole_windows(s, 4);
          s.vs = simd8_arithmetic(0);
          geometry_points(s, 0);
       },
       2 * 67, "the draw ran past its cycle limit"},
      {"the cycle limit in a whole window",
       [](setup &s) {
          whole_windows(s, 4);
          geometry_points(s, 0);
       },
       draw_cycles / 2, "cycle limit"},
      {"the cycle limit in a whole window of strips",
       [](setup &s) {
          whole_windows(s, 5);
          geometry_points(s, 0);
       },
       draw_cycles / 3, "cycle limit"},
      // Windows of a draw without indices are worked out rather than walked; a batch that
      // cannot be fetched fails there, and the window's later batches are left to the pipeline.
      {"a vertex past memory in a whole window",
       [](setup &s) {
          whole_windows(s, 4);
          geometry_points(s, 5);
          s.buffers[0].pitch = 64;
          s.buffers[0].bytes = 0x10000;
       },
       1u << 24, "no buffer holds"},
      // Windows whose jobs run four batches each: the draw's end, the cycle limit at a vertex, in
      // a vertex thread and in a geometry thread of a job's batch after its first, and a vertex
      // that cannot be fetched in the first job's last batch (the three before it then join, the
      // rest run in order).
      {"geometry threads of long whole windows", [](setup &s) { long_whole_windows(s, 5200, 5); }, 1u << 24,
       ""},
      {"the cycle limit at a vertex of a long whole window",
       [](setup &s) {
          long_whole_windows(s, 5200, 0);
          s.vs = simd8_arithmetic(0);
       },
       2 * 67 * 11 + 17, "the draw ran past its cycle limit"},
      {"the cycle limit in a long whole window", [](setup &s) { long_whole_windows(s, 5200, 0); },
       draw_cycles + 41, "cycle limit"},
      {"the cycle limit in a geometry thread of a long whole window",
       [](setup &s) { long_whole_windows(s, 5200, 40); }, 2 * draw_cycles + 7, "geometry-shader thread"},
      {"a vertex past memory in a long whole window",
       [](setup &s) {
          long_whole_windows(s, 5200, 5);
          s.buffers[0].pitch = 1368; // vertex 24 lies past the memory
          s.buffers[0].bytes = 0x1000000;
       },
       1u << 24, "no buffer holds"},
      // Points set up ahead that reach no pixel join a thread at a time, recorded in one step:
      // more than the draw's record holds, those past it counted, not recorded.
      {"a geometry shader's points past the record",
       [](setup &s) {
          whole_windows(s, 4);
          s.vs = simd8_arithmetic(0);
          geometry_points(s, 0);
          s.vertex_count = 3 * (KORVA_SIM_MAX_RECORDED_VERTICES + 700);
          s.instance_count = 1;
          s.buffers[0].pitch = 0;
       },
       1u << 26, ""},
      {"the cycle limit in a geometry thread of a whole window",
       [](setup &s) {
          whole_windows(s, 4);
          geometry_points(s, 40);
       },
       draw_cycles, "geometry-shader thread"},
      // Windows of lists within an instance: their geometry threads' primitives are worked out
      // from their places, a flush's objects written by the host thread that runs it.
      {"geometry threads of triangle list windows", [](setup &s) { list_windows(s, 4, 8000, 1); }, 1u << 26, ""},
      {"geometry threads of line list windows", [](setup &s) { list_windows(s, 2, 8000, 1, 5, 2); }, 1u << 26, ""},
      {"geometry threads of point list windows", [](setup &s) { list_windows(s, 1, 3000, 1, 5, 1); }, 1u << 26,
       ""},
      {"geometry threads of list windows with adjacency", [](setup &s) { list_windows(s, 0x0b, 8004, 1); },
       1u << 26, ""},
      {"geometry threads of line list windows with adjacency", [](setup &s) { list_windows(s, 0x09, 8000, 1); },
       1u << 26, ""},
      // Instances of an odd count of vertices: a window running on into the next instance is not
      // one of lists, and those after it start at odd places of their instance.
      {"geometry threads of instanced line list windows", [](setup &s) { list_windows(s, 2, 5001, 3, 5, 2); },
       1u << 26, ""},
      {"geometry threads of instanced triangle list windows", [](setup &s) { list_windows(s, 4, 3001, 3); },
       1u << 26, ""},
      // The cycle limit (of 172,220 instructions for the whole draw) runs out in a geometry thread
      // of a flush worked out, of a window's first flush (carrying objects gathered in the window
      // before) at 2 and 8 host threads, and of the flush gathering at the draw's end.
      {"the cycle limit in a flush of a list window", [](setup &s) { list_windows(s, 4, 8000, 1, 40); }, 83352,
       "geometry-shader thread"},
      {"the cycle limit in a list window's first flush", [](setup &s) { list_windows(s, 4, 8000, 1, 40); }, 87954,
       "geometry-shader thread"},
      {"the cycle limit in the flush gathering at a list draw's end",
       [](setup &s) { list_windows(s, 4, 8000, 1, 40); }, 172015, "geometry-shader thread"},
      // A vertex past memory stops a list window's vertex threads: the pipeline takes the batches
      // before it as they ran, and the rest in order from where their flushes were gathered.
      {"a vertex past memory in a list window",
       [](setup &s) {
          list_windows(s, 4, 8000, 1);
          s.buffers[0].pitch = 24;
          s.buffers[0].bytes = 0x30000;
       },
       1u << 26, "no buffer holds"},
      // Instances of a few vertices each, whose batches a window holds many of: the stages after
      // the vertex threads start each instance anew (strips, primitive and patch ids).
      {"small instances set up",
       [](setup &s) {
          s.topology = 5;
          s.vertex_count = 7;
          s.instance_count = 150;
          s.so.discard = false;
       },
       1u << 24, ""},
      {"small instances through a geometry shader",
       [](setup &s) {
          s.topology = 5;
          s.vertex_count = 7;
          s.instance_count = 150;
          geometry_points(s, 5);
       },
       1u << 24, ""},
      {"small instances of patches",
       [](setup &s) {
          s.vertex_count = 7;
          s.instance_count = 150;
          tessellated_isolines(s, 3, 2, 5);
       },
       1u << 24, ""},
      {"the cycle limit in a geometry thread", [](setup &s) { geometry_points(s, 40); }, draw_cycles,
       "geometry-shader thread"},
      // Patches of three control points (a cut drops the patch being gathered) whose two
      // hull-shader instances meet at a barrier, run ahead a patch a host thread.
      {"tessellation", [](setup &s) { tessellated_isolines(s, 3, 2, 5); }, 1u << 24, ""},
      // Patches of 4 lines of 15 segments: 64 domain points, whose threads run ahead a patch at a
      // time (the 16 points of 2 lines of 7 run in order).
      {"tessellation of many points", [](setup &s) { tessellated_isolines(s, 3, 2, 5, {4.0f, 15.0f}); }, 1u << 24,
       ""},
      {"the cycle limit in a hull thread", [](setup &s) { tessellated_isolines(s, 3, 2, 40); }, draw_cycles / 2,
       "hull-shader thread"},
      // Patches of four control points, two a batch of eight VUEs: those of one batch run beside
      // its vertex thread, with their tessellator and domain threads; a cut leaves patches whose
      // control points are two batches' (they run when the pipeline reaches the window).
      {"patches of one batch", [](setup &s) { tessellated_isolines(s, 4, 2, 5); }, 1u << 24, ""},
      // An instance a patch, the windows chained one after the other, each carrying on the patch
      // ids as the window before left them.
      {"an instance a patch",
       [](setup &s) {
          s.vertex_count = 4;
          s.instance_count = 300;
          tessellated_isolines(s, 4, 2, 5);
       },
       1u << 24, ""},
      // Without stream output the domain stage's lines reach the clipper and setup, set up ahead
      // with their patches (those of one batch and those of several) and drawn in order.
      {"lines of patches set up",
       [](setup &s) {
          s.so.enable = false;
          tessellated_isolines(s, 3, 2, 5);
       },
       1u << 24, ""},
      {"lines of an instance a patch set up",
       [](setup &s) {
          s.so.enable = false;
          s.vertex_count = 4;
          s.instance_count = 300;
          tessellated_isolines(s, 4, 2, 5, {4.0f, 15.0f});
       },
       1u << 24, ""},
      {"the cycle limit in lines set up",
       [](setup &s) {
          s.so.enable = false;
          s.vertex_count = 4;
          s.instance_count = 300;
          tessellated_isolines(s, 4, 2, 5);
       },
       draw_cycles / 3, "cycle limit"},
      // Enough instances of a patch for three windows at 8 host threads: each window after the
      // second is filled while the one before it still runs, its patches found from where that
      // one's end (the cycle limit stops the draw in the third).
      {"lines of windows of instances filled ahead", windows_of_patches, 1u << 24, ""},
      // Their lines' vertices past the most the draw's record holds; patches of two sizes (two
      // a batch), the record growing past the room the first patch took for all of them.
      {"lines of windows of instances past the record",
       [](setup &s) {
          windows_of_patches(s);
          tessellated_isolines(s, 4, 2, 5, {4.0f, 15.0f});
       },
       1u << 26, ""},
      {"lines of patches of two sizes",
       [](setup &s) {
          windows_of_patches(s);
          s.vertex_count = 8;
          tessellated_isolines(s, 4, 2, 5, {2.0f, 7.0f}, true);
       },
       1u << 24, ""},
      {"the cycle limit in windows of instances filled ahead", windows_of_patches, 7 * draw_cycles, "cycle limit"},
      {"the cycle limit in patches of one batch", [](setup &s) { tessellated_isolines(s, 4, 2, 40); },
       draw_cycles / 2, "cycle limit"},
      {"the cycle limit in an instance a patch",
       [](setup &s) {
          s.vertex_count = 4;
          s.instance_count = 300;
          tessellated_isolines(s, 4, 2, 5, {4.0f, 15.0f});
       },
       draw_cycles / 4, "cycle limit"},
      {"the cycle limit in a thread", [](setup &) {}, draw_cycles / 2, "past the draw's cycle limit"},
      // Six instructions a thread: a run of 37 indices (its cut, four batches of eight, one of four)
      // takes 67, so that the draw has none left at the first vertex of the third run.
      {"the cycle limit at a vertex", [](setup &s) { s.vs = simd8_arithmetic(0); }, 2 * 67,
       "the draw ran past its cycle limit"},
      {"an index past memory",
       [](setup &s) {
          s.index_bytes = 4 * VERTICES;
          s.start_vertex = VERTICES / 2 + 3;
       },
       1u << 24, "no buffer holds"},
      // Vertices 64 bytes apart in a buffer larger than its memory: a vertex past the memory
      // cannot be fetched (its batch ran ahead and failed; the pipeline fetches it again in order).
      {"a vertex past memory",
       [](setup &s) {
          s.buffers[0].pitch = 64;
          s.buffers[0].bytes = 0x10000;
       },
       1u << 24, "no buffer holds"},
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.name);
      setup s = strip();
      row.change(s);
      const outcome one = run(s, 1, row.cycle_limit);
      EXPECT_FALSE(one.vertices.empty());
      EXPECT_EQ(one.ok, !*row.stops) << one.error;
      EXPECT_NE(one.error.find(row.stops), std::string::npos) << one.error;
      for (const uint32_t threads : {2u, 8u}) {
         SCOPED_TRACE(std::to_string(threads) + " host threads");
         expect_same(run(s, threads, row.cycle_limit), one);
      }
   }
}

} // namespace
