// LAUNCH.COM, for the tests only: COMMAND.COM cannot redirect standard
// error, so this runs a program with handle 2 on a file and exits with the
// program's exit code.
//     LAUNCH ERRFILE [/Kffn] PROGRAM.COM[ tail passed as it stands]
// With /K, the program's n-th call (a digit, 1 when left out) of INT 21h
// function ff (two upper-case hex digits) does not reach DOS: with K = F
// it fails with 05 (access denied), as a failing disk or a locked file
// would; with K = C the program gets an INT 23h there instead, as DOS
// gives it at a call when Ctrl-C or Ctrl-Break was pressed (DOSBox 0.74
// never does).
        .code16
        .text
        .globl  _start
_start:
        cld
        movw    $0x81, %si
        call    skip_blanks
        movw    $err_name, %di
        call    copy_word
        call    skip_blanks
        cmpb    $'/', (%si)
        jne     3f
        movb    1(%si), %al
        movb    %al, hook_kind
        movb    2(%si), %al
        call    hex_digit
        movb    %al, %ah
        shlb    $4, %ah
        movb    3(%si), %al
        call    hex_digit
        orb     %al, %ah
        movb    %ah, hook_function
        addw    $4, %si
        movb    (%si), %al
        subb    $'0', %al
        cmpb    $9, %al
        ja      4f
        movb    %al, hook_count
        incw    %si
4:      call    skip_blanks
3:      movw    $program, %di
        call    copy_word
        // The rest of the line, its leading blank included, is the tail.
        movw    $tail + 1, %di
        xorw    %cx, %cx
1:      lodsb
        cmpb    $13, %al
        je      2f
        stosb
        incw    %cx
        jmp     1b
2:      movb    $13, %al
        stosb
        movb    %cl, tail

        movb    $0x3C, %ah              // create the file for standard error
        xorw    %cx, %cx
        movw    $err_name, %dx
        int     $0x21
        jc      fail
        movw    %ax, err_handle
        movb    $0x45, %ah              // keep the real standard error
        movw    $2, %bx
        int     $0x21
        jc      fail
        movw    %ax, saved_error
        movb    $0x46, %ah              // the file becomes handle 2
        movw    err_handle, %bx
        movw    $2, %cx
        int     $0x21
        jc      fail

        movw    $0x0FFE, %sp            // keep 4 KB, give the rest to the child
        movb    $0x4A, %ah
        movw    $0x100, %bx
        int     $0x21
        jc      fail

        movw    %cs, tail_segment
        movw    %cs, fcb1_segment
        movw    %cs, fcb2_segment
        cmpb    $0, hook_kind
        je      5f
        movw    $0x3521, %ax            // the hook goes in front of DOS
        int     $0x21
        movw    %bx, old_int21
        movw    %es, old_int21 + 2
        pushw   %cs                     // EXEC takes its parameters at ES:BX
        popw    %es
        movw    $0x2521, %ax
        movw    $hook, %dx
        int     $0x21
5:      movw    %sp, saved_sp
        movw    $0x4B00, %ax
        movw    $program, %dx
        movw    $parameters, %bx
        int     $0x21
        // DOS 2 loses every register over EXEC but CS and IP.
        cli
        movw    %cs, %bx
        movw    %bx, %ss
        movw    %cs:saved_sp, %sp
        sti
        movw    %bx, %ds
        movw    %bx, %es
        pushf
        cmpb    $0, hook_kind
        je      6f
        pushw   %ds
        movw    $0x2521, %ax
        ldsw    old_int21, %dx
        int     $0x21
        popw    %ds
6:      popf
        jc      fail

        movb    $0x46, %ah
        movw    saved_error, %bx
        movw    $2, %cx
        int     $0x21
        movb    $0x3E, %ah
        movw    err_handle, %bx
        int     $0x21
        movb    $0x4D, %ah              // the child's exit code, in AL
        int     $0x21
        movb    $0x4C, %ah
        int     $0x21
fail:
        movw    $0x4CFE, %ax
        int     $0x21

// The program's INT 21h calls while /K is given. Every register but the
// flags is as the program left it, for DOS or for its INT 23h handler.
hook:
        cmpb    %cs:hook_function, %ah
        jne     1f
        decb    %cs:hook_count
        jnz     1f
        movb    $0xFF, %cs:hook_function    // once only: no function is FFh
        cmpb    $'C', %cs:hook_kind
        je      2f
        movw    $5, %ax
        pushw   %bp
        movw    %sp, %bp
        orb     $1, 6(%bp)              // the caller's carry flag
        popw    %bp
        iret
2:      int     $0x23
1:      ljmp    *%cs:old_int21

// AL, an upper-case hex digit, as its value.
hex_digit:
        subb    $'0', %al
        cmpb    $9, %al
        jbe     1f
        subb    $'A' - '0' - 10, %al
1:      ret

skip_blanks:
        lodsb
        cmpb    $' ', %al
        je      skip_blanks
        cmpb    $9, %al
        je      skip_blanks
        decw    %si
        ret

copy_word:
        lodsb
        cmpb    $' ', %al
        je      1f
        cmpb    $9, %al
        je      1f
        cmpb    $13, %al
        je      1f
        stosb
        jmp     copy_word
1:      decw    %si
        movb    $0, %al
        stosb
        ret

parameters:
        .word   0                       // the parent's environment
        .word   tail
tail_segment:
        .word   0
        .word   0x5C
fcb1_segment:
        .word   0
        .word   0x6C
fcb2_segment:
        .word   0
saved_sp:       .word 0
old_int21:      .word 0, 0
hook_kind:      .byte 0
hook_function:  .byte 0
hook_count:     .byte 1
err_handle:     .word 0
saved_error:    .word 0
err_name:       .space 80
program:        .space 80
tail:           .space 130
