// Builders that change the shape of a value without changing its bits: resizing a vector and
// reinterpreting the bits of values as a vector of another bit size (little-endian).
#include "compiler/ir/nir_builder.h"

#include <vector>

namespace {

// Goes through the ordinary ALU builders, so constant inputs may fold, whereas vec_of builds its
// vector directly. The input must not be empty.
nir_value *gather(nir_build_ctx *b, const std::vector<nir_value *> &comps)
{
   // A single value has no vector to construct, so it becomes a mov instead of a vec opcode.
   if (comps.size() == 1)
      return nir_builder_alu_1src(b, nir_op_mov, comps[0]);
   std::vector<nir_value *> srcs(comps);
   return nir_builder_alu_src_array(b, nir_vec_op_for_width((unsigned)comps.size()), srcs.data());
}

// The vector constructor of scalars, emitted directly (no folding).
nir_value *vec_of(nir_build_ctx *b, const std::vector<nir_value *> &comps)
{
   std::vector<nir_scalar_pick> picks;
   for (nir_value *v : comps)
      picks.push_back({v, 0});
   return nir_builder_vec_from_scalars(b, picks.data(), (unsigned)picks.size());
}

// A component of s bits split into pieces of w bits, lowest first, as one vector value.
nir_value *split(nir_build_ctx *b, nir_value *comp, unsigned s, unsigned w)
{
   // The pairs with an unpack opcode of their own are tried first; 64 to 8 is done in two steps,
   // and any other pair, such as 16 to 8, falls through to shifts.
   if (s == 32 && w == 16)
      return nir_builder_alu_1src(b, nir_op_unpack_32_2x16, comp);
   if (s == 32 && w == 8)
      return nir_builder_alu_1src(b, nir_op_unpack_32_4x8, comp);
   if (s == 64 && w == 16)
      return nir_builder_alu_1src(b, nir_op_unpack_64_4x16, comp);
   if (s == 64 && w == 32)
      return nir_builder_alu_1src(b, nir_op_unpack_64_2x32, comp);
   // The value is cut into two 32-bit words and each word into four bytes. Result byte 5 is
   // therefore component 1 of the high word's bytes.
   if (s == 64 && w == 8) {
      nir_value *words = nir_builder_alu_1src(b, nir_op_unpack_64_2x32, comp);
      nir_value *lo = nir_builder_alu_1src(b, nir_op_unpack_32_4x8,
                                           nir_builder_channel_of(b, words, 0));
      nir_value *hi = nir_builder_alu_1src(b, nir_op_unpack_32_4x8,
                                           nir_builder_channel_of(b, words, 1));
      std::vector<nir_scalar_pick> bytes;
      for (unsigned i = 0; i < 8; i++)
         bytes.push_back({i < 4 ? lo : hi, i % 4});
      return nir_builder_vec_from_scalars(b, bytes.data(), 8);
   }
   // Piece i is the value shifted right by i * w and narrowed to w bits. For 16 to 8, piece 0 is
   // the value itself narrowed and piece 1 is the value shifted by 8. The shift count is a 32-bit
   // constant whatever the width of the value.
   std::vector<nir_value *> pieces;
   for (unsigned i = 0; i < s / w; i++) {
      nir_value *shifted =
         i == 0 ? comp : nir_builder_alu_2src(b, nir_op_ushr, comp, nir_builder_imm_int(b, i * w, 32));
      pieces.push_back(nir_builder_type_conversion(b, shifted, nir_type_uint, (nir_alu_type_code)(nir_type_uint | w), 0));
   }
   return vec_of(b, pieces);
}

// One result component of B bits from B / w chunks of w bits.
nir_value *join(nir_build_ctx *b, const std::vector<nir_value *> &chunks, unsigned w, unsigned B)
{
   // The inverse of split with the same choice of cases: chunk 0 supplies the lowest bits of the
   // result.
   if (B == 32 && w == 16)
      return nir_builder_alu_1src(b, nir_op_pack_32_2x16, gather(b, chunks));
   if (B == 32 && w == 8)
      return nir_builder_alu_1src(b, nir_op_pack_32_4x8, gather(b, chunks));
   if (B == 64 && w == 16)
      return nir_builder_alu_1src(b, nir_op_pack_64_4x16, gather(b, chunks));
   if (B == 64 && w == 32)
      return nir_builder_alu_1src(b, nir_op_pack_64_2x32, gather(b, chunks));
   if (B == 64 && w == 8) {
      nir_value *bytes = gather(b, chunks);
      nir_value *lo = nir_builder_alu_1src(b, nir_op_pack_32_4x8, bytes);
      // The low word packs bytes 0 to 3; this operand selects bytes 4 to 7 for the high word. The
      // unused swizzle entries repeat 7, so each entry still names a component of the eight-byte
      // vector.
      nir_alu_operand high = {};
      high.src.value = bytes;
      for (unsigned k = 0; k < 16; k++)
         high.swizzle[k] = (uint8_t)(k < 4 ? 4 + k : 7);
      nir_value *hi = nir_builder_alu_1src(b, nir_op_pack_32_4x8,
                                           nir_builder_operand_value(b, &high, 4));
      nir_value *words = nir_builder_alu_2src(b, nir_op_vec2, lo, hi);
      return nir_builder_alu_1src(b, nir_op_pack_64_2x32, words);
   }
   // Without a pack opcode the chunks are widened, shifted into place and ORed onto zero. Two
   // 8-bit chunks 0x34 and 0x12 give 0x34 | 0x12 << 8 = 0x1234.
   nir_value *acc = nir_builder_imm_int(b, 0, B);
   for (unsigned j = 0; j < chunks.size(); j++) {
      nir_value *wide = nir_builder_type_conversion(b, chunks[j], nir_type_uint,
                                                    (nir_alu_type_code)(nir_type_uint | B), 0);
      nir_value *shifted = nir_builder_alu_2src(b, nir_op_ishl, wide,
                                                nir_builder_imm_int(b, j * w, 32));
      acc = nir_builder_alu_2src(b, nir_op_ior, acc, shifted);
   }
   return acc;
}

} // namespace

