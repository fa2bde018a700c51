// Fuzz entry point: bytes from GPU memory run as a program on korva-sim's execution units. The
// first byte picks the generation and the dispatch width, the rest is the program; the thread
// runs a bounded number of instructions and every message fails, so decoding, regions,
// indirect addressing, types and control flow meet arbitrary instructions.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "korva/sim/eu/eu.h"

namespace {

struct input {
   const uint8_t *code;
   size_t size;
};

bool fetch(void *user, uint32_t offset, void *out, uint32_t bytes)
{
   const input &in = *(const input *)user;
   if ((uint64_t)offset + bytes > in.size)
      return false;
   memcpy(out, in.code + offset, bytes);
   return true;
}

bool refuse(void *, ksim_eu_thread *, const ksim_eu_insn &, uint32_t, uint32_t, std::string *error)
{
   *error = "no messages here";
   return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 1)
      return 0;
   static const int gens[3] = {70, 75, 80};
   static ksim_eu_device devices[3];
   static bool ready = false;
   if (!ready) {
      for (int i = 0; i < 3; i++)
         ksim_eu_device_init(&devices[i], gens[i]);
      ready = true;
   }
   const ksim_eu_device &d = devices[data[0] % 3];
   const uint32_t width = (data[0] >> 2 & 3) == 0 ? 8 : (data[0] >> 2 & 3) == 1 ? 16 : 32;
   input in{data + 1, size - 1};
   ksim_eu_program prog;
   prog.fetch = fetch;
   prog.user = &in;
   prog.cached = true;
   ksim_eu_thread *t = new ksim_eu_thread;
   ksim_eu_thread_init(t, width, 0xffffffff);
   for (size_t i = 0; i < sizeof(t->grf); i++)
      t->grf[i] = (uint8_t)(i * 37);
   const ksim_eu_message_ops ops{refuse, nullptr};
   uint64_t budget = 2048;
   std::string error;
   ksim_eu_run(d, &prog, t, ops, &budget, &error);
   delete t;
   return 0;
}
