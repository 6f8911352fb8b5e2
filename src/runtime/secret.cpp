#include "runtime/secret.hpp"

#include "runtime/constants.hpp"
#include "runtime/ops.hpp"

namespace zt {

namespace {

// The codec error `value` of class `type`, rebuilt without its text.
Ref redacted_codec_error(PyObject* type, Obj value) {
    Ref encoding = attr(value, K.encoding);
    if (!encoding) return encoding;
    Ref empty = slice(attr(value, K.object), 0, 0);
    if (!empty) return empty;
    Ref start = attr(value, K.start);
    if (!start) return start;
    Ref end = attr(value, K.end);
    if (!end) return end;
    Ref reason = attr(value, K.reason);
    if (!reason) return reason;
    return call(type, encoding, empty, start, end, reason);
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
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    Ref type_ref = steal(type);
    Ref value_ref = steal(value);
    Ref traceback_ref = steal(traceback);
    Ref redacted = redacted_codec_error(codec_error, value_ref);
    if (!redacted) {
        // The failure to rebuild it is what is reported; the original goes.
        return redacted;
    }
    PyErr_Restore(borrow(codec_error).release(), redacted.release(), traceback_ref.release());
    return Ref();
}

}  // namespace zt
