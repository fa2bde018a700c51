// A helper program for the utility-library tests: each subcommand exercises behaviour that is
// fixed once per process (environment read at first use, exit handlers, set-id processes, a
// private /dev/log, a filtered system call) and prints what it saw.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "util/os/anon_file.h"
#include "util/os/cpu_detect.h"
#include "util/os/env.h"
#include "util/threads/futex.h"
#include "util/threads/job_queue.h"
#include "util/log/log.h"
#include "util/os/process_name.h"

namespace {

// A system call that strace shows and nothing else here makes: brackets the code under watch.
void strace_marker()
{
  syscall(SYS_getppid);
}

// The fixed sequence of messages the log tests compare.
void emit_log_sequence()
{
  util_log_emit(UTIL_LOG_ERROR, "TAG", "error %d", 1);
  util_log_emit(UTIL_LOG_WARNING, "TAG", "warning %s", "w");
  util_log_emit(UTIL_LOG_INFO, "TAG", "info");
  util_log_emit(UTIL_LOG_DEBUG, "TAG", "debug");
  util_log_emit(UTIL_LOG_INFO, "TAG", "ends with newline\n");
  util_log_emit(UTIL_LOG_INFO, "TAG", "%s", std::string(5000, 'x').c_str());
  util_log_emit(UTIL_LOG_INFO, "TAG", "two\nlines");
}

// Threads log long lines at once; each line must reach the output whole.
int cmd_log_threads()
{
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([t] {
      std::string body(3000, (char)('a' + t));
      for (int i = 0; i < 100; i++)
        util_log_emit(UTIL_LOG_INFO, "TAG", "%d %s", t, body.c_str());
    });
  }
  for (auto &th : threads)
    th.join();
  return 0;
}

int cmd_log()
{
  emit_log_sequence();
  return 0;
}

// Runs the log sequence with a private /dev/log (a new mount namespace with a tmpfs on /dev) and
// prints every datagram the system log received as "priority|identity|message".
int cmd_log_syslog()
{
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0) {
    perror("private /dev");
    return 2;
  }
  int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, "/dev/log");
  if (sock < 0 || bind(sock, (struct sockaddr *)&addr, sizeof(addr)) != 0) {
    perror("/dev/log");
    return 2;
  }
  emit_log_sequence();
  for (;;) {
    char buf[16384];
    ssize_t n = recv(sock, buf, sizeof(buf) - 1, MSG_DONTWAIT);
    if (n <= 0)
      break;
    std::string d(buf, (size_t)n);
    // "<prio>Mon dd hh:mm:ss ident[pid]: message"
    size_t close_prio = d.find('>');
    size_t bracket = d.find('[');
    size_t body = d.find("]: ");
    size_t ident_start = d.rfind(' ', bracket) + 1;
    printf("%s|%s|%s\n", d.substr(1, close_prio - 1).c_str(), d.substr(ident_start, bracket - ident_start).c_str(),
           d.substr(body + 3).c_str());
  }
  return 0;
}

// Logs one line and reports what a set-id process sees of the variables that name files.
int cmd_setid()
{
  util_log_emit(UTIL_LOG_WARNING, "TAG", "set-id line");
  const char *secure = util_env_get_secure("ZORN_LOG_FILE");
  printf("secure=%s euid=%d uid=%d\n", secure ? secure : "(null)", (int)geteuid(), (int)getuid());
  return 0;
}

int cmd_process_name()
{
  const char *name = util_process_name();
  printf("%s\n", name ? name : "(null)");
  return 0;
}

void lock_unlock_many(util_futex_mutex *m, int n)
{
  for (int i = 0; i < n; i++) {
    util_futex_mutex_lock(m);
    util_futex_mutex_unlock(m);
  }
}

int cmd_futex_uncontended()
{
  static util_futex_mutex m;
  strace_marker();
  lock_unlock_many(&m, 100000);
  strace_marker();
  printf("%p\n", (void *)&m.word);
  return 0;
}

struct fence_job {
  int cleaned;
};

void fence_job_execute(void *, void *, int) {}

void fence_job_cleanup(void *job, void *, int)
{
  __atomic_store_n(&static_cast<fence_job *>(job)->cleaned, 1, __ATOMIC_RELEASE);
}

// A fence whose job finished before anyone waited: neither the signal nor the wait needs the
// kernel.
int cmd_fence_uncontended()
{
  util_jobqueue queue;
  if (!util_jobqueue_init(&queue, "fence", 8, 1, 0, nullptr))
    return 2;
  static util_jobqueue_fence fence;
  fence_job job = {};
  util_jobqueue_add(&queue, &job, &fence, fence_job_execute, fence_job_cleanup, 1);
  while (!__atomic_load_n(&job.cleaned, __ATOMIC_ACQUIRE))
    sched_yield();
  strace_marker();
  util_jobqueue_fence_wait(&fence);
  strace_marker();
  printf("%p %u\n", (void *)&fence.value, fence.value);
  util_jobqueue_destroy(&queue);
  return 0;
}

