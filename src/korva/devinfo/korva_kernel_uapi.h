// Records and request codes of the two kernel GPU drivers, `vexa` (the older one) and `zq`
// (the newer one), as this driver fills and reads them. Every multi-byte field is
// little-endian. Request codes are derived from the records with the usual _IOC arithmetic, so a
// record holding a pointer gets a different code on a 64-bit build; the codes of the 32-bit build
// are asserted against their fixed values below.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <fcntl.h>
#include <sys/ioctl.h>

#include <drm.h>

#define KORVA_DRM_IO(nr) _IO(DRM_IOCTL_BASE, nr)
#define KORVA_DRM_IOR(nr, type) _IOR(DRM_IOCTL_BASE, nr, type)
#define KORVA_DRM_IOW(nr, type) _IOW(DRM_IOCTL_BASE, nr, type)
#define KORVA_DRM_IOWR(nr, type) _IOWR(DRM_IOCTL_BASE, nr, type)

// ---------------------------------------------------------------------------------------------
// Older kernel driver, `vexa`.
// ---------------------------------------------------------------------------------------------

// Get parameter: the kernel stores the parameter's value through `value`.
struct korva_vexa_getparam {
   int32_t param;
   int32_t *value;
};

// Parameter numbers of the get-parameter request that this driver asks for.
enum korva_vexa_param : int32_t {
   KORVA_VEXA_PARAM_CONFIG_PROBE_0 = 0,
   KORVA_VEXA_PARAM_CONFIG_PROBE_1 = 1,
   KORVA_VEXA_PARAM_DEVICE_ID = 4,
   KORVA_VEXA_PARAM_HAS_EXECBUF2 = 9,
   KORVA_VEXA_PARAM_HAS_WAIT_TIMEOUT = 19,
   KORVA_VEXA_PARAM_CMD_PARSER_VERSION = 28,
   KORVA_VEXA_PARAM_MMAP_VERSION = 30,
   KORVA_VEXA_PARAM_REVISION = 32,
   KORVA_VEXA_PARAM_EU_TOTAL = 34,
   KORVA_VEXA_PARAM_HAS_EXEC_SOFTPIN = 37,
   KORVA_VEXA_PARAM_MMAP_GTT_VERSION = 40,
   KORVA_VEXA_PARAM_HAS_EXEC_ASYNC = 43,
   KORVA_VEXA_PARAM_HAS_EXEC_CAPTURE = 45,
   KORVA_VEXA_PARAM_SLICE_MASK = 46,
   KORVA_VEXA_PARAM_SUBSLICE_MASK = 47,
   KORVA_VEXA_PARAM_HAS_EXEC_FENCE_ARRAY = 49,
   KORVA_VEXA_PARAM_CONTEXT_ISOLATION = 50,
   KORVA_VEXA_PARAM_CS_TIMESTAMP_FREQUENCY = 51,
   KORVA_VEXA_PARAM_HAS_EXEC_TIMELINE_FENCES = 55,
   KORVA_VEXA_PARAM_USERPTR_PROBE = 56,
};

// One query item; `length` 0 asks for the size, a negative length is the item's error.
struct korva_vexa_query_item {
   uint64_t query_id;
   int32_t length;
   uint32_t flags;
   uint64_t data_ptr;
};

struct korva_vexa_query {
   uint32_t num_items;
   uint32_t flags;
   uint64_t items_ptr;
};

enum korva_vexa_query_id : uint64_t {
   KORVA_VEXA_QUERY_TOPOLOGY = 1,
   KORVA_VEXA_QUERY_ENGINE_INFO = 2,
   KORVA_VEXA_QUERY_MEMORY_REGIONS = 4,
   KORVA_VEXA_QUERY_HWCONFIG_BLOB = 5,
   KORVA_VEXA_QUERY_GEOMETRY_SUBSLICES = 6,
};

