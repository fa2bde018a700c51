// Vblanks of the simulated mode-setting devices: each active CRTC counts one vblank a period
// (from its mode, or the scenario's `vblank_ns`), or one per test request with `vblank_manual`.
// At a vblank the page-flip events of the commits before it and the sequence events it reaches
// are written to the descriptors that asked for them. One thread serves every device.
#include <errno.h>
#include <sys/socket.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "korva/sim/kms/sim_kms.h"

namespace ksim {

uint64_t kms_now_ns()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

uint64_t kms_period_ns(const kms_device *k, const kms_crtc *c)
{
   if (k->cfg.vblank_ns)
      return k->cfg.vblank_ns;
   const drm_mode_modeinfo &m = c->mode;
   const uint64_t scan = m.vscan > 1 ? m.vscan : 1;
   const uint64_t pixels = uint64_t(m.htotal) * m.vtotal * scan;
   if (!m.clock || !pixels)
      return 16666667;
   return pixels * 1000000ull / m.clock;
}

void kms_write_event(render_file *f, const void *event, size_t size)
{
   // Our end of the socket: what is written there is read from the client's descriptor. A
   // client that never reads loses events rather than stalling the simulator.
   if (send(f->peer, event, size, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
      // dropped, as a full event queue would drop it
   }
}

void kms_deliver(kms_device *k, kms_crtc *c)
{
   for (const kms_pending_flip &p : c->flips) {
      drm_event_vblank e = {};
      e.base.type = DRM_EVENT_FLIP_COMPLETE;
      e.base.length = sizeof(e);
      e.user_data = p.user_data;
      e.tv_sec = uint32_t(c->last_ns / 1000000000ull);
      e.tv_usec = uint32_t(c->last_ns % 1000000000ull / 1000);
      e.sequence = uint32_t(c->seq);
      e.crtc_id = c->id;
      kms_write_event(p.file, &e, sizeof(e));
   }
   c->flips.clear();
   for (size_t i = 0; i < k->sequences.size();) {
      const kms_sequence_event &s = k->sequences[i];
      if (s.crtc != c->id || s.seq > c->seq) {
         i++;
         continue;
      }
      drm_event_crtc_sequence e = {};
      e.base.type = DRM_EVENT_CRTC_SEQUENCE;
      e.base.length = sizeof(e);
      e.user_data = s.user_data;
      e.time_ns = int64_t(c->last_ns);
      e.sequence = c->seq;
      kms_write_event(s.file, &e, sizeof(e));
      k->sequences.erase(k->sequences.begin() + long(i));
   }
}

void kms_crtc_activate(kms_device *, kms_crtc *c)
{
   c->active = true;
   c->epoch_ns = kms_now_ns();
   c->epoch_seq = c->seq;
   c->last_ns = c->epoch_ns;
}

void kms_crtc_advance(kms_device *k, kms_crtc *c, uint64_t now)
{
   if (!c->active || k->cfg.vblank_manual || now < c->epoch_ns)
      return;
   const uint64_t period = kms_period_ns(k, c);
   const uint64_t n = (now - c->epoch_ns) / period;
   if (c->epoch_seq + n <= c->seq)
      return;
   c->seq = c->epoch_seq + n;
   c->last_ns = c->epoch_ns + n * period;
   kms_deliver(k, c);
}

static bool crtc_has_work(const kms_device *k, const kms_crtc &c)
{
   if (!c.flips.empty())
      return true;
   for (const kms_sequence_event &s : k->sequences)
      if (s.crtc == c.id)
         return true;
   return false;
}

static void vblank_thread()
{
   inside_simulator inside;
   state &s = st();
   std::unique_lock<std::mutex> held(s.lock);
   for (;;) {
      const uint64_t now = kms_now_ns();
      uint64_t next = UINT64_MAX;
      for (auto &entry : s.kms) {
         kms_device *k = entry.second.get();
         if (k->cfg.vblank_manual)
            continue;
         for (kms_crtc &c : k->crtcs) {
            if (!c.active)
               continue;
            kms_crtc_advance(k, &c, now);
            if (crtc_has_work(k, c)) {
               const uint64_t at = c.epoch_ns + (c.seq - c.epoch_seq + 1) * kms_period_ns(k, &c);
               next = at < next ? at : next;
            }
         }
      }
      if (next == UINT64_MAX)
         s.kms_changed.wait(held);
      else
         s.kms_changed.wait_until(
            held, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(next)));
   }
}

void kms_events_queued()
{
   state &s = st();
   if (!s.kms_thread) {
      s.kms_thread = true;
      std::thread(vblank_thread).detach();
   }
   s.kms_changed.notify_all();
}

} // namespace ksim

using namespace ksim;

void korva_sim_kms_vblank(int device)
{
   state &s = st();
   std::lock_guard<std::mutex> held(s.lock);
   kms_device *k = kms_of(device);
   if (!k)
      return;
   const uint64_t now = kms_now_ns();
   for (kms_crtc &c : k->crtcs) {
      if (!c.active)
         continue;
      c.seq++;
      c.last_ns = now;
      kms_deliver(k, &c);
   }
}

uint64_t korva_sim_kms_vblank_count(int device, uint32_t crtc)
{
   state &s = st();
   std::lock_guard<std::mutex> held(s.lock);
   kms_device *k = kms_of(device);
   if (!k)
      return 0;
   for (kms_crtc &c : k->crtcs) {
      if (c.id == crtc) {
         kms_crtc_advance(k, &c, kms_now_ns());
         return c.seq;
      }
   }
   return 0;
}
