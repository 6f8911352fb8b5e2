// RailItem, the content of one rail with its tiles, ordered by the rail's
// position; Rail, one entry of a group's list of rails.
//
// Construction stops at the first failing step; what was set before stays on
// the half-built object.
#include "fast/attr.hpp"
#include "fast/call_readings.hpp"
#include "fast/dict.hpp"
#include "fast/unicode.hpp"
#include "model/model.hpp"
#include "runtime/constants.hpp"
#include "runtime/namespace.hpp"
#include "runtime/ops.hpp"
#include "runtime/traceback.hpp"
#include "runtime/turns.hpp"

namespace zt {

namespace {

// `str(json.get(key, "")).encode("ascii")`: a descriptor's text as an ASCII byte string.
Ref ascii_text_or_empty(Obj json, PyObject* key) {
    return fast::encode_ascii(fast::str(fast::get(json, key, K.empty)));
}

PyObject* RailItem_init(PyObject* const* argv) {
    Obj self = argv[0], json = argv[1], index = argv[2];

    if (!fast::set_attr(self, K.data, json)) return fail();
    if (!fast::set_attr(self, K.index, index)) return fail();
    if (!fast::set_attr(self, K.work_pic, boolean(false))) return fail();
    if (!fast::set_attr(self, K.widget, none())) return fail();
    if (!fast::set_attr(self, K.id, fast::encode_ascii(fast::item(json, K.Id)))) return fail();
    if (!fast::set_attr(self, K.title, fast::str(fast::get(json, K.Title, K.empty)))) return fail();

    // Empty parameters ("" or None) stay as they are; others become ASCII bytes.
    if (!fast::set_attr(self, K.params, fast::item(json, K.Params))) return fail();
    Ref params = attr(self, K.params);
    int has_params = truth(params);
    if (has_params < 0) return fail();
    if (has_params) {
        // self.params.encode("ascii"): read from the tile again.
        if (!fast::set_attr(self, K.params, fast::encode_ascii(attr(self, K.params)))) return fail();
    }

    if (!fast::set_attr(self, K.startPosition, fast::item(json, K.StartPosition))) return fail();
    if (!fast::set_attr(self, K.continuousPlayEnabled, fast::item(json, K.ContinuousPlayEnabled))) return fail();
    if (!fast::set_attr(self, K.type, fast::item(json, K.Type))) return fail();

    // One tile per record, in order; a tile that fails ends construction. Before each,
    // signal handlers and other threads get their turn as the evaluation loop gives it.
    if (!fast::set_attr(self, K.tiles, new_list())) return fail();
    Ref tile_records = fast::item(json, K.Tiles);
    if (!tile_records) return fail();
    bool built = for_each(tile_records, [&](Obj tile) { return give_turns() && append_tile(self, K.tiles, tile); });
    if (!built) return fail();
    Py_RETURN_NONE;
}

// `self.index < other.index`, as the comparison produces it.
PyObject* RailItem_lt(PyObject* const* argv) {
    Ref mine = attr(argv[0], K.index);
    if (!mine) return fail();
    Ref theirs = attr(argv[1], K.index);
    if (!theirs) return fail();
    Ref less = compare(mine, theirs, Py_LT);
    if (!less) return fail();
    return less.release();
}

PyObject* Rail_init(PyObject* const* argv) {
    Obj self = argv[0], json = argv[1];

    if (!fast::set_attr(self, K.id, ascii_text_or_empty(json, K.Id))) return fail();
    if (!fast::set_attr(self, K.params, ascii_text_or_empty(json, K.Params))) return fail();
    if (!fast::set_attr(self, K.authorized, fast::get(json, K.Authorized))) return fail();
    if (!fast::set_attr(self, K.service, ascii_text_or_empty(json, K.Service))) return fail();
    if (!fast::set_attr(self, K.minRefreshInterval, fast::get(json, K.MinRefreshInterval))) return fail();
    if (!fast::set_attr(self, K.details, none())) return fail();
    Py_RETURN_NONE;
}

}  // namespace

const FunctionSpec RailItem_init_spec =
    args_function("__init__", "RailItem.__init__", fast::in_call<RailItem_init>, __LINE__, &K.self, &K.json, &K.index);
const FunctionSpec RailItem_lt_spec =
    args_function("__lt__", "RailItem.__lt__", RailItem_lt, __LINE__, &K.self, &K.other);
const FunctionSpec Rail_init_spec = args_function("__init__", "Rail.__init__", Rail_init, __LINE__, &K.self, &K.json);

}  // namespace zt
