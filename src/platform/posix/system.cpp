// The environment on POSIX (the exit is the output's: streams.cpp).
#include <stdlib.h>

#include "platform.h"

extern char** environ;

const char* pf_env_entry(size_t index)
{
    return environ[index];
}
