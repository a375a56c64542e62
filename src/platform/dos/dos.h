// INT 21h calls used by the DOS runtime. Each returns the carry flag as
// its failure and AX through `ax`. Pointers are near: DS = ES = SS here.
#ifndef ENVPATCH_DOS_H
#define ENVPATCH_DOS_H

#include <stdint.h>

struct dos_result {
    uint16_t ax;
    bool failed;
};

// The code of the last call that failed, for the message that reports it:
// set in the call's own asm (DOS_CALL), five bytes a call, so that no
// caller can forget it. DOS_DISK_FULL stands for a short write, which
// DOS does not count as a failure (it is DOS 4's extended code for it).
inline uint16_t dos_error;
enum : uint16_t { DOS_FILE_NOT_FOUND = 0x02, DOS_ACCESS_DENIED = 0x05, DOS_DISK_FULL = 0x27 };
#define DOS_CALL "int $0x21\n\tjnc 1f\n\tmovw %%ax, %[error]\n1:"

// The calls on a name (DS:DX) with AX and CX: 3Dh open (AL the access
// mode), 3Ch create or truncate and 5Ah create with a new name (CX = 0,
// no attributes), 41h delete, 4300h attributes (in CX).
inline dos_result dos_name_call(uint16_t function, const char* name, uint16_t* cx)
{
    uint16_t ax;
    bool failed;
    asm volatile(DOS_CALL
                 : "=a"(ax), "=@ccc"(failed), "+c"(*cx), [error] "+m"(dos_error)
                 : "a"(function), "d"(name)
                 : "memory");
    return {ax, failed};
}

inline dos_result dos_name_call(uint16_t function, const char* name)
{
    uint16_t cx = 0;
    return dos_name_call(function, name, &cx);
}

inline dos_result dos_open(const char* name, uint8_t mode)
{
    return dos_name_call(uint16_t(0x3D00 | mode), name);
}

inline dos_result dos_create(const char* name)
{
    return dos_name_call(0x3C00, name);
}

// 56h: DS:DX the old name, ES:DI the new one, on the same drive; fails
// where the new name exists.
inline dos_result dos_rename(const char* from, const char* to)
{
    uint16_t ax;
    bool failed;
    asm volatile(DOS_CALL
                 : "=a"(ax), "=@ccc"(failed), [error] "+m"(dos_error)
                 : "a"(uint16_t(0x5600)), "d"(from), "D"(to)
                 : "memory");
    return {ax, failed};
}

// 25h: points interrupt `number` at a handler in this segment.
inline void dos_set_vector(uint8_t number, const void* handler)
{
    asm volatile("int $0x21" : : "a"(uint16_t(0x2500 | number)), "d"(handler));
}

// 3Fh read and 40h write: AX is the count moved, which may fall short.
inline dos_result dos_transfer(uint8_t function, uint16_t handle, const void* buf, uint16_t n)
{
    uint16_t ax;
    bool failed;
    asm volatile(DOS_CALL
                 : "=a"(ax), "=@ccc"(failed), [error] "+m"(dos_error)
                 : "a"(uint16_t(function << 8)), "b"(handle), "c"(n), "d"(buf)
                 : "memory");
    return {ax, failed};
}

inline dos_result dos_read(uint16_t handle, void* buf, uint16_t n)
{
    return dos_transfer(0x3F, handle, buf, n);
}

inline dos_result dos_write(uint16_t handle, const void* buf, uint16_t n)
{
    return dos_transfer(0x40, handle, buf, n);
}

// Always inline: the call and the test of its packed result would take
// more than the call to DOS.
__attribute__((always_inline)) inline dos_result dos_close(uint16_t handle)
{
    uint16_t ax;
    bool failed;
    asm volatile(DOS_CALL
                 : "=a"(ax), "=@ccc"(failed), [error] "+m"(dos_error)
                 : "a"(uint16_t(0x3E00)), "b"(handle));
    return {ax, failed};
}

// IOCTL 4400h: the device information word of a handle in `ax`.
inline dos_result dos_device_info(uint16_t handle)
{
    uint16_t ax, info;
    bool failed;
    asm volatile("int $0x21"
                 : "=a"(ax), "=d"(info), "=@ccc"(failed)
                 : "a"(uint16_t(0x4400)), "b"(handle));
    return {info, failed};
}

// 60h: the canonical form of a path into a 128-byte buffer.
inline dos_result dos_canonical(const char* name, char* out)
{
    uint16_t ax;
    bool failed;
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(failed)
                 : "a"(uint16_t(0x6000)), "S"(name), "D"(out)
                 : "memory");
    return {ax, failed};
}

enum : uint16_t {
    DEVICE_IS_CHARACTER = 0x80,
    DEVICE_IS_NUL = 0x04,
    DEVICE_DRIVE = 0x3F,  // a disk file's drive, 0 for A:
};

// 5700h and 42h: a disk file's date and time (the date high), its size
// and its file pointer, which is left where it was.
inline void dos_file_facts(uint16_t handle, uint32_t* when, uint32_t* size, uint32_t* position)
{
    asm volatile("movw $0x5700, %%ax\n\t"
                 "int $0x21\n\t"
                 "movw %%cx, (%1)\n\t"
                 "movw %%dx, 2(%1)\n\t"
                 "movw $0x4201, %%ax\n\t"
                 "xorw %%cx, %%cx\n\t"
                 "xorw %%dx, %%dx\n\t"
                 "int $0x21\n\t"
                 "movw %%ax, (%3)\n\t"
                 "movw %%dx, 2(%3)\n\t"
                 "movw $0x4202, %%ax\n\t"
                 "xorw %%cx, %%cx\n\t"
                 "xorw %%dx, %%dx\n\t"
                 "int $0x21\n\t"
                 "movw %%ax, (%2)\n\t"
                 "movw %%dx, 2(%2)\n\t"
                 "movw $0x4200, %%ax\n\t"
                 "movw (%3), %%dx\n\t"
                 "movw 2(%3), %%cx\n\t"
                 "int $0x21"
                 :
                 : "b"(handle), "S"(when), "D"(size), "r"(position)
                 : "ax", "cx", "dx", "cc", "memory");
}

inline uint8_t dos_major_version()
{
    uint16_t ax;
    asm volatile("int $0x21" : "=a"(ax) : "a"(uint16_t(0x3000)) : "bx", "cx");
    return static_cast<uint8_t>(ax);
}

inline uint8_t dos_far_byte(uint16_t segment, uint16_t offset)
{
    uint8_t value;
    asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0"
                 : "=q"(value)
                 : "r"(segment), "b"(offset));
    return value;
}

// INT 2Fh 1216h (DOS 3.0 and later): where the system file table keeps
// the entry with index `entry` (a handle's, as the process's handle
// table gives it), as segment and offset; false where DOS has none.
inline bool dos_file_table_entry(uint8_t entry, uint16_t* segment, uint16_t* offset)
{
    uint16_t ax = 0x1216, bx = entry, es, di;
    bool failed;
    asm volatile("pushw %%es\n\tint $0x2f\n\tmovw %%es, %%dx\n\tpopw %%es"
                 : "+a"(ax), "+b"(bx), "=d"(es), "=D"(di), "=@ccc"(failed)
                 :
                 : "cx", "memory");
    *segment = es;
    *offset = di;
    return !failed;
}

#endif
