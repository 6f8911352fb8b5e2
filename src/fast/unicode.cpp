#include "fast/unicode.hpp"

#include <dlfcn.h>

#include <cstring>

#include "fast/call_depth.hpp"
#include "fast/str_keys.hpp"
#include "runtime/constants.hpp"
#include "runtime/ops.hpp"

// dlsym and dladdr: C libraries from 2.34 on define them in libc as GLIBC_2.34 beside
// the first version; older ones only the first, in libdl, which the interpreter has
// loaded (its dlopen lives there). As in runtime/stack_guard.cpp, the first version
// loads on both.
#if defined(__x86_64__)
__asm__(".symver dlsym,dlsym@GLIBC_2.2.5");
__asm__(".symver dladdr,dladdr@GLIBC_2.2.5");
#elif defined(__aarch64__)
__asm__(".symver dlsym,dlsym@GLIBC_2.17");
__asm__(".symver dladdr,dladdr@GLIBC_2.17");
#elif defined(__arm__)
__asm__(".symver dlsym,dlsym@GLIBC_2.4");
__asm__(".symver dladdr,dladdr@GLIBC_2.4");
#elif defined(__mips__) && _MIPS_SIM == _ABIO32
__asm__(".symver dlsym,dlsym@GLIBC_2.0");
__asm__(".symver dladdr,dladdr@GLIBC_2.0");
#endif

