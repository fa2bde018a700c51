// Performance counters: the configuration of one GPU, its metric sets (queries) and counters,
// the accumulated result of a query, and the operations on them. The configuration is filled
// once by korva_perf_load_metrics on the thread that creates the physical device and is
// read-only afterwards.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "korva/devinfo/korva_device_info.h"

struct korva_perf_config;
struct korva_perf_query_info;
struct util_hashmap;

// ---- counters and metric sets ---------------------------------------------------------------

enum korva_perf_counter_type : uint8_t {
   KORVA_PERF_COUNTER_TYPE_EVENT = 0,
   KORVA_PERF_COUNTER_TYPE_THROUGHPUT = 3,
   KORVA_PERF_COUNTER_TYPE_DURATION = 4,
};

enum korva_perf_counter_data_type : uint8_t {
   KORVA_PERF_COUNTER_DATA_TYPE_BOOL32 = 0,
   KORVA_PERF_COUNTER_DATA_TYPE_UINT32 = 1,
   KORVA_PERF_COUNTER_DATA_TYPE_UINT64 = 2,
   KORVA_PERF_COUNTER_DATA_TYPE_FLOAT = 3,
   KORVA_PERF_COUNTER_DATA_TYPE_DOUBLE = 4,
};

enum korva_perf_counter_units : uint8_t {
   KORVA_PERF_COUNTER_UNITS_BYTES = 0,
   KORVA_PERF_COUNTER_UNITS_GBPS = 1,
   KORVA_PERF_COUNTER_UNITS_HZ = 2,
   KORVA_PERF_COUNTER_UNITS_NS = 3,
   KORVA_PERF_COUNTER_UNITS_US = 4,
   KORVA_PERF_COUNTER_UNITS_PIXELS = 5,
   KORVA_PERF_COUNTER_UNITS_TEXELS = 6,
   KORVA_PERF_COUNTER_UNITS_THREADS = 7,
   KORVA_PERF_COUNTER_UNITS_PERCENT = 8,
   KORVA_PERF_COUNTER_UNITS_MESSAGES = 9,
   KORVA_PERF_COUNTER_UNITS_IPC = 10,
   KORVA_PERF_COUNTER_UNITS_CYCLES = 11,
   KORVA_PERF_COUNTER_UNITS_EVENTS = 12,
   KORVA_PERF_COUNTER_UNITS_COALESCING = 13,
   KORVA_PERF_COUNTER_UNITS_EU_REQUESTS_PER_LINE = 14,
   KORVA_PERF_COUNTER_UNITS_EU_ATOMICS_PER_LINE = 15,
   KORVA_PERF_COUNTER_UNITS_EU_REQUESTS_PER_ACCESS = 16,
   KORVA_PERF_COUNTER_UNITS_EU_BYTES_PER_LINE = 17,
};

enum korva_perf_query_kind : uint32_t {
   KORVA_PERF_QUERY_KIND_OA = 0,
   KORVA_PERF_QUERY_KIND_RAW = 1,            // the measurement API's raw-counters set
   KORVA_PERF_QUERY_KIND_PIPELINE_STATS = 2, // pipeline-statistics registers
};

// A counter equation: (configuration, set, accumulator slots). The counter's data type says
// which member of the union the table of equations fills.
typedef uint64_t (*korva_perf_u64_fn)(const korva_perf_config *, const korva_perf_query_info *,
                                      const uint64_t *);
typedef float (*korva_perf_float_fn)(const korva_perf_config *, const korva_perf_query_info *,
                                     const uint64_t *);
union korva_perf_equation {
   const void *any;
   korva_perf_u64_fn u64;
   korva_perf_float_fn f32;
   uint32_t reg; // pipeline-statistics counters: the 64-bit statistics register's address
};

struct korva_perf_query_counter {
   const char *name;
   const char *description;
   const char *symbol;
   const char *category;
   uint8_t type;      // korva_perf_counter_type
   uint8_t data_type; // korva_perf_counter_data_type
   uint8_t units;     // korva_perf_counter_units
   uint32_t result_offset;
   korva_perf_equation max_fn;
   korva_perf_equation read_fn;
   uint32_t numerator;   // pipeline-statistics counters only
   uint32_t denominator; // pipeline-statistics counters only
};

