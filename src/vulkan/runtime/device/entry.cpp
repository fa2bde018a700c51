// Loader interface, name lookup and dispatch-table building.

#include "vulkan/runtime/device/entry.h"

#include <cstring>

#include "vulkan/runtime/device/instance.h"

// Resolves Vulkan command names to function pointers and fills the dispatch tables those pointers
// are read from. A name is hashed and probed in a level's name map to get an entry index, the
// entry's providers decide whether it is available, and the level's slot map turns the entry into
// a table slot. Templates hold this logic once, and the public functions bind it to the instance,
// physical-device or device level. Dispatch tables must be built before lookups read them. This
// variable is the one piece of global state written here, changed by the loader's version
// negotiation.
uint32_t vk_negotiated_icd_version = VK_MAX_ICD_INTERFACE_VERSION;

static inline uint32_t vk_name_byte(char c)
{
   // The signedness of plain char varies by platform, so the cast fixes it: byte 0xC3 adds
   // 0xFFFFFFC3 on every target. The result must agree with the hashes stored in the name maps, or
   // such names would not be found.
   return (uint32_t)(int32_t)(signed char)c; // bytes count as signed
}

// h = h * M + c over the bytes, modulo 2^32. Four bytes at a time the same sum is
// h * M^4 + c0 * M^3 + c1 * M^2 + c2 * M + c3, whose products do not wait on each other.
static uint32_t vk_entry_name_hash_n(const char *name, size_t length)
{
   constexpr uint32_t M = VK_ENTRY_NAME_HASH_MULTIPLIER;
   // The powers wrap modulo 2^32 like the hash itself, so the grouped sum equals the byte-by-byte
   // one exactly.
   constexpr uint32_t M2 = M * M, M3 = M2 * M, M4 = M3 * M;
   uint32_t h = 0;
   size_t i = 0;
   for (; i + 4 <= length; i += 4) {
      h = h * M4 + vk_name_byte(name[i]) * M3 + vk_name_byte(name[i + 1]) * M2 +
          vk_name_byte(name[i + 2]) * M + vk_name_byte(name[i + 3]);
   }
   // Takes the zero to three bytes left over: a 6-byte name is one group of four, then two single
   // steps.
   for (; i < length; i++)
      h = h * M + vk_name_byte(name[i]);
   return h;
}

uint32_t vk_entry_name_hash(const char *name)
{
   return vk_entry_name_hash_n(name, strlen(name));
}

int32_t vk_entry_name_map_find(const vk_entry_name_map *map, const char *name)
{
   // -1 stands for "no such entry" throughout, so a null or empty name looks like an unknown one
   // to callers.
   if (!name || !name[0])
      return -1;
   const uint32_t h = vk_entry_name_hash_n(name, strlen(name));
   const uint32_t mask = map->bucket_count - 1; // bucket counts are powers of two
   // Step 19 is odd, so the probe sequence visits every bucket once per bucket_count steps.
   for (uint32_t k = 0; k < map->bucket_count; k++) {
      // The sum may wrap at 2^32 without disturbing the sequence, because a power-of-two bucket
      // count divides 2^32. With 8 buckets and a hash ending in 5, the probes go to 5, 0, 3, 6 and
      // so on.
      const uint16_t b = map->buckets[(h + VK_ENTRY_NAME_PROBE_STEP * k) & mask];
      // An empty bucket ends the search, so the map must have been filled with this same hash and
      // probe step; a name placed elsewhere would be missed.
      if (b == VK_ENTRY_NAME_EMPTY_BUCKET)
         return -1;
      const vk_entry_name_record *e = &map->entries[b];
      // The hash comparison spares most string compares, but strcmp decides, since two names can
      // share a hash. A record may hold a negative index, which is reported as not found.
      if (e->hash == h && strcmp(map->names + e->name_offset, name) == 0)
         return e->entry_index < 0 ? -1 : e->entry_index;
   }
   return -1;
}

