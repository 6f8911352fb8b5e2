// The steps of the general path (time.strptime, the UTC date-time's seconds since the
// epoch, datetime.fromtimestamp) in C: the fields checked and turned into seconds,
// localtime_r (past a 32-bit time_t's end, the zone's data: runtime/local_time.hpp),
// and second 60 clamped to 59 as datetime does.
#include "fast/stamp.hpp"

#include <datetime.h>

#include <cstring>
#include <ctime>

#include "fast/call_readings.hpp"
#include "fast/dict.hpp"
#include "fast/hooks.hpp"
#include "fast/ledger.hpp"
#include "fast/pin.hpp"
#include "runtime/constants.hpp"
#include "runtime/local_time.hpp"

namespace zt {
namespace fast {

namespace {

Pin g_strptime;
Pin g_datetime_type;
Pin g_utc2local;
bool g_have_datetime_api = false;

// The deallocation of the interpreter's struct sequences (the type of sys.float_info's),
// found at initialisation.
destructor g_struct_sequence_dealloc = nullptr;

// The time module's own struct_time: a struct sequence of the interpreter's (a static
// type, which no Python code makes), under its own name.
[[gnu::cold]] bool is_own_struct_time(PyObject* t) {
    if (t == nullptr || Py_TYPE(t) != &PyType_Type) {
        return false;
    }
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(t);
    return (type->tp_flags & Py_TPFLAGS_HEAPTYPE) == 0 && g_struct_sequence_dealloc != nullptr &&
           type->tp_dealloc == g_struct_sequence_dealloc && std::strcmp(type->tp_name, "time.struct_time") == 0;
}

// The time module's own strptime: a built-in function named and called as that one is,
// whose code lies in the loaded object that holds the time module's own struct_time (the
// interpreter, or the time module's shared object), where no other function has its name.
[[gnu::cold]] bool is_own_strptime(PyObject* time, PyObject* strptime) {
    PyObject* struct_time = PyModule_CheckExact(time) ? str_keys_value(PyModule_GetDict(time), K.struct_time) : nullptr;
    return is_own_struct_time(struct_time) && builtin_function_named(strptime, "strptime", METH_VARARGS) &&
           same_loaded_object(reinterpret_cast<const void*>(PyCFunction_GET_FUNCTION(strptime)), struct_time);
}

// The type that the datetime C API makes its date-times of.
[[gnu::cold]] bool is_api_datetime_type(PyObject*, PyObject* type) {
    return PyDateTimeAPI != nullptr && type == reinterpret_cast<PyObject*>(PyDateTimeAPI->DateTimeType);
}

// What `time.strptime` looks up at each call, and what the function it calls looks up
// in turn: `_strptime` among the modules, its `_strptime_time` and `_strptime` (the
// parser), and the parser's `time` with its `struct_time`. Taken the first time a
// conversion finds `_strptime` imported, if it is the standard one (a plain module whose
// two functions are its own under their own names, its `time` that of time.strptime,
// whose struct_time is its own), else refused for good. The parser's tables by locale
// decide nothing for the one format.
class ParserPin {
public:
    bool holds() {
        if (state_ != State::Taken && (state_ == State::Refused || !take())) {
            return false;
        }
        return slots_[0].maps(PyImport_GetModuleDict(), K._strptime, module_.get()) &&
               slots_[1].maps(names_, K._strptime_time, outer_.get()) &&
               slots_[2].maps(names_, K._strptime, parser_.get()) && slots_[3].maps(names_, K.time, time_.get()) &&
               slots_[4].maps(time_names_, K.struct_time, struct_time_.get());
    }

private:
    enum class State { NotYet, Taken, Refused };

    // A Python function of the module's dict `names`, named `name`.
    static PyObject* own_function(PyObject* names, PyObject* name) {
        PyObject* f = str_keys_value(names, name);
        if (f == nullptr || !PyFunction_Check(f) || PyFunction_GET_GLOBALS(f) != names) {
            return nullptr;
        }
        PyObject* code_name = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(f))->co_name;
        return PyString_Check(code_name) && _PyString_Eq(code_name, name) ? f : nullptr;
    }

    // False while `_strptime` is not imported yet, or not (yet) the standard one: an
    // import that failed can leave a part of it among the modules, and a good one can
    // come back, so only a `time` without its pin refuses for good. Runs no code.
    bool take() {
        PyObject* module = str_keys_value(PyImport_GetModuleDict(), K._strptime);
        if (module == nullptr) {
            return false;
        }
        PyObject* time = g_strptime.module();
        if (time == nullptr) {
            state_ = State::Refused;
            return false;
        }
        if (!PyModule_CheckExact(module)) {
            return false;
        }
        PyObject* names = PyModule_GetDict(module);
        PyObject* outer = own_function(names, K._strptime_time);
        PyObject* parser = own_function(names, K._strptime);
        PyObject* struct_time = str_keys_value(PyModule_GetDict(time), K.struct_time);
        if (outer == nullptr || parser == nullptr || str_keys_value(names, K.time) != time ||
            !is_own_struct_time(struct_time)) {
            return false;
        }
        module_.keep(module);
        outer_.keep(outer);
        parser_.keep(parser);
        time_.keep(time);
        struct_time_.keep(struct_time);
        names_ = names;  // a module keeps its dict for its lifetime
        time_names_ = PyModule_GetDict(time);
        state_ = State::Taken;
        return true;
    }

