// The `vexa` execbuffer: the requests a kernel refuses, binding and relocation, the command
// streamer's run of the batch, and the fences: signalled at once, after waits and a delay, after
// a semaphore wait that the host releases, and a hang that the reset statistics report.
#include <errno.h>
#include <malloc.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xf86drm.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer allocator's count of the heap in use (the toolchain may ship no header declaring
// it); mallinfo2 sees none of that allocator's blocks.
#define SIM_TEST_SANITIZER_HEAP 1
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "korva/devinfo/korva_kernel_uapi.h"
#include "korva/sim/kernel/sim_internal.h"
#include "sim_fixture.h"

namespace {

constexpr uint32_t BBE = 0x05000000;
constexpr uint32_t BBS8 = 0x18800101; // generation 8: three dwords, 48-bit address
constexpr uint32_t SDI_QW = 0x10000003;

struct gem_bo {
  uint32_t handle = 0;
  uint32_t *map = nullptr;
  uint64_t size = 0;
};

class sim_exec : public sim_fixture {
 protected:
  std::deque<gem_bo> bos; // references stay valid as it grows

  void drop_bos()
  {
    korva_sim_wait_idle();
    for (gem_bo &b : bos)
      munmap(b.map, b.size);
    bos.clear();
  }

  void TearDown() override
  {
    drop_bos();
    sim_fixture::TearDown();
  }

  gem_bo &make(uint64_t size = 4096)
  {
    gem_bo b;
    korva_vexa_gem_create c = {};
    c.size = size;
    EXPECT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_GEM_CREATE, &c));
    korva_vexa_mmap_offset mo = {};
    mo.handle = c.handle;
    mo.flags = KORVA_VEXA_MMAP_OFFSET_WB;
    EXPECT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_MMAP_OFFSET, &mo));
    b.map = static_cast<uint32_t *>(
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(mo.offset)));
    EXPECT_NE(MAP_FAILED, (void *)b.map);
    b.handle = c.handle;
    b.size = size;
    bos.push_back(b);
    return bos.back();
  }

  static korva_vexa_exec_object obj(const gem_bo &b, uint64_t offset = 0, uint64_t flags = 0)
  {
    korva_vexa_exec_object o = {};
    o.handle = b.handle;
    o.offset = offset;
    o.flags = flags;
    return o;
  }

  int exec(std::vector<korva_vexa_exec_object> &objs, uint64_t flags = KORVA_VEXA_EXEC_HANDLE_LUT,
           std::function<void(korva_vexa_execbuffer &)> edit = nullptr)
  {
    korva_vexa_execbuffer eb = {};
    eb.buffers_ptr = uint64_t(uintptr_t(objs.data()));
    eb.buffer_count = uint32_t(objs.size());
    eb.flags = flags;
    if (edit)
      edit(eb);
    return ioctl(fd, KORVA_VEXA_IOCTL_EXECBUFFER, &eb) == 0 ? 0 : errno;
  }

  // The latest execbuffer, once every batch has run (they run beside the caller).
  static korva_sim_exec_record last()
  {
    korva_sim_wait_idle();
    auto log = korva_sim_exec_log();
    return log.empty() ? korva_sim_exec_record{} : log.back();
  }

  static std::vector<std::string> names(const korva_sim_exec_record &r)
  {
    std::vector<std::string> v;
    for (auto &p : r.walk.packets)
      v.push_back(p.name);
    return v;
  }
};

constexpr uint64_t PIN = KORVA_VEXA_EXEC_OBJECT_PINNED | KORVA_VEXA_EXEC_OBJECT_48B_ADDRESS;

TEST_F(sim_exec, refused_requests_get_the_kernels_error)
{
  gem_bo &a = make(), &batch = make();
  batch.map[0] = BBE;
  korva_vexa_relocation_entry reloc = {};
  struct refusal {
    const char *what;
    int error;
    std::function<void(std::vector<korva_vexa_exec_object> &, korva_vexa_execbuffer &)> edit;
  } table[] = {
    {"no objects", EINVAL, [](auto &, auto &eb) { eb.buffer_count = 0; }},
    {"an unknown flag", EINVAL, [](auto &, auto &eb) { eb.flags |= 1ull << 40; }},
    {"a reserved field", EINVAL, [](auto &, auto &eb) { eb.rsvd1 = 1; }},
    {"an unknown context", ENOENT, [](auto &, auto &eb) { eb.context = 77; }},
    {"an unknown engine", EINVAL, [](auto &, auto &eb) { eb.flags |= 9; }},
    {"an unaligned batch start", EINVAL, [](auto &, auto &eb) { eb.batch_start_offset = 4; }},
    {"a batch past its object", EINVAL, [](auto &, auto &eb) { eb.batch_len = 8192; }},
    {"an unknown handle", ENOENT, [](auto &o, auto &) { o[0].handle = 999; }},
    {"a handle twice", EINVAL, [&](auto &o, auto &) { o[0].handle = batch.handle; }},
    {"an unknown object flag", EINVAL, [](auto &o, auto &) { o[0].flags = 1ull << 30; }},
    {"an unaligned pinned offset", EINVAL, [](auto &o, auto &) { o[0] = {o[0].handle, 0, 0, 0, 0x10010, PIN, 0, 0}; }},
    {"a pinned offset that is not canonical", EINVAL, [](auto &o, auto &) { o[0] = {o[0].handle, 0, 0, 0, 1ull << 47, PIN, 0, 0}; }},
    {"pinned above 4 GiB without 48-bit addresses", EINVAL, [](auto &o, auto &) { o[0] = {o[0].handle, 0, 0, 0, 8ull << 30, KORVA_VEXA_EXEC_OBJECT_PINNED, 0, 0}; }},
    {"two pinned objects overlapping", ENOSPC, [](auto &o, auto &) {
       o[0] = {o[0].handle, 0, 0, 0, 0x100000, PIN, 0, 0};
       o[1] = {o[1].handle, 0, 0, 0, 0x100000, PIN, 0, 0};
     }},
    {"a relocation past its object", EINVAL, [&](auto &o, auto &) {
       reloc = {0, 0, 4092, 0, 0, 0};
       o[1].relocation_count = 1;
       o[1].relocs_ptr = uint64_t(uintptr_t(&reloc));
     }},
    {"an unaligned relocation", EINVAL, [&](auto &o, auto &) {
       reloc = {0, 0, 6, 0, 0, 0};
       o[1].relocation_count = 1;
       o[1].relocs_ptr = uint64_t(uintptr_t(&reloc));
     }},
    {"a relocation target outside the list", ENOENT, [&](auto &o, auto &) {
       reloc = {5, 0, 8, 0, 0, 0};
       o[1].relocation_count = 1;
       o[1].relocs_ptr = uint64_t(uintptr_t(&reloc));
     }},
    {"a fence of an unknown sync object", ENOENT, [](auto &, auto &eb) {
       static korva_vexa_exec_fence f = {4242, KORVA_VEXA_EXEC_FENCE_SIGNAL};
       eb.flags |= KORVA_VEXA_EXEC_FENCE_ARRAY;
       eb.num_fences = 1;
       eb.fences_ptr = uint64_t(uintptr_t(&f));
     }},
  };
  for (const refusal &r : table) {
    std::vector<korva_vexa_exec_object> objs = {obj(a), obj(batch)};
    korva_vexa_execbuffer eb = {};
    eb.buffers_ptr = uint64_t(uintptr_t(objs.data()));
    eb.buffer_count = 2;
    eb.flags = KORVA_VEXA_EXEC_HANDLE_LUT;
    r.edit(objs, eb);
    EXPECT_EQ(-1, ioctl(fd, KORVA_VEXA_IOCTL_EXECBUFFER, &eb)) << r.what;
    EXPECT_EQ(r.error, errno) << r.what;
  }
  EXPECT_TRUE(korva_sim_exec_log().empty()) << "nothing refused reached the command streamer";
}

