// The `vexa` execbuffer: the request is checked the way the kernel checks it (and refused with
// the kernel's error), its objects are bound into the file's GPU address space (pinned ones
// where they ask to be, the others where the simulator places them), relocation entries are
// patched where the presumed address is not the real one, the batch runs on the command
// streamer model once the fences it waits for have signalled, and the submission's fences are
// signalled once it has run: at once, or once the scenario's delay has passed.
//
// The simulator is stricter than a kernel in two places, both driver faults the kernel would
// hide: a pinned object must stay where it was first pinned (the kernel would move it), and
// with the no-relocation flag every presumed address must be right when no object moved (the
// kernel would leave a stale address in the batch).
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>

#include "korva/devinfo/korva_kernel_uapi.h"
#include "korva/sim/eu/eu.h"
#include "korva/sim/eu/eu_host_threads.h"
#include "korva/sim/korva_sim_execute.h"
#include "korva/sim/kernel/sim_internal.h"

namespace ksim {

namespace {

constexpr uint64_t PAGE = 4096;
constexpr uint64_t LOW_4G = 1ull << 32;
constexpr uint64_t FIRST_ADDRESS = 64 * 1024; // the kernel keeps the first pages unused
constexpr uint32_t MAX_OBJECTS = 1u << 20;
constexpr uint64_t MAX_RELOCATIONS = 1u << 24;
constexpr uint32_t MAX_FENCES = 1u << 16;
constexpr size_t EXEC_LOG_SIZE = 64;
constexpr uint64_t KNOWN_FLAGS = 0x3f | KORVA_VEXA_EXEC_NO_RELOC | KORVA_VEXA_EXEC_HANDLE_LUT |
                                 KORVA_VEXA_EXEC_FENCE_OUT | KORVA_VEXA_EXEC_FENCE_ARRAY |
                                 KORVA_VEXA_EXEC_USE_EXTENSIONS;
constexpr uint64_t KNOWN_OBJECT_FLAGS =
   KORVA_VEXA_EXEC_OBJECT_WRITE | KORVA_VEXA_EXEC_OBJECT_48B_ADDRESS |
   KORVA_VEXA_EXEC_OBJECT_PINNED | KORVA_VEXA_EXEC_OBJECT_ASYNC | KORVA_VEXA_EXEC_OBJECT_CAPTURE;

uint64_t canonical(uint64_t a)
{
   return uint64_t(int64_t(a << 16) >> 16);
}

uint64_t addr48(uint64_t a)
{
   return a & ((1ull << 48) - 1);
}

// One listed object while the request is carried out.
struct listed {
   uint32_t handle;
   bo_ref obj;
   uint64_t address; // 48-bit
   bool moved;       // bound somewhere other than the presumed address
   char *view;       // the object's memory, mapped while the request is checked
};

// The object's memory as the GPU sees it (mapped on first use); null when it cannot be mapped.
// A user-pointer object's pages, where they are shared memory, get a mapping of the simulator's
// own, as a kernel pins them: a batch still running when the program unmaps them (destroying a
// device under it) goes on reading the pages instead of unmapped memory. Private memory cannot
// be mapped twice and is reached where the program has it.
char *bo_view(bo &b)
{
   if (b.user_ptr && !b.gpu_view) {
      void *p = mremap(b.user_ptr, 0, size_t(b.size), MREMAP_MAYMOVE);
      if (p == MAP_FAILED)
         return static_cast<char *>(b.user_ptr);
      b.gpu_view = p;
   }
   if (!b.gpu_view) {
      void *p = real().mmap64(nullptr, size_t(b.size), PROT_READ | PROT_WRITE, MAP_SHARED,
                              b.memfd, 0);
      if (p == MAP_FAILED)
         return nullptr;
      b.gpu_view = p;
   }
   return static_cast<char *>(b.gpu_view);
}

// The GPU memory the batch can reach: the listed objects, by address, with their memory.
struct gpu_memory {
   std::vector<korva_sim_cs_span> spans;
   korva_sim_cs_memory_map map;

