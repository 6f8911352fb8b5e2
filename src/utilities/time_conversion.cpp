// utc2local: a UTC time stamp of the service as a naive local date-time.
#include "fast/stamp.hpp"
#include "runtime/constants.hpp"
#include "runtime/namespace.hpp"
#include "runtime/ops.hpp"
#include "runtime/traceback.hpp"
#include "utilities/utilities.hpp"

namespace zt {

namespace {

// Only a text that starts with "2" is a time stamp; anything else means "no
// time" and gives None. The stamp's instant is found by date arithmetic alone
// and then read on the local clock, so the result carries the offset in force
// at that very instant, also in the hours around a daylight-saving change
// (reading the UTC wall clock through mktime as if it were local would take the
// offset of another instant there, and can give a local time that never existed).
PyObject* utc2local(PyObject* date_string) {
    // A plain stamp converted without the interpreter's parser; the shortcut
    // declines everything else, which takes the steps below.
    Maybe converted = fast::utc2local(date_string);
    if (!converted.was_declined()) return converted.take().release();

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
    if (!fields) return fail();
    Ref utc = call_unpacked(make_datetime, fields);
    if (!utc) return fail();

    // Seconds since the epoch: (utc - 1970-01-01 00:00:00).total_seconds().
    Ref epoch_start = call_method(attr(global(K.datetime), K.datetime), K.utcfromtimestamp, integer(0));
    if (!epoch_start) return fail();
    Ref epoch = call_method(subtract(utc, epoch_start), K.total_seconds);
    if (!epoch) return fail();

    Ref local = call_method(attr(global(K.datetime), K.datetime), K.fromtimestamp, epoch);
    if (!local) return fail();
    return local.release();
}

}  // namespace

const FunctionSpec utc2local_spec = onearg_function("utc2local", "utc2local", utc2local, &K.date_string, __LINE__);

}  // namespace zt