TEST_F(sim_exec, pinned_objects_stay_where_they_were_first_pinned)
{
  gem_bo &a = make(), &b = make(), &batch = make();
  batch.map[0] = BBE;
  std::vector<korva_vexa_exec_object> objs = {obj(a, 0x200000, PIN), obj(batch, 0x300000, PIN)};
  ASSERT_EQ(0, exec(objs));
  // Another object where the first one is bound, and the first one somewhere else.
  objs = {obj(b, 0x200000, PIN), obj(batch, 0x300000, PIN)};
  EXPECT_EQ(ENOSPC, exec(objs));
  objs = {obj(a, 0x400000, PIN), obj(batch, 0x300000, PIN)};
  EXPECT_EQ(EINVAL, exec(objs));
  // Once closed, its range is free again.
  drm_gem_close gc = {a.handle, 0};
  ASSERT_EQ(0, ioctl(fd, DRM_IOCTL_GEM_CLOSE, &gc));
  objs = {obj(b, 0x200000, PIN), obj(batch, 0x300000, PIN)};
  EXPECT_EQ(0, exec(objs));
}

// An object whose memory the simulator cannot map for the GPU (the process has no address space
// left for it, here a child held to a small one) makes the request fail with ENOMEM, as a kernel
// refuses one whose pages it cannot get: nothing runs and nothing is bound, and the next request
// without that object runs.
TEST_F(sim_exec, an_object_the_gpu_cannot_map_refuses_the_request)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than a limit on it leaves";
#endif
  gem_bo &data = make(), &batch = make();
  const uint64_t ad = 0x300000, ab = 0x400000, abig = 0x10000000;
  const uint32_t dw[] = {SDI_QW, uint32_t(ad), 0, 0x600d, 0, BBE, 0, 0};
  memcpy(batch.map, dw, sizeof(dw));
  korva_vexa_gem_create big = {};
  big.size = 1ull << 30;
  ASSERT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_GEM_CREATE, &big));
  korva_sim_wait_idle();
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    // 256 MiB more than the child has mapped now: too little for the 1 GiB object.
    FILE *f = fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (!f || fscanf(f, "%lu", &pages) != 1)
      _exit(10);
    fclose(f);
    const rlimit limit = {rlim_t(pages) * 4096 + (256u << 20), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit))
      _exit(11);
    std::vector<korva_vexa_exec_object> objs = {obj(data, ad, PIN), {big.handle, 0, 0, 0, abig, PIN, 0, 0},
                                                obj(batch, ab, PIN)};
    if (exec(objs, KORVA_VEXA_EXEC_HANDLE_LUT | KORVA_VEXA_EXEC_NO_RELOC) != ENOMEM)
      _exit(1);
    korva_sim_wait_idle();
    if (data.map[0] != 0)
      _exit(2); // the refused batch ran
    objs = {obj(data, ad, PIN), obj(batch, ab, PIN)};
    if (exec(objs, KORVA_VEXA_EXEC_HANDLE_LUT | KORVA_VEXA_EXEC_NO_RELOC) != 0)
      _exit(3);
    korva_sim_wait_idle();
    _exit(data.map[0] == 0x600d ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "1: not refused with ENOMEM, 2: the refused batch ran, "
                                       "3 and 4: the next batch did not run";
}

