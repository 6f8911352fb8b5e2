// RailTile: one tile of a rail, built from the service's tile record, with its
// related tiles, local times, duration, pictures and navigation mode.
//
// Every attribute is set with generic attribute setting on the tile itself and
// read back from it where the algorithm reads it, as often as it reads it and in
// Python's order (for `a[b][c] = f(...)`: the right side, then the target), so that a
// subclass that overrides attribute access sees each step in order. A shortcut skips
// only reads that nobody can see (fast::Fields: the read-backs of a tile that nobody
// else holds). The steps below are the algorithm's, and their order
// is part of what a tile does: the record's own `get`, the host's settings and a
// subclass see them in this order, and a failing step leaves what the steps before
// it set on the half-built tile.
#include "fast/attr.hpp"
#include "fast/call_readings.hpp"
#include "fast/dict.hpp"
#include "fast/format.hpp"
#include "fast/picture.hpp"
#include "fast/stamp.hpp"
#include "fast/unicode.hpp"
#include "model/model.hpp"
#include "runtime/constants.hpp"
#include "runtime/namespace.hpp"
#include "runtime/ops.hpp"
#include "runtime/stack_guard.hpp"
#include "runtime/traceback.hpp"
#include "runtime/turns.hpp"

namespace zt {

namespace {

// The record value's own `encode("ascii")`: an identifier as a byte string.
Ref ascii_text(Obj json, PyObject* key) { return fast::encode_ascii(fast::item(json, key)); }

// `str(json.get(key, fallback))`.
Ref text(Obj json, PyObject* key, Obj fallback) { return fast::str_of_get(json, key, fallback); }

// `utc2local(str(json.get(key, " ")))`: a naive local date-time, or None. The name
// is read before the argument is made, as the algorithm reads it.
Ref local_time(Obj json, PyObject* key) {
    Ref convert = global(K.utc2local);
    if (!convert) return convert;
    Ref stamp = text(json, key, K.blank);
    if (!stamp) return stamp;
    Maybe converted = fast::call_utc2local(convert, stamp.get());
    if (!converted.was_declined()) return converted.take();
    return call(convert, stamp);
}

PyObject* picture_path(PyObject* url, PyObject* typ, fast::Folder folder);

// Every attribute a tile's steps set or read on it; first those they read back after
// setting them (fast::Fields keeps those while nobody else holds the tile), in the order
// of ReadBack.
enum ReadBack { kStart, kEnd, kImage, kNav };
fast::FieldList g_tile_fields = {
    {&K.start, &K.end, &K.image, &K.nav},
    {&K.data, &K.id, &K.assetId, &K.title, &K.label, &K.type, &K.desc, &K.verify_age, &K.is_linear, &K.videos,
     &K.subvideos, &K.exp_date, &K.duration, &K.mode, &K.params},
    nullptr,
    0,
};

// The record itself, then its plain values in the order the tile's attributes are
// listed: identifiers, texts, flags, videos.
bool set_values(fast::Fields& tile, Obj json) {
    if (!tile.set(K.data, json)) return fail();
    if (!tile.set(K.id, ascii_text(json, K.Id))) return fail();
    if (!tile.set(K.assetId, ascii_text(json, K.AssetId))) return fail();
    if (!tile.set(K.title, text(json, K.Title, K.empty))) return fail();
    if (!tile.set(K.label, text(json, K.Label, K.empty))) return fail();
    if (!tile.set(K.type, call_method(text(json, K.Type, K.empty), K.upper))) return fail();
    if (!tile.set(K.desc, text(json, K.Description, K.empty))) return fail();
    if (!tile.set(K.verify_age, fast::get(json, K.VerifyAge, boolean(false)))) return fail();
    if (!tile.set(K.is_linear, fast::get(json, K.IsLinear, boolean(false)))) return fail();
    if (!tile.set(K.videos, fast::get(json, K.Videos, new_list()))) return fail();
    return true;
}

// A related tile runs a whole constructor nested in this one, and a chain of them
// nests as deep as the record does: each is built only while the C stack holds it,
// after signal handlers and other threads had their turn (runtime/turns.hpp).
bool append_related(Obj self, Obj record) {
    if (!stack_room_left() || !give_turns()) return false;
    return append_tile(self, K.subvideos, record);
}

// The related tiles, before anything else is converted: each built completely (its
// own related tiles included) before the next one starts.
bool add_related(fast::Fields& tile, Obj json) {
    if (!tile.set(K.subvideos, new_list())) return fail();
    Ref sub_videos = fast::get(json, K.Related, new_list());
    if (!sub_videos) return fail();
    Py_ssize_t related = length(sub_videos);
    if (related < 0) return fail();
    if (related == 0) return true;
    if (!for_each(sub_videos, [&](Obj x) { return append_related(tile.object(), x); })) return fail();
    return true;
}

// The local times, start, end and expiry in this order; a missing time is " ", which
// utc2local turns into None.
bool set_times(fast::Fields& tile, Obj json) {
    if (!tile.set(kStart, local_time(json, K.Start))) return fail();
    if (!tile.set(kEnd, local_time(json, K.End))) return fail();
    if (!tile.set(K.exp_date, local_time(json, K.ExpirationDate))) return fail();
    return true;
}

// The duration, None unless both ends read back from the tile are true; then
// `self.end - self.start`, both read again, the end first.
bool set_duration(fast::Fields& tile) {
    if (!tile.set(K.duration, none())) return fail();
    int has_start = truth(tile.get(kStart));
    if (has_start < 0) return fail();
    if (!has_start) return true;
    int has_end = truth(tile.get(kEnd));
    if (has_end < 0) return fail();
    if (!has_end) return true;
    Ref later = tile.get(kEnd);
    if (!later) return fail();
    Ref earlier = tile.get(kStart);
    if (!earlier) return fail();
    if (!tile.set(K.duration, subtract(later, earlier))) return fail();
    return true;
}

// One picture, as the algorithm's three statements read and write it:
//   self.image[kind] = {}
//   self.image[kind]["url"] = picurl.format(record["Id"], width, height, record["ImageMimeType"])
//   self.image[kind]["path"] = self.getPicPath(self.image["thumb"]["url"], kind)
// each right side first, then its target read from the tile afresh. (picurl is an
// exact text, so reading its `format` first is seen by nobody.)
bool add_picture(fast::Fields& tile, Obj picurl, PyObject* kind, Obj record, PyObject* width, PyObject* height) {
    Ref entry = new_dict();
    if (!entry) return false;
    if (!set_item(tile.get(kImage), kind, entry)) return false;
    Ref id = fast::item(record, K.Id);
    if (!id) return false;
    Ref format = fast::item(record, K.ImageMimeType);
    if (!format) return false;
    Ref url = fast::format(picurl, id, width, height, format);
    if (!url) return false;
    if (!set_item(tile.item(kImage, kind, entry), K.url, url)) return false;
    // A tile whose getPicPath is still the module's shares the call's cache folder
    // (and, fast, runs its steps without a bound method).
    fast::PictureStep getPicPath(tile.object(), K.getPicPath, RailTile_getPicPath_spec, picture_path);
    if (!getPicPath) return false;
    Ref path = getPicPath(fast::item(fast::item(tile.get(kImage), K.thumb), K.url), kind);
    if (!path) return false;
    return set_item(tile.item(kImage, kind, entry), K.path, path);
}

// One element of the sport's "Images": a background or a tile picture, or
// nothing for any other type. The type is read afresh for each comparison.
bool add_sport_picture(fast::Fields& tile, Obj picurl, Obj x) {
    int background = fast::equals(fast::get(x, K.ImageType), K.image_background);
    if (background < 0) return false;
    if (background) return add_picture(tile, picurl, K.background, x, K.w444, K.h250);
    int tile_picture = fast::equals(fast::get(x, K.ImageType), K.image_tile);
    if (tile_picture < 0) return false;
    if (tile_picture) return add_picture(tile, picurl, K.tile, x, K.w444, K.h250);
    return true;
}

// The pictures: the thumb, the sport's background and tile pictures, the promo. The
// URL template is made for every tile; every kind's cache path is named after the
// thumb's URL, so a kind without a thumb fails on it.
bool add_pictures(fast::Fields& tile, Obj json) {
    if (!tile.set(kImage, new_dict())) return fail();
    Ref picurl = fast::percent_reused(K.picurl_format, global(K.ZARPMAINURL), K.misl, K.v2_image, K.id);
    if (!picurl) return fail();

    Ref timage = fast::get(json, K.Image);
    int has_thumb = truth(timage);
    if (has_thumb < 0) return fail();
    if (has_thumb && !add_picture(tile, picurl, K.thumb, timage, K.w340, K.h192)) return fail();

    timage = fast::get(json, K.Sport);
    int has_sport = truth(timage);
    if (has_sport < 0) return fail();
    if (has_sport) {
        Ref images = fast::get(timage, K.Images, new_list());
        if (!images) return fail();
        if (!for_each(images, [&](Obj x) { return add_sport_picture(tile, picurl, x); })) return fail();
    }

    timage = fast::get(json, K.PromoImage);
    int has_promo = truth(timage);
    if (has_promo < 0) return fail();
    if (has_promo && !add_picture(tile, picurl, K.promo, timage, K.w444, K.h250)) return fail();
    return true;
}

// Last, the navigation. A tile that leads to further rails takes its id and
// parameters from the navigation keys.
bool set_navigation(fast::Fields& tile, Obj json) {
    if (!tile.set(kNav, fast::get(json, K.NavigateTo, K.empty))) return fail();
    int navigates = truth(tile.get(kNav));
    if (navigates < 0) return fail();
    if (!navigates) {
        if (!tile.set(K.mode, K.play)) return fail();
        return true;
    }
    if (!tile.set(K.mode, K.rails)) return fail();
    if (!tile.set(K.id, fast::str(fast::get(json, K.NavigateTo)))) return fail();
    if (!tile.set(K.params, fast::str(fast::get(json, K.NavParams)))) return fail();
    return true;
}

// The steps in the algorithm's order. Each failing step notes its own line.
PyObject* RailTile_init(PyObject* const* argv) {
    fast::Fields tile(argv[0], g_tile_fields, RailTile_init_spec, K.getPicPath, RailTile_getPicPath_spec);
    Obj json = argv[1];
    if (!set_values(tile, json)) return nullptr;
    if (!add_related(tile, json)) return nullptr;
    if (!set_times(tile, json)) return nullptr;
    if (!set_duration(tile)) return nullptr;
    if (!add_pictures(tile, json)) return nullptr;
    if (!set_navigation(tile, json)) return nullptr;
    Py_RETURN_NONE;
}

// `m = hashlib.md5(); m.update(url)` now, `m.hexdigest()` later, as getPicPath's steps
// make and read them. A plain URL's digest is taken at once without a hash object,
// unless the shortcut declines.
class UrlHash {
public:
    explicit UrlHash(Obj url) {
        Maybe digested = fast::url_digest(url);
        if (!digested.was_declined()) {
            digest_ = digested.take();
            return;
        }
        hash_ = call_method(global(K.hashlib), K.md5);
        if (!call_method(hash_, K.update, url)) {
            hash_ = Ref();
        }
    }
    UrlHash(const UrlHash&) = delete;
    UrlHash& operator=(const UrlHash&) = delete;

