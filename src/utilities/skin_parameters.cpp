// Skin parameters: getZarpAnimation, the animation value and the picture
// border width of the active skin (defaults 0 and 2).
#include "fast/dict.hpp"
#include "host/host.hpp"
#include "runtime/constants.hpp"
#include "runtime/except.hpp"
#include "runtime/namespace.hpp"
#include "runtime/ops.hpp"
#include "runtime/traceback.hpp"
#include "utilities/utilities.hpp"

namespace zt {

namespace {

// Whether the plugin's skin data is applied again: for the stock skins only.
// 1 yes, 0 no, -1 on error.
int reload_wanted(Obj skin) {
    int found = contains(skin, K.skin_default_hd);
    if (found != 0) return found;
    found = contains(skin, K.skin_default_fhd);
    if (found != 0) return found;
    return truth(compare(skin, K.skin_xml, Py_EQ));
}

// Applies every dom_skins entry of the plugin's directory, in order.
bool reload_plugin_skin() {
    return for_each(global(K.dom_skins), [](Obj entry) {
        Ref path_and_skin[2];
        if (!unpack(entry, path_and_skin, 2)) return false;
        Ref& path = path_and_skin[0];
        Ref& skin = path_and_skin[1];
        int ours = truth(compare(path, global(K.ZARPVOD_PATH), Py_EQ));
        if (ours < 0) return false;
        return !ours || host::load_skin_data(skin, path);
    });
}

// The guarded steps: fills `result` in place, so that on an error it holds
// what was read until then. False on error.
bool read_skin_parameters(Obj result) {
    Ref skin = host::setting_value({K.skin, K.primary_skin});
    if (!skin) return fail();
    int reload = reload_wanted(skin);
    if (reload < 0) return fail();
    if (reload && !reload_plugin_skin()) return fail();
    Ref animation = host::component_size(K.ZarpAnimation);
    int has_animation = truth(animation);
    if (has_animation < 0) return fail();
    if (has_animation && !set_item(result, integer(0), fast::get(animation, K.Animation))) return fail();
    Ref border = host::component_size(K.PictureBorder);
    int has_border = truth(border);
    if (has_border < 0) return fail();
    if (has_border && !set_item(result, integer(1), fast::get(border, K.Width))) return fail();
    return true;
}

PyObject* getZarpAnimation() {
    Ref result = list(integer(0), integer(2));
    if (!result) return fail();
    if (!read_skin_parameters(result)) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) {
            return nullptr;
        }
        ExceptHandler handler("src.zarptools.getZarpAnimation");
        if (!host::log_error(handler.value())) return fail();
    }
    return result.release();
}

}  // namespace

const FunctionSpec getZarpAnimation_spec =
    noargs_function("getZarpAnimation", "getZarpAnimation", getZarpAnimation, __LINE__);
}  // namespace zt
