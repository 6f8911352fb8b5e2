// The fast paths of the picture cache names: the digest of a URL computed here
// (fast/md5.hpp) instead of through a hash object of the namespace's hashlib, and the
// cache folder and digest that the pictures of one call share (call_readings.hpp).
//
// Soundness, by kind of fault:
// - borrowed across code: none; ZARPTMPDIR is owned when read (it was borrowed across
//   the guards' look-ups, whose colliding key's __eq__ could free it).
// - paired kept values: the folder and its ZARPTMPDIR, and a URL and its digest, are
//   each replaced whole (they were set one after the other, and a __del__ run between
//   saw the new name with the old folder).
// - skipped reads: the tile's getPicPath is read before its URL, as the algorithm
//   reads it (it was read after); within a call the folder's reading (config, getValue,
//   GetTempDir's own look-ups) is shared by the tile's own picture steps, by design,
//   while ZARPTMPDIR stays the object it was made from; `hashlib.md5` and the hash
//   object's methods are C functions no class can change.
// - pins: `hashlib.md5` is stood in for only while it is the interpreter's own MD5
//   constructor, a C function that looks nothing up; GetTempDir (the module's own) and
//   config are pinned, ZARPTMPDIR compared at each use.
// - hooks: the cache folder is read by every run while a trace or profile function is
//   set (hooks.hpp); the digest runs no Python code either way.
#pragma once

#include <Python.h>

#include "runtime/function.hpp"
#include "runtime/ref.hpp"

namespace zt {
namespace fast {

// At initialisation, after the namespace is bound, by the user of the digest: remembers
// the namespace's `module` and its `member` (`hashlib`, `md5`), which url_digest stands
// in for while they are those objects and the member is the interpreter's own MD5
// constructor.
void pin_url_digest(PyObject* module, PyObject* member);

// At initialisation, after the namespace is bound, by the owner of the function that
// reads the cache folder: `function` (`GetTempDir`, one of the module's own) reads the
// host object `settings` (`config`) and makes the folder from the namespace's text
// `made_from` (`ZARPTMPDIR`). Remembers the function and the settings; a call's folder
// is shared (cache_folder) only while both are those objects and `made_from` is still
// the one the folder was made from.
void guard_cache_folder(PyObject* function, PyObject* settings, PyObject* made_from);

// fast: `hashlib.md5(url).hexdigest()` for an exact str URL while the namespace's
// `hashlib` and its `md5` are those of initialisation, the interpreter's own MD5
// constructor (which needs nothing else); within a call, the digest of the URL digested last is reused when the URL has
// the same bytes. Declines anything else; the caller then uses the hash object.
Maybe url_digest(Obj url);

// Where a run of getPicPath's steps takes its cache folder from.
enum class Folder {
    Own,     // GetTempDir() itself: the method called as it is
    Shared,  // the call's reading may serve: a run that a tile's own picture step started
};

// `function()` (the namespace's `GetTempDir`) for a run of getPicPath's steps: the
// module's decision, on every build (no shortcut's). A shared run of the function the
// folder's guards were given, while the namespace's function and settings are those of
// initialisation: the first of a call reads it and keeps the text with the
// `ZARPTMPDIR` of that reading; the further ones reuse it while `ZARPTMPDIR` is still
// that object. Every other run calls the function itself.
Ref cache_folder(Folder folder, PyObject* function);

// Where the run of the module's getPicPath on `self` that starts now takes its folder
// from: Shared when a tile's own picture step called it through the bound method (the
// general path of PictureStep), else Own. Consumes that mark.
Folder folder_of_run(PyObject* self);

// `m = self.<name>` (getPicPath) now, `m(url, typ)` later, as a tile's picture step reads
// and calls it. While the tile's getPicPath is the module's own function `own` (a function
// of the type, not shadowed in the instance), the run shares the call's folder; fast:
// no bound method is made, and the call runs `steps(url, typ, Folder::Shared)` as a
// run of that function, inside the two recursion checks of the calls it replaces. The
// general path calls the bound method, whose run folder_of_run tells to share. Anything
// else is called as it is, and reads the folder as its own code does.
class PictureStep {
public:
    using Steps = PyObject* (*)(PyObject* url, PyObject* typ, Folder folder);

    PictureStep(Obj self, PyObject* name, const FunctionSpec& own, Steps steps);
    PictureStep(const PictureStep&) = delete;
    PictureStep& operator=(const PictureStep&) = delete;

    // False with the attribute read's exception.
    explicit operator bool() const { return own_run_ || bool(method_); }

    Ref operator()(Obj url, PyObject* typ);

private:
    const FunctionSpec& own_;
    Steps steps_;
    const void* self_;
    bool own_run_ = false;
    bool own_bound_ = false;  // method_ is the own function bound to the tile
    Ref method_;              // the attribute, when it is not run as the own function
};

}  // namespace fast
}  // namespace zt
