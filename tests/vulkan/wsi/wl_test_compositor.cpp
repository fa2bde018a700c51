// The test compositor: every resource gets one generic dispatcher that records the request from
// its wire signature, makes the objects the request creates and destroys the object a
// destructor names; a few requests get answers of their own.

#include "wl_test_compositor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <set>

#include <wayland-server.h>

#include "util/os/anon_file.h"
#include "util/os/os_time.h"

extern "C" {
// Only the interface descriptions are needed, to advertise globals and read signatures, because
// requests arrive through the generic dispatcher and not through per-interface handler tables.
extern const struct wl_interface zwp_linux_dmabuf_v1_interface;
extern const struct wl_interface wp_presentation_interface;
extern const struct wl_interface wp_fifo_manager_v1_interface;
extern const struct wl_interface wp_commit_timing_manager_v1_interface;
extern const struct wl_interface wp_tearing_control_manager_v1_interface;
extern const struct wl_interface wp_linux_drm_syncobj_manager_v1_interface;
extern const struct wl_interface wl_fixes_interface;
extern const struct wl_interface wp_color_manager_v1_interface;
}

// Shared by the test's threads and the compositor thread. The mutex guards log and tasks, which
// both sides touch. The resource maps and lists have no lock: once the thread runs they are used
// on it alone, and the destructor touches them only after joining it. Tests therefore reach them
// through run().
struct wl_test_compositor::state {
   config cfg;
   wl_display *display = nullptr;
   wl_client *client = nullptr;
   std::mutex mutex;
   // Signalled after dispatch() logs a request; wait_for() sleeps on it.
   std::condition_variable changed;
   std::vector<std::string> log;
   // Jobs queued by run() and carried out by wake() on the compositor thread.
   std::deque<std::function<void()>> tasks;
   bool quit = false;
   // Filled by make_resource(). A resource libwayland makes itself, such as the registry, has no
   // entry.
   std::map<wl_resource *, const wl_interface *> iface;
   // Per surface: what the next commit applies.
   std::map<wl_resource *, wl_resource *> pending_buffer, current_buffer;
   // Objects requested since the surface's last commit; commit() moves them to the committed
   // lists.
   std::map<wl_resource *, std::vector<wl_resource *>> pending_frames, pending_feedbacks;
   // These hold the objects of all surfaces together, in commit order, until an event answers
   // them.
   std::vector<wl_resource *> committed_frames, committed_feedbacks;
   // Creators that received set_max_cll, which is what counts as HDR when the description is
   // created.
   std::set<wl_resource *> hdr_creators;
};

