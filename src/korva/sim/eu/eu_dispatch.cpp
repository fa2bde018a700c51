// The walker's dispatch: thread groups in X, then Y, then Z order; each group's threads start
// together (the last one with the walker's right execution mask), share the group's local
// memory and barrier, and run in turn until each ends or waits; a group whose threads all wait
// cannot go on and stops the dispatch. Groups run on the host threads of the pool
// (eu_host_threads.h) in runs of neighbouring groups, each host thread taking them from a stretch
// of the walk of its own first, each group on one host thread with its own local memory; with
// one host thread, or when the kernel uses scratch space (a thread's space follows from its
// index in the group), they run one after another in order. The compute thread payload:
// - g0: dword 1 the group's X id, dword 6 its Y id, dword 7 its Z id, dword 2 the barrier id in
//   bits 27:24 (0), dword 3 the sampler-state pointer, dword 4 the binding-table pointer,
//   dword 5 the thread's scratch space (offset from the general-state base) in bits 31:10;
// - then the cross-thread constants (the CURBE data's first registers) and the thread's own
//   constants (per-thread blocks after them, one per thread of the group).
#include <string.h>

#include <atomic>
#include <mutex>

#include "korva/sim/eu/eu_dataport.h"
#include "korva/sim/eu/eu_internal.h"
#include "korva/sim/eu/eu_host_threads.h"

using namespace ksim::eu;