   explicit gpu_memory(const std::vector<listed> &objects)
   {
      for (const listed &l : objects)
         spans.push_back({l.address, l.address + l.obj->size, reinterpret_cast<uint8_t *>(l.view)});
      std::sort(spans.begin(), spans.end(),
                [](const korva_sim_cs_span &x, const korva_sim_cs_span &y) { return x.address < y.address; });
      map = {spans.data(), uint32_t(spans.size())};
   }
   char *find(uint64_t address, uint64_t bytes) { return reinterpret_cast<char *>(korva_sim_cs_map(&map, address, bytes)); }
};

// What an execbuffer record keeps of the memory its batch could reach: where each listed
// object was bound, without keeping the object alive.
struct exec_memory {
   struct object {
      uint64_t address, size;
      std::weak_ptr<bo> obj;
   };
   std::vector<object> objects;
};

bool gpu_read(void *user, uint64_t address, uint32_t *out, uint32_t count)
{
   char *p = static_cast<gpu_memory *>(user)->find(address, 4ull * count);
   if (p)
      memcpy(out, p, 4ull * count);
   return p != nullptr;
}

bool gpu_write(void *user, uint64_t address, const uint32_t *data, uint32_t count)
{
   char *p = static_cast<gpu_memory *>(user)->find(address, 4ull * count);
   if (p)
      memcpy(p, data, 4ull * count);
   return p != nullptr;
}

bool overlaps_binding(const render_file *f, uint64_t start, uint64_t size, uint32_t self)
{
   auto it = f->vm_ranges.lower_bound(start + size);
   while (it != f->vm_ranges.begin()) {
      --it;
      if (it->first + it->second.first <= start)
         return false;
      if (it->second.second != self)
         return true;
   }
   return false;
}

// A binding changed by the request being carried out: the handle and where it was bound
// before (0: nowhere), so that a refused request leaves the address space as it was.
struct undo_entry {
   uint32_t handle;
   uint64_t address, size;
};

void bind(render_file *f, std::vector<undo_entry> *undo, uint32_t handle, uint64_t address,
          uint64_t size)
{
   auto was = f->vm_by_handle.find(handle);
   undo->push_back({handle, was == f->vm_by_handle.end() ? 0 : was->second,
                    was == f->vm_by_handle.end() ? 0 : f->vm_ranges[was->second].first});
   vm_unbind(f, handle);
   f->vm_by_handle[handle] = address;
   f->vm_ranges[address] = {size, handle};
}

void undo_bindings(render_file *f, const std::vector<undo_entry> &undo)
{
   for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
      vm_unbind(f, it->handle);
      if (it->address) {
         f->vm_by_handle[it->handle] = it->address;
         f->vm_ranges[it->address] = {it->size, it->handle};
      }
   }
}

// The first free range of size bytes below limit, or 0.
uint64_t place(const render_file *f, uint64_t size, uint64_t alignment, uint64_t limit)
{
   uint64_t at = FIRST_ADDRESS;
   for (auto &r : f->vm_ranges) {
      at = (at + alignment - 1) & ~(alignment - 1);
      if (at + size <= r.first)
         break;
      at = std::max(at, r.first + r.second.first);
   }
   at = (at + alignment - 1) & ~(alignment - 1);
   return at + size <= limit ? at : 0;
}

// The engine class the ring selector names: an index into the context's engine list, or the
// legacy selector (0 default and 1 render, 2 video, 3 copy, 4 video enhancement).
int engine_of(const device_config &d, const context &c, uint64_t selector, uint32_t *cls)
{
   if (!c.engines.empty()) {
      if (selector >= c.engines.size())
         return EINVAL;
      *cls = c.engines[selector].engine_class;
      return 0;
   }
   static const int legacy[] = {0, 0, 2, 1, 3};
   if (selector >= 5)
      return EINVAL;
   *cls = uint32_t(legacy[selector]);
   return engine_exists(d, uint16_t(*cls), 0) ? 0 : EINVAL;
}

// The fence entries (and timeline values) of the request.
int read_fences(const korva_vexa_execbuffer *a, std::vector<korva_vexa_exec_fence> *fences,
                std::vector<uint64_t> *values)
{
   if ((a->flags & KORVA_VEXA_EXEC_FENCE_ARRAY) && (a->flags & KORVA_VEXA_EXEC_USE_EXTENSIONS))
      return EINVAL;
   if (a->flags & KORVA_VEXA_EXEC_FENCE_ARRAY) {
      if (a->num_fences > MAX_FENCES || (a->num_fences && !a->fences_ptr))
         return a->num_fences > MAX_FENCES ? EINVAL : EFAULT;
      auto *f = reinterpret_cast<const korva_vexa_exec_fence *>(uintptr_t(a->fences_ptr));
      fences->assign(f, f + a->num_fences);
      values->assign(a->num_fences, 0);
      return 0;
   }
   if (a->num_fences && !(a->flags & KORVA_VEXA_EXEC_USE_EXTENSIONS))
      return EINVAL;
   if (!(a->flags & KORVA_VEXA_EXEC_USE_EXTENSIONS))
      return 0;
   uint64_t next = a->fences_ptr;
   for (int n = 0; next; n++) {
      if (n == 16)
         return E2BIG;
      auto *ext = reinterpret_cast<const korva_vexa_timeline_fences_ext *>(uintptr_t(next));
      if (ext->name != 0 || ext->flags || ext->rsvd[0] || ext->rsvd[1] || ext->rsvd[2] ||
          ext->rsvd[3])
         return EINVAL;
      if (ext->fence_count > MAX_FENCES || fences->size() + ext->fence_count > MAX_FENCES)
         return EINVAL;
      if (ext->fence_count && (!ext->handles_ptr || !ext->values_ptr))
         return EFAULT;
      auto *f = reinterpret_cast<const korva_vexa_exec_fence *>(uintptr_t(ext->handles_ptr));
      auto *v = reinterpret_cast<const uint64_t *>(uintptr_t(ext->values_ptr));
      fences->insert(fences->end(), f, f + ext->fence_count);
      values->insert(values->end(), v, v + ext->fence_count);
      next = ext->next_extension;
   }
   return 0;
}

} // namespace

