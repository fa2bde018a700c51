// A cached-object kind for the pipeline-cache tests that counts its live objects, a kind that
// cannot be read back, a physical device identity for the cache-data header, and a writer of
// cache data built from the format alone.
#pragma once

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/runtime/pipeline/pipeline_cache.h"

namespace pc_test {

inline std::atomic<int> counted_live{0};

// A payload value the counted kind refuses to read.
inline constexpr uint32_t COUNTED_REFUSED = 0xdeadbeefu;

struct counted_obj {
   vk_cache_entry base;
   uint32_t value;
   std::string key;
};

inline bool counted_serialize(vk_cache_entry *object, blob_buffer *blob)
{
   return blob_buffer_append_u32(blob, ((counted_obj *)object)->value);
}

inline counted_obj *counted_new(const std::string &key, uint32_t value);

inline vk_cache_entry *counted_deserialize(vk_pipeline_cache_obj *, const void *key,
                                           size_t key_size, blob_cursor *cursor)
{
   const uint32_t value = blob_cursor_u32(cursor);
   if (cursor->overrun || cursor->current != cursor->end || value == COUNTED_REFUSED)
      return nullptr;
   return &counted_new(std::string((const char *)key, key_size), value)->base;
}

inline void counted_destroy(vk_device_obj *, vk_cache_entry *object)
{
   counted_live--;
   delete (counted_obj *)object;
}

inline const vk_cache_entry_ops counted_ops = {counted_serialize, counted_deserialize, counted_destroy};
// Written out, never read back.
inline const vk_cache_entry_ops opaque_ops = {counted_serialize, nullptr, counted_destroy};
// Neither written out nor read back.
inline const vk_cache_entry_ops sealed_ops = {nullptr, nullptr, counted_destroy};

inline counted_obj *make_counted(const vk_cache_entry_ops *ops, const std::string &key, uint32_t value)
{
   counted_obj *o = new counted_obj;
   o->value = value;
   o->key = key;
   vk_cache_entry_setup(&o->base, ops, o->key.data(), o->key.size());
   counted_live++;
   return o;
}

inline counted_obj *counted_new(const std::string &key, uint32_t value)
{
   return make_counted(&counted_ops, key, value);
}

inline counted_obj *opaque_new(const std::string &key)
{
   return make_counted(&sealed_ops, key, 0);
}

inline std::vector<uint8_t> counted_payload(uint32_t value)
{
   std::vector<uint8_t> v(4);
   memcpy(v.data(), &value, 4);
   return v;
}

inline uint32_t read_le32(const std::vector<uint8_t> &d, size_t at)
{
   return (uint32_t)d[at] | (uint32_t)d[at + 1] << 8 | (uint32_t)d[at + 2] << 16 | (uint32_t)d[at + 3] << 24;
}

inline void put_le32(std::vector<uint8_t> &d, uint32_t v)
{
   for (int i = 0; i < 4; i++)
      d.push_back((uint8_t)(v >> (8 * i)));
}

struct device_identity {
   uint32_t vendor = 0x1d0fu;
   uint32_t device = 0x0c16u;
   uint8_t uuid[VK_UUID_SIZE] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

