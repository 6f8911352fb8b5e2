// RailTile: one tile of a rail, built from the service's tile record, with its
// related tiles, local times, duration, pictures and navigation mode.
//
// Every attribute is set with generic attribute setting on the tile itself and
// read back from it where the algorithm reads it, as often as it reads it and in
// Python's order (for `a[b][c] = f(...)`: the right side, then the target), so that a
// subclass that overrides attribute access sees each step in order. A shortcut skips
// only reads that no class can see. The order of the steps below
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

// One picture, as the algorithm's three statements read and write it:
//   self.image[kind] = {}
//   self.image[kind]["url"] = picurl.format(record["Id"], width, height, record["ImageMimeType"])
//   self.image[kind]["path"] = self.getPicPath(self.image["thumb"]["url"], kind)
// each right side first, then its target read from the tile afresh. (picurl is an
// exact text, so reading its `format` first is seen by nobody.)
// A tile that nobody but the module can see while it is built (`unseen`) reads
// `image` nowhere: it is the dict the module stored (`stored_image`), and its entries
// are where they were stored.
bool add_picture(Obj self, Obj stored_image, Obj picurl, PyObject* kind, Obj record, PyObject* width,
                 PyObject* height) {
    const bool unseen = bool(stored_image);
    Ref entry = new_dict();
    if (!entry) return false;
    Ref image = unseen ? borrow(stored_image.get()) : fast::attr(self, K.image);
    auto image_again = [&] { return unseen ? borrow(image.get()) : fast::attr(self, K.image); };
    auto entry_again = [&] { return unseen ? borrow(entry.get()) : fast::item(fast::attr(self, K.image), kind); };
    if (!set_item(image, kind, entry)) return false;
    Ref id = fast::item(record, K.Id);
    if (!id) return false;
    Ref format = fast::item(record, K.ImageMimeType);
    if (!format) return false;
    Ref url = fast::format(picurl, id, width, height, format);
    if (!url) return false;
    if (!set_item(entry_again(), K.url, url)) return false;
    // A tile whose getPicPath is still the module's runs its steps without a bound
    // method, and that run may share the call's cache folder.
    fast::PictureStep getPicPath(self, RailTile_getPicPath_spec, picture_path);
    if (!getPicPath) return false;
    Ref path = getPicPath(fast::item(fast::item(image_again(), K.thumb), K.url), kind);
    if (!path) return false;
    return set_item(entry_again(), K.path, path);
}

// One element of the sport's "Images": a background or a tile picture, or
// nothing for any other type. The type is read afresh for each comparison.
bool add_sport_picture(Obj self, Obj stored_image, Obj picurl, Obj x) {
    int background = fast::equals(fast::get(x, K.ImageType), K.image_background);
    if (background < 0) return false;
    if (background) return add_picture(self, stored_image, picurl, K.background, x, K.w444, K.h250);
    int tile = fast::equals(fast::get(x, K.ImageType), K.image_tile);
    if (tile < 0) return false;
    if (tile) return add_picture(self, stored_image, picurl, K.tile, x, K.w444, K.h250);
    return true;
}

// A related tile runs a whole constructor nested in this one, and a chain of them
// nests as deep as the record does: each is built only while the C stack holds it,
// after signal handlers and other threads had their turn (runtime/turns.hpp).
bool append_related(Obj self, Obj record) {
    if (!stack_room_left() || !give_turns()) return false;
    return append_tile(self, K.subvideos, record);
}

