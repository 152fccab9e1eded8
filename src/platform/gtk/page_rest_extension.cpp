// Loaded by WebKit into the web process that shows the page (its web process extension API):
// when the window hides, the app asks the page to rest, and the web process lets go of the
// clean file pages it holds (its libraries, the software renderer's, fonts), which it read
// while starting and will fault back in from the page cache when the window shows again. The
// page itself, its script and its state stay as they are.
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "clean_pages.h"
#include "page_rest.h"

namespace {

// Off the web process's main thread, which may be asked to paint the page again meanwhile.
void release_in_thread(GTask* task, gpointer, gpointer, GCancellable*) {
    // The C heap's free pages first (a few hundred kB), then every clean file page.
    malloc_trim(0);
    g_task_return_int(task, static_cast<gssize>(zelk::gtk::release_clean_file_pages()));
}

void on_released(GObject*, GAsyncResult* result, gpointer data) {
    auto* message = static_cast<WebKitUserMessage*>(data);
    const gssize released_kb = g_task_propagate_int(G_TASK(result), nullptr);
    webkit_user_message_send_reply(
        message, webkit_user_message_new(zelk::gtk::RESTED_MESSAGE,
                                         g_variant_new_uint64(static_cast<guint64>(released_kb))));
    g_object_unref(message);
}

gboolean on_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), zelk::gtk::REST_MESSAGE) != 0) {
        return FALSE;
    }
    GTask* task = g_task_new(nullptr, nullptr, on_released, g_object_ref(message));
    g_task_run_in_thread(task, release_in_thread);
    g_object_unref(task);
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