nir_value *nir_builder_resize_vector(nir_build_ctx *b, nir_value *v, unsigned n)
{
   if (n == v->num_components)
      return v;
   nir_alu_operand src = {};
   src.src.value = v;
   // Entries below the smaller of the two widths select their own component and the rest select
   // component 0: growing from 2 to 4 components reads 0, 1, 0, 0.
   const unsigned keep = n < v->num_components ? n : v->num_components;
   for (unsigned k = 0; k < 16; k++)
      src.swizzle[k] = (uint8_t)(k < keep ? k : 0);
   return nir_builder_operand_value(b, &src, n);
}

nir_value *nir_builder_repack_bits(nir_build_ctx *b, nir_value *const *srcs, unsigned num_srcs,
                                   unsigned n, unsigned B)
{
   const unsigned s = srcs[0]->bit_size;
   // Work is done in chunks of the smaller bit size, so a chunk never straddles two source or two
   // result components. One 64-bit source read as four 16-bit components uses w = 16 and four
   // chunks. The sources must hold at least n * B bits, all in components of the size of srcs[0].
   const unsigned w = s < B ? s : B;
   std::vector<nir_value *> chunks;
   // The pieces of the component split last, so that its chunks share one split.
   nir_value *split_src = nullptr, *pieces = nullptr;
   unsigned split_comp = 0;
   for (unsigned k = 0; k < n * B / w; k++) {
      unsigned offset = k * w, i = 0;
      // Turns the chunk's bit position in the concatenation into a position within one source.
      // With two 32-bit vec2 sources, chunk 3 starts at bit 96; 64 of those belong to srcs[0],
      // which leaves bit 32 of srcs[1], its component 1.
      while (i + 1 < num_srcs && offset >= srcs[i]->num_components * s) {
         offset -= srcs[i]->num_components * s;
         i++;
      }
      const unsigned c = offset / s, r = offset % s;
      if (w < s) {
         // Chunks are visited in ascending order, so those of one component come in a row and a
         // single remembered split serves them all.
         if (split_src != srcs[i] || split_comp != c || !pieces) {
            pieces = split(b, nir_builder_channel_of(b, srcs[i], c), s, w);
            split_src = srcs[i];
            split_comp = c;
         }
         chunks.push_back(nir_builder_channel_of(b, pieces, r / w));
         continue;
      }
      nir_value *comp = nir_builder_channel_of(b, srcs[i], c);
      chunks.push_back(comp);
   }
   std::vector<nir_value *> result;
   // With sources at least as wide as the result, each chunk already is a result component.
   if (s >= B) {
      result = chunks;
   } else {
      // Each result component takes the next B / w chunks: from 16 to 64 bits, component 1 joins
      // chunks 4 to 7.
      const unsigned per = B / w;
      for (unsigned j = 0; j < n; j++)
         result.push_back(join(b, std::vector<nir_value *>(chunks.begin() + j * per,
                                                            chunks.begin() + (j + 1) * per),
                               w, B));
   }
   return gather(b, result);
}
