// The specialization constants of one pipeline stage, as the caller hands them to the SPIR-V
// front end: each entry keeps its own copy of the value bytes. The caller creates the list,
// fills it and destroys it.
#pragma once

#include <cstdint>

struct spirv_spec_entry {
  uint32_t id;    // the SpecId the constant is decorated with
  uint32_t size;  // byte size of the value
  void *data;     // private copy of the value bytes; null when size is 0
  uint8_t flag;   // stored with the entry; the front end does not read it
};

struct spirv_spec_list {
  uint32_t count;
  spirv_spec_entry *entries;
};

// A list of count zeroed entries; null when an allocation fails (nothing is left allocated).
spirv_spec_list *spirv_spec_list_create(uint32_t count);

// Fills entry index; a non-zero size copies that many bytes from value into a new allocation.
// False when that allocation fails (the caller then destroys the list) or index is out of range.
bool spirv_spec_list_set(spirv_spec_list *list, uint32_t index, uint32_t id, uint32_t size,
                         const void *value, uint8_t flag);

// Frees each entry's copy, the entry array and the list; null is accepted.
void spirv_spec_list_destroy(spirv_spec_list *list);
