// A small compositor of the test kit on libwayland-server, in a thread of the test's process:
// it offers the globals a configuration names, records every request in order as
// "interface.request(arguments)", answers what a client needs answered (formats, dmabuf
// feedback, image descriptions, buffers released on the next commit) and lets the test send
// frame callbacks and presentation feedback when it chooses.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct wl_client;
struct wl_display;
struct wl_event_source;
struct wl_resource;

class wl_test_compositor {
 public:
   enum class answer { ready, failed, failed_with_hdr, silent };
   struct config {
      uint32_t compositor_version = 4;
      bool shm = false;
      std::vector<uint32_t> shm_formats = {0, 1};
      uint32_t dmabuf_version = 4; // 0: none
      // (fourcc, modifier) pairs: the modifier events of version 3, the format table of 4.
      std::vector<std::pair<uint32_t, uint64_t>> dmabuf_formats;
      uint64_t main_device = 0;
      // Added to the format table's real size in the format_table event (a lying compositor).
      uint32_t table_size_excess = 0;
      uint32_t presentation_version = 2; // 0: none
      uint32_t clock_id = 1;
      bool fifo = false;
      bool commit_timing = false;
      bool tearing = false;
      bool syncobj = false;
      bool fixes = false;
      bool color_manager = false;
      std::vector<uint32_t> cm_features, cm_tfs, cm_primaries;
      answer description = answer::ready;
      bool release_on_commit = true;
      bool frame_done_on_commit = true;
   };

   explicit wl_test_compositor(const config &cfg);
   ~wl_test_compositor();
   wl_test_compositor(const wl_test_compositor &) = delete;
   wl_test_compositor &operator=(const wl_test_compositor &) = delete;

   // The client end of the connection, made by the constructor, for wl_display_connect_to_fd
   // (which takes it over).
   int take_client_fd()
   {
      const int fd = client_fd_;
      client_fd_ = -1;
      return fd;
   }

   // Every request so far; bound globals appear as "bind:interface@version".
   std::vector<std::string> requests();
   // Requests recorded since the mark, names only ("wl_surface.commit"), those of the listed
   // interfaces only when any are given.
   std::vector<std::string> names_since(size_t mark, const std::vector<std::string> &interfaces = {});
   size_t mark();
   void clear();
   // Waits until some recorded request starts with the prefix (or the time runs out).
   bool wait_for(const std::string &prefix, int timeout_ms = 5000);

   // Runs f on the compositor's thread and waits for it.
   void run(const std::function<void()> &f);
   // Frame callbacks of committed surfaces: done; presentation feedback: presented at time
   // with the refresh period, or discarded. Each returns how many were answered.
   size_t send_frame_done();
   size_t send_presented(uint64_t time_ns, uint32_t refresh_ns);
   size_t send_discarded();
   size_t pending_presentation_feedbacks();

   // Internals the libwayland callbacks reach.
   struct state;

 private:
   void thread_main();
   int client_fd_ = -1;
   int wake_fd_ = -1;
   wl_event_source *wake_source_ = nullptr;
   state *s_ = nullptr;
   std::thread thread_;
};
