/*
 * Converts between property lists and nlohmann::json through libplist. parse and read turn plist
 * bytes into json, and toBinary and toXml serialise json back. fromNode walks a node tree
 * recursively, mapping booleans, integers, reals, strings, arrays and dictionaries, and returns
 * nullopt for other node types. toNode builds the reverse tree and returns null for json values it
 * cannot represent, such as null. serialise frees both the tree it builds and the library's output
 * buffer.
 */
#include "platform/plist_file.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <plist/plist.h>

namespace {
using nlohmann::json;

std::optional<json> fromNode(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return json(v != 0);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // Binary plists hold signed 64-bit integers; libplist hands them over unsigned.
        return json(static_cast<int64_t>(v));
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return json(v);
    }
    case PLIST_STRING: {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        // A null string value becomes the empty string, and the copy libplist returned is released
        // either way.
        json out = s ? std::string(s) : std::string();
        std::free(s);
        return out;
    }
    case PLIST_ARRAY: {
        json out = json::array();
        uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i) {
            auto item = fromNode(plist_array_get_item(node, i));
            // One unsupported element fails the whole array, while a dictionary merely drops such
            // entries. So [1, data] gives nullopt, but {a: 1, b: data} gives {a: 1}.
            if (!item) {
                return std::nullopt;
            }
            out.push_back(*item);
        }
        return out;
    }
    case PLIST_DICT: {
        json out = json::object();
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        while (it) {
            char* key = nullptr;
            plist_t val = nullptr;
            plist_dict_next_item(node, it, &key, &val);
            // The iteration ends when no further value comes back.
            if (!val) {
                std::free(key);
                break;
            }
            auto v = fromNode(val);
            if (v && key) {
                out[key] = *v;
            }
            std::free(key);
        }
        // The iterator is allocated by plist_dict_new_iter and released here.
        std::free(it);
        return out;
    }
    default:
        // Data, dates and uids carry nothing the launcher reads; they are skipped.
        return std::nullopt;
    }
}

plist_t toNode(const json& v) {
    switch (v.type()) {
    case json::value_t::boolean:
        return plist_new_bool(v.get<bool>() ? 1 : 0);
    case json::value_t::number_integer:
        // Negative integers are stored as their unsigned bit pattern. So -1 is stored as 2^64-1,
        // and fromNode's signed cast turns it back into -1.
        return plist_new_uint(static_cast<uint64_t>(v.get<int64_t>()));
    case json::value_t::number_unsigned:
        return plist_new_uint(v.get<uint64_t>());
    case json::value_t::number_float:
        return plist_new_real(v.get<double>());
    case json::value_t::string:
        return plist_new_string(v.get<std::string>().c_str());
    case json::value_t::array: {
        plist_t a = plist_new_array();
        for (const auto& item : v) {
            plist_t n = toNode(item);
            // Items already appended belong to the array, so freeing it releases the partial tree
            // too.
            if (!n) {
                plist_free(a);
                return nullptr;
            }
            plist_array_append_item(a, n);
        }
        return a;
    }
    case json::value_t::object: {
        plist_t d = plist_new_dict();
        for (const auto& [k, item] : v.items()) {
            plist_t n = toNode(item);
            if (!n) {
                plist_free(d);
                return nullptr;
            }
            // The dictionary takes the new node, so it is freed together with d on a later
            // failure.
            plist_dict_set_item(d, k.c_str(), n);
        }
        return d;
    }
    default:
        return nullptr;
    }
}

template <typename Writer, typename Freer>
std::optional<std::string> serialise(const json& value, Writer write, Freer release) {
    plist_t node = toNode(value);
    if (!node) {
        return std::nullopt;
    }
    char* out = nullptr;
    uint32_t len = 0;
    write(node, &out, &len);
    plist_free(node);
    // A null buffer means the writer produced nothing, so nothing is returned.
    if (!out) {
        return std::nullopt;
    }
    // The explicit length keeps binary output intact, since it may contain zero bytes.
    std::string bytes(out, len);
    release(out);
    return bytes;
}
} // namespace

namespace PlistFile {
std::optional<json> parse(const std::string& bytes) {
    // Empty input is rejected, and so are inputs longer than uint32_t allows, because the cast
    // below would truncate their length.
    if (bytes.empty() || bytes.size() > UINT32_MAX) {
        return std::nullopt;
    }
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    // A null root means the bytes were not a property list in any format libplist accepts.
    if (!root) {
        return std::nullopt;
    }
    auto out = fromNode(root);
    plist_free(root);
    return out;
}

std::optional<json> read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // The whole file is read into memory before parsing.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse(bytes);
}

std::optional<std::string> toBinary(const json& value) {
    // Each writer is paired with its own free function, because the buffers come from libplist.
    return serialise(value, plist_to_bin, plist_to_bin_free);
}

std::optional<std::string> toXml(const json& value) {
    return serialise(value, plist_to_xml, plist_to_xml_free);
}
} // namespace PlistFile
