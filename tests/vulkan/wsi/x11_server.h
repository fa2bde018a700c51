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

extern char **environ;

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
      std::vector<char *> argv;
      for (std::string &a : args)
         argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      close(fds[1]);
      if (rc != 0) {
         close(fds[0]);
         pid_ = -1;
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

   void stop()
   {
      if (pid_ > 0) {
         kill(pid_, SIGTERM);
         waitpid(pid_, nullptr, 0);
      }
      pid_ = -1;
   }

   const std::string &display() const { return display_; }
   pid_t pid() const { return pid_; }
   const std::string &error() const { return error_; }

   // The GL and Vulkan driver libraries mapped into the server (none is expected).
   std::vector<std::string> gl_drivers_loaded() const
   {
      std::vector<std::string> out;
      std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps");
      std::string line;
      static const char *const patterns[] = {"_dri.so", "libGLX_mesa", "libGLX_nvidia",
                                             "swrast",  "libgallium",  "libvulkan_",
                                             "libEGL_mesa"};
      while (std::getline(maps, line))
         for (const char *p : patterns)
            if (line.find(p) != std::string::npos)
               out.push_back(line.substr(line.find('/') == std::string::npos ? 0 : line.find('/')));
      return out;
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
