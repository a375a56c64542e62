// The one interface between envpatch's portable core and the operating
// system: files and standard streams as bytes, standard error, the
// environment, exit. Nothing here knows how the scanner works or which
// CPU runs it, nor what text mode does to the bytes: the core does that
// (src/expand/input.cpp and output.h), as the system's PF_TEXT_MODE asks.
//
// The core (src/cli, src/expand) is freestanding: it calls only what is
// declared here. Each build links exactly one system folder (posix/,
// dos/, windows/, or the in-memory double of the tests). The limits header
// comes from that same folder through the include path, so buffer sizes
// are compile-time constants suited to the system's memory.
#ifndef ENVPATCH_PLATFORM_H
#define ENVPATCH_PLATFORM_H

#include <stddef.h>

// PF_CHUNK_SIZE, PF_OUT_SIZE, PF_NAME_CACHE_SLOTS, PF_ENV_INDEX_SLOTS (0:
// no index, lookups walk the entries); PF_TEXT_MODE (whether the system
// reads and writes MS-DOS text mode); PF_DOCUMENTATION (where
// the banner sends the reader) and PF_HELP_SWITCH (whether "/?" asks for
// help, as it does where '?' cannot be in a file's name); PF_LONG_OPTIONS
// (whether "--help" and "--version" answer on standard output) and
// PF_DASH_STREAMS (whether "-" names the standard streams), as a Linux
// user types them; pf_size, wide enough for any file's size, and
// PF_SIZE_UNKNOWN, its largest value.
#include "platform_limits.h"

// An open stream: the input file, the output file, or standard output.
struct pf_stream;

// Opens a named file for reading. Null when the file cannot be opened or
// is not something a file can be read from (a directory).
pf_stream* pf_open_read(const char* name);

enum pf_open_status {
    PF_OPEN_OK,
    PF_OPEN_FAILED,
    PF_OPEN_SAME_FILE,  // the name refers to the file `in` reads
    PF_OPEN_SAME_EMPTY, // standard output writes to that file, and it is
                        // empty: a shell's > empties it before the start
};

// Opens a named file as the output. Refuses, before anything is created
// or changed, a name that refers to the same file as `in`. Where the name
// is a regular file or missing, and the system can, the text goes into a
// new file beside it, which only pf_close puts in its place, in one step:
// until then the named file stays as it was, and pf_exit with a failure
// status removes the new file. Elsewhere (a device, a pipe, a folder in
// which no file can be made) the file is written in place, created when
// missing and emptied when present, as a plain create would.
pf_open_status pf_open_write(const char* name, const pf_stream* in,
                             pf_stream** out);

// Standard output as the output stream, refused like a named output when
// it already writes to the file `in` reads (where the host can tell).
// Where PF_LONG_OPTIONS, `in` is null for the answer to "--help" or
// "--version", which reads nothing.
pf_open_status pf_open_standard_output(const pf_stream* in, pf_stream** out);

// Standard input as the input stream, as pf_open_read opens a file. Called
// only where PF_DASH_STREAMS.
pf_stream* pf_open_standard_input();

// The size of the input at its open where it is a regular file, else
// PF_SIZE_UNKNOWN. The pass reads no further than it, so that output that
// reaches the input's file by a way no check recognises (a redirection
// through another name) is never read back.
pf_size pf_input_size(const pf_stream* in);

// Reads the next block of the input, its bytes as they stand in the file
// (the core applies the system's text mode, PF_TEXT_MODE). Sets *block to
// its first byte and returns its length, at most PF_CHUNK_SIZE; 0 at the
// end of the input, -1 on a read error. The block is the platform's and
// stays valid until the next call; *block is set on every call, at the end
// and on an error as well. The caller may write the PF_BLOCK_HEADROOM bytes
// in front of it and read the PF_BLOCK_PADDING bytes after it (whatever
// they hold), so that the core can put bytes it kept in front and read
// whole words at its end.
enum { PF_BLOCK_HEADROOM = 8, PF_BLOCK_PADDING = 16 };

long pf_read(pf_stream* s, unsigned char** block);

// Writes n bytes of output as they are (the core has made them text by the
// system's rule), whole:
// short writes and interrupted calls are continued. False on failure.
bool pf_write(pf_stream* s, const unsigned char* p, size_t n);

// Closes the stream. For an output written into a new file, then puts
// that file in the named one's place. False when the close or the
// replacement failed (for an output stream: the data may not have reached
// the file; a named file that was to be replaced is as it was).
bool pf_close(pf_stream* s);

// Writes to standard error at once, each LF as the system ends a line on
// its console. Failures there cannot be reported.
void pf_error_write(const char* p, size_t n);

// The environment entry at `index` ("NAME=value", NUL-terminated), in the
// host's order, or null past the last one. Asked for from 0 upwards, which
// lets a host whose entries are not an array step from one to the next.
const char* pf_env_entry(size_t index);

// The value in `entry` of the variable named by the n bytes at `name`
// (n >= 1, any bytes): the text after the '=' when the entry begins with
// that name and an '=' follows at once, else null. Names compare by the
// host's rule: byte for byte on DOS (whose SET stores them in upper case)
// and Linux; on Windows, as Windows compares them, without regard to case.
const char* pf_env_value(const char* entry, const unsigned char* name, size_t n);

// The system's words for why the last failed call of this interface
// failed, or null where the system gives none.
const char* pf_error_text();

// Ends the process. With a status other than 0, first removes a new
// output file that pf_close has not put in place.
[[noreturn]] void pf_exit(int status);

#endif