struct named_job {
  char comm[32];
};

void read_comm(void *job, void *, int)
{
  auto *j = static_cast<named_job *>(job);
  FILE *f = fopen("/proc/thread-self/comm", "r");
  if (f) {
    if (!fgets(j->comm, sizeof(j->comm), f))
      j->comm[0] = '\0';
    fclose(f);
  }
  j->comm[strcspn(j->comm, "\n")] = '\0';
}

// Prints the queue's name and the name its first worker got.
int cmd_queue_name(const char *name)
{
  util_jobqueue queue;
  if (!util_jobqueue_init(&queue, name, 8, 1, 0, nullptr))
    return 2;
  named_job job = {};
  util_jobqueue_fence fence = {};
  util_jobqueue_add(&queue, &job, &fence, read_comm, nullptr, 1);
  util_jobqueue_fence_wait(&fence);
  printf("%s|%s\n", queue.name, job.comm);
  util_jobqueue_destroy(&queue);
  return 0;
}

int slow_started;

bool queue_stopped(util_jobqueue *queue)
{
  mtx_lock(&queue->lock);
  const bool stopped = queue->num_threads == 0;
  mtx_unlock(&queue->lock);
  return stopped;
}

// Keeps the worker busy until the exit handler stops its queue (the job's global data), so that
// the jobs behind it are still waiting at exit however late the main thread gets there. A fixed
// delay does not do that on a loaded machine: the worker would go on to the next job.
void slow_execute(void *job, void *global_data, int)
{
  __atomic_store_n(&slow_started, 1, __ATOMIC_RELEASE);
  while (!queue_stopped(static_cast<util_jobqueue *>(global_data)))
    usleep(1000);
  printf("executed %s\n", static_cast<const char *>(job));
  fflush(stdout);
}

void print_execute(void *job, void *, int)
{
  printf("executed %s\n", static_cast<const char *>(job));
  fflush(stdout);
}

void print_cleanup(void *job, void *, int)
{
  printf("cleanup %s\n", static_cast<const char *>(job));
  fflush(stdout);
}

// Leaves a queue with waiting jobs at exit: the exit handler stops the worker, which cancels
// them. Then adds to the stopped queue from a later exit handler.
util_jobqueue exit_queue;
util_jobqueue_fence exit_fences[3];

void add_after_kill(void)
{
  util_jobqueue_add(&exit_queue, (void *)"late", nullptr, print_execute, print_cleanup, 1);
  printf("fences %u %u %u\n", exit_fences[0].value, exit_fences[1].value, exit_fences[2].value);
  fflush(stdout);
}

int cmd_queue_exit()
{
  // Registered before the queue exists, so it runs after the queue's exit handler.
  atexit(add_after_kill);
  if (!util_jobqueue_init(&exit_queue, "exitq", 8, 1, 0, &exit_queue))
    return 2;
  util_jobqueue_add(&exit_queue, (void *)"slow", nullptr, slow_execute, print_cleanup, 1);
  while (!__atomic_load_n(&slow_started, __ATOMIC_ACQUIRE))
    sched_yield();
  static const char *const names[] = {"1", "2", "3"};
  for (int i = 0; i < 3; i++)
    util_jobqueue_add(&exit_queue, (void *)names[i], &exit_fences[i], print_execute, print_cleanup, 1);
  return 0;
}

// A producer waits for space in a full ring when the exit handler stops the queue: it is released,
// and its job is cancelled like the waiting ones.
util_jobqueue producer_queue;
util_jobqueue_fence producer_fence;
pthread_t producer_thread;

pid_t producer_tid;
int producer_returned;

void *producer_main(void *)
{
  __atomic_store_n(&producer_tid, (pid_t)syscall(SYS_gettid), __ATOMIC_RELEASE);
  util_jobqueue_add(&producer_queue, (void *)"3", &producer_fence, print_execute, print_cleanup, 1);
  __atomic_store_n(&producer_returned, 1, __ATOMIC_RELEASE);
  return nullptr;
}

// True once the producer waits for space. Its add has set the fence to pending under the queue's
// lock, and the thread sleeps in the kernel (state S in its stat line): with the worker held in
// its first job and nobody else taking the lock, the only place left to sleep is the wait for
// space.
bool producer_waits()
{
  pid_t tid = __atomic_load_n(&producer_tid, __ATOMIC_ACQUIRE);
  if (!tid || __atomic_load_n(&producer_fence.value, __ATOMIC_ACQUIRE) != 1)
    return false;
  char path[64], line[512];
  snprintf(path, sizeof path, "/proc/self/task/%d/stat", (int)tid);
  FILE *f = fopen(path, "r");
  if (!f)
    return false;
  size_t n = fread(line, 1, sizeof line - 1, f);
  fclose(f);
  line[n] = 0;
  const char *close = strrchr(line, ')'); // the name may hold spaces and parentheses
  return close && close[1] == ' ' && close[2] == 'S';
}

