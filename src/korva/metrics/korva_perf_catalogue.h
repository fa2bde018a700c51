// The metric catalogues: generated tables of sets, counters and register lists, registered by one
// generic routine.
#pragma once

#include <stdint.h>

#include "korva/metrics/korva_perf.h"

// The register-all operations: each registers the sets of its platform's catalogue, in order.
void korva_perf_register_catalogue_p8(korva_perf_config *perf);
void korva_perf_register_catalogue_p9(korva_perf_config *perf);
void korva_perf_register_catalogue_p10(korva_perf_config *perf);
void korva_perf_register_catalogue_p11_t2(korva_perf_config *perf);
void korva_perf_register_catalogue_p11_t3(korva_perf_config *perf);
void korva_perf_register_catalogue_p11_t4(korva_perf_config *perf);
void korva_perf_register_catalogue_p12(korva_perf_config *perf);
void korva_perf_register_catalogue_p13_t2(korva_perf_config *perf);
void korva_perf_register_catalogue_p13_t3(korva_perf_config *perf);
void korva_perf_register_catalogue_p14(korva_perf_config *perf);
void korva_perf_register_catalogue_p15_t2(korva_perf_config *perf);
void korva_perf_register_catalogue_p15_t3(korva_perf_config *perf);

// The register-all routines of the later platforms' catalogues, each beside the registry slot it
// fills. Each registers the generated catalogue of its slot; a slot whose catalogue has no data
// yet registers nothing, and korva_perf_catalogue_has_data tells it apart from "no catalogue".
#define KORVA_PERF_LATER_CATALOGUES(X)                               \
   X(korva_perf_register_platform16, "p16")                          \
   X(korva_perf_register_platform17, "p17")                          \
   X(korva_perf_register_platform18_gt1, "p18_t1")                   \
   X(korva_perf_register_platform18_gt2, "p18_t2")                   \
   X(korva_perf_register_platform19, "p19")                          \
   X(korva_perf_register_platform20, "p20")                          \
   X(korva_perf_register_platform21, "p21_22")                       \
   X(korva_perf_register_platform23_metric_sets, "p23")              \
   X(korva_perf_register_platform24, "p24")                          \
   X(korva_perf_register_platform25_sets, "p25")                     \
   X(korva_perf_register_all_p28_eu64, "p28_29_small")               \
   X(korva_perf_register_all_p28_eu128, "p28_29_large")              \
   X(korva_perf_register_all_p30_eu64, "p30_31_small")               \
   X(korva_perf_register_all_p30_eu128, "p30_31_large")              \
   X(korva_perf_register_platform32, "p32")                          \
   X(korva_perf_register_platform33, "p33")                          \
   X(korva_perf_register_platform34, "p34")
#define KORVA_PERF_DECLARE_LATER_CATALOGUE(fn, slot) void fn(korva_perf_config *perf);
KORVA_PERF_LATER_CATALOGUES(KORVA_PERF_DECLARE_LATER_CATALOGUE)
#undef KORVA_PERF_DECLARE_LATER_CATALOGUE

// Whether the generated tables hold the catalogue of a registry slot (false for NONE and for a
// catalogue whose data has not landed).
bool korva_perf_catalogue_has_data(korva_perf_catalogue_id id);

// The read routine of every placeholder counter and of every counter whose read equation the
// catalogue leaves open: always 0. A counter's data type picks one of the two.
uint64_t korva_perf_read_placeholder(const korva_perf_config *perf, const korva_perf_query_info *query,
                                     const uint64_t *accumulator);
float korva_perf_read_placeholder_float(const korva_perf_config *perf, const korva_perf_query_info *query,
                                        const uint64_t *accumulator);

