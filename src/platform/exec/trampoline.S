// Calling generated code and being called by it (x86-64 SysV, GNU as syntax).
//
// qv_exec_call(routine, dataBlock, counter)
//   rdi = routine, esi = data block (32-bit), edx = counter.
//   Enters the routine with edi = data block, ecx = counter and the x87 control word 0x027F;
//   keeps rbx, rbp, rsi, rdi, r12-r15 and the caller's control word; answers eax.
//   At the routine's entry rsp is 16-byte aligned minus the return address, as for any call.

        .text
        .globl  qv_exec_call
        .type   qv_exec_call, @function
qv_exec_call:
        .cfi_startproc
        push    %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        push    %rbx
        .cfi_def_cfa_offset 24
        .cfi_offset %rbx, -24
        push    %r12
        .cfi_def_cfa_offset 32
        .cfi_offset %r12, -32
        push    %r13
        .cfi_def_cfa_offset 40
        .cfi_offset %r13, -40
        push    %r14
        .cfi_def_cfa_offset 48
        .cfi_offset %r14, -48
        push    %r15
        .cfi_def_cfa_offset 56
        .cfi_offset %r15, -56
        push    %rsi
        .cfi_def_cfa_offset 64
        push    %rdi
        .cfi_def_cfa_offset 72
        sub     $8, %rsp                // control words; rsp is now 16-byte aligned
        .cfi_def_cfa_offset 80
        fnstcw  (%rsp)
        movw    $0x027F, 2(%rsp)
        fldcw   2(%rsp)
        cld
        mov     %rdi, %rax
        mov     %esi, %edi              // zero-extends: rdi = data block
        mov     %edx, %ecx              // rcx = counter
        call    *%rax
        fldcw   (%rsp)
        add     $8, %rsp
        .cfi_def_cfa_offset 72
        pop     %rdi
        .cfi_def_cfa_offset 64
        pop     %rsi
        .cfi_def_cfa_offset 56
        pop     %r15
        .cfi_def_cfa_offset 48
        pop     %r14
        .cfi_def_cfa_offset 40
        pop     %r13
        .cfi_def_cfa_offset 32
        pop     %r12
        .cfi_def_cfa_offset 24
        pop     %rbx
        .cfi_def_cfa_offset 16
        pop     %rbp
        .cfi_def_cfa_offset 8
        ret
        .cfi_endproc
        .size   qv_exec_call, .-qv_exec_call

// qv_exec_entry_common: shared tail of every entry stub.
//   The stub jumps here with r10d = handle, r11 = C++ function. The generated caller's stack
//   may have any alignment. Saves rcx, rdx, rsi, rdi, r8-r11, xmm0-15 and the x87 control
//   word, loads the standard control word 0x037F, calls
//   qv_exec_dispatch(handle, fn, ebx, ecx, edx) and returns its eax to the generated code.
        .globl  qv_exec_entry_common
        .type   qv_exec_entry_common, @function
qv_exec_entry_common:
        push    %rbp
        mov     %rsp, %rbp
        and     $-16, %rsp
        sub     $352, %rsp              // 16 xmm + 8 gp + control word, multiple of 16
        movaps  %xmm0, 0(%rsp)
        movaps  %xmm1, 16(%rsp)
        movaps  %xmm2, 32(%rsp)
        movaps  %xmm3, 48(%rsp)
        movaps  %xmm4, 64(%rsp)
        movaps  %xmm5, 80(%rsp)
        movaps  %xmm6, 96(%rsp)
        movaps  %xmm7, 112(%rsp)
        movaps  %xmm8, 128(%rsp)
        movaps  %xmm9, 144(%rsp)
        movaps  %xmm10, 160(%rsp)
        movaps  %xmm11, 176(%rsp)
        movaps  %xmm12, 192(%rsp)
        movaps  %xmm13, 208(%rsp)
        movaps  %xmm14, 224(%rsp)
        movaps  %xmm15, 240(%rsp)
        mov     %rcx, 256(%rsp)
        mov     %rdx, 264(%rsp)
        mov     %rsi, 272(%rsp)
        mov     %rdi, 280(%rsp)
        mov     %r8, 288(%rsp)
        mov     %r9, 296(%rsp)
        mov     %r10, 304(%rsp)
        mov     %r11, 312(%rsp)
        fnstcw  320(%rsp)
        movw    $0x037F, 322(%rsp)
        fldcw   322(%rsp)
        cld
        mov     %edx, %r8d              // edx of the caller
        mov     %ebx, %edx              // ebx
        // ecx stays ecx
        mov     %r11, %rsi              // function
        mov     %r10d, %edi             // handle
        call    qv_exec_dispatch@PLT
        fldcw   320(%rsp)
        movaps  0(%rsp), %xmm0
        movaps  16(%rsp), %xmm1
        movaps  32(%rsp), %xmm2
        movaps  48(%rsp), %xmm3
        movaps  64(%rsp), %xmm4
        movaps  80(%rsp), %xmm5
        movaps  96(%rsp), %xmm6
        movaps  112(%rsp), %xmm7
        movaps  128(%rsp), %xmm8
        movaps  144(%rsp), %xmm9
        movaps  160(%rsp), %xmm10
        movaps  176(%rsp), %xmm11
        movaps  192(%rsp), %xmm12
        movaps  208(%rsp), %xmm13
        movaps  224(%rsp), %xmm14
        movaps  240(%rsp), %xmm15
        mov     256(%rsp), %rcx
        mov     264(%rsp), %rdx
        mov     272(%rsp), %rsi
        mov     280(%rsp), %rdi
        mov     288(%rsp), %r8
        mov     296(%rsp), %r9
        mov     304(%rsp), %r10
        mov     312(%rsp), %r11
        mov     %rbp, %rsp
        pop     %rbp
        ret
        .size   qv_exec_entry_common, .-qv_exec_entry_common

        .section .note.GNU-stack,"",@progbits