namespace {

struct run_ctx {
   const ksim_eu_dispatch *d;
   ksim_eu_program prog;
};

// What a host thread keeps from one group to the next: the program decoded for the dispatch it
// last ran groups of, and the storage of a group's threads and local memory, reused.
struct host_state {
   uint64_t dispatch = 0; // the serial number of the dispatch prog was decoded for
   run_ctx ctx;
   std::vector<ksim_eu_thread> threads;
   group_state g;
   kept_states states; // the surface and sampler states read for that dispatch
};

thread_local host_state host;
std::atomic<uint64_t> dispatches{0};

// A stretch of neighbouring groups of a walk, which host threads take in runs from its start on.
struct stretch {
   alignas(64) std::atomic<uint64_t> taken{0}; // groups taken from its start
   uint64_t first = 0, count = 0;              // its groups, by their places in the walk
};

// The most stretches a walk is cut into.
constexpr uint32_t STRETCHES = 64;

// One dispatch's walk over its groups, shared by the host threads that run them: the walk is cut
// into one stretch of neighbouring groups a host thread, and each host thread takes runs of up
// to `chunk` groups from the stretch of its own place in the pool first, then from the others
// in turn. A host thread so runs the same groups dispatch after dispatch, whose memory its caches
// still hold, and neighbouring groups, whose outputs share cache lines, run on one host thread.
// It takes what its groups used from the budget once a run, or, on several host threads, once
// what it owes reaches `owe_at_most` (and when its part of the walk is over), so that the host
// threads do not pass the budget's cache line between them run after run. What the host threads
// write (the budget, the failure, the stretches taken) lies on cache lines apart from what they
// only read.
struct walk {
   const ksim_eu_dispatch *d;
   uint64_t serial;
   uint64_t count, chunk;
   uint64_t owe_at_most;
   uint32_t stretches;
   bool concurrent;
   std::shared_ptr<const ksim_eu_kernel> kernel; // from the decode cache, for every host thread
   alignas(64) std::atomic<uint64_t> budget;     // instructions left to the dispatch
   alignas(64) std::atomic<uint64_t> first_failed{UINT64_MAX}; // the lowest place failed so far
   // Set once first_failed is: what a host thread looks at before each group (a 64-bit atomic
   // load on 32-bit x86 goes through a vector register and the stack, and its halves' reads wait
   // for that store).
   std::atomic<uint32_t> any_failed{0};
   std::mutex lock;
   uint64_t failed = UINT64_MAX; // the first group that failed, by its place in the walk
   std::string error;
   stretch parts[STRETCHES];
};

bool fetch(void *user, uint32_t offset, void *out, uint32_t bytes)
{
   const ksim_eu_dispatch &d = *((run_ctx *)user)->d;
   uint32_t dw[4];
   if (bytes > 16 || !d.read(d.user, (d.kernel + offset) & d.addr_mask, dw, bytes / 4))
      return false;
   memcpy(out, dw, bytes);
   return true;
}

// The kernel's bytes in the memory map, where one buffer holds them all and they do not wrap
// past the address mask (fetch masks each piece's address).
const uint8_t *view(void *user, uint32_t offset, uint32_t bytes)
{
   const ksim_eu_dispatch &d = *((run_ctx *)user)->d;
   const uint64_t at = (d.kernel + offset) & d.addr_mask;
   if (bytes == 0 || bytes - 1 > d.addr_mask - at)
      return nullptr;
   return korva_sim_cs_map(d.map, at, bytes);
}

// The group's ids into the header: X in dword 1, Y and Z in dwords 6 and 7.
void put_group_ids(ksim_eu_thread *t, const uint32_t group[3])
{
   memcpy(t->grf + 4, &group[0], 4);
   memcpy(t->grf + 24, &group[1], 8);
}

// The thread's payload: its header and its constants.
bool load_payload(const ksim_eu_dispatch &d, ksim_eu_thread *t, const uint32_t group[3], uint32_t index,
                  std::string *error)
{
   // Written in place (dwords stored one by one and copied as a whole would wait for the stores).
   const auto put = [t](uint32_t dw, uint32_t v) { memcpy(t->grf + 4 * dw, &v, 4); };
   memset(t->grf, 0, 32);
   put_group_ids(t, group);
   put(3, d.sampler_state);
   put(4, (uint32_t)(d.binding_table - d.surface_base));
   // Groups with scratch space run one after another, so a thread's space follows from its index.
   put(5, (uint32_t)(d.scratch_base + (uint64_t)index * d.scratch_per_thread) & ~0x3ffu);
   const uint32_t regs = d.cross_thread_regs + d.per_thread_regs;
   if (1 + regs > 128) {
      *error = "a thread payload of " + std::to_string(1 + regs) + " registers";
      return false;
   }
   const size_t cross = d.cross_thread_regs * 8u, per = d.per_thread_regs * 8u;
   const size_t have = d.curbe ? d.curbe->size() : 0;
   // The cross-thread constants, then the thread's own block, each as far as the data holds it
   // and zeros past that.
   const auto copy = [&](uint8_t *to, size_t from, size_t dwords) {
      const size_t n = from >= have ? 0 : have - from < dwords ? have - from : dwords;
      if (n)
         memcpy(to, d.curbe->data() + from, 4 * n);
      memset(to + 4 * n, 0, 4 * (dwords - n));
   };
   copy(t->grf + 32, 0, cross);
   copy(t->grf + 32 + 4 * cross, cross + index * per, per);
   if (regs && cross + (size_t)(index + 1) * per > have) {
      *error = "thread " + std::to_string(index) + " reads constants past the " + std::to_string(4 * have) +
               " bytes of CURBE data";
      return false;
   }
   return true;
}

// A group's threads started with their payloads on the host thread's storage.
bool start_group(const ksim_eu_dispatch &d, host_state &h, const uint32_t group[3], std::string *error)
{
   std::vector<ksim_eu_thread> &threads = h.threads;
   threads.resize(d.threads);
   group_state &g = h.g;
   g.d = &d;
   g.slm.assign(d.slm_bytes, 0);
   g.threads = &threads;
   g.barrier_arrived = 0;
   const uint32_t full = d.simd >= 32 ? UINT32_MAX : (1u << d.simd) - 1;
   for (uint32_t i = 0; i < d.threads; i++) {
      const uint32_t live = i + 1 == d.threads ? d.right_mask & full : full;
      // The payload (load_payload) is the header and the constants.
      ksim_eu_thread_start(&threads[i], d.simd, live, h.ctx.prog, 1 + d.cross_thread_regs + d.per_thread_regs);
      threads[i].group_thread = i;
      if (!load_payload(d, &threads[i], group, i, error))
         return false;
   }
   return true;
}

std::string thread_of_group(uint32_t thread, const uint32_t group[3])
{
   return "thread " + std::to_string(thread) + " of group (" + std::to_string(group[0]) + ", " +
          std::to_string(group[1]) + ", " + std::to_string(group[2]) + "), ";
}

// A started group's threads run in turn until each ends (or fails, or every one left waits).
bool run_started_group(const ksim_eu_dispatch &d, host_state &h, const uint32_t group[3], uint64_t *budget,
                       std::string *error)
{
   std::vector<ksim_eu_thread> &threads = h.threads;
   const ksim_eu_message_ops ops{send_message_of_group, &h.g};
   for (;;) {
      bool progress = false, left = false;
      for (ksim_eu_thread &t : threads) {
         if (t.state == ksim_eu_state::ended)
            continue;
         if (t.state == ksim_eu_state::waiting && t.notification == 0) {
            left = true;
            continue;
         }
         const uint64_t before = *budget;
         const ksim_eu_result r = ksim_eu_run(*d.device, &h.ctx.prog, &t, ops, budget, error);
         if (r == ksim_eu_result::error) {
            *error = thread_of_group(t.group_thread, group) + *error;
            return false;
         }
         // Half by half: the run stores the budget so, and a 64-bit read of the two stores would
         // wait for them to reach the cache (32-bit x86).
         uint32_t now[2], was[2];
         memcpy(now, budget, 8);
         memcpy(was, &before, 8);
         progress = progress || now[0] != was[0] || now[1] != was[1];
         left = left || r != ksim_eu_result::ended;
      }
      if (!left)
         return true;
      if (!progress) {
         *error = "every thread of group (" + std::to_string(group[0]) + ", " + std::to_string(group[1]) + ", " +
                  std::to_string(group[2]) + ") waits for a notification that never comes";
         return false;
      }
   }
}

bool run_group(const ksim_eu_dispatch &d, host_state &h, const uint32_t group[3], uint64_t *budget,
               std::string *error)
{
   return start_group(d, h, group, error) && run_started_group(d, h, group, budget, error);
}

// The ids of the group at place j of the walk, divided in 32 bits where its place fits there
// (a 64-bit division is a call on 32-bit x86).
void group_ids(const ksim_eu_dispatch &d, uint64_t j, uint32_t group[3])
{
   uint64_t x, y, z;
   if (j <= UINT32_MAX) {
      const uint32_t k = (uint32_t)j, row = k / d.groups[0];
      x = k % d.groups[0], y = row % d.groups[1], z = row / d.groups[1];
   } else {
      x = j % d.groups[0], y = j / d.groups[0] % d.groups[1], z = j / d.groups[0] / d.groups[1];
   }
   group[0] = d.group_start[0] + (uint32_t)x;
   group[1] = d.group_start[1] + (uint32_t)y;
   group[2] = d.group_start[2] + (uint32_t)z;
}

// What a host thread's groups used of the dispatch's budget and it has not taken yet, and the
// last group it ran (which a take that finds too little left stops).
struct owed {
   uint64_t used = 0;
   uint64_t place = 0;
   uint32_t group[3];
};

// Takes what the host thread owes from the dispatch's budget; false, with the error of its last
// group, when the host threads used more together than the budget held.
bool pay(walk &w, owed &o, std::string *error)
{
   const bool paid = ksim_host_take(&w.budget, o.used);
   o.used = 0;
   if (!paid && error)
      *error = "group (" + std::to_string(o.group[0]) + ", " + std::to_string(o.group[1]) + ", " +
               std::to_string(o.group[2]) + ") ran past the instructions left to it";
   return paid;
}

// Records the failure of the group at a place of the walk, where it is the first so far.
void fail(walk &w, uint64_t at, std::string &&error)
{
   std::lock_guard<std::mutex> held(w.lock);
   if (at < w.failed) {
      w.failed = at;
      w.first_failed.store(at, std::memory_order_relaxed);
      w.any_failed.store(1, std::memory_order_relaxed);
      w.error = std::move(error);
   }
}

// Whether a group before the place `j` of the walk failed, as far as this host thread sees.
[[gnu::always_inline]] inline bool failed_before(const walk &w, uint64_t j)
{
   return w.any_failed.load(std::memory_order_relaxed) && w.first_failed.load(std::memory_order_relaxed) < j;
}

// Groups of one thread, without a barrier or shared local memory, from `j` on up to `end`: each
// after the first started on the storage the one before left, in the same run of the execution
// units (ksim_eu_run_threads), as its own run_group would start and run it.
struct single_groups {
   walk *w;
   host_state *h;
   owed *o;
   uint64_t j, end; // the group running, by its place in the walk, and one past the last
   std::string *error;
   bool failed = false; // a group's start failed (its error in *error)
   // Where the kernel's instructions cannot write the payload's registers, the next group's
   // thread starts on the payload the one before left, but for the group ids: with one thread a
   // group its thread index, and so its constants and scratch space, are the same, and so is
   // every other dword of its header.
   bool payload_kept = false;
   uint32_t payload_regs = 0;
};

// The ids of the group after `group` in the walk's X, Y, Z order (as group_ids gives them for
// the next place, without its divisions).
void next_group_ids(const ksim_eu_dispatch &d, uint32_t group[3])
{
   for (uint32_t a = 0; a < 3; a++) {
      if (group[a] - d.group_start[a] + 1 < d.groups[a]) {
         group[a]++;
         return;
      }
      group[a] = d.group_start[a];
   }
}

// Whether the kernel the host thread runs cannot write any of the payload's `regs` registers.
bool payload_untouched(const ksim_eu_program &prog, uint32_t regs)
{
   const ksim_eu_kernel *k = prog.kernel.get();
   if (!k || !k->writes_known)
      return false;
   uint32_t touched = 0;
   for (uint32_t w = 0; w < 4; w++) {
      const uint32_t first = 32 * w;
      const uint32_t mask = regs <= first ? 0u : regs - first >= 32 ? UINT32_MAX : (1u << (regs - first)) - 1;
      touched |= k->writes[w] & mask;
   }
   return touched == 0;
}

bool start_single(void *user, ksim_eu_thread *)
{
   single_groups &s = *(single_groups *)user;
   if (s.j + 1 >= s.end || failed_before(*s.w, s.j + 1))
      return false;
   s.j++;
   const ksim_eu_dispatch &d = *s.w->d;
   next_group_ids(d, s.o->group);
   if (s.payload_kept) {
      // As start_group starts it, the payload's registers left as they are but for the ids.
      ksim_eu_thread &t = s.h->threads[0];
      const uint32_t full = d.simd >= 32 ? UINT32_MAX : (1u << d.simd) - 1;
      ksim_eu_thread_start(&t, d.simd, d.right_mask & full, s.h->ctx.prog, s.payload_regs);
      t.group_thread = 0;
      put_group_ids(&t, s.o->group);
      return true;
   }
   if (!start_group(d, *s.h, s.o->group, s.error)) {
      s.failed = true;
      return false;
   }
   return true;
}

// Runs such groups from `first` (its ids in o.group) on, *last the last it ran (its ids left in
// o.group); false where that one failed.
bool run_single_groups(walk &w, host_state &h, owed &o, uint64_t first, uint64_t end, uint64_t *budget,
                       std::string *error, uint64_t *last)
{
   const ksim_eu_dispatch &d = *w.d;
   single_groups s{&w, &h, &o, first, end, error};
   *last = first;
   if (!start_group(d, h, o.group, error))
      return false;
   s.payload_regs = 1 + d.cross_thread_regs + d.per_thread_regs;
   s.payload_kept = payload_untouched(h.ctx.prog, s.payload_regs);
   const ksim_eu_message_ops ops{send_message_of_group, &h.g};
   const ksim_eu_next_thread next{start_single, &s};
   for (;;) {
      const ksim_eu_result r = ksim_eu_run_threads(*d.device, &h.ctx.prog, &h.threads[0], ops, budget, error, next);
      *last = s.j;
      if (s.failed)
         return false;
      if (r == ksim_eu_result::error) {
         *error = thread_of_group(0, o.group) + *error;
         return false;
      }
      if (r == ksim_eu_result::ended)
         return true;
      // The thread waits: the rest of its group as run_group runs it, then the next group.
      if (!run_started_group(d, h, o.group, budget, error))
         return false;
      if (!start_single(&s, nullptr)) {
         *last = s.j;
         return !s.failed;
      }
   }
}

// Runs the groups [first, end) of the walk on this host thread, in order, each with what the run
// found left of the budget when it started, less what the host thread owes and what the run's
// groups before used; the host thread owes what they used, and pays when it owes more than the
// walk lets it or a group failed. It stops at a group that fails, and before a group that
// follows one another host thread saw fail.
void run_walk_groups(walk &w, host_state &h, owed &o, uint64_t first, uint64_t end)
{
   const ksim_eu_dispatch &d = *w.d;
   const uint64_t left = w.budget.load(std::memory_order_relaxed);
   const uint64_t start = left > o.used ? left - o.used : 0;
   uint64_t budget = start, j = first;
   std::string error;
   bool ok = true;
   const bool single = d.threads == 1 && !d.barrier && d.slm_bytes == 0;
   for (; j < end && ok; j++) {
      if (failed_before(w, j))
         break;
      group_ids(d, j, o.group);
      if (single)
         ok = run_single_groups(w, h, o, j, end, &budget, &error, &j);
      else
         ok = run_group(d, h, o.group, &budget, &error);
   }
   o.used += start - budget;
   if (j != first)
      o.place = j - 1;
   if (ok && o.used <= w.owe_at_most)
      return;
   if (!pay(w, o, ok ? &error : nullptr) || !ok)
      fail(w, o.place, std::move(error));
}

// Takes the next run of a stretch, at `at` from its start: `chunk` groups, and on several host
// threads fewer as the stretch nears its end (a quarter of what is left), so that the host
// threads end their last runs close together; false when it is all taken (seen without
// writing its cache line).
bool take_run(const walk &w, stretch &s, uint64_t *at, uint64_t *n)
{
   uint64_t taken = s.taken.load(std::memory_order_relaxed);
   do {
      if (taken >= s.count)
         return false;
      const uint64_t left = s.count - taken, part = w.concurrent ? left / 4 : left;
      *n = part == 0 ? 1 : part < w.chunk ? part : w.chunk;
   } while (!s.taken.compare_exchange_weak(taken, taken + *n, std::memory_order_relaxed));
   *at = taken;
   return true;
}

// One host thread's part of the walk: runs of groups from the stretch of its place in the pool,
// then from the others in turn, until every stretch is taken or what is left of it follows a
// group that failed. Every host thread that joins the run takes part until the walk is over.
bool run_walk(void *p, uint64_t)
{
   walk &w = *(walk *)p;
   const ksim_eu_dispatch &d = *w.d;
   host_state &h = host;
   if (h.dispatch != w.serial) {
      h.dispatch = w.serial;
      h.ctx.d = &d;
      h.ctx.prog.fetch = fetch;
      h.ctx.prog.user = &h.ctx;
      h.ctx.prog.index.clear();
      h.ctx.prog.insns.clear();
      h.ctx.prog.cached = true;
      h.ctx.prog.address = d.kernel;
      // The same kernel as the last dispatch's is not taken again: its count of holders lies on
      // the cache line the host threads read the kernel from.
      if (h.ctx.prog.kernel != w.kernel)
         h.ctx.prog.kernel = w.kernel;
      h.ctx.prog.bound = true;
      h.g.concurrent = w.concurrent;
      h.states.clear();
      h.g.states = &h.states;
   }
   owed o;
   const uint32_t home = ksim_host_thread_index() % w.stretches;
   for (uint32_t k = 0; k < w.stretches; k++) {
      stretch &s = w.parts[(home + k) % w.stretches];
      for (uint64_t at, n; take_run(w, s, &at, &n) && !failed_before(w, s.first + at);)
         run_walk_groups(w, h, o, s.first + at, s.first + at + n);
   }
   std::string error;
   if (o.used && !pay(w, o, &error))
      fail(w, o.place, std::move(error));
   return true;
}

} // namespace

