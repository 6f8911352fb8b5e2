// The readings that one call into the module takes once and shares among its steps
// (runtime/module_call.hpp says what a call is), kept per thread and dropped when
// the thread's outermost call ends, on every way out:
// - the zone: the call's first local-time conversion takes the zone afresh (the C
//   library's tzset and its own check of /etc/localtime); later ones read the
//   clock with what that reading left (fast/stamp.cpp);
// - the cache folder: the first picture path of the call that a tile's own picture
//   step asks of the tile's own getPicPath reads GetTempDir(); the further ones of
//   the same call reuse that text while the readings' guards hold (fast/picture.cpp);
// - the digest of the last URL digested, which the pictures of a tile share.
// Outside any call (at initialisation) nothing is kept.
#pragma once

#include <Python.h>

namespace zt {
namespace fast {

struct CallReadings {
    bool zone_taken = false;
    // The arguments of the getPicPath run that a tile's own picture step started.
    PyObject* const* picture_step = nullptr;
    // Owned: the cache folder as first read in the call, and the namespace's
    // ZARPTMPDIR at that reading.
    PyObject* folder = nullptr;
    PyObject* folder_name = nullptr;
    // Owned: the last URL digested and its digest.
    PyObject* digest_url = nullptr;
    PyObject* digest = nullptr;
};

// This thread's readings.
CallReadings& this_call();

// Whether this thread is within a call, so that a reading may be kept.
bool in_call();

// At initialisation: the readings are dropped at the end of each outermost call.
void init_call_readings();

}  // namespace fast
}  // namespace zt
