// The two libwayland calls that newer libraries have and 1.21 lacks: named queues and a queue
// dispatch bounded by a timeout, built over prepare-read, poll and read-events; and the check
// whether the connection to the compositor is gone.

#include <cerrno>
#include <poll.h>

#include "util/os/os_time.h"
#include "vulkan/wsi/wsi_wayland.h"

wl_event_queue *wsi_wl_display_create_queue_with_name(wl_display *display, const char *)
{
   return wl_display_create_queue(display);
}

namespace {

// Milliseconds left until the absolute deadline (rounded up), -1 without one.
int remaining_ms(const int64_t *deadline)
{
   if (!deadline)
      return -1;
   const int64_t left = *deadline - util_time_now_ns();
   if (left <= 0)
      return 0;
   const int64_t ms = (left + 999999) / 1000000;
   return ms > 0x7fffffff ? 0x7fffffff : (int)ms;
}

// poll() on the display's descriptor until the deadline, resuming after signals: > 0 ready,
// 0 the deadline passed, < 0 error.
int poll_display(wl_display *display, short events, const int64_t *deadline)
{
   pollfd p = {wl_display_get_fd(display), events, 0};
   int r;
   do
      r = poll(&p, 1, remaining_ms(deadline));
   while (r < 0 && errno == EINTR);
   return r;
}

} // namespace

bool wsi_wl_connection_lost(wl_display *display)
{
   if (wl_display_get_error(display) != 0)
      return true;
   // No events asked for: poll reports only a hang-up or an error, and reads nothing.
   pollfd p = {wl_display_get_fd(display), 0, 0};
   int r;
   do
      r = poll(&p, 1, 0);
   while (r < 0 && errno == EINTR);
   return r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

int wsi_wl_display_dispatch_queue_timeout(wl_display *display, wl_event_queue *queue,
                                          const struct timespec *timeout)
{
   int64_t deadline_ns = 0;
   const int64_t *deadline = nullptr;
   if (timeout) {
      deadline_ns = util_time_now_ns() + (int64_t)timeout->tv_sec * 1000000000ll + timeout->tv_nsec;
      deadline = &deadline_ns;
   }
   int dispatched = wl_display_dispatch_queue_pending(display, queue);
   if (dispatched != 0)
      return dispatched;
   for (;;) {
      while (wl_display_prepare_read_queue(display, queue) != 0) {
         dispatched = wl_display_dispatch_queue_pending(display, queue);
         if (dispatched != 0)
            return dispatched;
      }
      // Send what is queued, waiting for room in the socket within the same deadline.
      while (wl_display_flush(display) < 0) {
         if (errno != EAGAIN) {
            wl_display_cancel_read(display);
            return -1;
         }
         const int r = poll_display(display, POLLOUT, deadline);
         if (r <= 0) {
            wl_display_cancel_read(display);
            return r == 0 ? 0 : -1;
         }
      }
      const int r = poll_display(display, POLLIN, deadline);
      if (r <= 0) {
         wl_display_cancel_read(display);
         return r == 0 ? 0 : -1;
      }
      if (wl_display_read_events(display) < 0)
         return -1;
      dispatched = wl_display_dispatch_queue_pending(display, queue);
      if (dispatched != 0)
         return dispatched;
      if (deadline && util_time_now_ns() >= *deadline)
         return 0;
   }
}
