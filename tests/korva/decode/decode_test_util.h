// A decoder context over test memory: buffers at fixed GPU addresses that get_bo finds, and
// the decoder's output captured as a string.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "korva/decode/korva_decode.h"

namespace decode_test {

struct memory {
   std::map<uint64_t, std::vector<uint32_t>> buffers;

   static korva_decode_bo get_bo(void *user, bool, uint64_t address)
   {
      auto *m = static_cast<memory *>(user);
      for (auto &[base, dw] : m->buffers) {
         if (address >= base && address < base + 4ull * dw.size())
            return korva_decode_bo{base, (uint32_t)(4 * dw.size()), dw.data()};
      }
      return korva_decode_bo{0, 0, nullptr};
   }
};

struct decoder {
   memory mem;
   korva_decode_ctx ctx;
   char *buf = nullptr;
   size_t len = 0;
   FILE *fp;
   bool ok;

   explicit decoder(int verx10, uint64_t flags = KORVA_DECODE_FULL | KORVA_DECODE_OFFSETS | KORVA_DECODE_FLOATS)
   {
      korva_device_info d = {};
      d.verx10 = verx10;
      d.ver = verx10 / 10;
      fp = open_memstream(&buf, &len);
      ok = korva_decode_ctx_init(&ctx, &d, fp, flags, nullptr, memory::get_bo, nullptr, &mem);
   }
   ~decoder()
   {
      korva_decode_ctx_finish(&ctx);
      fclose(fp);
      free(buf);
   }
   // Decodes the batch held in the buffer at addr and returns what was printed since the last call.
   std::string run(uint64_t addr, uint32_t bytes = ~0u, bool ring = false)
   {
      std::vector<uint32_t> &b = mem.buffers.at(addr);
      const uint32_t size = bytes == ~0u ? (uint32_t)(4 * b.size()) : bytes;
      korva_decode_print_batch(&ctx, b.data(), size, addr, ring);
      return take();
   }
   std::string take()
   {
      fflush(fp);
      std::string out(buf, len);
      rewind(fp);
      fflush(fp);
      len = 0;
      if (buf)
         buf[0] = 0;
      return out;
   }
};

} // namespace decode_test