// Topology reply (queries 1 and 6): this header, then `data` bytes: the slice mask from byte 0,
// one subslice mask of `subslice_stride` bytes per slice at `subslice_offset`, one EU mask of
// `eu_stride` bytes per (slice, subslice) pair at `eu_offset`, slice-major.
struct korva_vexa_topology_info {
   uint16_t flags;
   uint16_t max_slices;
   uint16_t max_subslices;
   uint16_t max_eus_per_subslice;
   uint16_t subslice_offset;
   uint16_t subslice_stride;
   uint16_t eu_offset;
   uint16_t eu_stride;
   // followed by the mask bytes
};

// Memory-region reply (query 4): this header, then `num_regions` entries.
struct korva_vexa_memory_region_list {
   uint32_t num_regions;
   uint32_t rsvd[3];
};

struct korva_vexa_memory_region {
   uint16_t memory_class; // 0 system, 1 device-local
   uint16_t memory_instance;
   uint32_t rsvd0;
   uint64_t probed_size;
   uint64_t unallocated_size; // all ones: unknown
   uint64_t probed_cpu_visible_size;
   uint64_t unallocated_cpu_visible_size;
   uint64_t rsvd1[6];
};

// Engine-info reply (query 2): this header, then `num_engines` entries.
struct korva_vexa_engine_info_list {
   uint32_t num_engines;
   uint32_t rsvd[3];
};

struct korva_vexa_engine_info {
   uint16_t engine_class;
   uint16_t engine_instance;
   uint32_t rsvd0;
   uint64_t flags;
   uint64_t capabilities;
   uint64_t logical_instance;
   uint64_t rsvd1[3];
};

struct korva_vexa_gem_create {
   uint64_t size;
   uint32_t handle;
   uint32_t pad;
};

enum korva_vexa_tiling : uint32_t {
   KORVA_VEXA_TILING_NONE = 0,
   KORVA_VEXA_TILING_X = 1,
   KORVA_VEXA_TILING_Y = 2,
};

struct korva_vexa_set_tiling {
   uint32_t handle;
   uint32_t tiling_mode;
   uint32_t stride;
   uint32_t swizzle_mode;
};

struct korva_vexa_get_tiling {
   uint32_t handle;
   uint32_t tiling_mode;
   uint32_t swizzle_mode;
   uint32_t phys_swizzle_mode;
};

struct korva_vexa_get_aperture {
   uint64_t aper_size;
   uint64_t aper_available_size;
};

// Context parameter record, of the get and set requests and of the create extension.
struct korva_vexa_context_param {
   uint32_t ctx_id;
   uint32_t size;
   uint64_t param;
   uint64_t value;
};

enum korva_vexa_context_param_id : uint64_t {
   KORVA_VEXA_CONTEXT_PARAM_GTT_SIZE = 3,
   KORVA_VEXA_CONTEXT_PARAM_PRIORITY = 6,
   KORVA_VEXA_CONTEXT_PARAM_RECOVERABLE = 8,
   KORVA_VEXA_CONTEXT_PARAM_VM = 9,
   KORVA_VEXA_CONTEXT_PARAM_ENGINES = 10,
   KORVA_VEXA_CONTEXT_PARAM_PROTECTED_CONTENT = 13,
   KORVA_VEXA_CONTEXT_PARAM_LOW_LATENCY = 14,
};

struct korva_vexa_userptr {
   uint64_t user_ptr;
   uint64_t user_size;
   uint32_t flags; // 2: probe the range at creation
   uint32_t handle;
};

#define KORVA_VEXA_USERPTR_PROBE 2u

struct korva_vexa_context_create {
   uint32_t ctx_id;
   uint32_t pad;
};

#define KORVA_VEXA_CONTEXT_CREATE_USE_EXTENSIONS 1u

struct korva_vexa_context_create_ext {
   uint32_t ctx_id;
   uint32_t flags;
   uint64_t extensions;
};

struct korva_vexa_context_destroy {
   uint32_t ctx_id;
   uint32_t pad;
};

// Create extension that sets one context parameter; `name` 0.
struct korva_vexa_context_create_ext_setparam {
   uint64_t next_extension;
   uint32_t name;
   uint32_t flags;
   uint32_t rsvd[4];
   korva_vexa_context_param param;
};

