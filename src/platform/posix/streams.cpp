// Files and standard streams on POSIX: bytes in and out as they are, reads
// and writes continued after an interruption.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

struct pf_stream {
    int fd;
    struct stat st;  // the input's, from its open: what an output must not be
};

namespace {

typedef unsigned char byte;

pf_stream input_stream;
pf_stream output_stream;
pf_stream standard_output = {1, {}};

// errno of the last failed call, taken at once (the next call may change
// errno), for pf_error_text; 0 for a failure that errno does not describe.
int last_error;

void remember_error()
{
    last_error = errno;
}

bool write_all(int fd, const byte* p, size_t n)
{
    while (n != 0) {
        ssize_t done = write(fd, p, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            last_error = done < 0 ? errno : 0;
            return false;
        }
        p += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

int open_retrying(const char* name, int flags)
{
    int fd;
    do
        fd = open(name, flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The input stream on an open descriptor, or null (and the descriptor
// closed) when it is nothing a file can be read from.
pf_stream* take_input(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        remember_error();
    else if (S_ISDIR(st.st_mode))
        last_error = EISDIR;  // what read() would say, told before anything is read
    else {
        input_stream.fd = fd;
        input_stream.st = st;
        return &input_stream;
    }
    close(fd);
    return nullptr;
}

}  // namespace

pf_stream* pf_open_read(const char* name)
{
    int fd = open_retrying(name, O_RDONLY);
    if (fd < 0) {
        remember_error();
        return nullptr;
    }
    return take_input(fd);
}

pf_stream* pf_open_standard_input()
{
    return take_input(0);
}

pf_open_status pf_open_write(const char* name, const pf_stream* in, pf_stream** out)
{
    const struct stat& in_st = in->st;
    struct stat st;
    // Checked before the open as well as after it: opening may not empty
    // the file, and a name that cannot be opened for writing must still be
    // told apart when it is the input.
    if (stat(name, &st) == 0 && same_file(st, in_st))
        return PF_OPEN_SAME_FILE;
    int fd = open_retrying(name, O_WRONLY | O_CREAT);
    if (fd < 0) {
        remember_error();
        return PF_OPEN_FAILED;
    }
    if (fstat(fd, &st) != 0) {
        remember_error();
        close(fd);
        return PF_OPEN_FAILED;
    }
    if (same_file(st, in_st)) {
        close(fd);
        return PF_OPEN_SAME_FILE;
    }
    if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        remember_error();
        close(fd);
        return PF_OPEN_FAILED;
    }
    output_stream.fd = fd;
    *out = &output_stream;
    return PF_OPEN_OK;
}

pf_open_status pf_open_standard_output(const pf_stream* in, pf_stream** out)
{
    // `envpatch t.txt >> t.txt` would read its own output without end.
    struct stat st;
    if (in != nullptr && fstat(1, &st) == 0 && same_file(st, in->st))
        return PF_OPEN_SAME_FILE;
    *out = &standard_output;
    return PF_OPEN_OK;
}

namespace {

// A block as pf_read hands it out, with its headroom and padding.
byte input_block[PF_BLOCK_HEADROOM + PF_CHUNK_SIZE + PF_BLOCK_PADDING];

}  // namespace

long pf_read(pf_stream* s, unsigned char** block)
{
    *block = input_block + PF_BLOCK_HEADROOM;
    ssize_t got;
    do
        got = read(s->fd, *block, PF_CHUNK_SIZE);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        remember_error();
        return -1;
    }
    return static_cast<long>(got);
}

bool pf_write(pf_stream* s, const unsigned char* p, size_t n)
{
    return write_all(s->fd, p, n);
}

bool pf_close(pf_stream* s)
{
    // On Linux the descriptor is gone even when close reports EINTR; the
    // call is not repeated and the interruption is not a failure.
    if (close(s->fd) == 0 || errno == EINTR)
        return true;
    remember_error();
    return false;
}

void pf_error_write(const char* p, size_t n)
{
    // A failure here is remembered like any other; the core takes the
    // reason of its own failure before it writes the message.
    write_all(2, reinterpret_cast<const byte*>(p), n);
}

const char* pf_error_text()
{
    return last_error != 0 ? strerror(last_error) : nullptr;
}
