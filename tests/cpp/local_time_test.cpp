// The zone data's own reading of an instant (what a 32-bit receiver takes from 2038 on)
// against this machine's 64-bit C library, in the zones of a table and in every zone
// file installed, from 2038 to 2999 and around every daylight-saving change.
#include "runtime/local_time.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

const char* const kZoneDir = "/usr/share/zoneinfo";

// Under TZ=zone for the test's lifetime, as set before.
class Zone {
public:
    explicit Zone(const std::string& zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }
    ~Zone() {
        had_ ? setenv("TZ", old_.c_str(), 1) : unsetenv("TZ");
        tzset();
    }

private:
    bool had_;
    std::string old_;
};

std::string text(const zt::LocalTime& t) {
    char out[64];
    std::snprintf(out, sizeof out, "%04lld-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return out;
}

std::string libc_text(long long instant) {
    const time_t t = static_cast<time_t>(instant);
    struct tm local;
    if (localtime_r(&t, &local) == nullptr) {
        return "(no local time)";
    }
    zt::LocalTime l{local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                    local.tm_sec};
    return text(l);
}

std::string own_text(long long instant) {
    zt::LocalTime l{};
    zt::zone_local_time(instant, l);
    return text(l);
}

constexpr long long kFirst2038 = 2145916800LL - 3 * 366 * 86400LL;  // late 2037, before time_t's end
constexpr long long k2038End = 2147483647LL;                           // 2038-01-19T03:14:07Z
constexpr long long kLast = 32503680000LL - 1;                         // 2999-12-31T23:59:59Z

// The instants where the offset changes between `from` and `to`, found by daily steps
// of the C library's reading and bisection to the second.
std::vector<long long> changes(long long from, long long to) {
    std::vector<long long> found;
    auto offset = [](long long at) {
        const time_t t = static_cast<time_t>(at);
        struct tm local;
        localtime_r(&t, &local);
        return local.tm_gmtoff;
    };
    long long previous = from;
    long previous_offset = offset(from);
    for (long long at = from + 86400; at <= to; at += 86400) {
        const long now = offset(at);
        if (now != previous_offset) {
            long long lo = previous, hi = at;  // offset(lo) old, offset(hi) new
            while (hi - lo > 1) {
                const long long mid = lo + (hi - lo) / 2;
                (offset(mid) == previous_offset ? lo : hi) = mid;
            }
            found.push_back(hi);
            previous_offset = now;
        }
        previous = at;
    }
    return found;
}

// Every `step` seconds over the whole range, each change's second and those around it,
// and time_t's end: the first difference is reported.
void expect_same(const std::string& zone, long long step, bool around_changes) {
    Zone in(zone);
    std::vector<long long> instants = {k2038End, k2038End + 1, kLast};
    for (long long at = kFirst2038; at <= kLast; at += step) {
        instants.push_back(at);
    }
    if (around_changes) {
        for (long long at : changes(kFirst2038, kFirst2038 + 40LL * 366 * 86400)) {
            for (long long d : {-3601LL, -1LL, 0LL, 1LL, 3599LL}) {
                instants.push_back(at + d);
            }
        }
        // The 28 years that the Gregorian calendar repeats on, 2100 (no leap year) among them.
        for (long long at : changes(4102444800LL - 14LL * 366 * 86400, 4102444800LL + 14LL * 366 * 86400)) {
            instants.push_back(at - 1);
            instants.push_back(at);
        }
    }
    for (long long at : instants) {
        const std::string expected = libc_text(at);
        const std::string own = own_text(at);
        if (own != expected) {
            ADD_FAILURE() << "TZ=" << zone << " at " << at << ": " << own << ", the C library " << expected;
            return;
        }
    }
}

bool have_zone_files() {
    struct stat st;
    return stat((std::string(kZoneDir) + "/Europe/Berlin").c_str(), &st) == 0;
}

TEST(LocalTime, TheZonesOfTheTableAndRulesOfEveryKind) {
    // POSIX TZ texts: each kind of date, times past 24 hours and negative, the southern
    // hemisphere's order, half hours, a zone with no daylight saving, and none at all.
    const char* const rules[] = {
        "UTC0",
        "XXX-1",
        "EST5EDT,M3.2.0,M11.1.0",
        "EST5EDT",  // no dates: the United States' rules
        "AEST-10AEDT,M10.1.0,M4.1.0/3",
        "<+0330>-3:30",
        "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",
        "AAA3BBB,J60/25,300/-1:30",
        "NZST-12NZDT-13:45,M9.5.0/2:45,M4.1.0/3:45",
        "IST-1GMT0,M10.5.0,M3.5.0/1",  // daylight saving "negative": winter is the DST
        "EST5EDT4,0/0,J365/25",        // daylight saving all year
        "",
        "no zone at all",
    };
    for (const char* rule : rules) {
        expect_same(rule, 9 * 86400 + 3607, true);
    }
    if (!have_zone_files()) {
        GTEST_SKIP() << "no zone files in " << kZoneDir;
    }
    const char* const zones[] = {"UTC",           "Europe/Berlin",    "America/New_York", "Australia/Sydney",
                                 "Asia/Tehran",   "Africa/Casablanca", "Europe/Dublin",   "Pacific/Chatham",
                                 "America/Santiago", "Asia/Kolkata",   ":Europe/Berlin",  "right/UTC"};
    for (const char* zone : zones) {
        expect_same(zone, 23 * 86400 + 1237, true);
    }
}

// The zone files found under the zone directory, relative to it.
void zone_files(const std::string& dir, const std::string& prefix, std::vector<std::string>& out) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return;
    }
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name[0] == '.' || name == "posix" || name == "right" || name == "Etc" || name.find('.') != std::string::npos) {
            continue;
        }
        const std::string path = dir + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            zone_files(path, prefix + name + "/", out);
        } else if (name[0] >= 'A' && name[0] <= 'Z') {
            out.push_back(prefix + name);
        }
    }
    closedir(d);
}

TEST(LocalTime, EveryInstalledZone) {
    if (!have_zone_files()) {
        GTEST_SKIP() << "no zone files in " << kZoneDir;
    }
    std::vector<std::string> zones;
    zone_files(kZoneDir, "", zones);
    ASSERT_GT(zones.size(), 100u);
    for (const std::string& zone : zones) {
        expect_same(zone, 401 * 86400 + 4001, false);
    }
}

}  // namespace
