// The hardware-configuration reader.
#include "korva/devinfo/korva_hwconfig.h"

#include <cstring>
#include <iterator>

#include "korva/devinfo/korva_device_info.h"

namespace {

// Reads a hardware-configuration blob, a run of 32-bit words holding items of key, value count and
// values, and copies the known keys into the device description. The walker checks that each item
// fits before passing it to the per-item function, then turns per-slice figures into totals and
// totals into per-slice figures once all items are in. This table only serves the name lookup: the
// key is the index, with an empty slot at 0.
const char *const kKeyNames[] = {
    nullptr,
    "KORVA_HWCONFIG_MAX_SLICES_SUPPORTED",
    "KORVA_HWCONFIG_MAX_DUAL_SUBSLICES_SUPPORTED",
    "KORVA_HWCONFIG_MAX_NUM_EU_PER_DSS",
    "KORVA_HWCONFIG_NUM_PIXEL_PIPES",
    "KORVA_HWCONFIG_DEPRECATED_MAX_NUM_GEOMETRY_PIPES",
    "KORVA_HWCONFIG_DEPRECATED_L3_CACHE_SIZE_IN_KB",
    "KORVA_HWCONFIG_DEPRECATED_L3_BANK_COUNT",
    "KORVA_HWCONFIG_L3_CACHE_WAYS_SIZE_IN_BYTES",
    "KORVA_HWCONFIG_L3_CACHE_WAYS_PER_SECTOR",
    "KORVA_HWCONFIG_MAX_MEMORY_CHANNELS",
    "KORVA_HWCONFIG_MEMORY_TYPE",
    "KORVA_HWCONFIG_CACHE_TYPES",
    "KORVA_HWCONFIG_LOCAL_MEMORY_PAGE_SIZES_SUPPORTED",
    "KORVA_HWCONFIG_DEPRECATED_SLM_SIZE_IN_KB",
    "KORVA_HWCONFIG_NUM_THREADS_PER_EU",
    "KORVA_HWCONFIG_TOTAL_VS_THREADS",
    "KORVA_HWCONFIG_TOTAL_GS_THREADS",
    "KORVA_HWCONFIG_TOTAL_HS_THREADS",
    "KORVA_HWCONFIG_TOTAL_DS_THREADS",
    "KORVA_HWCONFIG_TOTAL_VS_THREADS_POCS",
    "KORVA_HWCONFIG_TOTAL_PS_THREADS",
    "KORVA_HWCONFIG_DEPRECATED_MAX_FILL_RATE",
    "KORVA_HWCONFIG_MAX_RCS",
    "KORVA_HWCONFIG_MAX_CCS",
    "KORVA_HWCONFIG_MAX_VCS",
    "KORVA_HWCONFIG_MAX_VECS",
    "KORVA_HWCONFIG_MAX_COPY_CS",
    "KORVA_HWCONFIG_DEPRECATED_URB_SIZE_IN_KB",
    "KORVA_HWCONFIG_MIN_VS_URB_ENTRIES",
    "KORVA_HWCONFIG_MAX_VS_URB_ENTRIES",
    "KORVA_HWCONFIG_MIN_PCS_URB_ENTRIES",
    "KORVA_HWCONFIG_MAX_PCS_URB_ENTRIES",
    "KORVA_HWCONFIG_MIN_HS_URB_ENTRIES",
    "KORVA_HWCONFIG_MAX_HS_URB_ENTRIES",
    "KORVA_HWCONFIG_MIN_GS_URB_ENTRIES",
    "KORVA_HWCONFIG_MAX_GS_URB_ENTRIES",
    "KORVA_HWCONFIG_MIN_DS_URB_ENTRIES",
    "KORVA_HWCONFIG_MAX_DS_URB_ENTRIES",
    "KORVA_HWCONFIG_PUSH_CONSTANT_URB_RESERVED_SIZE",
    "KORVA_HWCONFIG_POCS_PUSH_CONSTANT_URB_RESERVED_SIZE",
    "KORVA_HWCONFIG_URB_REGION_ALIGNMENT_SIZE_IN_BYTES",
    "KORVA_HWCONFIG_URB_ALLOCATION_SIZE_UNITS_IN_BYTES",
    "KORVA_HWCONFIG_MAX_URB_SIZE_CCS_IN_BYTES",
    "KORVA_HWCONFIG_VS_MIN_DEREF_BLOCK_SIZE_HANDLE_COUNT",
    "KORVA_HWCONFIG_DS_MIN_DEREF_BLOCK_SIZE_HANDLE_COUNT",
    "KORVA_HWCONFIG_NUM_RT_STACKS_PER_DSS",
    "KORVA_HWCONFIG_MAX_URB_STARTING_ADDRESS",
    "KORVA_HWCONFIG_MIN_CS_URB_ENTRIES",
    "KORVA_HWCONFIG_MAX_CS_URB_ENTRIES",
    "KORVA_HWCONFIG_L3_ALLOC_PER_BANK_URB",
    "KORVA_HWCONFIG_L3_ALLOC_PER_BANK_REST",
    "KORVA_HWCONFIG_L3_ALLOC_PER_BANK_DC",
    "KORVA_HWCONFIG_L3_ALLOC_PER_BANK_RO",
    "KORVA_HWCONFIG_L3_ALLOC_PER_BANK_Z",
    "KORVA_HWCONFIG_L3_ALLOC_PER_BANK_COLOR",
    "KORVA_HWCONFIG_L3_ALLOC_PER_BANK_UNIFIED_TILE_CACHE",
    "KORVA_HWCONFIG_L3_ALLOC_PER_BANK_COMMAND_BUFFER",
    "KORVA_HWCONFIG_L3_ALLOC_PER_BANK_RW",
    "KORVA_HWCONFIG_MAX_NUM_L3_CONFIGS",
    "KORVA_HWCONFIG_BINDLESS_SURFACE_OFFSET_BIT_COUNT",
    "KORVA_HWCONFIG_RESERVED_CCS_WAYS",
    "KORVA_HWCONFIG_CSR_SIZE_IN_MB",
    "KORVA_HWCONFIG_GEOMETRY_PIPES_PER_SLICE",
    "KORVA_HWCONFIG_L3_BANK_SIZE_IN_KB",
    "KORVA_HWCONFIG_SLM_SIZE_PER_DSS",
    "KORVA_HWCONFIG_MAX_PIXEL_FILL_RATE_PER_SLICE",
    "KORVA_HWCONFIG_MAX_PIXEL_FILL_RATE_PER_DSS",
    "KORVA_HWCONFIG_URB_SIZE_PER_SLICE_IN_KB",
    "KORVA_HWCONFIG_URB_SIZE_PER_L3_BANK_COUNT_IN_KB",
    "KORVA_HWCONFIG_MAX_SUBSLICE",
    "KORVA_HWCONFIG_MAX_EU_PER_SUBSLICE",
    "KORVA_HWCONFIG_RAMBO_L3_BANK_SIZE_IN_KB",
    "KORVA_HWCONFIG_SLM_SIZE_PER_SS_IN_KB",
    "KORVA_HWCONFIG_NUM_HBM_STACKS_PER_TILE",
    "KORVA_HWCONFIG_NUM_CHANNELS_PER_HBM_STACK",
    "KORVA_HWCONFIG_HBM_CHANNEL_WIDTH_IN_BYTES",
    "KORVA_HWCONFIG_MIN_TASK_URB_ENTRIES",
    "KORVA_HWCONFIG_MAX_TASK_URB_ENTRIES",
    "KORVA_HWCONFIG_MIN_MESH_URB_ENTRIES",
    "KORVA_HWCONFIG_MAX_MESH_URB_ENTRIES",
    "KORVA_HWCONFIG_MAX_GSC",
    "KORVA_HWCONFIG_SYNC_NUM_RT_STACKS_PER_DSS",
    "KORVA_HWCONFIG_NUM_XECU",
};
// A name left out of the middle would shift all later keys, and this catches the changed count.
// The 84 slots are the null one plus 83 keys.
static_assert(std::size(kKeyNames) == 84, "keys 1 to 83");

// Keys whose fields keep a non-zero table value below version 20.
void set_unless_table_value(const korva_device_info *devinfo, int32_t *field, uint32_t value) {
  // On version 12 a field holding 8 stays 8 and a field holding 0 takes the blob's value; from
  // version 20 the blob replaces both.
  if (devinfo->ver < 20 && *field != 0)
    return;
  *field = static_cast<int32_t>(value);
}

} // namespace

