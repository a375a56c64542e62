// Files and standard streams on POSIX, with MS-DOS text mode emulated so
// that both builds give the same bytes: CRs are dropped and a Ctrl-Z ends
// the input on reading; on writing, every LF goes out as CR LF (done as
// the output is gathered, by the core's copy_text).
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bytes.h"
#include "platform.h"

struct pf_stream {
    int fd;
    bool at_end;  // end of file or Ctrl-Z seen: nothing more is read
};

namespace {

typedef unsigned char byte;

pf_stream input_stream;
pf_stream output_stream;
pf_stream standard_output = {1, false};

bool write_all(int fd, const byte* p, size_t n)
{
    while (n != 0) {
        ssize_t done = write(fd, p, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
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

}  // namespace

pf_stream* pf_open_read(const char* name)
{
    int fd = open_retrying(name, O_RDONLY);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    input_stream.fd = fd;
    input_stream.at_end = false;
    return &input_stream;
}

pf_open_status pf_open_write(const char* name, const pf_stream* in, pf_stream** out)
{
    struct stat in_st, st;
    if (fstat(in->fd, &in_st) != 0)
        return PF_OPEN_FAILED;
    // Checked before the open as well as after it: opening may not empty
    // the file, and a name that cannot be opened for writing must still be
    // told apart when it is the input.
    if (stat(name, &st) == 0 && same_file(st, in_st))
        return PF_OPEN_SAME_FILE;
    int fd = open_retrying(name, O_WRONLY | O_CREAT);
    if (fd < 0)
        return PF_OPEN_FAILED;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return PF_OPEN_FAILED;
    }
    if (same_file(st, in_st)) {
        close(fd);
        return PF_OPEN_SAME_FILE;
    }
    if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        close(fd);
        return PF_OPEN_FAILED;
    }
    output_stream.fd = fd;
    output_stream.at_end = false;
    *out = &output_stream;
    return PF_OPEN_OK;
}

pf_open_status pf_open_standard_output(const pf_stream* in, pf_stream** out)
{
    // `envpatch t.txt >> t.txt` would read its own output without end.
    struct stat in_st, st;
    if (fstat(in->fd, &in_st) == 0 && fstat(1, &st) == 0 && same_file(st, in_st))
        return PF_OPEN_SAME_FILE;
    *out = &standard_output;
    return PF_OPEN_OK;
}

namespace {

// One read in text mode: as pf_read, from the descriptor.
long read_text(pf_stream* s, byte* buf, size_t cap)
{
    while (!s->at_end) {
        ssize_t got = read(s->fd, buf, cap);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        size_t n = static_cast<size_t>(got);
        if (n == 0) {
            s->at_end = true;
            break;
        }
        const byte* text_end = find_byte(buf, buf + n, 0x1A);
        if (text_end != buf + n)
            s->at_end = true;
        n = drop_crs(buf, text_end, buf) - buf;
        if (n != 0)
            return static_cast<long>(n);
    }
    return 0;
}

// A block as pf_read hands it out, with its headroom and padding.
struct block_buffer {
    byte bytes[PF_BLOCK_HEADROOM + PF_CHUNK_SIZE + PF_BLOCK_PADDING];

    byte* start() { return bytes + PF_BLOCK_HEADROOM; }
};

// Reading ahead: a second thread reads (and drops the CRs of) the next
// blocks of the input while the pass works on this one, so that the
// kernel's copy of the input runs beside the pass instead of before it.
// Blocks come out in order, and a read error only after every block read
// before it, exactly as the reads themselves would give them. The pass
// holds one block (until its next read), the thread fills the others.
enum { AHEAD_BLOCKS = 3 };

struct read_ahead {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    pf_stream* stream;
    block_buffer blocks[AHEAD_BLOCKS];
    long sizes[AHEAD_BLOCKS];  // what read_text gave: bytes, 0 at the end, -1
    size_t filled;             // blocks read so far
    size_t released;           // blocks the pass is done with
    bool holding;              // the pass has block number `released`
    bool started;
    // Joined once it has read the end or failed, which is its last read. A
    // pass that stops early leaves it to end with the process.
    pthread_t thread;
    bool joined;
};

read_ahead ahead;

void* read_ahead_thread(void*)
{
    for (;;) {
        pthread_mutex_lock(&ahead.lock);
        while (ahead.filled - ahead.released == AHEAD_BLOCKS)
            pthread_cond_wait(&ahead.changed, &ahead.lock);
        size_t slot = ahead.filled % AHEAD_BLOCKS;
        pthread_mutex_unlock(&ahead.lock);
        long got = read_text(ahead.stream, ahead.blocks[slot].start(), PF_CHUNK_SIZE);
        pthread_mutex_lock(&ahead.lock);
        ahead.sizes[slot] = got;
        ++ahead.filled;
        pthread_cond_signal(&ahead.changed);
        pthread_mutex_unlock(&ahead.lock);
        if (got <= 0)
            return nullptr;
    }
}

bool start_reading_ahead(pf_stream* s)
{
    ahead.stream = s;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    bool started = pthread_attr_setstacksize(&attr, 64 * 1024) == 0 &&
                   pthread_create(&ahead.thread, &attr, read_ahead_thread, nullptr) == 0;
    pthread_attr_destroy(&attr);
    return started;
}

}  // namespace

long pf_read(pf_stream* s, unsigned char** block)
{
    if (!ahead.started) {
        ahead.started = true;
        if (!start_reading_ahead(s))
            ahead.stream = nullptr;  // then the pass reads for itself
    }
    if (ahead.stream != s) {
        *block = ahead.blocks[0].start();
        return read_text(s, *block, PF_CHUNK_SIZE);
    }
    pthread_mutex_lock(&ahead.lock);
    if (ahead.holding) {  // the pass is done with the block it had
        ahead.holding = false;
        ++ahead.released;
        pthread_cond_signal(&ahead.changed);
    }
    while (ahead.filled == ahead.released)
        pthread_cond_wait(&ahead.changed, &ahead.lock);
    pthread_mutex_unlock(&ahead.lock);
    size_t slot = ahead.released % AHEAD_BLOCKS;
    long got = ahead.sizes[slot];
    *block = ahead.blocks[slot].start();
    // The end and an error are kept for any later call.
    ahead.holding = got > 0;
    if (got <= 0 && !ahead.joined) {
        ahead.joined = true;
        pthread_join(ahead.thread, nullptr);
    }
    return got;
}

bool pf_write(pf_stream* s, const unsigned char* p, size_t n)
{
    return write_all(s->fd, p, n);
}

bool pf_close(pf_stream* s)
{
    // On Linux the descriptor is gone even when close reports EINTR; the
    // call is not repeated and the interruption is not a failure.
    return close(s->fd) == 0 || errno == EINTR;
}

void pf_error_write(const char* p, size_t n)
{
    write_all(2, reinterpret_cast<const byte*>(p), n);
}
