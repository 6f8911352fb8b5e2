#include "runtime/local_time.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

namespace zt {

namespace {

constexpr long long kDay = 86400;

bool is_leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(long long y, int m) {
    constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
long long days_from_civil(long long y, int m, int d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

void civil_from_days(long long z, long long& y, int& m, int& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

long long floor_div(long long a, long long b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

void break_down(long long local_seconds, int leap_second, LocalTime& out) {
    const long long days = floor_div(local_seconds, kDay);
    const long long rest = local_seconds - days * kDay;
    civil_from_days(days, out.year, out.month, out.day);
    out.hour = static_cast<int>(rest / 3600);
    out.minute = static_cast<int>(rest / 60 % 60);
    out.second = static_cast<int>(rest % 60) + leap_second;
}

// ---- the POSIX TZ text: "std offset [dst [offset] [,start[/time],end[/time]]]" ----

// One end of daylight-saving time: Jn (day n of 1-365, February 29 never counted),
// n (day n of 0-365, counted) or Mm.w.d (weekday d of week w, 5 the last, of month m),
// at `seconds` of local time of the day (negative, or past 24 hours, allowed).
struct Change {
    char kind = 'M';
    int month = 0, week = 0, day = 0;
    long seconds = 7200;
};

struct Rule {
    long std_offset = 0;  // seconds east of UTC
    bool has_dst = false;
    long dst_offset = 0;
    Change start, end;
};

bool number(const char*& p, long lo, long hi, long& value) {
    if (*p < '0' || *p > '9') {
        return false;
    }
    value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p++ - '0');
        if (value > hi) {
            return false;
        }
    }
    return value >= lo;
}

// [+-]hh[:mm[:ss]] as seconds; hours up to `max_hours`.
bool clock_time(const char*& p, long max_hours, long& seconds) {
    long sign = 1;
    if (*p == '+' || *p == '-') {
        sign = *p++ == '-' ? -1 : 1;
    }
    long h, m = 0, s = 0;
    if (!number(p, 0, max_hours, h)) {
        return false;
    }
    if (*p == ':') {
        ++p;
        if (!number(p, 0, 59, m)) {
            return false;
        }
        if (*p == ':') {
            ++p;
            if (!number(p, 0, 59, s)) {
                return false;
            }
        }
    }
    seconds = sign * (h * 3600 + m * 60 + s);
    return true;
}

// An abbreviation: three or more letters, or <...> of letters, digits, '+' and '-'.
bool zone_name(const char*& p) {
    const char* begin = p;
    if (*p == '<') {
        ++p;
        while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '+' ||
               *p == '-') {
            ++p;
        }
        if (*p != '>' || p - begin < 4) {
            return false;
        }
        ++p;
        return true;
    }
    while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) {
        ++p;
    }
    return p - begin >= 3;
}

bool change(const char*& p, Change& c) {
    long a, b, d;
    if (*p == 'J') {
        ++p;
        if (!number(p, 1, 365, a)) {
            return false;
        }
        c.kind = 'J';
        c.day = static_cast<int>(a);
    } else if (*p == 'M') {
        ++p;
        if (!number(p, 1, 12, a) || *p++ != '.' || !number(p, 1, 5, b) || *p++ != '.' || !number(p, 0, 6, d)) {
            return false;
        }
        c.kind = 'M';
        c.month = static_cast<int>(a);
        c.week = static_cast<int>(b);
        c.day = static_cast<int>(d);
    } else {
        if (!number(p, 0, 365, a)) {
            return false;
        }
        c.kind = 'D';
        c.day = static_cast<int>(a);
    }
    c.seconds = 7200;
    if (*p == '/') {
        ++p;
        return clock_time(p, 167, c.seconds);
    }
    return true;
}

// The whole text, or false (then the rule is UTC's).
bool parse_rule(const char* p, Rule& rule) {
    rule = Rule();
    long offset;
    if (!zone_name(p) || !clock_time(p, 24, offset)) {
        return false;
    }
    rule.std_offset = -offset;
    if (*p == '\0') {
        return true;
    }
    if (!zone_name(p)) {
        return false;
    }
    rule.has_dst = true;
    rule.dst_offset = rule.std_offset + 3600;
    if (*p != ',' && *p != '\0') {
        if (!clock_time(p, 24, offset)) {
            return false;
        }
        rule.dst_offset = -offset;
    }
    if (*p == '\0') {
        // No dates: the United States' rules since 2007, as the C library assumes.
        const char* us = ",M3.2.0,M11.1.0";
        p = us;
    }
    return *p++ == ',' && change(p, rule.start) && *p++ == ',' && change(p, rule.end) && *p == '\0';
}

// The instant (UTC) of change `c` in `year`, its time read at `offset` east of UTC.
long long change_instant(const Change& c, long long year, long offset) {
    long long day;
    if (c.kind == 'J') {
        day = days_from_civil(year, 1, 1) + c.day - 1 + (c.day >= 60 && is_leap(year));
    } else if (c.kind == 'D') {
        day = days_from_civil(year, 1, 1) + c.day;
    } else {
        const long long first = days_from_civil(year, c.month, 1);
        const int weekday_of_first = static_cast<int>(((first + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
        int d = (c.day - weekday_of_first + 7) % 7;
        for (int w = 1; w < c.week && d + 7 < days_in_month(year, c.month); ++w) {
            d += 7;
        }
        day = first + d;
    }
    return day * kDay + c.seconds - offset;
}

// The offset east of UTC at `instant`: daylight-saving time between the two changes
// of the instant's UTC year (across the year's end where the end comes first).
long rule_offset(const Rule& rule, long long instant) {
    if (!rule.has_dst) {
        return rule.std_offset;
    }
    long long year;
    int month, day;
    civil_from_days(floor_div(instant, kDay), year, month, day);
    const long long start = change_instant(rule.start, year, rule.std_offset);
    const long long end = change_instant(rule.end, year, rule.dst_offset);
    const bool dst = start > end ? (instant < end || instant >= start) : (instant >= start && instant < end);
    return dst ? rule.dst_offset : rule.std_offset;
}

// ---- the zone file (TZif) ----

class File {
public:
    explicit File(const char* path) {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        size_t capacity = 0;
        for (;;) {
            if (size_ == capacity) {
                capacity = capacity ? capacity * 2 : 8192;
                if (capacity > kLimit) {
                    break;
                }
                auto* grown = static_cast<unsigned char*>(std::realloc(data_, capacity + 1));
                if (grown == nullptr) {
                    break;
                }
                data_ = grown;
            }
            const ssize_t n = read(fd, data_ + size_, capacity - size_);
            if (n < 0) {
                size_ = 0;
                break;
            }
            if (n == 0) {
                ok_ = true;
                data_[size_] = '\0';  // the footer is read as text
                break;
            }
            size_ += static_cast<size_t>(n);
        }
        close(fd);
    }
    ~File() { std::free(data_); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool ok() const { return ok_; }
    const unsigned char* data() const { return data_; }
    size_t size() const { return size_; }

private:
    static constexpr size_t kLimit = 1 << 20;  // zone files are a few KiB
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
    bool ok_ = false;
};

uint32_t be32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

long long be_signed(const unsigned char* p, int width) {
    if (width == 4) {
        return static_cast<int32_t>(be32(p));
    }
    return static_cast<long long>(static_cast<int64_t>((uint64_t(be32(p)) << 32) | be32(p + 4)));
}

enum class Read { Done, NotTzif };

// The zone file's reading of `instant`: its transitions, then its footer's rule.
Read tzif_local(const File& file, long long instant, LocalTime& out) {
    const unsigned char* p = file.data();
    const unsigned char* const end = p + file.size();
    if (file.size() < 44 || std::memcmp(p, "TZif", 4) != 0) {
        return Read::NotTzif;
    }
    const bool version2 = p[4] >= '2';
    int width = 4;
    for (int pass = 0;; ++pass) {
        if (end - p < 44 || std::memcmp(p, "TZif", 4) != 0) {
            return Read::NotTzif;
        }
        const unsigned long isut = be32(p + 20), isstd = be32(p + 24), leaps = be32(p + 28), times = be32(p + 32),
                            types = be32(p + 36), chars = be32(p + 40);
        const unsigned long long body = times * (width + 1ULL) + types * 6ULL + chars + leaps * (width + 4ULL) +
                                        isstd + isut;
        p += 44;
        if (types == 0 || static_cast<unsigned long long>(end - p) < body) {
            return Read::NotTzif;
        }
        if (version2 && pass == 0) {
            p += body;  // the 32-bit data, then the same again with 64-bit times
            width = 8;
            continue;
        }
        const unsigned char* transition = p;
        const unsigned char* index = transition + times * width;
        const unsigned char* type = index + times;
        const unsigned char* leap = type + types * 6 + chars;
        const unsigned char* footer = leap + leaps * (width + 4) + isstd + isut;

        long offset;
        bool counted = false;
        const bool past_last = times == 0 || instant >= be_signed(transition + (times - 1) * width, width);
        Rule rule;
        // The footer: "\n" the rule "\n" (an empty rule: none).
        const auto* stop = version2 && end - footer > 2 && *footer == '\n'
                               ? static_cast<const unsigned char*>(std::memchr(footer + 1, '\n', end - footer - 1))
                               : nullptr;
        if (past_last && stop != nullptr && stop > footer + 1) {
            char text[256];
            const size_t n = static_cast<size_t>(stop - footer - 1);
            if (n >= sizeof text) {
                return Read::NotTzif;
            }
            std::memcpy(text, footer + 1, n);
            text[n] = '\0';
            if (!parse_rule(text, rule)) {
                rule = Rule();
            }
            offset = rule_offset(rule, instant);
            counted = true;
        }
        if (!counted) {
            // The last transition at or before the instant (none: the first type).
            unsigned long chosen = 0;
            if (times > 0 && instant >= be_signed(transition, width)) {
                unsigned long lo = 0, hi = times;  // transition[lo] <= instant < transition[hi]
                while (hi - lo > 1) {
                    const unsigned long mid = lo + (hi - lo) / 2;
                    (instant >= be_signed(transition + mid * width, width) ? lo : hi) = mid;
                }
                chosen = index[lo];
            }
            if (chosen >= types) {
                return Read::NotTzif;
            }
            offset = static_cast<long>(static_cast<int32_t>(be32(type + chosen * 6)));
        }
        // Leap seconds, in the zones that count them: the correction in force, and second
        // 60 on an inserted one.
        long long correction = 0;
        int leap_second = 0;
        for (unsigned long i = leaps; i-- > 0;) {
            const unsigned char* record = leap + i * (width + 4);
            if (instant >= be_signed(record, width)) {
                correction = static_cast<int32_t>(be32(record + width));
                const long long before = i > 0 ? static_cast<int32_t>(be32(record - 4)) : 0;
                leap_second = instant == be_signed(record, width) && correction > before;
                break;
            }
        }
        break_down(instant + offset - correction, leap_second, out);
        return Read::Done;
    }
}

}  // namespace

void zone_local_time(long long instant, LocalTime& out) {
    const char* tz = std::getenv("TZ");
    if (tz == nullptr) {
        tz = "/etc/localtime";
    }
    if (*tz == ':') {
        ++tz;
    }
    Rule rule;
    if (*tz != '\0') {
        char path[4096];
        const char* dir = std::getenv("TZDIR");
        if (dir == nullptr || *dir == '\0') {
            dir = "/usr/share/zoneinfo";
        }
        const int n = *tz == '/' ? std::snprintf(path, sizeof path, "%s", tz)
                                 : std::snprintf(path, sizeof path, "%s/%s", dir, tz);
        if (n > 0 && static_cast<size_t>(n) < sizeof path) {
            File file(path);
            if (file.ok() && tzif_local(file, instant, out) == Read::Done) {
                return;
            }
        }
        if (!parse_rule(tz, rule)) {
            rule = Rule();
        }
    }
    break_down(instant + rule_offset(rule, instant), 0, out);
}

[[gnu::hot]] bool local_time(long long instant, LocalTime& out) {
    if constexpr (sizeof(time_t) < sizeof(long long)) {
        if (instant < std::numeric_limits<time_t>::min() || instant > std::numeric_limits<time_t>::max()) {
            zone_local_time(instant, out);
            return true;
        }
    }
    const time_t t = static_cast<time_t>(instant);
    struct tm local;
    if (localtime_r(&t, &local) == nullptr) {
        return false;
    }
    out.year = local.tm_year + 1900LL;
    out.month = local.tm_mon + 1;
    out.day = local.tm_mday;
    out.hour = local.tm_hour;
    out.minute = local.tm_min;
    out.second = local.tm_sec;
    return true;
}

}  // namespace zt