// Value of context parameter 10: this header, then one korva_vexa_engine_class_instance per engine.
struct korva_vexa_context_engines {
   uint64_t extensions;
};

struct korva_vexa_engine_class_instance {
   uint16_t engine_class;
   uint16_t engine_instance;
};

#define KORVA_VEXA_ENGINE_CLASS_INVALID 0xffffu

struct korva_vexa_reg_read {
   uint64_t offset;
   uint64_t val;
};

// The command-streamer timestamp register, with bit 0 asking for the full 64-bit read.
#define KORVA_VEXA_TIMESTAMP_REGISTER 0x2358u
#define KORVA_VEXA_REG_READ_8B_WA 1u

struct korva_vexa_mmap_offset {
   uint32_t handle;
   uint32_t pad;
   uint64_t offset;
   uint64_t flags;
   uint64_t extensions;
};

enum korva_vexa_mmap_offset_flags : uint64_t {
   KORVA_VEXA_MMAP_OFFSET_WC = 1,
   KORVA_VEXA_MMAP_OFFSET_WB = 2,
   KORVA_VEXA_MMAP_OFFSET_FIXED = 4,
};

struct korva_vexa_mmap {
   uint32_t handle;
   uint32_t pad;
   uint64_t offset;
   uint64_t size;
   uint64_t addr_ptr;
   uint64_t flags; // 1 write-combined, 0 cached
};

struct korva_vexa_set_caching {
   uint32_t handle;
   uint32_t caching;
};

#define KORVA_VEXA_CACHING_NONE 0u
#define KORVA_VEXA_CACHING_CACHED 1u

struct korva_vexa_wait {
   uint32_t bo_handle;
   uint32_t flags;
   int64_t timeout_ns;
};

struct korva_vexa_execbuffer {
   uint64_t buffers_ptr;
   uint32_t buffer_count;
   uint32_t batch_start_offset;
   uint32_t batch_len;
   uint32_t rsvd0[2];
   uint32_t num_fences;
   uint64_t fences_ptr; // fence array, or the first extension
   uint64_t flags;
   uint64_t context;
   uint64_t rsvd1;
};

enum korva_vexa_exec_flags : uint64_t {
   KORVA_VEXA_EXEC_NO_RELOC = 0x800,
   KORVA_VEXA_EXEC_HANDLE_LUT = 0x1000,
   KORVA_VEXA_EXEC_FENCE_OUT = 0x20000,
   KORVA_VEXA_EXEC_FENCE_ARRAY = 0x80000,
   KORVA_VEXA_EXEC_USE_EXTENSIONS = 0x200000,
};

struct korva_vexa_exec_object {
   uint32_t handle;
   uint32_t relocation_count;
   uint64_t relocs_ptr;
   uint64_t alignment;
   uint64_t offset;
   uint64_t flags;
   uint64_t rsvd1;
   uint64_t rsvd2;
};

enum korva_vexa_exec_object_flags : uint64_t {
   KORVA_VEXA_EXEC_OBJECT_WRITE = 0x4,
   KORVA_VEXA_EXEC_OBJECT_48B_ADDRESS = 0x8,
   KORVA_VEXA_EXEC_OBJECT_PINNED = 0x10,
   KORVA_VEXA_EXEC_OBJECT_ASYNC = 0x40,
   KORVA_VEXA_EXEC_OBJECT_CAPTURE = 0x80,
};

struct korva_vexa_relocation_entry {
   uint32_t target_handle;
   uint32_t delta;
   uint64_t offset;
   uint64_t presumed_offset;
   uint32_t read_domains;
   uint32_t write_domain;
};

struct korva_vexa_exec_fence {
   uint32_t handle;
   uint32_t flags; // 1 wait, 2 signal
};

#define KORVA_VEXA_EXEC_FENCE_WAIT 1u
#define KORVA_VEXA_EXEC_FENCE_SIGNAL 2u