    // False with the exception of making or updating the hash.
    explicit operator bool() const { return digest_ || hash_; }

    Ref hexdigest() { return digest_ ? borrow(digest_.get()) : call_method(hash_, K.hexdigest); }

private:
    Ref digest_;  // the shortcut's digest
    Ref hash_;    // else the hash object
};

// The cache file of a picture: "<GetTempDir()>/<typ>_<md5 of url>". The steps of
// getPicPath, for its own call and for a tile's own picture step, which says where the
// folder may come from.
PyObject* picture_path(PyObject* url, PyObject* typ, fast::Folder folder) {
    UrlHash m(url);
    if (!m) return fail();
    // GetTempDir(); in a run that a tile's own picture step started, the folder the
    // call read first.
    Ref folder_path = fast::cache_folder(folder, K.GetTempDir);
    if (!folder_path) return fail();
    Ref digest = m.hexdigest();
    if (!digest) return fail();
    Ref path = fast::percent(K.fmt_pic_path, folder_path, typ, digest);
    if (!path) return fail();
    return path.release();
}

PyObject* RailTile_getPicPath(PyObject* const* argv) {
    return picture_path(argv[1], argv[2], fast::folder_of_run(argv[0]));
}

}  // namespace

// `self.<list>.append(RailTile(record))`: the list and its `append` are read before the
// tile is built.
bool append_tile(Obj self, PyObject* list_name, Obj record) {
    fast::AppendStep append(fast::attr(self, list_name));
    if (!append) {
        return false;
    }
    return append(fast::new_instance(global(K.RailTile), record, RailTile_init_spec));
}

void pin_picture_digest() { fast::pin_url_digest(K.hashlib, K.md5); }

const FunctionSpec RailTile_init_spec =
    args_function("__init__", "RailTile.__init__", fast::in_call<RailTile_init>, __LINE__, &K.self, &K.json);
const FunctionSpec RailTile_getPicPath_spec =
    args_function("getPicPath", "RailTile.getPicPath", RailTile_getPicPath, __LINE__, &K.self, &K.url, &K.typ);

}  // namespace zt