namespace {

using state = wl_test_compositor::state;

// An event's opcode is its position in the interface's event array. Gives -1 for a name the
// interface lacks.
int event_opcode(const wl_interface *iface, const char *name)
{
   for (int i = 0; i < iface->event_count; i++)
      if (!strcmp(iface->events[i].name, name))
         return i;
   return -1;
}

const wl_interface *interface_of(state *s, wl_resource *res)
{
   auto it = s->iface.find(res);
   return it == s->iface.end() ? nullptr : it->second;
}

// Sends an event by name and silently drops it if the resource or the event is unknown. The
// arguments go through C varargs, so their types must match the event's signature exactly; hence
// the 0u literals at the callers.
template <typename... A>
void post(state *s, wl_resource *res, const char *event, A... args)
{
   const wl_interface *iface = interface_of(s, res);
   const int op = iface ? event_opcode(iface, event) : -1;
   if (op >= 0)
      wl_resource_post_event(res, (uint32_t)op, args...);
}

// Declared early because make_resource() installs dispatch(), which itself calls make_resource()
// for new objects.
int dispatch(const void *impl, void *target, uint32_t opcode, const wl_message *msg,
             wl_argument *args);
void resource_destroyed(wl_resource *res);

wl_resource *make_resource(state *s, const wl_interface *iface, uint32_t version, uint32_t id)
{
   wl_resource *res = wl_resource_create(s->client, iface, (int)version, id);
   if (!res)
      return nullptr;
   s->iface[res] = iface;
   // The state is passed as user data, where dispatch() and resource_destroyed() find it again.
   wl_resource_set_dispatcher(res, dispatch, s, s, resource_destroyed);
   return res;
}

// Removes every trace of a dying resource, both as a key and as a value, so that no later commit
// or send touches freed memory.
void forget(state *s, wl_resource *res)
{
   s->iface.erase(res);
   s->hdr_creators.erase(res);
   s->pending_buffer.erase(res);
   s->current_buffer.erase(res);
   s->pending_frames.erase(res);
   s->pending_feedbacks.erase(res);
   // A surface whose buffer is destroyed keeps its entry with a null value: a pending one still
   // counts as an attach and makes the next commit clear the current buffer.
   for (auto *m : {&s->pending_buffer, &s->current_buffer})
      for (auto &kv : *m)
         if (kv.second == res)
            kv.second = nullptr;
   for (auto *m : {&s->pending_frames, &s->pending_feedbacks})
      for (auto &kv : *m)
         std::erase(kv.second, res);
   std::erase(s->committed_frames, res);
   std::erase(s->committed_feedbacks, res);
}

// Runs for an explicit wl_resource_destroy and also when the client is torn down, so the state
// must outlive all resources.
void resource_destroyed(wl_resource *res)
{
   state *s = (state *)wl_resource_get_user_data(res);
   forget(s, res);
}

// Turns the arguments into text by the signature: an attach of no buffer at 0,0, signature "?oii",
// gives "(null,0,0)".
std::string format_args(state *s, const wl_message *msg, wl_argument *args)
{
   std::string out = "(";
   int i = 0;
   bool first = true;
   for (const char *p = msg->signature; *p; p++) {
      // Version digits and the nullable mark stand for no argument, so i must not advance on them.
      if ((*p >= '0' && *p <= '9') || *p == '?')
         continue;
      if (!first)
         out += ",";
      first = false;
      const wl_argument &a = args[i];
      switch (*p) {
      case 'i':
         out += std::to_string(a.i);
         break;
      case 'u':
         out += std::to_string(a.u);
         break;
      case 'f':
         out += std::to_string(wl_fixed_to_double(a.f));
         break;
      case 's':
         out += a.s ? a.s : "null";
         break;
      case 'o': {
         // On the server side an object argument points at the start of its wl_resource, so the
         // cast gives the key for the interface lookup.
         const wl_interface *iface = a.o ? interface_of(s, (wl_resource *)a.o) : nullptr;
         out += a.o ? (iface ? iface->name : "object") : "null";
         break;
      }
      case 'n':
         // New ids and descriptors are logged without their numbers, which keeps lines comparable
         // between runs.
         out += "new";
         break;
      case 'a':
         // The number is the array's size in bytes, not its element count.
         out += "array" + std::to_string(a.a ? a.a->size : 0);
         break;
      case 'h':
         out += "fd";
         break;
      }
      i++;
   }
   return out + ")";
}

// The dmabuf feedback events: one tranche with every configured format.
void send_dmabuf_feedback(state *s, wl_resource *fb)
{
   const auto &formats = s->cfg.dmabuf_formats;
   // A table entry takes 16 bytes: the format at offset 0, four bytes of padding and the modifier
   // at offset 8. Three formats make 48 bytes.
   const uint32_t size = (uint32_t)formats.size() * 16;
   const int fd = util_anon_file_create(size ? size : 16, "test-format-table");
   if (fd < 0)
      return;
   if (size) {
      uint8_t *map = (uint8_t *)mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (map != MAP_FAILED) {
         for (size_t i = 0; i < formats.size(); i++) {
            memset(map + i * 16, 0, 16);
            memcpy(map + i * 16, &formats[i].first, 4);
            memcpy(map + i * 16 + 8, &formats[i].second, 8);
         }
         munmap(map, size);
      }
   }
   // The excess makes the claimed size larger than the file: two formats with an excess of 4096
   // announce 4128 bytes over a file of 32.
   post(s, fb, "format_table", fd, size + s->cfg.table_size_excess);
   // libwayland duplicates the descriptor when it queues the event, so this one can be closed at
   // once.
   close(fd);
   wl_array dev;
   wl_array_init(&dev);
   if (void *p = wl_array_add(&dev, 8))
      memcpy(p, &s->cfg.main_device, 8);
   post(s, fb, "main_device", &dev);
   post(s, fb, "tranche_target_device", &dev);
   wl_array idx;
   wl_array_init(&idx);
   // One index beyond the table, which a client must skip.
   for (size_t i = 0; i <= formats.size(); i++)
      if (void *p = wl_array_add(&idx, 2)) {
         const uint16_t v = (uint16_t)i;
         memcpy(p, &v, 2);
      }
   // The indices and flags describe the tranche that tranche_done closes; done then ends the whole
   // feedback and has to come last.
   post(s, fb, "tranche_formats", &idx);
   post(s, fb, "tranche_flags", 0u);
   post(s, fb, "tranche_done");
   post(s, fb, "done");
   wl_array_release(&idx);
   wl_array_release(&dev);
}

// Applies the surface's pending state: first the buffer, then the frame callbacks and presentation
// feedbacks.
void commit(state *s, wl_resource *surface)
{
   auto pb = s->pending_buffer.find(surface);
   // No entry means nothing was attached since the last commit and the current buffer stays. An
   // entry holding null means a null attach, which removes it.
   if (pb != s->pending_buffer.end()) {
      wl_resource *old = s->current_buffer[surface];
      // Committing B after A releases A; committing A again releases nothing.
      if (s->cfg.release_on_commit && old && old != pb->second)
         post(s, old, "release");
      s->current_buffer[surface] = pb->second;
      s->pending_buffer.erase(pb);
   }
   for (wl_resource *f : s->pending_frames[surface])
      s->committed_frames.push_back(f);
   s->pending_frames[surface].clear();
   for (wl_resource *f : s->pending_feedbacks[surface])
      s->committed_feedbacks.push_back(f);
   s->pending_feedbacks[surface].clear();
   // Answers all waiting callbacks, including those of other surfaces. The list is swapped out
   // first because destroying a callback runs forget(), which erases from committed_frames and
   // would upset the loop.
   if (s->cfg.frame_done_on_commit) {
      std::vector<wl_resource *> frames;
      frames.swap(s->committed_frames);
      for (wl_resource *f : frames) {
         post(s, f, "done", 0u);
         wl_resource_destroy(f);
      }
   }
}

using answer_kind = wl_test_compositor::answer;

// What a request does beyond being recorded; runs after its new objects exist.
void respond(state *s, wl_resource *res, const std::string &name, wl_argument *args,
            const std::vector<wl_resource *> &made)
{
   if (name == "wl_surface.attach") {
      s->pending_buffer[res] = (wl_resource *)args[0].o;
   } else if (name == "wl_surface.frame") {
      if (!made.empty())
         s->pending_frames[res].push_back(made[0]);
   } else if (name == "wl_surface.commit") {
      commit(s, res);
   } else if (name == "wp_presentation.feedback") {
      if (!made.empty())
         s->pending_feedbacks[(wl_resource *)args[0].o].push_back(made[0]);
   } else if (name == "zwp_linux_dmabuf_v1.get_default_feedback" ||
              name == "zwp_linux_dmabuf_v1.get_surface_feedback") {
      if (!made.empty())
         send_dmabuf_feedback(s, made[0]);
   } else if (name == "wp_image_description_creator_params_v1.set_max_cll") {
      s->hdr_creators.insert(res);
   } else if (name == "wp_image_description_creator_params_v1.create") {
      // Read while the creator still exists: create is also its destructor, and dispatch()
      // destroys it after this function returns.
      const bool hdr = s->hdr_creators.count(res) != 0;
      if (!made.empty()) {
         // With failed_with_hdr, a creator that got set_max_cll is answered with failed and one
         // without it with ready. A value matching neither branch sends nothing, which leaves the
         // client waiting.
         const answer_kind a = s->cfg.description;
         if (a == answer_kind::ready || (a == answer_kind::failed_with_hdr && !hdr))
            post(s, made[0], "ready", 1u);
         else if (a == answer_kind::failed || a == answer_kind::failed_with_hdr)
            post(s, made[0], "failed", 1u, "rejected");
      }
   } else if (name == "wl_fixes.destroy_registry") {
      // The registry resource goes with the request; libwayland made it, so it is not ours.
   }
}

// The signature does not say which requests destroy their object, so the name decides. The match
// is on the whole request name, so wl_fixes.destroy_registry does not count.
bool is_destructor(const std::string &name)
{
   const size_t dot = name.find('.');
   const std::string req = name.substr(dot + 1);
   return req == "destroy" || req == "release" ||
          name == "wp_image_description_creator_params_v1.create";
}

// Handles each request on resources made here, in a fixed order: format the line, make new objects
// and close descriptors, log, respond, and destroy the target last.
int dispatch(const void *, void *target, uint32_t, const wl_message *msg, wl_argument *args)
{
   wl_resource *res = (wl_resource *)target;
   state *s = (state *)wl_resource_get_user_data(res);
   const wl_interface *iface = interface_of(s, res);
   const std::string name = std::string(iface ? iface->name : "?") + "." + msg->name;
   const std::string line = name + format_args(s, msg, args);
   std::vector<wl_resource *> made;
   int i = 0;
   for (const char *p = msg->signature; *p; p++) {
      if ((*p >= '0' && *p <= '9') || *p == '?')
         continue;
      // A new id without a static type, as in wl_registry.bind, gets no resource here. Typed
      // objects inherit the version of the resource that creates them.
      if (*p == 'n' && msg->types[i])
         if (wl_resource *r = make_resource(s, msg->types[i], wl_resource_get_version(res),
                                            args[i].n))
            made.push_back(r);
      // The receiver owns descriptors sent with a request; they are not used here, and leaving
      // them open would leak one per request.
      if (*p == 'h')
         close(args[i].h);
      i++;
   }
   {
      // Logged before the answer is sent, so a client that has seen the answer will find its
      // request in the log. The lock covers the log alone.
      std::lock_guard<std::mutex> g(s->mutex);
      s->log.push_back(line);
   }
   s->changed.notify_all();
   respond(s, res, name, args, made);
   // Comes last because respond() still looks up state by this resource.
   if (is_destructor(name))
      wl_resource_destroy(res);
   return 0;
}

// Travels as the global's data pointer, so it has to live as long as the global.
struct global_data {
   state *s;
   const wl_interface *iface;
};

void bind_global(wl_client *, void *data, uint32_t version, uint32_t id)
{
   auto *g = (global_data *)data;
   state *s = g->s;
   wl_resource *res = make_resource(s, g->iface, version, id);
   if (!res)
      return;
   const std::string name = g->iface->name;
   {
      std::lock_guard<std::mutex> lock(s->mutex);
      // Binds are logged in a form of their own, such as "bind:wl_shm@1", with no parentheses.
      s->log.push_back("bind:" + name + "@" + std::to_string(version));
   }
   // These interfaces announce their abilities right after the bind, so a client has them after
   // one more round trip.
   if (name == "wl_shm") {
      for (uint32_t f : s->cfg.shm_formats)
         post(s, res, "format", f);
   } else if (name == "zwp_linux_dmabuf_v1" && version < 4) {
      // Before version 4 formats are sent as events, with the modifier split into high and low
      // halves: 0x100000002 goes out as 1 and 2. From version 4 on they come through the feedback
      // object.
      for (const auto &f : s->cfg.dmabuf_formats)
         post(s, res, "modifier", f.first, (uint32_t)(f.second >> 32), (uint32_t)f.second);
   } else if (name == "wp_presentation") {
      post(s, res, "clock_id", s->cfg.clock_id);
   } else if (name == "wp_color_manager_v1") {
      post(s, res, "supported_intent", 0u);
      for (uint32_t f : s->cfg.cm_features)
         post(s, res, "supported_feature", f);
      for (uint32_t t : s->cfg.cm_tfs)
         post(s, res, "supported_tf_named", t);
      for (uint32_t p : s->cfg.cm_primaries)
         post(s, res, "supported_primaries_named", p);
      post(s, res, "done");
   }
}

int wake(int fd, uint32_t, void *data)
{
   state *s = (state *)data;
   uint64_t v;
   // Reading resets the eventfd to zero; without it the loop would wake again at once. Several
   // writes can merge into one wake-up, which is why the loop below empties the whole queue.
   if (read(fd, &v, sizeof(v)) < 0)
      return 0;
   for (;;) {
      std::function<void()> task;
      {
         std::lock_guard<std::mutex> g(s->mutex);
         if (s->tasks.empty())
            break;
         task = std::move(s->tasks.front());
         s->tasks.pop_front();
      }
      // Called with the mutex released, so a task may itself use functions that lock it.
      task();
   }
   return 0;
}

// libwayland does not free a global's data, so the pointers are kept for the destructor to delete.
std::vector<global_data *> globals_made;

} // namespace

