#include "x11_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

// The fence library declares its functions without C linkage.
extern "C" {
#include <X11/xshmfence.h>
}
#include <xcb/dri3.h>
#include <xcb/present.h>
#include <xcb/sync.h>
#include <xcb/xfixes.h>

#include "util/containers/le_bytes.h"

// The proxy and its client run on one little-endian machine: the client's byte order is ours.
namespace {

// The major opcodes the proxy reports for the two extensions it answers; above every extension
// of the server.
constexpr uint8_t DRI3_OP = 250;
constexpr uint8_t PRESENT_OP = 251;
// NoOperation has no reply and stands in for requests without one. GetInputFocus has a reply,
// whose arrival marks the moment to answer or to carry out a present.
constexpr uint8_t OP_NO_OPERATION = 127;
constexpr uint8_t OP_GET_INPUT_FOCUS = 43;
constexpr uint8_t OP_CREATE_PIXMAP = 53;
constexpr uint8_t OP_QUERY_EXTENSION = 98;
constexpr uint8_t SYNC_CREATE_FENCE = 14;

// Loops because send may take just part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE that would end the test process. The buffer is emptied after
// everything has gone out, ready for the next round.
bool write_all(int fd, std::vector<uint8_t> &data)
{
   size_t done = 0;
   while (done < data.size()) {
      const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0)
         return false;
      done += (size_t)n;
   }
   data.clear();
   return true;
}

// A 32-byte reply header for the given sequence with extra words after it.
std::vector<uint8_t> reply(uint32_t extra_words)
{
   // The length field counts 4-byte words beyond the first 32 bytes: reply(4) is 48 bytes long and
   // says 4. The sequence number in bytes 2 and 3 stays zero until pump_server fills it in.
   std::vector<uint8_t> r(32 + extra_words * 4, 0);
   r[0] = 1;
   util_put_le32(&r[4], extra_words);
   return r;
}

std::vector<uint8_t> version_reply(uint32_t major, uint32_t minor)
{
   std::vector<uint8_t> r = reply(0);
   util_put_le32(&r[8], major);
   util_put_le32(&r[12], minor);
   return r;
}

} // namespace

bool x11_proxy::fail(const std::string &why)
{
   error_ = why;
   return false;
}

// Resets the state without the lock, since the proxy thread does not exist yet. An earlier run
// must have been stopped first: assigning to a thread_ that is still joinable terminates the
// process. On failure, whatever was opened stays in the members for stop() to release.
xcb_connection_t *x11_proxy::start(const std::string &display, const config &cfg)
{
   cfg_ = cfg;
   counts_ = {};
   from_client_.clear();
   from_server_.clear();
   to_server_.clear();
   to_client_.clear();
   client_setup_done_ = server_setup_done_ = false;
   client_seq_ = last_seq_ = 0;
   deferred_.clear();
   query_extension_.clear();
   selections_.clear();
   // Graphics context ids belong to the helper connection that made them, so they cannot carry
   // over to a new one.
   gcs_.clear();
   destroyed_.clear();
   msc_ = 0;
   helper_ = xcb_connect(display.c_str(), nullptr);
   if (xcb_connection_has_error(helper_))
      return fail("helper connection"), nullptr;
   // The server gives an extension the same major opcode on all connections, so the value learned
   // here is valid in requests written into the client's stream.
   const xcb_query_extension_reply_t *sync = xcb_get_extension_data(helper_, &xcb_sync_id);
   if (!sync || !sync->present)
      return fail("server without SYNC"), nullptr;
   sync_opcode_ = sync->major_opcode;
   // XFIXES expects a client to negotiate a version before its other requests; carry_out_present
   // later fetches update regions on this connection.
   free(xcb_xfixes_query_version_reply(helper_, xcb_xfixes_query_version(helper_, 5, 0),
                                       nullptr));

   server_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
   sockaddr_un addr = {};
   addr.sun_family = AF_UNIX;
   // Skips the leading colon of the display name: ":99" becomes /tmp/.X11-unix/X99.
   snprintf(addr.sun_path, sizeof(addr.sun_path), "/tmp/.X11-unix/X%s", display.c_str() + 1);
   if (server_fd_ < 0 || connect(server_fd_, (sockaddr *)&addr, sizeof(addr)) != 0)
      return fail("cannot reach the server's socket"), nullptr;
   int pair[2];
   if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      return fail("socketpair"), nullptr;
   client_fd_ = pair[0];
   stop_fd_ = eventfd(0, EFD_CLOEXEC);
   // The thread must run before the connect below: xcb_connect_to_fd sends the setup request and
   // blocks for the answer, which arrives through this thread's relaying.
   thread_ = std::thread([this] { run(); });
   app_ = xcb_connect_to_fd(pair[1], nullptr);
   if (xcb_connection_has_error(app_))
      return fail("connection through the proxy"), nullptr;
   return app_;
}

