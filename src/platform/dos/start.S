// Start-up of ENVPATCH.COM. DOS loads a .COM at offset 100h of one segment
// with CS = DS = ES = SS = the PSP's segment and SP = FFFEh, and zeroes
// nothing: .bss is cleared here. The checks run first, in 8086 code, so
// that an older CPU or DOS gets a message instead of a crash.
        .code16
        .section .text.start, "ax"
        .globl  _start
_start:
        cld
        // 8086/8088: FLAGS bits 12-15 always read as set.
        pushf
        popw    %ax
        andw    $0x0FFF, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        andw    $0xF000, %ax
        cmpw    $0xF000, %ax
        je      .Lold_cpu
        // 80286 in real mode: FLAGS bits 12-15 always read as clear.
        orw     $0xF000, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        testw   $0xF000, %ax
        jz      .Lold_cpu

        // DOS 2.0 brought file handles, which everything below uses.
        movb    $0x30, %ah
        int     $0x21
        cmpb    $2, %al
        jb      .Lold_dos

        // The program, its data, the environment's copy and the stack
        // need the whole segment: PSP word 2 is the first paragraph past
        // the memory DOS gave us.
        movw    2, %ax
        movw    %cs, %bx
        subw    %bx, %ax
        cmpw    $0x1000, %ax
        jb      .Lno_memory

        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep     stosb

        movw    $0xFFFE, %sp
        movzwl  %sp, %esp
        calll   dos_start          // never returns

.Lold_cpu:
        movw    $old_cpu_text, %dx
        movw    $old_cpu_length, %cx
        jmp     .Lfail
.Lno_memory:
        movw    $no_memory_text, %dx
        movw    $no_memory_length, %cx
.Lfail:
        movw    $2, %bx
        movb    $0x40, %ah
        int     $0x21
        movw    $0x4CFF, %ax
        int     $0x21
.Lold_dos:
        // DOS 1 has neither handles nor exit codes.
        movw    $old_dos_text, %dx
        movb    $0x09, %ah
        int     $0x21
        int     $0x20

// INT 23h, Ctrl-C or Ctrl-Break, for the whole run: DOS calls it on our
// own stack and segment registers, as they were at the call it
// interrupted, and lets it end the program with 4Ch.
        .globl  dos_break_entry
dos_break_entry:
        sti
        cld
        movzwl  %sp, %esp
        calll   dos_break          // never returns

old_cpu_text:
        .ascii  "envpatch needs a 386 or later\r\n"
        .set    old_cpu_length, . - old_cpu_text
no_memory_text:
        .ascii  "envpatch needs 64 KB of free memory\r\n"
        .set    no_memory_length, . - no_memory_text
old_dos_text:
        .ascii  "envpatch needs DOS 2.0 or later\r\n$"

        .section .note.GNU-stack, "", @progbits
