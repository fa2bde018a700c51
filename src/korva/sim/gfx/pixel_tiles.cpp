// The pixel work of a draw by screen tiles. A draw's primitives with a pixel shader are held
// (what each primitive's record as it was set up holds of its own, with the pixels it covers;
// the draw's state is kept once for the run) until the draw ends, the store is full, or depth
// and stencil work that writes memory is about to run; then
// the screen is cut into tiles of TILE x TILE pixels on a fixed grid, and each tile runs the
// pixels of every held primitive that reaches it, in the order the primitives came, so that
// blending, depth and stencil see the primitives of each pixel in API order: when the run starts,
// each held primitive is put in the bins of the tiles its box reaches, in order, so that a tile
// looks at its own primitives only, however many are held. Tiles run on the
// pool of host threads (eu_host_threads.h), one host thread a tile at a time; a pixel shader
// with scratch space runs them in order on the caller, its threads sharing that space. The grid
// does not depend on the host threads, so a draw dispatches the same threads and leaves the
// same bytes at every thread count. On several host threads the tiles are handed out largest
// first (by the pixels of the held primitives' boxes in each), so that no host thread ends a run
// on a large tile the others wait for, and tiles no held primitive reaches are not handed out;
// on one they run in the grid's order. The tiles are small enough that a 256x256 target gives
// the host threads a few hundred of them, so that a run does not end waiting long for one host
// thread's last tile (on a loaded host, a thread the host stopped running for a while). Counters
// are summed over the tiles; the instructions they run come from the draw's budget, each tile
// taking from what is left when it starts.
//
// A run of many tiles goes in groups of GROUP tiles in the grid's order, one group after
// another. Once a group has a failure, the later groups run only the primitives before the
// failing one: the failure they could still find is an earlier primitive's, which is the one a
// draw reports, and a draw whose every tile fails at its first primitive costs one group, not
// the whole screen. Groups are decided in the grid's order alone, so a draw whose thread faults
// leaves the same bytes at every host thread count. The cycle limit is not kept so: the tiles
// running at the same time take from what it has left as each starts, so where it runs out
// inside a run, several host threads can stop the draw elsewhere than one does.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "korva/sim/eu/eu_host_threads.h"
#include "korva/sim/gfx/pipeline.h"

