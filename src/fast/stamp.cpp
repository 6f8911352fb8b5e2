// The fast path of utc2local.
//
// The general path parses with time.strptime, builds the UTC date-time, takes its
// seconds since the epoch by date arithmetic and reads that instant on the local
// clock with datetime.fromtimestamp. Here the same steps run in C: the stamp's
// fields checked and turned into seconds, the time-zone settings taken up afresh
// once per call into the module (fromtimestamp's localtime() does it at every
// conversion), localtime_r, and second 60 clamped to 59 as datetime does. Anything unusual declines, so the general path
// gives its own result or error.
#include "fast/stamp.hpp"

#include <datetime.h>

#include <ctime>

#include "fast/call_readings.hpp"
#include "fast/dict.hpp"
#include "fast/ledger.hpp"
#include "fast/pin.hpp"
#include "runtime/constants.hpp"

namespace zt {
namespace fast {

namespace {

Pin g_strptime;
Pin g_datetime_type;
Pin g_utc2local;
bool g_have_datetime_api = false;

// What `time.strptime` looks up at each call, and what the function it calls looks up
// in turn: the module `_strptime` among the interpreter's modules (the import it
// makes) and its `_strptime_time`; that function's `_strptime` (the parser); and the
// parser's `time` with its `struct_time`, of which the result is made. The module is
// imported by time.strptime's first call, not at initialisation, so these are taken
// the first time a conversion finds it imported, and only when it is the standard one:
// a plain module whose two functions are Python functions of that module (their
// globals are its dict) under their own names, its `time` the module `time.strptime`
// belongs to. Until then, and for good once it was found otherwise, every conversion
// takes the general path. (The parser's own tables, its regular expressions by
// locale, are not pinned: for the one all-digit format they decide nothing.)
class ParserPin {
public:
    bool holds() {
        if (state_ != State::Taken) {
            if (state_ == State::Refused || !take()) {
                return false;
            }
        }
        PyObject* modules = PyImport_GetModuleDict();
        PyObject* names = PyModule_GetDict(module_);
        return slots_[0].maps(modules, K._strptime, module_) && slots_[1].maps(names, K._strptime_time, outer_) &&
               slots_[2].maps(names, K._strptime, parser_) && slots_[3].maps(names, K.time, time_) &&
               slots_[4].maps(PyModule_GetDict(time_), K.struct_time, struct_time_);
    }

private:
    enum class State { NotYet, Taken, Refused };

    // A Python function of the module's dict `names`, named `name`: the entry itself.
    static PyObject* own_function(PyObject* names, PyObject* name) {
        PyDictEntry* entry = str_keys_entry(names, name);
        PyObject* f = entry != nullptr ? entry->me_value : nullptr;
        if (f == nullptr || !PyFunction_Check(f) || PyFunction_GET_GLOBALS(f) != names) {
            return nullptr;
        }
        PyObject* code_name = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(f))->co_name;
        return PyString_Check(code_name) && _PyString_Eq(code_name, name) ? f : nullptr;
    }

    static PyObject* entry_value(PyObject* dict, PyObject* name) {
        PyDictEntry* entry = str_keys_entry(dict, name);
        return entry != nullptr ? entry->me_value : nullptr;
    }

    // False while `_strptime` is not imported yet; refuses for good a module that is
    // not the standard one. Runs no code.
    bool take() {
        PyObject* module = entry_value(PyImport_GetModuleDict(), K._strptime);
        if (module == nullptr) {
            return false;
        }
        state_ = State::Refused;
        PyObject* time = g_strptime.module();
        if (!PyModule_CheckExact(module) || time == nullptr) {
            return false;
        }
        PyObject* names = PyModule_GetDict(module);
        PyObject* outer = own_function(names, K._strptime_time);
        PyObject* parser = own_function(names, K._strptime);
        PyObject* struct_time = entry_value(PyModule_GetDict(time), K.struct_time);
        if (outer == nullptr || parser == nullptr || entry_value(names, K.time) != time || struct_time == nullptr ||
            !PyType_Check(struct_time)) {
            return false;
        }
        // Kept for the process's lifetime, as the other pins are.
        PyObject* taken[] = {module, outer, parser, time, struct_time};
        for (PyObject* o : taken) {
            Py_INCREF(o);
        }
        module_ = module;
        outer_ = outer;
        parser_ = parser;
        time_ = time;
        struct_time_ = struct_time;
        state_ = State::Taken;
        return true;
    }