struct korva_vexa_timeline_fences_ext {
   uint64_t next_extension;
   uint32_t name; // 0: timeline fences
   uint32_t flags;
   uint32_t rsvd[4];
   uint64_t fence_count;
   uint64_t handles_ptr;
   uint64_t values_ptr;
};

struct korva_vexa_reset_stats {
   uint32_t ctx_id;
   uint32_t flags;
   uint32_t reset_count;
   uint32_t batch_active;
   uint32_t batch_pending;
   uint32_t pad;
};

// The stub-GPU request: the stub fills `size` bytes of a device description at `addr`.
struct korva_stub_gpu_request {
   uint64_t addr;
   uint32_t size;
};

// Flags of the PRIME export.
#define KORVA_PRIME_FLAGS (DRM_CLOEXEC | DRM_RDWR)

#define KORVA_VEXA_IOCTL_GETPARAM KORVA_DRM_IOWR(0x46, korva_vexa_getparam)
#define KORVA_VEXA_IOCTL_GEM_CREATE KORVA_DRM_IOWR(0x5b, korva_vexa_gem_create)
#define KORVA_VEXA_IOCTL_GEM_MMAP KORVA_DRM_IOWR(0x5e, korva_vexa_mmap)
#define KORVA_VEXA_IOCTL_SET_TILING KORVA_DRM_IOWR(0x61, korva_vexa_set_tiling)
#define KORVA_VEXA_IOCTL_GET_TILING KORVA_DRM_IOWR(0x62, korva_vexa_get_tiling)
#define KORVA_VEXA_IOCTL_GET_APERTURE KORVA_DRM_IOR(0x63, korva_vexa_get_aperture)
#define KORVA_VEXA_IOCTL_MMAP_OFFSET KORVA_DRM_IOWR(0x64, korva_vexa_mmap_offset)
#define KORVA_VEXA_IOCTL_EXECBUFFER KORVA_DRM_IOW(0x69, korva_vexa_execbuffer)
#define KORVA_VEXA_IOCTL_EXECBUFFER_WR KORVA_DRM_IOWR(0x69, korva_vexa_execbuffer)
#define KORVA_VEXA_IOCTL_GEM_WAIT KORVA_DRM_IOWR(0x6c, korva_vexa_wait)
#define KORVA_VEXA_IOCTL_CONTEXT_CREATE KORVA_DRM_IOWR(0x6d, korva_vexa_context_create)
#define KORVA_VEXA_IOCTL_CONTEXT_CREATE_EXT KORVA_DRM_IOWR(0x6d, korva_vexa_context_create_ext)
#define KORVA_VEXA_IOCTL_CONTEXT_DESTROY KORVA_DRM_IOW(0x6e, korva_vexa_context_destroy)
#define KORVA_VEXA_IOCTL_SET_CACHING KORVA_DRM_IOW(0x6f, korva_vexa_set_caching)
#define KORVA_VEXA_IOCTL_REG_READ KORVA_DRM_IOWR(0x71, korva_vexa_reg_read)
#define KORVA_VEXA_IOCTL_RESET_STATS KORVA_DRM_IOWR(0x72, korva_vexa_reset_stats)
#define KORVA_VEXA_IOCTL_USERPTR KORVA_DRM_IOWR(0x73, korva_vexa_userptr)
#define KORVA_VEXA_IOCTL_CONTEXT_GETPARAM KORVA_DRM_IOWR(0x74, korva_vexa_context_param)
#define KORVA_VEXA_IOCTL_CONTEXT_SETPARAM KORVA_DRM_IOWR(0x75, korva_vexa_context_param)
#define KORVA_VEXA_IOCTL_QUERY KORVA_DRM_IOWR(0x79, korva_vexa_query)
#define KORVA_IOCTL_STUB_GPU KORVA_DRM_IOR(0x9f, korva_stub_gpu_request)

