/*
 * Seeds and steps a two-word generator state that the caller owns.
 */
#include "util/os/xorshift.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

static constexpr uint64_t fixed_seed0 = 0x3bffb83978e24f88ull;
static constexpr uint64_t fixed_seed1 = 0x9238d5d56c71cd35ull;

static bool read_urandom(void *buf, size_t size)
{
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  ssize_t n = read(fd, buf, size);
  close(fd);
  return n == (ssize_t)size;
}

void util_xorshift_seed(uint64_t state[2], bool randomise)
{
  if (!randomise) {
    state[0] = fixed_seed0;
    state[1] = fixed_seed1;
    return;
  }
  // GRND_NONBLOCK makes the call fail instead of waiting for the entropy pool; /dev/urandom is
  // tried next, then the clock.
  if (getrandom(state, 16, GRND_NONBLOCK) == 16)
    return;
  if (read_urandom(state, 16))
    return;
  // The nonzero constant keeps the state from being all zero, from which the generator would yield
  // only zeros.
  state[0] = fixed_seed0;
  state[1] = (uint64_t)(int64_t)time(nullptr);
}

uint64_t util_xorshift_next(uint64_t state[2])
{
  uint64_t s1 = state[0];
  const uint64_t s0 = state[1];
  state[0] = s0;
  s1 ^= s1 << 23;
  state[1] = s1 ^ s0 ^ (s1 >> 18) ^ (s0 >> 5);
  return state[1] + s0;
}