// Ends the thread first, as it uses the descriptors, maps and helper connection released below.
// Members go back to null, -1 or empty, so a second call, such as the destructor's after an
// explicit stop, finds nothing left to release.
void x11_proxy::stop()
{
   if (thread_.joinable()) {
      const uint64_t one = 1;
      if (write(stop_fd_, &one, sizeof(one)) == sizeof(one))
         thread_.join();
      else
         thread_.detach();
   }
   if (app_)
      xcb_disconnect(app_);
   app_ = nullptr;
   for (int *fd : {&client_fd_, &server_fd_, &stop_fd_}) {
      if (*fd >= 0)
         close(*fd);
      *fd = -1;
   }
   for (auto &[id, b] : buffers_) {
      if (b.map)
         munmap(b.map, b.map_size);
      if (b.fd >= 0)
         close(b.fd);
   }
   buffers_.clear();
   // Only the mapping is left to undo; handle_dri3 closed the descriptor once the fence was
   // mapped.
   for (auto &[id, f] : fences_)
      xshmfence_unmap_shm(f);
   fences_.clear();
   for (auto &[id, fd] : syncobjs_)
      close(fd);
   syncobjs_.clear();
   // Descriptors that arrived but that no request claimed.
   for (int fd : fds_)
      close(fd);
   fds_.clear();
   if (helper_)
      xcb_disconnect(helper_);
   helper_ = nullptr;
}

x11_proxy::counts x11_proxy::seen()
{
   std::lock_guard<std::mutex> lock(mutex_);
   return counts_;
}

// The mode is read when a present is carried out, not when it is requested, so a present still
// waiting in deferred_ takes the new value.
void x11_proxy::set_complete_mode(uint8_t mode)
{
   std::lock_guard<std::mutex> lock(mutex_);
   cfg_.complete_mode = mode;
}

void x11_proxy::run()
{
   for (;;) {
      pollfd fds[4] = {{client_fd_, POLLIN, 0},
                       {server_fd_, POLLIN, 0},
                       {xcb_get_file_descriptor(helper_), POLLIN, 0},
                       {stop_fd_, POLLIN, 0}};
      // The timeout matters for the helper: while it waits for a reply, xcb may read events off
      // the socket into its own queue, where poll cannot see them. Waking every 100 ms lets
      // pump_helper find them.
      if (poll(fds, 4, 100) < 0)
         return;
      if (fds[3].revents)
         return;
      // A hangup also sets revents; the pump then reads end of file, returns false and ends the
      // loop.
      if ((fds[0].revents && !pump_client()) || (fds[1].revents && !pump_server()))
         return;
      pump_helper();
      if (!write_all(server_fd_, to_server_) || !write_all(client_fd_, to_client_))
         return;
   }
}

// Descriptors are handed out in arrival order, which matches the order of the requests that carry
// them. Returns -1 when none is waiting; otherwise the caller owns the result.
int x11_proxy::take_fd()
{
   if (fds_.empty())
      return -1;
   const int fd = fds_.front();
   fds_.erase(fds_.begin());
   return fd;
}

