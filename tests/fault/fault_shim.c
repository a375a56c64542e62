/* LD_PRELOAD shim for the fault-injection tests: counts the program's
 * read(2) and write(2) calls (standard error's excepted) and its close(2)
 * calls, its fsync(2) and rename(2) calls, and makes the one named by
 * ENVPATCH_FAULT misbehave:
 *
 *   ENVPATCH_FAULT=KIND:N:MODE    KIND read, write, close, fsync or rename;
 *                                 N from 0
 *     MODE fail   the call fails (EIO for read, close and fsync, ENOSPC for
 *                 write, EACCES for rename)
 *          eintr  the call is interrupted before doing anything
 *          short  the call moves half the bytes (at least one)
 *
 * With ENVPATCH_FAULT_COUNT=FILE the counts are written there at exit.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static ssize_t (*real_read)(int, void*, size_t);
static ssize_t (*real_write)(int, const void*, size_t);
static int (*real_close)(int);
static int (*real_fsync)(int);
static int (*real_rename)(const char*, const char*);
static char kind[16], mode[16];
static long target = -1;
static long reads, writes, closes, fsyncs, renames;

static void save_counts(void)
{
    const char* file = getenv("ENVPATCH_FAULT_COUNT");
    if (file) {
        FILE* f = fopen(file, "w");
        if (f) {
            fprintf(f, "%ld %ld %ld %ld %ld\n", reads, writes, closes, fsyncs, renames);
            fclose(f);
        }
    }
}

__attribute__((constructor)) static void set_up(void)
{
    real_read = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    real_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    real_close = (int (*)(int))dlsym(RTLD_NEXT, "close");
    real_fsync = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    real_rename = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    const char* spec = getenv("ENVPATCH_FAULT");
    if (spec && sscanf(spec, "%15[^:]:%ld:%15s", kind, &target, mode) != 3)
        target = -1;
    atexit(save_counts);
}

/* -1: behave; otherwise the mode applies to this call. */
static int hit(const char* k, long* counter)
{
    long n = (*counter)++;
    return target >= 0 && n == target && strcmp(kind, k) == 0;
}

ssize_t read(int fd, void* buf, size_t n)
{
    if (hit("read", &reads)) {
        if (strcmp(mode, "fail") == 0) { errno = EIO; return -1; }
        if (strcmp(mode, "eintr") == 0) { errno = EINTR; return -1; }
        if (strcmp(mode, "short") == 0 && n > 1) n /= 2;
    }
    return real_read(fd, buf, n);
}

ssize_t write(int fd, const void* buf, size_t n)
{
    if (fd == 2)
        return real_write(fd, buf, n);
    if (hit("write", &writes)) {
        if (strcmp(mode, "fail") == 0) { errno = ENOSPC; return -1; }
        if (strcmp(mode, "eintr") == 0) { errno = EINTR; return -1; }
        if (strcmp(mode, "short") == 0 && n > 1) n /= 2;
    }
    return real_write(fd, buf, n);
}

int close(int fd)
{
    if (fd != 2 && hit("close", &closes)) {
        if (strcmp(mode, "fail") == 0) { real_close(fd); errno = EIO; return -1; }
        if (strcmp(mode, "eintr") == 0) { real_close(fd); errno = EINTR; return -1; }
    }
    return real_close(fd);
}

int fsync(int fd)
{
    if (hit("fsync", &fsyncs)) {
        if (strcmp(mode, "fail") == 0) { errno = EIO; return -1; }
        if (strcmp(mode, "eintr") == 0) { errno = EINTR; return -1; }
    }
    return real_fsync(fd);
}

int rename(const char* from, const char* to)
{
    if (hit("rename", &renames) && strcmp(mode, "fail") == 0) {
        errno = EACCES;
        return -1;
    }
    return real_rename(from, to);
}
