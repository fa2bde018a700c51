/*
 * Queries the processor and the system through a table of function pointers and reduces the
 * answers to one record. CPU counts come first because the L3 step needs them; CPUID leaves then
 * set the flags, debug options clear some, and a cascade drops what builds on those. The L3 step
 * moves the calling thread from CPU to CPU and groups them by the cache each reports. The
 * process-wide record is built under a once-flag and published by an atomic flag.
 */
#include "util/os/cpu_detect.h"
#include "util/os/exit_handler.h"

#include <cpuid.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "util/config/debug_options.h"
#include "util/threads/threads.h"

namespace {

enum { EAX, EBX, ECX, EDX };

bool bit(uint32_t value, unsigned n)
{
  return (value >> n) & 1;
}

void host_cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4])
{
  __cpuid_count(leaf, subleaf, regs[EAX], regs[EBX], regs[ECX], regs[EDX]);
}

uint64_t host_xgetbv(uint32_t xcr)
{
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(xcr));
  return (uint64_t)hi << 32 | lo;
}

uint32_t host_mxcsr_mask(void)
{
  // FXSAVE needs a 512-byte area aligned to 16 bytes; the MXCSR mask is the 32-bit word at byte
  // 28.
  alignas(16) uint8_t area[512] = {};
  __asm__ volatile("fxsave %0" : "=m"(area));
  uint32_t mask;
  memcpy(&mask, area + 28, sizeof(mask));
  return mask;
}

long host_sysconf(int name)
{
  return sysconf(name);
}

int host_affinity_count(void)
{
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) != 0)
    return -1;
  return CPU_COUNT(&set);
}

bool dump_enabled(void)
{
  return util_parse_bool_text(util_debug_option_string_cached("QUENDIL_DUMP_CPU", nullptr), false);
}

void count_cpus(const util_cpu_probe_ops *ops, util_cpu_caps *caps)
{
  long nr_cpus = ops->affinity_count();
  if (nr_cpus <= 0) {
    nr_cpus = ops->sysconf(_SC_NPROCESSORS_ONLN);
    if (nr_cpus < 1)
      nr_cpus = 1;
  }
  long configured = ops->sysconf(_SC_NPROCESSORS_CONF);
  if (configured == -1)
    configured = 1;
  // Keeps nr_cpus <= nr_configured_cpus even when the system reports fewer configured CPUs than
  // usable ones.
  configured = std::max(configured, nr_cpus);
  // The masks hold at most UTIL_MAX_CPUS CPUs.
  nr_cpus = std::min<long>(nr_cpus, UTIL_MAX_CPUS);
  configured = std::min<long>(configured, UTIL_MAX_CPUS);
  caps->nr_cpus = (int16_t)nr_cpus;
  caps->nr_configured_cpus = (int16_t)configured;
  // Whole 32-bit words: 12 CPUs give 32 bits, 33 give 64.
  caps->num_cpu_mask_bits = (uint32_t)(configured + 31) / 32 * 32;
  caps->cacheline = 32;
}

