// RailTile: one tile of a rail, built from the service's tile record, with its
// related tiles, local times, duration, pictures and navigation mode.
//
// Every attribute is set with generic attribute setting on the tile itself and
// read back from it where the algorithm reads it, so that a subclass that
// overrides attribute access sees each step in order. The order of the steps below
// is part of what a tile does: the record's own `get`, the host's settings and a
// subclass see them in this order, and a failing step leaves what the steps before
// it set on the half-built tile.
#include "fast/attr.hpp"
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

namespace zt {

namespace {

// The record value's own `encode("ascii")`: an identifier as a byte string.
Ref ascii_text(Obj json, PyObject* key) { return fast::encode_ascii(fast::item(json, key)); }

// `str(json.get(key, fallback))`.
Ref text(Obj json, PyObject* key, Obj fallback) { return fast::str_of_get(json, key, fallback); }

// `utc2local(str(json.get(key, " ")))`: a naive local date-time, or None.
Ref local_time(Obj json, PyObject* key) {
    Ref stamp = text(json, key, K.blank);
    if (!stamp) {
        return stamp;
    }
    if (PyObject* converted = fast::call_utc2local(stamp.get())) {
        return steal(converted);
    }
    return call(global(K.utc2local), stamp);
}

// One picture: `image[kind]` becomes {"url": picurl filled from the image record,
// "path": the cache path of the thumb's URL with the type `kind`}. The entry is
// in place before the record is read, so a failure leaves it half filled.
bool add_picture(Obj self, Obj picurl, PyObject* kind, Obj record, PyObject* width, PyObject* height) {
    Ref image = attr(self, K.image);
    Ref entry = new_dict();
    if (!set_item(image, kind, entry)) return false;
    Ref id = fast::item(record, K.Id);
    if (!id) return false;
    Ref format = fast::item(record, K.ImageMimeType);
    if (!format) return false;
    if (!set_item(entry, K.url, fast::format(picurl, id, width, height, format))) return false;
    Ref thumb_url = fast::item(fast::item(image, K.thumb), K.url);
    if (!thumb_url) return false;
    // A tile whose getPicPath is still the module's runs it without a bound method,
    // and that run may share the call's cache folder.
    return set_item(entry, K.path, fast::picture_path(self, thumb_url, kind, RailTile_getPicPath_spec));
}

// One element of the sport's "Images": a background or a tile picture, or
// nothing for any other type. The type is read afresh for each comparison.
bool add_sport_picture(Obj self, Obj picurl, Obj x) {
    int background = fast::equals(fast::get(x, K.ImageType), K.image_background);
    if (background < 0) return false;
    if (background) return add_picture(self, picurl, K.background, x, K.w444, K.h250);
    int tile = fast::equals(fast::get(x, K.ImageType), K.image_tile);
    if (tile < 0) return false;
    if (tile) return add_picture(self, picurl, K.tile, x, K.w444, K.h250);
    return true;
}

// A related tile runs a whole constructor nested in this one, and a chain of them
// nests as deep as the record does: each is built only while the C stack holds it.
bool append_related(Obj self, Obj record) {
    if (!stack_room_left()) return false;
    return append_tile(self, K.subvideos, record);
}

PyObject* RailTile_init(PyObject* const* argv) {
    PyObject* self = argv[0];
    PyObject* json = argv[1];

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
    if (!fast::set_attr(self, K.start, local_time(json, K.Start))) return fail(__LINE__);
    if (!fast::set_attr(self, K.end, local_time(json, K.End))) return fail(__LINE__);
    if (!fast::set_attr(self, K.exp_date, local_time(json, K.ExpirationDate))) return fail(__LINE__);

    // The duration, None unless both ends read back from the tile are true.
    if (!fast::set_attr(self, K.duration, none())) return fail(__LINE__);
    Ref start = attr(self, K.start);
    int has_start = truth(start);
    if (has_start < 0) return fail(__LINE__);
    if (has_start) {
        Ref end = attr(self, K.end);
        int has_end = truth(end);
        if (has_end < 0) return fail(__LINE__);
        if (has_end) {
            if (!fast::set_attr(self, K.duration, subtract(end, start))) return fail(__LINE__);
        }
    }

    // The pictures: the thumb, the sport's background and tile pictures, the promo.
    // The URL template is made for every tile; every kind's cache path is named after
    // the thumb's URL, so a kind without a thumb fails on it.
    if (!fast::set_attr(self, K.image, new_dict())) return fail(__LINE__);
    Ref picurl = fast::percent_reused(K.picurl_format, global(K.ZARPMAINURL), K.misl, K.v2_image, K.id);
    if (!picurl) return fail(__LINE__);

    Ref timage = fast::get(json, K.Image);
    int has_thumb = truth(timage);
    if (has_thumb < 0) return fail(__LINE__);
    if (has_thumb) {
        if (!add_picture(self, picurl, K.thumb, timage, K.w340, K.h192)) return fail(__LINE__);
    }

    timage = fast::get(json, K.Sport);
    int has_sport = truth(timage);
    if (has_sport < 0) return fail(__LINE__);
    if (has_sport) {
        Ref images = fast::get(timage, K.Images, new_list());
        if (!images) return fail(__LINE__);
        bool walked = for_each(images, [&](Obj x) { return add_sport_picture(self, picurl, x); });
        if (!walked) return fail(__LINE__);
    }

    timage = fast::get(json, K.PromoImage);
    int has_promo = truth(timage);
    if (has_promo < 0) return fail(__LINE__);
    if (has_promo) {
        if (!add_picture(self, picurl, K.promo, timage, K.w444, K.h250)) return fail(__LINE__);
    }

    // Last, the navigation. A tile that leads to further rails takes its id and
    // parameters from the navigation keys.
    if (!fast::set_attr(self, K.nav, fast::get(json, K.NavigateTo, K.empty))) return fail(__LINE__);
    int navigates = truth(attr(self, K.nav));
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

// The cache file of a picture: "<GetTempDir()>/<typ>_<md5 of url>".
PyObject* RailTile_getPicPath(PyObject* const* argv) {
    PyObject* url = argv[1];
    PyObject* typ = argv[2];
    // A plain URL's digest without a hash object; empty when the shortcut declines.
    Ref digest = fast::url_digest(url);
    Ref hash;
    if (!digest) {
        hash = call_method(global(K.hashlib), K.md5);
        if (!hash) return fail(__LINE__);
        if (!call_method(hash, K.update, url)) return fail(__LINE__);
    }
    // GetTempDir(); in a run that a tile's own picture step started, the folder the
    // call read first.
    Ref folder = fast::cache_folder(argv);
    if (!folder) return fail(__LINE__);
    if (!digest) {
        digest = call_method(hash, K.hexdigest);
        if (!digest) return fail(__LINE__);
    }
    Ref path = fast::percent(K.fmt_pic_path, folder, typ, digest);
    if (!path) return fail(__LINE__);
    return path.release();
}

}  // namespace

// The list is read back from `self` before the tile is built, as
// `self.<list>.append(RailTile(record))` does.
bool append_tile(Obj self, PyObject* list_name, Obj record) {
    Ref tiles = attr(self, list_name);
    if (!tiles) {
        return false;
    }
    Ref tile = call(global(K.RailTile), record);
    return bool(call_method(tiles, K.append, tile));
}

const FunctionSpec RailTile_init_spec =
    args_function("__init__", "RailTile.__init__", RailTile_init, __LINE__, &K.self, &K.json);
const FunctionSpec RailTile_getPicPath_spec =
    args_function("getPicPath", "RailTile.getPicPath", RailTile_getPicPath, __LINE__, &K.self, &K.url, &K.typ);

}  // namespace zt
