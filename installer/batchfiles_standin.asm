; A stand-in for the programs the batch loop calls (the tracking program,
; Intro, the exchanger, BACKUP and RESTORE), for running the batch files in a
; real DOS command processor. It appends its name and command tail to
; C:\LOG.TXT, puts KEYS key presses into the BIOS keyboard buffer for the
; pauses that follow it, and ends with exit code CODE.
;
; With SCRIPTED defined the exit code comes from C:\CODES.TXT instead: the
; first digit there not yet used (used digits are overwritten with "x"), 0
; when none is left; a code of 6 or more also puts one key press into the
; buffer, for the loop's error pause.
;
;   nasm -f bin -DNAME='"QEL"' -DCODE=7 -DKEYS=0 -o QEL.COM batchfiles_standin.asm

        cpu     8086
        org     100h

%ifndef CODE
%define CODE 0
%endif
%ifndef KEYS
%define KEYS 0
%endif

start:
        ; Append "NAME<tail>" CR LF to the log.
        mov     dx, logName
        mov     ax, 3D01h               ; open for writing
        int     21h
        jnc     .logOpen
        mov     ah, 3Ch                 ; or create it
        xor     cx, cx
        int     21h
        jc      .logDone
.logOpen:
        mov     bx, ax
        mov     ax, 4202h               ; to its end
        xor     cx, cx
        xor     dx, dx
        int     21h
        mov     ah, 40h
        mov     cx, nameEnd - name
        mov     dx, name
        int     21h
        mov     ah, 40h
        xor     ch, ch
        mov     cl, [80h]               ; command tail: length, then text
        mov     dx, 81h
        int     21h
        mov     ah, 40h
        mov     cx, 2
        mov     dx, crlf
        int     21h
        mov     ah, 3Eh
        int     21h
.logDone:

%ifdef SCRIPTED
        mov     dx, codesName
        mov     ax, 3D02h               ; open for reading and writing
        int     21h
        jc      .codeDone
        mov     bx, ax
.nextCode:
        mov     ah, 3Fh
        mov     cx, 1
        mov     dx, oneByte
        int     21h
        jc      .codeClose
        or      ax, ax
        jz      .codeClose              ; none left: code 0
        cmp     byte [oneByte], 'x'
        je      .nextCode
        mov     al, [oneByte]
        sub     al, '0'
        mov     [exitCode], al
        mov     ax, 4201h               ; back over the digit
        mov     cx, 0FFFFh
        mov     dx, 0FFFFh
        int     21h
        mov     ah, 40h
        mov     cx, 1
        mov     dx, usedMark
        int     21h
.codeClose:
        mov     ah, 3Eh
        int     21h
.codeDone:
        cmp     byte [exitCode], 6
        jb      .keysDone
        mov     ah, 05h
        mov     cx, 3920h               ; space bar
        int     16h
.keysDone:
%else
%if KEYS > 0
        mov     si, KEYS
.nextKey:
        mov     ah, 05h
        mov     cx, 3920h               ; space bar
        int     16h
        dec     si
        jnz     .nextKey
%endif
%endif

        mov     ah, 4Ch
        mov     al, [exitCode]
        int     21h

logName         db      'C:\LOG.TXT', 0
codesName       db      'C:\CODES.TXT', 0
name            db      NAME
nameEnd:
crlf            db      13, 10
usedMark        db      'x'
oneByte         db      0
exitCode        db      CODE