void probe_standard_leaves(const util_cpu_probe_ops *ops, util_cpu_caps *caps, uint32_t max_leaf)
{
  uint32_t r[4];
  ops->cpuid(1, 0, r);
  // The extended family counts only when the base field is 15: 15 plus an extended 8 gives 23, the
  // lowest family whose L3 topology is probed.
  uint32_t family = (r[EAX] >> 8) & 0xf;
  if (family == 0xf)
    family += (r[EAX] >> 20) & 0xff;
  caps->x86_cpu_type = family;
  caps->has_sse = bit(r[EDX], 25);
  caps->has_sse2 = bit(r[EDX], 26);
  caps->has_sse3 = bit(r[ECX], 0);
  caps->has_ssse3 = bit(r[ECX], 9);
  caps->has_sse4_1 = bit(r[ECX], 19);
  caps->has_sse4_2 = bit(r[ECX], 20);
  caps->has_popcnt = bit(r[ECX], 23);
  // XGETBV faults unless OSXSAVE (bit 27) is set. AVX also needs XCR0 bits 1 and 2, by which the
  // system enables the XMM and YMM state.
  const uint64_t xcr0 = bit(r[ECX], 27) ? ops->xgetbv(0) : 0;
  const bool avx = bit(r[ECX], 27) && bit(r[ECX], 28) && (xcr0 & 0x6) == 0x6;
  caps->has_avx = avx;
  if (avx)
    caps->has_f16c = bit(r[ECX], 29);
  // SSE3 is taken to imply denormals-are-zero; with SSE2 alone, bit 6 of the MXCSR mask decides.
  if (caps->has_sse3)
    caps->has_daz = 1;
  else if (caps->has_sse2)
    caps->has_daz = bit(ops->mxcsr_mask(), 6);
  // In units of 8 bytes: 8 means a 64-byte line. Zero keeps the default set by count_cpus.
  const uint32_t clflush_size = (r[EBX] >> 8) & 0xff;
  if (clflush_size)
    caps->cacheline = clflush_size * 8;

  if (max_leaf < 7)
    return;
  ops->cpuid(7, 0, r);
  // Read before the AVX test because CLFLUSHOPT does not depend on AVX.
  caps->has_clflushopt = bit(r[EBX], 23);
  if (!avx)
    return;
  caps->has_avx2 = bit(r[EBX], 5);
  if (xcr0 & 0xe0) {
    caps->has_avx512f = bit(r[EBX], 16);
    caps->has_avx512dq = bit(r[EBX], 17);
    caps->has_avx512ifma = bit(r[EBX], 21);
    caps->has_avx512pf = bit(r[EBX], 26);
    caps->has_avx512er = bit(r[EBX], 27);
    caps->has_avx512cd = bit(r[EBX], 28);
    caps->has_avx512bw = bit(r[EBX], 30);
    caps->has_avx512vl = bit(r[EBX], 31);
    caps->has_avx512vbmi = bit(r[ECX], 1);
  }
}

void probe_extended_leaves(const util_cpu_probe_ops *ops, util_cpu_caps *caps)
{
  uint32_t r[4];
  ops->cpuid(0x80000000, 0, r);
  if (r[EAX] < 0x80000006)
    return;
  ops->cpuid(0x80000006, 0, r);
  // Already in bytes; a nonzero size replaces the one from leaf 1.
  if (r[ECX] & 0xff)
    caps->cacheline = r[ECX] & 0xff;
}

void apply_overrides(util_cpu_caps *caps)
{
  if (util_debug_option_bool("QUENDIL_NOSSE", false))
    caps->has_sse = 0;
  // One flag is cleared here and cascade removes what builds on it: "sse2" clears SSE3, after
  // which SSSE3, SSE4.1, SSE4.2 and AVX fall too. An unknown level changes nothing.
  if (const char *level = util_debug_option_string("QUENDIL_OVERRIDE_CPU_CAPS", nullptr)) {
    if (strcmp(level, "nosse") == 0)
      caps->has_sse = 0;
    else if (strcmp(level, "sse") == 0)
      caps->has_sse2 = 0;
    else if (strcmp(level, "sse2") == 0)
      caps->has_sse3 = 0;
    else if (strcmp(level, "sse3") == 0)
      caps->has_ssse3 = 0;
    else if (strcmp(level, "ssse3") == 0)
      caps->has_sse4_1 = 0;
    else if (strcmp(level, "sse4.1") == 0)
      caps->has_avx = 0;
    else if (strcmp(level, "avx") == 0)
      caps->has_avx512f = 0;
  }
}

// A missing level takes every level above it along.
void cascade(util_cpu_caps *caps)
{
  // Tested from the lowest level up, so a single pass carries a cleared flag to the top.
  if (!caps->has_sse)
    caps->has_sse2 = 0;
  if (!caps->has_sse2)
    caps->has_sse3 = 0;
  if (!caps->has_sse3)
    caps->has_ssse3 = 0;
  if (!caps->has_ssse3)
    caps->has_sse4_1 = 0;
  if (!caps->has_sse4_1) {
    caps->has_sse4_2 = 0;
    caps->has_avx = 0;
  }
  if (!caps->has_avx) {
    caps->has_avx2 = 0;
    caps->has_f16c = 0;
    caps->has_avx512f = 0;
  }
  if (!caps->has_avx512f) {
    caps->has_avx512dq = 0;
    caps->has_avx512ifma = 0;
    caps->has_avx512pf = 0;
    caps->has_avx512er = 0;
    caps->has_avx512cd = 0;
    caps->has_avx512bw = 0;
    caps->has_avx512vl = 0;
    caps->has_avx512vbmi = 0;
  }
}

