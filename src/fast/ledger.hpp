// The shortcuts of this floor by name, for the ledger (README.md, bench/ledger.py): a
// build given -DZT_FAST_OFF=<name> takes the general path wherever it would take that
// shortcut and is otherwise the same; -DZT_FAST_OFF=all takes it everywhere (the general
// path alone); every other build has them all.
#pragma once

namespace zt {
namespace fast {

enum class Shortcut {
    none,
    all,             // every shortcut off: the general path alone
    set_attr,        // attr.hpp: o.name = value into the instance dict
    attr,            // attr.hpp: o.name through a Python-level __getattr__
    dict,            // dict.hpp: d.get(key) and d[key] of an exact dict
    dict_walk,       // dict.cpp: a str key compared in place with unicode keys
    str,             // unicode.hpp: str(u) of an ASCII unicode
    equals,          // unicode.hpp: u == s compared in place
    encode_ascii,    // unicode.hpp: u.encode("ascii")
    format,          // format.hpp: str.format of {0}..{9} templates
    format_fields,   // format.hpp: a template's fields found once per call
    percent,         // format.hpp: fmt % (str, ...) of %s directives
    percent_reused,  // format.hpp: the same % text handed back within a call
    url_digest,      // picture.cpp: the md5 of a URL computed here
    picture_step,    // picture.cpp: a tile's own getPicPath run without its bound method
    stamp,           // stamp.cpp: utc2local of a plain stamp
    new_instance,    // attr.cpp: RailTile(record) without the type's call
    append,          // attr.hpp: an exact list's append without the method call
    read_back,       // attr.cpp: a field read back from the instance dict, or not read by an object nobody holds
};

#ifndef ZT_FAST_OFF
#define ZT_FAST_OFF none
#endif

// Whether shortcut `s` is built in.
constexpr bool on(Shortcut s) {
    return Shortcut::ZT_FAST_OFF != Shortcut::all && s != Shortcut::ZT_FAST_OFF;
}

}  // namespace fast
}  // namespace zt
