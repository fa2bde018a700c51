// Request codes: the usual _IOC encoding of direction, record size, type 'd' and number, and,
// on 32-bit x86, the fixed values the kernel drivers define.
#include <gtest/gtest.h>

#include "korva/devinfo/korva_kernel_uapi.h"

namespace {

struct code_case {
  const char *name;
  unsigned long code;
  unsigned dir; // 1 write, 2 read, 3 both
  unsigned nr;
  size_t record_size;
  unsigned long i386_code;
};

#define CASE(name, dir, nr, rec, fixed) {#name, name, dir, nr, sizeof(rec), fixed}

const code_case cases[] = {
  CASE(KORVA_VEXA_IOCTL_GETPARAM, 3, 0x46, korva_vexa_getparam, 0xc0086446),
  CASE(KORVA_VEXA_IOCTL_GEM_CREATE, 3, 0x5b, korva_vexa_gem_create, 0xc010645b),
  CASE(KORVA_VEXA_IOCTL_GEM_MMAP, 3, 0x5e, korva_vexa_mmap, 0xc028645e),
  CASE(KORVA_VEXA_IOCTL_SET_TILING, 3, 0x61, korva_vexa_set_tiling, 0xc0106461),
  CASE(KORVA_VEXA_IOCTL_GET_TILING, 3, 0x62, korva_vexa_get_tiling, 0xc0106462),
  CASE(KORVA_VEXA_IOCTL_GET_APERTURE, 2, 0x63, korva_vexa_get_aperture, 0x80106463),
  CASE(KORVA_VEXA_IOCTL_MMAP_OFFSET, 3, 0x64, korva_vexa_mmap_offset, 0xc0206464),
  CASE(KORVA_VEXA_IOCTL_EXECBUFFER, 1, 0x69, korva_vexa_execbuffer, 0x40406469),
  CASE(KORVA_VEXA_IOCTL_EXECBUFFER_WR, 3, 0x69, korva_vexa_execbuffer, 0xc0406469),
  CASE(KORVA_VEXA_IOCTL_GEM_WAIT, 3, 0x6c, korva_vexa_wait, 0xc010646c),
  CASE(KORVA_VEXA_IOCTL_CONTEXT_CREATE, 3, 0x6d, korva_vexa_context_create, 0xc008646d),
  CASE(KORVA_VEXA_IOCTL_CONTEXT_CREATE_EXT, 3, 0x6d, korva_vexa_context_create_ext, 0xc010646d),
  CASE(KORVA_VEXA_IOCTL_CONTEXT_DESTROY, 1, 0x6e, korva_vexa_context_destroy, 0x4008646e),
  CASE(KORVA_VEXA_IOCTL_SET_CACHING, 1, 0x6f, korva_vexa_set_caching, 0x4008646f),
  CASE(KORVA_VEXA_IOCTL_REG_READ, 3, 0x71, korva_vexa_reg_read, 0xc0106471),
  CASE(KORVA_VEXA_IOCTL_RESET_STATS, 3, 0x72, korva_vexa_reset_stats, 0xc0186472),
  CASE(KORVA_VEXA_IOCTL_USERPTR, 3, 0x73, korva_vexa_userptr, 0xc0186473),
  CASE(KORVA_VEXA_IOCTL_CONTEXT_GETPARAM, 3, 0x74, korva_vexa_context_param, 0xc0186474),
  CASE(KORVA_VEXA_IOCTL_CONTEXT_SETPARAM, 3, 0x75, korva_vexa_context_param, 0xc0186475),
  CASE(KORVA_VEXA_IOCTL_QUERY, 3, 0x79, korva_vexa_query, 0xc0106479),
  CASE(KORVA_IOCTL_STUB_GPU, 2, 0x9f, korva_stub_gpu_request, 0x800c649f),
  CASE(KORVA_DRM_IOCTL_GEM_CLOSE, 1, 0x09, drm_gem_close, 0x40086409),
  CASE(KORVA_DRM_IOCTL_PRIME_HANDLE_TO_FD, 3, 0x2d, drm_prime_handle, 0xc00c642d),
  CASE(KORVA_DRM_IOCTL_PRIME_FD_TO_HANDLE, 3, 0x2e, drm_prime_handle, 0xc00c642e),
  CASE(KORVA_DRM_IOCTL_SYNCOBJ_CREATE, 3, 0xbf, drm_syncobj_create, 0xc00864bf),
  CASE(KORVA_DRM_IOCTL_SYNCOBJ_DESTROY, 3, 0xc0, drm_syncobj_destroy, 0xc00864c0),
  CASE(KORVA_ZQ_IOCTL_DEVICE_QUERY, 3, 0x40, korva_zq_device_query_args, 0xc0286440),
  CASE(KORVA_ZQ_IOCTL_EXEC, 1, 0x49, korva_zq_exec, 0x40386449),
};

TEST(kernel_uapi, request_codes_follow_their_records)
{
  for (const code_case &c : cases) {
    SCOPED_TRACE(c.name);
    // Direction in bits 30-31, size in bits 16-29, type in bits 8-15, number in bits 0-7.
    const unsigned long expect = (unsigned long)c.dir << 30 | (unsigned long)c.record_size << 16 |
                                 (unsigned long)'d' << 8 | c.nr;
    EXPECT_EQ(expect, c.code);
    if (sizeof(void *) == 4) {
      EXPECT_EQ(c.i386_code, c.code);
    }
  }
}

TEST(kernel_uapi, only_pointer_sized_records_change_with_the_build)
{
  // The parameter request holds a pointer; the stub request ends on a 32-bit field after a
  // 64-bit one. Both grow on a 64-bit build, every other record is the same in both.
  EXPECT_EQ(sizeof(void *) == 8 ? 16u : 8u, sizeof(korva_vexa_getparam));
  EXPECT_EQ(sizeof(void *) == 8 ? 16u : 12u, sizeof(korva_stub_gpu_request));
  for (const code_case &c : cases) {
    const bool varies = c.code == KORVA_VEXA_IOCTL_GETPARAM || c.code == KORVA_IOCTL_STUB_GPU;
    if (!varies) {
      EXPECT_EQ(c.i386_code, c.code) << c.name;
    }
  }
}

} // namespace