TEST_F(sim_exec, relocation_mode_binds_patches_and_writes_back)
{
  drop_bos();
  load("[device]\ndescription = tfl_gt2\n"); // generation 7: 32-bit addresses
  gem_bo &target = make(8192), &batch = make();
  // MI_STORE_DATA_IMM of one dword to target + 16, the address patched by the kernel.
  batch.map[0] = 0x10000002;
  batch.map[1] = 0;
  batch.map[2] = 0xdeadbeef; // patched
  batch.map[3] = 0x1234;
  batch.map[4] = BBE;
  batch.map[5] = 0;
  korva_vexa_relocation_entry reloc = {0, 16, 8, ~0ull, 0, 0};
  std::vector<korva_vexa_exec_object> objs = {obj(target), obj(batch)};
  objs[1].relocation_count = 1;
  objs[1].relocs_ptr = uint64_t(uintptr_t(&reloc));
  ASSERT_EQ(0, exec(objs));
  korva_sim_wait_idle();
  const uint64_t where = objs[0].offset;
  EXPECT_NE(0u, where);
  EXPECT_EQ(0u, where % 4096);
  EXPECT_EQ(where, reloc.presumed_offset) << "the entry learns the address";
  EXPECT_EQ(uint32_t(where + 16), batch.map[2]);
  EXPECT_EQ(0x1234u, target.map[4]) << "the store reached the patched address";
  EXPECT_EQ(1u, last().kernel_relocations);

  // The same list again with the address known: nothing is patched, and with the no-relocation
  // flag a stale presumed address is refused.
  ASSERT_EQ(0, exec(objs, KORVA_VEXA_EXEC_HANDLE_LUT | KORVA_VEXA_EXEC_NO_RELOC));
  EXPECT_EQ(0u, last().kernel_relocations);
  EXPECT_EQ(where, objs[0].offset) << "objects keep their address between calls";
  reloc.presumed_offset = where + 4096;
  EXPECT_EQ(EINVAL, exec(objs, KORVA_VEXA_EXEC_HANDLE_LUT | KORVA_VEXA_EXEC_NO_RELOC));
  // Without handle-table mode, targets are handles.
  reloc.target_handle = target.handle;
  reloc.presumed_offset = ~0ull;
  ASSERT_EQ(0, exec(objs, 0));
  EXPECT_EQ(1u, last().kernel_relocations);
}

TEST_F(sim_exec, the_command_streamer_follows_jumps_and_stores)
{
  gem_bo &first = make(), &second = make(), &data = make();
  const uint64_t a1 = 0x100000, a2 = 0x200000, ad = 0x300000;
  // first: a store into data, a jump to second; second: batch end.
  uint32_t *p = first.map;
  *p++ = SDI_QW;
  *p++ = uint32_t(ad + 8);
  *p++ = 0;
  *p++ = 0x11111111;
  *p++ = 0x22222222;
  *p++ = BBS8;
  *p++ = uint32_t(a2);
  *p++ = 0;
  second.map[0] = 0;
  second.map[1] = BBE;
  std::vector<korva_vexa_exec_object> objs = {obj(second, a2, PIN), obj(data, ad, PIN),
                                              obj(first, a1, PIN)};
  ASSERT_EQ(0, exec(objs, KORVA_VEXA_EXEC_HANDLE_LUT | KORVA_VEXA_EXEC_NO_RELOC));
  const korva_sim_exec_record r = last();
  EXPECT_FALSE(r.hung) << r.walk.error;
  EXPECT_EQ(a1, r.batch_address);
  EXPECT_EQ((std::vector<std::string>{"MI_STORE_DATA_IMM", "MI_BATCH_BUFFER_START", "MI_NOOP",
                                      "MI_BATCH_BUFFER_END"}),
            names(r));
  EXPECT_EQ(0x11111111u, data.map[2]);
  EXPECT_EQ(0x22222222u, data.map[3]);
}

// A logged execbuffer reads the memory of its objects as they hold it now, bounded by the object
// that holds the address, and not once the object is freed: the log keeps none alive.
TEST_F(sim_exec, the_log_reads_the_memory_of_the_objects_while_they_live)
{
  gem_bo &batch = make(), &data = make(8192);
  const uint64_t ab = 0x100000, ad = 0x300000;
  const uint32_t store[] = {SDI_QW, uint32_t(ad + 8), 0, 0x11111111, 0x22222222, 0, BBE};
  memcpy(batch.map, store, sizeof(store));
  std::vector<korva_vexa_exec_object> objs = {obj(data, ad, PIN), obj(batch, ab, PIN)};
  ASSERT_EQ(0, exec(objs, KORVA_VEXA_EXEC_HANDLE_LUT | KORVA_VEXA_EXEC_NO_RELOC));
  const korva_sim_exec_record r = last();
  ASSERT_FALSE(r.hung) << r.walk.error;

  uint64_t size = 1;
  const auto *stored = static_cast<const uint32_t *>(korva_sim_exec_memory(r, ad + 8, &size));
  ASSERT_NE(nullptr, stored);
  EXPECT_EQ(8192u - 8, size);
  EXPECT_EQ(0x11111111u, stored[0]);
  EXPECT_EQ(0x22222222u, stored[1]);
  data.map[4] = 0x33333333; // what the object holds now
  EXPECT_EQ(0x33333333u, stored[2]);
  const auto *code = static_cast<const uint32_t *>(korva_sim_exec_memory(r, ab, &size));
  ASSERT_NE(nullptr, code);
  EXPECT_EQ(4096u, size);
  EXPECT_EQ(SDI_QW, code[0]);

  for (uint64_t outside : {ad + 8192, ab - 4, uint64_t(0)}) {
    size = 1;
    EXPECT_EQ(nullptr, korva_sim_exec_memory(r, outside, &size)) << std::hex << outside;
    EXPECT_EQ(0u, size);
  }
  EXPECT_EQ(nullptr, korva_sim_exec_memory(korva_sim_exec_record{}, ad, &size));

  munmap(data.map, data.size);
  drm_gem_close gc = {data.handle, 0};
  ASSERT_EQ(0, ioctl(fd, DRM_IOCTL_GEM_CLOSE, &gc));
  bos.erase(bos.begin() + 1); // data, made after the batch
  EXPECT_EQ(nullptr, korva_sim_exec_memory(r, ad + 8, &size));
}

