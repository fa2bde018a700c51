// The description of one GPU: what it is (generation, platform, tier), its topology, thread
// and URB limits, timestamp frequency, memory and the kernel driver that owns it.
//
// The record is plain data of exactly 800 bytes with the same layout in every build (64-bit
// fields are 8-byte aligned on 32-bit x86 too), zero-filled before use and copied by value.
// It is first filled from the PCI-id table (korva_device_info_from_pci_id), then completed by
// the kernel back-ends.
#pragma once

#include <cstddef>
#include <cstdint>

// Platform numbers. Code tests them as ranges, so the numbering is fixed: 1 to 5 are the
// versions 3.0, 4.0, 5.0, 4.5 and 6.0, 6 to 10 the platforms this driver runs on, 11 to 37 later
// platforms (11 to 15 version 9.0, 16 and 17 version 11.0, 18 to 22 version 12.0, 23 to 31
// version 12.5, 32 and 33 version 20.0, 34 to 36 version 30.0, 37 version 35.0).
enum korva_platform : int32_t {
  KORVA_PLATFORM_NONE = 0,
  KORVA_PLATFORM_GFX3 = 1,
  KORVA_PLATFORM_GFX4 = 2,
  KORVA_PLATFORM_GFX5 = 3,
  KORVA_PLATFORM_GFX45 = 4,
  KORVA_PLATFORM_GFX6 = 5,
  KORVA_PLATFORM_MGT = 6,  // Mossgate, 7.0
  KORVA_PLATFORM_LWD = 7,  // Lurnwold, 7.0 low-power
  KORVA_PLATFORM_TFL = 8,  // Tarnfell, 7.5
  KORVA_PLATFORM_VMR = 9,  // Venmoor, 8.0
  KORVA_PLATFORM_SMR = 10, // Sallowmere, 8.0 low-power
  KORVA_PLATFORM_LAST = 37,
};

// The kernel GPU driver that owns a DRM file descriptor.
enum korva_kmd_type : int32_t {
  KORVA_KMD_TYPE_UNKNOWN = 0,
  KORVA_KMD_TYPE_VEXA = 1, // the older driver, the one this driver submits through
  KORVA_KMD_TYPE_ZQ = 2,   // the newer driver
};

// Shader stage indices of the per-stage URB arrays.
enum korva_urb_stage : int {
  KORVA_URB_STAGE_VS = 0,
  KORVA_URB_STAGE_TCS = 1,
  KORVA_URB_STAGE_TES = 2,
  KORVA_URB_STAGE_GS = 3,
  KORVA_URB_STAGE_FS = 4,
  KORVA_URB_STAGE_CS = 5,
  KORVA_URB_STAGE_TASK = 6,
  KORVA_URB_STAGE_MESH = 7,
  KORVA_URB_STAGE_COUNT = 8,
};

// Scratch-slot indices of max_scratch_ids.
enum korva_scratch_stage : int {
  KORVA_SCRATCH_VS = 0,
  KORVA_SCRATCH_TCS = 1,
  KORVA_SCRATCH_TES = 2,
  KORVA_SCRATCH_GS = 3,
  KORVA_SCRATCH_FS = 4,
  KORVA_SCRATCH_CS = 5,
  KORVA_SCRATCH_COUNT = 6,
};

// Sizes of the fixed topology arrays; kernel-supplied topologies are clamped to them.
inline constexpr int KORVA_MAX_SLICES = 8;              // bits of slice_masks
inline constexpr int KORVA_MAX_SUBSLICE_MASK_BYTES = 8; // bytes of subslice_masks
inline constexpr int KORVA_MAX_EU_MASK_BYTES = 128;     // bytes of eu_masks
inline constexpr int KORVA_MAX_PIXEL_PIPES = 16;
inline constexpr int KORVA_DEVICE_NAME_SIZE = 64;

using korva_u64_aligned = uint64_t __attribute__((aligned(8)));

struct korva_device_urb {
  int32_t size; // KiB; 0 where the table gives none (generations 7 to 8 take it from the L3 config)
  int32_t min_entries[KORVA_URB_STAGE_COUNT];
  int32_t max_entries[KORVA_URB_STAGE_COUNT];
};

struct korva_memory_amount {
  korva_u64_aligned size;
  korva_u64_aligned free;
};

struct korva_memory_region {
  int32_t mem_class; // 0 system, 1 device-local
  int32_t instance;
  korva_memory_amount mappable;
  korva_memory_amount unmappable;
};

struct korva_device_memory {
  uint8_t regions_valid; // the figures came from the kernel's memory-region query
  korva_memory_region sysmem;
  korva_memory_region vram;
};

// Memory attributes of later generations; all zero up to generation 11.
struct korva_memory_attr {
  uint8_t header;
  uint32_t pairs[6][2];
};

struct korva_device_info {
  // Identity.
  int32_t kmd_type; // korva_kmd_type
  int32_t ver;
  int32_t verx10;
  uint32_t gfx_ip_version; // (ver << 16) | ((verx10 mod 10) * 10)
  int32_t revision;
  int32_t gt;
  uint16_t pci_domain;
  uint8_t pci_bus;
  uint8_t pci_dev;
  uint8_t pci_func;
  uint16_t pci_device_id;
  uint8_t pci_revision_id;
  int32_t platform; // korva_platform

