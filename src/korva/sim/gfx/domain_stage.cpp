// The tessellator and the domain stage of a patch. The factors come from the patch entry's
// header as the hull stage wrote them: a quad's outer factors in dwords 7, 6, 5 and 4 and its
// inner ones in dwords 3 and 2, a triangle's outer factors in dwords 7, 6 and 5 and its inner
// one in dword 4, an isoline's density and detail in dwords 6 and 7. The tessellator
// (tessellator.cpp) makes the domain points and the primitives of 3DSTATE_TE's Output Topology
// over them (none for a culled patch); 3DSTATE_DS's kernel then shades every point once, two a
// thread in SIMD4x2 (generations 7 and 7.5), eight in SIMD8 (generation 8's SIMD8 Dispatch
// Enable), each into an entry of 3DSTATE_URB_DS. The payload:
// - SIMD4x2: g0 the two output handles in dwords 0 and 1 (dwords 3 to 5 as for the vertex
//   stage); g1 the first point's (u, v, w) in dwords 0-2 with the patch entry's handle in dword
//   3, the second's in dwords 4-6 with the patch's primitive id in dword 7; at the dispatch GRF
//   start register the push constants of 3DSTATE_CONSTANT_DS, then Patch URB Entry Read Length
//   pairs of the patch entry's slots from its Read Offset on, two slots a register;
// - SIMD8: g0 the patch entry's handle in dword 0 and the primitive id in dword 1, g1, g2 and g3
//   the channels' u, v and w, g4 their output handles; then the constants and the patch slots,
//   a register a component, the same in every channel.
// w is 1 - u - v with Compute W Coordinate Enable, else 0. The thread's URB reads reach the patch
// entry. The points' VUEs are then handed on primitive by primitive in the tessellator's order.
// With more than one host thread a patch's threads run ahead on them (tess_stages.h), each host
// thread with a runner of its own for the draw.
#include <string.h>

#include <atomic>
#include <memory>

#include "korva/sim/eu/eu_host_threads.h"
#include "korva/sim/gfx/pipeline.h"
#include "korva/sim/gfx/tess_stages.h"

