// A private weston for a test: the headless back-end with the pixman renderer and the kiosk
// shell, in a runtime directory of its own, so that nothing of the machine's session is touched.
// The test checks the compositor's memory map for GL, EGL or GBM libraries (none is expected).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <wayland-client.h>

#include "test_server_process.h"

class weston_server {
 public:
   weston_server() = default;
   weston_server(const weston_server &) = delete;
   weston_server &operator=(const weston_server &) = delete;
   ~weston_server() { stop(); }

   // False (with the reason in error) when weston's socket does not appear within ten seconds.
   bool start(uint32_t width = 320, uint32_t height = 240)
   {
      const char *tmp = getenv("TEST_TMPDIR");
      std::string dir = std::string(tmp ? tmp : "/tmp") + "/weston-XXXXXX";
      if (!mkdtemp(dir.data()))
         return fail("mkdtemp");
      chmod(dir.c_str(), 0700);
      runtime_dir_ = dir;
      std::vector<std::string> args = {"weston",
                                       "--backend=headless-backend.so",
                                       "--use-pixman",
                                       "--shell=kiosk-shell.so",
                                       "--socket=" + socket_,
                                       "--width=" + std::to_string(width),
                                       "--height=" + std::to_string(height),
                                       "--idle-time=0",
                                       "--no-config",
                                       "--log=" + dir + "/weston.log"};
      std::vector<std::string> env_strings = {"XDG_RUNTIME_DIR=" + dir};
      for (char **e = environ; *e; e++)
         if (strncmp(*e, "XDG_RUNTIME_DIR=", 16) && strncmp(*e, "WAYLAND_DISPLAY=", 16) &&
             strncmp(*e, "DISPLAY=", 8) && strncmp(*e, "LD_PRELOAD=", 11))
            env_strings.push_back(*e);
      std::vector<char *> envp = test_arg_vector(env_strings);
      if (test_spawn_quiet("weston", std::move(args), &pid_, envp.data()) != 0)
         return fail("cannot run weston");
      const std::string path = dir + "/" + socket_;
      for (int i = 0; i < 200; i++) {
         struct stat st;
         if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return true;
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return fail("weston did not create its socket");
   }

   void stop()
   {
      test_stop_process(pid_);
      if (!runtime_dir_.empty()) {
         unlink((runtime_dir_ + "/weston.log").c_str());
         unlink((runtime_dir_ + "/" + socket_).c_str());
         unlink((runtime_dir_ + "/" + socket_ + ".lock").c_str());
         rmdir(runtime_dir_.c_str());
      }
      runtime_dir_.clear();
   }

   // The compositor dies at once, as a crash ends it; stop() still removes its files.
   void kill_now()
   {
      if (pid_ > 0) {
         kill(pid_, SIGKILL);
         waitpid(pid_, nullptr, 0);
      }
      pid_ = -1;
   }

   // A client connection to the compositor.
   wl_display *connect() const
   {
      return wl_display_connect((runtime_dir_ + "/" + socket_).c_str());
   }

   const std::string &error() const { return error_; }

   // GL, EGL or GBM libraries (and DRI or Vulkan drivers) mapped into the compositor.
   std::vector<std::string> gl_libraries_loaded() const
   {
      return test_mapped_libraries(
         pid_, {"libEGL", "libGL", "libgbm", "_dri.so", "libvulkan_", "gl-renderer"});
   }

 private:
   bool fail(const char *why)
   {
      error_ = why;
      stop();
      return false;
   }

   pid_t pid_ = -1;
   std::string runtime_dir_;
   std::string socket_ = "wayland-zorn-test";
   std::string error_;
};
