// A private weston for a test: the headless back-end with the pixman renderer and the kiosk
// shell, in a runtime directory of its own, so that nothing of the machine's session is touched.
// The test checks the compositor's memory map for GL, EGL or GBM libraries (none is expected).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <wayland-client.h>

extern char **environ;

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
      std::vector<char *> argv;
      for (std::string &a : args)
         argv.push_back(a.data());
      argv.push_back(nullptr);
      std::vector<std::string> env_strings = {"XDG_RUNTIME_DIR=" + dir};
      for (char **e = environ; *e; e++)
         if (strncmp(*e, "XDG_RUNTIME_DIR=", 16) && strncmp(*e, "WAYLAND_DISPLAY=", 16) &&
             strncmp(*e, "DISPLAY=", 8) && strncmp(*e, "LD_PRELOAD=", 11))
            env_strings.push_back(*e);
      std::vector<char *> envp;
      for (std::string &e : env_strings)
         envp.push_back(e.data());
      envp.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      const int rc = posix_spawnp(&pid_, "weston", &actions, nullptr, argv.data(), envp.data());
      posix_spawn_file_actions_destroy(&actions);
      if (rc != 0) {
         pid_ = -1;
         return fail("cannot run weston");
      }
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
      if (pid_ > 0) {
         kill(pid_, SIGTERM);
         waitpid(pid_, nullptr, 0);
      }
      pid_ = -1;
      if (!runtime_dir_.empty()) {
         unlink((runtime_dir_ + "/weston.log").c_str());
         unlink((runtime_dir_ + "/" + socket_).c_str());
         unlink((runtime_dir_ + "/" + socket_ + ".lock").c_str());
         rmdir(runtime_dir_.c_str());
      }
      runtime_dir_.clear();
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
      std::vector<std::string> out;
      std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps");
      std::string line;
      static const char *const patterns[] = {"libEGL", "libGL", "libgbm", "_dri.so",
                                             "libvulkan_", "gl-renderer"};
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
      stop();
      return false;
   }

   pid_t pid_ = -1;
   std::string runtime_dir_;
   std::string socket_ = "wayland-zorn-test";
   std::string error_;
};
