// Test helper: calls qv_exec_call(routine, 0x1000, 777) with known values in the registers
// that must survive, and stores what they hold afterwards.
// uint32_t exec_probe(const void* routine, uint64_t out[8])
//   out: rbx, rbp, rsi, rdi, r12, r13, r14, r15 after the call.
        .text
        .globl  exec_probe
        .type   exec_probe, @function
exec_probe:
        push    %rbp
        push    %rbx
        push    %r12
        push    %r13
        push    %r14
        push    %r15
        push    %rsi                    // out
        movabs  $0x1111222233334444, %rbx
        movabs  $0x5555666677778888, %rbp
        movabs  $0x1212121212121212, %r12
        movabs  $0x1313131313131313, %r13
        movabs  $0x1414141414141414, %r14
        movabs  $0x1515151515151515, %r15
        mov     $0x1000, %esi
        mov     $777, %edx
        call    qv_exec_call@PLT
        mov     (%rsp), %rdx            // out
        mov     %rbx, 0(%rdx)
        mov     %rbp, 8(%rdx)
        mov     %rsi, 16(%rdx)
        mov     %rdi, 24(%rdx)
        mov     %r12, 32(%rdx)
        mov     %r13, 40(%rdx)
        mov     %r14, 48(%rdx)
        mov     %r15, 56(%rdx)
        pop     %rsi
        pop     %r15
        pop     %r14
        pop     %r13
        pop     %r12
        pop     %rbx
        pop     %rbp
        ret
        .size   exec_probe, .-exec_probe
        .section .note.GNU-stack,"",@progbits