bool x11_proxy::pump_client()
{
   uint8_t buf[65536];
   // The CMSG macros read this array through cmsghdr, hence the alignment.
   alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
   iovec iov = {buf, sizeof(buf)};
   msghdr msg = {};
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   msg.msg_control = control;
   msg.msg_controllen = sizeof(control);
   const ssize_t n = recvmsg(client_fd_, &msg, MSG_CMSG_CLOEXEC);
   if (n <= 0)
      return false;
   for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
         continue;
      // cmsg_len includes the header, which is taken off before dividing: two descriptors leave 8
      // bytes, so count is 2.
      const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; i++) {
         int fd;
         memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
         fds_.push_back(fd);
      }
   }
   // The bytes are parsed after the descriptors that came with them are queued, so a request finds
   // its descriptor in fds_.
   from_client_.insert(from_client_.end(), buf, buf + n);
   for (;;) {
      const size_t have = from_client_.size();
      const uint8_t *p = from_client_.data();
      size_t size;
      if (!client_setup_done_) {
         if (have < 12)
            break;
         // The setup request is 12 bytes followed by an authorisation name and data, each padded
         // to a multiple of 4. A name of 18 bytes and data of 16 give 12 + 20 + 16 = 48.
         size = 12 + ((util_get_le16(p + 6) + 3u) & ~3u) + ((util_get_le16(p + 8) + 3u) & ~3u);
         if (have < size)
            break;
         forward(p, size);
         client_setup_done_ = true;
      } else {
         if (have < 4)
            break;
         size = (size_t)util_get_le16(p + 2) * 4;
         // A zero length marks a BIG-REQUESTS request, whose real length is the 32-bit word that
         // follows, again in 4-byte units.
         if (size == 0) {
            if (have < 8)
               break;
            size = (size_t)util_get_le32(p + 4) * 4;
         }
         // An extended length of zero would erase nothing below and loop on the same bytes for
         // ever, so the connection is ended.
         if (size < 4)
            return false;
         if (have < size)
            break;
         // The setup request is not counted, so the first request after it is number 1. The
         // counter wraps at 16 bits, as the sequence field in replies does.
         client_seq_++;
         handle_request(p, size);
      }
      // Erased last, because p points into this vector. An incomplete request stays at the front
      // until more bytes arrive.
      from_client_.erase(from_client_.begin(), from_client_.begin() + (ptrdiff_t)size);
   }
   return true;
}

void x11_proxy::forward(const uint8_t *bytes, size_t size)
{
   to_server_.insert(to_server_.end(), bytes, bytes + size);
}

void x11_proxy::forward_substitute(uint8_t opcode)
{
   const uint8_t req[4] = {opcode, 0, 1, 0};
   forward(req, sizeof(req));
}

void x11_proxy::handle_request(const uint8_t *req, size_t size)
{
   const uint16_t seq = client_seq_;
   if (req[0] == OP_QUERY_EXTENSION && size >= 8) {
      const uint16_t len = util_get_le16(req + 4);
      // A name length that runs past the request gives an empty name, which matches neither
      // extension, and the request is passed on for the server to judge.
      const std::string name((const char *)req + 8, len <= size - 8 ? len : 0);
      if (name == "DRI3")
         query_extension_[seq] = DRI3_OP;
      else if (name == "Present")
         query_extension_[seq] = PRESENT_OP;
      forward(req, size);
   } else if (req[0] == DRI3_OP) {
      handle_dri3(req, size, seq);
   } else if (req[0] == PRESENT_OP) {
      handle_present(req, size, seq);
   } else {
      forward(req, size);
   }
}

