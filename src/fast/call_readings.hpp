// The readings that one call takes once and shares among its steps. A call is what
// runtime/module_call.hpp says (what runs meanwhile on its thread belongs to it; another
// thread that enters makes its own); readings are kept from the outermost CallScope of a
// thread, which RailTile(...) and RailItem(...) open (in_call), until it returns.
// Outside any (other functions, initialisation) nothing is kept.
// - the zone (a mark of the call): the first local-time conversion takes it afresh (the C
//   library's tzset and its own check of /etc/localtime); later ones read the
//   clock with what that reading left (fast/stamp.cpp);
// - the cache folder: the first picture path of the call that a tile's own picture
//   step asks of the tile's own getPicPath reads GetTempDir(); the further ones of
//   the same call reuse that text while the readings' guards hold (fast/picture.cpp);
// - the digest of the last URL digested, which the pictures of a tile share;
// - work that depends on immutable texts alone: the fields of the last str.format
//   template, the last text made by fast::percent_reused (the tiles' picture URL
//   template, the same for every tile while ZARPMAINURL is the same str).
//
// Each reading owns its objects and is replaced as a whole (`replace`): the new
// values are all in place before any old one is released, since releasing can run
// code (a str subclass's __del__) that calls the module and reads them again. The
// readings of a call that ends are released last, once nothing can find them.
//
// Soundness, by kind of fault:
// - borrowed across code: the readings outlive whatever runs within the call.
// - paired kept values: every reading is replaced whole (replace below).
// - skipped reads, pins: the readings' users say theirs (fast/picture.cpp,
//   fast/format.hpp, fast/stamp.cpp).
#pragma once

#include <Python.h>

#include <utility>

#include "runtime/ref.hpp"

namespace zt {
namespace fast {

// The fields of a str.format template, found once: between them the template is
// copied as it is.
struct TemplateFields {
    static constexpr int kMaxFields = 12;
    struct Field {
        Py_ssize_t literal_start, literal_size;  // the text before the field
        int arg;                                 // the argument that replaces it
    };
    int nargs = 0;
    int count = 0;
    Field fields[kMaxFields] = {};
    Py_ssize_t tail_start = 0, tail_size = 0;
    Py_ssize_t literal_size = 0;  // of the whole template without its fields
};

// The cache folder as first read in the call, and the namespace's ZARPTMPDIR at that
// reading.
struct FolderReading {
    Ref folder;
    Ref folder_name;
};

// The last URL digested and its digest.
struct DigestReading {
    Ref url;
    Ref digest;
};

// The last template of fast::format whose fields were found, and its fields.
struct TemplateReading {
    Ref text;
    TemplateFields fields;
};

// A text made by `%` from a format and exact str arguments, kept to be handed back.
struct KeptText {
    static constexpr int kMaxArgs = 4;
    Ref format;
    Ref args[kMaxArgs];
    int nargs = 0;
    Ref text;
};

struct CallReadings {
    FolderReading folder;
    DigestReading digest;
    TemplateReading template_fields;
    KeptText kept;
    // The tile whose own picture step is calling the module's getPicPath through its
    // bound method, until that run starts (fast/picture.cpp); compared only, never used.
    const void* picture_step_of = nullptr;
};

// Puts `fresh` in place of `reading` as a whole; the old values are released after
// that, when this returns.
template <class Reading>
void replace(Reading& reading, Reading&& fresh) {
    Reading old(std::move(reading));
    reading = std::move(fresh);
}

// A scope on the C stack. The first one open on a thread is the outermost: when it
// ends it unhooks its readings (nothing finds them any more), then releases them last;
// releasing can run code (a str subclass's __del__) whose call into the module then
// opens an outermost scope of its own. A nested scope leaves everything to it.
class CallScope {
public:
    CallScope();
    ~CallScope() { if (outermost_) end(); }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    friend CallReadings* this_call();
    friend bool zone_taken_by_call();
    void end();
    bool outermost_;
    bool zone_taken_ = false;
    CallReadings* readings_ = nullptr;  // made at the call's first use
};

// `impl` run inside a CallScope: the impl of a definition whose call keeps readings.
template <auto impl, class... A>
PyObject* in_call(A... args) {
    CallScope scope;
    return impl(args...);
}

// The readings of this thread's call; null outside any call, and when no memory is
// left for them (the call then keeps nothing).
CallReadings* this_call();

// Whether this thread's call has taken the zone already, and, when it has not, marks
// that it does now (outside any call every conversion takes it).
bool zone_taken_by_call();

}  // namespace fast
}  // namespace zt