namespace zt {
namespace fast {

namespace {

int g_unit_size = 0;  // 2 or 4 once measured
// The interpreter's PyUnicode_GetDefaultEncoding, found and proven at initialisation
// (only once the unit size is known).
const char* (*g_default_encoding)() = nullptr;
// The registry's "ascii" codec as `encode("ascii")` finds it: not looked up yet,
// the interpreter's builtin encoder, or another one.
enum class AsciiCodec { Unknown, Builtin, Other };
AsciiCodec g_ascii_codec = AsciiCodec::Unknown;

// Runs `step(units, n)` on the code units of an exact unicode object, typed by the
// measured unit size (call only once it is known).
template <class F>
bool on_units(PyObject* u, F&& step) {
    const PyUnicodeObject* text = reinterpret_cast<const PyUnicodeObject*>(u);
    if (g_unit_size == 2) {
        return step(reinterpret_cast<const unsigned short*>(text->str), text->length);
    }
    return step(reinterpret_cast<const unsigned int*>(text->str), text->length);
}

Py_ssize_t unit_count(PyObject* u) { return reinterpret_cast<PyUnicodeObject*>(u)->length; }

// A new str of the units of `u` when they are all ASCII, narrowed and tested in one
// pass; declined at any other character, or the failed allocation's error.
Maybe narrowed_ascii(PyObject* u) {
    Ref text = steal(PyString_FromStringAndSize(nullptr, unit_count(u)));
    if (!text) {
        return text;
    }
    char* out = PyString_AS_STRING(text.get());
    const bool ascii = on_units(u, [out](const auto* p, Py_ssize_t n) {
        unsigned int seen = 0;
#pragma GCC unroll 4
        for (Py_ssize_t i = 0; i < n; ++i) {
            seen |= p[i];
            out[i] = static_cast<char>(p[i]);
        }
        return seen < 0x80;
    });
    if (!ascii) {
        return Maybe::declined();
    }
    return text;
}

bool str_all_ascii(PyObject* s) {
    const char* p = PyString_AS_STRING(s);
    const Py_ssize_t n = PyString_GET_SIZE(s);
    Py_ssize_t i = 0;
    for (; i + 8 <= n; i += 8) {  // eight bytes at a time: no high bit in any of them
        unsigned long long word;
        std::memcpy(&word, p + i, 8);
        if ((word & 0x8080808080808080ULL) != 0) {
            return false;
        }
    }
    for (; i < n; ++i) {
        if (static_cast<unsigned char>(p[i]) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Compared inline, stopping at the first unit that differs (so no byte past the name's
// end is read): a call into the C library per name cost more than the rest of a step.
template <size_t N>
inline bool is_name(const char* name, const char (&literal)[N]) {
#pragma GCC unroll 8
    for (size_t i = 0; i < N; ++i) {
        if (name[i] != literal[i]) {
            return false;
        }
    }
    return true;
}

// Whether str-to-unicode conversions decode (and unicode-to-str ones encode) with one of
// the interpreter's own codecs, which PyUnicode_Decode and PyUnicode_AsEncodedString
// take without a codec look-up. The name is the interpreter's own, read afresh.
bool default_encoding_decodes_in_place() {
    if (g_default_encoding == nullptr) {
        return false;
    }
    const char* name = g_default_encoding();
    return is_name(name, "ascii") || is_name(name, "utf-8") || is_name(name, "latin-1");
}

bool is_builtin_named(PyObject* f, const char* name, int flags) {
    return f != nullptr && PyCFunction_Check(f) && (PyCFunction_GET_FLAGS(f) & flags) != 0 &&
           std::strcmp(reinterpret_cast<PyCFunctionObject*>(f)->m_ml->ml_name, name) == 0;
}

// Looks the codec up as `encode("ascii")` does, no earlier than that call would (it may
// import the codec). False with the look-up's error; the next encoding looks again, as
// the interpreter's would. `_codecs` is read without running code: a look-up that would
// compare a colliding key takes the codec as another one.
bool look_up_ascii_codec() {
    Ref encoder = steal(PyCodec_Encoder("ascii"));
    if (!encoder) {
        return false;
    }
    PyObject* codecs = str_keys_value(PyImport_GetModuleDict(), K._codecs);
    const bool builtin = codecs != nullptr && PyModule_Check(codecs) &&
                         str_keys_value(PyModule_GetDict(codecs), K.ascii_encode) == encoder.get() &&
                         is_builtin_named(encoder.get(), "ascii_encode", METH_VARARGS);
    g_ascii_codec = builtin ? AsciiCodec::Builtin : AsciiCodec::Other;
    return true;
}

}  // namespace

bool init_unicode() {
    g_unit_size = 0;
    g_default_encoding = nullptr;
    // unicode(<one character beyond 16 bits, UTF-8>, "utf-8"), by the type's own UTF-8
    // decoder: one unit when they are 4 bytes wide, a surrogate pair when 2.
    Ref probe = call(reinterpret_cast<PyObject*>(&PyUnicode_Type), K.beyond_16_bits_utf_8, K.utf_8);
    if (!probe) {
        return false;
    }
    if (!PyUnicode_CheckExact(probe.get()) || unit_count(probe.get()) < 1 || unit_count(probe.get()) > 2) {
        return true;
    }
    g_unit_size = unit_count(probe.get()) == 1 ? 4 : 2;
    // PyUnicode_GetDefaultEncoding under the name of the width measured, taken only when
    // it lies in the object that defines the interpreter's other functions and names
    // the encoding that sys.getdefaultencoding names now.
    void* found = dlsym(RTLD_DEFAULT, g_unit_size == 2 ? "PyUnicodeUCS2_GetDefaultEncoding"
                                                       : "PyUnicodeUCS4_GetDefaultEncoding");
    Dl_info found_in;
    Dl_info interpreter_in;
    if (found == nullptr || dladdr(found, &found_in) == 0 ||
        dladdr(reinterpret_cast<void*>(&PyString_FromString), &interpreter_in) == 0 ||
        found_in.dli_fbase != interpreter_in.dli_fbase) {
        return true;
    }
    const char* (*get)() = reinterpret_cast<const char* (*)()>(found);
    // Null with an error when the text of the name could not be made; without one when
    // sys has no such name.
    PyObject* f = PySys_GetObject(const_cast<char*>("getdefaultencoding"));
    if (f == nullptr && PyErr_Occurred()) {
        return false;
    }
    if (!is_builtin_named(f, "getdefaultencoding", METH_NOARGS)) {
        return true;
    }
    Ref name = steal(PyCFunction_GET_FUNCTION(f)(PyCFunction_GET_SELF(f), nullptr));
    if (!name) {
        return false;
    }
    const char* text = get();
    if (PyString_Check(name.get()) && text != nullptr && std::strcmp(text, PyString_AS_STRING(name.get())) == 0) {
        g_default_encoding = get;
    }
    return true;
}

UnitsMatch units_match(PyObject* u, PyObject* s) {
    if (g_unit_size == 0) {
        return UnitsMatch::Undecided;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(PyString_AS_STRING(s));
    bool ascii = false;
    bool same = false;
    if (unit_count(u) == PyString_GET_SIZE(s)) {
        // Of the same length: the bytes' high bits and the units' differences in one pass.
        on_units(u, [&](const auto* p, Py_ssize_t n) {
            unsigned int seen = 0;
            unsigned int differ = 0;
#pragma GCC unroll 4
            for (Py_ssize_t i = 0; i < n; ++i) {
                seen |= bytes[i];
                differ |= p[i] ^ bytes[i];
            }
            ascii = seen < 0x80;
            same = differ == 0;
            return true;
        });
    } else {
        ascii = str_all_ascii(s);
    }
    if (!ascii || !default_encoding_decodes_in_place()) {
        return UnitsMatch::Undecided;
    }
    return same ? UnitsMatch::Same : UnitsMatch::Differ;
}

// str() of an exact unicode is PyUnicode_AsEncodedString(u, NULL, NULL): the default
// encoding, for these names the interpreter's own encoder, with no recursion check.
Maybe str_in_place(PyObject* u) {
    if (!default_encoding_decodes_in_place()) {
        return Maybe::declined();
    }
    return narrowed_ascii(u);
}

Maybe encode_ascii_in_place(PyObject* u) {
    if (g_ascii_codec == AsciiCodec::Other || g_unit_size == 0 || !PyUnicode_CheckExact(u)) {
        return Maybe::declined();
    }
    Maybe narrowed = narrowed_ascii(u);
    if (narrowed.was_declined()) {
        return narrowed;
    }
    Ref text = narrowed.take();
    if (!text) {
        return text;
    }
    if (g_ascii_codec == AsciiCodec::Unknown) {
        // Inside the method call's level, where `encode` looks its codec up.
        bool found = false;
        within_call_levels(1, [&]() -> PyObject* {
            found = look_up_ascii_codec();
            return nullptr;
        });
        if (!found) {
            return Ref();  // the look-up's error (or the recursion check's), as `encode` raises it
        }
        if (g_ascii_codec != AsciiCodec::Builtin) {
            return Maybe::declined();
        }
    }
    return steal(within_call_levels(2, [&] { return text.release(); }));
}

Ref str(Obj o) {
    if (on(Shortcut::str) && o) {
        if (PyString_CheckExact(o.get())) {
            return borrow(o.get());
        }
        if (PyUnicode_CheckExact(o.get())) {
            Maybe text = str_in_place(o);
            if (!text.was_declined()) {
                return text.take();
            }
        }
    }
    return zt::str(o);
}

int equals(Obj o, PyObject* s) {
    if (on(Shortcut::equals) && o && PyString_CheckExact(s) && o.get() != s) {
        Maybe same = equals_in_place(o, s);
        if (!same.was_declined()) {
            Ref answer = same.take();
            return answer ? answer.get() == Py_True : -1;
        }
    }
    return zt::equals(o, s);
}

Ref encode_ascii(Obj text) {
    if (on(Shortcut::encode_ascii) && text) {
        Maybe encoded = encode_ascii_in_place(text);
        if (!encoded.was_declined()) {
            return encoded.take();
        }
    }
    return zt::call_method(text, K.encode, K.ascii);
}

}  // namespace fast
}  // namespace zt