// A case that returns has queued its one request for the server. A case that breaks, including a
// request that is too short or unknown, falls through to the NoOperation at the end, so the
// sequence count holds either way. mutex_ is not recursive: nothing called from here may lock it.
void x11_proxy::handle_dri3(const uint8_t *req, size_t size, uint16_t seq)
{
   std::lock_guard<std::mutex> lock(mutex_);
   // Queues a core CreatePixmap under the id the client chose, so its later requests on that
   // pixmap work on the server. The length 4 is in words, for 16 bytes.
   const auto create_pixmap = [&](uint32_t pixmap, uint32_t drawable, uint16_t w, uint16_t h,
                                  uint8_t depth) {
      uint8_t out[16] = {OP_CREATE_PIXMAP, depth, 4, 0};
      util_put_le32(out + 4, pixmap);
      util_put_le32(out + 8, drawable);
      util_put_le16(out + 12, w);
      util_put_le16(out + 14, h);
      forward(out, sizeof(out));
   };
   // Takes the size by seeking to the end. With no descriptor, an empty file or a failed mapping,
   // map stays null and copy_buffer_to_pixmap leaves the pixmap's contents alone. The buffer keeps
   // the descriptor for stop() to close.
   const auto map_buffer = [](buffer &b, int fd) {
      b.fd = fd;
      const off_t end = fd >= 0 ? lseek(fd, 0, SEEK_END) : -1;
      if (end > 0) {
         b.map_size = (size_t)end;
         b.map = mmap(nullptr, b.map_size, PROT_READ, MAP_SHARED, fd, 0);
         if (b.map == MAP_FAILED)
            b.map = nullptr;
      }
   };
   switch (req[1]) {
   case XCB_DRI3_QUERY_VERSION:
      deferred_[seq].reply = version_reply(1, cfg_.dri3_minor);
      forward_substitute(OP_GET_INPUT_FOCUS);
      return;
   case XCB_DRI3_OPEN:
      // No device descriptor: the client takes the server's GPU for its own.
      deferred_[seq].reply = reply(0);
      forward_substitute(OP_GET_INPUT_FOCUS);
      return;
   case XCB_DRI3_PIXMAP_FROM_BUFFER:
      if (size >= sizeof(xcb_dri3_pixmap_from_buffer_request_t)) {
         xcb_dri3_pixmap_from_buffer_request_t r;
         memcpy(&r, req, sizeof(r));
         buffer b;
         map_buffer(b, take_fd());
         b.width = r.width;
         b.height = r.height;
         b.stride = r.stride;
         b.depth = r.depth;
         buffers_[r.pixmap] = b;
         counts_.pixmaps_from_buffer++;
         create_pixmap(r.pixmap, r.drawable, r.width, r.height, r.depth);
         return;
      }
      break;
   case XCB_DRI3_PIXMAP_FROM_BUFFERS:
      if (size >= sizeof(xcb_dri3_pixmap_from_buffers_request_t)) {
         xcb_dri3_pixmap_from_buffers_request_t r;
         memcpy(&r, req, sizeof(r));
         buffer b;
         map_buffer(b, take_fd());
         // The first plane alone is used, but the other descriptors must still leave the queue, or
         // the next request would claim them. With num_buffers 3, one is taken above and two here.
         for (uint32_t i = 1; i < r.num_buffers; i++)
            close(take_fd());
         b.width = r.width;
         b.height = r.height;
         b.stride = r.stride0;
         b.offset = r.offset0;
         b.depth = r.depth;
         buffers_[r.pixmap] = b;
         counts_.pixmaps_from_buffers++;
         create_pixmap(r.pixmap, r.window, r.width, r.height, r.depth);
         return;
      }
      break;
   case XCB_DRI3_FENCE_FROM_FD:
      if (size >= sizeof(xcb_dri3_fence_from_fd_request_t)) {
         xcb_dri3_fence_from_fd_request_t r;
         memcpy(&r, req, sizeof(r));
         const int fd = take_fd();
         // The mapping outlives the descriptor, which can be closed straight away.
         if (xshmfence *f = fd >= 0 ? xshmfence_map_shm(fd) : nullptr)
            fences_[r.fence] = f;
         if (fd >= 0)
            close(fd);
         counts_.fences++;
         // The fence also exists on the server under the client's id, as a SYNC fence. The mapped
         // one is what carry_out_present triggers.
         uint8_t out[16] = {sync_opcode_, SYNC_CREATE_FENCE, 4, 0};
         util_put_le32(out + 4, r.drawable);
         util_put_le32(out + 8, r.fence);
         out[12] = r.initially_triggered;
         forward(out, sizeof(out));
         return;
      }
      break;
   case XCB_DRI3_GET_SUPPORTED_MODIFIERS: {
      const uint32_t nw = (uint32_t)cfg_.window_modifiers.size();
      const uint32_t ns = (uint32_t)cfg_.screen_modifiers.size();
      // A modifier takes 8 bytes, or two words: one for the window and one for the screen give 4
      // extra words.
      std::vector<uint8_t> r = reply((nw + ns) * 2);
      // Overstating changes this count but not the reply's length. With one modifier and an
      // overstatement of 3, the reply claims 4 and carries 1.
      util_put_le32(&r[8], nw + cfg_.overstated_modifiers);
      util_put_le32(&r[12], ns);
      for (uint32_t i = 0; i < nw; i++)
         util_put_le64(&r[32 + 8 * i], cfg_.window_modifiers[i]);
      // The screen's list starts right after the modifiers really sent for the window: at byte 40
      // when there is one.
      for (uint32_t i = 0; i < ns; i++)
         util_put_le64(&r[32 + 8 * (nw + i)], cfg_.screen_modifiers[i]);
      deferred_[seq].reply = r;
      forward_substitute(OP_GET_INPUT_FOCUS);
      return;
   }
   case 10: // ImportSyncobj: syncobj, drawable, and the descriptor
      if (size >= 12) {
         const int fd = take_fd();
         const uint32_t id = util_get_le32(req + 4);
         // Importing under an id already in use replaces the entry, so the old descriptor is
         // closed first.
         if (auto old = syncobjs_.find(id); old != syncobjs_.end())
            close(old->second);
         syncobjs_[id] = fd;
         counts_.syncobjs_imported++;
      }
      break;
   case 11: // FreeSyncobj: syncobj
      if (size >= 8) {
         if (auto s = syncobjs_.find(util_get_le32(req + 4)); s != syncobjs_.end()) {
            close(s->second);
            syncobjs_.erase(s);
         }
         // Counted even when the id is not in the map.
         counts_.syncobjs_freed++;
      }
      break;
   default:
      break;
   }
   forward_substitute(OP_NO_OPERATION);
}