// Expects three readable words: key, value count and first value. Further values of an item are
// not used. When a key that is stored without conditions appears twice, the later item wins.
void korva_hwconfig_apply_item(korva_device_info *devinfo, const uint32_t *item) {
  // An item without values carries a filler zero in the third word, which must not overwrite a
  // field.
  if (item[1] == 0)
    return;
  const uint32_t v = item[2];
  const auto as_s32 = [](uint32_t x) { return static_cast<int32_t>(x); };
  switch (item[0]) {
  case 1:
    // Below version 30 the slice count already in the description stands, and the scaling in
    // korva_hwconfig_apply then uses that one.
    if (devinfo->ver >= 30)
      devinfo->max_slices = as_s32(v);
    break;
  case 2:
  case 70:
    // Both keys feed the same field, so the later one in the blob wins. The value covers the whole
    // device until korva_hwconfig_apply divides it by the slice count.
    if (devinfo->ver >= 30)
      devinfo->max_subslices_per_slice = as_s32(v);
    break;
  case 3:
    // Written on every version the walker handles, even over a non-zero value, as are the thread
    // counts below.
    devinfo->max_eus_per_subslice = as_s32(v);
    break;
  case 4:
    // From version 20 on this is a per-slice figure, multiplied once the walk is over.
    set_unless_table_value(devinfo, &devinfo->num_color_pipes, v);
    break;
  case 15:
    devinfo->num_thread_per_eu = as_s32(v);
    break;
  case 16:
    devinfo->max_vs_threads = as_s32(v);
    break;
  case 17:
    devinfo->max_gs_threads = as_s32(v);
    break;
  case 18:
    devinfo->max_tcs_threads = as_s32(v);
    break;
  case 19:
    devinfo->max_tes_threads = as_s32(v);
    break;
  case 21:
    // Version 12 stores half the reported number, so 128 becomes 64; other versions store it
    // unchanged.
    devinfo->max_threads_per_psd = as_s32(devinfo->ver == 12 ? v / 2 : v);
    break;
  case 30:
    set_unless_table_value(devinfo, &devinfo->urb.max_entries[KORVA_URB_STAGE_VS], v);
    break;
  case 34:
    set_unless_table_value(devinfo, &devinfo->urb.max_entries[KORVA_URB_STAGE_TCS], v);
    break;
  case 38:
    set_unless_table_value(devinfo, &devinfo->urb.max_entries[KORVA_URB_STAGE_TES], v);
    break;
  case 36:
    set_unless_table_value(devinfo, &devinfo->urb.max_entries[KORVA_URB_STAGE_GS], v);
    break;
  case 63:
    set_unless_table_value(devinfo, &devinfo->num_geom_pipes, v);
    break;
  case 68:
    devinfo->urb.size = as_s32(v);
    break;
  default:
    // Keys without a case are skipped, so a blob with extra keys still loads.
    break;
  }
}

