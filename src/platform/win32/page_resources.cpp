/*
 * Serves the page's files and the bridge script from compressed RCDATA resources of the running
 * executable. find_page_file walks the generated table for the path and inflates the matching
 * resource with zlib on every call; bridge_script inflates its own entry the same way.
 */
#include "page_resources.h"

#include <windows.h>
#include <zlib.h>

#include "page_files.h"
#include "page_resource_table.h"

namespace zelk::win32 {

namespace {

// The resource's bytes inflated; nothing when the program lacks it or it is damaged.
std::optional<std::string> inflate_resource(int id, unsigned long size) {
    HMODULE program = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(id), RT_RCDATA);
    if (found == nullptr) {
        return std::nullopt;
    }
    HGLOBAL loaded = LoadResource(program, found);
    const void* compressed = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (compressed == nullptr) {
        return std::nullopt;
    }
    // The table's size is both the buffer and the expected result: uncompress returns an error
    // rather than overrun a buffer that is too small, and a shorter result fails the size check
    // below.
    std::string bytes(size, '\0');
    uLongf inflated = size;
    const int status =
        uncompress(reinterpret_cast<Bytef*>(bytes.data()), &inflated,
                   static_cast<const Bytef*>(compressed), SizeofResource(program, found));
    if (status != Z_OK || inflated != size) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

std::optional<PageFile> find_page_file(std::string_view path) {
    for (const generated::PageResource& file : generated::PAGE_RESOURCES) {
        if (file.path == path) {
            auto bytes = inflate_resource(file.id, file.size);
            if (!bytes) {
                return std::nullopt;
            }
            return PageFile{std::move(*bytes), page_file_type(path)};
        }
    }
    return std::nullopt;
}

std::optional<std::string> bridge_script() {
    return inflate_resource(generated::BRIDGE_RESOURCE.id, generated::BRIDGE_RESOURCE.size);
}

}  // namespace zelk::win32