namespace ksim::cs {

namespace {

constexpr int32_t TILE = 16;             // pixels across and down; even, so subspans stay whole
constexpr uint32_t HELD_PRIMITIVES = 32768; // primitives held before their pixels run
constexpr uint64_t MOST_TILES = 1u << 16;   // tiles of a run binned (and ordered)
constexpr uint64_t MOST_ENTRIES = 1u << 22; // tiles the held boxes reach, summed, before they run
constexpr uint64_t GROUP = 1024;          // tiles run before a failure cuts the primitives short

std::atomic<uint64_t> draw_serials{0};
std::atomic<uint64_t> run_serials{0};

// One run of the held primitives, shared by the host threads that take its tiles.
struct tile_run {
   const pixel_tiles *held;
   int32_t first_x, first_y; // the first tile's place on the grid
   uint32_t across;          // tiles in a row
   uint64_t first_job;       // the group's first tile in the grid's order
   const uint32_t *order;    // the tile each job of the group runs, or null for the grid's order
   uint32_t primitives;      // the held primitives a tile runs (fewer once a group failed)
   bool binned;              // the tiles' bins list their primitives (pixel_tiles::bins)
   bool concurrent;
   std::atomic<uint64_t> budget;
   // The run's counts, which every tile adds to without a lock (the host threads would queue
   // for one tile after tile, asleep in the kernel).
   std::atomic<uint64_t> pixels{0}, threads{0}, cycles{0}, samples_passed{0};
   // The first failure by primitive, then by tile, under the lock; a tile that took more
   // instructions than were left fails after its last primitive.
   std::mutex lock;
   uint64_t failed = UINT64_MAX;
   std::string error;
};

// What a host thread keeps from one tile to the next: the pixel shader as decoded for the draw
// it last ran tiles of, and its thread's storage.
struct host_state {
   uint64_t draw = 0;
   ksim_raster_dispatch k;
   uint64_t run = 0;      // the run whose shared state r holds
   ksim_raster_rect r;    // the record of the primitive the thread's tile runs
};

thread_local host_state host;

int32_t floor_tile(int32_t v)
{
   return v >= 0 ? v / TILE : -((-v + TILE - 1) / TILE);
}

bool overlaps(const int32_t a[4], const int32_t b[4])
{
   return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
}

void add_stats(ksim_raster_stats *to, const ksim_raster_stats &s)
{
   to->pixels += s.pixels;
   to->threads += s.threads;
   to->cycles += s.cycles;
   to->samples_passed += s.samples_passed;
}

// Keeps what r holds for one primitive in *hp (the run's first record keeps the draw's state).
void hold_record(pixel_tiles &t, const ksim_raster_rect &r, held_primitive *hp)
{
   if (t.count == 0) {
      t.rect = r;
      t.tests_count = 0;
      t.lines_count = 0;
      t.attributes_count = 0;
   }
   for (uint32_t k = 0; k < 3; k++) {
      const ksim_raster_corner &c = r.corner[k];
      hp->at[k][0] = c.x, hp->at[k][1] = c.y, hp->at[k][2] = c.z, hp->at[k][3] = c.w;
   }
   hp->attributes = UINT32_MAX;
   const size_t dwords = r.corner[0].attributes.size() + r.corner[1].attributes.size() + r.corner[2].attributes.size();
   if (dwords) {
      if (t.attributes_count + dwords > t.attributes.size())
         t.attributes.resize(std::max<size_t>(t.attributes_count + dwords, 2 * t.attributes.size()));
      hp->attributes = t.attributes_count;
      for (uint32_t k = 0; k < 3; k++) {
         const std::vector<uint32_t> &a = r.corner[k].attributes;
         std::copy(a.begin(), a.end(), t.attributes.begin() + t.attributes_count);
         t.attributes_count += (uint32_t)a.size();
         hp->attribute_dwords[k] = (uint32_t)a.size();
      }
   }
   hp->edges = r.edges;
   hp->provoking = r.provoking;
   hp->array_index = r.array_index;
   hp->viewport_index = r.viewport_index;
   hp->triangle = r.triangle;
   hp->back_facing = r.back_facing;
   hp->clip[0] = r.clip_x0, hp->clip[1] = r.clip_y0, hp->clip[2] = r.clip_x1, hp->clip[3] = r.clip_y1;
   hp->lines = UINT32_MAX;
   if (r.stipple.on || r.aa_line.on) {
      held_lines &hl = kept_slot(t.lines, t.lines_count);
      hl.stipple = r.stipple;
      hl.aa_line = r.aa_line;
      hp->lines = t.lines_count++;
   }
   hp->depth_min = r.tests.depth_min;
   hp->depth_max = r.tests.depth_max;
   hp->tests = UINT32_MAX;
   if (r.tests.enabled || r.depth.write) {
      held_tests &ht = kept_slot(t.tests, t.tests_count);
      ht.tests = r.tests;
      ht.depth = r.depth;
      hp->tests = t.tests_count++;
   }
}

// Puts held primitive hp's record into *r, which holds the run's shared state (the draw's) and
// what the primitives of the run put there before.
void unhold_record(const pixel_tiles &t, const held_primitive &hp, ksim_raster_rect *r)
{
   const uint32_t *attributes = hp.attributes != UINT32_MAX ? t.attributes.data() + hp.attributes : nullptr;
   for (uint32_t k = 0; k < 3; k++) {
      ksim_raster_corner &c = r->corner[k];
      c.x = hp.at[k][0], c.y = hp.at[k][1], c.z = hp.at[k][2], c.w = hp.at[k][3];
      if (attributes) {
         c.attributes.assign(attributes, attributes + hp.attribute_dwords[k]);
         attributes += hp.attribute_dwords[k];
      } else {
         c.attributes.clear();
      }
   }
   r->edges = hp.edges;
   r->provoking = hp.provoking;
   r->array_index = hp.array_index;
   r->viewport_index = hp.viewport_index;
   r->triangle = hp.triangle;
   r->back_facing = hp.back_facing;
   r->clip_x0 = hp.clip[0], r->clip_y0 = hp.clip[1], r->clip_x1 = hp.clip[2], r->clip_y1 = hp.clip[3];
   if (hp.lines != UINT32_MAX) {
      r->stipple = t.lines[hp.lines].stipple;
      r->aa_line = t.lines[hp.lines].aa_line;
   } else {
      // Neither is read while it is off.
      r->stipple.on = false;
      r->aa_line.on = false;
   }
   if (hp.tests != UINT32_MAX) {
      r->tests = t.tests[hp.tests].tests;
      r->depth = t.tests[hp.tests].depth;
      return;
   }
   // Without tests or a depth target the record holds their defaults and the depth range.
   if (r->tests.enabled || r->depth.write) {
      r->tests = ksim_depth_stencil_buffers{};
      r->depth = ksim_raster_depth_target{};
   }
   r->tests.depth_min = hp.depth_min;
   r->tests.depth_max = hp.depth_max;
}

// Runs tile j: every held primitive that reaches it, in order. Every tile runs to its end or its
// first failure, so that the first failing primitive is the same at every thread count.
bool run_tile(void *p, uint64_t job)
{
   tile_run &t = *(tile_run *)p;
   const uint64_t j = t.order ? t.order[job] : t.first_job + job;
   const pixel_tiles &held = *t.held;
   const int32_t x = t.first_x + (int32_t)(j % t.across), y = t.first_y + (int32_t)(j / t.across);
   const int32_t tile[4] = {x * TILE, y * TILE, x * TILE + TILE, y * TILE + TILE};
   host_state &h = host;
   if (h.draw != held.draw) {
      h.draw = held.draw;
      h.k.decoded = false;
   }
   h.k.concurrent = t.concurrent;
   if (h.run != held.run) {
      h.run = held.run;
      h.r = held.rect;
   }
   const uint64_t start = t.budget.load(std::memory_order_relaxed);
   uint64_t budget = start;
   ksim_raster_stats stats;
   std::string why;
   uint32_t failed = UINT32_MAX;
   // The tile's bin lists the held primitives that reach it, in the order they came; without
   // bins every held primitive is looked at.
   const bool binned = t.binned;
   const uint32_t from = binned ? held.bin_first[j] : 0, to = binned ? held.bin_first[j + 1] : t.primitives;
   for (uint32_t k = from; k < to; k++) {
      const uint32_t i = binned ? held.bins[k] : k;
      if (i >= t.primitives)
         break;
      const held_primitive &hp = held.held[i];
      if (!binned && !overlaps(hp.box, tile))
         continue;
      // A tile that starts with nothing left fails at its first primitive, as a draw does,
      // without setting up a thread only to stop it: a draw of many tiles that spends its
      // limit early costs its limit, not its tiles.
      if (budget == 0) {
         failed = i;
         why = "the draw ran past its cycle limit";
         break;
      }
      unhold_record(held, hp, &h.r);
      h.k.eu = &h.r.eu; // every held record reads memory alike: the decoded kernel stays
      // Its box is the record's coverage, as the primitive was held.
      if (!ksim_raster_rect_pixels(h.r, tile, &budget, &stats, &why, &h.k, hp.box)) {
         failed = i;
         break;
      }
   }
   if (!ksim_host_take(&t.budget, start - budget) && failed == UINT32_MAX) {
      failed = held.count - 1;
      why = "the pixels of tile (" + std::to_string(tile[0]) + ", " + std::to_string(tile[1]) +
            ") ran past the draw's cycle limit";
   }
   t.pixels.fetch_add(stats.pixels, std::memory_order_relaxed);
   t.threads.fetch_add(stats.threads, std::memory_order_relaxed);
   t.cycles.fetch_add(stats.cycles, std::memory_order_relaxed);
   t.samples_passed.fetch_add(stats.samples_passed, std::memory_order_relaxed);
   if (failed == UINT32_MAX)
      return true;
   std::lock_guard<std::mutex> locked(t.lock);
   const uint64_t order = (uint64_t)failed << 32 | (uint32_t)j;
   if (order < t.failed) {
      t.failed = order;
      t.error = std::move(why);
   }
   return true;
}

// The tiles of the run each held primitive's box reaches, each tile's in a bin of its own in the
// order the primitives came (pixel_tiles::bins), and, for ordering the tiles on several host
// threads, the pixels of the boxes in each; false (no bins: every tile looks at every held
// primitive) for runs of more tiles, or of boxes reaching more tiles together, than it bins.
bool bin_tiles(pixel_tiles &held, const tile_run &t, uint64_t tiles, bool count_pixels)
{
   if (tiles > MOST_TILES || held.entries > MOST_ENTRIES)
      return false;
   std::vector<uint32_t> &first = held.bin_first;
   first.assign(tiles + 1, 0);
   if (count_pixels) {
      held.tile_pixels.assign(tiles, 0);
      held.tile_order.resize(tiles);
   }
   // A box's tiles: each primitive's reach counted in its tiles' next entry, the pixels of its box
   // in the tile's count.
   auto each_tile = [&](const int32_t *b, auto &&f) {
      const int32_t tx0 = floor_tile(b[0]) - t.first_x, tx1 = floor_tile(b[2] - 1) - t.first_x;
      const int32_t ty0 = floor_tile(b[1]) - t.first_y, ty1 = floor_tile(b[3] - 1) - t.first_y;
      for (int32_t ty = ty0; ty <= ty1; ty++)
         for (int32_t tx = tx0; tx <= tx1; tx++)
            f((uint64_t)ty * t.across + (uint32_t)tx, tx, ty);
   };
   for (uint32_t i = 0; i < held.count; i++) {
      const int32_t *b = &held.boxes[4ull * i];
      if (!count_pixels) {
         each_tile(b, [&](uint64_t j, int32_t, int32_t) { first[j + 1]++; });
         continue;
      }
      each_tile(b, [&](uint64_t j, int32_t tx, int32_t ty) {
         first[j + 1]++;
         const int64_t left = (int64_t)(tx + t.first_x) * TILE, top = (int64_t)(ty + t.first_y) * TILE;
         const int64_t w = std::min<int64_t>(b[2], left + TILE) - std::max<int64_t>(b[0], left);
         const int64_t h = std::min<int64_t>(b[3], top + TILE) - std::max<int64_t>(b[1], top);
         held.tile_pixels[j] += (uint64_t)(w * h);
      });
   }
   for (uint64_t j = 0; j < tiles; j++)
      first[j + 1] += first[j];
   held.bins.resize(first[tiles]);
   held.bin_fill.assign(first.begin(), first.end() - 1);
   for (uint32_t i = 0; i < held.count; i++)
      each_tile(&held.boxes[4ull * i], [&](uint64_t j, int32_t, int32_t) { held.bins[held.bin_fill[j]++] = i; });
   return true;
}

// The order of a group's tiles [first, first + count) on several host threads: by their pixels,
// most first, ties in the grid's order, leaving out the tiles none of the boxes reaches (which
// would run nothing); returns how many tiles it orders.
uint64_t order_group(pixel_tiles &held, tile_run &t, uint64_t first, uint64_t count)
{
   const std::vector<uint64_t> &pixels = held.tile_pixels;
   uint32_t *order = held.tile_order.data() + first;
   for (uint32_t j = 0; j < count; j++)
      order[j] = (uint32_t)(first + j);
   std::sort(order, order + count,
             [&pixels](uint32_t a, uint32_t b) { return pixels[a] != pixels[b] ? pixels[a] > pixels[b] : a < b; });
   t.order = order;
   uint64_t reached = count;
   while (reached > 0 && pixels[order[reached - 1]] == 0)
      reached--;
   return reached;
}

} // namespace

void pixel_error(run_state &s, const char *what, uint32_t first, uint32_t instance, const std::string &why)
{
   *s.error = std::string(what) + " " + std::to_string(first) + " of instance " + std::to_string(instance) + ": " + why;
}

bool pixel_tiles_hold(run_state &s, rect_setup &rs, const int32_t box[4], const char *what, uint32_t first,
                      uint32_t instance, uint64_t *budget)
{
   if (*budget == 0) {
      pixel_error(s, what, first, instance, "the draw ran past its cycle limit");
      return false;
   }
   --*budget; // the primitive's own unit, as ksim_raster_rect_draw takes it
   if (box[0] >= box[2] || box[1] >= box[3])
      return true;
   pixel_tiles &t = rs.tiles;
   held_primitive &hp = kept_slot(t.held, t.count);
   if (t.boxes.size() < 4ull * (t.count + 1))
      t.boxes.resize(std::max<size_t>(4ull * (t.count + 1), 2 * t.boxes.size()));
   // The records a few ahead, last read by the host threads of the run before, are asked for now.
   if (t.count + 16 < t.held.size())
      prefetch_lines(&t.held[t.count + 16], sizeof(held_primitive), true);
   hold_record(t, rs.r, &hp);
   for (int k = 0; k < 4; k++) {
      hp.box[k] = box[k];
      t.boxes[4ull * t.count + k] = box[k];
      t.box[k] = t.count == 0 ? box[k] : k < 2 ? (box[k] < t.box[k] ? box[k] : t.box[k])
                                               : (box[k] > t.box[k] ? box[k] : t.box[k]);
   }
   hp.what = what;
   hp.first = first;
   hp.instance = instance;
   t.entries += pixel_tiles_reached(box);
   t.count++;
   return !pixel_tiles_full(t) || pixel_tiles_run(s, rs, budget);
}

uint64_t pixel_tiles_reached(const int32_t box[4])
{
   return (uint64_t)(floor_tile(box[2] - 1) - floor_tile(box[0]) + 1) *
          (uint64_t)(floor_tile(box[3] - 1) - floor_tile(box[1]) + 1);
}

bool pixel_tiles_room(const pixel_tiles &t, uint64_t count, uint64_t entries)
{
   return t.count + count < HELD_PRIMITIVES && t.entries + entries < MOST_ENTRIES;
}

bool pixel_tiles_full(const pixel_tiles &t)
{
   return t.count >= HELD_PRIMITIVES || t.entries >= MOST_ENTRIES;
}

bool pixel_tiles_fill_at_last(const pixel_tiles &t, uint64_t count, uint64_t entries, uint64_t last)
{
   return count > 0 && entries >= last && pixel_tiles_room(t, count - 1, entries - last) &&
          (t.count + count >= HELD_PRIMITIVES || t.entries + entries >= MOST_ENTRIES);
}

held_primitive *pixel_tiles_add(pixel_tiles &t, const ksim_raster_rect &r, uint32_t count, const int32_t box[4],
                                uint64_t entries)
{
   if (t.count == 0) {
      t.rect = r;
      t.tests_count = 0;
      t.lines_count = 0;
      t.attributes_count = 0;
   }
   while (t.held.size() < (size_t)t.count + count)
      t.held.emplace_back();
   if (t.boxes.size() < 4ull * (t.count + count))
      t.boxes.resize(std::max<size_t>(4ull * (t.count + count), 2 * t.boxes.size()));
   for (int k = 0; k < 4; k++)
      t.box[k] = t.count == 0 ? box[k] : k < 2 ? std::min(box[k], t.box[k]) : std::max(box[k], t.box[k]);
   t.entries += entries;
   held_primitive *first = &t.held[t.count];
   t.count += count;
   return first;
}

bool pixel_tiles_run(run_state &s, rect_setup &rs, uint64_t *budget)
{
   pixel_tiles &held = rs.tiles;
   if (held.count == 0)
      return true;
   if (held.draw == 0)
      held.draw = draw_serials.fetch_add(1, std::memory_order_relaxed) + 1;
   // The tiles the held primitives' pixels reach, on the grid from (0, 0).
   const int32_t x0 = floor_tile(held.box[0]), y0 = floor_tile(held.box[1]);
   const int32_t x1 = floor_tile(held.box[2] - 1) + 1, y1 = floor_tile(held.box[3] - 1) + 1;
   tile_run t;
   t.held = &held;
   t.first_x = x0;
   t.first_y = y0;
   t.across = (uint32_t)(x1 - x0);
   const uint64_t tiles = (uint64_t)t.across * (uint32_t)(y1 - y0);
   // Threads with scratch space share the draw's: their tiles run one after another.
   held.run = run_serials.fetch_add(1, std::memory_order_relaxed) + 1;
   const bool parallel = held.rect.eu.scratch_base == 0;
   t.concurrent = parallel && tiles > 1 && ksim_host_threads() > 1;
   t.budget.store(*budget, std::memory_order_relaxed);
   t.primitives = held.count;
   const bool ordered_wanted = t.concurrent && tiles >= 2;
   t.binned = bin_tiles(held, t, tiles, ordered_wanted);
   const bool ordered = ordered_wanted && t.binned;
   for (uint64_t first = 0; first < tiles && t.primitives > 0; first += GROUP) {
      const uint64_t count = std::min(GROUP, tiles - first);
      t.first_job = first;
      t.order = nullptr;
      if (parallel) {
         ksim_host_run(ordered ? order_group(held, t, first, count) : count, run_tile, &t);
      } else {
         for (uint64_t j = 0; j < count; j++)
            run_tile(&t, j);
      }
      if (t.failed != UINT64_MAX)
         t.primitives = (uint32_t)(t.failed >> 32);
   }
   *budget = t.budget.load(std::memory_order_relaxed);
   ksim_raster_stats ran;
   ran.pixels = t.pixels.load(std::memory_order_relaxed);
   ran.threads = t.threads.load(std::memory_order_relaxed);
   ran.cycles = t.cycles.load(std::memory_order_relaxed);
   ran.samples_passed = t.samples_passed.load(std::memory_order_relaxed);
   add_stats(&rs.stats, ran);
   held.count = 0;
   held.entries = 0;
   if (t.failed == UINT64_MAX)
      return true;
   const held_primitive &hp = held.held[t.failed >> 32];
   pixel_error(s, hp.what, hp.first, hp.instance, t.error);
   return false;
}

} // namespace ksim::cs
