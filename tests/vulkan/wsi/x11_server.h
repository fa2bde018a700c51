// A private Xvfb for a test (which does not reset when its last client leaves): started without
// GLX (so that the server loads no GL driver of the
// machine, which the test checks in the server's memory map), on a display it picks itself, with
// windows of the depths the tests need.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "test_server_process.h"

class x11_server {
 public:
   x11_server() = default;
   x11_server(const x11_server &) = delete;
   x11_server &operator=(const x11_server &) = delete;
   ~x11_server() { stop(); }

   // Starts Xvfb with one screen of the given size and depth and extra arguments; false (with
   // the reason in error) when it does not come up within ten seconds.
   bool start(uint32_t width, uint32_t height, uint32_t depth,
              const std::vector<std::string> &extra = {})
   {
      int fds[2];
      if (pipe(fds) != 0)
         return fail("pipe");
      fcntl(fds[0], F_SETFD, FD_CLOEXEC);
      std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                        "-extension", "GLX",      "-nolisten",
                                        "tcp",       "-noreset",   "-screen",    "0",
                                        std::to_string(width) + "x" + std::to_string(height) +
                                           "x" + std::to_string(depth)};
      args.insert(args.end(), extra.begin(), extra.end());
      const int rc = test_spawn_quiet("Xvfb", std::move(args), &pid_);
      close(fds[1]);
      if (rc != 0) {
         close(fds[0]);
         return fail("cannot run Xvfb");
      }
      std::string number;
      pollfd p = {fds[0], POLLIN, 0};
      while (poll(&p, 1, 10000) > 0) {
         char c;
         if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
         number += c;
      }
      close(fds[0]);
      if (number.empty())
         return fail("Xvfb did not report its display");
      display_ = ":" + number;
      return true;
   }

   void stop() { test_stop_process(pid_); }

   const std::string &display() const { return display_; }
   pid_t pid() const { return pid_; }
   const std::string &error() const { return error_; }

   // The GL and Vulkan driver libraries mapped into the server (none is expected).
   std::vector<std::string> gl_drivers_loaded() const
   {
      // A vendor's GLX or EGL library (libGLX_<vendor>, libEGL_<vendor>: the server links only the
      // vendor-neutral dispatch libraries), a DRI driver or a Vulkan driver.
      return test_mapped_libraries(pid_, {"_dri.so", "libGLX_", "libEGL_", "libvulkan_"});
   }

 private:
   bool fail(const char *why)
   {
      error_ = why;
      return false;
   }

   pid_t pid_ = -1;
   std::string display_;
   std::string error_;
};

// Waits until the server has handled every request sent so far.
inline void x11_sync(xcb_connection_t *conn)
{
   free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
}

// A mapped window of the given depth (0: the root's) on the first screen.
inline xcb_window_t x11_test_window(xcb_connection_t *conn, uint32_t width, uint32_t height,
                                    uint8_t depth = 0)
{
   xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
   xcb_visualid_t visual = screen->root_visual;
   if (depth && depth != screen->root_depth) {
      visual = 0;
      for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem;
           xcb_depth_next(&d)) {
         xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data);
         if (d.data->depth == depth && v.rem) {
            visual = v.data->visual_id;
            break;
         }
      }
      if (!visual)
         return 0;
   } else {
      depth = screen->root_depth;
   }
   const xcb_colormap_t cmap = xcb_generate_id(conn);
   xcb_create_colormap(conn, XCB_COLORMAP_ALLOC_NONE, cmap, screen->root, visual);
   const xcb_window_t window = xcb_generate_id(conn);
   const uint32_t values[3] = {0, 0, cmap};
   xcb_create_window(conn, depth, window, screen->root, 0, 0, (uint16_t)width, (uint16_t)height,
                     0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                     XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP, values);
   xcb_map_window(conn, window);
   x11_sync(conn);
   return window;
}

// A window's pixels as xwd reads them back (32 bits per pixel, the server's byte order
// folded to 0xAARRGGBB), row by row; empty when xwd fails.
struct x11_frame {
   uint32_t width = 0, height = 0;
   std::vector<uint32_t> pixels;
   uint32_t at(uint32_t x, uint32_t y) const { return pixels[(size_t)y * width + x] & 0xffffff; }
};

inline x11_frame x11_read_window(const std::string &display, xcb_window_t window)
{
   x11_frame frame;
   int fds[2];
   if (pipe(fds) != 0)
      return frame;
   const std::string id = std::to_string(window);
   std::vector<std::string> args = {"xwd", "-silent", "-display", display, "-id", id};
   std::vector<char *> argv = test_arg_vector(args);
   posix_spawn_file_actions_t actions;
   posix_spawn_file_actions_init(&actions);
   posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
   posix_spawn_file_actions_addclose(&actions, fds[0]);
   pid_t pid = -1;
   const int rc = posix_spawnp(&pid, "xwd", &actions, nullptr, argv.data(), environ);
   posix_spawn_file_actions_destroy(&actions);
   close(fds[1]);
   std::vector<uint8_t> data;
   uint8_t buf[65536];
   ssize_t n;
   while (rc == 0 && (n = read(fds[0], buf, sizeof(buf))) > 0)
      data.insert(data.end(), buf, buf + n);
   close(fds[0]);
   int status = 0;
   if (pid > 0)
      waitpid(pid, &status, 0);
   if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || data.size() < 100)
      return frame;
   // The dump: a header of big-endian 32-bit fields, the window name, the colour map, the
   // image.
   const auto be32 = [&](size_t i) {
      const uint8_t *p = &data[i * 4];
      return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
   };
   const uint32_t header_size = be32(0), width = be32(4), height = be32(5);
   const uint32_t byte_order = be32(7), bpp = be32(11), bytes_per_line = be32(12);
   const uint32_t ncolors = be32(19);
   const size_t image_at = (size_t)header_size + (size_t)ncolors * 12;
   if (bpp != 32 || image_at + (size_t)bytes_per_line * height > data.size())
      return frame;
   frame.width = width;
   frame.height = height;
   for (uint32_t y = 0; y < height; y++) {
      for (uint32_t x = 0; x < width; x++) {
         const uint8_t *p = &data[image_at + (size_t)y * bytes_per_line + x * 4];
         frame.pixels.push_back(byte_order == 0 ? (uint32_t)p[0] | (uint32_t)p[1] << 8 |
                                                     (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24
                                                : (uint32_t)p[3] | (uint32_t)p[2] << 8 |
                                                     (uint32_t)p[1] << 16 | (uint32_t)p[0] << 24);
      }
   }
   return frame;
}