    State state_ = State::NotYet;
    PyObject* module_ = nullptr;
    PyObject* outer_ = nullptr;
    PyObject* parser_ = nullptr;
    PyObject* time_ = nullptr;
    PyObject* struct_time_ = nullptr;
    DictSlot slots_[5];
};

ParserPin g_parser;

// `time.strptime`'s pin holds only while `time` is still the module it was read from.
bool names_unchanged() {
    return g_have_datetime_api && g_strptime.holds() && g_datetime_type.holds() && g_parser.holds();
}

// ---- civil dates in whole days and seconds ------------------------------------

bool leap(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(long year, int month) {
    constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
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

// ---- the stamp ---------------------------------------------------------------

struct Stamp {
    int year, month, day, hour, minute, second;
};

bool two_digits(const char* p, int& value) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') {
        return false;
    }
    value = (p[0] - '0') * 10 + (p[1] - '0');
    return true;
}

// Exactly dddd-dd-ddTdd:dd:ddZ with a date that exists and a time of day within
// 00:00:00 to 23:59:59; anything else (a leap second, lower-case letters, other
// lengths) is left to the general path.
bool parse_stamp(const char* s, Py_ssize_t size, Stamp& out) {
    if (size != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != 'Z') {
        return false;
    }
    int century, year_in_century;
    if (!two_digits(s, century) || !two_digits(s + 2, year_in_century) || !two_digits(s + 5, out.month) ||
        !two_digits(s + 8, out.day) || !two_digits(s + 11, out.hour) || !two_digits(s + 14, out.minute) ||
        !two_digits(s + 17, out.second)) {
        return false;
    }
    out.year = century * 100 + year_in_century;
    return out.month >= 1 && out.month <= 12 && out.day >= 1 && out.day <= days_in_month(out.year, out.month) &&
           out.hour <= 23 && out.minute <= 59 && out.second <= 59;
}

PyObject* convert(const Stamp& utc) {
    const time_t instant = static_cast<time_t>(days_from_civil(utc.year, utc.month, utc.day) * 86400 +
                                               utc.hour * 3600LL + utc.minute * 60LL + utc.second);
    // fromtimestamp reads the local clock with localtime(), which takes up the
    // time-zone settings afresh each time. Here the call's first conversion does
    // that with tzset(), and every later one of the same call reads the clock with
    // what that reading left (call_readings.hpp); localtime_r never checks the
    // zone itself and needs no shared buffer.
    if (!zone_taken_by_call()) {
        tzset();
    }
    struct tm local;
    if (localtime_r(&instant, &local) == nullptr) {
        return nullptr;
    }
    const long long year = local.tm_year + 1900LL;
    if (year < 1 || year > 9999) {
        return nullptr;
    }
    return PyDateTimeAPI->DateTime_FromDateAndTime(static_cast<int>(year), local.tm_mon + 1, local.tm_mday,
                                                   local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                                                   0, Py_None, PyDateTimeAPI->DateTimeType);
}

}  // namespace

void pin_stamp() {
    g_strptime.take(K.time, K.strptime);
    g_datetime_type.take(K.datetime, K.datetime);
    g_utc2local.take(K.utc2local);
    // The date-time type made here must be the one the namespace's datetime offers.
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) {
        PyErr_Clear();
    }
    g_have_datetime_api = PyDateTimeAPI != nullptr &&
                          g_datetime_type.value() == reinterpret_cast<PyObject*>(PyDateTimeAPI->DateTimeType);
}

Maybe utc2local(PyObject* date_string) {
    if (!on(Shortcut::stamp) || !PyString_CheckExact(date_string)) {
        return Maybe::declined();
    }
    const char* s = PyString_AS_STRING(date_string);
    const Py_ssize_t size = PyString_GET_SIZE(date_string);
    if (size == 0 || s[0] != '2') {
        return none();  // str.startswith("2") is false: no time
    }
    Stamp stamp;
    if (!parse_stamp(s, size, stamp) || !names_unchanged()) {
        return Maybe::declined();
    }
    Ref local = steal(convert(stamp));
    if (!local) {
        PyErr_Clear();  // the general path meets the same trouble and reports it
        return Maybe::declined();
    }
    return local;
}

Maybe call_utc2local(Obj f, PyObject* date_string) {
    if (!f || f.get() != g_utc2local.value()) {
        return Maybe::declined();
    }
    return utc2local(date_string);
}

}  // namespace fast
}  // namespace zt
