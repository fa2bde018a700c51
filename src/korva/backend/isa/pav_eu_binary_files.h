// The override of a program from an open file, behind pav_eu_try_binary_override.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "korva/backend/isa/pav_eu_codegen.h"

// Replaces the program from start_offset on with the file_size bytes read from fd. The program
// changes only once all of them have been read; false (program untouched) when the size is not
// a whole number of instructions, the start is not an instruction boundary inside the program,
// or the read comes up short.
bool pav_eu_override_from_fd(pav_eu_codegen *p, uint32_t start_offset, int fd, uint64_t file_size);

// Opens path without following a final symbolic link and without waiting for a FIFO's other
// end; -1 unless the result is a regular file (its size in *size). Reads and writes of the file
// block as usual. Every file the back end reads or writes at a path from the environment goes
// through it.
int pav_open_regular_file(const char *path, int flags, mode_t mode, off_t *size);

// Whether the process may honour paths from the environment: its real and effective user and
// group ids agree. The binary dump and override and the per-pass dumps ask it at every use.
// Tests replace the id source through the hook (null restores the real one).
typedef bool (*pav_ids_agree_fn)(void);
bool pav_process_ids_agree(void);
void pav_set_ids_agree_hook(pav_ids_agree_fn hook);