wl_test_compositor::wl_test_compositor(const config &cfg)
{
   s_ = new state;
   s_->cfg = cfg;
   s_->display = wl_display_create();
   int fds[2];
   // A socket pair connects the client directly, with no socket name in a runtime directory. The
   // server's end passes to wl_client_create, the other is client_fd_.
   socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
   s_->client = wl_client_create(s_->display, fds[0]);
   client_fd_ = fds[1];
   const auto add = [&](const wl_interface *iface, uint32_t version) {
      auto *g = new global_data{s_, iface};
      globals_made.push_back(g);
      wl_global_create(s_->display, iface, (int)version, g, bind_global);
   };
   add(&wl_compositor_interface, cfg.compositor_version);
   if (cfg.shm)
      add(&wl_shm_interface, 1);
   if (cfg.dmabuf_version)
      add(&zwp_linux_dmabuf_v1_interface, cfg.dmabuf_version);
   if (cfg.presentation_version)
      add(&wp_presentation_interface, cfg.presentation_version);
   if (cfg.fifo)
      add(&wp_fifo_manager_v1_interface, 1);
   if (cfg.commit_timing)
      add(&wp_commit_timing_manager_v1_interface, 1);
   if (cfg.tearing)
      add(&wp_tearing_control_manager_v1_interface, 1);
   if (cfg.syncobj)
      add(&wp_linux_drm_syncobj_manager_v1_interface, 1);
   if (cfg.fixes)
      add(&wl_fixes_interface, 1);
   if (cfg.color_manager)
      add(&wp_color_manager_v1_interface, 1);
   // The eventfd is how other threads interrupt the loop, which otherwise sleeps without a
   // timeout.
   wake_fd_ = eventfd(0, EFD_CLOEXEC);
   wake_source_ = wl_event_loop_add_fd(wl_display_get_event_loop(s_->display), wake_fd_,
                                       WL_EVENT_READABLE, wake, s_);
   // Started last: from here on the display belongs to this thread, and other threads go through
   // run().
   thread_ = std::thread([this] { thread_main(); });
}

