// Records and request codes of the two kernel GPU drivers' performance interfaces: the older
// driver's OA stream open, configuration add and remove and stream reconfiguration, and the newer
// driver's observation request with its property-extension chains. Every field is little-endian;
// record sizes are part of the kernel interface and are the same in every build (addresses are
// carried in u64 fields), so the request codes are too.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/ioctl.h>

#include "korva/devinfo/korva_kernel_uapi.h"

// ---- older kernel driver, `vexa` ------------------------------------------------------------

// Open-stream flags.
#define KORVA_VEXA_PERF_FLAG_FD_CLOEXEC 0x1u
#define KORVA_VEXA_PERF_FLAG_FD_NONBLOCK 0x2u
#define KORVA_VEXA_PERF_FLAG_DISABLED 0x4u

// Property ids of the open-stream request's {id, value} pairs.
enum korva_vexa_perf_prop : uint64_t {
   KORVA_VEXA_PERF_PROP_CTX_HANDLE = 1,
   KORVA_VEXA_PERF_PROP_SAMPLE_OA = 2,
   KORVA_VEXA_PERF_PROP_OA_METRICS_SET = 3,
   KORVA_VEXA_PERF_PROP_OA_FORMAT = 4,
   KORVA_VEXA_PERF_PROP_OA_EXPONENT = 5,
   KORVA_VEXA_PERF_PROP_HOLD_PREEMPTION = 6,
   KORVA_VEXA_PERF_PROP_GLOBAL_SSEU = 7,
};

struct korva_vexa_perf_open_param {
   uint32_t flags;
   uint32_t num_properties;
   uint64_t properties_ptr; // num_properties pairs of u64 {property id, value}
};

// One uploaded register configuration; the lists hold {u32 register, u32 value} pairs.
struct korva_vexa_perf_oa_config {
   char uuid[36];
   uint32_t n_mux_regs;
   uint32_t n_boolean_regs;
   uint32_t n_flex_regs;
   uint64_t mux_regs_ptr;
   uint64_t boolean_regs_ptr;
   uint64_t flex_regs_ptr;
};

// Context parameter 7: the slice, subslice and EU configuration of an engine.
#define KORVA_VEXA_CONTEXT_PARAM_SSEU 7u
struct korva_vexa_context_param_sseu {
   uint16_t engine_class;
   uint16_t engine_instance;
   uint32_t flags;
   uint64_t slice_mask;
   uint64_t subslice_mask;
   uint16_t min_eus_per_subslice;
   uint16_t max_eus_per_subslice;
   uint32_t rsvd;
};

#define KORVA_VEXA_IOCTL_PERF_OPEN KORVA_DRM_IOW(0x76, korva_vexa_perf_open_param)
#define KORVA_VEXA_IOCTL_PERF_ADD_CONFIG KORVA_DRM_IOW(0x77, korva_vexa_perf_oa_config)
#define KORVA_VEXA_IOCTL_PERF_REMOVE_CONFIG KORVA_DRM_IOW(0x78, uint64_t)

// Requests on an open stream descriptor (both kernel drivers use the same codes).
#define KORVA_PERF_IOCTL_ENABLE _IO('i', 0x0)
#define KORVA_PERF_IOCTL_DISABLE _IO('i', 0x1)
#define KORVA_PERF_IOCTL_CONFIG _IO('i', 0x2)

// ---- newer kernel driver, `zq` --------------------------------------------------------------

enum korva_zq_observation_op : uint64_t {
   KORVA_ZQ_OBSERVATION_OP_STREAM_OPEN = 0,
   KORVA_ZQ_OBSERVATION_OP_ADD_CONFIG = 1,
   KORVA_ZQ_OBSERVATION_OP_REMOVE_CONFIG = 2,
};

struct korva_zq_observation_param {
   uint64_t extensions;
   uint64_t observation_type; // 0: OA
   uint64_t observation_op;
   uint64_t param;
};

