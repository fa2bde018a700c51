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
