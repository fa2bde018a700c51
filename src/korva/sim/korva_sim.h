// korva-sim: a simulated kernel GPU driver. Preloaded (LD_PRELOAD=libkorva_sim.so) it presents
// simulated render nodes to an unmodified program; linked into a test it does the same for the
// test's own process. This header is the simulator's own interface: scenarios, fences for tests
// and for the command-streamer model, and the seam through which submission is carried out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

struct korva_vexa_execbuffer;
struct korva_zq_exec;

// A GPU fence of the simulator. Sync objects, sync files and buffer objects hold references to
// fences; whoever runs the GPU work signals them.
struct korva_sim_fence {
   bool signalled = false;
};

// Replaces the whole simulated system (devices, faults, every simulated descriptor's state) by
// the scenario in `text` (the format of README.md). On a parse error nothing changes and
// `error` tells why. Descriptors opened before keep working as plain descriptors only.
bool korva_sim_load_scenario(const std::string &text, std::string *error);
bool korva_sim_load_scenario_file(const char *path, std::string *error);

int korva_sim_device_count();

// Number of requests issued so far with this request code (on any simulated descriptor, whether
// answered or failed by an injected fault), and the total of all requests.
uint64_t korva_sim_request_count(unsigned long request);
uint64_t korva_sim_request_total();

// Fences. A new fence is unsignalled; signalling wakes every waiter and every sync file that
// waits for it. Sync files and sync-object points made from it hold their own reference.
korva_sim_fence *korva_sim_fence_create();
void korva_sim_fence_signal(korva_sim_fence *fence);
void korva_sim_fence_unref(korva_sim_fence *fence);
// A new sync-file descriptor that signals with the fence.
int korva_sim_sync_file_for_fence(korva_sim_fence *fence);
// Attaches the fence to a sync object of a render-node descriptor: as its payload (point 0) or
// as a new timeline point. Returns 0 or a positive errno.
int korva_sim_syncobj_attach(int drm_fd, uint32_t handle, uint64_t point, korva_sim_fence *fence);
// Makes a buffer object busy until the fence signals (its implicit fence). 0 or a positive errno.
int korva_sim_bo_attach(int drm_fd, uint32_t handle, korva_sim_fence *fence);

// The engine list of a context as the kernel holds it (up to max entries): the count, or -1 when
// the descriptor or context is unknown.
int korva_sim_context_engines(int drm_fd, uint32_t ctx_id, uint16_t *classes, uint16_t *instances,
                              int max);

// Sets the reset statistics of one context (a GPU hang as the kernel reports it).
int korva_sim_set_reset_stats(int drm_fd, uint32_t ctx_id, uint32_t resets, uint32_t active,
                              uint32_t pending);

// The submission seam. The command-streamer model registers these; without them both requests
// fail with ENODEV, except a `zq` execution without batch buffers, which only signals its syncs.
// A handler runs with the simulator's lock released and returns 0 or a positive errno.
struct korva_sim_submit_ops {
   int (*vexa_execbuffer)(int drm_fd, korva_vexa_execbuffer *args, void *user);
   int (*zq_exec)(int drm_fd, korva_zq_exec *args, void *user);
   void *user;
};
void korva_sim_set_submit_ops(const korva_sim_submit_ops *ops);

// The simulator's own view of a request on one of its descriptors; what the interposed ioctl
// calls. Returns the ioctl result (0, or -1 with errno), or -2 when fd is not simulated.
int korva_sim_ioctl(int fd, unsigned long request, void *arg);
