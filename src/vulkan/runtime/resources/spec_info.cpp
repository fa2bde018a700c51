#include "vulkan/runtime/resources/spec_info.h"

#include "compiler/spirv/spirv_spec_list.h"

spirv_spec_list *vk_spec_info_to_spirv(const VkSpecializationInfo *info)
{
  if (!info || info->mapEntryCount == 0)
    return nullptr;

  spirv_spec_list *list = spirv_spec_list_create(info->mapEntryCount);
  if (!list)
    return nullptr;

  const auto *data = static_cast<const uint8_t *>(info->pData);
  for (uint32_t i = 0; i < info->mapEntryCount; i++) {
    const VkSpecializationMapEntry &entry = info->pMapEntries[i];
    if (!spirv_spec_list_set(list, i, entry.constantID, static_cast<uint32_t>(entry.size),
                             data + entry.offset, 0)) {
      spirv_spec_list_destroy(list);
      return nullptr;
    }
  }
  return list;
}