bool korva_hwconfig_apply(korva_device_info *devinfo, const void *blob, size_t length) {
  // Older devices succeed without the blob being read, so its pointer and length do not matter for
  // them.
  if (devinfo->verx10 < 125)
    return true;

  const uint8_t *bytes = static_cast<const uint8_t *>(blob);
  // Bytes after the last whole word are ignored: a length of 10 gives 2 words.
  const size_t words = length / 4;
  const auto word = [bytes](size_t i) {
    uint32_t w;
    // Copying avoids any demand on the blob's alignment.
    memcpy(&w, bytes + 4 * i, sizeof(w));
    return w;
  };
  size_t pos = 0;
  // An item needs at least its key and count. The words 15, 1, 8, 3, 1, 16 set 8 threads per unit
  // at position 0 and 16 units per subslice at position 3, and the walk ends at 6.
  while (pos + 2 <= words) {
    const uint32_t count = word(pos + 1);
    // Written as a subtraction, which the loop condition keeps from wrapping, so a huge count
    // cannot overflow a sum. With 5 words, a count of 4 at position 0 exceeds the 3 left and stops
    // the walk. Items applied before that stay in force, and the result is still true.
    if (count > words - pos - 2)
      break; // the item's values run past the end of the blob
    // The value is read only when there is one, since an empty item may be the last thing in the
    // blob.
    const uint32_t item[3] = {word(pos), count, count > 0 ? word(pos + 2) : 0};
    korva_hwconfig_apply_item(devinfo, item);
    pos += 2 + size_t(count);
  }

  // A total of 32 over 8 slices becomes 4 per slice. This waits for the end of the walk because
  // the slice count may come after the subslice key, and the test avoids a division by zero.
  if (devinfo->ver >= 30 && devinfo->max_slices > 0)
    devinfo->max_subslices_per_slice /= devinfo->max_slices;
  if (devinfo->ver >= 20) {
    // With 4 slices and 2 pipes per slice the total is 8. The pixel pipes copy that total, so they
    // must be set after the multiplication.
    devinfo->num_color_pipes = devinfo->max_slices * devinfo->num_color_pipes;
    devinfo->max_pixel_pipes = devinfo->num_color_pipes;
    devinfo->num_geom_pipes = devinfo->max_slices * devinfo->num_geom_pipes;
  }
  return true;
}

const char *korva_hwconfig_key_name(uint32_t key) {
  // Key 0 is excluded because its slot is null, so callers get a printable string for any number.
  // The strings are static and must not be freed.
  if (key >= 1 && key < std::size(kKeyNames))
    return kKeyNames[key];
  return "UNKNOWN_KORVA_HWCONFIG";
}