PyObject* RailTile_init(PyObject* const* argv) {
    PyObject* self = argv[0];
    PyObject* json = argv[1];
    // Whether reads of the tile that no class can see may be skipped (fast/attr.hpp).
    const bool unseen = fast::reads_unseen(self, RailTile_init_spec, K.getPicPath, RailTile_getPicPath_spec,
                                           {K.image, K.start, K.end, K.nav});

    // The record itself, then its plain values in the order the tile's attributes
    // are listed: identifiers, texts, flags, videos.
    if (!fast::set_attr(self, K.data, json)) return fail(__LINE__);
    if (!fast::set_attr(self, K.id, ascii_text(json, K.Id))) return fail(__LINE__);
    if (!fast::set_attr(self, K.assetId, ascii_text(json, K.AssetId))) return fail(__LINE__);
    if (!fast::set_attr(self, K.title, text(json, K.Title, K.empty))) return fail(__LINE__);
    if (!fast::set_attr(self, K.label, text(json, K.Label, K.empty))) return fail(__LINE__);
    if (!fast::set_attr(self, K.type, call_method(text(json, K.Type, K.empty), K.upper))) return fail(__LINE__);
    if (!fast::set_attr(self, K.desc, text(json, K.Description, K.empty))) return fail(__LINE__);
    if (!fast::set_attr(self, K.verify_age, fast::get(json, K.VerifyAge, boolean(false)))) return fail(__LINE__);
    if (!fast::set_attr(self, K.is_linear, fast::get(json, K.IsLinear, boolean(false)))) return fail(__LINE__);
    if (!fast::set_attr(self, K.videos, fast::get(json, K.Videos, new_list()))) return fail(__LINE__);

    // The related tiles, before anything else is converted: each built completely
    // (its own related tiles included) before the next one starts.
    if (!fast::set_attr(self, K.subvideos, new_list())) return fail(__LINE__);
    Ref sub_videos = fast::get(json, K.Related, new_list());
    if (!sub_videos) return fail(__LINE__);
    Py_ssize_t related = length(sub_videos);
    if (related < 0) return fail(__LINE__);
    if (related != 0) {
        bool built = for_each(sub_videos, [&](Obj x) { return append_related(self, x); });
        if (!built) return fail(__LINE__);
    }

    // The local times, start, end and expiry in this order; a missing time is " ",
    // which utc2local turns into None.
    // A tile nobody sees keeps what it stored, to read it back from there; any other
    // lets go of each value once it is stored, as the algorithm does.
    Ref stored_start = local_time(json, K.Start);
    if (!fast::set_attr(self, K.start, stored_start)) return fail(__LINE__);
    if (!unseen) stored_start = Ref();
    Ref stored_end = local_time(json, K.End);
    if (!fast::set_attr(self, K.end, stored_end)) return fail(__LINE__);
    if (!unseen) stored_end = Ref();
    if (!fast::set_attr(self, K.exp_date, local_time(json, K.ExpirationDate))) return fail(__LINE__);

    // The duration, None unless both ends read back from the tile are true.
    if (!fast::set_attr(self, K.duration, none())) return fail(__LINE__);
    Ref start = unseen ? borrow(stored_start.get()) : attr(self, K.start);
    int has_start = truth(start);
    if (has_start < 0) return fail(__LINE__);
    if (has_start) {
        Ref end = unseen ? borrow(stored_end.get()) : attr(self, K.end);
        int has_end = truth(end);
        if (has_end < 0) return fail(__LINE__);
        if (has_end) {
            // self.end - self.start: both read again, the end first.
            Ref later = unseen ? borrow(end.get()) : fast::attr(self, K.end);
            if (!later) return fail(__LINE__);
            Ref earlier = unseen ? borrow(start.get()) : fast::attr(self, K.start);
            if (!earlier) return fail(__LINE__);
            if (!fast::set_attr(self, K.duration, subtract(later, earlier))) return fail(__LINE__);
        }
    }

    // The pictures: the thumb, the sport's background and tile pictures, the promo.
    // The URL template is made for every tile; every kind's cache path is named after
    // the thumb's URL, so a kind without a thumb fails on it.
    Ref stored_image = new_dict();
    if (!fast::set_attr(self, K.image, stored_image)) return fail(__LINE__);
    if (!unseen) stored_image = Ref();
    Ref picurl = fast::percent_reused(K.picurl_format, global(K.ZARPMAINURL), K.misl, K.v2_image, K.id);
    if (!picurl) return fail(__LINE__);

    Ref timage = fast::get(json, K.Image);
    int has_thumb = truth(timage);
    if (has_thumb < 0) return fail(__LINE__);
    if (has_thumb) {
        if (!add_picture(self, stored_image, picurl, K.thumb, timage, K.w340, K.h192)) return fail(__LINE__);
    }

    timage = fast::get(json, K.Sport);
    int has_sport = truth(timage);
    if (has_sport < 0) return fail(__LINE__);
    if (has_sport) {
        Ref images = fast::get(timage, K.Images, new_list());
        if (!images) return fail(__LINE__);
        bool walked = for_each(images, [&](Obj x) { return add_sport_picture(self, stored_image, picurl, x); });
        if (!walked) return fail(__LINE__);
    }

    timage = fast::get(json, K.PromoImage);
    int has_promo = truth(timage);
    if (has_promo < 0) return fail(__LINE__);
    if (has_promo) {
        if (!add_picture(self, stored_image, picurl, K.promo, timage, K.w444, K.h250)) return fail(__LINE__);
    }

    // Last, the navigation. A tile that leads to further rails takes its id and
    // parameters from the navigation keys.
    Ref stored_nav = fast::get(json, K.NavigateTo, K.empty);
    if (!fast::set_attr(self, K.nav, stored_nav)) return fail(__LINE__);
    if (!unseen) stored_nav = Ref();
    int navigates = truth(unseen ? borrow(stored_nav.get()) : attr(self, K.nav));
    if (navigates < 0) return fail(__LINE__);
    if (navigates) {
        if (!fast::set_attr(self, K.mode, K.rails)) return fail(__LINE__);
        if (!fast::set_attr(self, K.id, fast::str(fast::get(json, K.NavigateTo)))) return fail(__LINE__);
        if (!fast::set_attr(self, K.params, fast::str(fast::get(json, K.NavParams)))) return fail(__LINE__);
    } else {
        if (!fast::set_attr(self, K.mode, K.play)) return fail(__LINE__);
    }
    Py_RETURN_NONE;
}