// DRM core requests used by this driver, restated with their record sizes.
#define KORVA_DRM_IOCTL_GEM_CLOSE KORVA_DRM_IOW(0x09, struct drm_gem_close)
#define KORVA_DRM_IOCTL_PRIME_HANDLE_TO_FD KORVA_DRM_IOWR(0x2d, struct drm_prime_handle)
#define KORVA_DRM_IOCTL_PRIME_FD_TO_HANDLE KORVA_DRM_IOWR(0x2e, struct drm_prime_handle)
#define KORVA_DRM_IOCTL_SYNCOBJ_CREATE KORVA_DRM_IOWR(0xbf, struct drm_syncobj_create)
#define KORVA_DRM_IOCTL_SYNCOBJ_DESTROY KORVA_DRM_IOWR(0xc0, struct drm_syncobj_destroy)

// ---------------------------------------------------------------------------------------------
// Newer kernel driver, `zq`.
// ---------------------------------------------------------------------------------------------

struct korva_zq_device_query_args {
   uint64_t extensions;
   uint32_t query;
   uint32_t size; // 0 asks for the size
   uint64_t data;
   uint64_t reserved[2];
};

enum korva_zq_query_id : uint32_t {
   KORVA_ZQ_QUERY_ENGINES = 0,
   KORVA_ZQ_QUERY_MEM_REGIONS = 1,
   KORVA_ZQ_QUERY_CONFIG = 2,
   KORVA_ZQ_QUERY_GT_LIST = 3,
   KORVA_ZQ_QUERY_HWCONFIG = 4,
   KORVA_ZQ_QUERY_GT_TOPOLOGY = 5,
   KORVA_ZQ_QUERY_ENGINE_CYCLES = 6,
};

// Engine list (query 0): header, then 32-byte entries.
struct korva_zq_engine_list {
   uint32_t num_engines;
   uint32_t pad;
};

struct korva_zq_engine {
   uint16_t engine_class;
   uint16_t engine_instance;
   uint16_t gt_id;
   uint16_t pad;
   uint64_t reserved[3];
};

// Memory regions (query 1): header, then 88-byte entries.
struct korva_zq_mem_region_list {
   uint32_t num_mem_regions;
   uint32_t pad;
};

struct korva_zq_mem_region {
   uint16_t mem_class; // 0 system, 1 device-local
   uint16_t instance;
   uint32_t min_page_size;
   uint64_t total_size;
   uint64_t used;
   uint64_t cpu_visible_size;
   uint64_t cpu_visible_used;
   uint64_t reserved[6];
};

// Configuration (query 2): header, then u64 values.
struct korva_zq_config {
   uint32_t num_params;
   uint32_t pad;
   // followed by num_params u64 values
};

enum korva_zq_config_index {
   KORVA_ZQ_CONFIG_REV_AND_DEVICE_ID = 0,
   KORVA_ZQ_CONFIG_FLAGS = 1,
   KORVA_ZQ_CONFIG_MIN_ALIGNMENT = 2,
   KORVA_ZQ_CONFIG_VA_BITS = 3,
   KORVA_ZQ_CONFIG_NUM_PARAMS = 4,
};

// GT list (query 3): header, then 96-byte entries.
struct korva_zq_gt_list {
   uint32_t num_gt;
   uint32_t pad;
};

struct korva_zq_gt {
   uint16_t type; // 0: the main GT
   uint16_t tile_id;
   uint16_t gt_id;
   uint16_t pad[3];
   uint32_t reference_clock;
   uint64_t near_mem_regions;
   uint64_t far_mem_regions;
   uint16_t ip_ver_major;
   uint16_t ip_ver_minor;
   uint16_t ip_ver_rev;
   uint16_t pad2;
   uint64_t reserved[7];
};

// GT topology (query 5): a packed run of these headers, each followed by `num_bytes` mask bytes.
struct korva_zq_topology_mask {
   uint16_t gt_id;
   uint16_t type;
   uint32_t num_bytes;
};

