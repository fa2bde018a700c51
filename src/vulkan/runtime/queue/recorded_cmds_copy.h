// The copy helpers of the generated record functions: memory from the list's allocator, and
// references on the layout objects a command names.
#pragma once

#include <cstring>

#include "vulkan/runtime/queue/recorded_cmds.h"

// The bytes of `count` elements of `elem_size` bytes, in 64 bits; a count past 32 bits gives a
// size that no allocation takes, however many such sizes are added up.
inline constexpr uint64_t VK_RC_TOO_LARGE = uint64_t(1) << 48;
[[gnu::always_inline]] inline uint64_t vk_rc_bytes(size_t elem_size, uint64_t count)
{
   return count > UINT32_MAX ? VK_RC_TOO_LARGE : (uint64_t)elem_size * count;
}

// A size (at most 2^32 - 8) rounded up to the 8 bytes every part of a node starts on.
[[gnu::always_inline]] inline constexpr uint32_t vk_rc_round(uint32_t size)
{
   return (size + 7) & ~7u;
}

// Adds an array of `count` elements of `elem_size` bytes to the size of a node (a multiple of 8,
// which it stays): `bytes` gets the array's bytes, `total` grows by them rounded up to 8. False,
// with nothing changed, when the sum passes 32 bits. In 32 bits with the carries tested, for the
// 32-bit build's few registers.
[[gnu::always_inline]] inline bool vk_rc_add_array(uint32_t *total, uint32_t *bytes,
                                                   size_t elem_size, uint64_t count)
{
   uint32_t b, t;
   if (count > UINT32_MAX || __builtin_mul_overflow((uint32_t)elem_size, (uint32_t)count, &b) ||
       __builtin_add_overflow(*total, b, &t) || t > UINT32_MAX - 7)
      return false;
   *bytes = b;
   *total = vk_rc_round(t);
   return true;
}

// Inline at every generated record function: the allocation is a bump of the list's allocator.
// Null for no bytes, and for a size past 32 bits.
[[gnu::always_inline]] inline void *vk_rc_alloc(vk_recorded_cmd_list *list, uint64_t size)
{
   if (size == 0 || size > UINT32_MAX)
      return nullptr;
   return linalloc_alloc(list->alloc, (uint32_t)size);
}

// Copies size bytes. The arrays commands carry are mostly a few records (viewports, scissors,
// regions) whose size is known only at run time; up to 64 bytes they are copied in 16-byte
// pieces (the last one overlapping) instead of through the C library's general copy, whose call
// costs more than such a copy.
[[gnu::always_inline]] inline void vk_rc_copy_bytes(void *dst, const void *src, size_t size)
{
   if (size < 16 || size > 64) {
      memcpy(dst, src, size);
      return;
   }
   char *d = (char *)dst;
   const char *s = (const char *)src;
   for (size_t at = 0; at + 16 < size; at += 16)
      __builtin_memcpy(d + at, s + at, 16);
   __builtin_memcpy(d + size - 16, s + size - 16, 16);
}

[[gnu::always_inline]] inline void *vk_rc_dup(vk_recorded_cmd_list *list, const void *src,
                                              uint64_t size)
{
   void *p = vk_rc_alloc(list, size);
   if (p)
      vk_rc_copy_bytes(p, src, (size_t)size);
   return p;
}

// Copies `size` bytes of an array into the node's allocation at *at and moves *at past them;
// null (and nothing copied) for no bytes.
[[gnu::always_inline]] inline void *vk_rc_place(char **at, const void *src, uint32_t size)
{
   if (size == 0)
      return nullptr;
   void *p = *at;
   vk_rc_copy_bytes(p, src, size);
   *at += vk_rc_round(size);
   return p;
}

inline char *vk_rc_strdup(vk_recorded_cmd_list *list, const char *s)
{
   return s ? (char *)vk_rc_dup(list, s, strlen(s) + 1) : nullptr;
}

// A reference on the object behind a handle (null handles need none).
inline bool vk_rc_ref(vk_recorded_cmd_list *list, vk_recorded_ref_kind kind, uint64_t handle)
{
   return vk_recorded_cmd_ref(list, kind, (vk_refcounted_obj *)(uintptr_t)handle);
}
