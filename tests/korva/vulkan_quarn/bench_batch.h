// A batch for benchmarks: a plain 64 KiB buffer that rewinds to its start when full, so that
// recording into it never allocates, chains or submits, with its own address table.
#pragma once

#include <vector>

#include "korva/vulkan_quarn/batch/ozk_batch.h"
#include "vulkan/runtime/object/object.h"

namespace {

struct bench_batch {
   std::vector<char> bytes = std::vector<char>(1 << 16);
   ozk_reloc_table relocs;
   const VkAllocationCallbacks *alloc = vk_default_alloc_callbacks();

   bench_batch() { ozk_reloc_table_init(&relocs); }
   ~bench_batch() { ozk_reloc_table_release(&relocs, alloc); }
   bench_batch(const bench_batch &) = delete;
   bench_batch &operator=(const bench_batch &) = delete;

   static VkResult rewind(ozk_batch_cursor *cursor, void *)
   {
      cursor->next = cursor->start;
      return VK_SUCCESS;
   }

   // Points a cursor at the buffer; with own_relocations false the cursor keeps its allocator
   // and address table (a command buffer's, when only its batch is replaced).
   void attach(ozk_batch_cursor *cursor, bool own_relocations = true)
   {
      if (own_relocations) {
         cursor->alloc = alloc;
         cursor->relocations = &relocs;
      }
      cursor->start = cursor->next = bytes.data();
      cursor->end = cursor->start + bytes.size() - OZK_BATCH_JUMP_RESERVE;
      cursor->extend = rewind;
   }
};

} // namespace
