// Detection of the host processor: CPU counts, family, cache line, instruction-set extensions and
// which CPUs share an L3 cache.
#pragma once

#include <stdint.h>

#include "util/threads/thread_helpers.h"

// One CPU set of UTIL_MAX_CPUS bits, 32 CPUs per word, lowest bit first.
typedef uint32_t util_cpu_mask[UTIL_MAX_CPUS / 32];

struct util_cpu_caps {
  int16_t nr_cpus;            // CPUs this process may run on
  int16_t nr_configured_cpus; // max(configured CPUs, nr_cpus)
  uint32_t x86_cpu_type;      // processor family
  uint32_t cacheline;         // bytes; 32 unless detected

  unsigned has_sse : 1;
  unsigned has_sse2 : 1;
  unsigned has_sse3 : 1;
  unsigned has_ssse3 : 1;
  unsigned has_sse4_1 : 1;
  unsigned has_sse4_2 : 1;
  unsigned has_popcnt : 1;
  unsigned has_avx : 1;
  unsigned has_avx2 : 1;
  unsigned has_f16c : 1;
  unsigned has_altivec : 1;
  unsigned has_vsx : 1;
  unsigned has_daz : 1;
  unsigned has_neon : 1;
  unsigned has_msa : 1;
  unsigned has_lsx : 1;
  unsigned has_lasx : 1;
  unsigned has_avx512f : 1;
  unsigned has_avx512dq : 1;
  unsigned has_avx512ifma : 1;
  unsigned has_avx512pf : 1;
  unsigned has_avx512er : 1;
  unsigned has_avx512cd : 1;
  unsigned has_avx512bw : 1;
  unsigned has_avx512vl : 1;
  unsigned has_avx512vbmi : 1;
  unsigned has_clflushopt : 1;
  unsigned has_rv_fd : 1;
  unsigned has_rv_c : 1;
  unsigned has_rv_v : 1;
  unsigned has_rv_zba : 1;
  unsigned has_rv_zbb : 1;
  unsigned has_rv_zbs : 1;

  uint32_t num_L3_caches;
  uint32_t num_cpu_mask_bits;  // nr_configured_cpus rounded up to a multiple of 32
  util_cpu_mask *L3_cpu_masks; // num_L3_caches masks, or null when not probed
};

// What the probe asks of the processor and the system; tests substitute the answers of other
// machines.
struct util_cpu_probe_ops {
  void (*cpuid)(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]); // eax, ebx, ecx, edx
  uint64_t (*xgetbv)(uint32_t xcr);
  uint32_t (*mxcsr_mask)(void); // as FXSAVE stores it
  long (*sysconf)(int name);    // _SC_NPROCESSORS_ONLN and _SC_NPROCESSORS_CONF
  int (*affinity_count)(void);  // CPUs in the process's affinity set, or -1
};

// The operations of this machine.
extern const util_cpu_probe_ops util_cpu_probe_host_ops;

// Fills caps from the answers of ops (steps of the probe, without publishing). The L3 masks are
// heap memory owned by caps.
void util_cpu_caps_probe_with(const util_cpu_probe_ops *ops, util_cpu_caps *caps);
// Fills the L3 fields of caps; probes the topology (pinning the calling thread to every CPU in
// turn) only when probe is set.
void util_cpu_l3_topology(const util_cpu_probe_ops *ops, util_cpu_caps *caps, bool probe);

// The once-function that detects this machine and publishes the result.
void util_cpu_caps_probe(void);
// The detected caps of this machine, detecting them first when needed.
const util_cpu_caps *util_cpu_caps_get(void);
