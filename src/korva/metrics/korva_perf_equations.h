// The counter equations E1 to E818: a table indexed by equation number of each equation's
// function and result type (KORVA_PERF_COUNTER_DATA_TYPE_UINT64 or _FLOAT). Generated from
// korva_perf_equations.tsv. Equations are pure: any thread may evaluate them at any time.
#pragma once

#include "korva/metrics/korva_perf.h"

inline constexpr int KORVA_PERF_EQUATION_COUNT = 818;

struct korva_perf_equation_entry {
   uint8_t data_type;
   korva_perf_equation fn;
};

// Entry 0 is empty; entry n is equation En.
extern const korva_perf_equation_entry korva_perf_equation_table[KORVA_PERF_EQUATION_COUNT + 1];
