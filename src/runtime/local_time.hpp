// The local time of an instant under the time zone that TZ names, as the C library
// gives it with a 64-bit time_t, on every word size.
//
// A 32-bit receiver's time_t ends at 2038-01-19T03:14:07Z, and its localtime_r with it.
// Beyond, the zone's own data is read as a 64-bit C library reads it: the zone file's
// 64-bit transitions (TZif, version 2 on), and past the last of them the rule its
// footer gives for every later year (a POSIX TZ text); TZ itself when it names no file.
// Free of the interpreter, so that the unit tests compare it with the C library.
#pragma once

namespace zt {

struct LocalTime {
    long long year;
    int month;  // 1-12
    int day;    // 1-31
    int hour;
    int minute;
    int second;  // 0-60 (60 only on a leap second of a zone that counts them)
};

// The C library's localtime_r where time_t holds `instant` (seconds since the epoch),
// else zone_local_time. False when neither can read it.
bool local_time(long long instant, LocalTime& out);

// The zone data's reading of `instant`, whatever time_t holds. Reads TZ (unset:
// /etc/localtime; empty: UTC; a leading ':' skipped; a relative name under TZDIR or
// /usr/share/zoneinfo) afresh at each call. A TZ that is neither a readable zone file
// nor a POSIX TZ text means UTC, as for the C library.
void zone_local_time(long long instant, LocalTime& out);

}  // namespace zt
