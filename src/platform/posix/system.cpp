// Environment and exit on POSIX.
#include <stdlib.h>

#include "platform.h"

extern char** environ;

const char* pf_env_entry(size_t index)
{
    return environ[index];
}

void pf_exit(int status)
{
    exit(status);
}
