#include "fast/fast.hpp"

#include "fast/attr.hpp"
#include "fast/call_readings.hpp"
#include "fast/dict.hpp"
#include "fast/picture.hpp"
#include "fast/stamp.hpp"
#include "fast/unicode.hpp"

namespace zt {
namespace fast {

void init() {
    init_call_readings();
    pin_stamp();
    pin_picture();
    init_attr();
    init_unicode();
    init_dict();
}

}  // namespace fast
}  // namespace zt
