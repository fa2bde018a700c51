/*
 * Keeps the list on the C heap, zeroed at creation, so an entry never filled holds a null data
 * pointer that refilling or destroying can free harmlessly.
 */
#include "compiler/spirv/spirv_spec_list.h"

#include <cstdlib>
#include <cstring>

spirv_spec_list *spirv_spec_list_create(uint32_t count)
{
  auto *list = static_cast<spirv_spec_list *>(calloc(1, sizeof(spirv_spec_list)));
  if (!list)
    return nullptr;
  if (count > 0) {
    list->entries = static_cast<spirv_spec_entry *>(calloc(count, sizeof(spirv_spec_entry)));
    if (!list->entries) {
      free(list);
      return nullptr;
    }
  }
  list->count = count;
  return list;
}

bool spirv_spec_list_set(spirv_spec_list *list, uint32_t index, uint32_t id, uint32_t size,
                         const void *value, uint8_t flag)
{
  if (index >= list->count)
    return false;
  spirv_spec_entry &e = list->entries[index];
  void *copy = nullptr;
  if (size > 0) {
    copy = malloc(size);
    if (!copy)
      return false;
    memcpy(copy, value, size);
  }
  // Freed only once the new copy exists, so a failed malloc leaves the entry unchanged and value
  // may point into the old bytes.
  free(e.data);
  e = {id, size, copy, flag};
  return true;
}

void spirv_spec_list_destroy(spirv_spec_list *list)
{
  if (!list)
    return;
  for (uint32_t i = 0; i < list->count; i++)
    free(list->entries[i].data);
  // Still null for a count of 0, which free accepts.
  free(list->entries);
  free(list);
}
