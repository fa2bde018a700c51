// korva-sim's switch of the execution units, for tests: the scenario's `execute` of one device
// changed for its later execbuffers (a test whose walkers name placeholder kernels records them
// without running them).
#pragma once

// false for an unknown device.
bool korva_sim_set_execute(int device, bool on);
