/* The allocation-failure injector of the out-of-memory sweep (tests/oom/sweep.py).
 *
 * Preloaded (LD_PRELOAD) into an interpreter built without pymalloc, it wraps malloc,
 * calloc, realloc and the memalign family. zt_oom_call(f, args, n, persistent) arms it,
 * calls f(*args) and disarms it, all in C, so that the harness allocates nothing while
 * it is armed. Armed, it counts the allocations of the arming thread and fails the n-th
 * one ("transient"), or that one and every later one ("persistent"), and keeps the
 * backtrace of the first one failed. A fatal signal prints the object (and symbol) the
 * faulting instruction lies in, then the frames above it, then dies of the signal.
 *
 * It calls glibc's __libc_* allocators, so it needs no dlsym (which allocates).
 * It is built by the Makefile's test-oom target, not into the module.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);
extern void __libc_free(void*);

/* The interpreter's, resolved when the sweep first calls in. */
typedef struct _object PyObject;
extern PyObject* PyObject_Call(PyObject*, PyObject*, PyObject*);
extern PyObject* PyErr_Occurred(void);

#define MAX_FRAMES 24

static volatile int armed;
static pthread_t armed_thread;
static long target;      /* the allocation to fail, 1-based */
static int persistent;   /* fail every allocation from the target on */
static long counted;     /* allocations counted while armed */
static long failed;      /* allocations failed while armed */
static int result_with_error; /* the armed call returned a value with an exception set */
static void* site[MAX_FRAMES];
static int site_depth;
static __thread int inside; /* in backtrace(): its allocations pass uncounted */

/* Whether this allocation is to fail; counts it. */
static int refuse(void) {
    if (!armed || inside || !pthread_equal(pthread_self(), armed_thread)) return 0;
    ++counted;
    if (counted < target || (counted > target && !persistent)) return 0;
    if (failed++ == 0) {
        inside = 1;
        site_depth = backtrace(site, MAX_FRAMES);
        inside = 0;
    }
    return 1;
}

void* malloc(size_t size) {
    if (refuse()) { errno = ENOMEM; return NULL; }
    return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) {
    if (refuse()) { errno = ENOMEM; return NULL; }
    return __libc_calloc(n, size);
}

void* realloc(void* p, size_t size) {
    if (size != 0 && refuse()) { errno = ENOMEM; return NULL; }
    return __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size) {
    if (refuse()) { errno = ENOMEM; return NULL; }
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, size);
    if (p == NULL) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t size) { return memalign((size_t)sysconf(_SC_PAGESIZE), size); }

void* pvalloc(size_t size) {
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    return memalign(page, (size + page - 1) / page * page);
}

/* ---- the harness's entry points (ctypes.PyDLL) ------------------------------------ */

/* f(*args) with allocation n failing (n <= 0: none); the result, or NULL with the
 * exception set. What happened is read afterwards with the functions below. */
PyObject* zt_oom_call(PyObject* f, PyObject* args, long n, int persist) {
    counted = 0;
    failed = 0;
    site_depth = 0;
    result_with_error = 0;
    target = n > 0 ? n : (long)(~0UL >> 1);
    persistent = persist;
    armed_thread = pthread_self();
    armed = 1;
    PyObject* result = PyObject_Call(f, args, NULL);
    armed = 0;
    if (result != NULL && PyErr_Occurred() != NULL) result_with_error = 1;
    return result;
}

long zt_oom_counted(void) { return counted; }
long zt_oom_failed(void) { return failed; }
int zt_oom_result_with_error(void) { return result_with_error; }
int zt_oom_site_depth(void) { return site_depth; }

/* Frame i of the failed allocation's backtrace as "object\toffset\tsymbol\taddress". */
int zt_oom_site_frame(int i, char* out, int size) {
    if (i < 0 || i >= site_depth) return -1;
    Dl_info info;
    memset(&info, 0, sizeof info);
    uintptr_t pc = (uintptr_t)site[i];
    if (!dladdr(site[i], &info) || info.dli_fname == NULL) {
        return snprintf(out, (size_t)size, "?\t0\t\t%#lx", (unsigned long)pc);
    }
    return snprintf(out, (size_t)size, "%s\t%#lx\t%s\t%#lx", info.dli_fname,
                    (unsigned long)(pc - (uintptr_t)info.dli_fbase), info.dli_sname ? info.dli_sname : "",
                    (unsigned long)pc);
}

/* ---- fatal signals ----------------------------------------------------------------- */

static void say(const char* s) {
    ssize_t ignored = write(2, s, strlen(s));
    (void)ignored;
}

/* One line "zt-oom-<what> object\toffset\tsymbol" for pc. */
static void name_place(const char* what, void* pc) {
    char line[1024];
    Dl_info info;
    memset(&info, 0, sizeof info);
    if (dladdr(pc, &info) && info.dli_fname != NULL) {
        snprintf(line, sizeof line, "zt-oom-%s %s\t%#lx\t%s\n", what, info.dli_fname,
                 (unsigned long)((uintptr_t)pc - (uintptr_t)info.dli_fbase), info.dli_sname ? info.dli_sname : "");
    } else {
        snprintf(line, sizeof line, "zt-oom-%s ?\t%#lx\t\n", what, (unsigned long)(uintptr_t)pc);
    }
    say(line);
}

static void* fault_pc(void* context) {
    ucontext_t* uc = (ucontext_t*)context;
#if defined(__x86_64__)
    return (void*)uc->uc_mcontext.gregs[REG_RIP];
#elif defined(__i386__)
    return (void*)uc->uc_mcontext.gregs[REG_EIP];
#elif defined(__aarch64__)
    return (void*)uc->uc_mcontext.pc;
#elif defined(__arm__)
    return (void*)uc->uc_mcontext.arm_pc;
#else
    (void)uc;
    return NULL;
#endif
}

static void on_fatal(int sig, siginfo_t* info, void* context) {
    (void)info;
    armed = 0;
    inside = 1;
    char line[64];
    snprintf(line, sizeof line, "zt-oom-signal %d\n", sig);
    say(line);
    name_place("fault", fault_pc(context));
    void* frames[MAX_FRAMES];
    int depth = backtrace(frames, MAX_FRAMES);
    for (int i = 0; i < depth; ++i) name_place("frame", frames[i]);
    for (int i = 0; i < site_depth; ++i) name_place("site", site[i]);
    signal(sig, SIG_DFL);
    raise(sig);
}

__attribute__((constructor)) static void start(void) {
    /* backtrace() loads its unwinder on first use, with allocations: do it now. */
    void* frames[2];
    backtrace(frames, 2);
    static char alternate[64 * 1024];
    stack_t st;
    st.ss_sp = alternate;
    st.ss_size = sizeof alternate;
    st.ss_flags = 0;
    sigaltstack(&st, NULL);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_fatal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    const int fatal[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
    for (size_t i = 0; i < sizeof fatal / sizeof fatal[0]; ++i) sigaction(fatal[i], &sa, NULL);
}
