// The vec4-IR interpreter's model of zero_oob_push_regs (vec4_interp_push.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korva/backend/vec4/ir/pav_vec4_ir.h"

struct vec4_interp_config;

// Runs zero_oob_push_regs of an allocated program on the general registers: pushed register i
// (from cfg.push_start) whose bit is set in cfg.range_check_push_regs keeps its value when bit
// i mod 16 of mask word i / 16 is set and is cleared otherwise. The mask words are the 16-bit
// words from the dword the source's first swizzle component names (16-bit word g at byte 2 g
// past it); the three destination registers, the sequence's scratch, are left holding a
// pattern. False, with the reason, for a form it does not model.
bool vec4_interp_zero_oob_push_regs(const pav_vec4_insn &insn, const vec4_interp_config &cfg,
                                    bool allocated, std::vector<uint8_t> &grf, std::string *why);
