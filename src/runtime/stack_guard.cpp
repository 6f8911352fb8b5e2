#include "runtime/stack_guard.hpp"

#include <pthread.h>
#include <stdint.h>

// The bounds come from pthread_getattr_np and pthread_attr_getstack. C libraries
// from 2.34 on define both in libc under newer default versions (GLIBC_2.32,
// GLIBC_2.34) and keep the first version beside them; older ones define only the
// first, in libpthread, which the interpreter links (there the references bind to
// libpthread's, as a glibc 2.31 loader shows). The first version loads on both.
#if defined(__x86_64__)
__asm__(".symver pthread_getattr_np,pthread_getattr_np@GLIBC_2.2.5");
__asm__(".symver pthread_attr_getstack,pthread_attr_getstack@GLIBC_2.2.5");
#elif defined(__aarch64__)
__asm__(".symver pthread_getattr_np,pthread_getattr_np@GLIBC_2.17");
__asm__(".symver pthread_attr_getstack,pthread_attr_getstack@GLIBC_2.17");
#elif defined(__arm__)
__asm__(".symver pthread_getattr_np,pthread_getattr_np@GLIBC_2.4");
__asm__(".symver pthread_attr_getstack,pthread_attr_getstack@GLIBC_2.4");
#elif defined(__mips__) && _MIPS_SIM == _ABIO32
__asm__(".symver pthread_getattr_np,pthread_getattr_np@GLIBC_2.2.3");
__asm__(".symver pthread_attr_getstack,pthread_attr_getstack@GLIBC_2.2");
#endif

namespace zt {

namespace {

// What must remain below a check: the next nesting's own frames and steps, any host
// code it runs (a subclass's __init__, a hook, a first import), and raising the error.
// Measured from one check to the deepest byte used before the next (x86-64, and
// aarch64 under qemu-user, which runs the guest's own frames):
// - a related tile nests 1.3 KiB deeper (aarch64 1.4 KiB); with its steps it reaches
//   3-5 KiB below the check, 7-7.5 KiB through a Python subclass's __init__;
// - host code: a Python call 0.3-0.4 KiB, an instantiation through a Python __init__
//   1.3-1.4 KiB; a first time.strptime 11-12.5 KiB, a first logging warning (with
//   its imports) 26 KiB.
// 64 KiB holds the worst of these twice over, or some 40 nested instantiations of host
// code, and is a quarter of a thread started with a 256 KiB stack.
// Under AddressSanitizer the module's own frames grow about sevenfold (9.1 KiB a
// nesting, 15-18 KiB with the steps) while the interpreter's stay as they are: 128 KiB.
#if defined(__SANITIZE_ADDRESS__)
constexpr uintptr_t kMargin = 128 * 1024;
#else
constexpr uintptr_t kMargin = 64 * 1024;
#endif

// This thread's stack, [low, high), read at its first check. A plain thread-local
// record: nothing to construct, no guard, nothing to run at thread exit. In a module
// loaded at run time it lives in dynamic TLS (__tls_get_addr on x86-64, a TLS
// descriptor on aarch64), taking none of the process's static TLS space.
struct ThreadStack {
    uintptr_t low;
    uintptr_t high;
    int state;  // 0 not read yet, 1 read, -1 the C library could not tell
};
__thread ThreadStack thread_stack;

__attribute__((noinline)) void read_stack_bounds(ThreadStack& stack) {
    stack.state = -1;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) {
        return;  // (the main thread's bounds come from /proc/self/maps)
    }
    void* base = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0 && base != nullptr && size != 0) {
        stack.low = reinterpret_cast<uintptr_t>(base);
        stack.high = stack.low + size;
        stack.state = 1;
    }
    pthread_attr_destroy(&attr);
}

}  // namespace

bool stack_room_left() {
    // The frame's address, not a local's: under AddressSanitizer locals may live on a
    // separate fake stack. The stack grows down on every target we build for.
    uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    ThreadStack& stack = thread_stack;
    if (stack.state == 0) {
        read_stack_bounds(stack);
    }
    // Outside the bounds read (on a stack some library switched to) nothing is judged.
    if (stack.state < 0 || here < stack.low || here >= stack.high || here - stack.low >= kMargin) {
        return true;
    }
    PyErr_SetString(PyExc_RuntimeError, "maximum recursion depth exceeded");
    return false;
}

}  // namespace zt
