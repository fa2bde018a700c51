// How korva-sim's execution units run a thread's instructions, for the whole process: translated
// into host code (the default), interpreted one at a time (the reference), or both, each thread
// segment run on the interpreter first and then translated from the same start, their results
// compared. The default is KORVA_SIM_EU's (`translate`, `interpret` or `compare`), read once; a
// scenario's `eu_exec` key and tests set it.
#pragma once

#include <stdint.h>

enum class ksim_eu_exec_mode : uint8_t { translate, interpret, compare };

void ksim_eu_set_exec_mode(ksim_eu_exec_mode mode);
ksim_eu_exec_mode ksim_eu_get_exec_mode();

// The mode a name gives (`translate`, `interpret`, `compare`); false for any other.
bool ksim_eu_exec_mode_parse(const char *name, ksim_eu_exec_mode *out);
const char *ksim_eu_exec_mode_name(ksim_eu_exec_mode mode);

// The same for a program that finds korva-sim preloaded (dlsym): sets the mode a name gives;
// false, and nothing changed, for a name that gives none.
extern "C" bool korva_sim_set_eu_exec(const char *name);
