// Files and standard streams on POSIX: bytes in and out as they are, reads
// and writes continued after an interruption. A named output that is a
// regular file (or is missing) is written into a new file beside it,
// which is renamed over it once the whole text is on the disk, so that a
// failure at any point leaves the old file as it was.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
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

// Never on descriptor 0, 1 or 2: where one of them was closed when the
// program started, a file opened there would take standard output's or
// standard error's writes, and a closed standard output must be reported
// as closed.
int open_retrying(const char* name, int flags, mode_t mode = 0666)
{
    int fd;
    do
        fd = open(name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0 && fd <= 2) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        int kept = errno;
        close(fd);
        errno = kept;
        fd = moved;
    }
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
    if (fd > 2)
        close(fd);
    return nullptr;
}

// The new file that is to replace the named output, while it is one.
// The signals that end the process unless handled remove it first, so
// that only a kill that cannot be handled leaves it behind.
char target_path[PATH_MAX];
char new_path[PATH_MAX];
volatile sig_atomic_t replacing;

const int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ, SIGXCPU,
                              SIGALRM, SIGUSR1, SIGUSR2};

void remove_new_file(int sig)
{
    if (replacing)
        unlink(new_path);
    replacing = 0;
    signal(sig, SIG_DFL);
    raise(sig);
}

// Handlers for the signals that the caller did not ignore.
void catch_ending_signals()
{
    for (int sig : ending_signals) {
        struct sigaction was;
        if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) {
            struct sigaction now = {};
            now.sa_handler = remove_new_file;
            sigfillset(&now.sa_mask);
            sigaction(sig, &now, nullptr);
        }
    }
}

// Around the steps that make, rename or remove the new file, so that a
// handler never sees it half done.
sigset_t signals_before;

void block_signals()
{
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &signals_before);
}

void unblock_signals()
{
    sigprocmask(SIG_SETMASK, &signals_before, nullptr);
}

bool copy_path(char* to, size_t room, const char* from, size_t n)
{
    if (n >= room)
        return false;
    memcpy(to, from, n);
    to[n] = '\0';
    return true;
}

// The file that the output's name leads to: the name itself, or where it
// is a symbolic link, the file at the end of its links, which is the one
// replaced, so that the link stays a link. False where no path can be
// had (a dangling link): the output is then written in place, through
// the link, as a plain open would.
bool resolve_target(const char* name, const struct stat& link_st)
{
    if (!S_ISLNK(link_st.st_mode))
        return copy_path(target_path, sizeof target_path, name, strlen(name));
    char resolved[PATH_MAX];
    return realpath(name, resolved) != nullptr &&
           copy_path(target_path, sizeof target_path, resolved, strlen(resolved));
}

// The new file's name: ".NAME.envpatch-" and six characters, in the
// target's folder, where the rename is one step.
void make_new_name(unsigned long long seed)
{
    const char* slash = strrchr(target_path, '/');
    size_t folder = slash != nullptr ? size_t(slash - target_path) + 1 : 0;
    const char* base = target_path + folder;
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    char suffix[7];
    for (int k = 0; k < 6; ++k, seed /= 36)
        suffix[k] = digits[seed % 36];
    suffix[6] = '\0';
    size_t base_n = strlen(base);
    if (base_n == 0) {  // "" or a folder's name: nothing to replace
        new_path[0] = '\0';
        return;
    }
    size_t n = folder + 1 + base_n + 10 + 6;
    if (n >= sizeof new_path) {
        new_path[0] = '\0';
        return;
    }
    char* p = new_path;
    memcpy(p, target_path, folder), p += folder;
    *p++ = '.';
    memcpy(p, base, base_n), p += base_n;
    memcpy(p, ".envpatch-", 10), p += 10;
    memcpy(p, suffix, 7);
}