// One accepted batch on its context's command streamer: what it reaches and what it signals.
// A batch stopped at a semaphore wait whose condition does not hold keeps its objects, holds no
// execution thread, and is tried again once memory may have changed (a fence or sync object
// changed, or a millisecond passed, for writes from the host); later batches of its context run
// after it.
struct batch_run {
   int verx10 = 0;
   uint32_t engine = 0;
   std::vector<listed> list;
   std::unique_ptr<gpu_memory> memory; // of list
   std::shared_ptr<korva_sim_cs_machine> machine;
   uint64_t file = 0; // the serial of the request's file, which may close before the batch ends
   uint32_t context = 0;
   bool hang = false; // the scenario hangs this execbuffer
   korva_sim_exec_record rec;
   // The oldest record, which this one pushed out of the log: freed by the execution thread
   // once it has released the simulator's lock, not while the fence's waiters wait for it.
   korva_sim_exec_record dropped;
   fence_ref done;
   fence_set waits;
   uint32_t delay_ms = 0;
   uint32_t hang_check_ms = 0; // how long a run or a semaphore wait may last before the context resets
   // The device's settings when the batch was accepted, set in the context's machine when the
   // run starts (an earlier batch of the context may still be running on it until then).
   bool execute = true;
   uint64_t cycle_limit = 0, command_limit = 0;
   uint32_t swizzle_x = 0, swizzle_y = 0;
   uint64_t timestamp_frequency = 0, timestamp_offset = 0;
   std::map<uint32_t, uint32_t> scripted_registers;
   // The context's next batch, accepted while this one had not finished: it becomes ready to
   // run when this one finishes (only this pointer holds it until then).
   std::shared_ptr<batch_run> next;
   uint64_t epoch = 0; // the scenario it was accepted in
   // When a batch stopped at a semaphore wait hangs the GPU: hang_check_ms after its first stop.
   std::chrono::steady_clock::time_point stall_deadline = std::chrono::steady_clock::time_point::max();
   bool started = false, finished = false;
};