// {register offset, value}: one row of a metric set's register programming.
struct korva_perf_register_prog {
   uint32_t reg;
   uint32_t val;
};

struct korva_perf_query_info {
   korva_perf_config *perf;
   uint32_t kind; // korva_perf_query_kind
   const char *name;
   const char *symbol;
   const char *guid;
   korva_perf_query_counter *counters;
   int32_t counter_count;
   int32_t counter_capacity; // room in counters
   uint32_t value_size;
   uint64_t kernel_config_id;
   uint64_t report_format;
   int32_t gpu_time_slot;
   int32_t gpu_clock_slot;
   int32_t a_counter_slot;
   int32_t b_counter_slot;
   int32_t c_counter_slot;
   int32_t perf_counter_slot;
   int32_t slot_count;
   int32_t pec_slot;
   const korva_perf_register_prog *flex_reg_list;
   uint32_t flex_reg_count;
   const korva_perf_register_prog *mux_reg_list;
   uint32_t mux_reg_count;
   const korva_perf_register_prog *boolean_reg_list;
   uint32_t boolean_reg_count;
};

// The generated counter-info table: texts and type bytes by entry number.
struct korva_perf_counter_info_entry {
   uint32_t name;        // offsets into the four blobs
   uint32_t description;
   uint32_t symbol;
   uint32_t category;
   uint8_t type;
   uint8_t data_type;
   uint8_t units;
};

struct korva_perf_counter_info_table {
   const korva_perf_counter_info_entry *entries;
   uint32_t count;
   const char *names;
   const char *descriptions;
   const char *symbols;
   const char *categories;
};

extern const korva_perf_counter_info_table korva_perf_counter_info;

// ---- the configuration ----------------------------------------------------------------------

enum korva_perf_feature : uint32_t {
   KORVA_PERF_FEATURE_KERNEL_USABLE = 1u << 0,
   KORVA_PERF_FEATURE_GLOBAL_SSEU = 1u << 1,
   KORVA_PERF_FEATURE_OA_BUFFER_SIZE = 1u << 2,
   KORVA_PERF_FEATURE_ACCESS_REFUSED = 1u << 3,
};

enum korva_perf_field_kind : uint32_t {
   KORVA_PERF_FIELD_OA_REPORT = 0,
   KORVA_PERF_FIELD_PERF_COUNTER = 1,
   KORVA_PERF_FIELD_FREQUENCY_STATUS = 2,
   KORVA_PERF_FIELD_A_COUNTER = 3,
   KORVA_PERF_FIELD_B_COUNTER = 4,
   KORVA_PERF_FIELD_C_COUNTER = 5,
   KORVA_PERF_FIELD_PEC = 6,
};

struct korva_perf_layout_field {
   uint32_t reg;
   uint16_t location;
   uint32_t field_kind; // korva_perf_field_kind
   uint8_t index;
   uint16_t size;
   uint64_t mask; // 0: every bit
};

inline constexpr int KORVA_PERF_SET_BITS_WORDS = 47;
inline constexpr int KORVA_PERF_MAX_LOADED_SETS = KORVA_PERF_SET_BITS_WORDS * 32;

struct korva_perf_counter_index_entry {
   const korva_perf_query_counter *counter;
   uint32_t set_bits[KORVA_PERF_SET_BITS_WORDS];
   int32_t first_set_index;
   int32_t first_counter_index;
};

// The system variables that the counter equations read, in this order.
struct korva_perf_system_vars {
   uint64_t eu_count;
   uint64_t slice_count;
   uint64_t subslice_count;
   uint64_t eu_count_first_slices;
   uint64_t l3_bank_count;
   uint64_t l3_bank_count_div4;
   uint64_t enabled_slice_count;
   uint64_t color_pipe_total;
   uint64_t geom_pipe_count;
   uint64_t color_pipe_count;
   uint64_t slice_mask;
   uint64_t subslice_mask;
   uint64_t min_frequency_hz;
   uint64_t max_frequency_hz;
};

inline constexpr int KORVA_PERF_SYSFS_PATH_SIZE = 256;