enum korva_zq_topology_type : uint16_t {
   KORVA_ZQ_TOPO_GEOMETRY_SUBSLICES = 1,
   KORVA_ZQ_TOPO_COMPUTE_SUBSLICES = 2,
   KORVA_ZQ_TOPO_L3_BANKS = 3,
   KORVA_ZQ_TOPO_EU_PER_SUBSLICE = 4,
   KORVA_ZQ_TOPO_SIMD16_EU_PER_SUBSLICE = 5,
};

// Engine cycles (query 6), filled in by the caller and completed by the kernel.
struct korva_zq_engine_cycles {
   uint16_t engine_class;
   uint16_t engine_instance;
   uint16_t gt_id;
   uint16_t pad;
   int32_t clockid;
   uint32_t width;
   uint64_t engine_cycles;
   uint64_t cpu_timestamp;
   uint64_t cpu_delta;
};

struct korva_zq_exec {
   uint64_t extensions;
   uint32_t exec_queue_id;
   uint32_t num_syncs;
   uint64_t syncs;
   uint64_t address;
   uint16_t num_batch_buffer;
   uint16_t pad[3];
   uint64_t reserved[2];
};

struct korva_zq_sync {
   uint64_t extensions;
   uint32_t type; // 0: DRM sync object
   uint32_t flags; // 1: signal
   uint32_t handle;
   uint32_t pad;
   uint64_t timeline_value;
   uint64_t reserved[2];
};

#define KORVA_ZQ_SYNC_TYPE_SYNCOBJ 0u
#define KORVA_ZQ_SYNC_FLAG_SIGNAL 1u

#define KORVA_ZQ_IOCTL_DEVICE_QUERY KORVA_DRM_IOWR(0x40, korva_zq_device_query_args)
#define KORVA_ZQ_IOCTL_EXEC KORVA_DRM_IOW(0x49, korva_zq_exec)

// ---------------------------------------------------------------------------------------------
// Record sizes, and the request codes that do not depend on the pointer size.
// ---------------------------------------------------------------------------------------------

static_assert(sizeof(korva_vexa_getparam) == (sizeof(void *) == 8 ? 16 : 8));
static_assert(sizeof(korva_vexa_query_item) == 24);
static_assert(sizeof(korva_vexa_query) == 16);
static_assert(sizeof(korva_vexa_topology_info) == 16);
static_assert(sizeof(korva_vexa_memory_region_list) == 16);
static_assert(sizeof(korva_vexa_memory_region) == 88);
static_assert(sizeof(korva_vexa_engine_info_list) == 16);
static_assert(sizeof(korva_vexa_engine_info) == 56);
static_assert(sizeof(korva_vexa_gem_create) == 16);
static_assert(sizeof(korva_vexa_set_tiling) == 16);
static_assert(sizeof(korva_vexa_get_tiling) == 16);
static_assert(sizeof(korva_vexa_get_aperture) == 16);
static_assert(sizeof(korva_vexa_context_param) == 24);
static_assert(sizeof(korva_vexa_userptr) == 24);
static_assert(sizeof(korva_vexa_context_create) == 8);
static_assert(sizeof(korva_vexa_context_create_ext) == 16);
static_assert(sizeof(korva_vexa_context_destroy) == 8);
static_assert(sizeof(korva_vexa_context_create_ext_setparam) == 56);
static_assert(sizeof(korva_vexa_context_engines) == 8);
static_assert(sizeof(korva_vexa_engine_class_instance) == 4);
static_assert(sizeof(korva_vexa_reg_read) == 16);
static_assert(sizeof(korva_vexa_mmap_offset) == 32);
static_assert(sizeof(korva_vexa_mmap) == 40);
static_assert(sizeof(korva_vexa_set_caching) == 8);
static_assert(sizeof(korva_vexa_wait) == 16);
static_assert(sizeof(korva_vexa_execbuffer) == 64);
static_assert(sizeof(korva_vexa_exec_object) == 56);
static_assert(sizeof(korva_vexa_relocation_entry) == 32);
static_assert(sizeof(korva_vexa_exec_fence) == 8);
static_assert(sizeof(korva_vexa_timeline_fences_ext) == 56);
static_assert(sizeof(korva_vexa_reset_stats) == 24);
static_assert(sizeof(korva_stub_gpu_request) == (sizeof(void *) == 8 ? 16 : 12));
static_assert(sizeof(korva_zq_device_query_args) == 40);
static_assert(sizeof(korva_zq_engine) == 32);
static_assert(sizeof(korva_zq_mem_region) == 88);
static_assert(sizeof(korva_zq_gt) == 96);
static_assert(sizeof(korva_zq_topology_mask) == 8);
static_assert(sizeof(korva_zq_engine_cycles) == 40);
static_assert(sizeof(korva_zq_exec) == 56);
static_assert(sizeof(korva_zq_sync) == 48);
static_assert(offsetof(korva_zq_gt, reference_clock) == 12);
static_assert(offsetof(korva_zq_gt, ip_ver_major) == 32);

