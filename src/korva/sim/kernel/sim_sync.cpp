// Fences, DRM sync objects (binary and timeline) and sync files.
//
// A sync object holds either a binary payload (a fence set, or nothing) or a timeline: points
// in increasing order, each with the fences it waits for. A point is signalled when its fences
// and those of every earlier point are; waiting for point P means waiting for the first point
// at or above P, which must exist ("be available"). A sync file is a socket end that becomes
// readable once its fences have signalled, so poll works on it as on a kernel sync file.
#include <errno.h>
#include <linux/sync_file.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include "korva/devinfo/korva_kernel_uapi.h"
#include "korva/sim/kernel/sim_internal.h"

namespace ksim {

// Whether every fence the point was given has signalled; those are let go once they all have.
static bool own_fences_done(korva_sim_fence &point)
{
   // The loop stops at the first fence still pending, so the list stays whole until the last one
   // is done. A point without fences of its own passes at once.
   for (const fence_ref &f : point.own)
      if (!fence_done(*f))
         return false;
   // Dropping the references frees fences that nobody else holds, and makes later calls for this
   // point skip the loop.
   point.own.clear();
   return true;
}

bool fence_done(korva_sim_fence &f)
{
   // A plain fence has no state but its flag, which korva_sim_fence_signal() sets. For a timeline
   // point the flag is a cached result: once true, it is not worked out again.
   if (f.signalled || !f.point)
      return f.signalled;
   if (!own_fences_done(f))
      return false;
   // The point's own fences have signalled: it waits for the earlier points only. Those whose
   // own fences have signalled too are passed over, and the point then refers to the first that
   // still waits, so that the next look starts there.
   fence_ref earlier = f.previous;
   // With points 1, 2 and 3, where only point 1 still waits for its own fences, a look at point 3
   // passes over 2 and stores 1 as its previous. A signalled point ends the walk, since everything
   // before it has signalled too.
   while (earlier && !earlier->signalled) {
      if (!earlier->point || !own_fences_done(*earlier)) {
         f.previous = std::move(earlier);
         return false;
      }
      // The link is copied, not moved out, because the point passed over may still be in a chain
      // and be asked about itself.
      earlier = fence_ref(earlier->previous);
   }
   f.signalled = true;
   // Letting go of the earlier point here allows the finished part of the chain to be freed while
   // this point lives on.
   f.previous.reset();
   return true;
}

// Whether every fence of a list has signalled, and the list's fences that have not, added to out.
template <typename Fences> static bool all_done(const Fences &fences)
{
   for (auto &f : fences)
      if (!fence_done(*f))
         return false;
   return true;
}

template <typename Fences> static void add_pending(const Fences &fences, fence_set *out)
{
   for (auto &f : fences)
      if (!fence_done(*f))
         out->fences.push_back(f);
}

bool fence_set::signalled() const
{
   return all_done(fences);
}

// Fences that have already signalled are left out, so the set may stay empty, which counts as
// signalled. The other set must not be this one, as the list would grow while it is walked.
void fence_set::add(const fence_set &other)
{
   add_pending(other.fences, this);
}

bool implicit_fence::signalled() const
{
   return all_done(fences);
}

// The result holds its own references, so it stays usable when busy_add() later drops or moves
// entries of the buffer's list.
fence_set implicit_fence::pending() const
{
   fence_set out;
   add_pending(fences, &out);
   return out;
}

// Each call looks at no more than three old fences before adding one, which keeps its cost fixed.
// As it can drop up to three for the one it adds, the list shrinks again when old fences have
// signalled.
void busy_add(bo &obj, fence_ref f)
{
   implicit_fence &busy = obj.busy;
   for (int looked = 0; looked < 3 && !busy.fences.empty(); looked++) {
      // The cursor carries on where the last call stopped. With six pending fences and the cursor
      // at 4, the call looks at 4, 5 and 0, then leaves the cursor at 1. Removing the last entry
      // can also leave it equal to the size, hence the wrap before each use.
      if (busy.cursor >= busy.fences.size())
         busy.cursor = 0;
      fence_ref &at = busy.fences[busy.cursor];
      if (fence_done(*at)) { // the last fence takes its place, and is looked at next
         at = std::move(busy.fences.back());
         busy.fences.pop_back();
      } else {
         busy.cursor++;
      }
   }
   busy.fences.push_back(std::move(f));
}

static fence_set pending_only(const fence_set &in)
{
   fence_set out;
   out.add(in);
   return out;
}

// A new point's fence: it has signalled once the pending fences of `own` and the earlier point
// have.
static fence_ref point_fence(const fence_set &own, const fence_ref &earlier)
{
   auto f = std::make_shared<korva_sim_fence>();
   f->point = true;
   f->own = pending_only(own).fences;
   // A signalled earlier point is not linked, so a chain reaches back only as far as something was
   // still pending when the point was made.
   if (earlier && !fence_done(*earlier))
      f->previous = earlier;
   // Without pending fences and without a pending earlier point, the new point starts out
   // signalled.
   f->signalled = f->own.empty() && !f->previous;
   return f;
}

// The fences of a sync object at a point; false when the point is not available. A timeline
// point gives its one fence (the first point at or above the one asked for; point 0 the last).
static bool find_fence(const syncobj &o, uint64_t point, fence_set *out)
{
   // Without a timeline there is only point 0. After a reset has_fence is false and nothing is
   // available, which differs from a payload with an empty set: that one is available and
   // signalled.
   if (o.chain.empty()) {
      if (point != 0 || !o.has_fence)
         return false;
      *out = o.fence;
      return true;
   }
   // With points 3, 5 and 8, asking for 4 gives 5, asking for 0 gives 8, and asking for 9 fails
   // until a point at or above 9 is added. The binary search relies on add_point() keeping the
   // values in increasing order.
   const timeline_point *at = &o.chain.back();
   if (point != 0) {
      auto it = std::lower_bound(o.chain.begin(), o.chain.end(), point,
                                 [](const timeline_point &p, uint64_t v) { return p.value < v; });
      if (it == o.chain.end())
         return false;
      at = &*it;
   }
   // A point that is available and has signalled returns true with an empty set, so callers must
   // tell the return value from the set's contents.
   out->fences.clear();
   if (!fence_done(*at->fence))
      out->fences.push_back(at->fence);
   return true;
}

// The walk may stop at the first pending point because no later point can have signalled before
// it. With 3 and 5 signalled and 8 pending the result is 5; with nothing signalled it is 0.
static uint64_t last_signalled_point(const syncobj &o)
{
   uint64_t v = 0;
   for (auto &p : o.chain) {
      if (!fence_done(*p.fence))
         break;
      v = p.value;
   }
   return v;
}

// Null leaves the object without a payload, as after a reset, while an empty set leaves it
// signalled. Clearing the timeline and setting the binary payload together keeps the two forms
// from existing side by side.
static void replace_fence(syncobj &o, const fence_set *fences)
{
   o.chain.clear();
   o.has_fence = fences != nullptr;
   o.fence = fences ? pending_only(*fences) : fence_set{};
}

// Adds a timeline point. Point 0 replaces the payload; a point at or below the last one leaves
// the timeline as it is (a timeline only moves forward).
static void add_point(syncobj &o, uint64_t point, const fence_set &fences)
{
   if (point == 0) {
      replace_fence(o, &fences);
      return;
   }
   if (o.chain.empty() && o.has_fence) {
      // A binary payload becomes the start of the timeline.
      o.chain.push_back({0, point_fence(o.fence, nullptr)});
      // The old payload now lives in the chain as value 0, so the first real point waits for it
      // too. Clearing has_fence keeps to one form of payload at a time.
      o.has_fence = false;
      o.fence = {};
   }
   if (!o.chain.empty() && point <= o.chain.back().value)
      return;
   // The new point is linked to the last one, which is what makes it wait for all earlier points.
   // In the trimming below, signalled points 3 and 5 ahead of a pending 8 become just 5, so a
   // query still reports 5, and a wait for 2 finds 5 and succeeds as before.
   o.chain.push_back({point, point_fence(fences, o.chain.empty() ? nullptr : o.chain.back().fence)});
   // Keep only the last fully signalled point ahead of the pending ones.
   while (o.chain.size() >= 2 && fence_done(*o.chain[0].fence) && fence_done(*o.chain[1].fence))
      o.chain.pop_front();
}

bool syncobj_fences_at(const syncobj &o, uint64_t point, fence_set *out)
{
   return find_fence(o, point, out);
}

// Nobody is woken here. The caller runs syncobjs_changed() after its changes, or waits for a point
// to appear would sleep on until another change or their deadline.
void syncobj_add_point(syncobj &o, uint64_t point, const fence_set &fences)
{
   add_point(o, point, fences);
}

// Returns the descriptor, or -1 with errno left by the failed call. The object is registered only
// once its socket exists, so a failure leaves nothing in the object list.
int new_sync_file(const fence_set &fences)
{
   auto s = std::make_unique<sync_file>();
   int fd = make_socket_object(s.get());
   if (fd < 0)
      return -1;
   s->fences = pending_only(fences);
   st().objects.push_back(std::move(s));
   // Run at once so that a file whose fences have all signalled already is readable before the
   // caller gets its descriptor.
   notify_sync_files();
   return fd;
}

void notify_sync_files()
{
   for (auto &o : st().objects) {
      if (o->kind != obj_kind::sync_file)
         continue;
      auto *s = static_cast<sync_file *>(o.get());
      // The notified flag limits each file to one byte. An empty fence set counts as signalled, so
      // a file made without pending fences passes here on the first look.
      if (s->notified || !s->fences.signalled())
         continue;
      char byte = 1;
      // The send must not block, as the simulator's lock is held, and a closed reader must not
      // raise SIGPIPE. If it fails, notified stays false, and the cleared set still counts as
      // signalled, so the next call tries again.
      if (send(s->peer, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
         s->notified = true;
      s->fences.fences.clear();
   }
}

static sync_file *find_sync_file(int fd)
{
   object *o = find_object(fd);
   return o && o->kind == obj_kind::sync_file ? static_cast<sync_file *>(o) : nullptr;
}

// Handles become shared references, so the objects outlive a destroy of their handle while a wait
// has let go of the lock. On an unknown handle, out keeps those found so far and the callers give
// up without using them.
static bool lookup_handles(render_file *f, uint64_t ptr, uint32_t count,
                           std::vector<syncobj_ref> *out)
{
   const uint32_t *handles = reinterpret_cast<const uint32_t *>(uintptr_t(ptr));
   for (uint32_t i = 0; i < count; i++) {
      auto it = f->syncobjs.find(handles[i]);
      if (it == f->syncobjs.end())
         return false;
      out->push_back(it->second);
   }
   return true;
}

// Returns 0 or a positive error code. A null points array means point 0 for each handle. The lock
// is held on entry and on return, but released while sleeping, so each pass looks up the fences
// afresh.
static int wait_syncobjs(render_file *f, uint64_t handles, const uint64_t *points, uint32_t count,
                         int64_t deadline_ns, uint32_t flags, uint32_t *first_signaled,
                         std::unique_lock<std::mutex> &held)
{
   const uint32_t known = DRM_SYNCOBJ_WAIT_FLAGS_WAIT_ALL | DRM_SYNCOBJ_WAIT_FLAGS_WAIT_FOR_SUBMIT |
                          DRM_SYNCOBJ_WAIT_FLAGS_WAIT_AVAILABLE;
   if ((flags & ~known) || count == 0)
      return EINVAL;
   std::vector<syncobj_ref> objs;
   if (!lookup_handles(f, handles, count, &objs))
      return ENOENT;
   const bool all = flags & DRM_SYNCOBJ_WAIT_FLAGS_WAIT_ALL;
   const bool for_submit = flags & DRM_SYNCOBJ_WAIT_FLAGS_WAIT_FOR_SUBMIT;
   const bool available = flags & DRM_SYNCOBJ_WAIT_FLAGS_WAIT_AVAILABLE;
   // The deadline is an absolute time on the steady clock, not a duration. A time already past
   // turns the call into a poll: one pass, then ETIME if too little is ready.
   const auto deadline =
      std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline_ns));
   bool first_pass = true;
   for (;;) {
      uint32_t ready = 0, first = ~0u;
      for (uint32_t i = 0; i < count; i++) {
         fence_set fs;
         bool avail = find_fence(*objs[i], points ? points[i] : 0, &fs);
         // A missing point is an error only on the first pass. If another thread resets an object
         // during the sleep, that object merely counts as not ready.
         if (!avail && !for_submit && first_pass)
            return EINVAL;
         if (avail && (available || fs.signalled())) {
            ready++;
            if (first == ~0u)
               first = i;
         }
      }
      first_pass = false;
      if (all ? ready == count : ready > 0) {
         // Only a wait for any one handle reports an index, the lowest that is ready: if handles 1
         // and 2 of three are ready, it is 1.
         if (!all)
            *first_signaled = first;
         return 0;
      }
      if (std::chrono::steady_clock::now() >= deadline)
         return ETIME;
      st().changed.wait_until(held, deadline);
   }
}

static bool timeline_supported(const render_file *f)
{
   return dev_of(f).timeline_syncobj;
}

bool batch_may_start(const fence_set &in_fences)
{
   return in_fences.signalled();
}

// To be called with the lock held after a change to a fence or payload. Sync files need their byte
// sent, while threads blocked in an ioctl need the condition variable; both depend on the same
// state.
void syncobjs_changed()
{
   notify_sync_files();
   st().changed.notify_all();
}

int sync_ioctl(render_file *f, unsigned long request, void *arg, bool *handled,
               std::unique_lock<std::mutex> &held)
{
   *handled = true;
   const bool is_syncobj_request =
      request == DRM_IOCTL_SYNCOBJ_CREATE || request == DRM_IOCTL_SYNCOBJ_DESTROY ||
      request == DRM_IOCTL_SYNCOBJ_HANDLE_TO_FD || request == DRM_IOCTL_SYNCOBJ_FD_TO_HANDLE ||
      request == DRM_IOCTL_SYNCOBJ_WAIT || request == DRM_IOCTL_SYNCOBJ_RESET ||
      request == DRM_IOCTL_SYNCOBJ_SIGNAL || request == DRM_IOCTL_SYNCOBJ_TIMELINE_WAIT ||
      request == DRM_IOCTL_SYNCOBJ_QUERY || request == DRM_IOCTL_SYNCOBJ_TRANSFER ||
      request == DRM_IOCTL_SYNCOBJ_TIMELINE_SIGNAL;
   if (!is_syncobj_request) {
      *handled = false;
      return 0;
   }
   // The request is known but the device lacks the feature, so it counts as handled and fails,
   // instead of being reported as not handled.
   if (!dev_of(f).syncobj)
      return EOPNOTSUPP;
   const bool timeline_request =
      request == DRM_IOCTL_SYNCOBJ_TIMELINE_WAIT || request == DRM_IOCTL_SYNCOBJ_QUERY ||
      request == DRM_IOCTL_SYNCOBJ_TRANSFER || request == DRM_IOCTL_SYNCOBJ_TIMELINE_SIGNAL;
   if (timeline_request && !timeline_supported(f))
      return EOPNOTSUPP;

   if (request == DRM_IOCTL_SYNCOBJ_CREATE) {
      auto *a = static_cast<drm_syncobj_create *>(arg);
      if (a->flags & ~DRM_SYNCOBJ_CREATE_SIGNALED)
         return EINVAL;
      auto o = std::make_shared<syncobj>();
      // has_fence with the still empty fence set is the signalled state; without it the object has
      // no payload yet.
      if (a->flags & DRM_SYNCOBJ_CREATE_SIGNALED)
         o->has_fence = true;
      a->handle = f->next_syncobj++;
      f->syncobjs[a->handle] = o;
      return 0;
   }
   if (request == DRM_IOCTL_SYNCOBJ_DESTROY) {
      auto *a = static_cast<drm_syncobj_destroy *>(arg);
      if (a->pad)
         return EINVAL;
      // Only the handle goes. The object stays while an exported descriptor, another handle or a
      // running wait refers to it.
      return f->syncobjs.erase(a->handle) ? 0 : EINVAL;
   }
   if (request == DRM_IOCTL_SYNCOBJ_HANDLE_TO_FD) {
      auto *a = static_cast<drm_syncobj_handle *>(arg);
      if (a->pad || (a->flags & ~DRM_SYNCOBJ_HANDLE_TO_FD_FLAGS_EXPORT_SYNC_FILE))
         return EINVAL;
      auto it = f->syncobjs.find(a->handle);
      if (it == f->syncobjs.end())
         return ENOENT;
      if (a->flags & DRM_SYNCOBJ_HANDLE_TO_FD_FLAGS_EXPORT_SYNC_FILE) {
         fence_set fs;
         if (!find_fence(*it->second, 0, &fs))
            return EINVAL;
         int fd = new_sync_file(fs);
         if (fd < 0)
            return errno;
         a->fd = fd;
         return 0;
      }
      auto sf = std::make_unique<syncobj_file>();
      int fd = make_socket_object(sf.get());
      if (fd < 0)
         return errno;
      // The exported file shares the object itself, so later changes made through either side are
      // seen by both. The sync file export above takes the fences as they are at that moment
      // instead.
      sf->obj = it->second;
      st().objects.push_back(std::move(sf));
      a->fd = fd;
      return 0;
   }
   if (request == DRM_IOCTL_SYNCOBJ_FD_TO_HANDLE) {
      auto *a = static_cast<drm_syncobj_handle *>(arg);
      if (a->pad || (a->flags & ~DRM_SYNCOBJ_FD_TO_HANDLE_FLAGS_IMPORT_SYNC_FILE))
         return EINVAL;
      if (a->flags & DRM_SYNCOBJ_FD_TO_HANDLE_FLAGS_IMPORT_SYNC_FILE) {
         auto it = f->syncobjs.find(a->handle);
         if (it == f->syncobjs.end())
            return ENOENT;
         sync_file *s = find_sync_file(a->fd);
         if (!s)
            return EINVAL;
         // The file's fences replace the whole payload, including any timeline, and the handle
         // stays the same.
         replace_fence(*it->second, &s->fences);
         syncobjs_changed();
         return 0;
      }
      object *o = find_object(a->fd);
      if (!o || o->kind != obj_kind::syncobj_fd)
         return EINVAL;
      // Each import makes a new handle, even for an object this file already has one for; both
      // then refer to the same object.
      a->handle = f->next_syncobj++;
      f->syncobjs[a->handle] = static_cast<syncobj_file *>(o)->obj;
      return 0;
   }
   if (request == DRM_IOCTL_SYNCOBJ_WAIT) {
      auto *a = static_cast<drm_syncobj_wait *>(arg);
      if (a->flags & DRM_SYNCOBJ_WAIT_FLAGS_WAIT_AVAILABLE)
         return EINVAL; // availability exists only for timeline points
      return wait_syncobjs(f, a->handles, nullptr, a->count_handles, a->timeout_nsec, a->flags,
                           &a->first_signaled, held);
   }
   if (request == DRM_IOCTL_SYNCOBJ_TIMELINE_WAIT) {
      auto *a = static_cast<drm_syncobj_timeline_wait *>(arg);
      // The points are copied before the wait, so the caller's array is not read again after the
      // lock has been released.
      std::vector<uint64_t> points(a->count_handles);
      if (a->count_handles)
         memcpy(points.data(), reinterpret_cast<const void *>(uintptr_t(a->points)),
                points.size() * sizeof(uint64_t));
      return wait_syncobjs(f, a->handles, points.data(), a->count_handles, a->timeout_nsec,
                           a->flags, &a->first_signaled, held);
   }
   if (request == DRM_IOCTL_SYNCOBJ_RESET || request == DRM_IOCTL_SYNCOBJ_SIGNAL) {
      auto *a = static_cast<drm_syncobj_array *>(arg);
      if (a->pad || a->count_handles == 0)
         return EINVAL;
      std::vector<syncobj_ref> objs;
      // All handles are resolved before the first change, so one unknown handle leaves every
      // object as it was.
      if (!lookup_handles(f, a->handles, a->count_handles, &objs))
         return ENOENT;
      fence_set signalled;
      for (auto &o : objs)
         replace_fence(*o, request == DRM_IOCTL_SYNCOBJ_SIGNAL ? &signalled : nullptr);
      syncobjs_changed();
      return 0;
   }
   if (request == DRM_IOCTL_SYNCOBJ_TIMELINE_SIGNAL || request == DRM_IOCTL_SYNCOBJ_QUERY) {
      auto *a = static_cast<drm_syncobj_timeline_array *>(arg);
      if (a->count_handles == 0)
         return EINVAL;
      std::vector<syncobj_ref> objs;
      if (!lookup_handles(f, a->handles, a->count_handles, &objs))
         return ENOENT;
      auto *points = reinterpret_cast<uint64_t *>(uintptr_t(a->points));
      if (request == DRM_IOCTL_SYNCOBJ_QUERY) {
         if (a->flags & ~DRM_SYNCOBJ_QUERY_FLAGS_LAST_SUBMITTED)
            return EINVAL;
         for (uint32_t i = 0; i < a->count_handles; i++) {
            const syncobj &o = *objs[i];
            if (o.chain.empty())
               points[i] = 0;
            else if (a->flags & DRM_SYNCOBJ_QUERY_FLAGS_LAST_SUBMITTED)
               points[i] = o.chain.back().value;
            else
               points[i] = last_signalled_point(o);
         }
         return 0;
      }
      if (a->flags)
         return EINVAL;
      // The points carry no fences, so each signals as soon as the earlier points have. A point 0
      // makes the object a signalled binary one.
      for (uint32_t i = 0; i < a->count_handles; i++)
         add_point(*objs[i], points[i], fence_set{});
      syncobjs_changed();
      return 0;
   }
   if (request == DRM_IOCTL_SYNCOBJ_TRANSFER) {
      auto *a = static_cast<drm_syncobj_transfer *>(arg);
      if (a->pad || (a->flags & ~DRM_SYNCOBJ_WAIT_FLAGS_WAIT_FOR_SUBMIT))
         return EINVAL;
      auto src = f->syncobjs.find(a->src_handle);
      auto dst = f->syncobjs.find(a->dst_handle);
      if (src == f->syncobjs.end() || dst == f->syncobjs.end())
         return ENOENT;
      fence_set fs;
      // The wait below releases the lock, and another thread may then change the handle table.
      // These references keep both objects alive without using the iterators again.
      syncobj_ref s = src->second, d = dst->second;
      while (!find_fence(*s, a->src_point, &fs)) {
         if (!(a->flags & DRM_SYNCOBJ_WAIT_FLAGS_WAIT_FOR_SUBMIT))
            return EINVAL;
         st().changed.wait(held);
      }
      if (a->dst_point)
         add_point(*d, a->dst_point, fs);
      else
         replace_fence(*d, &fs);
      syncobjs_changed();
      return 0;
   }
   *handled = false;
   return 0;
}

int sync_file_ioctl(sync_file *s, unsigned long request, void *arg)
{
   if (request != SYNC_IOC_MERGE)
      return ENOTTY;
   auto *m = static_cast<sync_merge_data *>(arg);
   if (m->flags || m->pad)
      return EINVAL;
   sync_file *other = find_sync_file(m->fd2);
   if (!other)
      return ENOENT;
   // The merged file works on a copy, so both source files keep their own fences and their own
   // notification.
   fence_set merged = s->fences;
   merged.add(other->fences);
   int fd = new_sync_file(merged);
   if (fd < 0)
      return errno;
   m->fence = fd;
   return 0;
}

// ---- the simulator's own fence interface ----------------------------------------------------

static std::map<korva_sim_fence *, fence_ref> &api_fences()
{
   // The map is allocated once and not destroyed, so it can still be used while the process runs
   // its exit handlers. Its entries are the references that keep fences alive for users of the
   // interface.
   static auto *m = new std::map<korva_sim_fence *, fence_ref>;
   return *m;
}

// The pointer is compared as a key and not followed, so one that has been unreferenced gives null.
static fence_ref api_fence(korva_sim_fence *f)
{
   auto it = api_fences().find(f);
   return it == api_fences().end() ? nullptr : it->second;
}

} // namespace ksim