struct korva_perf_config {
   uint8_t extended_metrics;
   uint32_t feature_flags; // korva_perf_feature
   uint32_t report_timestamp_shift;
   uint64_t report_timestamp_mask;
   void *context_slice_config; // 32 bytes, older kernel driver only; null when unknown
   korva_perf_query_info *queries;
   int32_t query_count;
   korva_perf_counter_index_entry *counter_index;
   int32_t counter_index_count;
   uint32_t layout_alignment;
   uint32_t layout_size;
   uint32_t layout_field_count;
   korva_perf_layout_field *layout_fields;
   uint32_t oa_report_size;
   korva_perf_system_vars sys_vars;
   uint8_t register_fields_enabled;
   const korva_device_info *device_info;
   util_hashmap *sets_by_guid;
   uint64_t fallback_config_id;
   char sysfs_dev_path[KORVA_PERF_SYSFS_PATH_SIZE];

   // Beyond the fields every caller reads: where counters take their texts from (the generated
   // table unless a caller chose another before registering sets), room of layout_fields, and
   // the configurations this process uploaded, removed again at release through a duplicate of
   // the DRM descriptor.
   const korva_perf_counter_info_table *counter_infos;
   uint32_t layout_field_capacity;
   uint64_t *added_config_ids;
   uint32_t added_config_count;
   int added_config_fd; // -1 when nothing was uploaded
   uint8_t allocation_failed; // the load ran out of memory; what it built is consistent
};

// Frees the configuration and everything allocated under it, after removing from the kernel the
// configurations this process uploaded.
void korva_perf_release(korva_perf_config *perf);

// A new zero-filled configuration as a memory context under mem_ctx (null: a root), which
// what the load allocates lives under.
korva_perf_config *korva_perf_config_create(void *mem_ctx = nullptr);

// ---- catalogues -----------------------------------------------------------------------------

typedef void (*korva_perf_register_all_fn)(korva_perf_config *perf);

// Every catalogue that the selection can name. The registry maps each to its register-all
// operation; a catalogue whose data has not landed yet has a routine that registers nothing
// (korva_perf_catalogue_has_data tells it apart), which is not the same as a device without a
// catalogue (KORVA_PERF_CATALOGUE_NONE).
enum korva_perf_catalogue_id : int32_t {
   KORVA_PERF_CATALOGUE_NONE = 0,
   KORVA_PERF_CATALOGUE_P8,
   KORVA_PERF_CATALOGUE_P9,
   KORVA_PERF_CATALOGUE_P10,
   KORVA_PERF_CATALOGUE_P11_T2,
   KORVA_PERF_CATALOGUE_P11_T3,
   KORVA_PERF_CATALOGUE_P11_T4,
   KORVA_PERF_CATALOGUE_P12,
   KORVA_PERF_CATALOGUE_P13_T2,
   KORVA_PERF_CATALOGUE_P13_T3,
   KORVA_PERF_CATALOGUE_P14,
   KORVA_PERF_CATALOGUE_P15_T2,
   KORVA_PERF_CATALOGUE_P15_T3,
   KORVA_PERF_CATALOGUE_P16,
   KORVA_PERF_CATALOGUE_P17,
   KORVA_PERF_CATALOGUE_P18_T1,
   KORVA_PERF_CATALOGUE_P18_T2,
   KORVA_PERF_CATALOGUE_P19,
   KORVA_PERF_CATALOGUE_P20,
   KORVA_PERF_CATALOGUE_P21_22,
   KORVA_PERF_CATALOGUE_P23,
   KORVA_PERF_CATALOGUE_P24,
   KORVA_PERF_CATALOGUE_P25,
   KORVA_PERF_CATALOGUE_P28_29_SMALL,
   KORVA_PERF_CATALOGUE_P28_29_LARGE,
   KORVA_PERF_CATALOGUE_P30_31_SMALL,
   KORVA_PERF_CATALOGUE_P30_31_LARGE,
   KORVA_PERF_CATALOGUE_P32,
   KORVA_PERF_CATALOGUE_P33,
   KORVA_PERF_CATALOGUE_P34,
   KORVA_PERF_CATALOGUE_COUNT,
};

// The catalogue of the device's platform (and tier or EU count), or NONE.
korva_perf_catalogue_id korva_perf_catalogue_for_device(const korva_device_info *devinfo);
// The register-all operation in the registry's slot, null for NONE.
korva_perf_register_all_fn korva_perf_catalogue_operation(korva_perf_catalogue_id id);
// The register-all operation of the device's catalogue, or null.
korva_perf_register_all_fn korva_perf_select_catalogue(const korva_device_info *devinfo);
// "p9", "p11_t2", "p28_29_small", ...; "none".
const char *korva_perf_catalogue_name(korva_perf_catalogue_id id);

