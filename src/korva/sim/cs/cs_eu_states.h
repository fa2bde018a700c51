// The surface and sampler states a kernel's messages read, unpacked through the generation's
// hardware description into the fields the execution units use: the walker's readers, and
// tests that pack states with the driver's own packers.
#pragma once

#include <stdint.h>

#include <string>

#include "korva/sim/eu/eu_dispatch.h"
#include "korva/sim/korva_sim.h"

// RENDER_SURFACE_STATE at an address; false with error when no buffer holds it.
bool korva_sim_read_surface_state(int verx10, korva_sim_cs_read_fn read, void *user, uint64_t address,
                                  ksim_eu_surface *out, std::string *error);
// SAMPLER_STATE at an address; false with error when no buffer holds it.
bool korva_sim_read_sampler_state(int verx10, korva_sim_cs_read_fn read, void *user, uint64_t address,
                                  ksim_eu_sampler *out, std::string *error);
// The dwords those two read on the generation (the dispatch's surface_state_dwords and
// sampler_state_dwords).
void korva_sim_state_dwords(int verx10, ksim_eu_dispatch *d);
