// INT 21h calls used by the DOS runtime. Each returns the carry flag as
// its failure and AX through `ax`. Pointers are near: DS = ES = SS here.
#ifndef ENVPATCH_DOS_H
#define ENVPATCH_DOS_H

#include <stdint.h>

struct dos_result {
    uint16_t ax;
    bool failed;
};

inline dos_result dos_open(const char* name, uint8_t mode)
{
    dos_result r;
    asm volatile("int $0x21"
                 : "=a"(r.ax), "=@ccc"(r.failed)
                 : "a"(uint16_t(0x3D00 | mode)), "d"(name)
                 : "memory");
    return r;
}

inline dos_result dos_create(const char* name)
{
    dos_result r;
    asm volatile("int $0x21"
                 : "=a"(r.ax), "=@ccc"(r.failed)
                 : "a"(uint16_t(0x3C00)), "c"(uint16_t(0)), "d"(name)
                 : "memory");
    return r;
}

// 3Fh read and 40h write: AX is the count moved, which may fall short.
inline dos_result dos_transfer(uint8_t function, uint16_t handle, const void* buf, uint16_t n)
{
    dos_result r;
    asm volatile("int $0x21"
                 : "=a"(r.ax), "=@ccc"(r.failed)
                 : "a"(uint16_t(function << 8)), "b"(handle), "c"(n), "d"(buf)
                 : "memory");
    return r;
}

inline dos_result dos_read(uint16_t handle, void* buf, uint16_t n)
{
    return dos_transfer(0x3F, handle, buf, n);
}

inline dos_result dos_write(uint16_t handle, const void* buf, uint16_t n)
{
    return dos_transfer(0x40, handle, buf, n);
}

inline dos_result dos_close(uint16_t handle)
{
    dos_result r;
    asm volatile("int $0x21" : "=a"(r.ax), "=@ccc"(r.failed) : "a"(uint16_t(0x3E00)), "b"(handle));
    return r;
}

// IOCTL 4400h: the device information word of a handle in `ax`.
inline dos_result dos_device_info(uint16_t handle)
{
    dos_result r;
    uint16_t info;
    asm volatile("int $0x21"
                 : "=a"(r.ax), "=d"(info), "=@ccc"(r.failed)
                 : "a"(uint16_t(0x4400)), "b"(handle));
    r.ax = info;
    return r;
}

// 60h: the canonical form of a path into a 128-byte buffer.
inline dos_result dos_canonical(const char* name, char* out)
{
    dos_result r;
    asm volatile("int $0x21"
                 : "=a"(r.ax), "=@ccc"(r.failed)
                 : "a"(uint16_t(0x6000)), "S"(name), "D"(out)
                 : "memory");
    return r;
}

enum : uint16_t {
    DEVICE_IS_CHARACTER = 0x80,
    DEVICE_IS_NUL = 0x04,
};

#endif