using namespace ksim;

// A chain of points whose only holder lets go is taken apart one point after another, not by a
// destructor calling the next one's, however long it is.
korva_sim_fence::~korva_sim_fence()
{
   // The next link is moved out before the point is freed, so that point's own destructor finds
   // nothing to walk. The loop stops at a point someone else holds, who then keeps the rest of the
   // chain.
   while (previous && previous.use_count() == 1)
      previous = fence_ref(std::move(previous->previous));
}

korva_sim_fence *korva_sim_fence_create()
{
   std::lock_guard<std::mutex> held(st().lock);
   auto f = std::make_shared<korva_sim_fence>();
   api_fences()[f.get()] = f;
   return f.get();
}

void korva_sim_fence_signal(korva_sim_fence *fence)
{
   std::lock_guard<std::mutex> held(st().lock);
   // The pointer is followed without a lookup, so the fence must still be alive. Waiters are woken
   // after the flag is set, under the same lock, so none can miss it.
   fence->signalled = true;
   syncobjs_changed();
}

void korva_sim_fence_unref(korva_sim_fence *fence)
{
   std::lock_guard<std::mutex> held(st().lock);
   // Gives up the interface's reference. A sync object, sync file or buffer that holds the fence
   // keeps it alive, but api_fence() no longer finds it.
   api_fences().erase(fence);
}