namespace ksim::cs {

namespace {

// The fewest threads of a patch that run ahead on the host threads: a patch of fewer takes less
// time in order than handing its threads to the host threads (and the vertex threads running
// beside the pipeline would wait for it).
constexpr uint32_t FEWEST_AHEAD_THREADS = 4;

uint32_t bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

// The patch's factors from its entry's header.
void patch_factors(const tess_pipeline &t, const uint32_t *h, float outer[4], float inner[2])
{
   for (uint32_t i = 0; i < 4; i++)
      outer[i] = 0;
   inner[0] = inner[1] = 0;
   switch (t.te.domain) {
   case gfx::kTessQuad:
      for (uint32_t i = 0; i < 4; i++)
         outer[i] = f32(h[7 - i]);
      inner[0] = f32(h[3]);
      inner[1] = f32(h[2]);
      break;
   case gfx::kTessTriangle:
      for (uint32_t i = 0; i < 3; i++)
         outer[i] = f32(h[7 - i]);
      inner[0] = f32(h[4]);
      break;
   default:
      outer[0] = f32(h[6]);
      outer[1] = f32(h[7]);
      break;
   }
}

// The payload of the thread of points first to first + count - 1 of o, over the patch entry of
// `entries` into the entries of `points`.
bool load_payload(const tess_pipeline &t, const gfx::tess_output &o, const urb_space &entries,
                  const urb_space &points, ksim_eu_thread *th, uint32_t first, uint32_t count, uint32_t primitive,
                  std::string *error)
{
   const stage_kernel &k = t.ds;
   const uint32_t patch = urb_handle(entries, 0);
   const uint32_t push_regs = (uint32_t)(k.push.size() / 8);
   const uint32_t slots = 2 * k.read_length;
   const uint32_t header_regs = t.vec4 ? 2 : 5;
   const uint32_t data_regs = t.vec4 ? k.read_length : 4 * slots;
   if (k.grf_start < header_regs || k.grf_start + push_regs + data_regs > 128) {
      *error = "a domain-shader payload of " + std::to_string(push_regs) + " registers of constants and " +
               std::to_string(data_regs) + " of patch data from register " + std::to_string(k.grf_start);
      return false;
   }
   stage_put(th, 0, 3, k.eu.sampler_state);
   stage_put(th, 0, 4, (uint32_t)(k.eu.binding_table - k.eu.surface_base));
   stage_put(th, 0, 5, (uint32_t)k.eu.scratch_base & ~0x3ffu);
   for (uint32_t j = 0; j < count; j++) {
      const gfx::tess_point &p = o.points[first + j];
      const float w = t.compute_w ? 1.0f - p.u - p.v : 0.0f;
      const uint32_t out = urb_handle(points, j);
      if (t.vec4) {
         stage_put(th, 0, j, out);
         stage_put(th, 1, 4 * j, bits(p.u));
         stage_put(th, 1, 4 * j + 1, bits(p.v));
         stage_put(th, 1, 4 * j + 2, bits(w));
      } else {
         stage_put(th, 1, j, bits(p.u));
         stage_put(th, 2, j, bits(p.v));
         stage_put(th, 3, j, bits(w));
         stage_put(th, 4, j, out);
      }
   }
   if (t.vec4) {
      stage_put(th, 1, 3, patch);
      stage_put(th, 1, 7, primitive);
   } else {
      stage_put(th, 0, 0, patch);
      stage_put(th, 0, 1, primitive);
   }
   for (uint32_t i = 0; i < 8 * push_regs; i++)
      stage_put(th, k.grf_start + i / 8, i % 8, k.push[i]);
   const uint32_t base = k.grf_start + push_regs;
   for (uint32_t s = 0; s < slots; s++)
      for (uint32_t c = 0; c < 4; c++) {
         const uint64_t at = 4ull * (2 * k.read_offset + s) + c;
         const uint32_t v = at < entries.entry_dwords ? entries.memory[at] : 0;
         if (t.vec4)
            stage_put(th, base + s / 2, 4 * (s % 2) + c, v);
         else
            stage_put_all(th, base + 4 * s + c, v);
      }
   return true;
}

uint32_t live_channels(const tess_pipeline &t, uint32_t count)
{
   return t.vec4 ? (count == 2 ? 0xffu : 0x0fu) : (1u << count) - 1;
}

thread_local ahead_runner<stage_runner> host;

// Runs thread j of the patch ahead on this host thread.
bool shade_ahead(void *ctx, uint64_t j)
{
   ds_ahead &a = *(ds_ahead *)ctx;
   tess_pipeline &t = *a.t;
   ds_ahead_thread &at = a.threads[j];
   stage_runner &r = ahead_runner_for(host, a.serial, a.kernel,
                                      [&](stage_runner &n) { stage_runner_init(n, t.ds, &t.patch, &at.points); });
   r.in = &t.patch;
   r.out = &at.points;
   r.impure = false;
   ksim_eu_thread *th = &r.threads[0];
   ksim_eu_thread_init(th, 8, live_channels(t, at.count), r.prog);
   std::fill(at.points.memory.begin(), at.points.memory.end(), 0u);
   at.points.thread_handle_count = at.count;
   for (uint32_t k = 0; k < at.count; k++)
      at.points.thread_handles[k] = urb_handle(at.points, k);
   std::string error;
   uint64_t budget = a.budget, cycles = 0;
   at.ok = load_payload(t, *t.tessellated, t.patch, at.points, th, at.first, at.count, a.primitive, &error) &&
           stage_run(r, 0, &budget, &cycles, &error);
   at.cycles = cycles;
   at.impure = r.impure;
   return at.ok;
}

// Runs the patch's threads ahead and takes them in order while each ran as it would have run
// now; *first is the first point left to the threads run in order.
void run_ahead(tess_pipeline &t, uint32_t primitive, uint32_t width, uint64_t *budget, uint32_t *first)
{
   const gfx::tess_output &o = *t.tessellated;
   const uint32_t threads = (o.point_count + width - 1) / width;
   *first = 0;
   if (!t.ahead.enabled || threads < FEWEST_AHEAD_THREADS)
      return;
   ds_ahead &a = t.ahead;
   if (a.threads.size() < threads) {
      const size_t had = a.threads.size();
      a.threads.resize(threads);
      for (size_t j = had; j < threads; j++)
         a.threads[j].points = urb_like(t.points, width);
   }
   for (uint32_t j = 0; j < threads; j++) {
      ds_ahead_thread &at = a.threads[j];
      at.first = j * width;
      at.count = o.point_count - at.first < width ? o.point_count - at.first : width;
      at.ok = at.impure = false;
      at.cycles = 0;
   }
   a.t = &t;
   a.primitive = primitive;
   a.budget = *budget;
   ksim_host_run(threads, shade_ahead, &a);
   for (uint32_t j = 0; j < threads; j++) {
      const ds_ahead_thread &at = a.threads[j];
      if (!at.ok || at.cycles >= *budget) {
         if (at.impure)
            a.enabled = false;
         *first = at.first;
         return;
      }
      *budget -= at.cycles;
      t.stats.cycles += at.cycles;
      memcpy(&t.point_vues[(size_t)at.first * t.point_dwords], at.points.memory.data(),
             4ull * at.count * t.point_dwords);
      t.stats.ds_invocations += at.count;
   }
   *first = o.point_count;
}

} // namespace

void domain_ahead_init(tess_pipeline &t)
{
   t.ahead.enabled = false;
   if (ksim_host_threads() <= 1 || t.ds.eu.scratch_per_thread)
      return;
   ksim_eu_program_bind(*t.ds.eu.device, &t.ds_run.prog);
   t.ahead.kernel = t.ds_run.prog.kernel;
   t.ahead.serial = ahead_draw_serial();
   t.ahead.enabled = true;
}

namespace {

// The host thread's runner of patches' domain threads, its entries for a thread's points and its
// tessellator's output.
struct host_domain {
   ahead_runner<stage_runner> h;
   urb_space points;
   std::unique_ptr<gfx::tess_output> out;
   std::vector<uint32_t> vues; // the patch's points' VUEs, before they go to its record
};
thread_local host_domain patch_host;

// The primitives of the patch's points, vertex by vertex, to the sink; each vertex takes one
// instruction of the budget.
bool hand_on(tess_pipeline &t, const uint32_t *indices, uint32_t index_count, const uint32_t *vues,
             uint32_t primitive, uint32_t draw_instance, uint64_t *budget, std::string *error)
{
   const uint32_t per = t.te.topology == gfx::kTessPoint ? 1 : t.te.topology == gfx::kTessLine ? 2 : 3;
   t.stats.primitives += index_count / per;
   tess_vertex v;
   v.dwords = t.point_dwords;
   v.patch = primitive;
   v.draw_instance = draw_instance;
   v.patch_vertices = index_count;
   for (uint32_t i = 0; i < index_count; i++) {
      if (*budget == 0) {
         *error = "the draw's tessellated primitives ran past its cycle limit";
         return false;
      }
      --*budget;
      const uint32_t p = indices[i];
      v.vue = &vues[(size_t)p * t.point_dwords];
      v.point = p;
      v.last_of_primitive = (i + 1) % per == 0;
      if (!t.sink(t.sink_user, v))
         return false;
   }
   return true;
}

// Takes the points and primitives of the patch's record when its domain threads ran ahead as
// they would run now: false, leaving everything as it was, when they run here.
bool take_ahead(tess_pipeline &t, const hs_ahead_patch &p, uint64_t *budget)
{
   if (!t.ahead.enabled || !p.domain)
      return false;
   if (p.ds_impure)
      tess_ahead_off(t);
   if (!p.ds_ok)
      return false;
   uint64_t left = *budget;
   for (const uint64_t c : p.ds_cycles) {
      if (c >= left)
         return false;
      left -= c;
   }
   t.stats.cycles += *budget - left;
   t.stats.ds_invocations += p.points;
   *budget = left;
   return true;
}

} // namespace

void domain_ahead_patch(const tess_pipeline &t, urb_space &patch, uint64_t budget, hs_ahead_patch &p)
{
   p.domain = true;
   p.ds_ok = p.ds_impure = p.lines_ok = false;
   host_domain &h = patch_host;
   if (!h.out)
      h.out = std::make_unique<gfx::tess_output>();
   gfx::tess_output &o = *h.out;
   float outer[4], inner[2];
   patch_factors(t, patch.memory.data(), outer, inner);
   p.tess = gfx::tessellate(t.te, outer, inner, &o);
   p.ds_cycles.clear();
   if (p.tess == gfx::kTessBadState)
      return;
   p.ds_ok = true;
   if (p.tess == gfx::kTessCulled)
      return;
   p.ds_ok = false;
   const uint32_t width = t.vec4 ? 2 : 8;
   p.points = o.point_count;
   p.index_count = o.index_count;
   p.indices.assign(o.indices, o.indices + o.index_count);
   // The VUEs gather in the host thread's own storage, where the lines are set up from them, and
   // go to the record last: the record's lines, which the pipeline read when it took the record
   // last, come back to this host thread while it runs the patch.
   const size_t vue_dwords = (size_t)o.point_count * t.point_dwords;
   p.vues.resize(vue_dwords);
   prefetch_lines(p.vues.data(), 4 * vue_dwords, true);
   if (h.vues.size() < vue_dwords)
      h.vues.resize(vue_dwords);
   stage_runner &r = ahead_runner_for(h.h, t.ahead.serial, t.ahead.kernel, [&](stage_runner &n) {
      h.points = urb_like(t.points, width);
      stage_runner_init(n, t.ds, &patch, &h.points);
   });
   r.in = &patch;
   r.out = &h.points;
   r.impure = false;
   patch.thread_handle_count = 1;
   patch.thread_handles[0] = urb_handle(patch, 0);
   std::string error;
   for (uint32_t first = 0; first < o.point_count; first += width) {
      const uint32_t count = o.point_count - first < width ? o.point_count - first : width;
      ksim_eu_thread *th = &r.threads[0];
      ksim_eu_thread_init(th, 8, live_channels(t, count), r.prog);
      std::fill(h.points.memory.begin(), h.points.memory.end(), 0u);
      h.points.thread_handle_count = count;
      for (uint32_t j = 0; j < count; j++)
         h.points.thread_handles[j] = urb_handle(h.points, j);
      uint64_t cycles = 0;
      if (!load_payload(t, o, patch, h.points, th, first, count, p.primitive, &error) ||
          !stage_run(r, 0, &budget, &cycles, &error)) {
         p.ds_impure = r.impure;
         patch.thread_handle_count = h.points.thread_handle_count = 0;
         return;
      }
      memcpy(&h.vues[(size_t)first * t.point_dwords], h.points.memory.data(), 4ull * count * t.point_dwords);
      p.ds_cycles.push_back(cycles);
   }
   patch.thread_handle_count = h.points.thread_handle_count = 0;
   p.ds_ok = true;
   if (t.line_ts && t.te.topology == gfx::kTessLine) {
      // The lines, set up as the draw's setup will take them.
      p.lines.resize(o.index_count / 2);
      p.line_states.resize(o.index_count / 2);
      tri_vertices tv;
      tv.vue_dwords = t.point_dwords;
      for (uint32_t i = 0; i < o.index_count / 2; i++) {
         tv.vue[0] = &h.vues[(size_t)o.indices[2 * i] * t.point_dwords];
         tv.vue[1] = tv.vue[2] = &h.vues[(size_t)o.indices[2 * i + 1] * t.point_dwords];
         p.line_states[i] = line_set_up_ahead(*t.line_ts, t.line_clip, tv, p.lines[i]);
      }
      p.lines_ok = true;
   }
   memcpy(p.vues.data(), h.vues.data(), 4 * vue_dwords);
}

bool domain_patch(tess_pipeline &t, uint32_t primitive, uint32_t draw_instance, uint64_t *budget,
                  std::string *error, hs_ahead_patch *ahead)
{
   if (ahead && take_ahead(t, *ahead, budget)) {
      if (ahead->tess == gfx::kTessCulled)
         return true;
      if (ahead->lines_ok && t.lines_sink) {
         t.stats.primitives += ahead->index_count / 2;
         tess_lines l;
         l.vues = ahead->vues.data();
         l.dwords = t.point_dwords;
         l.indices = ahead->indices.data();
         l.index_count = ahead->index_count;
         l.states = ahead->line_states.data();
         l.lines = ahead->lines.data();
         l.patch = primitive;
         l.draw_instance = draw_instance;
         return t.lines_sink(t.sink_user, l, budget, error);
      }
      return hand_on(t, ahead->indices.data(), ahead->index_count, ahead->vues.data(), primitive, draw_instance,
                     budget, error);
   }
   float outer[4], inner[2];
   patch_factors(t, t.patch.memory.data(), outer, inner);
   gfx::tess_output &o = *t.tessellated;
   const gfx::tess_result res = gfx::tessellate(t.te, outer, inner, &o);
   if (res == gfx::kTessBadState) {
      *error = "3DSTATE_TE's domain " + std::to_string(t.te.domain) + ", partitioning " +
               std::to_string(t.te.partitioning) + " and output topology " + std::to_string(t.te.topology) +
               ", which the tessellator does not run";
      return false;
   }
   if (res == gfx::kTessCulled)
      return true;
   const uint32_t width = t.vec4 ? 2 : 8;
   if (t.point_vues.size() < (size_t)o.point_count * t.point_dwords)
      t.point_vues.resize((size_t)o.point_count * t.point_dwords);
   t.patch.thread_handle_count = 1;
   t.patch.thread_handles[0] = urb_handle(t.patch, 0);
   uint32_t ahead_points = 0;
   run_ahead(t, primitive, width, budget, &ahead_points);
   for (uint32_t first = ahead_points; first < o.point_count; first += width) {
      const uint32_t count = o.point_count - first < width ? o.point_count - first : width;
      ksim_eu_thread *th = &t.ds_run.threads[0];
      ksim_eu_thread_init(th, 8, live_channels(t, count), t.ds_run.prog);
      std::fill(t.points.memory.begin(), t.points.memory.end(), 0u);
      t.points.thread_handle_count = count;
      for (uint32_t j = 0; j < count; j++)
         t.points.thread_handles[j] = urb_handle(t.points, j);
      if (!load_payload(t, o, t.patch, t.points, th, first, count, primitive, error))
         return false;
      if (!stage_run(t.ds_run, 0, budget, &t.stats.cycles, error)) {
         *error = "the domain-shader thread of points " + std::to_string(first) + " to " +
                  std::to_string(first + count - 1) + " of patch " + std::to_string(primitive) + ", " + *error;
         return false;
      }
      memcpy(&t.point_vues[(size_t)first * t.point_dwords], t.points.memory.data(),
             4ull * count * t.point_dwords);
      t.stats.ds_invocations += count;
   }
   t.points.thread_handle_count = t.patch.thread_handle_count = 0;
   return hand_on(t, o.indices, o.index_count, t.point_vues.data(), primitive, draw_instance, budget, error);
}

} // namespace ksim::cs