// The kinds of value the catalogue data cannot know and holds as marked placeholders. A set or
// counter that carries any of them is complete in every field a caller reads, but would not
// measure on real hardware.
enum korva_perf_placeholder_kind : uint32_t {
   KORVA_PERF_PLACEHOLDER_NONE = 0,
   KORVA_PERF_PLACEHOLDER_REGISTER_VALUE = 1u << 0, // a register-list row whose value is open
   KORVA_PERF_PLACEHOLDER_REGISTER = 1u << 1,       // ... whose register is open too (register 0)
   KORVA_PERF_PLACEHOLDER_GUID = 1u << 2,           // 00000000-0000-4000-8000-<set number>
   KORVA_PERF_PLACEHOLDER_COUNTER = 1u << 3,        // a counter standing for one of an open list
   KORVA_PERF_PLACEHOLDER_READ = 1u << 4,           // a counter whose read equation is open
   KORVA_PERF_PLACEHOLDER_TEXT = 1u << 5,           // counter texts derived from the symbol
   KORVA_PERF_PLACEHOLDER_UNUSED_ENTRY = 1u << 6,   // a counter-info entry no counter uses
};

// The placeholder kinds of a register-list row (REGISTER_VALUE, with REGISTER when the register
// is 0), of a set registered from the catalogue tables (its GUID, its rows and its counters
// together), of one of its counters, and of a counter-info entry. NONE for anything the
// catalogue tables do not hold.
uint32_t korva_perf_row_placeholders(const korva_perf_register_prog *row);
uint32_t korva_perf_set_placeholders(const korva_perf_query_info *query);
uint32_t korva_perf_counter_placeholders(const korva_perf_query_counter *counter);
uint32_t korva_perf_info_entry_placeholders(uint32_t entry);

// The guards of optional catalogue counters, as the generated tables hold them: a kind and its
// argument, tested at the moment the counter would be added.
enum korva_perf_guard_kind : uint8_t {
   KORVA_PERF_GUARD_ALWAYS,
   KORVA_PERF_GUARD_SLICE_MASK,      // any bit of arg set in the configuration's sys_vars.slice_mask
   KORVA_PERF_GUARD_SUBSLICE_MASK,   // any bit of arg set in the configuration's sys_vars.subslice_mask
   KORVA_PERF_GUARD_REGISTER_FIELDS, // the configuration's register-fields switch
   KORVA_PERF_GUARD_DEVICE_SLICE,    // any bit of arg set in the device's slice_masks
   // The device's subslice ss of slice s (arg = s << 8 | ss): bit ss mod 8 of subslice_masks
   // byte s * subslice_slice_stride + ss div 8.
   KORVA_PERF_GUARD_DEVICE_SUBSLICE,
   // Core arg, whose slice and subslice are arg div and arg mod the stride; none at stride 0.
   KORVA_PERF_GUARD_CORE_BY_STRIDE,
};

// Whether a guard holds for the configuration and its device. A subslice-mask byte past the
// device's array counts as absent; an unknown kind never holds.
bool korva_perf_guard_holds(const korva_perf_config *perf, uint8_t kind, uint64_t arg);

// Registers every set of the generated catalogue `index` (korva_perf_generated_catalogue) into
// the configuration's sets_by_guid, in the catalogue's order. An index outside the generated
// catalogues registers nothing.
void korva_perf_register_generated_catalogue(korva_perf_config *perf, int index);

// The generated catalogue of a registry name ("p9", "p11_t2"), or -1.
int korva_perf_generated_catalogue_find(const char *name);
// How many sets the generated catalogue registers, and the GUID of its set `i` (in registration
// order; null outside it).
int korva_perf_generated_catalogue_set_count(int index);
const char *korva_perf_generated_catalogue_set_guid(int index, int i);

// Whether a row of a catalogue register list holds a placeholder: a value the catalogue data does
// not know (and a register of 0 when the register is not known either). Such sets are complete
// in every field a caller reads but would not measure on real hardware. False for rows of other
// lists.
bool korva_perf_register_row_is_placeholder(const korva_perf_register_prog *row);