static bool vk_entry_available(const vk_entry_providers *providers, uint32_t entry,
                               uint32_t api_version, const uint8_t *instance_extensions,
                               const uint8_t *device_extensions)
{
   // The providers of an entry are the codes from first[entry] up to first[entry + 1], so first
   // needs one element more than there are entries. One satisfied provider is enough; an entry
   // with an empty range is unavailable.
   for (uint32_t i = providers->first[entry]; i < providers->first[entry + 1]; i++) {
      const uint16_t code = providers->codes[i];
      const uint16_t value = code & VK_ENTRY_PROVIDER_VALUE_MASK;
      switch (code & VK_ENTRY_PROVIDER_KIND_MASK) {
      case VK_ENTRY_PROVIDER_VERSION:
         // The high byte is the major version and the low byte the minor: 0x0103 means 1.3. Patch
         // 0 is compared, so 1.3.250 satisfies it and 1.2.250 does not.
         if (api_version >= VK_MAKE_API_VERSION(0, value >> 8, value & 0xFF, 0))
            return true;
         break;
      case VK_ENTRY_PROVIDER_INSTANCE_EXT:
         // A missing instance array counts as nothing enabled, the opposite of a missing device
         // array below.
         if (instance_extensions && instance_extensions[value])
            return true;
         break;
      case VK_ENTRY_PROVIDER_DEVICE_EXT:
         if (!device_extensions || device_extensions[value])
            return true;
         break;
      default:
         break;
      }
   }
   return false;
}

namespace {

// What the lookups and builds need of one level.
template <typename SlotT, uint32_t Entries, uint32_t Slots>
struct vk_level {
   // The members don't use Entries and Slots; they tie a level to tables of matching size, so
   // passing another level's table fails template deduction when the sizes differ.
   const vk_entry_name_map *map;
   const SlotT *slot_map;
   const vk_entry_providers *providers;
};

constexpr vk_level<uint8_t, VK_INSTANCE_ENTRY_COUNT, VK_INSTANCE_SLOT_COUNT> instance_level = {
   &vk_instance_name_map, vk_instance_slot_map, &vk_instance_entry_providers};
constexpr vk_level<uint8_t, VK_PHYSDEV_ENTRY_COUNT, VK_PHYSDEV_SLOT_COUNT> physdev_level = {
   &vk_physdev_name_map, vk_physdev_slot_map, &vk_physdev_entry_providers};
constexpr vk_level<uint16_t, VK_DEVICE_ENTRY_COUNT, VK_DEVICE_SLOT_COUNT> device_level = {
   &vk_device_name_map, vk_device_slot_map, &vk_device_entry_providers};

template <typename SlotT, uint32_t E, uint32_t S>
PFN_vkVoidFunction lookup_unchecked(const vk_level<SlotT, E, S> &level,
                                    const vk_dispatch_table<S> *table, const char *name)
{
   // Null has two causes the caller can't tell apart: an unknown name, or a known one whose slot
   // is empty.
   const int32_t entry = vk_entry_name_map_find(level.map, name);
   if (entry < 0)
      return nullptr;
   return table->slots[level.slot_map[entry]];
}

template <typename SlotT, uint32_t E, uint32_t S>
PFN_vkVoidFunction lookup_checked(const vk_level<SlotT, E, S> &level,
                                  const vk_dispatch_table<S> *table, const char *name,
                                  uint32_t api_version, const uint8_t *instance_extensions,
                                  const uint8_t *device_extensions)
{
   const int32_t entry = vk_entry_name_map_find(level.map, name);
   if (entry < 0)
      return nullptr;
   // Availability is judged by entry, not by slot. Two alias names sharing a slot can therefore
   // differ: one returns the function while the other, whose providers are not satisfied, returns
   // null.
   if (!vk_entry_available(level.providers, (uint32_t)entry, api_version, instance_extensions,
                           device_extensions))
      return nullptr;
   return table->slots[level.slot_map[entry]];
}

template <typename SlotT, uint32_t E, uint32_t S>
void dispatch_build(const vk_level<SlotT, E, S> &level, vk_dispatch_table<S> *dispatch,
                    const vk_entry_table<E> *entries, bool overwrite)
{
   if (overwrite) {
      for (uint32_t s = 0; s < S; s++)
         dispatch->slots[s] = nullptr;
      for (uint32_t i = 0; i < E; i++) {
         // Skipping nulls matters for aliases: if entries 5 and 9 share slot 3 and only 5 is set,
         // storing the null of 9 would erase it.
         if (entries->entries[i])
            dispatch->slots[level.slot_map[i]] = entries->entries[i];
      }
   } else {
      for (uint32_t i = 0; i < E; i++) {
         // Existing slots are read here, so the table must already be initialised. Among aliases
         // the first non-null entry wins, unlike in the overwrite build.
         PFN_vkVoidFunction *slot = &dispatch->slots[level.slot_map[i]];
         if (!*slot)
            *slot = entries->entries[i];
      }
   }
}

} // namespace

