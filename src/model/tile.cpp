// RailTile: one tile of a rail, built from the service's tile record, with its
// related tiles, local times, duration, pictures and navigation mode.
//
// Every attribute is set with generic attribute setting on the tile itself and
// read back from it where the algorithm reads it, so that a subclass that
// overrides attribute access sees each step in order.
#include "model/model.hpp"
#include "model/picture_fast.hpp"
#include "runtime/attr_fast.hpp"
#include "runtime/constants.hpp"
#include "runtime/format_fast.hpp"
#include "runtime/namespace.hpp"
#include "runtime/ops.hpp"
#include "runtime/stack_guard.hpp"
#include "runtime/traceback.hpp"
#include "runtime/unicode_fast.hpp"
#include "utilities/time_fast.hpp"

namespace zt {

namespace {

// The record value's own `encode("ascii")`: an identifier as a byte string.
Ref ascii_text(Obj json, PyObject* key) { return encode_ascii(item(json, key)); }

// `str(json.get(key, fallback))`.
Ref text(Obj json, PyObject* key, Obj fallback) { return str(get(json, key, fallback)); }

// `utc2local(str(json.get(key, " ")))`: a naive local date-time, or None.
Ref local_time(Obj json, PyObject* key) {
    Ref stamp = text(json, key, K.blank);
    if (!stamp) {
        return stamp;
    }
    // Fast path (utilities/time_fast.cpp): the module's own utc2local on a plain stamp.
    if (PyObject* fast = call_utc2local_fast(stamp.get())) {
        return steal(fast);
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
    Ref id = item(record, K.Id);
    if (!id) return false;
    Ref format = item(record, K.ImageMimeType);
    if (!format) return false;
    if (!set_item(entry, K.url, str_format(picurl, id, width, height, format))) return false;
    Ref thumb_url = item(item(image, K.thumb), K.url);
    if (!thumb_url) return false;
    // A tile whose getPicPath is still the module's runs it without a bound method.
    return set_item(entry, K.path, call_method_fast(self, K.getPicPath, thumb_url, kind));
}

// One element of the sport's "Images": a background or a tile picture, or
// nothing for any other type. The type is read afresh for each comparison.
bool add_sport_picture(Obj self, Obj picurl, Obj x) {
    int background = equals(get(x, K.ImageType), K.image_background);
    if (background < 0) return false;
    if (background) return add_picture(self, picurl, K.background, x, K.w444, K.h250);
    int tile = equals(get(x, K.ImageType), K.image_tile);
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

    // 1-8: the record and its plain values.
    if (!set_attr(self, K.data, json)) return fail(__LINE__);
    if (!set_attr(self, K.id, ascii_text(json, K.Id))) return fail(__LINE__);
    if (!set_attr(self, K.assetId, ascii_text(json, K.AssetId))) return fail(__LINE__);
    if (!set_attr(self, K.title, text(json, K.Title, K.empty))) return fail(__LINE__);
    if (!set_attr(self, K.label, text(json, K.Label, K.empty))) return fail(__LINE__);
    if (!set_attr(self, K.type, call_method(text(json, K.Type, K.empty), K.upper))) return fail(__LINE__);
    if (!set_attr(self, K.desc, text(json, K.Description, K.empty))) return fail(__LINE__);
    if (!set_attr(self, K.verify_age, get(json, K.VerifyAge, boolean(false)))) return fail(__LINE__);
    if (!set_attr(self, K.is_linear, get(json, K.IsLinear, boolean(false)))) return fail(__LINE__);
    if (!set_attr(self, K.videos, get(json, K.Videos, new_list()))) return fail(__LINE__);

    // 9: related tiles, each built completely (recursively) before the next.
    if (!set_attr(self, K.subvideos, new_list())) return fail(__LINE__);
    Ref sub_videos = get(json, K.Related, new_list());
    if (!sub_videos) return fail(__LINE__);
    Py_ssize_t related = length(sub_videos);
    if (related < 0) return fail(__LINE__);
    if (related != 0) {
        bool built = for_each(sub_videos, [&](Obj x) { return append_related(self, x); });
        if (!built) return fail(__LINE__);
    }

    // 10: local times; a missing time is " ", which utc2local turns into None.
    if (!set_attr(self, K.start, local_time(json, K.Start))) return fail(__LINE__);
    if (!set_attr(self, K.end, local_time(json, K.End))) return fail(__LINE__);
    if (!set_attr(self, K.exp_date, local_time(json, K.ExpirationDate))) return fail(__LINE__);

    // 11: duration, when both ends are known.
    if (!set_attr(self, K.duration, none())) return fail(__LINE__);
    Ref start = attr(self, K.start);
    int has_start = truth(start);
    if (has_start < 0) return fail(__LINE__);
    if (has_start) {
        Ref end = attr(self, K.end);
        int has_end = truth(end);
        if (has_end < 0) return fail(__LINE__);
        if (has_end) {
            if (!set_attr(self, K.duration, subtract(end, start))) return fail(__LINE__);
        }
    }

    // 12: pictures. Every kind's cache path is named after the thumb's URL.
    if (!set_attr(self, K.image, new_dict())) return fail(__LINE__);
    Ref picurl = percent(K.picurl_format, tuple(global(K.ZARPMAINURL), K.misl, K.v2_image, K.id));
    if (!picurl) return fail(__LINE__);

    Ref timage = get(json, K.Image);
    int has_thumb = truth(timage);
    if (has_thumb < 0) return fail(__LINE__);
    if (has_thumb) {
        if (!add_picture(self, picurl, K.thumb, timage, K.w340, K.h192)) return fail(__LINE__);
    }

    timage = get(json, K.Sport);
    int has_sport = truth(timage);
    if (has_sport < 0) return fail(__LINE__);
    if (has_sport) {
        Ref images = get(timage, K.Images, new_list());
        if (!images) return fail(__LINE__);
        bool walked = for_each(images, [&](Obj x) { return add_sport_picture(self, picurl, x); });
        if (!walked) return fail(__LINE__);
    }

    timage = get(json, K.PromoImage);
    int has_promo = truth(timage);
    if (has_promo < 0) return fail(__LINE__);
    if (has_promo) {
        if (!add_picture(self, picurl, K.promo, timage, K.w444, K.h250)) return fail(__LINE__);
    }

    // 13: navigation. A tile that leads to further rails takes its id and
    // parameters from the navigation keys.
    if (!set_attr(self, K.nav, get(json, K.NavigateTo, K.empty))) return fail(__LINE__);
    int navigates = truth(attr(self, K.nav));
    if (navigates < 0) return fail(__LINE__);
    if (navigates) {
        if (!set_attr(self, K.mode, K.rails)) return fail(__LINE__);
        if (!set_attr(self, K.id, str(get(json, K.NavigateTo)))) return fail(__LINE__);
        if (!set_attr(self, K.params, str(get(json, K.NavParams)))) return fail(__LINE__);
    } else {
        if (!set_attr(self, K.mode, K.play)) return fail(__LINE__);
    }
    Py_RETURN_NONE;
}

// The cache file of a picture: "<GetTempDir()>/<typ>_<md5 of url>".
PyObject* RailTile_getPicPath(PyObject* const* argv) {
    PyObject* url = argv[1];
    PyObject* typ = argv[2];
    // Fast path (picture_fast.cpp): a plain URL's digest without a hash object.
    Ref digest = url_digest_fast(url);
    Ref hash;
    if (!digest) {
        hash = call_method(global(K.hashlib), K.md5);
        if (!hash) return fail(__LINE__);
        if (!call_method(hash, K.update, url)) return fail(__LINE__);
    }
    Ref folder = call_own(global(K.GetTempDir));
    if (!folder) return fail(__LINE__);
    if (!digest) {
        digest = call_method(hash, K.hexdigest);
        if (!digest) return fail(__LINE__);
    }
    Ref path = str_percent(K.fmt_pic_path, folder, typ, digest);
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
    return static_cast<bool>(call_method(tiles, K.append, tile));
}

const FunctionSpec RailTile_init_spec =
    args_function("__init__", "RailTile.__init__", RailTile_init, __LINE__, 0, &K.self, &K.json);
const FunctionSpec RailTile_getPicPath_spec =
    args_function("getPicPath", "RailTile.getPicPath", RailTile_getPicPath, __LINE__, 0, &K.self, &K.url, &K.typ);

}  // namespace zt
