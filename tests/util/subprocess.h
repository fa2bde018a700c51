// Runs a program and collects its exit status and output, for tests of behaviour that is set up
// once per process (environment read at first use, exit handlers, set-id processes).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

extern char **environ;

namespace util_test {

struct process_result {
  int status = -1; // exit code, or 128 + signal number
  std::string out;
  std::string err;
};

struct process_options {
  // Variables to set (a value) or to remove (no value) on top of the test's environment, from
  // which every ZORN_, QUENDIL_ and XDG_RUNTIME_DIR variable is removed first.
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> env;
  std::string argv0; // empty: the program path
  std::string stdin_text;

  process_options &set(const std::string &name, const std::string &value)
  {
    env.push_back({name, {true, value}});
    return *this;
  }
  process_options &unset(const std::string &name)
  {
    env.push_back({name, {false, ""}});
    return *this;
  }
};

inline std::vector<std::string> child_environment(const process_options &opts)
{
  std::vector<std::string> vars;
  for (char **e = environ; *e; e++) {
    std::string v = *e;
    if (v.rfind("ZORN_", 0) == 0 || v.rfind("QUENDIL_", 0) == 0 || v.rfind("XDG_RUNTIME_DIR=", 0) == 0)
      continue;
    vars.push_back(v);
  }
  for (const auto &entry : opts.env) {
    const std::string &name = entry.first;
    const auto &value = entry.second;
    std::erase_if(vars, [&](const std::string &v) { return v.rfind(name + "=", 0) == 0; });
    if (value.first)
      vars.push_back(name + "=" + value.second);
  }
  return vars;
}

// Runs argv[0] with the arguments; output of both streams is collected whole.
inline process_result run_process(const std::vector<std::string> &argv, const process_options &opts = {})
{
  process_result result;
  std::vector<std::string> vars = child_environment(opts);
  std::vector<char *> envp, args;
  for (auto &v : vars)
    envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  if (!opts.argv0.empty())
    argv_copy[0] = opts.argv0;
  for (auto &a : argv_copy)
    args.push_back(a.data());
  args.push_back(nullptr);

  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC))
    return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    execve(argv[0].c_str(), args.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  if (!opts.stdin_text.empty()) {
    ssize_t n = write(in_pipe[1], opts.stdin_text.data(), opts.stdin_text.size());
    (void)n;
  }
  close(in_pipe[1]);

  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0)
      break;
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof(buf));
      if (n > 0) {
        sinks[i]->append(buf, (size_t)n);
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        open_count--;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Output of a shell command (stdout only).
inline std::string shell_output(const std::string &command)
{
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p)
    return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    out.append(buf, n);
  pclose(p);
  return out;
}

// The whole content of a file; empty when it cannot be read.
inline std::string file_text(const std::string &path)
{
  std::string out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    out.append(buf, n);
  fclose(f);
  return out;
}

} // namespace util_test
