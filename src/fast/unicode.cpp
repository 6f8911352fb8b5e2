#include "fast/unicode.hpp"

#include <cstring>

#include "runtime/call_depth.hpp"
#include "runtime/constants.hpp"
#include "runtime/ops.hpp"

namespace zt {
namespace fast {

namespace {

int g_unit_size = 0;                        // 2 or 4 once measured
PyObject* g_getdefaultencoding = nullptr;   // the sys module's own, as at initialisation
// The registry's "ascii" codec as `encode("ascii")` finds it: not looked up yet,
// the interpreter's builtin encoder, or another one.
enum class AsciiCodec { Unknown, Builtin, Other };
AsciiCodec g_ascii_codec = AsciiCodec::Unknown;

// The code units of an exact unicode object.
Py_ssize_t unit_count(PyObject* u) { return reinterpret_cast<PyUnicodeObject*>(u)->length; }
const void* units(PyObject* u) { return reinterpret_cast<PyUnicodeObject*>(u)->str; }

template <class Unit>
bool all_ascii(const void* data, Py_ssize_t n) {
    const Unit* p = static_cast<const Unit*>(data);
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (p[i] >= 0x80) {
            return false;
        }
    }
    return true;
}

template <class Unit>
bool same_as_bytes(const void* data, const char* bytes, Py_ssize_t n) {
    const Unit* p = static_cast<const Unit*>(data);
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (p[i] != static_cast<unsigned char>(bytes[i])) {
            return false;
        }
    }
    return true;
}

template <class Unit>
void narrow(const void* data, char* out, Py_ssize_t n) {
    const Unit* p = static_cast<const Unit*>(data);
    for (Py_ssize_t i = 0; i < n; ++i) {
        out[i] = static_cast<char>(p[i]);
    }
}

// Copies the units into `out` while they are ASCII; false at the first that is not.
template <class Unit>
bool narrow_ascii(const void* data, char* out, Py_ssize_t n) {
    const Unit* p = static_cast<const Unit*>(data);
    Unit seen = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        seen |= p[i];
        out[i] = static_cast<char>(p[i]);
    }
    return seen < 0x80;
}

bool unicode_all_ascii(PyObject* u) {
    return g_unit_size == 2 ? all_ascii<unsigned short>(units(u), unit_count(u))
                            : all_ascii<unsigned int>(units(u), unit_count(u));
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

// Whether str-to-unicode conversions decode (and unicode-to-str conversions encode)
// with one of the interpreter's own codecs, which need no codec look-up: the names
// PyUnicode_Decode and PyUnicode_AsEncodedString take a shortcut for.
bool default_encoding_decodes_in_place() {
    if (g_getdefaultencoding == nullptr) {
        return false;
    }
    // The function itself, not whatever `sys.getdefaultencoding` is now.
    PyObject* name = PyCFunction_GET_FUNCTION(g_getdefaultencoding)(PyCFunction_GET_SELF(g_getdefaultencoding),
                                                                     nullptr);
    if (name == nullptr || !PyString_Check(name)) {
        PyErr_Clear();
        Py_XDECREF(name);
        return false;
    }
    const char* text = PyString_AS_STRING(name);
    const bool in_place =
        std::strcmp(text, "ascii") == 0 || std::strcmp(text, "utf-8") == 0 || std::strcmp(text, "latin-1") == 0;
    Py_DECREF(name);
    return in_place;
}

bool decodes_in_place(EncodingReading* reading) {
    if (reading == nullptr) {
        return default_encoding_decodes_in_place();
    }
    if (reading->in_place < 0) {
        reading->in_place = default_encoding_decodes_in_place() ? 1 : 0;
    }
    return reading->in_place == 1;
}

bool is_builtin_named(PyObject* f, const char* name, int flags) {
    return f != nullptr && PyCFunction_Check(f) && (PyCFunction_GET_FLAGS(f) & flags) != 0 &&
           std::strcmp(reinterpret_cast<PyCFunctionObject*>(f)->m_ml->ml_name, name) == 0;
}

void measure_unit_size() {
    // unicode(<one character beyond 16 bits, UTF-8>, "utf-8"): one unit when they
    // are 4 bytes wide, a surrogate pair when 2. The type's own UTF-8 decoder, no
    // codec look-up.
    Ref probe = call(reinterpret_cast<PyObject*>(&PyUnicode_Type), K.beyond_16_bits_utf_8, K.utf_8);
    if (!probe || !PyUnicode_CheckExact(probe.get())) {
        PyErr_Clear();
        return;
    }
    const Py_ssize_t n = unit_count(probe.get());
    g_unit_size = n == 1 ? 4 : n == 2 ? 2 : 0;
}

void pin_default_encoding() {
    PyObject* f = PySys_GetObject(const_cast<char*>("getdefaultencoding"));
    if (is_builtin_named(f, "getdefaultencoding", METH_NOARGS)) {
        Py_INCREF(f);
        g_getdefaultencoding = f;
    }
}

// Looks the codec up as `encode("ascii")` does, the first time that call would: the
// look-up may search (and import) the codec, so it is made no earlier. Once found,
// the registry keeps it for good. False with the look-up's error when it failed;
// the next encoding then looks it up again, as the interpreter's would.
bool look_up_ascii_codec() {
    Ref encoder = steal(PyCodec_Encoder("ascii"));
    if (!encoder) {
        return false;
    }
    PyObject* codecs = PyDict_GetItem(PyImport_GetModuleDict(), K._codecs);
    const bool builtin = codecs != nullptr && PyModule_Check(codecs) &&
                         PyDict_GetItem(PyModule_GetDict(codecs), K.ascii_encode) == encoder.get() &&
                         is_builtin_named(encoder.get(), "ascii_encode", METH_VARARGS);
    g_ascii_codec = builtin ? AsciiCodec::Builtin : AsciiCodec::Other;
    return true;
}

}  // namespace

