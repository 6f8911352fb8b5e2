#include "fast/picture.hpp"

#include "runtime/constants.hpp"
#include "fast/md5.hpp"
#include "fast/pin.hpp"

namespace zt {
namespace fast {

namespace {
Pin g_md5;
}  // namespace

void pin_picture() { g_md5.take(K.hashlib, K.md5); }

Ref url_digest(Obj url) {
    if (!url || !PyString_CheckExact(url.get()) || !g_md5.holds()) {
        return Ref();
    }
    Ref digest = steal(PyString_FromStringAndSize(nullptr, md5::kHexLength));
    if (!digest) {
        PyErr_Clear();
        return digest;
    }
    md5::hex_digest(reinterpret_cast<const unsigned char*>(PyString_AS_STRING(url.get())),
                    static_cast<std::size_t>(PyString_GET_SIZE(url.get())), PyString_AS_STRING(digest.get()));
    return digest;
}

}  // namespace fast
}  // namespace zt