// The video ring runs video batches; a register the scenario scripts holds its value at the
// start of every batch, whatever an earlier batch wrote into it.
TEST_F(sim_exec, video_batches_read_scripted_registers)
{
  load("[device]\ndescription = vmr_gt2\nregister.0x128a0 = 0x1234\n");
  gem_bo &batch = make(), &data = make();
  const uint64_t ab = 0x100000, ad = 0x300000;
  const uint32_t cmds[] = {0x13000083, 0, 0, 0, 0,                 // MI_FLUSH_DW
                           0x12000002, 0x128a0, uint32_t(ad), 0,     // MI_STORE_REGISTER_MEM
                           0x11000001, 0x128a0, 9,                   // MI_LOAD_REGISTER_IMM
                           0x12000002, 0x128a0, uint32_t(ad + 4), 0, // MI_STORE_REGISTER_MEM
                           BBE};
  memcpy(batch.map, cmds, sizeof(cmds));
  std::vector<korva_vexa_exec_object> objs = {obj(data, ad, PIN), obj(batch, ab, PIN)};
  const uint64_t video_ring = 2;
  for (int run = 0; run < 2; run++) {
    data.map[0] = data.map[1] = 0;
    ASSERT_EQ(0, exec(objs, KORVA_VEXA_EXEC_HANDLE_LUT | KORVA_VEXA_EXEC_NO_RELOC | video_ring));
    korva_sim_wait_idle();
    const korva_sim_exec_record r = last();
    EXPECT_FALSE(r.hung) << r.walk.error;
    EXPECT_EQ(2u, r.engine_class);
    EXPECT_EQ(0x1234u, data.map[0]) << "run " << run;
    EXPECT_EQ(9u, data.map[1]);
  }
}

TEST_F(sim_exec, fences_signal_at_once_after_waits_and_after_a_delay)
{
  gem_bo &batch = make();
  batch.map[0] = BBE;
  uint32_t wait = 0, signal = 0, timeline = 0;
  ASSERT_EQ(0, drmSyncobjCreate(fd, 0, &wait));
  ASSERT_EQ(0, drmSyncobjCreate(fd, 0, &signal));
  ASSERT_EQ(0, drmSyncobjCreate(fd, 0, &timeline));
  auto run = [&](std::vector<korva_vexa_exec_fence> fences, std::vector<uint64_t> values) {
    std::vector<korva_vexa_exec_object> objs = {obj(batch)};
    korva_vexa_timeline_fences_ext ext = {};
    ext.fence_count = fences.size();
    ext.handles_ptr = uint64_t(uintptr_t(fences.data()));
    ext.values_ptr = uint64_t(uintptr_t(values.data()));
    return exec(objs, KORVA_VEXA_EXEC_HANDLE_LUT | KORVA_VEXA_EXEC_USE_EXTENSIONS,
                [&](korva_vexa_execbuffer &eb) { eb.fences_ptr = uint64_t(uintptr_t(&ext)); });
  };
  // A binary wait without a fence is refused, as the kernel refuses it.
  EXPECT_EQ(EINVAL, run({{wait, KORVA_VEXA_EXEC_FENCE_WAIT}}, {0}));
  ASSERT_EQ(0, run({{signal, KORVA_VEXA_EXEC_FENCE_SIGNAL}, {timeline, KORVA_VEXA_EXEC_FENCE_SIGNAL}},
                   {0, 5}));
  EXPECT_EQ(0, drmSyncobjWait(fd, &signal, 1, INT64_MAX, 0, nullptr)) << "signalled once the batch ran";
  uint64_t point = 0;
  ASSERT_EQ(0, drmSyncobjQuery(fd, &timeline, &point, 1));
  EXPECT_EQ(5u, point);

  // A wait on a fence that has not signalled: the signal waits for it.
  korva_sim_fence *gate = korva_sim_fence_create();
  ASSERT_EQ(0, korva_sim_syncobj_attach(fd, wait, 0, gate));
  ASSERT_EQ(0, drmSyncobjReset(fd, &signal, 1));
  ASSERT_EQ(0, run({{wait, KORVA_VEXA_EXEC_FENCE_WAIT}, {signal, KORVA_VEXA_EXEC_FENCE_SIGNAL}},
                   {0, 0}));
  EXPECT_EQ(-ETIME, drmSyncobjWait(fd, &signal, 1, 0, 0, nullptr));
  korva_sim_fence_signal(gate);
  korva_sim_fence_unref(gate);
  EXPECT_EQ(0, drmSyncobjWait(fd, &signal, 1, INT64_MAX, 0, nullptr));

  // A scenario's delay.
  drop_bos();
  load("[device]\ndescription = vmr_gt2\nexec_delay_ms = 30\n");
  gem_bo &b2 = make();
  b2.map[0] = BBE;
  ASSERT_EQ(0, drmSyncobjCreate(fd, 0, &signal));
  std::vector<korva_vexa_exec_object> objs = {obj(b2)};
  korva_vexa_exec_fence f = {signal, KORVA_VEXA_EXEC_FENCE_SIGNAL};
  ASSERT_EQ(0, exec(objs, KORVA_VEXA_EXEC_HANDLE_LUT | KORVA_VEXA_EXEC_FENCE_ARRAY,
                    [&](korva_vexa_execbuffer &eb) {
                      eb.num_fences = 1;
                      eb.fences_ptr = uint64_t(uintptr_t(&f));
                    }));
  EXPECT_EQ(-ETIME, drmSyncobjWait(fd, &signal, 1, 0, 0, nullptr));
  korva_vexa_wait w = {b2.handle, 0, 0};
  EXPECT_EQ(-1, ioctl(fd, KORVA_VEXA_IOCTL_GEM_WAIT, &w)) << "the batch is busy until then";
  EXPECT_EQ(ETIME, errno);
  korva_sim_wait_idle();
  EXPECT_EQ(0, drmSyncobjWait(fd, &signal, 1, 0, 0, nullptr));
}

