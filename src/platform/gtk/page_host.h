#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace zelk::gtk {

// The origin of the page and the only one the web view may show.
inline constexpr std::string_view PAGE_URI = "zelk://app/index.html";

// True for zelk://app/<anything>: the app's own page and its files.
bool is_page_uri(std::string_view uri);

// The page's own background (--bg of its stylesheet), light or dark as the page will choose
// it: what the window shows until the page has painted, so it never flashes another colour.
GdkRGBA page_background();

// Sets the environment that keeps OpenGL out of the app's own process: GDK without GLX, and
// WebKit drawing the page in software into shared memory. GDK reads its part when it opens the
// display, so the desktop calls this before gtk_init; PageHost calls it again (harmless) for
// WebKit's part. Variables already set are left as they are.
void prepare_page_environment();

// Takes those settings out of the environment of a program the app starts (the browser): they
// are for the app's own page, not for the user's other programs.
void keep_page_environment_out(GAppLaunchContext* context);

// The page's bridge towards the native side: runs a command and answers with the result's JSON
// text or an error text. Called on the UI thread.
using CommandHandler = std::function<std::expected<std::string, std::string>(
    std::string_view name, std::string_view args_json)>;

// The web view hosting the page: files served from the compiled-in resources on the "zelk"
// scheme, no data kept on disk, nothing shown but the page's own origin, and the bridge
// (window.zelk.invoke / window.zelk.listen) injected before the page's script runs.
class PageHost {
  public:
    explicit PageHost(CommandHandler on_command);
    PageHost(const PageHost&) = delete;
    PageHost& operator=(const PageHost&) = delete;

    GtkWidget* widget() const { return GTK_WIDGET(view_); }

    // Starts loading the page; once, when the window is created.
    void load();

    // Delivers an event with a JSON payload to the page's listeners; any thread. Dropped when
    // the page is not there (yet).
    void emit(std::string_view event, std::string_view payload);

    // While the window is hidden: the web process lets go of the clean file pages it holds
    // (through the app's web process extension); the page stays loaded and alive.
    void rest();

  private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_web_process_terminated(WebKitWebView* view,
                                              WebKitWebProcessTerminationReason reason,
                                              gpointer self);

    void answer(JSCValue* message, WebKitScriptMessageReply* reply);
    void run_bridge_benchmark(int calls);
    void trace_first_paint();
    void trace_notes();

    CommandHandler on_command_;
    WebKitWebView* view_ = nullptr;
    bool loaded_once_ = false;
    bool view_answered_ = false;
    gint64 last_reload_us_ = 0;  // when a dead web process last made the page load again
};

}  // namespace zelk::gtk