namespace {

// The simulated GPU's execution machinery, process-wide and under the simulator's lock.
//
// A batch is ready to run once its context's earlier batch has finished; ready batches run on a
// bounded pool of execution threads (MAX_EXEC_THREADS, however many batches are in flight), which
// stay once their batch has run and take the next, so that what a thread keeps from batch to
// batch (runners, scratch records, unpacked states) is not built again for every execbuffer. A
// batch stopped at a semaphore wait gives its thread back and waits in `stalled`; a fence whose
// batch has run but whose waits have not signalled, or whose scenario delays it, waits in
// `delayed`. One watcher thread looks after both: it wakes when a fence or sync object changes,
// every millisecond while a batch is stalled (a write from the host or another context may
// release it) and when a delay ends. A child forked after threads started has none of them and
// starts its own.
constexpr uint32_t MAX_EXEC_THREADS = 8;

// A fence to signal once its waits have signalled and then its delay has passed.
struct delayed_signal {
   fence_ref done;
   fence_set waits;
   uint32_t delay_ms;
   std::chrono::steady_clock::time_point due; // max until the waits have signalled
   uint64_t epoch;
};

struct exec_pool {
   pid_t pid = 0;
   std::deque<std::shared_ptr<batch_run>> ready;
   std::vector<std::shared_ptr<batch_run>> stalled;
   std::vector<delayed_signal> delayed; // in the order their batches finished
   uint32_t threads = 0, idle = 0;
   bool watcher = false;
   std::condition_variable work; // a batch became ready
};

exec_pool &pool()
{
   static exec_pool *p = nullptr;
   if (!p || p->pid != getpid()) {
      // The first use, or a child forked after threads started: the parent's threads, and the
      // condition its threads waited on, are not this process's. Never destroyed: its threads
      // may wait at exit.
      p = new exec_pool;
      p->pid = getpid();
   }
   return *p;
}

context *context_of(const batch_run &b)
{
   for (const auto &o : st().objects) {
      if (o->kind != obj_kind::render_node || static_cast<render_file *>(o.get())->serial != b.file)
         continue;
      auto *f = static_cast<render_file *>(o.get());
      auto it = f->contexts.find(b.context);
      return it == f->contexts.end() ? nullptr : &it->second;
   }
   return nullptr;
}

// Says on standard error what stopped a run that hangs the GPU, so that a device loss the
// driver reports is explained where the program runs.
void report_hang(const batch_run &b)
{
   const std::string why = !b.rec.walk.error.empty() ? b.rec.walk.error
                           : b.hang                  ? std::string("the scenario's hang_exec names this execbuffer")
                                                     : std::string("a new scenario ended it");
   fprintf(stderr, "korva-sim: the execbuffer of the batch at 0x%llx hangs the GPU: %s\n",
           (unsigned long long)b.rec.batch_address, why.c_str());
}

void start_thread(void (*main)(exec_pool *), exec_pool &p)
{
   std::thread(main, &p).detach();
}

void exec_watch_main(exec_pool *p);

// Makes the batch ready to run, on an idle execution thread or a new one while the pool has
// fewer than MAX_EXEC_THREADS.
void make_ready(std::shared_ptr<batch_run> b);

// A fence waits for its batch's waits and delay on the watcher thread.
void delay_signal(exec_pool &p, delayed_signal d)
{
   p.delayed.push_back(std::move(d));
   if (!p.watcher) {
      p.watcher = true;
      start_thread(exec_watch_main, p);
   }
}

// Records the finished run, counts a hang against its context, signals its fence (or leaves it
// to the watcher) and makes the context's next batch ready.
void finish(batch_run &b, bool ran)
{
   state &s = st();
   b.rec.draws = std::move(b.machine->draws);
   b.machine->draws.clear(); // kept per run only
   b.machine->waiting = false;
   b.rec.regs = b.machine->regs;
   auto mem = std::make_shared<exec_memory>();
   for (const listed &l : b.list)
      mem->objects.push_back({l.address, l.obj->size, l.obj});
   b.rec.memory = mem;
   b.rec.hung = !ran || b.hang;
   if (b.rec.hung) {
      report_hang(b);
      if (context *c = context_of(b)) {
         c->reset_count++;
         c->reset_active++;
      }
   }
   b.finished = true;
   if (s.epoch != b.epoch || (b.waits.signalled() && !b.delay_ms)) {
      b.done->signalled = true;
      s.signallers--;
   } else {
      delay_signal(pool(), {b.done, std::move(b.waits), b.delay_ms,
                            std::chrono::steady_clock::time_point::max(), b.epoch});
   }
   syncobjs_changed();
   s.exec_log.push_back(std::move(b.rec));
   if (s.exec_log.size() > EXEC_LOG_SIZE) {
      b.dropped = std::move(s.exec_log.front());
      s.exec_log.pop_front();
   }
   b.list.clear();
   if (b.next)
      make_ready(std::move(b.next));
}

// Runs the batch, or continues it past the semaphore wait it stopped at. False while it waits.
// The run itself takes place without the simulator's lock, beside the application as a GPU
// runs: until it finishes, its objects (mapped when the request was checked) and its context's
// machine are its own, and other requests, fence waits among them, are answered meanwhile. The
// hang check stops a run one of whose host threads has used hang_check_ms of processor time
// without progress (no thread it ran ended, no command retired).
bool advance(batch_run &b, std::unique_lock<std::mutex> &held)
{
   gpu_memory &mem = *b.memory;
   korva_sim_cs_machine *m = b.machine.get();
   const bool resume = b.started;
   if (resume) {
      b.rec.walk.error.clear();
   } else {
      b.started = true;
      for (const auto &[offset, value] : b.scripted_registers)
         m->regs[offset] = value;
      m->byte_count_scripted = b.scripted_registers.count(0x128a0) != 0;
      m->execute = b.execute;
      m->cycle_limit = b.cycle_limit;
      m->command_limit = b.command_limit;
      m->swizzle_x = b.swizzle_x;
      m->swizzle_y = b.swizzle_y;
      m->timestamp_frequency = b.timestamp_frequency;
      m->timestamp_offset = b.timestamp_offset;
   }
   held.unlock();
   ksim_eu_set_hang_window(uint64_t(b.hang_check_ms) * 1000000ull);
   const bool ran = resume ? korva_sim_cs_resume(b.verx10, b.engine, gpu_read, gpu_write, &mem, m, &b.rec.walk, &mem.map)
                           : korva_sim_cs_run_batch(b.verx10, b.engine, gpu_read, gpu_write, &mem, m,
                                                    b.rec.batch_address, &b.rec.walk, &mem.map);
   ksim_eu_set_hang_window(0);
   // The host threads its draws woke need not watch for more work once the batch has run.
   ksim_host_settle();
   held.lock();
   if (!ran && m->waiting)
      return false;
   finish(b, ran);
   return true;
}

// Runs a ready batch once the fences its request waits for have signalled: to its end, or to a
// semaphore wait that does not hold, after which it waits in the pool's stalled list. A wait that outlasts the hang check (counted from the
// batch's first stop), or a new scenario, ends it as a hang.
void step(exec_pool &p, std::shared_ptr<batch_run> b, std::unique_lock<std::mutex> &held)
{
   if (st().epoch != b->epoch) {
      finish(*b, false);
      return;
   }
   if (!b->started && !batch_may_start(b->waits)) {
      // The fences its request waits for have not all signalled: it waits beside the stalled
      // batches, and the hang check counts only once it has run.
      p.stalled.push_back(std::move(b));
      if (!p.watcher) {
         p.watcher = true;
         start_thread(exec_watch_main, p);
      }
      return;
   }
   if (advance(*b, held))
      return;
   const auto now = std::chrono::steady_clock::now();
   if (b->stall_deadline == std::chrono::steady_clock::time_point::max())
      b->stall_deadline = now + std::chrono::milliseconds(b->hang_check_ms);
   if (st().epoch != b->epoch) {
      finish(*b, false);
   } else if (now >= b->stall_deadline) {
      b->rec.walk.error += " past the hang check";
      finish(*b, false);
   } else {
      p.stalled.push_back(std::move(b));
      if (!p.watcher) {
         p.watcher = true;
         start_thread(exec_watch_main, p);
      }
   }
}

void exec_thread_main(exec_pool *p)
{
   inside_simulator inside;
   std::unique_lock<std::mutex> held(st().lock);
   for (;;) {
      if (p->ready.empty()) {
         p->idle++;
         p->work.wait(held, [&] { return !p->ready.empty(); });
         p->idle--;
      }
      std::shared_ptr<batch_run> b = std::move(p->ready.front());
      p->ready.pop_front();
      step(*p, b, held);
      korva_sim_exec_record dropped = std::move(b->dropped);
      b.reset();
      // The dropped record (a batch's packets, draws and their state) is freed without the
      // lock, while the application goes on.
      if (!dropped.walk.packets.empty() || !dropped.draws.empty()) {
         held.unlock();
         dropped = {};
         held.lock();
      }
   }
}

void make_ready(std::shared_ptr<batch_run> b)
{
   exec_pool &p = pool();
   p.ready.push_back(std::move(b));
   if (p.ready.size() > p.idle && p.threads < MAX_EXEC_THREADS) {
      p.threads++;
      start_thread(exec_thread_main, p);
   } else {
      p.work.notify_one();
   }
}

// Signals the delayed fences whose waits have signalled and whose delay has passed (in order,
// so that a chain of them signals in one pass); the time the next delay ends.
std::chrono::steady_clock::time_point signal_delayed(exec_pool &p)
{
   state &s = st();
   const auto now = std::chrono::steady_clock::now();
   auto next = std::chrono::steady_clock::time_point::max();
   bool any = false;
   size_t kept = 0;
   for (size_t i = 0; i < p.delayed.size(); i++) {
      delayed_signal &d = p.delayed[i];
      const bool abandoned = s.epoch != d.epoch;
      if (!abandoned && d.due == std::chrono::steady_clock::time_point::max() && d.waits.signalled())
         d.due = now + std::chrono::milliseconds(d.delay_ms);
      if (abandoned || d.due <= now) {
         d.done->signalled = true;
         s.signallers--;
         any = true;
         continue;
      }
      next = std::min(next, d.due);
      if (kept != i)
         p.delayed[kept] = std::move(d);
      kept++;
   }
   p.delayed.resize(kept);
   if (any)
      syncobjs_changed();
   return next;
}

void exec_watch_main(exec_pool *p)
{
   inside_simulator inside;
   state &s = st();
   std::unique_lock<std::mutex> held(s.lock);
   for (;;) {
      // Stalled batches try their waits again on a pool thread.
      std::vector<std::shared_ptr<batch_run>> again;
      again.swap(p->stalled);
      for (auto &b : again)
         make_ready(std::move(b));
      auto until = signal_delayed(*p);
      if (again.empty() && p->stalled.empty() && p->delayed.empty()) {
         // Nothing to watch: the thread ends rather than wait on the simulator's condition
         // (a child forked meanwhile could not wake a waiter that is not in it).
         p->watcher = false;
         return;
      }
      if (!p->stalled.empty() || !again.empty())
         until = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
      if (until == std::chrono::steady_clock::time_point::max())
         s.changed.wait(held);
      else
         s.changed.wait_until(held, until);
   }
}

// Hands the batch to the execution threads: it runs now, or after the context's earlier batch
// when that one has not finished.
void run_later(context &c, std::shared_ptr<batch_run> b)
{
   state &s = st();
   s.signallers++;
   b->epoch = s.epoch;
   std::shared_ptr<batch_run> before = c.last_run.lock();
   c.last_run = b;
   if (before && !before->finished)
      before->next = std::move(b);
   else
      make_ready(std::move(b));
}

struct exec_request {
   render_file *f;
   korva_vexa_execbuffer *a;
   korva_vexa_exec_object *objs;
   std::vector<listed> list;
   bool no_reloc;
   std::vector<undo_entry> undo;
};

// Checks the object list and binds every object; fills r->list.
int bind_objects(exec_request *r)
{
   render_file *f = r->f;
   const device_config &d = dev_of(f);
   const uint32_t n = r->a->buffer_count;
   std::vector<uint32_t> handles(n);
   r->list.resize(n);
   for (uint32_t i = 0; i < n; i++) {
      const korva_vexa_exec_object &o = r->objs[i];
      auto it = f->bos.find(o.handle);
      if (it == f->bos.end())
         return ENOENT;
      if ((o.flags & ~KNOWN_OBJECT_FLAGS) || o.rsvd1 || o.rsvd2)
         return EINVAL;
      handles[i] = o.handle;
      if (o.alignment && (o.alignment & (o.alignment - 1)))
         return EINVAL;
      r->list[i] = {o.handle, it->second, 0, false, bo_view(*it->second)};
      // The object's pages could not be made reachable (no address space left for the
      // simulator's own view of them): the request is refused as a kernel refuses one whose
      // pages it cannot get, and nothing has changed.
      if (!r->list[i].view)
         return ENOMEM;
   }
   std::sort(handles.begin(), handles.end());
   if (std::adjacent_find(handles.begin(), handles.end()) != handles.end())
      return EINVAL;
   const uint64_t gtt = d.gtt_size;
   // Pinned objects first, where they ask to be.
   for (uint32_t i = 0; i < n; i++) {
      const korva_vexa_exec_object &o = r->objs[i];
      if (!(o.flags & KORVA_VEXA_EXEC_OBJECT_PINNED))
         continue;
      const uint64_t size = r->list[i].obj->size;
      const uint64_t at = addr48(o.offset);
      const uint64_t limit = (o.flags & KORVA_VEXA_EXEC_OBJECT_48B_ADDRESS) ? gtt : std::min(gtt, LOW_4G);
      if ((at & (PAGE - 1)) || (d.verx10 >= 80 && o.offset != canonical(o.offset)) ||
          (d.verx10 < 80 && o.offset >= LOW_4G) || at + size > limit)
         return EINVAL;
      if (o.alignment && (at & (o.alignment - 1)))
         return EINVAL;
      auto was = f->vm_by_handle.find(o.handle);
      if (was != f->vm_by_handle.end() && was->second != at)
         return EINVAL;
      if (overlaps_binding(f, at, size, o.handle))
         return ENOSPC;
      bind(f, &r->undo, o.handle, at, size);
      r->list[i].address = at;
   }
   // The others where they were, or in the first free range.
   for (uint32_t i = 0; i < n; i++) {
      const korva_vexa_exec_object &o = r->objs[i];
      if (o.flags & KORVA_VEXA_EXEC_OBJECT_PINNED)
         continue;
      const uint64_t size = r->list[i].obj->size;
      const uint64_t limit = (o.flags & KORVA_VEXA_EXEC_OBJECT_48B_ADDRESS) ? gtt : std::min(gtt, LOW_4G);
      const uint64_t alignment = std::max(PAGE, o.alignment);
      auto was = f->vm_by_handle.find(o.handle);
      uint64_t at = was != f->vm_by_handle.end() ? was->second : 0;
      if (!at || at + size > limit || (at & (alignment - 1))) {
         at = place(f, size, alignment, limit);
         if (!at)
            return ENOSPC;
         bind(f, &r->undo, o.handle, at, size);
      }
      r->list[i].address = at;
      r->list[i].moved = addr48(o.offset) != at;
   }
   return 0;
}

// Checks every relocation entry, then patches those whose presumed address is not the target's.
int relocate(exec_request *r, gpu_memory *mem, uint32_t *patched)
{
   const bool wide = dev_of(r->f).verx10 >= 80;
   const bool lut = r->a->flags & KORVA_VEXA_EXEC_HANDLE_LUT;
   const uint32_t n = r->a->buffer_count;
   std::map<uint32_t, uint32_t> by_handle;
   if (!lut) {
      for (uint32_t i = 0; i < n; i++)
         by_handle[r->list[i].handle] = i;
   }
   bool any_moved = false;
   for (const listed &l : r->list)
      any_moved |= l.moved;
   uint64_t total = 0;
   for (uint32_t i = 0; i < n; i++) {
      const korva_vexa_exec_object &o = r->objs[i];
      total += o.relocation_count;
      if (total > MAX_RELOCATIONS)
         return EINVAL;
      if (o.relocation_count && !o.relocs_ptr)
         return EFAULT;
   }
   // Pass 0 checks, pass 1 writes.
   for (int pass = 0; pass < 2; pass++) {
      for (uint32_t i = 0; i < n; i++) {
         const korva_vexa_exec_object &o = r->objs[i];
         auto *e = reinterpret_cast<korva_vexa_relocation_entry *>(uintptr_t(o.relocs_ptr));
         for (uint32_t k = 0; k < o.relocation_count; k++) {
            uint32_t t;
            if (lut) {
               t = e[k].target_handle;
               if (t >= n)
                  return ENOENT;
            } else {
               auto it = by_handle.find(e[k].target_handle);
               if (it == by_handle.end())
                  return ENOENT;
               t = it->second;
            }
            const uint64_t target = canonical(r->list[t].address);
            const uint64_t value = wide ? canonical(target + e[k].delta) : target + e[k].delta;
            if (pass == 0) {
               if ((e[k].offset & 3) || e[k].offset + (wide ? 8 : 4) > r->list[i].obj->size)
                  return EINVAL;
               if (r->no_reloc && !any_moved && e[k].presumed_offset != target)
                  return EINVAL;
               continue;
            }
            if (e[k].presumed_offset == target)
               continue;
            const uint32_t dw[2] = {uint32_t(value), uint32_t(value >> 32)};
            if (!gpu_write(mem, r->list[i].address + e[k].offset, dw, wide ? 2 : 1))
               return EFAULT;
            e[k].presumed_offset = target;
            (*patched)++;
         }
      }
   }
   return 0;
}

} // namespace

