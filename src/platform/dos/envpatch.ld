/* ENVPATCH.COM: one segment, loaded at offset 100h after the PSP. The
   start-up comes first; the heap (the environment's copy) follows .bss,
   and the top 3584 bytes are kept for the stack. Linked as ELF, so that
   unused sections are collected and equal strings merged, then copied out
   as the flat image. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)

/* What the segment has for the image once .bss, the largest environment
   and the stack have theirs (the last ASSERT); the environment's room is
   the budget, this the image's share of it as .bss stands. */
COM_SIZE_LIMIT = 8256;
STACK_SIZE = 3584;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    __image_end = .;

    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    }
    __heap_start = ALIGN(4);
    __heap_end = 0x10000 - STACK_SIZE;

    /DISCARD/ : {
        *(.eh_frame*) *(.comment) *(.note*) *(.init_array*) *(.fini_array*)
        *(.ctors*) *(.dtors*)
    }
}

ASSERT(__image_end - 0x100 <= COM_SIZE_LIMIT, "ENVPATCH.COM is over its 8256-byte budget")
/* The largest environment DOS gives a program (32 KB) and, after it, the
   count word and the program's path. */
ENVIRONMENT_ROOM = 32768 + 2 + 128;
ASSERT(__heap_start + ENVIRONMENT_ROOM <= __heap_end, "no room left for a 32 KB environment and the 3584-byte stack")
