// The playback request, getPlaybackDetails: the playback details of a tile's
// asset, with the access token as bearer authorisation and an optional pin.
#include "fast/dict.hpp"
#include "fast/format.hpp"
#include "host/host.hpp"
#include "requests/client.hpp"
#include "requests/requests.hpp"
#include "runtime/constants.hpp"
#include "runtime/namespace.hpp"
#include "runtime/ops.hpp"
#include "runtime/secret.hpp"
#include "runtime/traceback.hpp"

namespace zt {

namespace {

// "Bearer <token>", the token (Czarp.token["json"]["Token"]) encoded as ASCII.
// An encoding error raised here carries no part of the token.
Ref bearer(Obj Czarp) {
    Ref token = fast::item(client::token_entry(Czarp, K.json), K.Token);
    if (!token) return token;
    // Encoding comes before formatting because in Python 2 a unicode argument would turn the whole
    // header value into unicode. A token with a character outside ASCII fails here, and no request
    // is made.
    Ref ascii_token = encode_secret(token, K.ascii);
    if (!ascii_token) return ascii_token;
    return fast::percent(K.fmt_bearer, ascii_token);
}

PyObject* getPlaybackDetails(PyObject* const* argv) {
    Obj Czarp = argv[0], item = argv[1], callback = argv[2], pin = argv[3];
    Ref languageCode = client::token_entry(Czarp, K.contentCountry);
    if (!languageCode) return fail();
    Ref playerId = add(K.player_prefix, host::setting_value({K.vod, K.zarp, K.deviceid}));
    if (!playerId) return fail();
    PyObject* platform = K.web;
    PyObject* what = K.mpeg_dash;
    PyObject* version = K.player_version;
    PyObject* apiver = K.v2;
    PyObject* apipath = K.misl;
    PyObject* idtyp = K.AssetId;
    Ref base_url = global(K.ZARPMAINURL);
    if (!base_url) return fail();
    Ref asset_id = attr(item, K.assetId);
    if (!asset_id) return fail();
    Ref requestUrl = fast::percent(K.fmt_playback_url, base_url, apipath, apiver, idtyp, asset_id, playerId, platform,
                                   what, languageCode, version);
    if (!requestUrl) return fail();
    int with_pin = truth(pin);
    if (with_pin < 0) return fail();
    Ref authorization = bearer(Czarp);
    if (!authorization) return fail();
    Ref headers = new_dict();
    if (!set_item(headers, K.Authorization, list(authorization))) return fail();
    if (with_pin && !set_item(headers, K.x_age_verification_pin, list(pin))) return fail();
    Ref deferred = client::do_get(Czarp, requestUrl, headers);
    if (!deferred) return fail();
    if (!client::add_callbacks(deferred, K.onPlaybackDetails, Czarp, {item, callback})) return fail();
    Py_RETURN_NONE;
}

}  // namespace

// `pin` may be left out and is then None. It has to stay last, since a required parameter after an
// optional one is refused when the function object is made.
const FunctionSpec getPlaybackDetails_spec = args_function("getPlaybackDetails", "getPlaybackDetails", getPlaybackDetails,
                                                           __LINE__, &K.Czarp, &K.item, &K.callback,
                                                           optional(&K.pin, &kNoneDefault));
}  // namespace zt
