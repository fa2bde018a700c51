// What the tests' private display servers share: starting the server with its output thrown
// away, stopping it, and listing the libraries of its memory map that match given names.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

extern char **environ;

// A null-terminated argument (or environment) vector pointing into the strings.
inline std::vector<char *> test_arg_vector(std::vector<std::string> &strings)
{
   std::vector<char *> out;
   for (std::string &s : strings)
      out.push_back(s.data());
   out.push_back(nullptr);
   return out;
}

// Runs the program found on PATH with standard output and error sent to /dev/null; the
// posix_spawnp result (0 on success, *pid then set).
inline int test_spawn_quiet(const char *program, std::vector<std::string> args, pid_t *pid,
                            char **envp = environ)
{
   std::vector<char *> argv = test_arg_vector(args);
   posix_spawn_file_actions_t actions;
   posix_spawn_file_actions_init(&actions);
   posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
   posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
   const int rc = posix_spawnp(pid, program, &actions, nullptr, argv.data(), envp);
   posix_spawn_file_actions_destroy(&actions);
   if (rc != 0)
      *pid = -1;
   return rc;
}

// Terminates and reaps the process (nothing when pid is not positive); pid becomes -1.
inline void test_stop_process(pid_t &pid)
{
   if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
   }
   pid = -1;
}

// The paths of the process's mapped files whose map line contains one of the names.
inline std::vector<std::string> test_mapped_libraries(pid_t pid,
                                                      const std::vector<const char *> &names)
{
   std::vector<std::string> out;
   std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
   std::string line;
   while (std::getline(maps, line))
      for (const char *name : names)
         if (line.find(name) != std::string::npos)
            out.push_back(line.substr(line.find('/') == std::string::npos ? 0 : line.find('/')));
   return out;
}