void vm_unbind(render_file *f, uint32_t handle)
{
   auto it = f->vm_by_handle.find(handle);
   if (it == f->vm_by_handle.end())
      return;
   f->vm_ranges.erase(it->second);
   f->vm_by_handle.erase(it);
}

void wait_signallers(std::unique_lock<std::mutex> &held, bool abandon)
{
   state &s = st();
   if (abandon) {
      // The execution threads end the batches of the scenario as hangs; the watcher signals
      // its delayed fences at once.
      s.epoch++;
      exec_pool &p = pool();
      if (!p.stalled.empty() || !p.delayed.empty()) {
         std::vector<std::shared_ptr<batch_run>> again;
         again.swap(p.stalled);
         for (auto &b : again)
            make_ready(std::move(b));
         signal_delayed(p);
      }
      s.changed.notify_all();
   }
   s.changed.wait(held, [&] { return s.signallers == 0; });
}

int vexa_execbuffer(render_file *f, korva_vexa_execbuffer *a, std::unique_lock<std::mutex> &held)
{
   (void)held;
   state &s = st();
   const device_config &d = dev_of(f);
   if ((a->flags & ~KNOWN_FLAGS) || a->rsvd0[0] || a->rsvd0[1] || a->rsvd1)
      return EINVAL;
   if (a->buffer_count == 0 || a->buffer_count > MAX_OBJECTS)
      return EINVAL;
   if (!a->buffers_ptr)
      return EFAULT;
   if ((a->batch_start_offset & 7) || (a->batch_len & 7))
      return EINVAL;
   auto ctx = f->contexts.find(uint32_t(a->context));
   if (a->context > UINT32_MAX || ctx == f->contexts.end())
      return ENOENT;
   uint32_t engine_class = 0;
   if (int err = engine_of(d, ctx->second, a->flags & 0x3f, &engine_class))
      return err;

   exec_request r{f, a, reinterpret_cast<korva_vexa_exec_object *>(uintptr_t(a->buffers_ptr)), {},
                  (a->flags & KORVA_VEXA_EXEC_NO_RELOC) != 0};
   std::vector<korva_vexa_exec_fence> fences;
   std::vector<uint64_t> values;
   if (int err = read_fences(a, &fences, &values))
      return err;
   fence_set waits;
   std::vector<std::pair<syncobj_ref, uint64_t>> signals;
   for (size_t i = 0; i < fences.size(); i++) {
      if (!fences[i].flags || (fences[i].flags & ~3u))
         return EINVAL;
      auto it = f->syncobjs.find(fences[i].handle);
      if (it == f->syncobjs.end())
         return ENOENT;
      if (fences[i].flags & KORVA_VEXA_EXEC_FENCE_WAIT) {
         fence_set at;
         if (!syncobj_fences_at(*it->second, values[i], &at))
            return EINVAL;
         waits.add(at);
      }
      if (fences[i].flags & KORVA_VEXA_EXEC_FENCE_SIGNAL)
         signals.push_back({it->second, values[i]});
   }

   int err = bind_objects(&r);
   const listed *batch = err ? nullptr : &r.list.back();
   if (!err && uint64_t(a->batch_start_offset) + a->batch_len > batch->obj->size)
      err = EINVAL;
   auto b = std::make_shared<batch_run>();
   korva_sim_exec_record &rec = b->rec;
   if (!err) {
      b->memory = std::make_unique<gpu_memory>(r.list);
      err = relocate(&r, b->memory.get(), &rec.kernel_relocations);
   }
   if (err) {
      undo_bindings(f, r.undo);
      return err;
   }
   const bool wide = d.verx10 >= 80;
   for (uint32_t i = 0; i < a->buffer_count; i++) {
      r.objs[i].offset = wide ? canonical(r.list[i].address) : r.list[i].address;
      rec.objects.push_back({r.list[i].handle, r.list[i].address});
   }

   // The batch runs on a thread of its own, after the context's earlier batch and the fences it
   // waits for, and through its own semaphore waits, while the request returns; its fences signal once it has run, its
   // waits have signalled and the scenario's delay has passed.
   rec.device = f->device;
   rec.context = uint32_t(a->context);
   rec.flags = a->flags;
   rec.engine_class = engine_class;
   rec.batch_address = batch->address + a->batch_start_offset;
   context &c = ctx->second;
   if (!c.machine)
      c.machine = std::make_shared<korva_sim_cs_machine>();
   b->verx10 = d.verx10;
   b->engine = engine_class;
   b->machine = c.machine;
   b->file = f->serial;
   b->context = uint32_t(a->context);
   b->hang = ++s.exec_counts[f->device] == d.hang_exec;
   b->done = std::make_shared<korva_sim_fence>();
   b->waits = std::move(waits);
   b->delay_ms = d.exec_delay_ms;
   b->hang_check_ms = d.hang_check_ms;
   b->execute = d.execute;
   b->cycle_limit = d.execute_cycles;
   b->command_limit = d.max_commands;
   b->swizzle_x = d.swizzle_x;
   b->swizzle_y = d.swizzle_y;
   b->timestamp_frequency = d.timestamp_frequency;
   b->timestamp_offset = d.timestamp_offset;
   b->scripted_registers = d.scripted_registers;
   fence_set out;
   out.fences.push_back(b->done);
   for (auto &sig : signals)
      syncobj_add_point(*sig.first, sig.second, out);
   for (listed &l : r.list)
      busy_add(*l.obj, b->done);
   b->list = std::move(r.list);
   run_later(c, std::move(b));
   syncobjs_changed();
   return 0;
}

} // namespace ksim