void init_unicode() {
    measure_unit_size();
    pin_default_encoding();
}

int unicode_equals_ascii_str(PyObject* u, PyObject* s, EncodingReading* reading) {
    if (g_unit_size == 0 || !str_all_ascii(s) || !decodes_in_place(reading)) {
        return -1;
    }
    const Py_ssize_t n = PyString_GET_SIZE(s);
    if (unit_count(u) != n) {
        return 0;
    }
    const char* bytes = PyString_AS_STRING(s);
    return g_unit_size == 2 ? same_as_bytes<unsigned short>(units(u), bytes, n)
                            : same_as_bytes<unsigned int>(units(u), bytes, n);
}

namespace {

PyObject* narrowed(PyObject* u) {
    const Py_ssize_t n = unit_count(u);
    PyObject* text = PyString_FromStringAndSize(nullptr, n);
    if (text != nullptr) {
        if (g_unit_size == 2) {
            narrow<unsigned short>(units(u), PyString_AS_STRING(text), n);
        } else {
            narrow<unsigned int>(units(u), PyString_AS_STRING(text), n);
        }
    }
    return text;
}

}  // namespace

// str() of an exact unicode is PyUnicode_AsEncodedString(u, NULL, NULL): the default
// encoding, and for ascii, utf-8 and latin-1 the interpreter's own encoder, with no
// recursion check.
bool str_of_ascii_unicode(PyObject* u, Ref* result, EncodingReading* reading) {
    if (g_unit_size == 0 || !decodes_in_place(reading)) {
        return false;
    }
    // Narrowed and tested in one pass; a character beyond ASCII drops the copy.
    const Py_ssize_t n = unit_count(u);
    Ref text = steal(PyString_FromStringAndSize(nullptr, n));
    if (!text) {
        PyErr_Clear();  // str() itself then meets what it meets
        return false;
    }
    const bool ascii = g_unit_size == 2 ? narrow_ascii<unsigned short>(units(u), PyString_AS_STRING(text.get()), n)
                                        : narrow_ascii<unsigned int>(units(u), PyString_AS_STRING(text.get()), n);
    if (!ascii) {
        return false;
    }
    *result = static_cast<Ref&&>(text);
    return true;
}

bool encode_ascii_fast(PyObject* u, Ref* result) {
    if (g_ascii_codec == AsciiCodec::Other || g_unit_size == 0 || !PyUnicode_CheckExact(u) || !unicode_all_ascii(u)) {
        return false;
    }
    if (g_ascii_codec == AsciiCodec::Unknown) {
        // Inside the method call's level, where `encode` looks its codec up.
        bool found = false;
        within_call_levels(1, [&]() -> PyObject* {
            found = look_up_ascii_codec();
            return nullptr;
        });
        if (!found) {
            *result = Ref();  // the look-up's error (or the recursion check's), as `encode` raises it
            return true;
        }
        if (g_ascii_codec != AsciiCodec::Builtin) {
            return false;
        }
    }
    *result = steal(within_call_levels(2, [&] { return narrowed(u); }));
    return true;
}

}  // namespace fast
}  // namespace zt