// Execbuffers run beside their callers: threads submitting at once, each on a context of its own
// and all on the default one, see every store of their batches once their fences signal; the
// default context runs its batches one after another.
TEST_F(sim_exec, threads_submitting_at_once_see_their_batches_run)
{
  constexpr uint32_t THREADS = 4, ROUNDS = 40;
  gem_bo &data = make();
  const uint64_t ad = 0x300000;
  struct submitter {
    gem_bo *batch;
    uint32_t context = 0, syncobj = 0;
  } subs[2 * THREADS];
  for (uint32_t i = 0; i < 2 * THREADS; i++) {
    subs[i].batch = &make();
    ASSERT_EQ(0, drmSyncobjCreate(fd, 0, &subs[i].syncobj));
    if (i < THREADS) {
      korva_vexa_context_create cc = {};
      ASSERT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_CONTEXT_CREATE, &cc));
      subs[i].context = cc.ctx_id;
    }
  }
  auto work = [&](uint32_t i, uint32_t *failures) {
    submitter &sub = subs[i];
    const uint64_t ab = 0x400000 + 0x10000ull * i;
    for (uint32_t round = 1; round <= ROUNDS; round++) {
      const uint32_t store[] = {SDI_QW, uint32_t(ad + 8 * i), 0, round, i, 0, BBE, 0};
      memcpy(sub.batch->map, store, sizeof(store));
      std::vector<korva_vexa_exec_object> objs = {obj(data, ad, PIN), obj(*sub.batch, ab, PIN)};
      korva_vexa_exec_fence f = {sub.syncobj, KORVA_VEXA_EXEC_FENCE_SIGNAL};
      ASSERT_EQ(0, drmSyncobjReset(fd, &sub.syncobj, 1));
      ASSERT_EQ(0, exec(objs, KORVA_VEXA_EXEC_HANDLE_LUT | KORVA_VEXA_EXEC_NO_RELOC | KORVA_VEXA_EXEC_FENCE_ARRAY,
                        [&](korva_vexa_execbuffer &eb) {
                          eb.num_fences = 1;
                          eb.fences_ptr = uint64_t(uintptr_t(&f));
                          eb.context = sub.context;
                        }));
      ASSERT_EQ(0, drmSyncobjWait(fd, &sub.syncobj, 1, INT64_MAX, 0, nullptr));
      if (__atomic_load_n(&data.map[2 * i], __ATOMIC_RELAXED) != round)
        ++*failures;
    }
  };
  uint32_t failures[2 * THREADS] = {};
  std::vector<std::thread> threads;
  for (uint32_t i = 0; i < 2 * THREADS; i++)
    threads.emplace_back(work, i, &failures[i]);
  for (std::thread &t : threads)
    t.join();
  for (uint32_t i = 0; i < 2 * THREADS; i++) {
    EXPECT_EQ(0u, failures[i]) << "submitter " << i;
    EXPECT_EQ(ROUNDS, data.map[2 * i]) << "submitter " << i;
    EXPECT_EQ(i, data.map[2 * i + 1]) << "submitter " << i;
  }
  for (const korva_sim_exec_record &r : korva_sim_exec_log())
    EXPECT_FALSE(r.hung) << r.walk.error;
}