wl_test_compositor::~wl_test_compositor()
{
   // Setting quit through run() both wakes the sleeping loop and keeps the flag on the thread that
   // reads it.
   run([this] { s_->quit = true; });
   thread_.join();
   wl_event_source_remove(wake_source_);
   // Clients go before the display, and the state is deleted only at the end because destroying
   // their resources calls forget() on it.
   wl_display_destroy_clients(s_->display);
   wl_display_destroy(s_->display);
   close(wake_fd_);
   if (client_fd_ >= 0)
      close(client_fd_);
   for (global_data *g : globals_made)
      delete g;
   globals_made.clear();
   delete s_;
}

void wl_test_compositor::thread_main()
{
   wl_event_loop *loop = wl_display_get_event_loop(s_->display);
   while (!s_->quit) {
      // Queued events must be written out before the loop blocks, or the client could wait for
      // them indefinitely.
      wl_display_flush_clients(s_->display);
      wl_event_loop_dispatch(loop, -1);
   }
   wl_display_flush_clients(s_->display);
}

// Runs f on the compositor thread and returns once it has finished. Calling it from that thread
// would deadlock, as the thread would wait for a task only it can run.
void wl_test_compositor::run(const std::function<void()> &f)
{
   std::promise<void> done;
   {
      std::lock_guard<std::mutex> g(s_->mutex);
      // Capturing by reference works because this frame waits until the task is done. The flush
      // puts events sent by f on the socket before run() returns.
      s_->tasks.push_back([&] {
         f();
         wl_display_flush_clients(s_->display);
         done.set_value();
      });
   }
   // An eventfd takes writes of exactly eight bytes.
   const uint64_t one = 1;
   if (write(wake_fd_, &one, sizeof(one)) == (ssize_t)sizeof(one))
      done.get_future().wait();
}

