// The copy helpers of the generated record functions: memory from the list's allocator, and
// references on the layout objects a command names.
#pragma once

#include <cstring>

#include "vulkan/runtime/recorded_cmds.h"

inline void *vk_rc_alloc(vk_recorded_cmd_list *list, size_t size)
{
   if (size == 0)
      return nullptr;
   if (size > UINT32_MAX)
      return nullptr;
   return linalloc_alloc(list->alloc, (uint32_t)size);
}

inline void *vk_rc_dup(vk_recorded_cmd_list *list, const void *src, size_t size)
{
   void *p = vk_rc_alloc(list, size);
   if (p)
      memcpy(p, src, size);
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
