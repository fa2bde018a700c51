// Specialization constants of a pipeline stage in the form the SPIR-V front end takes.
#pragma once

#include "vulkan/vulkan.h"

struct spirv_spec_list;

// Whether the entry's bytes lie within the info's data block (none do without pData): the
// entries that count; the others are invalid usage and ignored.
bool vk_spec_entry_fits(const VkSpecializationMapEntry &entry, const VkSpecializationInfo &info);

// The constants of info as a new list (each value copied), or null for no constants and on an
// allocation failure. An entry whose bytes do not lie within dataSize is listed with no value
// (size 0), so that its constant keeps its default. The caller destroys the list with spirv_spec_list_destroy.
spirv_spec_list *vk_spec_info_to_spirv(const VkSpecializationInfo *info);
