#include "runtime/secret.hpp"

#include "runtime/constants.hpp"
#include "runtime/ops.hpp"

namespace zt {

namespace {

// A text of the type and length of `text` in which every character plainly stands
// for a hidden one: U+FFFD, the replacement character, in unicode; byte 0xff in a
// byte string. Neither is ASCII, so the rebuilt error still names a character that
// the codec refuses, and never one read from the text. The rebuilt error keeps its
// positions, and they must lie within its text: the interpreter's error handlers
// (codecs.lookup_error) read the characters there without checking.
Ref placeholder_like(Obj text) {
    if (!text) return Ref();
    Py_ssize_t size = length(text);
    if (size < 0) return Ref();
    Ref one = PyUnicode_Check(text.get())
                  ? call(reinterpret_cast<PyObject*>(&PyUnicode_Type), K.redacted_char_utf_8, K.utf_8)
                  : borrow(K.redacted_byte);
    if (!one) return one;
    return steal(PySequence_Repeat(one.get(), size));
}

// The codec error `value` of class `type`, rebuilt without its text.
Ref redacted_codec_error(PyObject* type, Obj value) {
    Ref encoding = attr(value, K.encoding);
    if (!encoding) return encoding;
    Ref placeholder = placeholder_like(attr(value, K.object));
    if (!placeholder) return placeholder;
    Ref start = attr(value, K.start);
    if (!start) return start;
    Ref end = attr(value, K.end);
    if (!end) return end;
    Ref reason = attr(value, K.reason);
    if (!reason) return reason;
    return call(type, encoding, placeholder, start, end, reason);
}

}  // namespace

Ref encode_secret(Obj text, PyObject* encoding) {
    Ref encoded = call_method(text, K.encode, encoding);
    if (encoded) {
        return encoded;
    }
    PyObject* codec_error = nullptr;
    if (PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
        codec_error = PyExc_UnicodeEncodeError;
    } else if (PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
        codec_error = PyExc_UnicodeDecodeError;
    } else {
        return encoded;
    }
    PendingError caught = PendingError::fetch_normalized();
    Ref redacted = redacted_codec_error(codec_error, caught.value());
    if (!redacted) {
        // The failure to rebuild it is what is reported; the original goes.
        return redacted;
    }
    caught.restore_as(borrow(codec_error), std::move(redacted));
    return Ref();
}

}  // namespace zt