std::vector<std::string> wl_test_compositor::requests()
{
   std::lock_guard<std::mutex> g(s_->mutex);
   return s_->log;
}

// A position for names_since(). Calling clear() makes earlier marks meaningless, as the log starts
// again from zero.
size_t wl_test_compositor::mark()
{
   std::lock_guard<std::mutex> g(s_->mutex);
   return s_->log.size();
}

void wl_test_compositor::clear()
{
   std::lock_guard<std::mutex> g(s_->mutex);
   s_->log.clear();
}

std::vector<std::string> wl_test_compositor::names_since(size_t mark,
                                                         const std::vector<std::string> &ifaces)
{
   std::vector<std::string> out;
   std::lock_guard<std::mutex> g(s_->mutex);
   for (size_t i = mark; i < s_->log.size(); i++) {
      // Cuts the arguments off: "wl_surface.attach(null,0,0)" becomes "wl_surface.attach". A bind
      // line has no parenthesis and stays whole.
      const std::string name = s_->log[i].substr(0, s_->log[i].find('('));
      // An empty filter accepts everything, binds included. Otherwise the interface name must be
      // followed by a dot, so "wl_shm" does not match "wl_shm_pool.destroy".
      if (ifaces.empty())
         out.push_back(name);
      else
         for (const std::string &f : ifaces)
            if (name.compare(0, f.size() + 1, f + ".") == 0)
               out.push_back(name);
   }
   return out;
}

