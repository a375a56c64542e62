// LAUNCH.COM, for the tests only: COMMAND.COM cannot redirect standard
// error, so this runs a program with handle 2 on a file and exits with the
// program's exit code.
//     LAUNCH ERRFILE PROGRAM.COM[ tail passed as it stands]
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
        movw    $program, %di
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
        movw    %sp, saved_sp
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
err_handle:     .word 0
saved_error:    .word 0
err_name:       .space 80
program:        .space 80
tail:           .space 130