static_assert(KORVA_VEXA_IOCTL_QUERY == 0xc0106479);
static_assert(KORVA_VEXA_IOCTL_GEM_CREATE == 0xc010645b);
static_assert(KORVA_VEXA_IOCTL_SET_TILING == 0xc0106461);
static_assert(KORVA_VEXA_IOCTL_GET_TILING == 0xc0106462);
static_assert(KORVA_DRM_IOCTL_GEM_CLOSE == 0x40086409);
static_assert(KORVA_VEXA_IOCTL_GET_APERTURE == 0x80106463);
static_assert(KORVA_VEXA_IOCTL_CONTEXT_GETPARAM == 0xc0186474);
static_assert(KORVA_VEXA_IOCTL_CONTEXT_SETPARAM == 0xc0186475);
static_assert(KORVA_VEXA_IOCTL_USERPTR == 0xc0186473);
static_assert(KORVA_VEXA_IOCTL_CONTEXT_CREATE == 0xc008646d);
static_assert(KORVA_VEXA_IOCTL_CONTEXT_DESTROY == 0x4008646e);
static_assert(KORVA_VEXA_IOCTL_CONTEXT_CREATE_EXT == 0xc010646d);
static_assert(KORVA_VEXA_IOCTL_REG_READ == 0xc0106471);
static_assert(KORVA_VEXA_IOCTL_MMAP_OFFSET == 0xc0206464);
static_assert(KORVA_VEXA_IOCTL_GEM_MMAP == 0xc028645e);
static_assert(KORVA_VEXA_IOCTL_SET_CACHING == 0x4008646f);
static_assert(KORVA_VEXA_IOCTL_GEM_WAIT == 0xc010646c);
static_assert(KORVA_VEXA_IOCTL_EXECBUFFER == 0x40406469);
static_assert(KORVA_VEXA_IOCTL_EXECBUFFER_WR == 0xc0406469);
static_assert(KORVA_VEXA_IOCTL_RESET_STATS == 0xc0186472);
static_assert(KORVA_DRM_IOCTL_PRIME_HANDLE_TO_FD == 0xc00c642d);
static_assert(KORVA_DRM_IOCTL_PRIME_FD_TO_HANDLE == 0xc00c642e);
static_assert(KORVA_DRM_IOCTL_SYNCOBJ_CREATE == 0xc00864bf);
static_assert(KORVA_DRM_IOCTL_SYNCOBJ_DESTROY == 0xc00864c0);
static_assert(KORVA_ZQ_IOCTL_DEVICE_QUERY == 0xc0286440);
static_assert(KORVA_ZQ_IOCTL_EXEC == 0x40386449);
static_assert(DRM_IOCTL_SYNCOBJ_CREATE == KORVA_DRM_IOCTL_SYNCOBJ_CREATE);
static_assert(DRM_IOCTL_GEM_CLOSE == KORVA_DRM_IOCTL_GEM_CLOSE);

// The two records that hold a pointer or end on a 64-bit field without padding on 32-bit x86.
static_assert(sizeof(void *) != 4 || KORVA_VEXA_IOCTL_GETPARAM == 0xc0086446);
static_assert(sizeof(void *) != 4 || KORVA_IOCTL_STUB_GPU == 0x800c649f);