void x11_proxy::handle_present(const uint8_t *req, size_t size, uint16_t seq)
{
   std::lock_guard<std::mutex> lock(mutex_);
   switch (req[1]) {
   case XCB_PRESENT_QUERY_VERSION:
      deferred_[seq].reply = version_reply(1, cfg_.present_minor);
      forward_substitute(OP_GET_INPUT_FOCUS);
      return;
   case XCB_PRESENT_QUERY_CAPABILITIES: {
      std::vector<uint8_t> r = reply(0);
      util_put_le32(&r[8], cfg_.capabilities);
      deferred_[seq].reply = r;
      forward_substitute(OP_GET_INPUT_FOCUS);
      return;
   }
   case XCB_PRESENT_PIXMAP:
   case 5: // PixmapSynced
      if (size >= (req[1] == 5 ? 88u : sizeof(xcb_present_pixmap_request_t))) {
         // Carried out once the server has handled everything sent before it.
         deferred_[seq].present.assign(req, req + size);
         // The server keeps no order between this connection and the helper's. The reply shows
         // that it has processed the client's earlier requests, such as the CreatePixmap, before
         // the helper uses their results.
         forward_substitute(OP_GET_INPUT_FOCUS);
         return;
      }
      break;
   case XCB_PRESENT_SELECT_INPUT:
      if (size >= sizeof(xcb_present_select_input_request_t)) {
         xcb_present_select_input_request_t r;
         memcpy(&r, req, sizeof(r));
         counts_.select_inputs++;
         // A new selection for the same event id replaces the old one; a zero mask just removes
         // it.
         std::erase_if(selections_, [&](const selection &s) { return s.eid == r.eid; });
         if (r.event_mask) {
            selections_.push_back({r.eid, r.window, r.event_mask});
            const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            // Event masks are kept per client, so this leaves the application's own selection on
            // the window untouched. The helper then hears of moves, resizes and destruction.
            xcb_change_window_attributes(helper_, r.window, XCB_CW_EVENT_MASK, &mask);
            xcb_flush(helper_);
         }
      }
      break;
   default:
      break;
   }
   forward_substitute(OP_NO_OPERATION);
}

