// Exit handlers bound to this library's own image.
#pragma once

// Registers fn to run at process exit, or when the shared object that holds this code is
// unloaded, whichever comes first. A handler registered with plain atexit would run after an
// unloaded library's code is gone; binding it to the object's handle runs it while it is there.
// Returns false when it could not be registered.
bool util_exit_handler_add(void (*fn)(void));
