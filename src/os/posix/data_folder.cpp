// The data folder by the XDG base directory rules, as GLib reads them.
#include <glib.h>

#include "app_identity.h"
#include "data_folder.h"

namespace zelk {

std::expected<std::filesystem::path, std::string> app_data_folder() {
    const char* base = g_get_user_data_dir();
    if (base == nullptr || *base == '\0') {
        return std::unexpected(std::string("the user's data folder is unknown"));
    }
    return std::filesystem::path(base) / APP_ID;
}

}  // namespace zelk
