// Buffer copies end to end: every operation a buffer copy hands to `exec` runs its stored
// fragment kernel in the IR interpreter over its rectangle, reading the source bytes through a
// texture of its layout and writing the destination bytes through its view format; afterwards
// the destination holds every source byte of the range and nothing outside it changed.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "blorp_fake_backend.h"
#include "blorp_surfaces.h"
#include "interp.h"
#include "korva/blit/blorp_copy.h"

namespace {

// Element (x, y) of a linear layout at the offset: its channel words, or from the words.
void unpack(const uint8_t *mem, const qsf_format_layout *f, uint32_t words[4])
{
   // Holds the first 64 bits of the element, from which channels narrower than 32 bits are cut.
   uint64_t bits = 0;
   // The cap of 8 keeps a 16-byte element from overrunning bits; its 32-bit channels come straight
   // from mem below.
   memcpy(&bits, mem, std::min<uint32_t>(f->bpb / 8, 8));
   for (unsigned c = 0; c < 4; c++) {
      const qsf_channel_layout &ch = f->channels[c];
      if (!ch.bits) {
         words[c] = 0;
         continue;
      }
      if (ch.bits == 32) {
         memcpy(&words[c], mem + ch.start_bit / 8, 4);
         continue;
      }
      // With bits 0x44332211, an 8-bit channel at start bit 16 yields 0x4433 & 0xff = 0x33.
      words[c] = static_cast<uint32_t>((bits >> ch.start_bit) & ((1ull << ch.bits) - 1));
   }
}

// Inverse of unpack: it writes the element's bpb / 8 bytes, and bits that belong to no channel
// become zero.
void pack(uint8_t *mem, const qsf_format_layout *f, const uint32_t words[4])
{
   uint64_t bits = 0;
   for (unsigned c = 0; c < 4; c++) {
      const qsf_channel_layout &ch = f->channels[c];
      if (!ch.bits)
         continue;
      if (ch.bits == 32) {
         memcpy(mem + ch.start_bit / 8, &words[c], 4);
         continue;
      }
      // Masking first keeps the excess high bits of a word out of the neighbouring channels.
      bits |= (uint64_t(words[c]) & ((1ull << ch.bits) - 1)) << ch.start_bit;
   }
   // With 32-bit channels the words are already in mem, and storing the still empty bits would
   // wipe them.
   if (f->channels[0].bits != 32)
      memcpy(mem, &bits, f->bpb / 8);
}

// Runs one executed copy over its rectangle: source bytes from src, destination bytes into dst.
void run_copy(blorp_backend_fixture &f, const blorp_params &p, const std::vector<uint8_t> &src,
              std::vector<uint8_t> &dst)
{
   // The record names its kernel only by heap offset, so the cache is searched by offset; the fake
   // driver gives each upload a new one.
   const blorp_fake_driver::kernel *k = nullptr;
   for (const auto &entry : f.driver.kernels)
      if (entry.second.offset == p.wm_prog_kernel)
         k = &entry.second;
   ASSERT_NE(k, nullptr);
   // Stage 4 is the number the fake back end records for fragment compiles. Each call deserializes
   // its own shader, so the location changes below never reach the stored kernel.
   nir_shader_ir *shader = f.backend.shader_of(f.mem, k->code, 4);
   // The interpreter finds inputs and outputs by driver_location. Counting inputs from VAR0 makes
   // them match p.inputs, copied to the start of the block below, and output 0 is the slot read
   // back per lane.
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *v = reinterpret_cast<nir_variable *>(l);
      const uint32_t mode = v->data.mode_word & 0x3ffffff;
      if (mode == nir_var_shader_in)
         v->data.driver_location = v->data.location - VARYING_SLOT_VAR0;
      else if (mode == nir_var_shader_out)
         v->data.driver_location = 0;
   }
   const qsf_format_layout *sf = qsf_format_get_layout(p.src.view.format);
   const qsf_format_layout *df = qsf_format_get_layout(p.dst.view.format);
   const uint32_t sb = sf->bpb / 8, db = df->bpb / 8;
   interp_texture tex;
   tex.binding = 1;
   tex.width = p.src.surf.extent_px.w;
   tex.height = p.src.surf.extent_px.h;
   for (uint32_t y = 0; y < tex.height; y++)
      for (uint32_t x = 0; x < tex.width; x++) {
         const uint64_t at = p.src.addr.offset + uint64_t(y) * p.src.surf.row_pitch_bytes + x * sb;
         uint32_t words[4] = {};
         // A texel that ends beyond the source stays zero instead of being read.
         if (at + sb <= src.size())
            unpack(src.data() + at, sf, words);
         tex.texels.insert(tex.texels.end(), words, words + 4);
      }
   std::vector<uint8_t> block(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES, 0);
   memcpy(block.data(), p.inputs, sizeof(p.inputs));
   std::vector<interp_lane_pixel> pixels;
   for (uint32_t y = p.y0; y < p.y1; y++)
      for (uint32_t x = p.x0; x < p.x1; x++)
         pixels.push_back({x, y});
   // One lane runs one pixel, so the rectangle is cut into runs of at most INTERP_MAX_LANES, the
   // last taking the remainder.
   for (size_t start = 0; start < pixels.size(); start += INTERP_MAX_LANES) {
      const size_t n = std::min<size_t>(INTERP_MAX_LANES, pixels.size() - start);
      interp_config c;
      c.io_first_component = true;
      c.textures = {tex};
      c.workgroup_size[0] = static_cast<uint32_t>(n);
      c.inputs.assign(n, block);
      c.lane_pixels.assign(pixels.begin() + start, pixels.begin() + start + n);
      const interp_result r = interp_run(shader, c);
      ASSERT_EQ(r.status, interp_ok) << r.message;
      for (size_t lane = 0; lane < n; lane++) {
         // A lane that was terminated or demoted writes nothing, so its destination bytes keep
         // their old value.
         if (((r.terminated | r.demoted) >> lane) & 1)
            continue;
         const interp_lane_pixel px = pixels[start + lane];
         const uint64_t at = p.dst.addr.offset + uint64_t(px.y) * p.dst.surf.row_pitch_bytes + px.x * db;
         ASSERT_LE(at + db, dst.size()) << "a write past the destination";
         uint32_t words[4];
         memcpy(words, r.outputs.at(lane).data(), sizeof(words));
         pack(dst.data() + at, df, words);
      }
   }
}