// Property ids of the newer driver's stream properties.
enum korva_zq_oa_prop : uint32_t {
   KORVA_ZQ_OA_PROP_OA_UNIT_ID = 1,
   KORVA_ZQ_OA_PROP_SAMPLE_OA = 2,
   KORVA_ZQ_OA_PROP_OA_METRIC_SET = 3,
   KORVA_ZQ_OA_PROP_OA_FORMAT = 4,
   KORVA_ZQ_OA_PROP_OA_PERIOD_EXPONENT = 5,
   KORVA_ZQ_OA_PROP_OA_DISABLED = 6,
   KORVA_ZQ_OA_PROP_EXEC_QUEUE_ID = 7,
   KORVA_ZQ_OA_PROP_OA_ENGINE_INSTANCE = 8,
   KORVA_ZQ_OA_PROP_NO_PREEMPT = 9,
   KORVA_ZQ_OA_PROP_NUM_SYNCS = 10,
   KORVA_ZQ_OA_PROP_SYNCS = 11,
};

// One link of a property chain (extension name 0: set a property).
struct korva_zq_ext_set_property {
   uint64_t next_extension;
   uint32_t name;
   uint32_t pad;
   uint32_t property;
   uint32_t pad2;
   uint64_t value;
   uint64_t reserved[2];
};

struct korva_zq_oa_config {
   uint64_t extensions;
   char uuid[36];
   uint32_t n_regs;
   uint64_t regs_ptr; // n_regs {u32 register, u32 value} pairs
};

// The synchronisation record of the stream properties is the execution request's (korva_zq_sync):
// type 0 plain sync object, 1 timeline; flags 1 signal.
#define KORVA_ZQ_SYNC_SYNCOBJ 0u
#define KORVA_ZQ_SYNC_TIMELINE_SYNCOBJ 1u
#define KORVA_ZQ_SYNC_FLAG_SIGNAL 1u

// Device query 8: the OA units. A 16-byte header (the u32 unit count at 8), then the units, each
// 72 bytes plus one 8-byte entry per engine (its first u16 the engine class), offsets within a
// unit below.
#define KORVA_ZQ_DEVICE_QUERY_OA_UNITS 8u
#define KORVA_ZQ_OA_UNITS_HEADER 16u
#define KORVA_ZQ_OA_UNIT_FIXED 72u
#define KORVA_ZQ_OA_UNIT_CAPS_AT 16u
#define KORVA_ZQ_OA_UNIT_ENGINES_AT 64u // u64 number of engines; the entries follow at 72
#define KORVA_ZQ_OA_CAP_OA_BUF_SIZE (1u << 1)

#define KORVA_ZQ_IOCTL_OBSERVATION KORVA_DRM_IOW(0x4b, korva_zq_observation_param)

// ---- sizes and codes ------------------------------------------------------------------------

static_assert(sizeof(korva_vexa_perf_open_param) == 16);
static_assert(sizeof(korva_vexa_perf_oa_config) == 72);
static_assert(offsetof(korva_vexa_perf_oa_config, mux_regs_ptr) == 48);
static_assert(sizeof(korva_vexa_context_param_sseu) == 32);
static_assert(sizeof(korva_zq_observation_param) == 32);
static_assert(sizeof(korva_zq_ext_set_property) == 48);
static_assert(sizeof(korva_zq_oa_config) == 56);
static_assert(offsetof(korva_zq_oa_config, n_regs) == 44);
static_assert(sizeof(korva_zq_sync) == 48);
static_assert(KORVA_VEXA_IOCTL_PERF_OPEN == 0x40106476);
static_assert(KORVA_VEXA_IOCTL_PERF_ADD_CONFIG == 0x40486477);
static_assert(KORVA_VEXA_IOCTL_PERF_REMOVE_CONFIG == 0x40086478);
static_assert(KORVA_PERF_IOCTL_CONFIG == 0x6902);
static_assert(KORVA_ZQ_IOCTL_OBSERVATION == 0x4020644b);
static_assert(DRM_IOCTL_SYNCOBJ_DESTROY == 0xc00864c0);
