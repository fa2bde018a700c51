/*
 * Turns an arbitrary byte string into a decoder run whose printed output is thrown away. The
 * dwords after the head are printed twice through one context, first with the ring flag taken from
 * the head and then without it. While printing, the decoder resolves addresses through
 * fuzz_get_bo, which answers with those same dwords, so the vector that holds them has to outlive
 * both calls.
 */
#include "decode_fuzz_target.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "korva/decode/korva_decode.h"

namespace {

struct fuzz_memory {
   const uint32_t *dw;
   uint32_t bytes;
};

// Every address below 4 GiB that falls in one of a few windows maps onto the input.
korva_decode_bo fuzz_get_bo(void *user, bool, uint64_t address)
{
   const fuzz_memory *m = static_cast<const fuzz_memory *>(user);
   static const uint64_t windows[] = {0x0, 0x10000, 0x100000, 0x140000000ull, 0xc0000000ull, 0x180000000ull};
   for (uint64_t w : windows) {
      if (address >= w && address < w + m->bytes)
         return korva_decode_bo{w, m->bytes, m->dw};
   }
   return korva_decode_bo{0, 0, nullptr};
}

} // namespace

int decode_fuzz_batch(const uint8_t *data, size_t size)
{
   // The 64 KiB cap keeps the windows apart: the payload is at most 65532 bytes, so the window at
   // 0x0 ends below 0x10000.
   if (size < 4 || size > (1u << 16))
      return 0;
   std::vector<uint32_t> dw((size + 3) / 4, 0);
   memcpy(dw.data(), data, size);
   const uint32_t head = dw[0];
   static const int gens[] = {70, 75, 80};
   korva_device_info dev = {};
   dev.verx10 = gens[head % 3];
   dev.ver = dev.verx10 / 10;
   fuzz_memory mem{dw.data() + 1, (uint32_t)(4 * (dw.size() - 1))};
   FILE *out = fopen("/dev/null", "w");
   if (!out)
      return 0;
   korva_decode_ctx ctx;
   if (korva_decode_ctx_init(&ctx, &dev, out, (head >> 8) & 0xff, nullptr, fuzz_get_bo, nullptr, &mem)) {
      ctx.surface_base = 0x140000000ull;
      ctx.dynamic_base = 0xc0000000ull;
      ctx.instruction_base = 0x180000000ull;
      ctx.engine = (head >> 16) % 5;
      korva_decode_print_batch(&ctx, mem.dw, mem.bytes, 0x10000, (head >> 24) & 1);
      korva_decode_print_batch(&ctx, mem.dw, mem.bytes, 0x10000, false);
   }
   korva_decode_ctx_finish(&ctx);
   fclose(out);
   return 0;
}
