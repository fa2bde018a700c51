// CPU sets as the kernel lists them, and the CPUs a thread is given when it asks for every one.
#pragma once

#include <sched.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace util_test {

// "0-3,8" -> {0, 1, 2, 3, 8}, as in sysfs and in /proc's Cpus_allowed_list.
inline std::set<int> parse_cpu_list(const std::string &list)
{
  std::set<int> cpus;
  std::istringstream in(list);
  std::string range;
  while (std::getline(in, range, ',')) {
    size_t dash = range.find('-');
    int first = std::stoi(range.substr(0, dash));
    int last = dash == std::string::npos ? first : std::stoi(range.substr(dash + 1));
    for (int i = first; i <= last; i++)
      cpus.insert(i);
  }
  return cpus;
}

// The CPUs a thread runs on after asking for all of them: the whole machine, or what a cpuset
// leaves it. This is wider than the test process's own affinity when the tests were started
// pinned (taskset), since a thread may widen its own set.
inline std::set<int> cpus_of_a_thread_asking_for_all()
{
  std::set<int> cpus;
  std::thread([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < CPU_SETSIZE; i++)
      CPU_SET(i, &set);
    sched_setaffinity(0, sizeof(set), &set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
      return;
    for (int i = 0; i < CPU_SETSIZE; i++) {
      if (CPU_ISSET(i, &set))
        cpus.insert(i);
    }
  }).join();
  return cpus;
}

} // namespace util_test
