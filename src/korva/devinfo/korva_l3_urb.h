// L3 cache partitioning, the URB size it yields, the split of the URB among the vertex-pipeline
// stages, and the shared-local-memory size encoding. Pure computation on the device
// description; nothing here allocates or talks to the kernel.
#pragma once

#include <cstdint>

struct korva_device_info;

// L3 partitions, in index order.
enum korva_l3_partition : int {
  KORVA_L3P_SLM = 0, // shared local memory
  KORVA_L3P_URB = 1,
  KORVA_L3P_ALL = 2,
  KORVA_L3P_DC = 3,
  KORVA_L3P_RO = 4,
  KORVA_L3P_IS = 5,
  KORVA_L3P_C = 6,
  KORVA_L3P_T = 7,
  KORVA_L3P_NINTH = 8, // used by the generation-12 tables only
  KORVA_NUM_L3P = 9,
};

// Way counts of one valid partitioning.
struct korva_l3_config {
  unsigned n[KORVA_NUM_L3P];
};

// What a workload wants of each partition; normalised so that the weights sum to 1.
struct korva_l3_weights {
  float w[KORVA_NUM_L3P];
};

// Per-stage URB allocation. Slots 0 to 3 are the vertex, hull, domain and geometry stages; the
// computation clears entries and starts of slots 6 and 7 and leaves slots 4 and 5 alone.
struct korva_urb_layout {
  uint32_t entry_size[8]; // input: entry size in 64-byte units, at least 1 for slots 0 to 3
  uint32_t entries[8];    // output: entry count
  uint32_t start[8];      // output: start in 8 KiB chunks
  uint32_t per_poly_deref; // output: per-polygon deref block (generation 12 and later)
};

korva_l3_weights korva_l3_default_weights(const korva_device_info *devinfo, bool want_dc, bool want_slm);

// The first configuration of the generation's list, or null when the list is empty.
const korva_l3_config *korva_l3_default_config(const korva_device_info *devinfo);

// The configuration of the generation's list closest to the weights (the earlier one on equal
// distances), skipping those that lack a partition the weights ask for; null when none is left.
const korva_l3_config *korva_l3_choose_config(const korva_device_info *devinfo, const korva_l3_weights *weights);

// URB size in KiB of a configuration (per slice from generation 8 on); urb.size without one.
int korva_l3_config_urb_size(const korva_device_info *devinfo, const korva_l3_config *cfg);

// Prints "SLM=.. URB=.. ALL=.. DC=.. RO=.. IS=.. C=.. T=..\n" to standard error.
void korva_l3_config_dump(const korva_l3_config *cfg);

// Splits the URB of the configuration among the active stages. *constrained tells whether the
// stages could not all get their maximum entry counts.
void korva_compute_urb_layout(const korva_device_info *devinfo, const korva_l3_config *cfg, bool tess_present,
                              bool gs_present, korva_urb_layout *layout, bool *constrained);

// Hardware encoding of a shared-local-memory size in bytes for the generation.
uint32_t korva_slm_size_encode(int gen, uint32_t size);