// Unlike the attach functions, which return a positive error code, this returns a descriptor or -1
// with errno set.
int korva_sim_sync_file_for_fence(korva_sim_fence *fence)
{
   std::lock_guard<std::mutex> held(st().lock);
   fence_ref f = api_fence(fence);
   if (!f) {
      errno = EINVAL;
      return -1;
   }
   fence_set fs;
   fs.fences.push_back(f);
   return new_sync_file(fs);
}

int korva_sim_syncobj_attach(int drm_fd, uint32_t handle, uint64_t point, korva_sim_fence *fence)
{
   std::lock_guard<std::mutex> held(st().lock);
   render_file *f = find_render(drm_fd);
   fence_ref fr = api_fence(fence);
   if (!f || !fr)
      return EBADF;
   auto it = f->syncobjs.find(handle);
   if (it == f->syncobjs.end())
      return ENOENT;
   fence_set fs;
   fs.fences.push_back(fr);
   add_point(*it->second, point, fs);
   // Threads waiting for a point to be submitted may find it now, even though its fence is still
   // pending.
   syncobjs_changed();
   return 0;
}

int korva_sim_bo_attach(int drm_fd, uint32_t handle, korva_sim_fence *fence)
{
   std::lock_guard<std::mutex> held(st().lock);
   render_file *f = find_render(drm_fd);
   fence_ref fr = api_fence(fence);
   if (!f || !fr)
      return EBADF;
   auto it = f->bos.find(handle);
   if (it == f->bos.end())
      return ENOENT;
   // No wakeup is needed: one more fence can only keep the buffer busy for longer.
   busy_add(*it->second, std::move(fr));
   return 0;
}
