// The slice-start scan and the chroma prefill of one generation's H.264 decode recording. The
// scan reads the application's bitstream: every byte it tests lies below the end it is given.

#include <cstring>

#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_video.h"
#include "korva/vulkan_quarn/device/ozk_bo.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"

namespace {

constexpr uint8_t kAccessUnitDelimiter = 9;

// The length of the start code at p (3 for 00 00 01, 4 for 00 00 00 01), or 0.
uint32_t start_code_at(const uint8_t *data, uint32_t p, uint32_t end)
{
   if (p >= end || end - p < 3)
      return 0;
   if (data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 1)
      return 3;
   if (end - p >= 4 && data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 0 && data[p + 3] == 1)
      return 4;
   return 0;
}

// The next start code at or after from and before end (its first byte), or end.
uint32_t next_start_code(const uint8_t *data, uint32_t from, uint32_t end)
{
   for (uint32_t s = from; s < end && end - s >= 3; s++) {
      if (data[s] != 0 || data[s + 1] != 0)
         continue;
      if (data[s + 2] == 1)
         return s;
      if (data[s + 2] == 0 && end - s >= 4 && data[s + 3] == 1)
         return s;
   }
   return end;
}

// Past the end: no NAL header was found (saturated, so that it never wraps below end).
uint32_t past(uint32_t end)
{
   return end == UINT32_MAX ? end : end + 1;
}

// Where a caller's offset without a start code is taken to point at one.
uint32_t assumed_header(uint32_t position)
{
   return position > UINT32_MAX - 3 ? UINT32_MAX : position + 3;
}

} // namespace

// A result below end is a NAL header byte (or position + 3 when no start code is at position);
// at or past end, no NAL header lies before end. An access unit delimiter ahead of the slice is
// stepped over, at most twice.
uint32_t OZK_GENX(video_find_slice_start)(const uint8_t *data, uint32_t position, uint32_t end)
{
   for (int pass = 0; pass < 2; pass++) {
      const uint32_t length = start_code_at(data, position, end);
      if (length == 0)
         return assumed_header(position);
      const uint32_t header = position + length;
      if (header >= end)
         return assumed_header(position);
      if ((data[header] & 0x1f) != kAccessUnitDelimiter)
         return header;
      const uint32_t s = next_start_code(data, header + 1, end);
      if (s >= end)
         return past(end); // nothing follows the delimiter
      if (pass == 1)
         return s + start_code_at(data, s, end);
      position = s;
   }
   return past(end);
}

// Plane 1 (the interleaved chroma) of a two-plane image set to 0x80 once, on the CPU, the first
// time a decode that names the image is recorded; plane 0 is never written.
void OZK_GENX(video_prefill_image)(ozk_logical_device *device, ozk_image_obj *image)
{
   if (image->n_planes < 2 || image->video_prefilled)
      return;
   const ozk_image_memory_range &range = image->planes[1].primary_surface.memory_range;
   if (range.size == 0 || range.binding >= OZK_IMAGE_BINDING_COUNT)
      return;
   const ozk_gpu_addr at = image->bindings[range.binding].address;
   if (!at.bo)
      return;
   // A wrapper's map field names its real BO: the CPU mapping and the size are the real BO's.
   ozk_kernel_bo *bo = ozk_bo_unwrap(at.bo);
   const uint64_t offset = at.offset + range.offset;
   if (offset > bo->size || range.size > bo->size - offset)
      return; // the plane does not lie inside the memory bound to it
   void *map = bo->map;
   const bool mapped_here = !map;
   if (mapped_here && ozk_bo_cpu_map(device, bo, 0, bo->size, 0, &map) != VK_SUCCESS)
      return;
   memset((uint8_t *)map + offset, 0x80, (size_t)range.size);
   if (mapped_here)
      ozk_bo_cpu_unmap(device, bo, map, bo->size);
   image->video_prefilled = true;
}
