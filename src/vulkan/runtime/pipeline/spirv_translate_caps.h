// The device's SPIR-V capabilities handed over one by one, so that the front end's capability
// record can be filled without both generated capability tables meeting in one file.
#pragma once

#include <cstdint>

struct vk_physical_device_obj;

// Calls fn(data, capability number, enabled) for every capability the runtime's table knows.
void vk_spirv_caps_for_each(const vk_physical_device_obj *pdev,
                            void (*fn)(void *data, uint32_t capability, bool enabled), void *data);

// The same capabilities in one copy: one byte per capability in ascending order of capability
// number, the layout of the front end's capability record. False, with nothing written, when
// `count` is not the number of capabilities the runtime's table knows.
bool vk_spirv_caps_bytes(const vk_physical_device_obj *pdev, bool *out, uint32_t count);
