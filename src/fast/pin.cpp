#include "fast/pin.hpp"

#include <link.h>

#include <cstdint>
#include <cstring>

#include "fast/dict.hpp"
#include "runtime/function.hpp"
#include "runtime/namespace.hpp"

namespace zt {
namespace fast {

[[gnu::cold]] void Pin::take(PyObject* name, PyObject* member, Proof proof) {
    // Once, at initialisation; the pinned objects are kept for the process's lifetime.
    name_ = name;
    member_name_ = member;
    PyObject* bound = PyDict_GetItem(module_dict(), name);
    // As attribute access finds it: a plain module's type has no descriptors of these names.
    members_ = member != nullptr && bound != nullptr && PyModule_CheckExact(bound) ? PyModule_GetDict(bound) : nullptr;
    PyObject* object = member == nullptr ? bound : members_ != nullptr ? str_keys_value(members_, member) : nullptr;
    // Taken again by a later import, after one that failed: what it proves now, or nothing.
    const bool proven = object != nullptr && proof(bound, object);
    bound_.keep(proven ? bound : nullptr);
    member_.keep(proven && member != nullptr ? object : nullptr);
}

[[gnu::cold]] bool module_function(PyObject*, PyObject* object) { return definition_of(object) != nullptr; }

[[gnu::cold]] bool builtin_function_named(PyObject* f, const char* name, int flags) {
    return PyCFunction_Check(f) && PyCFunction_GET_SELF(f) == nullptr && PyCFunction_GET_FLAGS(f) == flags &&
           std::strcmp(reinterpret_cast<PyCFunctionObject*>(f)->m_ml->ml_name, name) == 0;
}

namespace {

// Which of the loaded objects (counted in the loader's order) map two addresses.
struct AddressSearch {
    std::uintptr_t a, b;
    int object = 0;
    int holding_a = -1, holding_b = -1;
};

[[gnu::cold]] int search_segments(dl_phdr_info* info, size_t, void* data) {
    AddressSearch& search = *static_cast<AddressSearch*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) {
            continue;
        }
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        const std::uintptr_t end = start + segment.p_memsz;
        if (search.a >= start && search.a < end) search.holding_a = search.object;
        if (search.b >= start && search.b < end) search.holding_b = search.object;
    }
    ++search.object;
    return search.holding_a >= 0 && search.holding_b >= 0;  // found both: stop
}

}  // namespace

[[gnu::cold]] bool same_loaded_object(const void* a, const void* b) {
    // The loader's own list of objects and their segments (dl_iterate_phdr, of the C
    // library itself, which needs no symbol version pinned as dladdr does).
    AddressSearch search{reinterpret_cast<std::uintptr_t>(a), reinterpret_cast<std::uintptr_t>(b)};
    dl_iterate_phdr(search_segments, &search);
    return search.holding_a >= 0 && search.holding_a == search.holding_b;
}

bool DictSlot::look_up(PyObject* dict, PyObject* key, PyObject* value) {
    PyDictObject* mp = reinterpret_cast<PyDictObject*>(dict);
    PyDictEntry* entry = str_keys_entry(dict, key);  // any other dict is taken as changed
    if (entry == nullptr || entry->me_value != value) {
        return false;
    }
    // The entry's own key object, kept so that no new object at its address passes
    // for it. The old key (an exact str) is released as the new one takes its place,
    // before the slot's other fields are set: that release runs no code.
    key_.keep(entry->me_key);
    dict_ = dict;
    table_ = mp->ma_table;
    mask_ = mp->ma_mask;
    lookup_ = mp->ma_lookup;
    entry_ = entry;
    return true;
}

}  // namespace fast
}  // namespace zt