PFN_vkVoidFunction vk_instance_entry_lookup(const vk_instance_dispatch_table *table,
                                            const char *name, uint32_t api_version,
                                            const uint8_t *instance_extensions)
{
   return lookup_checked(instance_level, table, name, api_version, instance_extensions, nullptr);
}

PFN_vkVoidFunction vk_physdev_entry_lookup(const vk_physdev_dispatch_table *table,
                                           const char *name, uint32_t api_version,
                                           const uint8_t *instance_extensions)
{
   // With no device array, physical-device commands that come from a device extension are found
   // before any device has enabled it.
   return lookup_checked(physdev_level, table, name, api_version, instance_extensions, nullptr);
}

PFN_vkVoidFunction vk_device_entry_lookup(const vk_device_dispatch_table *table,
                                          const char *name, uint32_t api_version,
                                          const uint8_t *instance_extensions,
                                          const uint8_t *device_extensions)
{
   return lookup_checked(device_level, table, name, api_version, instance_extensions,
                         device_extensions);
}

PFN_vkVoidFunction vk_instance_entry_lookup_unchecked(const vk_instance_dispatch_table *table,
                                                      const char *name)
{
   return lookup_unchecked(instance_level, table, name);
}

PFN_vkVoidFunction vk_physdev_entry_lookup_unchecked(const vk_physdev_dispatch_table *table,
                                                     const char *name)
{
   return lookup_unchecked(physdev_level, table, name);
}

PFN_vkVoidFunction vk_device_entry_lookup_unchecked(const vk_device_dispatch_table *table,
                                                    const char *name)
{
   return lookup_unchecked(device_level, table, name);
}

void vk_instance_dispatch_build(vk_instance_dispatch_table *dispatch,
                                const vk_instance_entry_table *entries, bool overwrite)
{
   dispatch_build(instance_level, dispatch, entries, overwrite);
}

void vk_physdev_dispatch_build(vk_physdev_dispatch_table *dispatch,
                               const vk_physdev_entry_table *entries, bool overwrite)
{
   dispatch_build(physdev_level, dispatch, entries, overwrite);
}

void vk_device_dispatch_build(vk_device_dispatch_table *dispatch,
                              const vk_device_entry_table *entries, bool overwrite)
{
   dispatch_build(device_level, dispatch, entries, overwrite);
}

// The global commands answer whatever the instance argument, from these entries of the
// driver's instance table, in the order the names are compared.
static const struct {
   const char *name;
   // Indexes the entry table directly, not a dispatch slot.
   uint32_t entry;
} vk_global_commands[] = {
   {"vkEnumerateInstanceExtensionProperties", VK_INSTANCE_ENTRY_EnumerateInstanceExtensionProperties},
   {"vkEnumerateInstanceLayerProperties", VK_INSTANCE_ENTRY_EnumerateInstanceLayerProperties},
   {"vkEnumerateInstanceVersion", VK_INSTANCE_ENTRY_EnumerateInstanceVersion},
   {"vkCreateInstance", VK_INSTANCE_ENTRY_CreateInstance},
   {"vkGetInstanceProcAddr", VK_INSTANCE_ENTRY_GetInstanceProcAddr},
};

