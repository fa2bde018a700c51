// Rounds of a listed pass loop of three scripted passes, which both back ends' loops must run
// alike: pass k reports a change on each of its first changes[k] calls, and calls[k] is how
// often a loop that stops a round without changes after the pass of the round before's last
// change calls it (the passes before that one, and every pass of a round that has changed
// something, still run).
#pragma once

struct listed_pass_rounds {
  unsigned changes[3];
  unsigned calls[3];
};

inline constexpr listed_pass_rounds LISTED_PASS_ROUNDS[] = {
    {{2, 0, 0}, {3, 2, 2}},
    {{0, 2, 0}, {3, 3, 2}},
    {{0, 0, 2}, {3, 3, 3}},
    {{1, 0, 1}, {2, 2, 2}},
    {{3, 1, 0}, {4, 3, 3}},
};
