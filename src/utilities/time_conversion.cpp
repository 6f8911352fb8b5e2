// utc2local: a UTC time stamp of the service as a naive local date-time.
#include <ctime>
#include <limits>

#include "fast/stamp.hpp"
#include "runtime/constants.hpp"
#include "runtime/local_time.hpp"
#include "runtime/namespace.hpp"
#include "runtime/ops.hpp"
#include "runtime/traceback.hpp"
#include "utilities/utilities.hpp"

namespace zt {

namespace {

// Whether the seconds since the epoch lie beyond what time_t holds (on a 32-bit C
// library, from 2038-01-19T03:14:08Z on), where fromtimestamp refuses them.
bool beyond_time_t(Obj epoch) {
    if constexpr (sizeof(time_t) < sizeof(long long)) {
        if (epoch && PyFloat_Check(epoch.get())) {
            const double seconds = PyFloat_AS_DOUBLE(epoch.get());
            return seconds > static_cast<double>(std::numeric_limits<time_t>::max()) ||
                   seconds < static_cast<double>(std::numeric_limits<time_t>::min());
        }
    }
    return false;
}

// datetime.datetime(year, month, day, hour, minute, second) of the local time that the
// zone's data gives at those seconds: what fromtimestamp gives on a 64-bit time_t.
Ref zone_datetime(Obj epoch) {
    // The whole seconds by the interpreter's own conversion: a double's conversion to a
    // 64-bit integer is a libgcc routine on 32 bits (on MIPS built for newer cores).
    Ref seconds = steal(PyNumber_Long(epoch.get()));
    if (!seconds) {
        return Ref();
    }
    const long long instant = PyLong_AsLongLong(seconds.get());
    if (instant == -1 && PyErr_Occurred()) {
        return Ref();
    }
    LocalTime local;
    zone_local_time(instant, local);
    return call(attr(global(K.datetime), K.datetime), integer(static_cast<long>(local.year)), integer(local.month),
                integer(local.day), integer(local.hour), integer(local.minute),
                integer(local.second > 59 ? 59 : local.second));
}

// Releases `r` now; false when an exception is pending afterwards. A release can raise
// (a struct_time's deallocation looks up its length, which can run out of memory): an
// exception pending before it is the one that counts and stays.
bool released(Ref& r) {
    if (PyErr_Occurred()) {
        PendingError pending = PendingError::fetch();
        r = Ref();
        pending.restore();  // and drops what the release raised
        return false;
    }
    r = Ref();
    return !PyErr_Occurred();
}

// Only a text that starts with "2" is a time stamp; anything else means "no
// time" and gives None. The stamp's instant is found by date arithmetic alone
// and then read on the local clock, so the result carries the offset in force
// at that very instant, also in the hours around a daylight-saving change
// (reading the UTC wall clock through mktime as if it were local would take the
// offset of another instant there, and can give a local time that never existed).
[[gnu::hot]] PyObject* utc2local(PyObject* date_string) {
    // A plain stamp converted without the interpreter's parser; the shortcut
    // declines everything else, which takes the steps below.
    Maybe converted = fast::utc2local(date_string);
    if (!converted.was_declined()) {
        Ref local = converted.take();
        if (!local) return fail();
        return local.release();
    }

    PyObject* TIME_FORMAT = K.time_format;
    int is_stamp = truth(call_method(date_string, K.startswith, K.digit_2));
    if (is_stamp < 0) return fail();
    if (!is_stamp) Py_RETURN_NONE;

    // datetime.datetime(*time.strptime(...)[0:6]): the callee is read before its arguments.
    Ref make_datetime = attr(global(K.datetime), K.datetime);
    if (!make_datetime) return fail();
    Ref parsed = call_method(global(K.time), K.strptime, date_string, TIME_FORMAT);
    if (!parsed) return fail();
    Ref fields = slice(parsed, 0, 6);
    // The time tuple goes once it is sliced, as it would in the algorithm's expression.
    if (!released(parsed) || !fields) return fail();
    Ref utc = call_unpacked(make_datetime, fields);
    if (!utc) return fail();

    // Seconds since the epoch: (utc - 1970-01-01 00:00:00).total_seconds().
    Ref epoch_start = call_method(attr(global(K.datetime), K.datetime), K.utcfromtimestamp, integer(0));
    if (!epoch_start) return fail();
    Ref epoch = call_method(subtract(utc, epoch_start), K.total_seconds);
    if (!epoch) return fail();

    Ref local = beyond_time_t(epoch) ? zone_datetime(epoch)
                                     : call_method(attr(global(K.datetime), K.datetime), K.fromtimestamp, epoch);
    if (!local) return fail();
    return local.release();
}

}  // namespace

bool pin_utc2local() { return fast::pin_stamp({K.time, K.strptime, K.datetime, K.datetime, K.utc2local}); }

const FunctionSpec utc2local_spec = onearg_function("utc2local", "utc2local", utc2local, &K.date_string, __LINE__);

}  // namespace zt