void dump_caps(const util_cpu_caps *caps)
{
#define DUMP(field) printf("util_cpu_caps." #field " = %u\n", (unsigned)caps->field)
  DUMP(nr_cpus);
  DUMP(x86_cpu_type);
  DUMP(cacheline);
  DUMP(has_sse);
  DUMP(has_sse2);
  DUMP(has_sse3);
  DUMP(has_ssse3);
  DUMP(has_sse4_1);
  DUMP(has_sse4_2);
  DUMP(has_avx);
  DUMP(has_avx2);
  DUMP(has_f16c);
  DUMP(has_popcnt);
  DUMP(has_altivec);
  DUMP(has_vsx);
  DUMP(has_neon);
  DUMP(has_msa);
  DUMP(has_daz);
  DUMP(has_lsx);
  DUMP(has_lasx);
  DUMP(has_rv_fd);
  DUMP(has_rv_c);
  DUMP(has_rv_v);
  DUMP(has_rv_zba);
  DUMP(has_rv_zbb);
  DUMP(has_rv_zbs);
  DUMP(has_avx512f);
  DUMP(has_avx512dq);
  DUMP(has_avx512ifma);
  DUMP(has_avx512pf);
  DUMP(has_avx512er);
  DUMP(has_avx512cd);
  DUMP(has_avx512bw);
  DUMP(has_avx512vl);
  DUMP(has_avx512vbmi);
  DUMP(has_clflushopt);
  DUMP(num_L3_caches);
  DUMP(num_cpu_mask_bits);
#undef DUMP
}

// The L3 identifier of the CPU the calling thread runs on, or 0 when it reports no L3 cache.
uint32_t current_l3_id(const util_cpu_probe_ops *ops)
{
  uint32_t r1[4], r[4];
  ops->cpuid(1, 0, r1);
  uint32_t threads = 1;
  const uint32_t logical = (r1[EBX] >> 16) & 0xff;
  // Rounding up to a power of two lets the APIC id split into bit fields: 12 logical CPUs give 16,
  // so the low 4 bits number the CPU within its package.
  if (bit(r1[EDX], 28) && (r1[EBX] >> 17) & 0x7f) {
    threads = 1;
    while (threads < logical)
      threads <<= 1;
  }
  ops->cpuid(0x8000001D, 3, r);
  if (((r[EAX] >> 5) & 7) != 3)
    return 0;
  const uint32_t apic_id = r1[EBX] >> 24;
  const uint32_t package = apic_id >> __builtin_ctz(threads);
  uint32_t low = apic_id & (threads - 1);
  // The number of sharing CPUs minus one; its bit length is the shift that drops the CPU's place
  // within the cache. Zero is skipped because __builtin_clz(0) is undefined.
  const uint32_t sharing = (r[EAX] >> 14) & 0xfff;
  if (sharing)
    low >>= 31 - __builtin_clz(sharing) + 1;
  // The low bit keeps a real cache from getting id 0. With 32 logical CPUs, APIC id 37 and sharing
  // 7, package is 1 and low is 5 >> 3 = 0, giving 0x10001.
  return package << 16 | low << 1 | 1;
}

void dump_l3_masks(const util_cpu_caps *caps)
{
  fprintf(stderr, "CPU <-> L3 cache mapping:\n");
  const int last_word = (caps->nr_configured_cpus - 1) / 32;
  for (uint32_t k = 0; k < caps->num_L3_caches; k++) {
    fprintf(stderr, "  - L3 %u mask = ", k);
    for (int w = last_word; w >= 0; w--)
      fprintf(stderr, "%08x ", caps->L3_cpu_masks[k][w]);
    fprintf(stderr, "\n");
  }
}

util_cpu_caps detected_caps;
bool caps_detected;
once_flag probe_once = ONCE_FLAG_INIT;

} // namespace

const util_cpu_probe_ops util_cpu_probe_host_ops = {
    host_cpuid, host_xgetbv, host_mxcsr_mask, host_sysconf, host_affinity_count,
};