PFN_vkVoidFunction vk_instance_lookup_proc(const vk_instance_obj *instance,
                                           const vk_instance_entry_table *global_entries,
                                           const char *name)
{
   if (!name)
      return nullptr;
   // Runs before the instance check because an application needs these commands, vkCreateInstance
   // among them, while it has no instance. A match returns at once, even if the driver's entry is
   // null.
   for (const auto &g : vk_global_commands) {
      if (strcmp(name, g.name) == 0)
         return global_entries->entries[g.entry];
   }
   if (strcmp(name, "vk_icdNegotiateLoaderICDInterfaceVersion") == 0)
      return (PFN_vkVoidFunction)vk_icdNegotiateLoaderICDInterfaceVersion;
   if (strcmp(name, "vk_icdGetPhysicalDeviceProcAddr") == 0)
      return (PFN_vkVoidFunction)vk_icdGetPhysicalDeviceProcAddr;
   if (!instance)
      return nullptr;

   // The levels are tried in turn until one gives a non-null pointer. The device level gets no
   // extension array because no device is known here, so a device-extension command resolves
   // whether or not a later device enables it.
   const uint32_t api = instance->api_version;
   const uint8_t *exts = instance->enabled_extensions;
   PFN_vkVoidFunction fn = vk_instance_entry_lookup(&instance->dispatch, name, api, exts);
   if (!fn)
      fn = vk_physdev_entry_lookup(&vk_physdev_trampolines, name, api, exts);
   if (!fn)
      fn = vk_device_entry_lookup(&vk_device_trampolines, name, api, exts, nullptr);
   return fn;
}

PFN_vkVoidFunction vk_instance_lookup_proc_unchecked(const vk_instance_obj *instance,
                                                     const char *name)
{
   // Global commands get no special treatment here: without an instance even vkCreateInstance
   // gives null.
   if (!instance || !name)
      return nullptr;
   PFN_vkVoidFunction fn = vk_instance_entry_lookup_unchecked(&instance->dispatch, name);
   if (!fn)
      fn = vk_physdev_entry_lookup_unchecked(&vk_physdev_trampolines, name);
   if (!fn)
      fn = vk_device_entry_lookup_unchecked(&vk_device_trampolines, name);
   return fn;
}

extern "C" VKAPI_ATTR VkResult VKAPI_CALL
vk_icdNegotiateLoaderICDInterfaceVersion(uint32_t *pSupportedVersion)
{
   // The loader always passes a version; a null pointer is answered without touching it.
   if (!pSupportedVersion)
      return VK_ERROR_INCOMPATIBLE_DRIVER;
   // If the loader passes 9, the answer is 7; if it then passes 5, the stored version drops to 5,
   // and a later 6 is still answered with 5.
   if (*pSupportedVersion < vk_negotiated_icd_version)
      vk_negotiated_icd_version = *pSupportedVersion;
   *pSupportedVersion = vk_negotiated_icd_version;
   return VK_SUCCESS;
}

extern "C" VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL
vk_icdGetPhysicalDeviceProcAddr(VkInstance instance, const char *pName)
{
   if (!instance || !pName)
      return nullptr;
   const vk_instance_obj *inst = vk_instance_from_handle(instance);
   // Only the physical-device map is searched, so an instance or device command gives null, which
   // tells the loader that the name is not a physical-device command.
   return vk_physdev_entry_lookup(&vk_physdev_trampolines, pName, inst->api_version,
                                  inst->enabled_extensions);
}
