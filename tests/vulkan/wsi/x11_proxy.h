// A small X proxy of the test kit in front of a private Xvfb, which has neither DRI3 nor a
// Present that takes client fences. It forwards the core protocol and every extension of the
// server unchanged, and answers DRI3 and Present itself at the versions a test asks for:
// pixmaps from memfd buffers become server pixmaps whose contents are copied in at each present,
// fences from shared-memory fences become SYNC fences of the server and are triggered locally
// when a pixmap goes idle, and each PresentPixmap is shown with a copy into the window followed
// by CompleteNotify and IdleNotify events; window changes become ConfigureNotify events.
//
// Requests it answers itself reach the server as one request each (NoOperation, GetInputFocus
// or an equivalent core or SYNC request), so the two sides' sequence numbers stay equal and
// replies and events need no renumbering.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

class x11_proxy {
 public:
   struct config {
      uint32_t dri3_minor = 2;    // DRI3 1.N
      uint32_t present_minor = 2; // Present 1.N
      uint32_t capabilities = 1;  // Present capabilities of every window (ASYNC)
      std::vector<uint64_t> window_modifiers = {0};
      std::vector<uint64_t> screen_modifiers = {0};
      uint32_t overstated_modifiers = 0; // window modifiers claimed beyond those sent
      uint8_t complete_mode = 0; // CompleteNotify mode: 0 copy, 1 flip, 2 skip, 3 suboptimal copy
      bool send_idle = true;     // IdleNotify after each present
      // Signals an imported sync object (its descriptor) at a timeline point: how the proxy
      // releases a pixmap presented with PresentPixmapSynced.
      std::function<bool(int fd, uint64_t point)> signal_syncobj;
   };

   // What the proxy saw, for the tests.
   struct counts {
      uint32_t pixmaps_from_buffer = 0;
      uint32_t pixmaps_from_buffers = 0;
      uint32_t fences = 0;
      uint32_t presents = 0;
      uint32_t presents_with_region = 0;
      uint32_t syncobjs_imported = 0;
      uint32_t syncobjs_freed = 0;
      uint32_t synced_presents = 0;
      uint32_t releases_signalled = 0;
      uint64_t last_acquire_point = 0;
      uint32_t select_inputs = 0;
      uint32_t last_options = 0;
      uint64_t last_target_msc = 0;
      uint32_t last_region_rects = 0;
   };

   x11_proxy() = default;
   x11_proxy(const x11_proxy &) = delete;
   x11_proxy &operator=(const x11_proxy &) = delete;
   ~x11_proxy() { stop(); }

   // Connects to the server and returns a client connection through the proxy; null (with the
   // reason in error()) on failure.
   xcb_connection_t *start(const std::string &display, const config &cfg);
   void stop();

   counts seen();
   // Changes the completion mode of the following presents.
   void set_complete_mode(uint8_t mode);
   const std::string &error() const { return error_; }

 private:
   struct buffer {
      int fd = -1;
      void *map = nullptr;
      size_t map_size = 0;
      uint32_t width = 0, height = 0, stride = 0, offset = 0;
      uint8_t depth = 0;
   };
   struct deferred {
      std::vector<uint8_t> reply; // replaces the server's reply when not empty
      std::vector<uint8_t> present; // a PresentPixmap request to carry out at that point
   };
   struct selection {
      uint32_t eid;
      xcb_window_t window;
      uint32_t mask;
   };

   void run();
   bool pump_client();
   bool pump_server();
   bool pump_helper();
   void handle_request(const uint8_t *req, size_t size);
   void handle_dri3(const uint8_t *req, size_t size, uint16_t seq);
   void handle_present(const uint8_t *req, size_t size, uint16_t seq);
   void carry_out_present(const std::vector<uint8_t> &req);
   void copy_buffer_to_pixmap(xcb_pixmap_t pixmap, const buffer &b);
   xcb_gcontext_t gc_for(xcb_drawable_t drawable, uint8_t depth);
   void send_event(const uint8_t *bytes, size_t size);
   void window_event(xcb_window_t window, int16_t x, int16_t y, uint16_t w, uint16_t h,
                     uint32_t flags);
   void forward(const uint8_t *bytes, size_t size);
   void forward_substitute(uint8_t opcode);
   int take_fd();
   bool fail(const std::string &why);

   config cfg_;
   std::string error_;
   int client_fd_ = -1; // the proxy's end of the application's connection
   int server_fd_ = -1; // the proxy's connection to the server, carrying the application's
   int stop_fd_ = -1;
   xcb_connection_t *helper_ = nullptr; // the proxy's own connection, for its copies
   xcb_connection_t *app_ = nullptr;
   std::thread thread_;
   std::mutex mutex_;
   counts counts_;

   std::vector<uint8_t> from_client_, from_server_, to_server_, to_client_;
   std::vector<int> fds_;
   bool client_setup_done_ = false, server_setup_done_ = false;
   uint16_t client_seq_ = 0; // sequence number of the last request of the application
   uint16_t last_seq_ = 0;   // sequence number of the last packet sent to the application
   std::map<uint16_t, deferred> deferred_;
   std::map<uint16_t, uint8_t> query_extension_; // sequence -> our opcode to report
   std::map<xcb_pixmap_t, buffer> buffers_;
   std::map<uint32_t, struct xshmfence *> fences_;
   std::map<uint32_t, int> syncobjs_; // sync object -> its descriptor
   std::vector<selection> selections_;
   std::map<uint8_t, xcb_gcontext_t> gcs_;
   std::vector<xcb_window_t> destroyed_;
   uint64_t msc_ = 0;
   uint8_t sync_opcode_ = 0;
};
