// Triangles set up ahead of the pipeline on the host threads (triangle_batches.h). The records
// are assembled from the window's entries with the assembler's own steps, set up beside the
// vertex threads and taken in order; each keeps its vectors from window to window, so that a
// draw allocates only while its records grow.
#include "korva/sim/gfx/triangle_batches.h"

#include <string.h>

#include <algorithm>
#include <atomic>

#include "korva/sim/eu/eu_host_threads.h"

namespace ksim::cs {

namespace {

constexpr uint32_t POINTLIST = 0x01, TRILIST = 0x04, TRISTRIP = 0x05, TRIFAN = 0x06;
constexpr char kPointWhat[] = "the point of vertex";

// What the k-th vertex since a cut does: as triangle_step_of says, a point list's each its own
// point (whose three VUEs are its one).
triangle_step step_of(uint32_t topology, uint32_t k)
{
   if (topology != POINTLIST)
      return triangle_step_of(topology, k);
   triangle_step st;
   st.completes = true;
   st.order[1] = st.order[2] = 0;
   return st;
}

// The rectangle each host thread sets triangles up in, and the point (with its square's corners).
thread_local ksim_raster_rect scratch;
struct point_corners {
   ksim_raster_corner end, quad[4];
};
thread_local point_corners point_scratch;

// A record's corners into a set-up triangle and back, their attributes swapped rather than copied
// (both keep room for them); corners without attributes leave the other's vector alone, so that
// the pipeline's thread does not write the cache lines of the records the host threads set up.
void swap_attributes(std::vector<uint32_t> &a, std::vector<uint32_t> &b)
{
   if (!a.empty() || !b.empty())
      a.swap(b);
}
void corners_into_fan(tri_ahead_fan &d, ksim_raster_corner *c)
{
   for (uint32_t k = 0; k < 3; k++) {
      d.at[k][0] = c[k].x, d.at[k][1] = c[k].y, d.at[k][2] = c[k].z, d.at[k][3] = c[k].w;
      swap_attributes(d.attributes[k], c[k].attributes);
   }
}
// The triangle set up in r becomes the next of out's fans (their storage grows only the first
// time a record holds so many): the pixels it reaches, its corners, edges, facing and number.
void add_fan(const tri_ahead &a, tri_ahead_setup &out, uint64_t &drawn, ksim_raster_rect &r, bool back,
             uint32_t number)
{
   tri_ahead_fan &d = kept_slot(out.tris, drawn++);
   ksim_raster_reach(r.corner, a.pixel_upper_left, a.any_sample, d.reach);
   ksim_raster_reach_covered(r.edges, a.pixel_upper_left, a.any_sample, d.reach);
   corners_into_fan(d, r.corner);
   d.edges = r.edges;
   d.back = back;
   d.number = number;
}
void corners_from_fan(ksim_raster_corner *c, tri_ahead_fan &d)
{
   for (uint32_t k = 0; k < 3; k++) {
      c[k].x = d.at[k][0], c[k].y = d.at[k][1], c[k].z = d.at[k][2], c[k].w = d.at[k][3];
      swap_attributes(c[k].attributes, d.attributes[k]);
   }
}

// A clipped polygon's fan fits the status word's count of its triangles.
static_assert(kMaxClipVertices - 2 <= 0xff);

// Sets point record i (`rec`) up into its setup and status, as draw_point draws it; returns the
// status.
uint64_t set_up_point(tri_ahead &a, uint32_t i, const tri_ahead_record &rec)
{
   return a.status[i] = (uint64_t)a.fill << 32 |
                        tri_ahead_set_up_point(a, rec.source[0], a.vue_dwords, rec.primitive_id, a.setups[i]);
}

// Sets record i (`rec`) up into its setup and status; returns the status.
uint64_t set_up(tri_ahead &a, uint32_t i, const tri_ahead_record &rec)
{
   if (a.assembly->topology == POINTLIST)
      return set_up_point(a, i, rec);
   tri_ahead_setup &out = a.setups[i];
   const tri_setup &ts = *a.ts;
   const uint32_t n = a.vue_dwords;
   tri_vertices t;
   t.vue_dwords = n;
   t.fan = rec.fan;
   t.odd = rec.odd;
   t.primitive_id = rec.primitive_id;
   for (uint32_t k = 0; k < 3; k++)
      t.vue[k] = rec.source[k];
   const uint32_t provoking = triangle_provoking(ts, t);
   uint32_t header[4];
   vue_slot(t.vue[provoking], n, 0, header);
   out.viewport = viewport_index(ts, header);
   out.array_index = header[1];
   const tri_viewport &vp = ts.viewports[out.viewport];
   clip_state clip = a.clip;
   memcpy(clip.band, vp.band, sizeof clip.band);
   clip_vertex poly[kMaxClipVertices];
   for (uint32_t k = 0; k < 3; k++)
      clip_vertex_of(ts, t, k, &poly[k]);
   const uint32_t corners = clip_polygon(clip, poly, 3);
   uint64_t fans = 0, drawn = 0, unfilled = 0;
   ksim_raster_rect &r = scratch;
   for (uint32_t f = 1; f + 1 < corners; f++) {
      fans++;
      bool front = false;
      const fan_setup setup = fan_triangle_setup(ts, t, provoking, vp.xform, poly, f, r, &front);
      if (setup == fan_setup::unfilled) {
         unfilled = TRI_AHEAD_UNFILLED;
         break;
      }
      if (setup != fan_setup::drawn)
         continue;
      add_fan(a, out, drawn, r, r.back_facing, (uint32_t)fans);
   }
   return a.status[i] = (uint64_t)a.fill << 32 | drawn << 16 | fans << 8 | unfilled;
}

// Grows the records to hold `count`, each of its lists at once.
void records_for(tri_ahead &a, uint32_t count)
{
   if (a.records.size() >= count)
      return;
   a.records.resize(count);
   a.places.resize(count);
   a.setups.resize(count);
   a.arrivals.resize(count, 0);
   a.status.resize(count, 0);
}

// Where batch j of the window starts: the assembler's count since the last cut (k) and the
// primitive id go back to 0 at a cut or an instance's first batch (a worked-out window's batches
// after its first follow one another in its instance); the batch's first record, count and
// primitive id are kept for its join.
void start_batch(tri_ahead &a, const vs_window &w, uint32_t j, uint32_t &k, uint32_t &primitive)
{
   const vs_window_batch &wb = w.batches[j];
   if ((j == 0 || !w.worked_out) && wb.cut_before)
      k = 0;
   if ((j == 0 || !w.worked_out) && wb.instance_start)
      k = primitive = 0; // primitive ids count within an instance
   a.batch_record[j] = a.count;
   a.batch_count[j] = k;
   a.batch_primitive[j] = primitive;
}

// What the window leaves the assembler: the end of its batches' records, its vertices since the
// last cut, the primitive id and the slots, for the window after it.
void keep_left(tri_ahead &a, const vs_window &w, const uint32_t *const slot[3], const uint32_t slot_index[3],
               uint32_t k, uint32_t primitive)
{
   a.batch_record[w.count] = a.count;
   a.left = true;
   a.left_count = k;
   a.left_primitives = primitive;
   memcpy(a.left_slot, slot, sizeof a.left_slot);
   memcpy(a.left_index, slot_index, sizeof a.left_index);
}

// prepare's records of a point list, from the assembler's vertices since the last cut (k) and
// primitive id on: each VUE of the window its own point, whose batch alone it waits for (the job
// that runs the batch sets it up), the records one after another as their batches wait for them.
void prepare_points(tri_ahead &a, const vs_window &w, const uint32_t *slot[3], uint32_t slot_index[3], uint32_t &k,
                    uint32_t &primitive)
{
   const uint32_t n = a.vue_dwords;
   uint32_t total = 0;
   for (uint32_t j = 0; j < w.count; j++)
      total += vs_window_batch_count(w, j);
   records_for(a, total);
   for (uint32_t j = 0; j < w.count; j++) {
      start_batch(a, w, j, k, primitive);
      const uint32_t batch_count = vs_window_batch_count(w, j);
      a.waiting_first[j] = a.count;
      for (uint32_t e = 0; e < batch_count; e++) {
         const uint32_t *vue = &w.entries[j][(size_t)e * n];
         const vf_vertex v = vs_window_vertex(w, j, e);
         // The records a few ahead, which the host threads read last, are asked for now.
         if (a.count + 8 < total)
            prefetch_lines(&a.records[a.count + 8], sizeof(tri_ahead_record), true);
         tri_ahead_place &place = a.places[a.count];
         tri_ahead_record &rec = a.records[a.count++];
         rec.source[0] = rec.source[1] = rec.source[2] = vue;
         rec.batches = 1;
         rec.local = true;
         rec.fan = rec.odd = false;
         rec.primitive_id = primitive++;
         place.batch[0] = j;
         place.slot[0] = place.slot[1] = place.slot[2] = 0;
         place.outside = 0;
         place.entry = e;
         place.first = v.index;
         place.instance = v.instance_id;
         slot[0] = vue;
         slot_index[0] = v.index;
      }
      k += batch_count;
   }
   a.waiting_first[w.count] = a.count;
   a.waiting.resize(a.count);
   for (uint32_t i = 0; i < a.count; i++)
      a.waiting[i] = i;
   a.fill_at.resize(w.count + 1);
   for (uint32_t j = 0; j < w.count; j++)
      a.fill_at[j] = a.waiting_first[j + 1];
   a.fill_at[w.count] = a.count;
}

// The records the assembler completes with its vertices before its count k since the last cut
// reaches k: a point list's each vertex, a list's each third, a strip's each past its second.
uint32_t completed_before(uint32_t topology, uint32_t k)
{
   return topology == POINTLIST ? k : topology == TRILIST ? k / 3 : k > 2 ? k - 2 : 0;
}

// The assembler's count since the last cut at the vertex that completes its record n since it.
uint32_t completing_count(uint32_t topology, uint32_t n)
{
   return topology == POINTLIST ? n : topology == TRILIST ? 3 * n + 2 : n + 2;
}

// Whether the window's host threads work its records out (tri_ahead_start).
bool records_worked_out(uint32_t topology, const vs_window &w)
{
   return w.sequential && (topology == POINTLIST || topology == TRILIST || topology == TRISTRIP);
}

// Record r of a window whose host threads work its records out, and its place, as prepare would
// list them from the window's vertices one by one; at[v] is the place among the window's vertices
// of VUE v (negative for one from before the window), *last the batch whose vertex completes it.
// It reads nothing but where the window's records start.
void work_out_record(const tri_ahead_start &st0, uint32_t r, tri_ahead_record &rec, tri_ahead_place &place,
                     int64_t at[3], uint32_t *last)
{
   const uint32_t topology = st0.topology, n = st0.vue_dwords, width = st0.width;
   const uint32_t k = completing_count(topology, st0.completed + r);
   const triangle_step st = step_of(topology, k);
   const uint32_t completing = k - st0.count;
   *last = completing / width;
   uint8_t batches = 0, outside = 0;
   uint32_t index[3], batch[3] = {0, 0, 0};
   uint32_t earliest = *last;
   for (uint32_t v = 0; v < 3; v++) {
      // The vertex that took the slot last: a list's and a strip's slots take every third, a
      // point list's one takes each.
      const uint32_t slot = st.order[v];
      const uint32_t took = topology == POINTLIST ? k : k - (k - slot) % 3;
      place.slot[v] = (uint8_t)slot;
      at[v] = (int64_t)took - st0.count;
      if (at[v] < 0) {
         rec.source[v] = st0.slot[slot];
         index[v] = st0.index[slot];
         outside |= (uint8_t)(1u << v);
         continue;
      }
      const uint32_t b = (uint32_t)at[v] / width, e = (uint32_t)at[v] % width;
      rec.source[v] = &st0.entries[b][(size_t)e * n];
      index[v] = st0.first_index + (uint32_t)at[v];
      bool seen = false;
      for (uint32_t u = 0; u < batches && !seen; u++)
         seen = batch[u] == b;
      if (!seen)
         batch[batches++] = b;
      earliest = std::min(earliest, b);
   }
   rec.batches = batches;
   rec.local = earliest / st0.per_job == *last / st0.per_job;
   rec.fan = false;
   rec.odd = st.odd;
   rec.primitive_id = st0.primitive + r;
   for (uint32_t u = 0; u < 3; u++)
      place.batch[u] = batch[u];
   place.outside = outside;
   place.entry = completing % width;
   place.first = index[0];
   place.instance = st0.instance;
}

// A window whose host threads work its records out: where its records start (the assembler's
// count since the last cut k, its primitive id and slots as the window starts), and what the
// pipeline's thread keeps of each batch and of what the window leaves the assembler with.
void prepare_worked_out(tri_ahead &a, const vs_window &w, uint32_t k, uint32_t primitive, const uint32_t *const slot[3],
                        const uint32_t slot_index[3])
{
   const uint32_t topology = a.assembly->topology, width = w.width, n = a.vue_dwords;
   const vs_window_batch &first = w.batches[0];
   if (first.cut_before)
      k = 0;
   if (first.instance_start)
      k = primitive = 0; // primitive ids count within an instance
   tri_ahead_start &st0 = a.start;
   st0.on = true;
   st0.topology = topology;
   st0.vue_dwords = n;
   st0.per_job = vs_window_batches_per_job(w);
   st0.count = k;
   st0.primitive = primitive;
   for (uint32_t v = 0; v < 3; v++) {
      st0.slot[v] = slot[v];
      st0.index[v] = slot_index[v];
   }
   st0.first_index = w.start_vertex + w.start;
   st0.instance = w.instance;
   st0.width = width;
   st0.entries = w.entries.data();
   const uint32_t c0 = st0.completed = completed_before(topology, k);
   a.count = completed_before(topology, k + w.vertices) - c0;
   records_for(a, a.count);
   a.batch_record.resize(w.count + 1);
   a.batch_count.resize(w.count + 1);
   a.batch_primitive.resize(w.count + 1);
   for (uint32_t j = 0; j < w.count; j++) {
      a.batch_record[j] = completed_before(topology, k + j * width) - c0;
      a.batch_count[j] = k + j * width;
      a.batch_primitive[j] = primitive + a.batch_record[j];
   }
   a.batch_record[w.count] = a.count;
   // Only a record completed by one of the window's first two vertices takes a VUE from before it.
   for (uint32_t r = 0; r < std::min(a.count, 2u); r++) {
      tri_ahead_record rec;
      tri_ahead_place place;
      int64_t at[3];
      uint32_t last;
      work_out_record(st0, r, rec, place, at, &last);
      if (place.outside && last)
         a.outside_later = true;
   }
   // Each slot holds the last vertex that took it (a point list's slot 0 its last vertex), or
   // what it held before the window.
   const uint32_t end = k + w.vertices;
   for (uint32_t v = 0; v < 3; v++) {
      a.left_slot[v] = slot[v];
      a.left_index[v] = slot_index[v];
      if (topology == POINTLIST ? v != 0 : end < v + 1)
         continue;
      const uint32_t took = topology == POINTLIST ? end - 1 : end - 1 - (end - 1 - v) % 3;
      if (took < k)
         continue;
      const uint32_t at = took - k;
      a.left_slot[v] = &w.entries[at / width][(size_t)(at % width) * n];
      a.left_index[v] = st0.first_index + at;
   }
   a.left = true;
   a.left_count = end;
   a.left_primitives = primitive + a.count;
}

// The records of the triangles the window's batches will complete, not yet set up, each waiting
// for the batches its VUEs come from; and for each batch the records that wait for it. A window
// whose host threads work its records out (tri_ahead_start) has only where they start.
void prepare(void *ctx, const vs_window &w)
{
   tri_ahead &a = *(tri_ahead *)ctx;
   const triangle_assembly &as = *a.assembly;
   const uint32_t n = a.vue_dwords;
   a.count = a.next = 0;
   // The assembler's slots: its VUEs so far (or, chained, those the window before leaves it
   // with), then the window's as they come.
   const uint32_t *slot[3] = {nullptr, nullptr, nullptr};
   int32_t slot_batch[3] = {-1, -1, -1};
   uint32_t slot_index[3] = {0, 0, 0};
   uint32_t k = as.count, primitive = as.primitives;
   if (w.chained && a.before && a.before->left) {
      // The copies are made as the window's threads start (carry), once the window before's
      // threads, which write those VUEs, have run.
      const tri_ahead &b = *a.before;
      a.carried.assign(3ull * n, 0u);
      for (uint32_t v = 0; v < 3; v++)
         if (b.left_slot[v])
            slot[v] = &a.carried[(size_t)v * n];
      memcpy(slot_index, b.left_index, sizeof slot_index);
      k = b.left_count;
      primitive = b.left_primitives;
   } else {
      for (uint32_t v = 0; v < 3; v++)
         slot[v] = as.vue[v].size() >= n ? as.vue[v].data() : nullptr;
      memcpy(slot_index, as.index, sizeof slot_index);
   }
   a.fill++;
   a.joined = 0;
   a.outside_later = false;
   if (a.sums.size() < vs_window_jobs(w))
      a.sums.resize(vs_window_jobs(w));
   a.start.on = records_worked_out(as.topology, w);
   if (a.start.on) {
      prepare_worked_out(a, w, k, primitive, slot, slot_index);
      return;
   }
   a.waiting_first.assign(w.count + 1, 0);
   a.batch_record.resize(w.count + 1);
   a.batch_count.resize(w.count + 1);
   a.batch_primitive.resize(w.count + 1);
   if (as.topology == POINTLIST) {
      prepare_points(a, w, slot, slot_index, k, primitive);
      keep_left(a, w, slot, slot_index, k, primitive);
      return;
   }
   for (uint32_t j = 0; j < w.count; j++) {
      start_batch(a, w, j, k, primitive);
      for (uint32_t e = 0, batch_count = vs_window_batch_count(w, j); e < batch_count; e++) {
         const triangle_step st = step_of(as.topology, k++);
         slot[st.slot] = &w.entries[j][(size_t)e * n];
         slot_batch[st.slot] = (int32_t)j;
         slot_index[st.slot] = vs_window_vertex(w, j, e).index;
         if (!st.completes)
            continue;
         if (a.count == a.records.size()) {
            a.records.emplace_back();
            a.places.emplace_back();
            a.setups.emplace_back();
            a.arrivals.push_back(0);
            a.status.push_back(0);
         }
         // The records a few ahead, which the host threads read last, are asked for now.
         if (a.count + 8 < a.records.size())
            prefetch_lines(&a.records[a.count + 8], sizeof(tri_ahead_record), true);
         tri_ahead_place &place = a.places[a.count];
         tri_ahead_record &rec = a.records[a.count++];
         rec.batches = 0;
         place.outside = 0;
         for (uint32_t v = 0; v < 3; v++) {
            rec.source[v] = slot[st.order[v]];
            place.slot[v] = (uint8_t)st.order[v];
            const int32_t b = slot_batch[st.order[v]];
            if (b < 0)
               place.outside |= (uint8_t)(1u << v);
            bool seen = b < 0;
            for (uint32_t u = 0; u < rec.batches && !seen; u++)
               seen = place.batch[u] == (uint32_t)b;
            if (!seen)
               place.batch[rec.batches++] = (uint32_t)b;
         }
         // The batch that completes it is its last; it waits for that one alone when its
         // first's job runs it too.
         uint32_t earliest = j;
         for (uint32_t u = 0; u < rec.batches; u++)
            earliest = std::min(earliest, place.batch[u]);
         rec.local = vs_window_job_of(w, earliest) == vs_window_job_of(w, j);
         if (rec.local)
            a.waiting_first[j]++;
         else
            for (uint32_t u = 0; u < rec.batches; u++)
               a.waiting_first[place.batch[u]]++;
         if (place.outside && j)
            a.outside_later = true;
         rec.fan = as.topology == TRIFAN;
         rec.odd = st.odd;
         rec.primitive_id = primitive++;
         place.entry = e;
         place.first = slot_index[st.order[0]];
         place.instance = vs_window_vertex(w, j, e).instance_id;
      }
   }
   keep_left(a, w, slot, slot_index, k, primitive);
   // Each batch's waiting records, one run of them a batch.
   uint32_t total = 0;
   for (uint32_t j = 0; j <= w.count; j++) {
      const uint32_t c = a.waiting_first[j];
      a.waiting_first[j] = total;
      total += c;
   }
   a.waiting.resize(total);
   a.fill_at.assign(a.waiting_first.begin(), a.waiting_first.end());
   for (uint32_t j = 0; j < w.count; j++)
      for (uint32_t i = a.batch_record[j]; i < a.batch_record[j + 1]; i++) {
         if (a.records[i].local)
            a.waiting[a.fill_at[j]++] = i;
         else
            for (uint32_t u = 0; u < a.records[i].batches; u++)
               a.waiting[a.fill_at[a.places[i].batch[u]]++] = i;
      }
}

// The pixels a drawn triangle of a record reaches inside the draw's clip rectangle, as
// ksim_raster_clip_reach cuts them for a primitive of the draw's one viewport; false for none.
bool clipped_box(const tri_ahead &a, const tri_ahead_fan &d, int32_t box[4])
{
   for (int k = 0; k < 4; k++) {
      const int32_t lo = a.clip_rect[k % 2], hi = a.clip_rect[2 + k % 2];
      box[k] = d.reach[k] < lo ? lo : d.reach[k] > hi ? hi : (int32_t)d.reach[k];
   }
   return box[0] < box[2] && box[1] < box[3];
}

// Adds what a point's drawn triangles would hold in the pixel tiles to its job's sum.
void add_held(const tri_ahead &a, const tri_ahead_setup &out, uint32_t drawn, tri_ahead_sum *sum)
{
   for (uint32_t f = 0; f < drawn; f++) {
      int32_t box[4];
      if (!clipped_box(a, out.tris[f], box))
         continue;
      for (int k = 0; k < 4; k++)
         sum->box[k] = sum->held == 0 ? box[k] : k < 2 ? std::min(box[k], sum->box[k]) : std::max(box[k], sum->box[k]);
      sum->held++;
      sum->entries += pixel_tiles_reached(box);
   }
}

// A chained window's threads start: the VUEs the window before leaves the assembler with are
// copied to where its records take them from.
void carry(void *ctx, const vs_window &w)
{
   tri_ahead &a = *(tri_ahead *)ctx;
   if (!w.chained || !a.before || !a.before->left)
      return;
   const tri_ahead &b = *a.before;
   const uint32_t n = a.vue_dwords;
   for (uint32_t v = 0; v < 3; v++)
      if (b.left_slot[v])
         memcpy(&a.carried[(size_t)v * n], b.left_slot[v], 4ull * n);
}

// One of the batches record r (of `batches` of the window's batches) waits for has run (`broken`
// where it failed or would change memory): whether all have now, whole. Arrivals count from
// this fill on: a word of an earlier fill starts again.
bool arrive(tri_ahead &a, uint32_t r, uint32_t batches, uint64_t broken)
{
   const uint64_t fill = (uint64_t)a.fill << 32;
   std::atomic_ref<uint64_t> arrivals(a.arrivals[r]);
   uint64_t was = arrivals.load(std::memory_order_relaxed), now;
   do
      now = (((was & ~0xffffffffull) == fill ? was : fill) + 1) | broken;
   while (!arrivals.compare_exchange_weak(was, now, std::memory_order_acq_rel, std::memory_order_relaxed));
   return (now & 0x7fffffff) == batches && !(now & 1ull << 31);
}

// Sets record r (`rec`) up, once its batches have all run whole, into the job's sum; a VUE the
// assembler would not hold leaves the triangle to be set up in order.
void set_up_ready(tri_ahead &a, uint32_t r, const tri_ahead_record &rec, tri_ahead_sum &sum)
{
   if (!rec.source[0] || !rec.source[1] || !rec.source[2])
      return;
   const uint64_t status = set_up(a, r, rec);
   sum.set_up++;
   sum.fans += tri_ahead_fans(status);
   sum.drawn += tri_ahead_drawn(status);
   sum.unfilled |= (status & TRI_AHEAD_UNFILLED) != 0;
   if (a.assembly->topology == POINTLIST)
      add_held(a, a.setups[r], tri_ahead_drawn(status), &sum);
}

// Batch j of a window whose host threads work its records out has run: the records its vertices
// complete are worked out and written for the pipeline (before this host thread counts its
// arrival at one, so that whichever host thread sets it up, the record is there), and set up as
// shaded sets them up; the records of later batches of another job that take VUEs of this batch
// count its arrival.
void shaded_worked_out(tri_ahead &a, const vs_window &w, uint32_t j, uint64_t broken, tri_ahead_sum &sum)
{
   const tri_ahead_start &st0 = a.start;
   const uint32_t topology = st0.topology, width = st0.width;
   const uint32_t from = st0.count + j * width, to = from + vs_window_batch_count(w, j);
   const uint32_t first = completed_before(topology, from) - st0.completed;
   const uint32_t end = completed_before(topology, to) - st0.completed;
   int64_t at[3];
   uint32_t last;
   for (uint32_t r = first; r < end; r++) {
      tri_ahead_record &rec = a.records[r];
      work_out_record(st0, r, rec, a.places[r], at, &last);
      if (rec.local ? !broken : arrive(a, r, rec.batches, broken))
         set_up_ready(a, r, rec, sum);
   }
   const int64_t before = (int64_t)j * width, after = before + width;
   tri_ahead_record rec;
   tri_ahead_place place;
   for (uint32_t r = end; r < a.count; r++) {
      work_out_record(st0, r, rec, place, at, &last);
      bool takes = false;
      int64_t lowest = INT64_MAX;
      for (uint32_t v = 0; v < 3; v++) {
         takes |= at[v] >= before && at[v] < after;
         if (at[v] >= 0)
            lowest = std::min(lowest, at[v]);
      }
      if (lowest >= after)
         break; // the later records take none of this batch's VUEs
      if (takes && !rec.local && arrive(a, r, rec.batches, broken))
         set_up_ready(a, r, rec, sum);
   }
}

// Batch j's thread has run: the records waiting for it wait for one batch less, and the host
// thread that brings a record's wait to its end sets it up (unless a batch it waited for failed or
// would change memory: such a batch runs again in order, and its triangles are set up there).
void shaded(void *ctx, const vs_window &w, uint32_t j)
{
   tri_ahead &a = *(tri_ahead *)ctx;
   const vs_window_result res = vs_window_result_of(w, j);
   const uint64_t broken = res.ok && !res.impure ? 0 : 1ull << 31;
   // The job's sum starts again with its first batch of the fill (its batches run on this host
   // thread, one after another).
   tri_ahead_sum &sum = a.sums[vs_window_job_of(w, j)];
   if (sum.fill != a.fill) {
      sum = tri_ahead_sum{a.fill};
      sum.place = ksim_host_thread_index();
   }
   if (a.start.on) {
      shaded_worked_out(a, w, j, broken, sum);
      return;
   }
   for (uint32_t i = a.waiting_first[j]; i < a.waiting_first[j + 1]; i++) {
      const uint32_t r = a.waiting[i];
      const tri_ahead_record &rec = a.records[r];
      // A local record's batches ran before this one on this host thread, whole (the job stops
      // at one that did not); another's count their arrivals.
      if (rec.local ? !broken : arrive(a, r, rec.batches, broken))
         set_up_ready(a, r, rec, sum);
   }
}

// Whether record i was set up for the window's fill (and is not to be set up in order).
bool set_up_now(const tri_ahead &a, uint32_t i)
{
   const uint64_t status = a.status[i];
   return (uint32_t)(status >> 32) == a.fill && !(status & TRI_AHEAD_UNFILLED);
}

// Draws record i's triangles (its polygon's fan as the clipper left it), counting them.
bool draw_record(run_state &s, tri_setup &ts, tri_ahead &a, uint32_t i, uint32_t first, uint32_t instance,
                 uint64_t *budget)
{
   return tri_ahead_draw_setup(s, ts, a, a.setups[i], a.status[i], first, instance, budget);
}

} // namespace

bool tri_ahead_wanted(uint32_t topology)
{
   return topology == POINTLIST || topology == TRILIST || topology == TRISTRIP || topology == TRIFAN;
}

void tri_ahead_configure(tri_ahead &a, const tri_setup &ts, const triangle_assembly &assembly, uint32_t vue_dwords)
{
   a.ts = &ts;
   a.clip = ts.clip;
   a.assembly = &assembly;
   a.vue_dwords = vue_dwords;
   a.what = assembly.topology == POINTLIST ? kPointWhat : kTriangleWhat;
   const ksim_raster_rect &r = ts.rs.r;
   a.pixel_upper_left = r.pixel_upper_left;
   a.any_sample = r.ms.on && r.om.samples > 1;
   a.clip_rect[0] = r.clip_x0, a.clip_rect[1] = r.clip_y0, a.clip_rect[2] = r.clip_x1, a.clip_rect[3] = r.clip_y1;
}

void tri_ahead_attach(tri_ahead &a, vs_window &w, const tri_setup &ts, const triangle_assembly &assembly,
                      uint32_t vue_dwords, tri_ahead *before_records)
{
   a.before = before_records;
   a.left = false;
   tri_ahead_configure(a, ts, assembly, vue_dwords);
   w.hook.prepare = prepare;
   w.hook.shaded = shaded;
   w.hook.start = carry;
   w.hook.ctx = &a;
}

bool draw_triangle_ahead(run_state &s, tri_setup &ts, const tri_vertices &t, uint64_t *budget, bool *done)
{
   *done = false;
   tri_ahead &a = *ts.ahead;
   if (a.next >= a.count)
      return true;
   // The pipeline's triangles come as the records were assembled, one record each; a record
   // serves only the triangle it was set up from.
   const uint32_t i = a.next++;
   const tri_ahead_record &rec = a.records[i];
   const uint32_t n = a.vue_dwords;
   if (!set_up_now(a, i) || rec.fan != t.fan || rec.odd != t.odd || rec.primitive_id != t.primitive_id ||
       t.vue_dwords != n)
      return true;
   for (uint32_t k = 0; k < 3; k++)
      if (memcmp(t.vue[k], rec.source[k], 4ull * n) != 0)
         return true;
   *done = true;
   return draw_record(s, ts, a, i, t.first, t.instance, budget);
}

void tri_ahead_prefetch(const tri_ahead &a, uint32_t j)
{
   if (j + 1 >= a.batch_record.size() || a.batch_record[j] >= a.count)
      return;
   const uint32_t first = a.batch_record[j], end = std::min(a.batch_record[j + 1], a.count);
   if (first < end)
      prefetch_lines(&a.status[first], sizeof(uint64_t) * (end - first), false);
}

bool tri_ahead_joinable(const tri_setup &ts, const triangle_assembly &as, uint32_t j)
{
   const tri_ahead &a = *ts.ahead;
   if (a.joined != j || j + 1 >= a.batch_record.size() || a.next != a.batch_record[j] ||
       as.count != a.batch_count[j] || as.primitives != a.batch_primitive[j])
      return false;
   // The VUEs from before the window are those the assembler holds.
   const uint32_t n = a.vue_dwords;
   for (uint32_t i = a.batch_record[j]; i < a.batch_record[j + 1]; i++) {
      const tri_ahead_place &place = a.places[i];
      for (uint32_t v = 0; place.outside && v < 3; v++) {
         const uint32_t *source = a.records[i].source[v];
         const std::vector<uint32_t> &held = as.vue[place.slot[v]];
         if ((place.outside >> v & 1) &&
             (!source || held.size() < n || memcmp(source, held.data(), 4ull * n) != 0))
            return false;
      }
   }
   return true;
}

bool tri_ahead_join(run_state &s, tri_setup &ts, uint32_t j, uint32_t e, uint64_t *budget)
{
   tri_ahead &a = *ts.ahead;
   const uint32_t n = a.vue_dwords;
   for (uint32_t &i = a.next; i < a.batch_record[j + 1] && a.places[i].entry == e; i++) {
      const tri_ahead_place &place = a.places[i];
      const tri_ahead_record &rec = a.records[i];
      tri_vertices t;
      t.vue_dwords = n;
      t.fan = rec.fan;
      t.odd = rec.odd;
      t.first = place.first;
      t.instance = place.instance;
      t.primitive_id = rec.primitive_id;
      for (uint32_t k = 0; k < 3; k++)
         t.vue[k] = rec.source[k];
      if (!set_up_now(a, i)) {
         if (!(a.what == kPointWhat ? draw_point(s, ts, t, budget) : draw_triangle_in_order(s, ts, t, budget)))
            return false;
         continue;
      }
      if (tri_ahead_drawn(a.status[i])) {
         // The provoking vertex's header as the host thread that set the record up read it.
         const tri_ahead_setup &set = a.setups[i];
         viewport_xform vp;
         primitive_viewport_at(s, ts, set.viewport, set.array_index, &vp);
      }
      if (!draw_record(s, ts, a, i, place.first, place.instance, budget))
         return false;
   }
   return true;
}

bool tri_ahead_window_whole(const tri_setup &ts, const triangle_assembly &as, const vs_window &w, uint64_t *fans)
{
   const tri_ahead &a = *ts.ahead;
   if (a.outside_later || !tri_ahead_joinable(ts, as, 0))
      return false;
   uint64_t set_up = 0, sum_fans = 0;
   for (uint32_t i = 0, n = vs_window_jobs(w); i < n; i++) {
      const tri_ahead_sum &sum = a.sums[i];
      if (sum.fill != a.fill)
         continue; // the job set none up
      if (sum.unfilled || sum.drawn)
         return false;
      set_up += sum.set_up;
      sum_fans += sum.fans;
   }
   *fans = sum_fans;
   return set_up == a.count;
}

bool tri_ahead_window_drawn(const tri_setup &ts, const triangle_assembly &as, const vs_window &w, uint64_t left,
                            uint64_t *fans, uint64_t *drawn, bool *fills, uint32_t *after)
{
   *fills = false;
   *after = 0;
   const tri_ahead &a = *ts.ahead;
   const rect_setup &rs = ts.rs;
   const ksim_raster_rect &r = rs.r;
   // The draw's pixels as each point's would go: one viewport (whose clip rectangle the record
   // holds), depth and stencil left alone with the viewport's range in the record, no stipple,
   // anti-aliasing or attributes to keep.
   if (as.topology != POINTLIST || ts.max_viewport != 0 || ts.clip_viewport != 0 || !rs.has_ps ||
       !rs.ds_untouched || !rs.ds_known || rs.ds_samples != r.om.samples || rs.ds_range_viewport != 0 ||
       !rs.tests_range || r.depth.write || r.stipple.on || r.aa_line.on || r.attribute_count != 0 ||
       a.outside_later || !tri_ahead_joinable(ts, as, 0))
      return false;
   uint64_t set_up = 0, sum_fans = 0, sum_drawn = 0, held = 0, entries = 0;
   for (uint32_t i = 0, n = vs_window_jobs(w); i < n; i++) {
      const tri_ahead_sum &sum = a.sums[i];
      if (sum.fill != a.fill)
         continue; // the job set none up
      if (sum.unfilled)
         return false;
      set_up += sum.set_up;
      sum_fans += sum.fans;
      sum_drawn += sum.drawn;
      held += sum.held;
      entries += sum.entries;
   }
   // Each drawn triangle takes a unit before its pixels are held: every one of them finds one.
   if (set_up != a.count || sum_drawn >= left)
      return false;
   if (!pixel_tiles_room(rs.tiles, held, entries)) {
      // The held primitives fill the store with a triangle of the window's last point (its
      // vertices and batches took their units before it): they run then, as drawing the points
      // one by one would run them, and the point's triangles after it, which reach no pixel,
      // take their units after the run.
      if (a.count == 0)
         return false;
      const uint32_t last = a.count - 1;
      uint32_t f = tri_ahead_drawn(a.status[last]);
      int32_t box[4];
      while (f > 0 && !clipped_box(a, a.setups[last].tris[f - 1], box))
         f--;
      if (f == 0 || !pixel_tiles_fill_at_last(rs.tiles, held, entries, pixel_tiles_reached(box)))
         return false;
      *fills = true;
      *after = tri_ahead_drawn(a.status[last]) - f;
   }
   *fans = sum_fans;
   *drawn = sum_drawn;
   return true;
}

namespace {

// A window's points held by the host threads: job k's drawn triangles that reach pixels go to
// the held primitives from first[k] on.
struct window_hold {
   const tri_ahead *a;
   const vs_window *w;
   held_primitive *first;
   int32_t *boxes; // the first's box in pixel_tiles::boxes, then the others'
   std::vector<uint32_t> *job_first; // each job's first held primitive (from `first`)
   std::vector<uint32_t> *job_records; // each job's first record, then the window's count
   bool zero_rta;
   float depth_min, depth_max;
   // The jobs to hold by place (tri_ahead::place_jobs, place_first, place_next) and the places.
   const uint32_t *place_jobs, *place_first;
   tri_ahead::place_cursor *place_next;
   uint32_t places;
};

bool hold_job(void *ctx, uint64_t k)
{
   const window_hold &h = *(const window_hold *)ctx;
   const tri_ahead &a = *h.a;
   held_primitive *hp = h.first + (*h.job_first)[k];
   int32_t *boxes = h.boxes + 4ull * (*h.job_first)[k];
   for (uint32_t i = (*h.job_records)[k]; i < (*h.job_records)[k + 1]; i++) {
      const tri_ahead_setup &out = a.setups[i];
      const tri_ahead_place &place = a.places[i];
      for (uint32_t f = 0, drawn = tri_ahead_drawn(a.status[i]); f < drawn; f++) {
         const tri_ahead_fan &d = out.tris[f];
         int32_t box[4];
         if (!clipped_box(a, d, box))
            continue;
         // What pixel_tiles_hold keeps of the record draw_record draws the triangle from.
         memcpy(hp->at, d.at, sizeof hp->at);
         hp->attributes = UINT32_MAX;
         hp->edges = d.edges;
         hp->provoking = 0;
         hp->array_index = h.zero_rta ? 0 : out.array_index;
         hp->viewport_index = 0;
         hp->triangle = true;
         hp->back_facing = d.back;
         memcpy(hp->clip, a.clip_rect, sizeof hp->clip);
         hp->tests = UINT32_MAX;
         hp->depth_min = h.depth_min;
         hp->depth_max = h.depth_max;
         hp->lines = UINT32_MAX;
         memcpy(hp->box, box, sizeof hp->box);
         memcpy(boxes, box, sizeof box);
         boxes += 4;
         hp->what = a.what;
         hp->first = place.first;
         hp->instance = place.instance;
         hp++;
      }
   }
   return true;
}

// Holds a job's points, one of the place of the host thread that runs it while it has any (their
// setups are in that thread's cache), else one of another place's.
bool hold_by_place(void *ctx, uint64_t)
{
   const window_hold &h = *(const window_hold *)ctx;
   const uint32_t place = ksim_host_thread_index() < h.places ? ksim_host_thread_index() : 0;
   for (uint32_t q = 0; q < h.places; q++) {
      const uint32_t p = (place + q) % h.places;
      const uint32_t i = h.place_next[p].next.fetch_add(1, std::memory_order_relaxed);
      if (i < h.place_first[p + 1] - h.place_first[p])
         return hold_job(ctx, h.place_jobs[h.place_first[p] + i]);
   }
   return true;
}

} // namespace

void tri_ahead_window_hold(tri_setup &ts, const vs_window &w)
{
   tri_ahead &a = *ts.ahead;
   const uint32_t jobs = vs_window_jobs(w);
   a.job_first.assign(jobs + 1, 0);
   a.job_records.assign(jobs + 1, a.count);
   uint64_t held = 0, entries = 0;
   int32_t box[4] = {0, 0, 0, 0};
   for (uint32_t k = 0; k < jobs; k++) {
      const tri_ahead_sum &sum = a.sums[k];
      a.job_first[k] = (uint32_t)held;
      if (sum.fill != a.fill || sum.held == 0)
         continue;
      for (int c = 0; c < 4; c++)
         box[c] = held == 0 ? sum.box[c] : c < 2 ? std::min(box[c], sum.box[c]) : std::max(box[c], sum.box[c]);
      held += sum.held;
      entries += sum.entries;
   }
   a.job_first[jobs] = (uint32_t)held;
   for (uint32_t j = w.count; j-- > 0;)
      a.job_records[vs_window_job_of(w, j)] = a.batch_record[j];
   if (held == 0)
      return;
   const ksim_raster_rect &r = ts.rs.r;
   pixel_tiles &tiles = ts.rs.tiles;
   const uint32_t at = tiles.count;
   held_primitive *first = pixel_tiles_add(tiles, r, (uint32_t)held, box, entries);
   // The jobs with points to hold, by place (in job order within one).
   uint32_t places = 0, listed = 0;
   for (uint32_t k = 0; k < jobs; k++)
      if (a.job_first[k + 1] > a.job_first[k])
         places = std::max(places, a.sums[k].place + 1);
   a.place_first.assign(places + 1, 0);
   for (uint32_t k = 0; k < jobs; k++)
      if (a.job_first[k + 1] > a.job_first[k])
         a.place_first[a.sums[k].place + 1]++, listed++;
   for (uint32_t p = 0; p < places; p++)
      a.place_first[p + 1] += a.place_first[p];
   a.place_jobs.resize(listed);
   if (a.place_room < places) {
      a.place_next = std::make_unique<tri_ahead::place_cursor[]>(places);
      a.place_room = places;
   }
   for (uint32_t p = 0; p < places; p++)
      a.place_next[p].next.store(a.place_first[p], std::memory_order_relaxed);
   for (uint32_t k = 0; k < jobs; k++)
      if (a.job_first[k + 1] > a.job_first[k])
         a.place_jobs[a.place_next[a.sums[k].place].next.fetch_add(1, std::memory_order_relaxed)] = k;
   for (uint32_t p = 0; p < places; p++)
      a.place_next[p].next.store(0, std::memory_order_relaxed);
   window_hold h{&a, &w, first, pixel_tiles_box(tiles, at), &a.job_first, &a.job_records,
                 ts.force_zero_rta, r.tests.depth_min, r.tests.depth_max, a.place_jobs.data(), a.place_first.data(),
                 a.place_next.get(), places};
   ksim_host_run(listed, hold_by_place, &h);
}

bool tri_ahead_window_after(run_state &s, tri_setup &ts, uint32_t after, uint64_t *budget)
{
   const tri_ahead &a = *ts.ahead;
   const tri_ahead_place &place = a.places[a.count - 1];
   const int32_t none[4] = {0, 0, 0, 0};
   for (uint32_t k = 0; k < after; k++)
      if (!pixel_tiles_hold(s, ts.rs, none, a.what, place.first, place.instance, budget))
         return false;
   return true;
}

void tri_ahead_window_joined(tri_setup &ts, triangle_assembly &as, const vs_window &w, uint64_t fans)
{
   tri_ahead &a = *ts.ahead;
   const uint32_t n = a.vue_dwords;
   // Each slot takes the last VUE the window put there: one of its last three vertices', or a
   // fan's first vertex's (the vertices of one instance from the window's first place on,
   // without a cut, in batches of its width but the last).
   const uint32_t first = as.count, count = w.vertices;
   as.count += count;
   if (as.topology != POINTLIST) {
      int32_t last[3] = {-1, -1, -1};
      const uint32_t from = count > 3 ? count - 3 : 0;
      if (as.topology == TRIFAN && first == 0 && from > 0)
         last[0] = 0;
      for (uint32_t v = from; v < count; v++)
         last[triangle_step_of(as.topology, first + v).slot] = (int32_t)v;
      for (uint32_t k = 0; k < 3; k++)
         if (last[k] >= 0) {
            const vs_window_batch &wb = w.batches[(uint32_t)last[k] / w.width];
            const uint32_t e = (uint32_t)last[k] % w.width;
            const uint32_t *vue = &wb.urb.memory[(size_t)e * n];
            as.vue[k].assign(vue, vue + n);
            as.index[k] = vs_window_vertex(w, (uint32_t)last[k] / w.width, e).index;
         }
   }
   as.primitives += a.count;
   ts.cl_primitives += fans;
   a.next = a.count;
   a.joined = w.count;
}

void tri_ahead_joined(tri_setup &ts, triangle_assembly &as, const vs_window &w, uint32_t j)
{
   tri_ahead &a = *ts.ahead;
   const uint32_t n = a.vue_dwords;
   // Each slot takes the last VUE the batch put there (points take none).
   const vs_window_batch &wb = w.batches[j];
   int32_t last[3] = {-1, -1, -1};
   for (uint32_t e = 0, batch_count = vs_window_batch_count(w, j); e < batch_count; e++) {
      const triangle_step st = step_of(as.topology, as.count++);
      if (as.topology != POINTLIST)
         last[st.slot] = (int32_t)e;
   }
   for (uint32_t v = 0; v < 3; v++)
      if (last[v] >= 0) {
         const uint32_t *vue = &wb.urb.memory[(size_t)last[v] * n];
         as.vue[v].assign(vue, vue + n);
         as.index[v] = vs_window_vertex(w, j, (uint32_t)last[v]).index;
      }
   as.primitives += a.batch_record[j + 1] - a.batch_record[j];
   a.next = a.batch_record[j + 1];
   a.joined = j + 1;
}

uint64_t tri_ahead_set_up_point(const tri_ahead &a, const uint32_t *vue, uint32_t vue_dwords, uint32_t primitive_id,
                                tri_ahead_setup &out)
{
   // Kept or dropped by the clipper, then the two triangles of its square that have area.
   const tri_setup &ts = *a.ts;
   tri_vertices t;
   t.vue_dwords = vue_dwords;
   t.primitive_id = primitive_id;
   for (uint32_t k = 0; k < 3; k++)
      t.vue[k] = vue;
   uint32_t header[4];
   vue_slot(t.vue[0], t.vue_dwords, 0, header);
   out.viewport = viewport_index(ts, header);
   out.array_index = header[1];
   const tri_viewport &vp = ts.viewports[out.viewport];
   clip_state clip = a.clip;
   memcpy(clip.band, vp.band, sizeof clip.band);
   clip_vertex v;
   clip_vertex_of(ts, t, 0, &v);
   uint64_t fans = 0, drawn = 0;
   ksim_raster_rect &r = scratch;
   if (clip_point(clip, v)) {
      fans = 1;
      ksim_raster_corner &end = point_scratch.end;
      to_screen(ts, vp.xform, v, &end);
      vertex_attributes(ts, t, 0, v.l, false, &end.attributes);
      ksim_raster_corner *quad = point_scratch.quad;
      if (point_quad(end, point_width_of(ts, t, v.l), ts.sprite_mask, ts.sprite_lower_left, quad)) {
         r.provoking = 0;
         r.back_facing = false;
         for (uint32_t half = 0; half < 2; half++) {
            const uint32_t k[3] = {0, 1 + half, 2 + half};
            for (uint32_t j = 0; j < 3; j++)
               r.corner[j] = quad[k[j]];
            if (!ksim_raster_triangle_setup(&r))
               continue; // no area
            add_fan(a, out, drawn, r, false, 1); // a point faces the front
         }
      }
   }
   return drawn << 16 | fans << 8;
}

bool tri_ahead_draw_setup(run_state &s, tri_setup &ts, const tri_ahead &a, tri_ahead_setup &out, uint64_t status,
                          uint32_t first, uint32_t instance, uint64_t *budget)
{
   ksim_raster_rect &r = ts.rs.r;
   const uint64_t before = ts.cl_primitives;
   for (uint32_t f = 0; f < tri_ahead_drawn(status); f++) {
      tri_ahead_fan &d = out.tris[f];
      ts.cl_primitives = before + d.number;
      // A triangle that reaches no pixel takes only its unit of the budget: its corners and
      // edges are not read.
      if (d.reach[0] < d.reach[2] && d.reach[1] < d.reach[3]) {
         corners_from_fan(r.corner, d);
         r.edges = d.edges;
      }
      r.triangle = true;
      r.back_facing = d.back;
      r.provoking = 0;
      if (!draw_pixels(s, ts.rs, a.what, first, instance, budget, d.reach))
         return false;
   }
   ts.cl_primitives = before + tri_ahead_fans(status);
   return true;
}

} // namespace ksim::cs