// The simulated GPU's execution threads wait for the next batch once theirs has run; a child
// forked then has none of them, and its batches still run.
TEST_F(sim_exec, a_child_forked_after_batches_ran_runs_its_own)
{
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer cannot start threads in a child forked from a threaded process";
#endif
  gem_bo &data = make(), &batch = make();
  const uint64_t ad = 0x300000, ab = 0x400000;
  auto store = [&](uint32_t value, uint32_t syncobj) {
    const uint32_t dw[] = {SDI_QW, uint32_t(ad), 0, value, 0, BBE, 0, 0};
    memcpy(batch.map, dw, sizeof(dw));
    std::vector<korva_vexa_exec_object> objs = {obj(data, ad, PIN), obj(batch, ab, PIN)};
    korva_vexa_exec_fence f = {syncobj, KORVA_VEXA_EXEC_FENCE_SIGNAL};
    return exec(objs, KORVA_VEXA_EXEC_HANDLE_LUT | KORVA_VEXA_EXEC_NO_RELOC | KORVA_VEXA_EXEC_FENCE_ARRAY,
                [&](korva_vexa_execbuffer &eb) {
                  eb.num_fences = 1;
                  eb.fences_ptr = uint64_t(uintptr_t(&f));
                });
  };
  uint32_t syncobj = 0;
  ASSERT_EQ(0, drmSyncobjCreate(fd, 0, &syncobj));
  ASSERT_EQ(0, store(1, syncobj));
  ASSERT_EQ(0, drmSyncobjWait(fd, &syncobj, 1, INT64_MAX, 0, nullptr));
  korva_sim_wait_idle();
  ASSERT_EQ(1u, data.map[0]);
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    // 0: the batch ran; 1: it was refused; 2: it did not run within ten seconds.
    if (drmSyncobjReset(fd, &syncobj, 1) || store(2, syncobj))
      _exit(1);
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t ten_seconds = (int64_t(now.tv_sec) + 10) * 1000000000 + now.tv_nsec;
    _exit(drmSyncobjWait(fd, &syncobj, 1, ten_seconds, 0, nullptr) == 0 && data.map[0] == 2 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

// A child forked while another thread holds the simulator's lock (as its execution thread does
// between batches) gets it free: its first descriptor call does not wait for ever.
TEST_F(sim_exec, a_child_forked_while_the_lock_is_held_can_close_descriptors)
{
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer does not support fork in a threaded process";
#endif
  std::promise<void> holding;
  std::thread holder([&] {
    std::lock_guard<std::mutex> held(ksim::st().lock);
    holding.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  holding.get_future().wait();
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0)
    _exit(close(dup(fd)) == 0 ? 0 : 1);
  holder.join();
  int status = 0;
  pid_t done = 0;
  for (int waited_ms = 0; done == 0 && waited_ms < 10000; waited_ms += 10) {
    done = waitpid(child, &status, WNOHANG);
    if (done == 0)
      usleep(10 * 1000);
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_EQ(child, done) << "the child's close waited on a lock its parent's thread held";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

// A batch whose semaphore wait does not hold yet: MI_SEMAPHORE_WAIT (data == 1 at `flag`), then
// a store of `value` at `flag` + `at`.
void write_waiting_batch(uint32_t *p, uint64_t flag, uint32_t at, uint32_t value)
{
  *p++ = 0x0e00c002; // polling, semaphore data == memory
  *p++ = 1;
  *p++ = uint32_t(flag);
  *p++ = 0;
  *p++ = SDI_QW;
  *p++ = uint32_t(flag + at);
  *p++ = 0;
  *p++ = value;
  *p++ = 0;
  *p++ = BBE;
}

TEST_F(sim_exec, a_semaphore_wait_holds_the_batch_and_its_context_until_the_host_releases_it)
{
  gem_bo &first = make(), &second = make(), &data = make();
  const uint64_t a1 = 0x100000, a2 = 0x200000, ad = 0x300000;
  write_waiting_batch(first.map, ad, 8, 0x1234);
  // The second batch does not wait itself, but runs after the first on the same context.
  second.map[0] = SDI_QW;
  second.map[1] = uint32_t(ad + 16);
  second.map[2] = 0;
  second.map[3] = 0x5678;
  second.map[4] = 0;
  second.map[5] = BBE;
  uint32_t signal = 0;
  ASSERT_EQ(0, drmSyncobjCreate(fd, 0, &signal));
  korva_vexa_exec_fence f = {signal, KORVA_VEXA_EXEC_FENCE_SIGNAL};
  const size_t logged = korva_sim_exec_log().size();
  std::vector<korva_vexa_exec_object> one = {obj(data, ad, PIN), obj(first, a1, PIN)};
  ASSERT_EQ(0, exec(one, KORVA_VEXA_EXEC_HANDLE_LUT | KORVA_VEXA_EXEC_NO_RELOC));
  std::vector<korva_vexa_exec_object> two = {obj(data, ad, PIN), obj(second, a2, PIN)};
  ASSERT_EQ(0, exec(two, KORVA_VEXA_EXEC_HANDLE_LUT | KORVA_VEXA_EXEC_NO_RELOC | KORVA_VEXA_EXEC_FENCE_ARRAY,
                    [&](korva_vexa_execbuffer &eb) {
                      eb.num_fences = 1;
                      eb.fences_ptr = uint64_t(uintptr_t(&f));
                    }));
  usleep(20 * 1000);
  EXPECT_EQ(-ETIME, drmSyncobjWait(fd, &signal, 1, 0, 0, nullptr));
  EXPECT_EQ(0u, data.map[2]) << "the waiting batch has not gone past its wait";
  EXPECT_EQ(0u, data.map[4]) << "the context's next batch runs after the waiting one";
  EXPECT_EQ(logged, korva_sim_exec_log().size());

  data.map[0] = 1; // the host releases the wait
  EXPECT_EQ(0, drmSyncobjWait(fd, &signal, 1, INT64_MAX, 0, nullptr));
  EXPECT_EQ(0x1234u, data.map[2]);
  EXPECT_EQ(0x5678u, data.map[4]);
  const auto log = korva_sim_exec_log();
  ASSERT_EQ(logged + 2, log.size());
  EXPECT_FALSE(log[logged].hung) << log[logged].walk.error;
  EXPECT_EQ((std::vector<std::string>{"MI_SEMAPHORE_WAIT", "MI_STORE_DATA_IMM", "MI_BATCH_BUFFER_END"}),
            names(log[logged]));
  EXPECT_FALSE(log[logged + 1].hung) << log[logged + 1].walk.error;
  korva_vexa_reset_stats rs = {};
  ASSERT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_RESET_STATS, &rs));
  EXPECT_EQ(0u, rs.reset_count);
}

// The threads of the process, from /proc.
uint32_t thread_count()
{
  FILE *f = fopen("/proc/self/status", "r");
  char line[256];
  uint32_t n = 0;
  while (f && fgets(line, sizeof line, f))
    if (!strncmp(line, "Threads:", 8))
      n = uint32_t(atoi(line + 8));
  if (f)
    fclose(f);
  return n;
}

// A chain of submissions on one context, each waiting on a sync object the one before signals,
// all queued behind a first batch held at a semaphore wait: the execution threads stay a small
// pool however many batches wait, and the chain runs to its end once the host releases the
// first.
TEST_F(sim_exec, a_long_chain_of_waiting_batches_runs_on_a_bounded_pool)
{
  constexpr uint32_t CHAIN = 32768;
  // The first batch waits while the chain is submitted, which takes seconds on a loaded host.
  drop_bos();
  load("[device]\ndescription = vmr_gt2\nhang_check_ms = 600000\n");
  gem_bo &first = make(), &batch = make(), &data = make();
  const uint64_t a1 = 0x100000, ab = 0x200000, ad = 0x300000;
  write_waiting_batch(first.map, ad, 8, 1);
  const uint32_t store[] = {SDI_QW, uint32_t(ad + 16), 0, 0x600d, 0, BBE, 0, 0};
  memcpy(batch.map, store, sizeof(store));
  uint32_t sync[2] = {};
  ASSERT_EQ(0, drmSyncobjCreate(fd, 0, &sync[0]));
  ASSERT_EQ(0, drmSyncobjCreate(fd, 0, &sync[1]));
  const uint32_t threads_before = thread_count();
  uint32_t peak = threads_before;
  std::vector<korva_vexa_exec_object> one = {obj(data, ad, PIN), obj(first, a1, PIN)};
  korva_vexa_exec_fence signal_first = {sync[0], KORVA_VEXA_EXEC_FENCE_SIGNAL};
  ASSERT_EQ(0, exec(one, KORVA_VEXA_EXEC_HANDLE_LUT | KORVA_VEXA_EXEC_NO_RELOC | KORVA_VEXA_EXEC_FENCE_ARRAY,
                    [&](korva_vexa_execbuffer &eb) {
                      eb.num_fences = 1;
                      eb.fences_ptr = uint64_t(uintptr_t(&signal_first));
                    }));
  std::vector<korva_vexa_exec_object> objs = {obj(data, ad, PIN), obj(batch, ab, PIN)};
  for (uint32_t k = 1; k < CHAIN; k++) {
    korva_vexa_exec_fence f[2] = {{sync[(k - 1) % 2], KORVA_VEXA_EXEC_FENCE_WAIT},
                                  {sync[k % 2], KORVA_VEXA_EXEC_FENCE_SIGNAL}};
    ASSERT_EQ(0, exec(objs, KORVA_VEXA_EXEC_HANDLE_LUT | KORVA_VEXA_EXEC_NO_RELOC | KORVA_VEXA_EXEC_FENCE_ARRAY,
                      [&](korva_vexa_execbuffer &eb) {
                        eb.num_fences = 2;
                        eb.fences_ptr = uint64_t(uintptr_t(f));
                      })) << k;
    if (k % 1024 == 0)
      peak = std::max(peak, thread_count());
  }
  peak = std::max(peak, thread_count());
  EXPECT_EQ(0u, data.map[4]) << "the chain waits behind the first batch";
  data.map[0] = 1; // the host releases the first batch
  EXPECT_EQ(0, drmSyncobjWait(fd, &sync[(CHAIN - 1) % 2], 1, INT64_MAX, 0, nullptr));
  peak = std::max(peak, thread_count());
  korva_sim_wait_idle();
  EXPECT_EQ(0x600du, data.map[4]);
  EXPECT_LE(peak, threads_before + 10) << "threads while " << CHAIN << " batches waited";
  for (const korva_sim_exec_record &r : korva_sim_exec_log())
    EXPECT_FALSE(r.hung) << r.walk.error;
}

// The bytes the process's heap holds.
uint64_t heap_in_use()
{
#if defined(SIM_TEST_SANITIZER_HEAP)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// A chain of submissions on one context linked by one timeline sync object (each waits for the
// point the one before signals), all queued behind a first batch held at a semaphore wait: what
// the simulator holds grows by the same amount for every batch pending (a kernel keeps one fence
// record a point), not with the number pending before it, and the chain runs to its end.
TEST_F(sim_exec, a_chain_linked_by_one_timeline_costs_the_same_for_every_batch_pending)
{
  constexpr uint32_t CHAIN = 6000;
  drop_bos();
  load("[device]\ndescription = vmr_gt2\nhang_check_ms = 600000\n");
  gem_bo &first = make(), &batch = make(), &data = make();
  const uint64_t a1 = 0x100000, ab = 0x200000, ad = 0x300000;
  write_waiting_batch(first.map, ad, 8, 1);
  const uint32_t store[] = {SDI_QW, uint32_t(ad + 16), 0, 0x600d, 0, BBE, 0, 0};
  memcpy(batch.map, store, sizeof(store));
  uint32_t timeline = 0;
  ASSERT_EQ(0, drmSyncobjCreate(fd, 0, &timeline));
  auto submit = [&](std::vector<korva_vexa_exec_object> &objs, std::vector<korva_vexa_exec_fence> fences,
                    std::vector<uint64_t> points) {
    korva_vexa_timeline_fences_ext ext = {};
    ext.fence_count = fences.size();
    ext.handles_ptr = uint64_t(uintptr_t(fences.data()));
    ext.values_ptr = uint64_t(uintptr_t(points.data()));
    return exec(objs, KORVA_VEXA_EXEC_HANDLE_LUT | KORVA_VEXA_EXEC_NO_RELOC | KORVA_VEXA_EXEC_USE_EXTENSIONS,
                [&](korva_vexa_execbuffer &eb) { eb.fences_ptr = uint64_t(uintptr_t(&ext)); });
  };
  std::vector<korva_vexa_exec_object> one = {obj(data, ad, PIN), obj(first, a1, PIN)};
  ASSERT_EQ(0, submit(one, {{timeline, KORVA_VEXA_EXEC_FENCE_SIGNAL}}, {1}));
  std::vector<korva_vexa_exec_object> objs = {obj(data, ad, PIN), obj(batch, ab, PIN)};
  const uint64_t start = heap_in_use();
  uint64_t half = 0;
  for (uint32_t k = 1; k < CHAIN; k++) {
    ASSERT_EQ(0, submit(objs, {{timeline, KORVA_VEXA_EXEC_FENCE_WAIT}, {timeline, KORVA_VEXA_EXEC_FENCE_SIGNAL}},
                        {k, k + 1}))
      << k;
    if (k == CHAIN / 2)
      half = heap_in_use();
  }
  const uint64_t end = heap_in_use();
  const double first_half = double(half - start), second_half = double(end - half);
  printf("heap held for %u pending batches: %.1f MiB, %.0f bytes a batch (the first half %.0f, the second %.0f)\n",
         CHAIN, double(end - start) / (1 << 20), double(end - start) / CHAIN, first_half / (CHAIN / 2),
         second_half / (CHAIN - 1 - CHAIN / 2));
  EXPECT_LT(second_half, 1.5 * first_half) << "the later batches cost more than the earlier ones";
  EXPECT_EQ(0u, data.map[4]) << "the chain waits behind the first batch";
  data.map[0] = 1; // the host releases the first batch
  uint64_t last = CHAIN;
  EXPECT_EQ(0, drmSyncobjTimelineWait(fd, &timeline, &last, 1, INT64_MAX, 0, nullptr));
  korva_sim_wait_idle();
  EXPECT_EQ(0x600du, data.map[4]);
  uint64_t point = 0;
  EXPECT_EQ(0, drmSyncobjQuery(fd, &timeline, &point, 1));
  EXPECT_EQ(uint64_t(CHAIN), point);
}

// A batch still running when the program unmaps the pages of a user-pointer object it uses (as
// destroying a device under a running batch does) goes on with the pages, as a kernel that
// pinned them: here it waits on a semaphore in them, the host releases it through another
// mapping of the same memory, and the batch's store reaches them.
TEST_F(sim_exec, a_batch_keeps_the_pages_of_a_user_pointer_object_the_program_unmapped)
{
  const int memfd = memfd_create("userptr", MFD_CLOEXEC);
  ASSERT_GE(memfd, 0);
  ASSERT_EQ(0, ftruncate(memfd, 4096));
  void *user = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
  auto *other = static_cast<uint32_t *>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0));
  ASSERT_NE(MAP_FAILED, user);
  ASSERT_NE(MAP_FAILED, (void *)other);
  korva_vexa_userptr up = {};
  up.user_ptr = uint64_t(uintptr_t(user));
  up.user_size = 4096;
  ASSERT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_USERPTR, &up));
  gem_bo data;
  data.handle = up.handle;
  gem_bo &batch = make();
  const uint64_t ab = 0x200000, ad = 0x300000;
  write_waiting_batch(batch.map, ad, 8, 0x1234);
  uint32_t signal = 0;
  ASSERT_EQ(0, drmSyncobjCreate(fd, 0, &signal));
  korva_vexa_exec_fence f = {signal, KORVA_VEXA_EXEC_FENCE_SIGNAL};
  std::vector<korva_vexa_exec_object> objs = {obj(data, ad, PIN), obj(batch, ab, PIN)};
  ASSERT_EQ(0, exec(objs, KORVA_VEXA_EXEC_HANDLE_LUT | KORVA_VEXA_EXEC_NO_RELOC | KORVA_VEXA_EXEC_FENCE_ARRAY,
                    [&](korva_vexa_execbuffer &eb) {
                      eb.num_fences = 1;
                      eb.fences_ptr = uint64_t(uintptr_t(&f));
                    }));
  usleep(5 * 1000);
  ASSERT_EQ(0, munmap(user, 4096));
  usleep(5 * 1000); // the batch reads its semaphore again meanwhile
  __atomic_store_n(&other[0], 1u, __ATOMIC_RELAXED);
  EXPECT_EQ(0, drmSyncobjWait(fd, &signal, 1, INT64_MAX, 0, nullptr));
  EXPECT_EQ(0x1234u, other[2]);
  EXPECT_FALSE(last().hung) << last().walk.error;
  munmap(other, 4096);
  close(memfd);
}

