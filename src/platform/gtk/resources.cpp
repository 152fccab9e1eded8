#include "resources.h"

// Generated C code without C++ guards.
extern "C" {
#include "zelk_resources.h"
}

namespace zelk::gtk {

void register_resources() {
    zelk_resources_register_resource();
}

GBytes* resource_bytes(const std::string& path) {
    return g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

}  // namespace zelk::gtk
