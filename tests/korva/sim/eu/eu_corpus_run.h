// Steps every instruction of a program the back end's generators emitted on one korva-sim
// execution-unit thread, one at a time from a fresh thread each (so that every instruction runs,
// whatever the flow around it would do), and lists those that stop: an opcode, function or
// operand form korva-sim does not execute, or any other failure. Messages reach a handler that
// accepts them: what is checked is that the execution unit carries out the instruction itself.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "korva/sim/eu/eu.h"

struct eu_corpus_result {
   unsigned stepped = 0;
   std::vector<std::string> stopped; // "byte N (name): why"
};

inline eu_corpus_result eu_corpus_step_all(int verx10, int platform, const uint8_t *code, uint32_t end,
                                           uint32_t width)
{
   ksim_eu_device dev;
   ksim_eu_device_init(&dev, verx10, platform);
   struct bytes {
      const uint8_t *code;
      uint32_t end;
   } src{code, end};
   ksim_eu_program prog;
   prog.fetch = [](void *user, uint32_t offset, void *out, uint32_t n) {
      const bytes *b = (const bytes *)user;
      if ((uint64_t)offset + n > b->end)
         return false;
      memcpy(out, b->code + offset, n);
      return true;
   };
   prog.user = &src;
   prog.cached = true;
   ksim_eu_message_ops ops;
   ops.user = nullptr;
   ops.send = [](void *, ksim_eu_thread *, const ksim_eu_insn &, uint32_t, uint32_t, std::string *) { return true; };
   eu_corpus_result out;
   for (uint32_t at = 0; at < end;) {
      ksim_eu_insn insn;
      std::string why;
      const uint32_t available = end - at >= 16 ? 16 : end - at;
      if (!ksim_eu_decode(dev, code + at, available, &insn, &why)) {
         out.stopped.push_back("byte " + std::to_string(at) + ": " + why);
         break;
      }
      ksim_eu_thread *t = new ksim_eu_thread;
      ksim_eu_thread_init(t, width, 0xffffffff);
      t->ip = at;
      for (uint32_t c = 0; c < width; c++)
         t->pc[c] = at;
      uint64_t budget = 1;
      std::string error;
      const ksim_eu_result r = ksim_eu_run(dev, &prog, t, ops, &budget, &error);
      // With a budget of one, an instruction that ran leaves the thread at its cycle limit (or
      // ended, or waiting); one that failed says why.
      if (r == ksim_eu_result::error && error.rfind("the thread ran past its cycle limit", 0) != 0)
         out.stopped.push_back(error);
      delete t;
      out.stepped++;
      at += insn.size;
   }
   return out;
}

// The stopped instructions, one a line, for a failure message.
inline std::string eu_corpus_lines(const eu_corpus_result &r)
{
   std::string s;
   for (const std::string &l : r.stopped)
      s += "  " + l + "\n";
   return s;
}
