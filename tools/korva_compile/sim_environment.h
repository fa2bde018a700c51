// Running korva-compile's Vulkan work on korva-sim: the compiling processes run with the
// build's driver manifest, korva-sim preloaded, a scenario of the chosen generation's GPU and
// every pipeline cache off, so that each shader is compiled from its SPIR-V.
#pragma once

#include <string>
#include <vector>

namespace korva_compile {

// The generation times ten (70, 75, 80) for "7", "7.5" or "8"; 0 for anything else.
int parse_generation(const char *text);

// True in a process started with sim_environment (the environment is in place).
bool in_sim_environment();

// This process's environment with the variables that put a program on korva-sim for the
// generation; empty, with the reason printed, when the scenario cannot be written.
std::vector<std::string> sim_environment(int verx10);

} // namespace korva_compile