TEST(BlorpCopyEndToEnd, EveryByteOfABufferRangeArrives)
{
   struct row {
      uint64_t src, dst, size;
   };
   // The rows cover a large copy, an odd source offset with an odd size, and 17 bytes, one more
   // than a 16-byte element.
   const row rows[] = {{0, 0, 70000}, {3, 64, 4099}, {16, 48, 17}};
   for (const row &r : rows) {
      SCOPED_TRACE(testing::Message() << r.src << " " << r.dst << " " << r.size);
      blorp_backend_fixture f(7, 70);
      // Destination offsets go up to 64, so at least 192 guard bytes follow each range.
      const uint64_t total = r.size + 256;
      std::vector<uint8_t> src(total), dst(total, 0xee);
      for (size_t i = 0; i < src.size(); i++)
         src[i] = static_cast<uint8_t>(i * 131 + 7);
      blorp_batch batch = f.driver.open_batch();
      blorp_address sa = {}, da = {};
      sa.offset = r.src;
      da.offset = r.dst;
      blorp_copy_buffer_range(&batch, sa, da, r.size);
      ASSERT_FALSE(f.driver.executed.empty());
      for (const auto &e : f.driver.executed)
         run_copy(f, e.params, src, dst);
      for (uint64_t i = 0; i < total; i++) {
         // For the row 3, 64, 4099, byte 64 must equal src[3], byte 4162 must equal src[4101], and
         // byte 4163 must still be 0xee.
         const bool inside = i >= r.dst && i < r.dst + r.size;
         ASSERT_EQ(dst[i], inside ? src[i - r.dst + r.src] : 0xee) << "byte " << i;
      }
   }
}

} // namespace
