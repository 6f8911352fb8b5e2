#include "fast/fast.hpp"

#include "fast/attr.hpp"
#include "fast/str_keys.hpp"
#include "fast/unicode.hpp"

namespace zt {
namespace fast {

bool init() {
    // First: the pins (taken after this by the shortcuts' users) read dicts through the
    // look-up of str keys that it finds.
    return init_str_keys() && init_attr() && init_unicode();
}

}  // namespace fast
}  // namespace zt
