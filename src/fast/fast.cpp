#include "fast/fast.hpp"

#include "fast/attr.hpp"
#include "fast/picture.hpp"
#include "fast/stamp.hpp"
#include "fast/str_keys.hpp"
#include "fast/unicode.hpp"

namespace zt {
namespace fast {

bool init() {
    // First: the pins read dicts through the look-up of str keys that it finds.
    if (!init_str_keys() || !pin_stamp()) {
        return false;
    }
    pin_picture();
    return init_attr() && init_unicode();
}

}  // namespace fast
}  // namespace zt
