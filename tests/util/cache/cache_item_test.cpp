// Shader disk cache items: layout, checksum, compression, and damaged items.
#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "cache_test_util.h"
#include "util/cache/disk_cache.h"
#include "util/cache/disk_cache_item.h"
#include "util/mem/memctx.h"

using namespace cache_test;

namespace {

// A cache instance holding just what item encoding and decoding read.
struct FakeCache {
   explicit FakeCache(const std::string &blob, bool uncompressed = false)
      : bytes(blob.begin(), blob.end())
   {
      memset(&cache, 0, sizeof(cache));
      // This points into the object's own bytes vector, so a copy of a FakeCache would still refer
      // to the original's buffer, and bytes must not change size after this.
      cache.driver_keys_blob = bytes.data();
      cache.driver_keys_blob_size = (uint32_t)bytes.size();
      cache.compression_disabled = uncompressed;
   }
   // The keys are a flat run of 32 bytes each; the division drops a partial key at the end. The
   // result is a copy, because the encoder hands its buffer over to the caller, who frees it here.
   std::vector<uint8_t> encode(const std::vector<uint8_t> &value, uint32_t type = 0,
                               std::vector<uint8_t> keys = {})
   {
      disk_cache_write_job job{};
      job.cache = &cache;
      job.data = const_cast<uint8_t *>(value.data());
      job.size = (uint32_t)value.size();
      job.metadata_type = type;
      job.metadata_keys = keys.data();
      job.num_metadata_keys = (uint32_t)(keys.size() / 32);
      blob_buffer item;
      EXPECT_TRUE(disk_cache_item_encode(&cache, &job, &item));
      std::vector<uint8_t> out(item.data, item.data + item.size);
      free(item.data);
      return out;
   }
   std::optional<std::vector<uint8_t>> decode(const std::vector<uint8_t> &item)
   {
      uint32_t size = 0;
      void *p = disk_cache_item_decode(&cache, item.data(), item.size(), &size);
      return take_bytes(p, size);
   }
   std::vector<uint8_t> bytes;
   disk_cache_instance cache;
};

TEST(CacheItem, Crc32IsTheUncomplementedRegister)
{
   // The usual CRC-32 of "abc" is 0x352441C2, and this is its complement: the register starts at
   // 0xFFFFFFFF and the final inversion is left out. For the same reason empty input gives the
   // start value.
   EXPECT_EQ(util_crc32("abc", 3), 0xCADBBE3Du);
   EXPECT_EQ(util_crc32("", 0), 0xFFFFFFFFu);
   EXPECT_EQ(util_crc32_update(0x1234abcdu, nullptr, 0), 0x1234abcdu) << "an empty piece keeps the running CRC";
}

TEST(CacheItem, PaddingAfterTheKeysBlob)
{
   // The blob is padded with zeros to a multiple of 4, so 86 bytes take 2 more and 88 take none.
   // For 86 the type is then at 88, the checksum at 92, the raw size at 96 and the value at 100,
   // which makes 105 bytes in all.
   struct Case {
      size_t blob_size;
      size_t padding;
   } cases[] = {{86, 2}, {88, 0}, {85, 3}, {87, 1}};
   for (const Case &c : cases) {
      FakeCache fc(std::string(c.blob_size, 'b'), true);
      const std::vector<uint8_t> value = {1, 2, 3, 4, 5};
      const std::vector<uint8_t> item = fc.encode(value);
      ASSERT_EQ(item.size(), c.blob_size + c.padding + 4 + 8 + value.size());
      for (size_t i = 0; i < c.padding; i++)
         EXPECT_EQ(item[c.blob_size + i], 0) << c.blob_size;
      const size_t type_at = c.blob_size + c.padding;
      EXPECT_EQ(u32_at(item, type_at), 0u);
      EXPECT_EQ(u32_at(item, type_at + 4), util_crc32(value.data(), value.size()));
      EXPECT_EQ(u32_at(item, type_at + 8), 5u);
      EXPECT_EQ(std::vector<uint8_t>(item.end() - 5, item.end()), value);
   }
}

TEST(CacheItem, CompressedPayloadIsOneZstdFrame)
{
   FakeCache fc("keys-blob");
   const std::vector<uint8_t> value = payload_for(4, 5000, 0);
   const std::vector<uint8_t> item = fc.encode(value);
   // The 9-byte blob is padded to 12, the type takes 4 bytes, and the checksum and raw size take
   // 8, so the payload starts at 24.
   const size_t payload_at = 12 + 4 + 8;
   ASSERT_GT(item.size(), payload_at);
   // The checksum covers the payload as stored, here the compressed bytes, while the raw size next
   // to it is that of the value before compression.
   EXPECT_EQ(u32_at(item, 16), util_crc32(item.data() + payload_at, item.size() - payload_at));
   EXPECT_EQ(u32_at(item, 20), value.size());
   std::vector<uint8_t> raw(value.size());
   EXPECT_EQ(ZSTD_decompress(raw.data(), raw.size(), item.data() + payload_at,
                             item.size() - payload_at),
             value.size());
   EXPECT_EQ(raw, value);
   EXPECT_EQ(fc.decode(item), value);
}

TEST(CacheItem, KeyListRoundTrip)
{
   FakeCache fc("blob");
   std::vector<uint8_t> keys(64);
   for (size_t i = 0; i < keys.size(); i++)
      keys[i] = (uint8_t)i;
   const std::vector<uint8_t> value = payload_for(9);
   const std::vector<uint8_t> item = fc.encode(value, DISK_CACHE_ITEM_KEY_LIST, keys);
   // A 4-byte blob needs no padding, so the type is at 4. A key list puts its count at 8 and its
   // keys from 12 up to 76, ahead of the checksum.
   EXPECT_EQ(u32_at(item, 4), 1u);
   EXPECT_EQ(u32_at(item, 8), 2u);
   EXPECT_EQ(std::vector<uint8_t>(item.begin() + 12, item.begin() + 12 + 64), keys);
   EXPECT_EQ(fc.decode(item), value);
}

// Every kind of damage reads as a miss, compressed or not.
TEST(CacheItem, DamagedItemsAreMisses)
{
   for (bool uncompressed : {false, true}) {
      FakeCache fc("driver-keys", uncompressed); // 11 bytes: one padding byte
      const std::vector<uint8_t> value = payload_for(2, 400, 0);
      const std::vector<uint8_t> good = fc.encode(value);
      // Without a good decode first, the misses below would prove nothing.
      ASSERT_EQ(fc.decode(good), value);
      const size_t trailer = 12 + 4;
      // The checksum covers only the payload, so damage to the blob, the type or the raw size
      // leaves it matching and has to be caught by a separate comparison.
      struct Damage {
         const char *what;
         std::function<void(std::vector<uint8_t> &)> apply;
      } damages[] = {
         {"keys blob", [](std::vector<uint8_t> &v) { v[3] ^= 1; }},
         {"crc", [&](std::vector<uint8_t> &v) { v[trailer] ^= 0x80; }},
         {"payload byte", [](std::vector<uint8_t> &v) { v.back() ^= 0x10; }},
         {"truncated payload", [](std::vector<uint8_t> &v) { v.pop_back(); }},
         {"truncated trailer", [&](std::vector<uint8_t> &v) { v.resize(trailer + 5); }},
         {"only the blob", [](std::vector<uint8_t> &v) { v.resize(11); }},
         {"empty", [](std::vector<uint8_t> &v) { v.clear(); }},
         {"raw size too large", [&](std::vector<uint8_t> &v) { put_u32_at(v, trailer + 4, 0xFFFFFFF0u); }},
         {"raw size too small", [&](std::vector<uint8_t> &v) { put_u32_at(v, trailer + 4, 3); }},
         {"unknown type", [&](std::vector<uint8_t> &v) { put_u32_at(v, 12, 7); }},
         {"key list longer than the item",
          [&](std::vector<uint8_t> &v) {
             // Type 1 makes the word after it a key count. The inserted bytes are 0x7fffffff in
             // little-endian order, which at 32 bytes a key asks for 68719476704 bytes and
             // overflows a 32-bit product.
             put_u32_at(v, 12, 1);
             v.insert(v.begin() + 16, {0xff, 0xff, 0xff, 0x7f});
          }},
      };
      for (const Damage &d : damages) {
         std::vector<uint8_t> bad = good;
         d.apply(bad);
         EXPECT_FALSE(fc.decode(bad).has_value()) << d.what << (uncompressed ? " raw" : "");
      }
   }
}

// A hostile item may claim any raw size: a frame that cannot produce it is refused before
// anything of that size is allocated.
TEST(CacheItem, ClaimedRawSizeMustMatchTheFrame)
{
   FakeCache fc("b");
   const std::vector<uint8_t> value(100000, 'a'); // compresses to a few bytes
   std::vector<uint8_t> item = fc.encode(value);
   // One blob byte padded to 4, plus the type, puts the checksum at 8 and the raw size at 12.
   const size_t trailer = 4 + 4;
   ASSERT_EQ(fc.decode(item), value);
   // One byte more than the frame yields is enough for a miss; the checksum still matches, as the
   // payload is untouched.
   put_u32_at(item, trailer + 4, 100001);
   EXPECT_FALSE(fc.decode(item).has_value());
}

TEST(CacheItem, ZstdWrappers)
{
   const std::vector<uint8_t> value = payload_for(6, 10000, 0);
   std::vector<uint8_t> out(util_zstd_bound(value.size()));
   // The wrapper returns the compressed length, or 0 on failure, and the decompressor needs that
   // length to know where the frame ends.
   const size_t n = util_zstd_compress(value.data(), value.size(), out.data(), out.size());
   ASSERT_GT(n, 0u);
   std::vector<uint8_t> back(value.size());
   EXPECT_TRUE(util_zstd_decompress(out.data(), n, back.data(), back.size()));
   EXPECT_EQ(back, value);
   // Too little room to compress, and a frame that decompresses to fewer bytes than asked.
   EXPECT_EQ(util_zstd_compress(value.data(), value.size(), out.data(), 4), 0u);
   std::vector<uint8_t> bigger(value.size() + 1);
   EXPECT_FALSE(util_zstd_decompress(out.data(), n, bigger.data(), bigger.size()));
   EXPECT_FALSE(util_zstd_decompress(out.data(), n - 1, back.data(), back.size()));
}

} // namespace