  // One-byte flags, 0 or 1. "table" flags come from the platform description, the others are
  // written by the kernel back-ends and are 0 after the table stage.
  uint8_t flag_since_gfx6;
  uint8_t table_flag_1;
  uint8_t bit6_swizzle;
  uint8_t has_llc;
  uint8_t flag_gfx45_to_gfx9;
  uint8_t has_64bit_float;
  uint8_t table_flag_2;
  uint8_t has_64bit_int;
  uint8_t table_flag_3;
  uint8_t reserved_flag_1;
  uint8_t has_integer_dword_mul;
  uint8_t table_flag_4;
  uint8_t flag_since_gfx75;
  uint8_t table_flag_5;
  uint8_t table_flag_6;
  uint8_t table_flag_7;
  uint8_t caching_uapi;
  uint8_t tiling_uapi;
  uint8_t table_flag_8;
  uint8_t reserved_flag_2;
  uint8_t has_local_mem;
  uint8_t table_flag_9;
  uint8_t table_flag_10;
  uint8_t mmap_offset;
  uint8_t partial_mmap_offset;
  uint8_t userptr_probe;
  uint8_t context_isolation;
  uint8_t pat_uapi;
  uint8_t table_flag_11;
  uint8_t config_bit1_flag;
  uint8_t config_bit3_flag;
  uint8_t config_bit4_flag;
  uint8_t config_bit5_flag;
  uint8_t empty_userptr_rejected;
  uint8_t table_flag_12;
  uint8_t urb_partition_flag;
  uint8_t table_flag_13;

  // Topology: the masks are the source of truth, the counts are derived from them.
  int32_t num_slices;
  int32_t max_slices;
  int32_t num_subslices[KORVA_MAX_SLICES];
  int32_t max_subslices_per_slice;
  int32_t ppipe_subslices[KORVA_MAX_PIXEL_PIPES];
  int32_t max_eus_per_subslice;
  int32_t num_thread_per_eu;
  uint8_t grf_size;
  uint8_t slice_masks;
  uint8_t subslice_masks[KORVA_MAX_SUBSLICE_MASK_BYTES];
  int32_t subslice_total;
  // Slice s, subslice ss starts at byte s * eu_slice_stride + ss * eu_subslice_stride.
  uint8_t eu_masks[KORVA_MAX_EU_MASK_BYTES];
  uint16_t subslice_slice_stride;
  uint16_t eu_slice_stride;
  uint16_t eu_subslice_stride;
  int32_t l3_banks;

  // Thread and pipe limits.
  int32_t max_vs_threads;
  int32_t max_tcs_threads;
  int32_t max_tes_threads;
  int32_t max_gs_threads;
  int32_t max_fs_threads;
  int32_t max_threads_per_psd;
  int32_t max_cs_threads; // per subslice
  int32_t num_geom_pipes;
  int32_t max_pixel_pipes;
  int32_t num_color_pipes;
  int32_t max_cs_workgroup_threads;
  int32_t max_scratch_ids[KORVA_SCRATCH_COUNT];
  uint32_t size_limit_bytes;

  korva_device_urb urb;

  int32_t push_constant_urb_kb;
  int32_t mesh_push_constant_urb_kb;
  int32_t per_class_sizes[5];
  uint32_t mem_alignment;
  korva_u64_aligned timestamp_frequency; // ticks per second
  korva_u64_aligned aperture_size;
  korva_u64_aligned gtt_size;
  int32_t platform_number;
  char name[KORVA_DEVICE_NAME_SIZE];
  uint8_t no_hw;
  uint8_t probe_forced;

  korva_device_memory mem;
  korva_memory_attr memory_attr;
  uint32_t workarounds[6]; // a 192-bit set

  // Keeps the record at its fixed size of 800 bytes.
  uint8_t reserved_tail[8];
};

static_assert(sizeof(korva_device_info) == 800, "the device description is 800 bytes");
static_assert(alignof(korva_device_info) == 8);
static_assert(offsetof(korva_device_info, flag_since_gfx6) == 40);
static_assert(offsetof(korva_device_info, num_slices) == 80);
static_assert(offsetof(korva_device_info, eu_masks) == 212);
static_assert(offsetof(korva_device_info, urb) == 424);
static_assert(offsetof(korva_device_info, timestamp_frequency) == 528);
static_assert(offsetof(korva_device_info, name) == 556);
static_assert(offsetof(korva_device_info, mem) == 624);
static_assert(offsetof(korva_device_info, workarounds) == 764);

// Fills the whole record from the PCI-id table for the given PCI device id. Returns false for an
// unknown id (the record is left untouched) or when the KORVA_FORCE_PROBE filter refuses the
// device (the record stays filled). With force_probe true the environment is not read and the
// device is accepted as forced.
bool korva_device_info_from_pci_id(uint32_t pci_id, bool force_probe, korva_device_info *devinfo);

// The three-character model number that replaces "XXX" in the product name of the given PCI
// id, chosen by the EU total: three blanks for a total that has no model number, null for an id
// whose name carries no placeholder.
const char *korva_device_model_number(uint32_t pci_id, int eu_total);

// Fills the system-memory region from the host: unless refreshing, the mappable size is the
// host's total physical memory (false when it cannot be read); then the mappable free amount is
// the host's available memory when that can be read.
bool korva_sysmem_from_host(korva_device_info *devinfo, bool refresh);

// Hardware stepping 0 to 4 from the revision.
int korva_device_stepping(const korva_device_info *devinfo);

// ORs the platform's workaround masks into devinfo->workarounds.
void korva_device_init_workarounds(korva_device_info *devinfo);