   std::vector<uint8_t> header() const
   {
      std::vector<uint8_t> h;
      put_le32(h, 32);
      put_le32(h, 1);
      put_le32(h, vendor);
      put_le32(h, device);
      h.insert(h.end(), uuid, uuid + VK_UUID_SIZE);
      return h;
   }
};

inline const device_identity *current_identity = nullptr;

inline VKAPI_ATTR void VKAPI_CALL identity_properties(VkPhysicalDevice, VkPhysicalDeviceProperties *p)
{
   memset(p, 0, sizeof(*p));
   p->vendorID = current_identity->vendor;
   p->deviceID = current_identity->device;
   memcpy(p->pipelineCacheUUID, current_identity->uuid, VK_UUID_SIZE);
}

inline const vk_cache_entry_ops *const import_ops[] = {&counted_ops, &opaque_ops, nullptr};

// The physical device reports the identity and imports the counted kind (index 0) and the
// opaque one (index 1).
inline void install_identity(vk_physical_device_obj *pdev, const device_identity *ident)
{
   current_identity = ident;
   pdev->dispatch.slots[VK_PHYSDEV_SLOT_GetPhysicalDeviceProperties] = (PFN_vkVoidFunction)identity_properties;
   pdev->pipeline_cache_import_ops = import_ops;
}

struct record {
   int32_t index;
   std::string key;
   std::vector<uint8_t> data;
};

// The record checksum as the format defines it: zlib's CRC-32 of the ops index, key size and
// data size, the key and the data.
inline uint32_t format_checksum(const record &r)
{
   std::vector<uint8_t> head;
   put_le32(head, (uint32_t)r.index);
   put_le32(head, (uint32_t)r.key.size());
   put_le32(head, (uint32_t)r.data.size());
   uLong crc = crc32(0, head.data(), (uInt)head.size());
   if (!r.key.empty())
      crc = crc32(crc, (const Bytef *)r.key.data(), (uInt)r.key.size());
   if (!r.data.empty())
      crc = crc32(crc, r.data.data(), (uInt)r.data.size());
   return (uint32_t)crc;
}

// Cache data as the format lays it out: header, count, records aligned to 4 with their data
// aligned to 8 from the start.
inline std::vector<uint8_t> cache_data(const device_identity &ident, const std::vector<record> &records)
{
   std::vector<uint8_t> d = ident.header();
   put_le32(d, (uint32_t)records.size());
   for (const record &r : records) {
      while (d.size() % 4)
         d.push_back(0);
      put_le32(d, (uint32_t)r.index);
      put_le32(d, (uint32_t)r.key.size());
      put_le32(d, (uint32_t)r.data.size());
      put_le32(d, format_checksum(r));
      d.insert(d.end(), r.key.begin(), r.key.end());
      while (d.size() % 8)
         d.push_back(0);
      d.insert(d.end(), r.data.begin(), r.data.end());
   }
   return d;
}

// A record found in cache data: its fields, where its head and data start, and the checksum
// it carries.
struct found_record {
   record r;
   size_t head;
   size_t data_at;
   uint32_t checksum;
};

// The records of cache data as the format lays them out, up to the first that runs past the
// end (the header is not checked).
inline std::vector<found_record> find_records(const std::vector<uint8_t> &d)
{
   std::vector<found_record> out;
   if (d.size() < 36)
      return out;
   const uint32_t count = read_le32(d, 32);
   size_t at = 36;
   for (uint32_t i = 0; i < count; i++) {
      at = (at + 3) & ~size_t(3);
      if (d.size() < 16 || at > d.size() - 16)
         break;
      found_record f;
      f.head = at;
      f.r.index = (int32_t)read_le32(d, at);
      const uint32_t key_size = read_le32(d, at + 4), data_size = read_le32(d, at + 8);
      f.checksum = read_le32(d, at + 12);
      if (key_size > d.size() - at - 16)
         break;
      f.r.key.assign((const char *)d.data() + at + 16, key_size);
      f.data_at = (at + 16 + key_size + 7) & ~size_t(7);
      if (f.data_at > d.size() || data_size > d.size() - f.data_at)
         break;
      f.r.data.assign(d.begin() + (ptrdiff_t)f.data_at, d.begin() + (ptrdiff_t)(f.data_at + data_size));
      at = f.data_at + data_size;
      out.push_back(std::move(f));
   }
   return out;
}

// Gives every record the checksum of its bytes, as a writer of the format would.
inline void fix_checksums(std::vector<uint8_t> &d)
{
   for (const found_record &f : find_records(d)) {
      const uint32_t c = format_checksum(f.r);
      for (int i = 0; i < 4; i++)
         d[f.head + 12 + i] = (uint8_t)(c >> (8 * i));
   }
}

} // namespace pc_test
