// util_rmq: a sparse table answering range-minimum queries over unsigned 32-bit values with two
// table reads. Row 0 holds the values (written by the user after util_rmq_resize); row k entry
// j is the minimum of values j to j + 2^k - 1.
#pragma once

#include <cstdint>

struct util_rmq {
   uint32_t *table; // levels x width values, row-major
   uint32_t width;
   uint32_t levels; // bit length of width, at least 1
};

// (Re)allocates the table under mem_ctx (used when there is no table yet). Running out of
// memory aborts.
void util_rmq_resize(util_rmq *rmq, void *mem_ctx, uint32_t width);
void util_rmq_build(util_rmq *rmq);
// The minimum of values start to end - 1; end must be above start.
uint32_t util_rmq_query(const util_rmq *rmq, uint32_t start, uint32_t end);
