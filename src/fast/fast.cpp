#include "fast/fast.hpp"

#include "fast/attr.hpp"
#include "fast/picture.hpp"
#include "fast/stamp.hpp"
#include "fast/str_keys.hpp"
#include "fast/unicode.hpp"

namespace zt {
namespace fast {

void init() {
    // First: the pins read dicts through the look-up of str keys that it finds.
    init_str_keys();
    pin_stamp();
    pin_picture();
    init_attr();
    init_unicode();
}

}  // namespace fast
}  // namespace zt
