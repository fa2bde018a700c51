// Environment access: plain, secure and cached for the life of the process.
#pragma once

// getenv.
const char *util_env_get(const char *name);
// secure_getenv: null in set-user-id and set-group-id processes.
const char *util_env_get_secure(const char *name);
// The value the variable had when this process first asked for it (null when it was unset).
// The string stays valid until process exit; later changes to the variable are not seen. Safe
// from any thread. After the cache has been released at exit, answers with getenv.
const char *util_env_get_cached(const char *name);
