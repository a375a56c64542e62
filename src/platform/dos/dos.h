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
    uint16_t ax;
    bool failed;
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(failed)
                 : "a"(uint16_t(0x3D00 | mode)), "d"(name)
                 : "memory");
    return {ax, failed};
}

inline dos_result dos_create(const char* name)
{
    uint16_t ax;
    bool failed;
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(failed)
                 : "a"(uint16_t(0x3C00)), "c"(uint16_t(0)), "d"(name)
                 : "memory");
    return {ax, failed};
}

// 3Fh read and 40h write: AX is the count moved, which may fall short.
inline dos_result dos_transfer(uint8_t function, uint16_t handle, const void* buf, uint16_t n)
{
    uint16_t ax;
    bool failed;
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(failed)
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

inline dos_result dos_close(uint16_t handle)
{
    uint16_t ax;
    bool failed;
    asm volatile("int $0x21" : "=a"(ax), "=@ccc"(failed) : "a"(uint16_t(0x3E00)), "b"(handle));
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
};

#endif
