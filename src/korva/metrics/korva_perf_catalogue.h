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