// Searches the whole log, not just new lines, so a match from before the call succeeds at once;
// clear() first to wait for a fresh one. False means the timeout passed without a match.
bool wl_test_compositor::wait_for(const std::string &prefix, int timeout_ms)
{
   std::unique_lock<std::mutex> g(s_->mutex);
   return s_->changed.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] {
      for (const std::string &l : s_->log)
         if (l.compare(0, prefix.size(), prefix) == 0)
            return true;
      return false;
   });
}

// Completes the frame callbacks committed so far and returns how many; those not yet committed
// stay pending. n can be a plain local because run() waits for the task.
size_t wl_test_compositor::send_frame_done()
{
   size_t n = 0;
   run([&] {
      std::vector<wl_resource *> frames;
      frames.swap(s_->committed_frames);
      for (wl_resource *f : frames) {
         post(s_, f, "done", 0u);
         wl_resource_destroy(f);
         n++;
      }
   });
   return n;
}

size_t wl_test_compositor::send_presented(uint64_t time_ns, uint32_t refresh_ns)
{
   size_t n = 0;
   run([&] {
      std::vector<wl_resource *> fbs;
      fbs.swap(s_->committed_feedbacks);
      for (wl_resource *f : fbs) {
         // The protocol carries seconds as two 32-bit halves plus nanoseconds: 5000000123 ns is
         // sent as 0, 5 and 123. The sequence number and flags are sent as zero.
         const uint64_t sec = time_ns / 1000000000ull;
         post(s_, f, "presented", (uint32_t)(sec >> 32), (uint32_t)sec,
              (uint32_t)(time_ns % 1000000000ull), refresh_ns, 0u, 0u, 0u);
         wl_resource_destroy(f);
         n++;
      }
   });
   return n;
}

// Answers the same feedbacks as send_presented(); whichever of the two runs first takes them all.
size_t wl_test_compositor::send_discarded()
{
   size_t n = 0;
   run([&] {
      std::vector<wl_resource *> fbs;
      fbs.swap(s_->committed_feedbacks);
      for (wl_resource *f : fbs) {
         post(s_, f, "discarded");
         wl_resource_destroy(f);
         n++;
      }
   });
   return n;
}

size_t wl_test_compositor::pending_presentation_feedbacks()
{
   size_t n = 0;
   // Counted on the compositor thread because the list has no lock. Feedbacks whose surface has
   // not been committed are left out.
   run([&] { n = s_->committed_feedbacks.size(); });
   return n;
}