uint32_t ksim_eu_slm_bytes(int, uint32_t code)
{
   // Generations 7 and 8 count shared local memory in 4 KiB, up to 64 KiB.
   return (code > 16 ? 16 : code) * 4096u;
}

bool ksim_eu_dispatch_run(const ksim_eu_dispatch &d, uint64_t *cycles, std::string *error)
{
   *cycles = 0;
   if (d.simd != 8 && d.simd != 16 && d.simd != 32) {
      *error = "a SIMD width of " + std::to_string(d.simd);
      return false;
   }
   if (d.threads == 0 || d.threads > 64) {
      *error = std::to_string(d.threads) + " threads in a thread group";
      return false;
   }
   uint64_t count;
   if (__builtin_mul_overflow((uint64_t)d.groups[0] * d.groups[1], (uint64_t)d.groups[2], &count))
      count = UINT64_MAX;
   walk w;
   w.d = &d;
   w.serial = dispatches.fetch_add(1, std::memory_order_relaxed) + 1;
   w.budget.store(d.cycle_limit, std::memory_order_relaxed);
   {
      // The kernel is looked up once, before the groups start, so that no host thread takes the
      // cache's lock.
      run_ctx ctx;
      ctx.d = &d;
      ctx.prog.fetch = fetch;
      ctx.prog.view = view;
      ctx.prog.user = &ctx;
      ctx.prog.cached = true;
      ctx.prog.address = d.kernel;
      ksim_eu_program_bind(*d.device, &ctx.prog);
      w.kernel = std::move(ctx.prog.kernel);
   }
   // Scratch space is laid out for one group's threads at a time.
   const bool parallel = d.scratch_per_thread == 0;
   w.concurrent = parallel && count > 1 && ksim_host_threads() > 1;
   // Runs of up to 64 groups, at least sixteen runs a host thread, so that the host threads end
   // together; on one host thread as long, so that a group does not cost a run of its own.
   const uint64_t hosts = w.concurrent ? ksim_host_threads() : 1;
   w.count = count;
   // A host thread among others owes up to a quarter of its share of the budget before it pays.
   w.owe_at_most = w.concurrent ? d.cycle_limit / (4 * hosts) : 0;
   w.chunk = count / (16 * hosts);
   if (w.chunk == 0)
      w.chunk = 1;
   else if (w.chunk > 64)
      w.chunk = 64;
   // A stretch a host thread (one, in the walk's order, on one host thread).
   w.stretches = (uint32_t)(hosts < STRETCHES ? hosts : STRETCHES);
   if (count < w.stretches)
      w.stretches = (uint32_t)count;
   if (w.stretches != 0) {
      const uint64_t each = count / w.stretches, more = count % w.stretches;
      for (uint32_t k = 0; k < w.stretches; k++) {
         w.parts[k].first = k * each + (k < more ? k : more);
         w.parts[k].count = each + (k < more);
      }
      if (parallel)
         ksim_host_run(w.stretches, run_walk, &w);
      else
         run_walk(&w, 0);
   }
   const uint64_t left = w.budget.load(std::memory_order_relaxed);
   *cycles = d.cycle_limit - left;
   if (w.failed == UINT64_MAX)
      return true;
   *error = left == 0 ? "the dispatch ran past its cycle limit of " + std::to_string(d.cycle_limit) + ": " + w.error
                      : std::move(w.error);
   return false;
}
