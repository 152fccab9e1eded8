// The state file's reader: any bytes give a store or nothing, and the file that store is
// written as reads back as the same store, in the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "state_file.h"
#include "zelk_cloud/utf8.h"

namespace {

bool same_store(const zelk::Store& a, const zelk::Store& b) {
    return a.history == b.history && a.next_id == b.next_id && a.format == b.format &&
           a.own_formats == b.own_formats && a.own_format == b.own_format;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    const auto store = zelk::read_store_text(input);
    if (!store) {
        return 0;
    }
    FUZZ_CHECK(zelk::utf8_valid(input));
    FUZZ_CHECK(store->path.empty() && !store->keep_unreadable);

    const std::string text = zelk::store_text(*store);
    FUZZ_CHECK(zelk::utf8_valid(text));
    FUZZ_CHECK(text.starts_with("{\n  \"format\": \"") && text.ends_with("\n}"));
    const auto again = zelk::read_store_text(text);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(same_store(*again, *store));
    FUZZ_CHECK(zelk::store_text(*again) == text);
    return 0;
}