// The new file, made with no access for others until it has the mode
// the output is to have; -1 where none can be made (a folder the user
// may not write to, a name too long with the suffix).
int create_new_file()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long seed = (unsigned long long)now.tv_nsec * 2654435761u ^
                              (unsigned long long)getpid() << 20 ^ (unsigned long long)now.tv_sec;
    for (int attempt = 0; attempt < 100; ++attempt, seed = seed * 6364136223846793005ull + 1442695040888963407ull) {
        make_new_name(seed >> 16);
        if (new_path[0] == '\0')
            return -1;
        int fd = open_retrying(new_path, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// The mode a plain create would give (0666 less the umask), or an
// existing output's mode, owner and group, where the user may set them:
// set-user and set-group bits only where the owner and group were kept.
void take_mode(int fd, const struct stat* old)
{
    if (old == nullptr) {
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        return;
    }
    mode_t mode = old->st_mode & 07777;
    if (fchown(fd, old->st_uid, old->st_gid) != 0) {
        mode &= ~mode_t(S_ISUID);
        if (fchown(fd, (uid_t)-1, old->st_gid) != 0)
            mode &= ~mode_t(S_ISGID);
    }
    fchmod(fd, mode);
}

// A new file in the target's place: the output's descriptor, or -1 where
// the output is to be written in place.
int start_replacing(const char* name)
{
    struct stat link_st, st;
    bool exists = lstat(name, &link_st) == 0;
    if (!exists && errno != ENOENT)
        return -1;
    if (exists && !resolve_target(name, link_st))
        return -1;
    if (!exists && !copy_path(target_path, sizeof target_path, name, strlen(name)))
        return -1;
    bool target_exists = exists && stat(target_path, &st) == 0;
    // In place: what is not a regular file (a device, a FIFO), and a file
    // with other names (hard links), which share its text only while it
    // is changed where it is.
    if (target_exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1))
        return -1;
    catch_ending_signals();
    block_signals();
    int fd = create_new_file();
    if (fd >= 0)
        replacing = 1;
    unblock_signals();
    if (fd >= 0)
        take_mode(fd, target_exists ? &st : nullptr);
    return fd;
}

void remove_replacement()
{
    block_signals();
    if (replacing)
        unlink(new_path);
    replacing = 0;
    unblock_signals();
}

// Where the target cannot be renamed over (a file that is a mount point
// of its own, as a container's bind-mounted configuration file is): the
// whole new text, complete and on the disk, is copied onto it in place.
bool copy_over_target()
{
    static byte piece[64 * 1024];
    int from = open_retrying(new_path, O_RDONLY);
    int to = from < 0 ? -1 : open_retrying(target_path, O_WRONLY | O_TRUNC);
    bool ok = to >= 0;
    if (!ok)
        remember_error();
    while (ok) {
        ssize_t got = read(from, piece, sizeof piece);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            remember_error();
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = write_all(to, piece, size_t(got));
    }
    if (to >= 0 && close(to) != 0 && errno != EINTR && ok) {
        remember_error();
        ok = false;
    }
    if (from >= 0)
        close(from);
    return ok;
}

// The new file flushed to the disk, closed, and only then renamed over
// the target: on a crash the target holds the old text or the new one,
// never a part, and a close that reports lost data replaces nothing.
bool finish_replacing(int fd)
{
    int synced;
    do
        synced = fsync(fd);
    while (synced != 0 && errno == EINTR);
    bool ok = synced == 0 || errno == EINVAL || errno == EROFS;
    if (!ok)
        remember_error();
    if (close(fd) != 0 && errno != EINTR && ok) {
        remember_error();
        ok = false;
    }
    block_signals();
    if (ok && rename(new_path, target_path) == 0)
        replacing = 0;
    else if (ok && (errno == EBUSY || errno == EXDEV)) {
        ok = copy_over_target();
        if (!ok)
            replacing = 0;  // kept: the whole text, where the target may now be cut
    }
    else if (ok) {
        remember_error();
        ok = false;
    }
    unblock_signals();
    remove_replacement();
    return ok;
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

pf_size pf_input_size(const pf_stream* in)
{
    if (!S_ISREG(in->st.st_mode))
        return PF_SIZE_UNKNOWN;
    off_t at = lseek(in->fd, 0, SEEK_CUR);
    return at >= 0 && at <= in->st.st_size ? pf_size(in->st.st_size - at) : PF_SIZE_UNKNOWN;
}

pf_open_status pf_open_write(const char* name, const pf_stream* in, pf_stream** out)
{
    const struct stat& in_st = in->st;
    struct stat st;
    // Checked before anything is opened or created: a name that cannot be
    // opened for writing must still be told apart when it is the input.
    if (stat(name, &st) == 0 && same_file(st, in_st))
        return PF_OPEN_SAME_FILE;
    // An existing file that may not be written to is refused as a plain
    // open would refuse it, though its folder would take a new file.
    if (access(name, F_OK) == 0 && access(name, W_OK) != 0) {
        remember_error();
        return PF_OPEN_FAILED;
    }
    int fd = start_replacing(name);
    if (fd < 0) {
        fd = open_retrying(name, O_WRONLY | O_CREAT);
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
    }
    output_stream.fd = fd;
    *out = &output_stream;
    return PF_OPEN_OK;
}

pf_open_status pf_open_standard_output(const pf_stream* in, pf_stream** out)
{
    // `envpatch t.txt >> t.txt` would read its own output without end.
    struct stat st;
    if (fstat(1, &st) != 0) {
        remember_error();  // closed (`>&-`): EBADF
        return PF_OPEN_FAILED;
    }
    if (in != nullptr && same_file(st, in->st))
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
    if (s == &output_stream && replacing)
        return finish_replacing(s->fd);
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

void pf_exit(int status)
{
    if (status != 0)
        remove_replacement();
    exit(status);
}