void join_producer(void)
{
  pthread_join(producer_thread, nullptr);
  printf("producer returned, fence %u\n", producer_fence.value);
  fflush(stdout);
}

int cmd_queue_exit_producer()
{
  atexit(join_producer);
  if (!util_jobqueue_init(&producer_queue, "exitp", 1, 1, 0, &producer_queue))
    return 2;
  util_jobqueue_add(&producer_queue, (void *)"slow", nullptr, slow_execute, print_cleanup, 1);
  while (!__atomic_load_n(&slow_started, __ATOMIC_ACQUIRE))
    sched_yield();
  util_jobqueue_add(&producer_queue, (void *)"2", nullptr, print_execute, print_cleanup, 1);
  pthread_create(&producer_thread, nullptr, producer_main, nullptr);
  // An add that returns without waiting is a fault the printed lines show.
  while (!producer_waits() && !__atomic_load_n(&producer_returned, __ATOMIC_ACQUIRE))
    usleep(1000);
  return 0;
}

void print_cached_after_exit(void)
{
  const char *v = util_env_get_cached("ZORN_TEST_VAR");
  const char *name = util_process_name();
  printf("after exit: %s, process name %s\n", v ? v : "(null)", name ? name : "(null)");
}

// The environment cache answers with getenv once its exit handler has freed it.
int cmd_env_after_exit()
{
  atexit(print_cached_after_exit);
  const char *v = util_env_get_cached("ZORN_TEST_VAR");
  printf("cached: %s\n", v ? v : "(null)");
  setenv("ZORN_TEST_VAR", "changed", 1);
  v = util_env_get_cached("ZORN_TEST_VAR");
  printf("cached again: %s\n", v ? v : "(null)");
  printf("process name %s\n", util_process_name());
  return 0;
}

// Makes memfd_create fail with ENOSYS for this process.
bool block_memfd()
{
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_memfd_create, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog prog = {(unsigned short)(sizeof(filter) / sizeof(filter[0])), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// anon-file <block memfd 0|1> <uid or -1> <name or -> <size>: creates an anonymous file and
// prints "fd-ok errno path size cloexec".
int cmd_anon_file(const char *block, const char *uid, const char *name, const char *size)
{
  if (strcmp(block, "1") == 0 && !block_memfd()) {
    perror("seccomp");
    return 2;
  }
  if (atoi(uid) >= 0 && setresuid((uid_t)atoi(uid), (uid_t)atoi(uid), (uid_t)atoi(uid)) != 0) {
    perror("setresuid");
    return 2;
  }
  errno = 0;
  int fd = util_anon_file_create(strtoull(size, nullptr, 0), strcmp(name, "-") == 0 ? nullptr : name);
  if (fd < 0) {
    printf("fail %s\n", strerror(errno));
    return 0;
  }
  char link[64], path[4096] = {};
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof(path) - 1);
  path[n > 0 ? n : 0] = '\0';
  struct stat64 st;
  fstat64(fd, &st);
  printf("ok %s %lld %d\n", path, (long long)st.st_size, (fcntl(fd, F_GETFD) & FD_CLOEXEC) ? 1 : 0);
  return 0;
}

int cmd_cpu()
{
  util_cpu_caps_get();
  return 0;
}

} // namespace

int main(int argc, char **argv)
{
  if (argc < 2)
    return 2;
  const std::string cmd = argv[1];
  if (cmd == "log")
    return cmd_log();
  if (cmd == "log-threads")
    return cmd_log_threads();
  if (cmd == "log-syslog")
    return cmd_log_syslog();
  if (cmd == "setid")
    return cmd_setid();
  if (cmd == "process-name")
    return cmd_process_name();
  if (cmd == "futex-uncontended")
    return cmd_futex_uncontended();
  if (cmd == "fence-uncontended")
    return cmd_fence_uncontended();
  if (cmd == "queue-name" && argc == 3)
    return cmd_queue_name(argv[2]);
  if (cmd == "queue-exit")
    return cmd_queue_exit();
  if (cmd == "queue-exit-producer")
    return cmd_queue_exit_producer();
  if (cmd == "env-after-exit")
    return cmd_env_after_exit();
  if (cmd == "anon-file" && argc == 6)
    return cmd_anon_file(argv[2], argv[3], argv[4], argv[5]);
  if (cmd == "cpu")
    return cmd_cpu();
  return 2;
}
