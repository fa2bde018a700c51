// libFuzzer program: the reader of serialized shader binaries. An entry the reader accepts has
// its relocations applied to a copy of its kernel of exactly the kernel's size, and every view
// is read whole, so that a check the reader misses shows as an out-of-bounds access.
#include <cstdint>
#include <cstring>
#include <vector>

#include "korva/vulkan_quarn/pipeline/ozk_shader_bin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   blob_cursor cursor;
   blob_cursor_init(&cursor, data, size);
   ozk_kernel_bin_view view;
   if (!ozk_kernel_bin_parse(&cursor, &view))
      return 0;
   const ozk_kernel_bin_source &s = view.source;
   std::vector<uint8_t> kernel((const uint8_t *)s.kernel, (const uint8_t *)s.kernel + s.kernel_size);
   alignas(8) uint8_t prog_bytes[PAV_MAX_PROGRAM_INFO_SIZE];
   memcpy(prog_bytes, s.prog_data, s.prog_data_size);
   const auto *prog = (const pav_program_info *)prog_bytes;
   std::vector<pav_shader_reloc> relocs(prog->num_relocs);
   if (prog->num_relocs)
      memcpy(relocs.data(), s.relocs, relocs.size() * sizeof(pav_shader_reloc));
   const pav_program_info_common common = {prog->program_size, prog->num_relocs, relocs.data()};
   const pav_reloc_value values[] = {{0, 0x11111111}, {1, 0x22222222}, {2, 0x33333333}};
   pav_isa_info isa = {};
   pav_apply_relocs(&isa, kernel.data(), &common, values, 3);
   // Every view read whole.
   std::vector<uint8_t> copy;
   auto read = [&](const void *p, size_t n) {
      if (n)
         copy.insert(copy.end(), (const uint8_t *)p, (const uint8_t *)p + n);
   };
   read(s.stats, s.num_stats * sizeof(pav_compile_stats));
   read(s.xfb_info, s.xfb_size);
   read(view.bind_map.surface_entries, view.bind_map.surface_count * 8);
   read(view.bind_map.sampler_entries, view.bind_map.sampler_count * 8);
   uint8_t sum = 0;
   for (uint8_t b : copy)
      sum ^= b;
   // The sum keeps the reads from being optimised away.
   volatile uint8_t sink = sum;
   (void)sink;
   return 0;
}
