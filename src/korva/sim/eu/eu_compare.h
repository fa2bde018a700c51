// The compare mode of the execution units (eu_exec_mode.h): each thread segment (one ksim_eu_run,
// until the thread ends, waits at a barrier, fails or its budget ends) runs on the interpreter
// from a copy of the thread taken as it starts, every message it sends recorded (the send's
// offset, descriptor, execution mask and message registers, and what answering it wrote into
// the thread), then translated from the same copy, each send checked against the record and
// answered with what the interpreter's answer wrote, without reaching memory. Memory changes
// only through messages, so equal sends mean equal memory; then the two threads' registers and
// state, results and instructions used are compared. The interpreter's run is the one that
// counts; the first difference stops the thread with an error naming the instruction, what
// differs and both values. A kernel the translator does not take is run only on the
// interpreter (counted).
#pragma once

#include <stdint.h>

#include <string>

#include "korva/sim/eu/eu.h"

ksim_eu_result ksim_eu_compare_run(const ksim_eu_device &d, ksim_eu_program *prog, ksim_eu_thread *t,
                                   const ksim_eu_message_ops &msg, uint64_t *budget, std::string *error);

// The run compared with the interpreter's, as ksim_eu_run runs a thread; false, without running
// it, where it has no translation of the kernel.
typedef bool (*ksim_eu_second_run_fn)(const ksim_eu_device &d, ksim_eu_program *prog, ksim_eu_thread *t,
                                      const ksim_eu_message_ops &msg, uint64_t *budget, std::string *error,
                                      ksim_eu_result *result);
// For tests: the run to compare with (null: the translator's).
void ksim_eu_compare_set_second_run(ksim_eu_second_run_fn run);

// Thread segments since the process started that the compare mode ran both ways, those it ran
// only interpreted (no translation of the kernel, or a hang check that stopped one of them), and
// those whose two runs differed (counted among the compared).
struct ksim_eu_compare_counts {
   uint64_t compared = 0;
   uint64_t skipped = 0;
   uint64_t differed = 0;
};
ksim_eu_compare_counts ksim_eu_compare_counts_get();

// With KORVA_SIM_COMPARE_LOG naming a file, the compare mode appends to it a line for each
// difference ("differs " and the error that stopped the thread) and, at the process's exit, its
// counts ("counts compared N interpreted N differed N"), so that a test that runs programs in
// the compare mode finds every difference, whatever the programs make of the failed threads.
