/*
 * Hashes an exact str with the module's own MD5 while the pin on hashlib.md5, taken by
 * pin_picture_fast_path, holds; otherwise the result is empty.
 */
#include "model/picture_fast.hpp"

#include "runtime/constants.hpp"
#include "runtime/md5.hpp"
#include "runtime/pin.hpp"

namespace zt {

namespace {
Pin g_md5;
}  // namespace

void pin_picture_fast_path() { g_md5.take(K.hashlib, K.md5); }

Ref url_digest_fast(Obj url) {
    if (!url || !PyString_CheckExact(url.get()) || !g_md5.holds()) {
        return Ref();
    }
    Ref digest = steal(PyString_FromStringAndSize(nullptr, md5::kHexLength));
    if (!digest) {
        // A failed allocation also gives an empty result, with its exception cleared.
        PyErr_Clear();
        return digest;
    }
    md5::hex_digest(reinterpret_cast<const unsigned char*>(PyString_AS_STRING(url.get())),
                    static_cast<std::size_t>(PyString_GET_SIZE(url.get())), PyString_AS_STRING(digest.get()));
    return digest;
}

}  // namespace zt
