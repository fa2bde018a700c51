// STAND-IN for the runtime's DRM sync-object kind, which is not in the tree yet: the kind table
// built for a DRM descriptor, with the feature words that table carries. Only the size and the
// features are filled; the operations stay null. Remove when the runtime's sync kinds land.
#pragma once

#include <cstdint>

#include "vulkan/runtime/sync_stub.h"

inline constexpr uint32_t VK_SYNC_FEATURE_BINARY = 0x1;
inline constexpr uint32_t VK_SYNC_FEATURE_GPU_WAIT = 0x4;
inline constexpr uint32_t VK_SYNC_FEATURE_GPU_MULTI_WAIT = 0x8;
inline constexpr uint32_t VK_SYNC_FEATURE_CPU_WAIT = 0x10;
inline constexpr uint32_t VK_SYNC_FEATURE_CPU_RESET = 0x20;
inline constexpr uint32_t VK_SYNC_FEATURE_CPU_SIGNAL = 0x40;
inline constexpr uint32_t VK_SYNC_FEATURE_WAIT_ANY = 0x80;
inline constexpr uint32_t VK_SYNC_FEATURE_WAIT_PENDING = 0x100;

// The DRM sync-object kind of a render-node descriptor, from what its kernel can do; an
// all-zero table when no sync object can be made.
vk_sync_kind vk_syncobj_kind_for_fd(int fd);
