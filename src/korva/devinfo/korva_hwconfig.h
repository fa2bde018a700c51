// The hardware-configuration blob of later generations: a run of items, each a u32 key, a u32
// value count n and n u32 values, the next item following the last value.
#pragma once

#include <cstddef>
#include <cstdint>

struct korva_device_info;

// Applies the blob's items to the description (only from version 12.5; below it the blob is not
// read). Items are walked up to the last whole 32-bit word; an item whose values run past the end
// of the blob ends the walk. Always returns true.
bool korva_hwconfig_apply(korva_device_info *devinfo, const void *blob, size_t length);

// Applies one item: item[0] is the key, item[1] the value count, item[2] the first value. Items
// without a value and keys this driver does not use are ignored.
void korva_hwconfig_apply_item(korva_device_info *devinfo, const uint32_t *item);

// "KORVA_HWCONFIG_" and the key's name for the keys 1 to 83, "UNKNOWN_KORVA_HWCONFIG" otherwise.
const char *korva_hwconfig_key_name(uint32_t key);
