// What a send's instruction alone decides for each of its messages: its descriptor (the
// immediate), the registers of its payload and response, its shared function and the
// generation. The decode cache works it out once, where it decodes a kernel and before any
// thread runs it (ksim_eu_send_form_of, eu_dataport.cpp), and keeps it in the decoded
// instruction; the data port's untyped reads and writes and the sampler take it from there.
#pragma once

#include <stdint.h>

namespace ksim::eu {
struct message_layout; // a sampler message type's parameters (eu_sampler.cpp)
}

// A SIMD8 or SIMD16 untyped read or write of 32-bit offsets as its instruction gives it: its
// lanes, registers per channel, header registers and enabled channels, the bytes from its first
// lane's first channel to its last lane's last channel, and whether the payload (the offsets and
// a write's data) and a read's answers lie within the message's registers and the register file
// (`fits`); where they do, their byte offsets in the register file.
struct ksim_eu_untyped_form {
   bool write = false, fits = false, answers = false;
   uint32_t simd = 8, regs = 1, h = 0, enabled = 0, bytes = 0;
   uint32_t offsets = 0, data = 0, response = 0;
   uint32_t channels = 0;
   uint8_t channel[4] = {}; // the enabled channels in order
};

// A sampler message as its instruction gives it: its type, SIMD mode (0 SIMD4x2, 1 SIMD8, 2
// SIMD16), layout and header registers; for SIMD8 and SIMD16 the parameters it carries (bit p
// for parameter p, each in `taken` order) and whether their registers lie within the message
// and the register file (`inside`: read there in place); `sixteen` where a SIMD16 message's
// parameters lie in place and its response of four channels (eight registers) lies in the
// register file whole. `ok` false for a message that the sampler does not carry out whatever its
// payload.
struct ksim_eu_sampler_form {
   bool ok = false;
   uint32_t type = 0, mode = 0, h = 0;
   const ksim::eu::message_layout *layout = nullptr;
   uint32_t taken = 0, carried = 0;
   bool inside = false, sixteen = false;
};

// The form of a send, for messages of the generation `verx10` whose descriptor is `desc`:
// none where it was not worked out (the message works it out), other for a send that is neither
// an untyped read or write that `untyped` describes nor a sampler message, else the form.
struct ksim_eu_send_form {
   enum kind_t : uint8_t { none, other, untyped_rw, sampler_message };
   kind_t kind = none;
   uint8_t verx10 = 0;
   uint32_t desc = 0;
   union parts {
      ksim_eu_untyped_form untyped;
      ksim_eu_sampler_form sampler;
      parts() : untyped() {}
   } of;
};