// ---- metric-set records and counter registration -------------------------------------------

uint64_t korva_perf_pick_oa_format(const korva_perf_config *perf);
// A new set under the configuration with room for max_counters; null when memory runs out.
korva_perf_query_info *korva_perf_query_create(korva_perf_config *perf, int max_counters);
// Fills the accumulator-slot fields of a set for the generation.
void korva_perf_query_init_slots(korva_perf_query_info *query, int verx10);

// The add-counter family: appends the counter-info entry `index` at `result_offset`. A set without
// room left, or an index outside the counter-info table, adds nothing (false).
bool korva_perf_query_add_counter(korva_perf_query_info *query, uint32_t index,
                                  uint32_t result_offset, korva_perf_u64_fn max_fn,
                                  korva_perf_u64_fn read_fn);
bool korva_perf_query_add_unbounded_counter(korva_perf_query_info *query, uint32_t index,
                                            uint32_t result_offset, korva_perf_float_fn read_fn);
bool korva_perf_query_add_percent_counter(korva_perf_query_info *query, uint32_t index,
                                          uint32_t result_offset, korva_perf_float_fn read_fn);
bool korva_perf_query_add_ratio_counter(korva_perf_query_info *query, uint32_t index,
                                        uint32_t result_offset, korva_perf_float_fn read_fn);

float korva_perf_max_percent(const korva_perf_config *, const korva_perf_query_info *,
                             const uint64_t *);
float korva_perf_max_two(const korva_perf_config *, const korva_perf_query_info *,
                         const uint64_t *);
uint64_t korva_perf_max_hundred(const korva_perf_config *, const korva_perf_query_info *,
                                const uint64_t *);

// Bytes a value of the data type takes in a set's value buffer.
uint32_t korva_perf_data_type_size(uint8_t data_type);
// value_size from the last counter; then the set goes into sets_by_guid under its GUID (a later
// set with an equal GUID replaces it). False when the table could not take it.
bool korva_perf_query_register(korva_perf_query_info *query);

// ---- kernel metric-set registration ---------------------------------------------------------

bool korva_perf_read_u64_file(const char *path, uint64_t *value);
bool korva_perf_read_sysfs_u64(const korva_perf_config *perf, const char *name, uint64_t *value);
bool korva_perf_sysfs_set_id(const korva_perf_config *perf, const char *guid, uint64_t *id);
// Appends a copy of the set carrying the kernel id to queries; false when it was skipped (an
// "Ext" set without extended metrics, a full configuration) or memory ran out.
bool korva_perf_register_kernel_set(korva_perf_config *perf, const korva_perf_query_info *query,
                                    uint64_t kernel_id);
void korva_perf_load_sets_from_sysfs(korva_perf_config *perf);
uint64_t korva_perf_kernel_config_id(const korva_perf_config *perf, const char *guid);
void korva_perf_unload_config(const korva_perf_config *perf, int drm_fd, uint64_t kernel_id);

// ---- kernel perf-stream back ends -----------------------------------------------------------

struct korva_bind_timeline;

bool korva_perf_vexa_probe(korva_perf_config *perf, int drm_fd);
bool korva_perf_zq_probe(korva_perf_config *perf, int drm_fd);
bool korva_perf_vexa_config_loading_supported(korva_perf_config *perf, int drm_fd);
uint64_t korva_perf_vexa_add_config(korva_perf_config *perf, int drm_fd,
                                    const korva_perf_query_info *query, const char *guid);
uint64_t korva_perf_zq_add_config(korva_perf_config *perf, int drm_fd,
                                  const korva_perf_query_info *query, const char *guid);
int korva_perf_vexa_remove_config(const korva_perf_config *perf, int drm_fd, uint64_t id);
int korva_perf_zq_remove_config(const korva_perf_config *perf, int drm_fd, uint64_t id);
int korva_perf_open_oa_stream(korva_perf_config *perf, int drm_fd, uint32_t ctx_handle,
                              uint64_t config_id, uint64_t period_exponent, bool hold_preemption,
                              bool enabled, korva_bind_timeline *timeline);