TEST_F(sim_exec, a_hang_is_reported_by_the_reset_statistics)
{
  struct hang_case {
    const char *what;
    const char *scenario;
    uint32_t first; // the batch's first dword
  } table[] = {
    {"the scenario's second execbuffer", "[device]\ndescription = vmr_gt2\nhang_exec = 2\n", BBE},
    {"a batch the command streamer cannot finish", "[device]\ndescription = vmr_gt2\n", 0x7f000000},
    {"a semaphore wait past the hang check", "[device]\ndescription = vmr_gt2\nhang_check_ms = 30\n",
     0x0e00c002},
  };
  for (const hang_case &c : table) {
    drop_bos();
    load(c.scenario);
    gem_bo &batch = make();
    batch.map[0] = BBE;
    std::vector<korva_vexa_exec_object> objs = {obj(batch)};
    ASSERT_EQ(0, exec(objs)) << c.what;
    EXPECT_FALSE(last().hung) << c.what;
    const bool waits = c.first == 0x0e00c002;
    if (waits) {
      // Pinned, so that the batch can wait on a word of its own that nothing writes.
      gem_bo &waiting = make();
      objs = {obj(waiting, 0x100000, PIN)};
      write_waiting_batch(waiting.map, 0x100000 + 256, 8, 0);
    } else {
      batch.map[0] = c.first;
    }
    ASSERT_EQ(0, exec(objs)) << c.what;
    korva_sim_wait_idle();
    EXPECT_TRUE(last().hung) << c.what;
    if (waits) {
      EXPECT_EQ("MI_SEMAPHORE_WAIT at 0x100000 waits past the hang check", last().walk.error);
    }
    korva_vexa_reset_stats rs = {};
    ASSERT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_RESET_STATS, &rs));
    EXPECT_EQ(1u, rs.reset_count) << c.what;
    EXPECT_EQ(1u, rs.batch_active) << c.what;
  }
}

// A batch that hangs after its file was closed, as a destroyed device's last batch may: the hang
// counts against no other file, a new one opened meanwhile (whose record may take the closed
// one's memory) among them.
TEST_F(sim_exec, a_hang_after_its_file_closed_counts_against_no_other_file)
{
  load("[device]\ndescription = vmr_gt2\nhang_check_ms = 100\n");
  gem_bo &waiting = make();
  std::vector<korva_vexa_exec_object> objs = {obj(waiting, 0x100000, PIN)};
  write_waiting_batch(waiting.map, 0x100000 + 256, 8, 0);
  ASSERT_EQ(0, exec(objs));
  munmap(waiting.map, waiting.size);
  bos.clear();
  close(fd);
  fd = open("/dev/dri/renderD128", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(last().hung);
  korva_vexa_reset_stats rs = {};
  ASSERT_EQ(0, ioctl(fd, KORVA_VEXA_IOCTL_RESET_STATS, &rs));
  EXPECT_EQ(0u, rs.reset_count);
  EXPECT_EQ(0u, rs.batch_active);
}

} // namespace
