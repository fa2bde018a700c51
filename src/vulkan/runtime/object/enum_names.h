// The names of VkObjectType, VkResult and VkStructureType values as the Vulkan registry spells
// them, for messages. Generated from the registry the system is built against; a value it does
// not define gives "Unknown <type> value.". The strings are constant; any thread may call these.
#pragma once

#include <cstdint>

const char *vk_object_type_name(int32_t value);
const char *vk_result_name(int32_t value);
const char *vk_structure_type_name(int32_t value);