bool x11_proxy::pump_server()
{
   uint8_t buf[65536];
   const ssize_t n = read(server_fd_, buf, sizeof(buf));
   if (n <= 0)
      return false;
   from_server_.insert(from_server_.end(), buf, buf + n);
   for (;;) {
      const size_t have = from_server_.size();
      uint8_t *p = from_server_.data();
      size_t size;
      if (!server_setup_done_) {
         if (have < 8)
            break;
         size = 8 + (size_t)util_get_le16(p + 6) * 4;
         if (have < size)
            break;
         to_client_.insert(to_client_.end(), p, p + size);
         server_setup_done_ = true;
      } else {
         if (have < 32)
            break;
         const uint8_t type = p[0] & 0x7f;
         size = 32;
         // Replies and generic events may go past 32 bytes, by the number of words in their length
         // field: 2 makes 40 bytes. Other packets are exactly 32.
         if (type == 1 || type == XCB_GE_GENERIC)
            size += (size_t)util_get_le32(p + 4) * 4;
         if (have < size)
            break;
         const uint16_t seq = util_get_le16(p + 2);
         bool drop = false;
         // KeymapNotify has no sequence number; those bytes hold key state.
         if (type != XCB_KEYMAP_NOTIFY)
            last_seq_ = seq;
         if (type == 1) {
            if (auto q = query_extension_.find(seq); q != query_extension_.end()) {
               // Patches the server's own answer in place: present, with our opcode and no first
               // event or error number. Present's events are generic ones, told apart by the major
               // opcode.
               p[8] = 1;
               p[9] = q->second;
               p[10] = p[11] = 0;
               query_extension_.erase(q);
            }
            if (auto d = deferred_.find(seq); d != deferred_.end()) {
               deferred entry = std::move(d->second);
               deferred_.erase(d);
               // The client never sent a GetInputFocus for this number, so the server's reply to
               // it must not reach it.
               drop = true;
               if (!entry.reply.empty()) {
                  util_put_le16(&entry.reply[2], seq);
                  to_client_.insert(to_client_.end(), entry.reply.begin(), entry.reply.end());
               }
               if (!entry.present.empty())
                  carry_out_present(entry.present);
            }
         }
         if (!drop)
            to_client_.insert(to_client_.end(), p, p + size);
      }
      from_server_.erase(from_server_.begin(), from_server_.begin() + (ptrdiff_t)size);
   }
   return true;
}

bool x11_proxy::pump_helper()
{
   while (xcb_generic_event_t *event = xcb_poll_for_event(helper_)) {
      const uint8_t type = event->response_type & 0x7f;
      if (type == XCB_CONFIGURE_NOTIFY) {
         const auto *c = (const xcb_configure_notify_event_t *)event;
         if (c->event == c->window)
            window_event(c->window, c->x, c->y, c->width, c->height, 0);
      } else if (type == XCB_DESTROY_NOTIFY) {
         const auto *d = (const xcb_destroy_notify_event_t *)event;
         if (d->event == d->window) {
            // Remembered so that carry_out_present shows nothing and sends no events for later
            // presents to this window.
            destroyed_.push_back(d->window);
            window_event(d->window, 0, 0, 0, 0, 1);
         }
      }
      free(event);
   }
   return true;
}

// Stamps the event with the number of the server's latest packet. A higher number would tell the
// client that requests still unanswered were done. pump_server updates last_seq_ before it carries
// out a present, so completion events bear that present's number.
void x11_proxy::send_event(const uint8_t *bytes, size_t size)
{
   const size_t at = to_client_.size();
   to_client_.insert(to_client_.end(), bytes, bytes + size);
   util_put_le16(&to_client_[at + 2], last_seq_);
}