using namespace ksim;

std::vector<korva_sim_exec_record> korva_sim_exec_log()
{
   std::lock_guard<std::mutex> held(st().lock);
   return {st().exec_log.begin(), st().exec_log.end()};
}

const void *korva_sim_exec_memory(const korva_sim_exec_record &rec, uint64_t address,
                                  uint64_t *size)
{
   *size = 0;
   auto *mem = static_cast<const exec_memory *>(rec.memory.get());
   if (!mem)
      return nullptr;
   std::lock_guard<std::mutex> held(st().lock); // a first look maps the object's memory
   for (const exec_memory::object &o : mem->objects) {
      if (address < o.address || address - o.address >= o.size)
         continue;
      bo_ref obj = o.obj.lock();
      char *view = obj ? bo_view(*obj) : nullptr;
      if (!view)
         return nullptr;
      *size = o.size - (address - o.address);
      return view + (address - o.address);
   }
   return nullptr;
}

void korva_sim_exec_log_clear()
{
   std::lock_guard<std::mutex> held(st().lock);
   st().exec_log.clear();
}

bool korva_sim_set_execute(int device, bool on)
{
   std::lock_guard<std::mutex> held(st().lock);
   if (device < 0 || (size_t)device >= st().scn.devices.size())
      return false;
   st().scn.devices[(size_t)device].execute = on;
   return true;
}

bool korva_sim_set_timestamp(int device, uint64_t ticks)
{
   std::lock_guard<std::mutex> held(st().lock);
   if (device < 0 || (size_t)device >= st().scn.devices.size())
      return false;
   device_config &d = st().scn.devices[(size_t)device];
   d.timestamp_offset = ticks - korva_sim_gpu_clock(d.timestamp_frequency, 0);
   return true;
}

void korva_sim_wait_idle()
{
   std::unique_lock<std::mutex> held(st().lock);
   wait_signallers(held, false);
}
