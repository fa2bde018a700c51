// Probes every DRM render node the way the driver's physical-device enumeration does and prints
// the full device description of each, one "field = value" line per field. Run under korva-sim
// it shows what the device-information code makes of a simulated GPU.
//
//   korva_probe            probe with the generation range 7 to 8
//   korva_probe --refresh  also allocate 64 MiB and refresh the memory figures
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <xf86drm.h>

#include "korva/devinfo/korva_device_probe.h"
#include "korva/devinfo/korva_kernel_uapi.h"

// Walks the devices libdrm lists, opens each render node in turn, has the device-information code
// fill one struct from the descriptor, and prints that struct to stdout. The small printers each
// emit one line, and print_info strings them together in a fixed order. With a refresh asked for,
// the same descriptor then serves an allocation and a second reading of the memory figures, so
// both must happen before it is closed. A device that cannot be opened or is refused gets a line
// saying so, and the loop goes on.
static void print_int(const char *name, long long v)
{
  printf("%s = %lld\n", name, v);
}

// Taking the array by reference lets the compiler deduce N, so the line follows the field's
// declared length; a plain pointer would not compile here.
template <typename T, size_t N> static void print_array(const char *name, const T (&a)[N])
{
  printf("%s =", name);
  for (size_t i = 0; i < N; i++)
    printf(" %lld", (long long)a[i]);
  printf("\n");
}

static void print_hex_bytes(const char *name, const uint8_t *p, size_t n)
{
  printf("%s =", name);
  for (size_t i = 0; i < n; i++)
    printf(" %02x", p[i]);
  printf("\n");
}

// Each pair reads size/free.
static void print_region(const char *name, const korva_memory_region &r)
{
  printf("%s = class %d instance %d mappable %llu/%llu unmappable %llu/%llu\n", name, r.mem_class,
         r.instance, (unsigned long long)r.mappable.size, (unsigned long long)r.mappable.free,
         (unsigned long long)r.unmappable.size, (unsigned long long)r.unmappable.free);
}

// #f makes the label from the member's own spelling, so P(urb.size) prints "urb.size = ...". Both
// macros expect a variable named d in scope.
#define P(f) print_int(#f, (long long)d.f)
#define A(f) print_array(#f, d.f)

static void print_info(const korva_device_info &d)
{
  P(kmd_type); P(ver); P(verx10); P(gfx_ip_version); P(revision); P(gt); P(pci_domain);
  P(pci_bus); P(pci_dev); P(pci_func); P(pci_device_id); P(pci_revision_id); P(platform);
  P(flag_since_gfx6); P(table_flag_1); P(bit6_swizzle); P(has_llc); P(flag_gfx45_to_gfx9);
  P(has_64bit_float); P(table_flag_2); P(has_64bit_int); P(table_flag_3); P(reserved_flag_1);
  P(has_integer_dword_mul); P(table_flag_4); P(flag_since_gfx75); P(table_flag_5);
  P(table_flag_6); P(table_flag_7); P(caching_uapi); P(tiling_uapi); P(table_flag_8);
  P(reserved_flag_2); P(has_local_mem); P(table_flag_9); P(table_flag_10); P(mmap_offset);
  P(partial_mmap_offset); P(userptr_probe); P(context_isolation); P(pat_uapi); P(table_flag_11);
  P(config_bit1_flag); P(config_bit3_flag); P(config_bit4_flag); P(config_bit5_flag);
  P(empty_userptr_rejected); P(table_flag_12); P(urb_partition_flag); P(table_flag_13);
  P(num_slices); P(max_slices); A(num_subslices); P(max_subslices_per_slice); A(ppipe_subslices);
  P(max_eus_per_subslice); P(num_thread_per_eu); P(grf_size); P(slice_masks);
  // The helper receives only a pointer, so the length has to be taken here, where sizeof still
  // sees the whole member.
  print_hex_bytes("subslice_masks", d.subslice_masks, sizeof(d.subslice_masks));
  P(subslice_total);
  print_hex_bytes("eu_masks", d.eu_masks, sizeof(d.eu_masks));
  P(subslice_slice_stride); P(eu_slice_stride); P(eu_subslice_stride); P(l3_banks);
  P(max_vs_threads); P(max_tcs_threads); P(max_tes_threads); P(max_gs_threads); P(max_fs_threads);
  P(max_threads_per_psd); P(max_cs_threads); P(num_geom_pipes); P(max_pixel_pipes);
  P(num_color_pipes); P(max_cs_workgroup_threads); A(max_scratch_ids); P(size_limit_bytes);
  P(urb.size); A(urb.min_entries); A(urb.max_entries); P(push_constant_urb_kb);
  P(mesh_push_constant_urb_kb); A(per_class_sizes); P(mem_alignment); P(timestamp_frequency);
  P(aperture_size); P(gtt_size); P(platform_number);
  printf("name = %s\n", d.name);
  P(no_hw); P(probe_forced); P(mem.regions_valid);
  print_region("mem.sysmem", d.mem.sysmem);
  print_region("mem.vram", d.mem.vram);
  P(memory_attr.header); A(workarounds);
}

// The handle is not kept: the object lives until the descriptor closes, so it still exists when
// main refreshes the figures. A failure is only printed, and the refresh follows regardless.
static void allocate(int fd, uint64_t size)
{
  korva_vexa_gem_create c = {};
  c.size = size;
  if (ioctl(fd, KORVA_VEXA_IOCTL_GEM_CREATE, &c) != 0)
    printf("allocation failed\n");
}

int main(int argc, char **argv)
{
  const bool refresh = argc > 1 && strcmp(argv[1], "--refresh") == 0;
  drmDevicePtr devices[256];
  int n = drmGetDevices2(0, devices, 256);
  // A negative result is an errno code with its sign flipped; zero devices is no error and ends
  // with status 0.
  if (n < 0) {
    printf("no devices (%d)\n", n);
    return 1;
  }
  printf("devices = %d\n", n);
  for (int i = 0; i < n; i++) {
    // available_nodes has one bit per node type, and nodes[] is valid only where the bit is set.
    // DRM_NODE_RENDER is 2, so this tests 1 << 2 = 4; a device without it is skipped but still
    // counted in "devices =".
    if (!(devices[i]->available_nodes & (1 << DRM_NODE_RENDER)))
      continue;
    const char *path = devices[i]->nodes[DRM_NODE_RENDER];
    printf("[%s]\n", path);
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      printf("open failed\n");
      continue;
    }
    korva_device_info info;
    // Any field the probe leaves unset then prints as 0 instead of leftover stack contents.
    memset(&info, 0, sizeof(info));
    if (!korva_device_info_from_fd(fd, &info, 7, 8)) {
      printf("refused\n");
    } else {
      print_info(info);
      if (refresh) {
        // 64 << 20 is 67108864 bytes.
        allocate(fd, 64ull << 20);
        bool ok = korva_device_info_refresh_memory(&info, fd);
        printf("refresh = %d\n", ok);
        print_region("mem.sysmem", info.mem.sysmem);
        print_region("mem.vram", info.mem.vram);
      }
    }
    close(fd);
  }
  // path points into these records, so they are freed only after the loop.
  drmFreeDevices(devices, n);
  return 0;
}