// Sends one 40-byte event (32 plus the 2 words in its length field) for each matching selection.
// The size is written twice, as the window's and as the pixmap's. Flag 1 reports a destroyed
// window.
void x11_proxy::window_event(xcb_window_t window, int16_t x, int16_t y, uint16_t w, uint16_t h,
                             uint32_t flags)
{
   std::lock_guard<std::mutex> lock(mutex_);
   for (const selection &s : selections_) {
      if (s.window != window || !(s.mask & XCB_PRESENT_EVENT_MASK_CONFIGURE_NOTIFY))
         continue;
      uint8_t e[40] = {XCB_GE_GENERIC, PRESENT_OP};
      util_put_le32(e + 4, 2);
      util_put_le16(e + 8, XCB_PRESENT_CONFIGURE_NOTIFY);
      util_put_le32(e + 12, s.eid);
      util_put_le32(e + 16, window);
      util_put_le16(e + 20, (uint16_t)x);
      util_put_le16(e + 22, (uint16_t)y);
      util_put_le16(e + 24, w);
      util_put_le16(e + 26, h);
      util_put_le16(e + 32, w);
      util_put_le16(e + 34, h);
      util_put_le32(e + 36, flags);
      send_event(e, sizeof(e));
   }
}

xcb_gcontext_t x11_proxy::gc_for(xcb_drawable_t drawable, uint8_t depth)
{
   // A graphics context fits any drawable of the same depth and root, so one per depth is enough.
   if (auto g = gcs_.find(depth); g != gcs_.end())
      return g->second;
   const xcb_gcontext_t gc = xcb_generate_id(helper_);
   // Without this, each copy would send exposure events back to the helper.
   const uint32_t no_exposures = 0;
   xcb_create_gc(helper_, gc, drawable, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
   gcs_[depth] = gc;
   return gc;
}

void x11_proxy::copy_buffer_to_pixmap(xcb_pixmap_t pixmap, const buffer &b)
{
   if (!b.map || b.width == 0)
      return;
   const uint32_t row = b.width * 4;
   // The limit is in 4-byte units, and 64 bytes are kept back for the request header. A limit of
   // 65535 words leaves 262076 bytes, or 1023 rows of a buffer 64 pixels wide.
   const uint32_t max_bytes = xcb_get_maximum_request_length(helper_) * 4 - 64;
   // At least one row, or the loop over y would not advance.
   const uint32_t rows_per = max_bytes / row ? max_bytes / row : 1;
   const xcb_gcontext_t gc = gc_for(pixmap, b.depth);
   std::vector<uint8_t> chunk;
   for (uint32_t y = 0; y < b.height; y += rows_per) {
      const uint32_t rows = b.height - y < rows_per ? b.height - y : rows_per;
      // Starts as zeros, so a row that would lie beyond the mapping is sent as zeros instead of
      // being read.
      chunk.assign((size_t)rows * row, 0);
      for (uint32_t r = 0; r < rows; r++) {
         const size_t at = b.offset + (size_t)(y + r) * b.stride;
         if (at + row <= b.map_size)
            memcpy(&chunk[(size_t)r * row], (const uint8_t *)b.map + at, row);
      }
      xcb_put_image(helper_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, (uint16_t)b.width,
                    (uint16_t)rows, 0, (int16_t)y, 0, b.depth, (uint32_t)chunk.size(),
                    chunk.data());
   }
}

void x11_proxy::carry_out_present(const std::vector<uint8_t> &req)
{
   const bool synced = req[1] == 5;
   const xcb_window_t window = util_get_le32(&req[4]);
   const xcb_pixmap_t pixmap = util_get_le32(&req[8]);
   const uint32_t serial = util_get_le32(&req[12]);
   const uint32_t update = util_get_le32(&req[20]);
   // PixmapSynced has a release sync object where the plain request has its idle fence, and two
   // 64-bit timeline points before the options. That moves the options from byte 40 to 56 and the
   // target from 48 to 64.
   const uint32_t idle_fence = synced ? 0 : util_get_le32(&req[36]);
   const uint32_t options = util_get_le32(&req[synced ? 56 : 40]);
   const uint64_t target_msc = util_get_le64(&req[synced ? 64 : 48]);
   std::lock_guard<std::mutex> lock(mutex_);
   // Counted before the checks below, so a present to a destroyed window or of a missing pixmap
   // still shows in the counts.
   counts_.presents++;
   counts_.last_options = options;
   counts_.last_target_msc = target_msc;
   for (xcb_window_t w : destroyed_) {
      if (w == window)
         return; // the server would refuse it: no events
   }

   xcb_get_geometry_reply_t *geom =
      xcb_get_geometry_reply(helper_, xcb_get_geometry(helper_, pixmap), nullptr);
   if (!geom)
      return;
   const uint8_t depth = geom->depth;
   // The whole pixmap is copied unless an update region narrows it. A region without rectangles
   // copies nothing.
   std::vector<xcb_rectangle_t> rects = {{0, 0, geom->width, geom->height}};
   free(geom);
   if (auto b = buffers_.find(pixmap); b != buffers_.end())
      copy_buffer_to_pixmap(pixmap, b->second);
   if (update) {
      counts_.presents_with_region++;
      xcb_xfixes_fetch_region_reply_t *region = xcb_xfixes_fetch_region_reply(
         helper_, xcb_xfixes_fetch_region(helper_, update), nullptr);
      if (region) {
         const xcb_rectangle_t *r = xcb_xfixes_fetch_region_rectangles(region);
         // The rectangles point into the reply, so they are copied out before it is freed.
         rects.assign(r, r + xcb_xfixes_fetch_region_rectangles_length(region));
         free(region);
      }
      counts_.last_region_rects = (uint32_t)rects.size();
   }
   const xcb_gcontext_t gc = gc_for(pixmap, depth);
   for (const xcb_rectangle_t &r : rects)
      xcb_copy_area(helper_, pixmap, window, gc, r.x, r.y, r.x, r.y, r.width, r.height);
   // A round trip: once it returns, the server has carried out the copies, so a client that reads
   // the window after CompleteNotify finds the new contents.
   free(xcb_get_input_focus_reply(helper_, xcb_get_input_focus(helper_), nullptr));

   // The frame counter advances by one per present shown, not with a display's refresh.
   msc_++;
   timespec now;
   clock_gettime(CLOCK_MONOTONIC, &now);
   // Microseconds: 2 s and 5000 ns give 2000005.
   const uint64_t ust = (uint64_t)now.tv_sec * 1000000 + (uint64_t)now.tv_nsec / 1000;
   // Triggered before the IdleNotify is queued, so the fence is already signalled when the client
   // reads the event.
   if (!synced && cfg_.send_idle) {
      if (auto f = fences_.find(idle_fence); f != fences_.end())
         xshmfence_trigger(f->second);
   }
   if (synced) {
      // The pixmap is released at the release point once copied.
      counts_.synced_presents++;
      counts_.last_acquire_point = util_get_le64(&req[40]);
      const uint32_t release = util_get_le32(&req[36]);
      if (auto s = syncobjs_.find(release);
          s != syncobjs_.end() && cfg_.signal_syncobj &&
          cfg_.signal_syncobj(s->second, util_get_le64(&req[48])))
         counts_.releases_signalled++;
   }
   for (const selection &s : selections_) {
      if (s.window != window)
         continue;
      if (s.mask & XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY) {
         uint8_t e[40] = {XCB_GE_GENERIC, PRESENT_OP};
         util_put_le32(e + 4, 2);
         util_put_le16(e + 8, XCB_PRESENT_COMPLETE_NOTIFY);
         e[10] = XCB_PRESENT_COMPLETE_KIND_PIXMAP;
         e[11] = cfg_.complete_mode;
         util_put_le32(e + 12, s.eid);
         util_put_le32(e + 16, window);
         util_put_le32(e + 20, serial);
         util_put_le64(e + 24, ust);
         util_put_le64(e + 32, msc_);
         send_event(e, sizeof(e));
      }
      // Synced presents get no IdleNotify; their release is the timeline point signalled above.
      if (!synced && cfg_.send_idle && (s.mask & XCB_PRESENT_EVENT_MASK_IDLE_NOTIFY)) {
         uint8_t e[32] = {XCB_GE_GENERIC, PRESENT_OP};
         util_put_le16(e + 8, XCB_PRESENT_IDLE_NOTIFY);
         util_put_le32(e + 12, s.eid);
         util_put_le32(e + 16, window);
         util_put_le32(e + 20, serial);
         util_put_le32(e + 24, pixmap);
         util_put_le32(e + 28, idle_fence);
         send_event(e, sizeof(e));
      }
   }
}