    State state_ = State::NotYet;
    Immortal module_;
    Immortal outer_;
    Immortal parser_;
    Immortal time_;
    Immortal struct_time_;
    PyObject* names_ = nullptr;       // the dict of module_
    PyObject* time_names_ = nullptr;  // the dict of time_
    DictSlot slots_[5];
};

ParserPin g_parser;

// A function of its own: written into utc2local's condition it cost a conversion 1.5%.
// Under a trace or profile hook the parser's frames are for the hook to see.
bool names_unchanged_and_unhooked() {
    return g_have_datetime_api && g_strptime.holds() && g_datetime_type.holds() && g_parser.holds() && !hooks_set();
}

int days_in_month(long year, int month) {
    constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool february_of_leap = month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0);
    return february_of_leap ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long days_from_civil(long long y, int m, int d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool two_digits(const char* p, int& value) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') {
        return false;
    }
    value = (p[0] - '0') * 10 + (p[1] - '0');
    return true;
}

// The seconds since the epoch of exactly dddd-dd-ddTdd:dd:ddZ with a date that exists
// and a time of day within 00:00:00 to 23:59:59; anything else (a leap second,
// lower-case letters, other lengths) is left to the general path.
bool parse_stamp(const char* s, Py_ssize_t size, long long& instant) {
    int century, year, month, day, hour, minute, second;
    if (size != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != 'Z' ||
        !two_digits(s, century) || !two_digits(s + 2, year) || !two_digits(s + 5, month) ||
        !two_digits(s + 8, day) || !two_digits(s + 11, hour) || !two_digits(s + 14, minute) ||
        !two_digits(s + 17, second)) {
        return false;
    }
    year += century * 100;
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 59) {
        return false;
    }
    instant = days_from_civil(year, month, day) * 86400 + hour * 3600LL + minute * 60LL + second;
    return true;
}

PyObject* convert(long long instant) {
    // fromtimestamp's localtime() takes up the time-zone settings afresh each time;
    // here the call's first conversion does (call_readings.hpp), and localtime_r
    // reads the clock with what it left.
    if (!zone_taken_by_call()) {
        tzset();
    }
    LocalTime local;
    if (!local_time(instant, local) || local.year < 1 || local.year > 9999) {
        return nullptr;
    }
    return PyDateTimeAPI->DateTime_FromDateAndTime(static_cast<int>(local.year), local.month, local.day, local.hour,
                                                   local.minute, local.second > 59 ? 59 : local.second, 0, Py_None,
                                                   PyDateTimeAPI->DateTimeType);
}

}  // namespace

[[gnu::cold]] bool pin_stamp(const StampNames& names) {
    Ref float_info = steal(PyFloat_GetInfo());
    if (!float_info) {
        return false;
    }
    g_struct_sequence_dealloc = Py_TYPE(float_info.get())->tp_dealloc;
    g_strptime.take(names.time, names.strptime, is_own_strptime);
    // The date-time type made here must be the one the namespace's datetime offers: the
    // C API that module holds, read without running code (importing the API anew could
    // not tell a module without it from a failure).
    PyObject* datetime = PyDict_GetItem(module_dict(), names.datetime);
    PyObject* api = datetime != nullptr && PyModule_CheckExact(datetime)
                        ? str_keys_value(PyModule_GetDict(datetime), K.datetime_CAPI)
                        : nullptr;
    PyDateTimeAPI = api != nullptr && PyCapsule_IsValid(api, PyDateTime_CAPSULE_NAME)
                        ? static_cast<PyDateTime_CAPI*>(PyCapsule_GetPointer(api, PyDateTime_CAPSULE_NAME))
                        : nullptr;
    g_datetime_type.take(names.datetime, names.datetime_type, is_api_datetime_type);
    g_have_datetime_api = g_datetime_type.value() != nullptr;
    g_utc2local.take(names.utc2local, nullptr, module_function);
    return true;
}

[[gnu::hot]] Maybe utc2local(PyObject* date_string) {
    if (!on(Shortcut::stamp) || !PyString_CheckExact(date_string)) {
        return Maybe::declined();
    }
    const char* s = PyString_AS_STRING(date_string);
    const Py_ssize_t size = PyString_GET_SIZE(date_string);
    if (size == 0 || s[0] != '2') {
        return none();  // str.startswith("2") is false: no time
    }
    long long instant;
    if (!parse_stamp(s, size, instant) || !names_unchanged_and_unhooked()) {
        return Maybe::declined();
    }
    Ref local = steal(convert(instant));
    if (!local && !PyErr_Occurred()) {
        return Maybe::declined();  // a local time out of datetime's range: the general path reports it
    }
    return local;  // or the error (memory ran out): trying the general path instead would hide it
}

[[gnu::hot]] Maybe call_utc2local(Obj f, PyObject* date_string) {
    if (!f || f.get() != g_utc2local.value()) {
        return Maybe::declined();
    }
    return utc2local(date_string);
}

}  // namespace fast
}  // namespace zt