int korva_perf_stream_switch_metric_set(korva_perf_config *perf, int drm_fd, int stream_fd,
                                        uint32_t exec_queue_id, uint64_t config_id,
                                        korva_bind_timeline *timeline);

// Walks a device-query-8 reply: sets KORVA_PERF_FEATURE_OA_BUFFER_SIZE when a unit with a render
// engine reports capability bit 1. Never reads past `size` bytes.
void korva_perf_zq_scan_oa_units(korva_perf_config *perf, const void *reply, size_t size);
// Parses the text of a sysfs number as the kernel writes it: optional blanks, a decimal, "0x" hex
// or leading-0 octal number, an optional newline. False for anything else.
bool korva_perf_parse_u64_text(const char *text, uint64_t *value);

// ---- counter selection and pass planning ----------------------------------------------------

struct korva_perf_selection {
   uint32_t words[KORVA_PERF_SET_BITS_WORDS];
};

// Each pair names the set that measures a counter in the passes and that set's own counter.
struct korva_perf_counter_pass {
   korva_perf_query_info *query;
   const korva_perf_query_counter *counter;
};

// Positions index counter_index; a position outside it refuses the whole request (false, -1).
bool korva_perf_mark_queries_for_counters(const korva_perf_config *perf, const uint32_t *counters,
                                          uint32_t count, korva_perf_selection *selection);
int korva_perf_count_passes(const korva_perf_config *perf, const uint32_t *counters, uint32_t count,
                            korva_perf_query_info **passes);
bool korva_perf_assign_counter_passes(const korva_perf_config *perf, const uint32_t *counters,
                                      uint32_t count, korva_perf_counter_pass *out);

// ---- query results and OA accumulation ------------------------------------------------------

inline constexpr int KORVA_PERF_MAX_SLOTS = 69;

struct korva_perf_query_result {
   uint64_t slots[KORVA_PERF_MAX_SLOTS];
   uint32_t context_id;
   uint32_t reports_count;
   uint64_t slice_frequency_hz[2];
   uint64_t unslice_frequency_hz[2];
   uint64_t core_frequency_hz[2];
   uint64_t begin_timestamp;
   uint64_t end_timestamp;
   uint8_t split_occurred;
};

void korva_perf_result_reset(korva_perf_query_result *result);
void korva_perf_result_accumulate_fields(korva_perf_query_result *result,
                                         const korva_perf_query_info *query, const void *begin,
                                         const void *end, bool frequencies_only);
void korva_perf_result_accumulate_oa_report(korva_perf_query_result *result,
                                            const korva_perf_query_info *query, const void *begin,
                                            const void *end);

// ---- measurement-API queries and layouts ----------------------------------------------------

void korva_perf_add_measurement_api_raw_counters_query(korva_perf_config *perf,
                                                       const korva_device_info *devinfo);
void korva_perf_add_measurement_api_pipeline_stats_query(korva_perf_config *perf,
                                                         const korva_device_info *devinfo);
// Bytes of the device's layout written into out, or 0 (nothing written) when out_size is smaller
// than the layout; the caller must tell the application its buffer was too small.
[[nodiscard]] uint32_t korva_perf_result_write_measurement_api(void *out, uint32_t out_size,
                                                               const korva_device_info *devinfo,
                                                               const korva_perf_query_info *query,
                                                               const korva_perf_query_result *result);
// Size of the device's measurement-API layout.
uint32_t korva_perf_measurement_api_layout_size(int verx10);
// floor(ticks * 10^9 / frequency) without overflow for frequencies below 2^32 Hz.
uint64_t korva_perf_ticks_to_ns(uint64_t ticks, uint64_t frequency);

// The pipeline-statistics set of the configuration part (kind 2, "Pipeline Statistics Registers").
bool korva_perf_add_pipeline_statistics_query(korva_perf_config *perf);

// ---- metric loading -------------------------------------------------------------------------

void korva_perf_load_metrics(korva_perf_config *perf, const korva_device_info *devinfo, int drm_fd,
                             bool include_pipeline_statistics, bool include_register_fields);
// The same with the register-all operation given (null: no catalogue).
void korva_perf_load_metrics_with(korva_perf_config *perf, const korva_device_info *devinfo,
                                  int drm_fd, bool include_pipeline_statistics,
                                  bool include_register_fields, korva_perf_register_all_fn catalogue);
