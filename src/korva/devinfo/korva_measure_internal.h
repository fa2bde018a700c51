// What the parts of the timing measurement share, and what its tests reach.
#pragma once

#include "korva/devinfo/korva_measure.h"

// Fills the configuration from a KORVA_MEASURE value: defaults first, then the granularity and
// the options. Opens the control FIFO and the output file (writing the header). False, with the
// reason logged and nothing left open, when measuring must stay off.
bool korva_measure_parse_options(korva_measure_config *config, const char *text, uint32_t device_type);

// The process-wide configuration (its granularity decides korva_measure_state_changed).
korva_measure_config *korva_measure_process_config(void);
