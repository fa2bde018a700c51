/*
 * Checks processor detection from two sides. The result for this machine is compared with
 * /proc/cpuinfo, sysfs and sysconf, and made-up processors are fed to the probe through a table of
 * functions. A fake_cpu holds the answers, and probe_fake stores its address in a global that the
 * fake functions read, so one fake is active at a time. The L3 test with made-up APIC ids still
 * pins the real thread, because the fake CPUID answers by the CPU it runs on. Overrides come from
 * the environment, and the dump is checked in a child process.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cpu_lists.h"
#include "subprocess.h"
#include "util/os/cpu_detect.h"

namespace {

std::string read_text(const std::string &path)
{
  // Reads to the end of the stream and not by file size, since files in /proc report a size of 0.
  // A file that cannot be opened gives an empty string, which the sysfs test uses to detect a
  // missing L3 entry.
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The fields of the first processor in /proc/cpuinfo.
std::map<std::string, std::string> cpuinfo_first()
{
  std::map<std::string, std::string> fields;
  std::istringstream in(read_text("/proc/cpuinfo"));
  std::string line;
  // An empty line ends the block of one processor, so the loop stops after the first.
  while (std::getline(in, line) && !line.empty()) {
    size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    // Cuts the blanks and tabs between the key and the colon: "cpu family", a tab and ": 6" become
    // the key "cpu family" and the value "6".
    std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
    // The value starts after the colon and one space. A line that ends at the colon has no such
    // position, and substr would throw for it, so it gets an empty value.
    std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    fields[key] = value;
  }
  return fields;
}

int count_cpuinfo_processors()
{
  std::istringstream in(read_text("/proc/cpuinfo"));
  std::string line;
  int n = 0;
  // rfind with position 0 can match at the start of the line and nowhere else, so this counts the
  // lines that begin with "processor".
  while (std::getline(in, line))
    n += line.rfind("processor", 0) == 0;
  return n;
}

std::set<int> mask_cpus(const util_cpu_mask &mask)
{
  std::set<int> cpus;
  for (int i = 0; i < UTIL_MAX_CPUS; i++) {
    // CPU i is bit i % 32 of word i / 32; CPU 37, for example, is bit 5 of word 1.
    if (mask[i / 32] & (1u << (i % 32)))
      cpus.insert(i);
  }
  return cpus;
}

// Detection of this machine agrees with what the kernel reports in /proc/cpuinfo and sysfs.
TEST(CpuDetectTest, HostAgreesWithProcCpuinfo)
{
  // Taken before and after the call because the L3 probe pins the thread to one CPU after another.
  cpu_set_t before;
  sched_getaffinity(0, sizeof(before), &before);
  const util_cpu_caps *caps = util_cpu_caps_get();
  cpu_set_t after;
  sched_getaffinity(0, sizeof(after), &after);
  EXPECT_TRUE(CPU_EQUAL(&before, &after)) << "the probe must restore the thread's CPU set";
  // A second call must return the same pointer, not a new result.
  EXPECT_EQ(util_cpu_caps_get(), caps);

  auto info = cpuinfo_first();
  std::set<std::string> flags;
  std::istringstream fl(info["flags"]);
  for (std::string f; fl >> f;)
    flags.insert(f);

  // The names are those of /proc/cpuinfo, where SSE3 is called "pni". Each flag is compared as
  // exactly 0 or 1.
  const struct {
    const char *flag;
    unsigned value;
  } features[] = {
      {"sse", caps->has_sse},           {"sse2", caps->has_sse2},           {"pni", caps->has_sse3},
      {"ssse3", caps->has_ssse3},       {"sse4_1", caps->has_sse4_1},       {"sse4_2", caps->has_sse4_2},
      {"popcnt", caps->has_popcnt},     {"avx", caps->has_avx},             {"avx2", caps->has_avx2},
      {"f16c", caps->has_f16c},         {"avx512f", caps->has_avx512f},     {"avx512dq", caps->has_avx512dq},
      {"avx512ifma", caps->has_avx512ifma}, {"avx512pf", caps->has_avx512pf}, {"avx512er", caps->has_avx512er},
      {"avx512cd", caps->has_avx512cd}, {"avx512bw", caps->has_avx512bw},   {"avx512vl", caps->has_avx512vl},
      {"avx512vbmi", caps->has_avx512vbmi}, {"clflushopt", caps->has_clflushopt},
  };
  for (const auto &f : features)
    EXPECT_EQ(f.value, flags.count(f.flag) ? 1u : 0u) << f.flag;
  // With SSE3 the DAZ flag must be 1. Without it the flag is compared with itself, so either value
  // passes.
  EXPECT_EQ(caps->has_daz, caps->has_sse3 ? 1u : caps->has_daz);
  // These features belong to other architectures, so on x86 their sum must be 0.
  EXPECT_EQ(caps->has_altivec + caps->has_vsx + caps->has_neon + caps->has_msa + caps->has_lsx + caps->has_lasx +
                caps->has_rv_fd + caps->has_rv_c + caps->has_rv_v + caps->has_rv_zba + caps->has_rv_zbb + caps->has_rv_zbs,
            0u);

  EXPECT_EQ(caps->x86_cpu_type, (uint32_t)std::stoul(info["cpu family"]));
  EXPECT_EQ(caps->cacheline, (uint32_t)std::stoul(info["cache_alignment"]));
  // nr_cpus follows the thread's CPU set, which may be smaller than the list in /proc/cpuinfo;
  // hence the equality here and the upper bound on the next line.
  EXPECT_EQ(caps->nr_cpus, CPU_COUNT(&before));
  EXPECT_LE(caps->nr_cpus, count_cpuinfo_processors());
  EXPECT_EQ(caps->nr_configured_cpus, std::max<long>(sysconf(_SC_NPROCESSORS_CONF), caps->nr_cpus));
  // Rounds up to whole 32-bit mask words: 32 CPUs give 32 bits, 33 give 64.
  EXPECT_EQ(caps->num_cpu_mask_bits, (uint32_t)(caps->nr_configured_cpus + 31) / 32 * 32);
}

TEST(CpuDetectTest, HostL3TopologyAgreesWithSysfs)
{
  const util_cpu_caps *caps = util_cpu_caps_get();
  if (caps->x86_cpu_type < 23) {
    EXPECT_EQ(caps->num_L3_caches, 1u);
    EXPECT_EQ(caps->L3_cpu_masks, nullptr);
    GTEST_SKIP() << "the L3 topology is probed on family 23 and later";
  }
  // The CPUs of each L3 cache as sysfs lists them.
  std::set<std::set<int>> sysfs_groups;
  // The probe pins a thread to each CPU in turn: those a thread may ask for, whatever the test
  // process's own affinity.
  const std::set<int> allowed = util_test::cpus_of_a_thread_asking_for_all();
  for (int cpu = 0; cpu < caps->nr_configured_cpus; cpu++) {
    // The probe cannot pin a thread to a CPU outside this set, so such CPUs are left out here and
    // out of each group below.
    if (!allowed.count(cpu))
      continue;
    std::string list = read_text("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cache/index3/shared_cpu_list");
    ASSERT_FALSE(list.empty()) << "no L3 in sysfs for cpu " << cpu;
    std::set<int> group;
    for (int c : util_test::parse_cpu_list(list))
      if (allowed.count(c))
        group.insert(c);
    // Each CPU of a cache yields the same group and the outer set keeps it once, so one entry per
    // L3 cache remains.
    sysfs_groups.insert(group);
  }
  ASSERT_NE(caps->L3_cpu_masks, nullptr);
  std::set<std::set<int>> probed_groups;
  for (uint32_t k = 0; k < caps->num_L3_caches; k++)
    probed_groups.insert(mask_cpus(caps->L3_cpu_masks[k]));
  // The count is compared as well because a set would hide a mask that the probe reported twice.
  EXPECT_EQ(caps->num_L3_caches, sysfs_groups.size());
  EXPECT_EQ(probed_groups, sysfs_groups);
}

// Register answers of a made-up processor, for the probe's seam.
struct fake_cpu {
  uint32_t max_leaf = 0;
  // The four registers are stored in the order EAX, EBX, ECX, EDX, the order in which fake_cpuid
  // returns them.
  uint32_t leaf1[4] = {};
  uint32_t leaf7[4] = {};
  uint64_t xcr0 = 0;
  uint32_t mxcsr_mask = 0;
  uint32_t max_ext_leaf = 0;
  uint32_t ext6_ecx = 0;
  uint32_t l3_eax = 0; // leaf 0x8000001D, subleaf 3
  std::vector<uint32_t> apic_ids; // by CPU the thread runs on
  long online = 1, configured = 1;
  int affinity = 1;
};

// Borrowed, not owned: the fake must live until the probe that reads it has returned.
const fake_cpu *current_fake;
// Shows whether the probe executed XGETBV. On a real processor that instruction faults unless
// OSXSAVE is set, so the "no osxsave" case expects false.
bool xgetbv_called;

void fake_cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4])
{
  const fake_cpu &f = *current_fake;
  // Leaves that are unknown or above the fake's highest leaf read as zero. The size is written out
  // because regs is a pointer here, and sizeof(regs) would give the pointer's size.
  memset(regs, 0, 4 * sizeof(uint32_t));
  if (leaf == 0) {
    regs[0] = f.max_leaf;
  } else if (leaf == 1 && f.max_leaf >= 1) {
    memcpy(regs, f.leaf1, sizeof(f.leaf1));
    // The top byte of EBX in leaf 1 is the APIC id. It is replaced by the id listed for the CPU
    // the thread is on now, so the answer changes as the probe pins itself: with ids 0 to 3 and 8
    // to 11, CPU 5 answers 9. With no list, EBX stays as given.
    int cpu = sched_getcpu();
    if (cpu >= 0 && (size_t)cpu < f.apic_ids.size())
      regs[1] = (regs[1] & 0x00ffffff) | f.apic_ids[cpu] << 24;
  } else if (leaf == 7 && subleaf == 0 && f.max_leaf >= 7) {
    memcpy(regs, f.leaf7, sizeof(f.leaf7));
  } else if (leaf == 0x80000000) {
    regs[0] = f.max_ext_leaf;
  } else if (leaf == 0x80000006 && f.max_ext_leaf >= 0x80000006) {
    regs[2] = f.ext6_ecx;
  } else if (leaf == 0x8000001D && subleaf == 3 && f.max_ext_leaf >= 0x8000001D) {
    regs[0] = f.l3_eax;
  }
}

uint64_t fake_xgetbv(uint32_t)
{
  xgetbv_called = true;
  return current_fake->xcr0;
}

uint32_t fake_mxcsr_mask(void)
{
  return current_fake->mxcsr_mask;
}

long fake_sysconf(int name)
{
  // A query for anything but the configured count gets the online count.
  return name == _SC_NPROCESSORS_CONF ? current_fake->configured : current_fake->online;
}

int fake_affinity_count(void)
{
  return current_fake->affinity;
}

const util_cpu_probe_ops fake_ops = {fake_cpuid, fake_xgetbv, fake_mxcsr_mask, fake_sysconf, fake_affinity_count};

// Runs the probe on one fake. The result is returned by value, but L3_cpu_masks may point to heap
// memory that the caller must free. caps is not cleared first, so the probe itself has to set each
// field that a test reads.
util_cpu_caps probe_fake(const fake_cpu &f)
{
  current_fake = &f;
  xgetbv_called = false;
  util_cpu_caps caps;
  util_cpu_caps_probe_with(&fake_ops, &caps);
  return caps;
}

constexpr uint32_t EDX_SSE = 1u << 25, EDX_SSE2 = 1u << 26, EDX_HTT = 1u << 28;
constexpr uint32_t ECX_SSE3 = 1u << 0, ECX_SSSE3 = 1u << 9, ECX_SSE41 = 1u << 19, ECX_SSE42 = 1u << 20,
                   ECX_POPCNT = 1u << 23, ECX_OSXSAVE = 1u << 27, ECX_AVX = 1u << 28, ECX_F16C = 1u << 29;
constexpr uint32_t ECX_ALL = ECX_SSE3 | ECX_SSSE3 | ECX_SSE41 | ECX_SSE42 | ECX_POPCNT | ECX_OSXSAVE | ECX_AVX | ECX_F16C;
// The prefix names the register and the leaf: EBX7 is EBX of leaf 7, while EDX and ECX without a
// number belong to leaf 1.
constexpr uint32_t EBX7_AVX2 = 1u << 5, EBX7_AVX512F = 1u << 16, EBX7_AVX512DQ = 1u << 17, EBX7_IFMA = 1u << 21,
                   EBX7_CLFLUSHOPT = 1u << 23, EBX7_PF = 1u << 26, EBX7_ER = 1u << 27, EBX7_CD = 1u << 28,
                   EBX7_BW = 1u << 30, EBX7_VL = 1u << 31, ECX7_VBMI = 1u << 1;

uint32_t family_eax(uint32_t family, uint32_t ext_family)
{
  // The base family sits at bit 8 and the extended family at bit 20. They are added when the base
  // is 15: (15, 8) is family 23 and (15, 10) is family 25.
  return family << 8 | ext_family << 20;
}

// A processor with every extension the probe knows, of the given family.
fake_cpu full_featured(uint32_t family, uint32_t ext_family)
{
  fake_cpu f;
  f.max_leaf = 13;
  f.leaf1[0] = family_eax(family, ext_family);
  f.leaf1[1] = 8u << 8; // CLFLUSH line of 8 quadwords
  f.leaf1[2] = ECX_ALL;
  f.leaf1[3] = EDX_SSE | EDX_SSE2;
  f.leaf7[1] = EBX7_AVX2 | EBX7_AVX512F | EBX7_AVX512DQ | EBX7_IFMA | EBX7_CLFLUSHOPT | EBX7_PF | EBX7_ER | EBX7_CD |
               EBX7_BW | EBX7_VL;
  f.leaf7[2] = ECX7_VBMI;
  // Has bits 0 to 2 and 5 to 7 set. The cases below lower it to 0x7, which loses the AVX-512
  // state, and to 0x3, which loses the AVX state too.
  f.xcr0 = 0xe7;
  f.max_ext_leaf = 0x80000008;
  // The same line size as leaf 1 gives (8 quadwords of 8 bytes), so a case has to change one of
  // the two to show which source is used.
  f.ext6_ecx = 64;
  return f;
}

// The flags as a string of names, for readable comparisons.
std::string flag_names(const util_cpu_caps &c)
{
  std::string s;
  // Puts a space before each name but the first. The order of the calls below is part of the
  // result, because the tests compare whole strings.
  auto add = [&](unsigned v, const char *n) {
    if (v)
      s += std::string(s.empty() ? "" : " ") + n;
  };
  add(c.has_sse, "sse");
  add(c.has_sse2, "sse2");
  add(c.has_sse3, "sse3");
  add(c.has_ssse3, "ssse3");
  add(c.has_sse4_1, "sse4_1");
  add(c.has_sse4_2, "sse4_2");
  add(c.has_popcnt, "popcnt");
  add(c.has_avx, "avx");
  add(c.has_avx2, "avx2");
  add(c.has_f16c, "f16c");
  add(c.has_daz, "daz");
  add(c.has_avx512f, "avx512f");
  add(c.has_avx512dq, "avx512dq");
  add(c.has_avx512ifma, "avx512ifma");
  add(c.has_avx512pf, "avx512pf");
  add(c.has_avx512er, "avx512er");
  add(c.has_avx512cd, "avx512cd");
  add(c.has_avx512bw, "avx512bw");
  add(c.has_avx512vl, "avx512vl");
  add(c.has_avx512vbmi, "avx512vbmi");
  add(c.has_clflushopt, "clflushopt");
  return s;
}

// Must keep the order in which flag_names adds the names.
const char *const all_flags = "sse sse2 sse3 ssse3 sse4_1 sse4_2 popcnt avx avx2 f16c daz avx512f avx512dq avx512ifma "
                              "avx512pf avx512er avx512cd avx512bw avx512vl avx512vbmi clflushopt";

TEST(CpuDetectTest, ProcessorsThroughTheSeam)
{
  fake_cpu none; // highest standard leaf 0, no extended leaves
  fake_cpu p4;   // family 15, SSE2 without SSE3, no leaf 7, DAZ from the FXSAVE mask
  p4.max_leaf = 2;
  p4.leaf1[0] = family_eax(15, 0);
  p4.leaf1[1] = 8u << 8;
  p4.leaf1[3] = EDX_SSE | EDX_SSE2;
  p4.mxcsr_mask = 0xffbf; // bit 6 clear
  p4.max_ext_leaf = 0x80000004;
  fake_cpu p4_daz = p4;
  // Bit 6 is set here, so DAZ is reported although the processor has no SSE3.
  p4_daz.mxcsr_mask = 0xffff;
  fake_cpu no_os_avx = full_featured(6, 0); // the system does not save the AVX state
  no_os_avx.xcr0 = 0x3;
  fake_cpu no_osxsave = full_featured(6, 0);
  // The AVX bits stay set in leaf 1, but without OSXSAVE the probe may not ask for the saved state
  // and has to drop AVX and all that builds on it.
  no_osxsave.leaf1[2] &= ~ECX_OSXSAVE;
  fake_cpu no_opmask = full_featured(6, 0); // AVX state saved, AVX-512 state not
  no_opmask.xcr0 = 0x7;
  fake_cpu old_leaf7 = full_featured(6, 0); // leaf 7 beyond the highest leaf
  // The leaf 7 registers stay filled in, but fake_cpuid answers zeros above leaf 6. AVX2, AVX-512
  // and CLFLUSHOPT disappear, while AVX, F16C and POPCNT come from leaf 1 and stay.
  old_leaf7.max_leaf = 6;
  fake_cpu ext_line = full_featured(6, 0);
  // Leaf 1 still says 64 bytes; the expected 128 shows that the extended leaf wins.
  ext_line.ext6_ecx = 128;
  fake_cpu no_line = full_featured(6, 0);
  // Takes away both sources: the CLFLUSH field is 0 and the highest extended leaf is one below
  // 0x80000006. The expected size is then the default of 32.
  no_line.leaf1[1] = 0;
  no_line.max_ext_leaf = 0x80000005;

  const struct {
    const char *what;
    const fake_cpu *cpu;
    uint32_t family;
    uint32_t cacheline;
    const char *flags;
    bool xgetbv;
  } cases[] = {
      {"no cpuid leaves", &none, 0, 32, "", false},
      {"family 15 sse2", &p4, 15, 64, "sse sse2", false},
      {"family 15 sse2 daz", &p4_daz, 15, 64, "sse sse2 daz", false},
      {"full featured", new fake_cpu(full_featured(6, 0)), 6, 64, all_flags, true},
      {"avx not saved by the system", &no_os_avx, 6, 64, "sse sse2 sse3 ssse3 sse4_1 sse4_2 popcnt daz clflushopt", true},
      {"no osxsave", &no_osxsave, 6, 64, "sse sse2 sse3 ssse3 sse4_1 sse4_2 popcnt daz clflushopt", false},
      {"no opmask state", &no_opmask, 6, 64, "sse sse2 sse3 ssse3 sse4_1 sse4_2 popcnt avx avx2 f16c daz clflushopt", true},
      {"no leaf 7", &old_leaf7, 6, 64, "sse sse2 sse3 ssse3 sse4_1 sse4_2 popcnt avx f16c daz", true},
      {"line from extended leaf", &ext_line, 6, 128, all_flags, true},
      {"no line size", &no_line, 6, 32, all_flags, true},
      {"family 0xf + 8", new fake_cpu(full_featured(15, 8)), 23, 64, all_flags, true},
  };
  for (const auto &c : cases) {
    util_cpu_caps caps = probe_fake(*c.cpu);
    EXPECT_EQ(caps.x86_cpu_type, c.family) << c.what;
    EXPECT_EQ(caps.cacheline, c.cacheline) << c.what;
    EXPECT_EQ(flag_names(caps), c.flags) << c.what;
    EXPECT_EQ(xgetbv_called, c.xgetbv) << c.what;
    // The family 23 case probes the L3 topology and may get masks that belong to this caller. For
    // a null pointer free does nothing.
    free(caps.L3_cpu_masks);
  }
  // Rows 3 and 10 hold the fakes made with new, so these indexes must change when rows are added
  // or moved above them.
  delete cases[3].cpu;
  delete cases[10].cpu;
}

TEST(CpuDetectTest, CpuCountsAndMaskBits)
{
  // A count of zero or less means no answer. nr_cpus takes the affinity count, then the online
  // count, then 1: {0, 5, 5} gives 5 and {-1, -1, -1} gives 1. The mask bits follow the configured
  // count, so 100 CPUs give 128.
  const struct {
    int affinity;
    long online, configured;
    int nr_cpus, nr_configured;
    uint32_t mask_bits;
  } cases[] = {
      {6, 6, 6, 6, 6, 32},     {33, 33, 33, 33, 33, 64},    {32, 32, 32, 32, 32, 32},
      {4, 8, 8, 4, 8, 32},     // the affinity set wins for nr_cpus
      {-1, 12, 16, 12, 16, 32}, // no affinity answer: online CPUs
      {0, 5, 5, 5, 5, 32},     {-1, -1, -1, 1, 1, 32},      {-1, 0, 0, 1, 1, 32},
      {8, 8, 4, 8, 8, 32},     // never fewer configured than usable
      {1, 1, 100, 1, 100, 128},
  };
  for (const auto &c : cases) {
    fake_cpu f = full_featured(6, 0);
    f.affinity = c.affinity;
    f.online = c.online;
    f.configured = c.configured;
    util_cpu_caps caps = probe_fake(f);
    EXPECT_EQ(caps.nr_cpus, c.nr_cpus) << c.affinity << " " << c.online << " " << c.configured;
    EXPECT_EQ(caps.nr_configured_cpus, c.nr_configured) << c.affinity << " " << c.online << " " << c.configured;
    EXPECT_EQ(caps.num_cpu_mask_bits, c.mask_bits) << c.affinity << " " << c.online << " " << c.configured;
    EXPECT_EQ(caps.num_L3_caches, 1u); // family 6: not probed
    EXPECT_EQ(caps.L3_cpu_masks, nullptr);
  }
}

// A family-25 processor with 8 CPUs in two L3 complexes of 4 (APIC ids 0 to 7, 4 CPUs sharing
// each L3). The probe pins itself to each CPU in turn; the seam answers with that CPU's APIC id.
TEST(CpuDetectTest, L3ComplexesOfALaterProcessor)
{
  // The APIC ids are made up, but the pinning is real, so CPUs 0 to 7 must exist and be open to
  // this thread.
  const std::set<int> allowed = util_test::cpus_of_a_thread_asking_for_all();
  for (int i = 0; i < 8; i++) {
    if (!allowed.count(i))
      GTEST_SKIP() << "needs CPUs 0 to 7";
  }
  // The groups hold CPU numbers, not APIC ids. In the last case CPUs 4 to 7 have ids 8 to 11, and
  // with 8 ids to a cache 8 / 8 = 1 puts them in the second one.
  const struct {
    uint32_t sharing_minus_one;
    std::vector<uint32_t> apic_ids;
    std::vector<std::set<int>> groups;
  } cases[] = {
      {3, {0, 1, 2, 3, 4, 5, 6, 7}, {{0, 1, 2, 3}, {4, 5, 6, 7}}},
      {7, {0, 1, 2, 3, 4, 5, 6, 7}, {{0, 1, 2, 3, 4, 5, 6, 7}}},
      {1, {0, 1, 2, 3, 4, 5, 6, 7}, {{0, 1}, {2, 3}, {4, 5}, {6, 7}}},
      // Two packages of 8 logical CPUs each (APIC ids 0-3 and 8-11), one L3 per package.
      {7, {0, 1, 2, 3, 8, 9, 10, 11}, {{0, 1, 2, 3}, {4, 5, 6, 7}}},
  };
  for (const auto &c : cases) {
    fake_cpu f = full_featured(15, 10); // family 25
    f.leaf1[1] |= 8u << 16;             // 8 logical processors per package
    // The HTT bit marks the count of logical processors in EBX as valid.
    f.leaf1[3] |= EDX_HTT;
    // Must reach 0x8000001D, or fake_cpuid answers zeros for the L3 leaf.
    f.max_ext_leaf = 0x8000001F;
    // The cache level, 3, goes in at bit 5 and the number of sharing CPUs minus one at bit 14, so
    // 3 there means 4 CPUs per L3.
    f.l3_eax = 3u << 5 | c.sharing_minus_one << 14;
    f.apic_ids = c.apic_ids;
    f.affinity = f.online = f.configured = 8;
    cpu_set_t before;
    sched_getaffinity(0, sizeof(before), &before);
    util_cpu_caps caps = probe_fake(f);
    cpu_set_t after;
    sched_getaffinity(0, sizeof(after), &after);
    EXPECT_TRUE(CPU_EQUAL(&before, &after));

    EXPECT_EQ(caps.x86_cpu_type, 25u);
    // Stops the test on a wrong count, because the loop below uses k as an index into c.groups.
    ASSERT_EQ(caps.num_L3_caches, c.groups.size());
    ASSERT_NE(caps.L3_cpu_masks, nullptr);
    std::set<int> covered;
    for (uint32_t k = 0; k < caps.num_L3_caches; k++) {
      // Order matters here, unlike in the sysfs comparison: mask k must be group k, and the groups
      // are listed by their lowest CPU.
      EXPECT_EQ(mask_cpus(caps.L3_cpu_masks[k]), c.groups[k]) << "L3 " << k;
      for (int cpu : mask_cpus(caps.L3_cpu_masks[k]))
        covered.insert(cpu);
    }
    EXPECT_EQ(covered, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    free(caps.L3_cpu_masks);
  }
}

// When the thread cannot be pinned to any CPU (here: masks of no bits), no L3 cache is known;
// without probing there is one, with no masks.
TEST(CpuDetectTest, L3TopologyWithoutProbingOrPinning)
{
  fake_cpu f = full_featured(15, 10);
  f.max_ext_leaf = 0x8000001F;
  f.l3_eax = 3u << 5;
  // Set by hand because this test calls the topology step directly and not through probe_fake.
  current_fake = &f;
  util_cpu_caps caps = {};
  caps.nr_cpus = caps.nr_configured_cpus = 4;
  caps.num_cpu_mask_bits = 0;
  util_cpu_l3_topology(&fake_ops, &caps, true);
  EXPECT_EQ(caps.num_L3_caches, 0u);
  EXPECT_EQ(caps.L3_cpu_masks, nullptr);

  // Masks now have room for bits, so the false argument alone keeps the probe from running. The
  // count was 0 after the first call, so the 1 must come from this one.
  caps.num_cpu_mask_bits = 32;
  util_cpu_l3_topology(&fake_ops, &caps, false);
  EXPECT_EQ(caps.num_L3_caches, 1u);
  EXPECT_EQ(caps.L3_cpu_masks, nullptr);
}

// QUENDIL_OVERRIDE_CPU_CAPS keeps the levels up to the one it names; QUENDIL_NOSSE clears SSE and
// everything that needs it.
TEST(CpuDetectTest, Overrides)
{
  // POPCNT, DAZ and CLFLUSHOPT survive each level. Levels can cover more than their name: "sse4.1"
  // keeps SSE4.2, and "avx" keeps AVX2 and F16C but drops AVX-512. Names are case-sensitive, so
  // "SSE2" changes nothing, and neither does an empty value.
  const struct {
    const char *nosse;
    const char *level;
    const char *flags;
  } cases[] = {
      {nullptr, "sse2", "sse sse2 popcnt daz clflushopt"},
      {"1", nullptr, "popcnt daz clflushopt"},
      {"true", nullptr, "popcnt daz clflushopt"},
      {"0", nullptr, all_flags},
      {nullptr, "nosse", "popcnt daz clflushopt"},
      {nullptr, "sse", "sse popcnt daz clflushopt"},
      {nullptr, "sse3", "sse sse2 sse3 popcnt daz clflushopt"},
      {nullptr, "ssse3", "sse sse2 sse3 ssse3 popcnt daz clflushopt"},
      {nullptr, "sse4.1", "sse sse2 sse3 ssse3 sse4_1 sse4_2 popcnt daz clflushopt"},
      {nullptr, "avx", "sse sse2 sse3 ssse3 sse4_1 sse4_2 popcnt avx avx2 f16c daz clflushopt"},
      {nullptr, "avx2", all_flags},
      {nullptr, "SSE2", all_flags},
      {nullptr, "", all_flags},
  };
  const fake_cpu f = full_featured(6, 0);
  for (const auto &c : cases) {
    // Each row sets or removes both variables, so nothing carries over from the row before.
    if (c.nosse)
      setenv("QUENDIL_NOSSE", c.nosse, 1);
    else
      unsetenv("QUENDIL_NOSSE");
    if (c.level)
      setenv("QUENDIL_OVERRIDE_CPU_CAPS", c.level, 1);
    else
      unsetenv("QUENDIL_OVERRIDE_CPU_CAPS");
    util_cpu_caps caps = probe_fake(f);
    EXPECT_EQ(flag_names(caps), c.flags) << (c.nosse ? c.nosse : "-") << " " << (c.level ? c.level : "-");
  }
  // The environment is shared by the whole process, and later probes would pick up the last row.
  unsetenv("QUENDIL_NOSSE");
  unsetenv("QUENDIL_OVERRIDE_CPU_CAPS");
}

// QUENDIL_DUMP_CPU prints every field to standard output, and the L3 mapping to standard error.
TEST(CpuDetectTest, DumpOfThisMachine)
{
  const util_cpu_caps *caps = util_cpu_caps_get();
  // A child process gets the variable at its start and has its output captured. It inherits this
  // process's CPU set, so its values can be compared with the ones detected here.
  auto r = util_test::run_process({ZORN_UTIL_PROBE, "cpu"}, util_test::process_options().set("QUENDIL_DUMP_CPU", "1"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected;
  // Builds the expected text line by line. The order of the calls is the order of the dump, which
  // differs from flag_names: has_popcnt comes after has_f16c here.
  auto line = [&](const char *name, unsigned v) {
    expected += std::string("util_cpu_caps.") + name + " = " + std::to_string(v) + "\n";
  };
  line("nr_cpus", (unsigned)caps->nr_cpus);
  line("x86_cpu_type", caps->x86_cpu_type);
  line("cacheline", caps->cacheline);
  line("has_sse", caps->has_sse);
  line("has_sse2", caps->has_sse2);
  line("has_sse3", caps->has_sse3);
  line("has_ssse3", caps->has_ssse3);
  line("has_sse4_1", caps->has_sse4_1);
  line("has_sse4_2", caps->has_sse4_2);
  line("has_avx", caps->has_avx);
  line("has_avx2", caps->has_avx2);
  line("has_f16c", caps->has_f16c);
  line("has_popcnt", caps->has_popcnt);
  for (const char *zero : {"has_altivec", "has_vsx", "has_neon", "has_msa"})
    line(zero, 0);
  line("has_daz", caps->has_daz);
  for (const char *zero : {"has_lsx", "has_lasx", "has_rv_fd", "has_rv_c", "has_rv_v", "has_rv_zba", "has_rv_zbb",
                           "has_rv_zbs"})
    line(zero, 0);
  line("has_avx512f", caps->has_avx512f);
  line("has_avx512dq", caps->has_avx512dq);
  line("has_avx512ifma", caps->has_avx512ifma);
  line("has_avx512pf", caps->has_avx512pf);
  line("has_avx512er", caps->has_avx512er);
  line("has_avx512cd", caps->has_avx512cd);
  line("has_avx512bw", caps->has_avx512bw);
  line("has_avx512vl", caps->has_avx512vl);
  line("has_avx512vbmi", caps->has_avx512vbmi);
  line("has_clflushopt", caps->has_clflushopt);
  line("num_L3_caches", caps->num_L3_caches);
  line("num_cpu_mask_bits", caps->num_cpu_mask_bits);
  EXPECT_EQ(r.out, expected);

  // Earlier families have no masks to print, so standard error must stay empty for them.
  if (caps->x86_cpu_type >= 23) {
    std::string l3 = "CPU <-> L3 cache mapping:\n";
    char word[16];
    for (uint32_t k = 0; k < caps->num_L3_caches; k++) {
      l3 += "  - L3 " + std::to_string(k) + " mask = ";
      // Prints the highest word first, so the line reads as one large number: with 40 CPUs, 39 /
      // 32 = 1 gives word 1 and then word 0.
      for (int w = (caps->nr_configured_cpus - 1) / 32; w >= 0; w--) {
        snprintf(word, sizeof(word), "%08x ", caps->L3_cpu_masks[k][w]);
        l3 += word;
      }
      l3 += "\n";
    }
    EXPECT_EQ(r.err, l3);
  } else {
    EXPECT_EQ(r.err, "");
  }

  // Without the variable nothing is printed.
  r = util_test::run_process({ZORN_UTIL_PROBE, "cpu"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

} // namespace