// Needs the CPU counts and mask size already in caps. Without a probe the result is one cache and
// null masks; if no CPU can be pinned, it is zero caches and null masks.
void util_cpu_l3_topology(const util_cpu_probe_ops *ops, util_cpu_caps *caps, bool probe)
{
  caps->num_L3_caches = 1;
  caps->L3_cpu_masks = nullptr;
  if (!probe)
    return;

  util_cpu_mask saved = {};
  bool pinned_any = false;
  uint32_t *ids = nullptr;
  util_cpu_mask *masks = nullptr;
  uint32_t count = 0;
  for (int i = 0; i < caps->nr_configured_cpus && i < UTIL_MAX_CPUS; i++) {
    util_cpu_mask only = {};
    only[i / 32] = 1u << (i % 32);
    // CPUID answers for the CPU it runs on, hence the pinning. The old affinity is saved only by
    // the first successful pin, since a later one would save the previous single-CPU mask. A CPU
    // that cannot be pinned ends up in no mask.
    if (!util_thread_set_affinity(thrd_current(), only, pinned_any ? nullptr : saved, caps->num_cpu_mask_bits))
      continue;
    pinned_any = true;

    const uint32_t id = current_l3_id(ops);
    uint32_t k = 0;
    while (k < count && ids[k] != id)
      k++;
    if (k == count) {
      // Each grown pointer is stored at once because realloc has released the old block. If either
      // call fails, count stays unchanged and the groups found so far are kept.
      auto *grown_ids = static_cast<uint32_t *>(realloc(ids, (count + 1) * sizeof(uint32_t)));
      if (grown_ids)
        ids = grown_ids;
      auto *grown_masks = static_cast<util_cpu_mask *>(realloc(masks, (count + 1) * sizeof(util_cpu_mask)));
      if (grown_masks)
        masks = grown_masks;
      if (!grown_ids || !grown_masks)
        break;
      ids[count] = id;
      memset(masks[count], 0, sizeof(util_cpu_mask));
      count++;
    }
    masks[k][i / 32] |= 1u << (i % 32);
  }
  free(ids);

  caps->num_L3_caches = count;
  caps->L3_cpu_masks = count ? masks : nullptr;
  // masks can be allocated with no group recorded, when only the ids allocation failed.
  if (!count)
    free(masks);
  const bool dump = dump_enabled();
  if (pinned_any) {
    if (dump)
      dump_l3_masks(caps);
    util_thread_set_affinity(thrd_current(), saved, nullptr, caps->num_cpu_mask_bits);
  } else if (dump) {
    fprintf(stderr, "Cannot set thread affinity for any thread.\n");
  }
}

void util_cpu_caps_probe_with(const util_cpu_probe_ops *ops, util_cpu_caps *caps)
{
  memset(caps, 0, sizeof(*caps));
  count_cpus(ops, caps);

  uint32_t r[4];
  ops->cpuid(0, 0, r);
  const uint32_t max_leaf = r[EAX];
  if (max_leaf > 0)
    probe_standard_leaves(ops, caps, max_leaf);
  probe_extended_leaves(ops, caps);
  apply_overrides(caps);
  cascade(caps);
  util_cpu_l3_topology(ops, caps, caps->x86_cpu_type >= 23);
  if (dump_enabled())
    dump_caps(caps);
}

// The L3 masks of the process's record live until the process ends or the library goes.
static void util_cpu_caps_release(void)
{
  free(detected_caps.L3_cpu_masks);
  detected_caps.L3_cpu_masks = nullptr;
  detected_caps.num_L3_caches = 0;
}

void util_cpu_caps_probe(void)
{
  util_cpu_caps caps;
  util_cpu_caps_probe_with(&util_cpu_probe_host_ops, &caps);
  detected_caps = caps;
  if (caps.L3_cpu_masks)
    util_exit_handler_add(util_cpu_caps_release);
  __atomic_store_n(&caps_detected, true, __ATOMIC_RELEASE);
}

const util_cpu_caps *util_cpu_caps_get(void)
{
  // Pairs with the release store in util_cpu_caps_probe: a thread that sees the flag set also sees
  // the complete record.
  if (!__atomic_load_n(&caps_detected, __ATOMIC_ACQUIRE))
    call_once(&probe_once, util_cpu_caps_probe);
  return &detected_caps;
}
