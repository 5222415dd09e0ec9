/*
 * Parses a property list with libplist and rebuilds the result as this codec's own Value.
 * parseWithLibplist obtains the node tree and holds it while convert walks it recursively, copying
 * each node's content, so the returned Value does not depend on the tree. Errors travel upward as
 * failed Results, and the first one abandons the whole conversion.
 */
#include "plat/plist/LibplistBridge.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace plat::plist {

namespace {

// Meant for the root alone: plist_free releases the whole tree, so child nodes are borrowed and
// must not be wrapped in Owned.
struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using Owned = std::unique_ptr<void, PlistFree>;

Result<Value> convert(plist_t node, unsigned depth) {
    // Bounds the recursion and so the stack. The root is at depth 0.
    if (depth > 512) return Result<Value>::failure("nested too deeply");
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Value(b != 0);
        }
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // The 64 bits are reinterpreted as signed, so a pattern of all ones becomes -1. A UID
            // below stays unsigned.
            return Value(Integer{static_cast<int64_t>(u), false});
        }
        case PLIST_UID: {
            uint64_t u = 0;
            plist_get_uid_val(node, &u);
            return Value(Integer::fromUnsigned(u));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return Value(d);
        }
        case PLIST_STRING: {
            // plist_get_string_val asserts (aborts) on strings holding NUL.
            uint64_t n = 0;
            const char* s = plist_get_string_ptr(node, &n);
            // The explicit length keeps embedded NULs, and a null pointer yields an empty string.
            return Value(std::string(s ? s : "", s ? n : 0));
        }
        case PLIST_DATA: {
            uint64_t n = 0;
            const auto* p = reinterpret_cast<const uint8_t*>(plist_get_data_ptr(node, &n));
            // With a null pointer the length is forced to 0, giving an empty range.
            return Value::data(std::vector<uint8_t>(p, p + (p ? n : 0)));
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // The parts combine to fractional seconds: 1 and 500000 give 1.5.
            return Value::date(static_cast<double>(sec) + static_cast<double>(usec) / 1e6);
        }
        case PLIST_ARRAY: {
            Array a;
            uint32_t n = plist_array_get_size(node);
            a.reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                auto item = convert(plist_array_get_item(node, i), depth + 1);
                if (!item) return item;
                a.push_back(std::move(*item));
            }
            return Value(std::move(a));
        }
        case PLIST_DICT: {
            std::vector<Dictionary::Entry> entries;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t val = nullptr;
                plist_dict_next_item(node, it, &key, &val);
                // A null value marks the end of the iteration.
                if (!val) {
                    free(key);
                    break;
                }
                auto item = convert(val, depth + 1);
                // The key is a copy owned by the caller: it is taken over into a std::string and
                // freed before the error check, so both paths release it.
                std::string k(key ? key : "");
                free(key);
                if (!item) {
                    // The iterator was allocated by plist_dict_new_iter and needs freeing on this
                    // early exit too.
                    free(it);
                    return item;
                }
                entries.emplace_back(std::move(k), std::move(*item));
            }
            free(it);
            return Value(Dictionary::fromEntries(std::move(entries)));
        }
        default:
            return Result<Value>::failure("unsupported node type");
    }
}

}  // namespace

Result<Value> parseWithLibplist(std::span<const uint8_t> bytes) {
    // libplist takes a 32-bit length, so a larger size would be cut by the cast below.
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) return Result<Value>::failure("too large");
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) return Result<Value>::failure("libplist refused the input");
    Owned owned(root);
    return convert(root, 0);
}

}  // namespace plat::plist