// The cache file of a picture: "<GetTempDir()>/<typ>_<md5 of url>". The steps of
// getPicPath, for its own call and for a tile's own picture step, which says where the
// folder may come from.
PyObject* picture_path(PyObject* url, PyObject* typ, fast::Folder folder) {
    // A plain URL's digest without a hash object, unless the shortcut declines.
    Maybe digested = fast::url_digest(url);
    Ref digest;
    Ref hash;
    if (digested.was_declined()) {
        hash = call_method(global(K.hashlib), K.md5);
        if (!hash) return fail(__LINE__);
        if (!call_method(hash, K.update, url)) return fail(__LINE__);
    } else {
        digest = digested.take();
        if (!digest) return fail(__LINE__);
    }
    // GetTempDir(); in a run that a tile's own picture step started, the folder the
    // call read first.
    Ref folder_path = fast::cache_folder(folder);
    if (!folder_path) return fail(__LINE__);
    if (!digest) {
        digest = call_method(hash, K.hexdigest);
        if (!digest) return fail(__LINE__);
    }
    Ref path = fast::percent(K.fmt_pic_path, folder_path, typ, digest);
    if (!path) return fail(__LINE__);
    return path.release();
}

PyObject* RailTile_getPicPath(PyObject* const* argv) { return picture_path(argv[1], argv[2], fast::Folder::Own); }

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

const FunctionSpec RailTile_init_spec =
    args_function("__init__", "RailTile.__init__", fast::in_call<RailTile_init>, __LINE__, &K.self, &K.json);
const FunctionSpec RailTile_getPicPath_spec =
    args_function("getPicPath", "RailTile.getPicPath", RailTile_getPicPath, __LINE__, &K.self, &K.url, &K.typ);

}  // namespace zt
