#include "loupe_wayland.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frozen_screen.h"
#include "loupe.h"
#include "pick_failure.h"
#include "plain_window.h"
#include "platform/gtk/trace.h"
#include "platform/gtk/ui_thread.h"
#include "pointer_veil.h"
#include "portal.h"

namespace zelk::wayland {

namespace {

using gtk::trace;

// How long a picked colour keeps our window up when no clipboard write comes.
constexpr guint HOLD_LIMIT_MS = 3000;
// How long the desktop's picker waits for our invisible window to take the focus.
constexpr auto FOCUS_WAIT = std::chrono::seconds(1);

std::chrono::nanoseconds thread_cpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

// The screenshot, read on the picker thread: its pixels for the picks and the magnifier, and
// the same pixels as a surface to paint.
struct Frozen {
    FrozenImage image;
    SurfacePtr surface;
};

std::optional<Frozen> read_screenshot(const std::string& uri) {
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (path == nullptr) {
        return std::nullopt;
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, nullptr);
    // The portal's copy is ours to remove: the frozen image lives in memory from here on.
    g_unlink(path);
    g_free(path);
    if (pixbuf == nullptr) {
        return std::nullopt;
    }
    Frozen frozen;
    FrozenImage& image = frozen.image;
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    image.rowstride = gdk_pixbuf_get_rowstride(pixbuf);
    image.channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool usable = gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
                        gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && image.channels >= 3;
    if (usable) {
        guint length = 0;
        const guint8* bytes = gdk_pixbuf_get_pixels_with_length(pixbuf, &length);
        image.bytes.assign(bytes, bytes + length);
    }
    g_object_unref(pixbuf);
    if (!usable) {
        return std::nullopt;
    }

    frozen.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height));
    if (cairo_surface_status(frozen.surface.get()) != CAIRO_STATUS_SUCCESS) {
        return std::nullopt;
    }
    cairo_surface_flush(frozen.surface.get());
    unsigned char* rows = cairo_image_surface_get_data(frozen.surface.get());
    const int stride = cairo_image_surface_get_stride(frozen.surface.get());
    for (int y = 0; y < image.height; ++y) {
        auto* row =
            reinterpret_cast<std::uint32_t*>(rows + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < image.width; ++x) {
            const Rgb c = image.at({x, y}).value_or(Rgb{});
            row[x] = std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
        }
    }
    cairo_surface_mark_dirty(frozen.surface.get());
    return frozen;
}

// --- What a pick keeps up -----------------------------------------------------------------------

// Windows of one pick, on the UI thread.
class PickWindows {
  public:
    virtual ~PickWindows() = default;
    PickWindows() = default;
    PickWindows(const PickWindows&) = delete;
    PickWindows& operator=(const PickWindows&) = delete;
};

std::unique_ptr<PickWindows> held;
guint hold_timer = 0;

void start_hold_limit();

// Destroys windows after the handler that asked for it has returned.
void retire(std::unique_ptr<PickWindows> windows) {
    if (!windows) {
        return;
    }
    g_idle_add(
        [](gpointer data) -> gboolean {
            delete static_cast<PickWindows*>(data);
            return G_SOURCE_REMOVE;
        },
        windows.release());
}

// Keeps a pick's windows up until the clipboard write or the time limit, which starts here when
// the colour is known and otherwise with start_hold_limit.
void hold(std::unique_ptr<PickWindows> windows, bool colour_known) {
    end_pick_hold();
    held = std::move(windows);
    if (colour_known) {
        start_hold_limit();
    }
}

void start_hold_limit() {
    if (!held || hold_timer != 0) {
        return;
    }
    hold_timer = g_timeout_add(
        HOLD_LIMIT_MS,
        [](gpointer) -> gboolean {
            hold_timer = 0;
            trace("pick-hold expired");
            retire(std::move(held));
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

// --- The loupe over the frozen image ------------------------------------------------------------

class FrozenLoupe final : public PickWindows {
  public:
    using Done = std::function<void(std::optional<Rgb>)>;

    // The loupe that is open, if any; UI thread.
    static std::unique_ptr<PickWindows>& active();

    FrozenLoupe(Frozen frozen, FrozenScreen screen, Done done)
        : frozen_(std::move(frozen)), screen_(screen), done_(std::move(done)) {}
    ~FrozenLoupe() override {
        for (Surface& surface : surfaces_) {
            g_signal_handlers_disconnect_by_data(surface.window, this);
            gtk_widget_destroy(surface.window);
        }
        trace("loupe-frames " + std::to_string(frames_) + " cpu-us " +
              std::to_string(draw_cpu_.count() / 1000));
    }

    // One full-screen window per monitor, each showing its part of the image.
    void show(const std::vector<Rect>& monitors) {
        GdkScreen* screen = gdk_screen_get_default();
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            GtkWidget* window = new_plain_window();
            surfaces_.push_back({window, monitors[i], frozen_monitor(screen_, monitors[i])});
            gtk_widget_add_events(window, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                              GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK |
                                              GDK_KEY_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK);
            g_signal_connect(window, "realize", G_CALLBACK(on_realize), this);
            g_signal_connect(window, "draw", G_CALLBACK(on_draw), this);
            g_signal_connect(window, "motion-notify-event", G_CALLBACK(on_motion), this);
            g_signal_connect(window, "enter-notify-event", G_CALLBACK(on_enter), this);
            g_signal_connect(window, "button-press-event", G_CALLBACK(on_button), this);
            g_signal_connect(window, "button-release-event", G_CALLBACK(on_button), this);
            g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), this);
            g_signal_connect(window, "key-release-event", G_CALLBACK(on_key), this);
            g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
            gtk_window_set_default_size(GTK_WINDOW(window), monitors[i].width(),
                                        monitors[i].height());
            gtk_window_fullscreen_on_monitor(GTK_WINDOW(window), screen, static_cast<gint>(i));
        }
        for (Surface& surface : surfaces_) {
            gtk_widget_show(surface.window);
            gtk_window_present(GTK_WINDOW(surface.window));
        }
    }

  private:
    struct Surface {
        GtkWidget* window;
        Rect monitor;  // logical
        Rect image;    // the part of the image it shows
    };

    std::size_t index_of(GtkWidget* window) const {
        for (std::size_t i = 0; i < surfaces_.size(); ++i) {
            if (surfaces_[i].window == window) {
                return i;
            }
        }
        return 0;
    }

    // Image pixels per pixel of a surface's window, from the size the desktop gave it.
    SurfaceScale scale_of(std::size_t surface) const {
        const Surface& s = surfaces_[surface];
        return surface_scale(screen_, s.image, gtk_widget_get_allocated_width(s.window),
                             gtk_widget_get_allocated_height(s.window));
    }

    LoupeLayout layout_of(std::size_t surface) const {
        return loupe_layout(surface_cell(scale_of(surface)));
    }

    Point pixel_at(std::size_t surface, double x, double y) const {
        return surface_pixel(surfaces_[surface].image, scale_of(surface), x, y);
    }

    // Where the loupe sits on a surface, in image pixels.
    Rect loupe_rect(std::size_t surface, Point pointer) const {
        const LoupeLayout layout = layout_of(surface);
        const Point corner = loupe_position(pointer, layout.cell, surfaces_[surface].image);
        return {corner.x, corner.y, corner.x + layout.width, corner.y + layout.height};
    }

    // Asks for the image pixels of a rectangle to be drawn again.
    void invalidate(std::size_t surface, const Rect& pixels) {
        const Surface& s = surfaces_[surface];
        const SurfaceScale scale = scale_of(surface);
        const int left = static_cast<int>(std::floor((pixels.left - s.image.left) / scale.x));
        const int top = static_cast<int>(std::floor((pixels.top - s.image.top) / scale.y));
        const int right = static_cast<int>(std::ceil((pixels.right - s.image.left) / scale.x));
        const int bottom = static_cast<int>(std::ceil((pixels.bottom - s.image.top) / scale.y));
        gtk_widget_queue_draw_area(s.window, left - 1, top - 1, right - left + 2, bottom - top + 2);
    }

    void invalidate_loupe() {
        if (pointer_surface_) {
            invalidate(*pointer_surface_, loupe_rect(*pointer_surface_, pointer_));
        }
    }

    void move_pointer(GtkWidget* window, double x, double y) {
        const std::size_t surface = index_of(window);
        const Point pixel = pixel_at(surface, x, y);
        // Only a real move takes the point back from the arrow keys.
        if (moved_to_ && moved_to_->first == surface && moved_to_->second == pixel) {
            return;
        }
        moved_to_ = {surface, pixel};
        sample(surface, pixel);
    }

    // The loupe at another image pixel of a surface.
    void sample(std::size_t surface, Point pixel) {
        if (pointer_surface_ == surface && pointer_ == pixel) {
            return;
        }
        invalidate_loupe();
        pointer_surface_ = surface;
        pointer_ = pixel;
        invalidate_loupe();
    }

    // No program may move the pointer on Wayland: the arrows move the sampled point within the
    // frozen image, from monitor to monitor where they touch, and the loupe follows it until
    // the pointer moves again.
    void nudge(Point step) {
        if (!pointer_surface_) {
            return;
        }
        std::vector<Rect> images;
        for (const Surface& surface : surfaces_) {
            images.push_back(surface.image);
        }
        const Rect whole{0, 0, frozen_.image.width, frozen_.image.height};
        const Point to = loupe_nudge(pointer_, step, images, whole);
        std::size_t surface = *pointer_surface_;
        for (std::size_t i = 0; i < surfaces_.size(); ++i) {
            if (surfaces_[i].image.contains(to) && !surfaces_[surface].image.contains(to)) {
                surface = i;
            }
        }
        sample(surface, to);
    }

    void finish(std::optional<Rgb> colour) {
        if (finished_) {
            return;
        }
        finished_ = true;
        invalidate_loupe();
        Done done = std::move(done_);
        std::unique_ptr<PickWindows> self = std::move(active());
        if (colour) {
            // The image stays, without the loupe, until the clipboard has the code.
            hold(std::move(self), true);
        } else {
            for (Surface& surface : surfaces_) {
                gtk_widget_hide(surface.window);
            }
            retire(std::move(self));
        }
        done(colour);
    }

    void feed(LoupeEvent event, std::optional<Rgb> colour = std::nullopt) {
        const LoupeDecision decision = loupe_event(input_, event, colour);
        if (decision.close) {
            finish(decision.colour);
        }
    }

    void draw(std::size_t surface, cairo_t* cr) {
        const Surface& s = surfaces_[surface];
        const SurfaceScale scale = scale_of(surface);
        cairo_save(cr);
        cairo_scale(cr, 1 / scale.x, 1 / scale.y);
        cairo_set_source_surface(cr, frozen_.surface.get(), -s.image.left, -s.image.top);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_restore(cr);
        if (!painted_) {
            painted_ = true;
            // Before the pointer has come in: a desktop tells a new window of a resting
            // pointer only when it moves or clicks (GNOME), and only then is the loupe drawn.
            trace("frozen-screen painted");
        }
        if (finished_ || pointer_surface_ != surface) {
            return;
        }
        const auto started = thread_cpu();
        draw_loupe(surface, cr);
        draw_cpu_ += thread_cpu() - started;
        if (frames_++ == 0) {
            trace("loupe-shown");
        }
    }

    void draw_loupe(std::size_t surface, cairo_t* cr) {
        const Surface& s = surfaces_[surface];
        const Rect at = loupe_rect(surface, pointer_);
        const SurfaceScale scale = scale_of(surface);
        const double sx = scale.x;
        const double sy = scale.y;
        for (const DrawOp& op :
             loupe_drawing(layout_of(surface).cell, frozen_square(frozen_.image, pointer_))) {
            const Rect& r = op.rect;
            cairo_set_source_rgb(cr, op.colour.r / 255.0, op.colour.g / 255.0, op.colour.b / 255.0);
            if (op.kind == DrawKind::text) {
                draw_label(s, scale, cr, op, at);
                continue;
            }
            cairo_save(cr);
            // Image pixels, so that a block is c × c of them and a frame one pixel wide.
            cairo_scale(cr, 1 / sx, 1 / sy);
            cairo_translate(cr, at.left - s.image.left, at.top - s.image.top);
            if (op.kind == DrawKind::fill) {
                cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
                cairo_fill(cr);
            } else {
                cairo_set_line_width(cr, 1);
                cairo_rectangle(cr, r.left + 0.5, r.top + 0.5, r.width() - 1, r.height() - 1);
                cairo_stroke(cr);
            }
            cairo_restore(cr);
        }
    }

    // The label in the window's own font, at the window's own scale like any text of the app.
    void draw_label(const Surface& s, SurfaceScale scale, cairo_t* cr, const DrawOp& op,
                    const Rect& at) {
        const double sx = scale.x;
        const double sy = scale.y;
        const Rect box{static_cast<int>(std::lround((at.left + op.rect.left - s.image.left) / sx)),
                       static_cast<int>(std::lround((at.top + op.rect.top - s.image.top) / sy)),
                       static_cast<int>(std::lround((at.left + op.rect.right - s.image.left) / sx)),
                       static_cast<int>(std::lround((at.top + op.rect.bottom - s.image.top) / sy))};
        PangoLayout* layout = gtk_widget_create_pango_layout(s.window, op.text.c_str());
        int width = 0;
        int height = 0;
        pango_layout_get_pixel_size(layout, &width, &height);
        const int ascent = pango_layout_get_baseline(layout) / PANGO_SCALE;
        const Point origin = centred_text_origin(box, width, ascent, height - ascent);
        cairo_move_to(cr, origin.x, origin.y - ascent);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    }

    static void on_realize(GtkWidget* window, gpointer) {
        GdkDisplay* display = gtk_widget_get_display(window);
        GdkCursor* cursor = gdk_cursor_new_from_name(display, "crosshair");
        if (cursor != nullptr) {
            gdk_window_set_cursor(gtk_widget_get_window(window), cursor);
            g_object_unref(cursor);
        }
    }
    static gboolean on_draw(GtkWidget* window, cairo_t* cr, gpointer self) {
        auto* loupe = static_cast<FrozenLoupe*>(self);
        loupe->draw(loupe->index_of(window), cr);
        return TRUE;
    }
    static gboolean on_motion(GtkWidget* window, GdkEventMotion* event, gpointer self) {
        static_cast<FrozenLoupe*>(self)->move_pointer(window, event->x, event->y);
        return TRUE;
    }
    static gboolean on_enter(GtkWidget* window, GdkEventCrossing* event, gpointer self) {
        static_cast<FrozenLoupe*>(self)->move_pointer(window, event->x, event->y);
        return TRUE;
    }
    static gboolean on_button(GtkWidget* window, GdkEventButton* event, gpointer self) {
        auto* loupe = static_cast<FrozenLoupe*>(self);
        if (loupe->finished_) {
            return TRUE;
        }
        const bool press = event->type == GDK_BUTTON_PRESS;
        if (!press && event->type != GDK_BUTTON_RELEASE) {
            return TRUE;  // the double and triple clicks GTK adds
        }
        if (event->button == GDK_BUTTON_PRIMARY) {
            if (!press) {
                loupe->feed(LoupeEvent::left_release);
                return TRUE;
            }
            // The pixel under the press itself, wherever the pointer was drawn last; the point
            // the arrows moved to while the pointer has stayed where it was.
            const std::size_t surface = loupe->index_of(window);
            Point pixel = loupe->pixel_at(surface, event->x, event->y);
            if (loupe->moved_to_ && loupe->moved_to_->first == surface &&
                loupe->moved_to_->second == pixel && loupe->pointer_surface_) {
                pixel = loupe->pointer_;
            }
            loupe->feed(LoupeEvent::left_press, loupe->frozen_.image.at(pixel));
        } else if (event->button == GDK_BUTTON_SECONDARY) {
            loupe->feed(press ? LoupeEvent::right_press : LoupeEvent::right_release);
        }
        return TRUE;
    }
    static std::optional<LoupeKey> loupe_key_of(guint keyval) {
        switch (keyval) {
            case GDK_KEY_Left:
                return LoupeKey::left;
            case GDK_KEY_Right:
                return LoupeKey::right;
            case GDK_KEY_Up:
                return LoupeKey::up;
            case GDK_KEY_Down:
                return LoupeKey::down;
            case GDK_KEY_Return:
                return LoupeKey::enter;
            case GDK_KEY_KP_Enter:
                return LoupeKey::keypad_enter;
            case GDK_KEY_space:
                return LoupeKey::space;
            default:
                return std::nullopt;
        }
    }
    static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self) {
        auto* loupe = static_cast<FrozenLoupe*>(self);
        if (loupe->finished_) {
            return TRUE;
        }
        const bool press = event->type == GDK_KEY_PRESS;
        if (press && event->keyval == GDK_KEY_Escape) {
            loupe->feed(LoupeEvent::escape_down);
            return TRUE;
        }
        const std::optional<LoupeKey> key = loupe_key_of(event->keyval);
        if (!key) {
            return TRUE;
        }
        // Enter and Space pick the image pixel the loupe shows.
        std::optional<Rgb> colour;
        if (loupe->pointer_surface_) {
            colour = loupe->frozen_.image.at(loupe->pointer_);
        }
        const LoupeDecision decision =
            loupe_key(loupe->input_, *key, press, (event->state & GDK_SHIFT_MASK) != 0, colour);
        if (decision.close) {
            loupe->finish(decision.colour);
        } else if (decision.nudge != Point{}) {
            loupe->nudge(decision.nudge);
        }
        return TRUE;
    }
    // The desktop closed a window of the loupe: the pick is cancelled.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
        static_cast<FrozenLoupe*>(self)->finish(std::nullopt);
        return TRUE;
    }

    Frozen frozen_;
    FrozenScreen screen_;
    Done done_;
    std::vector<Surface> surfaces_;
    std::optional<std::size_t> pointer_surface_;
    Point pointer_;  // the sampled image pixel
    // Where the pointer itself was seen last: surface and image pixel.
    std::optional<std::pair<std::size_t, Point>> moved_to_;
    LoupeInput input_;
    bool finished_ = false;
    bool painted_ = false;
    std::uint64_t frames_ = 0;
    std::chrono::nanoseconds draw_cpu_{0};
};

std::unique_ptr<PickWindows>& FrozenLoupe::active() {
    static std::unique_ptr<PickWindows> loupe;
    return loupe;
}

std::vector<Rect> monitor_rects() {
    std::vector<Rect> monitors;
    GdkDisplay* display = gdk_display_get_default();
    const int count = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < count; ++i) {
        GdkRectangle geometry{};
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &geometry);
        monitors.push_back(
            {geometry.x, geometry.y, geometry.x + geometry.width, geometry.y + geometry.height});
    }
    return monitors;
}

// UI thread: opens the loupe over the image; false when there is nothing to show it on.
bool open_frozen_loupe(Frozen frozen, FrozenLoupe::Done done) {
    const std::vector<Rect> monitors = monitor_rects();
    const auto screen = frozen_screen(monitors, frozen.image.width, frozen.image.height);
    if (!screen) {
        return false;
    }
    auto loupe = std::make_unique<FrozenLoupe>(std::move(frozen), *screen, std::move(done));
    FrozenLoupe* shown = loupe.get();
    // A loupe still open (it cannot be: one pick at a time) would be replaced, never leaked.
    retire(std::exchange(FrozenLoupe::active(), std::move(loupe)));
    shown->show(monitors);
    return true;
}

// --- The desktop's picker -----------------------------------------------------------------------

// An invisible window of ours that holds the keyboard focus around the desktop's picker.
class FocusHolder final : public PickWindows {
  public:
    explicit FocusHolder(std::function<void()> focused) : focused_(std::move(focused)) {
        window_ = new_plain_window();
        GdkScreen* screen = gtk_widget_get_screen(window_);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
            gtk_widget_set_visual(window_, visual);
        }
        gtk_window_set_default_size(GTK_WINDOW(window_), 1, 1);
        g_signal_connect(window_, "draw", G_CALLBACK(on_draw), nullptr);
        g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
        gtk_widget_show(window_);
        gtk_window_present(GTK_WINDOW(window_));
    }
    ~FocusHolder() override {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
    }

  private:
    static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer) {
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        return TRUE;
    }
    static gboolean on_focus(GtkWidget*, GdkEvent*, gpointer self) {
        auto* holder = static_cast<FocusHolder*>(self);
        if (holder->focused_) {
            std::exchange(holder->focused_, nullptr)();
        }
        return FALSE;
    }

    GtkWidget* window_ = nullptr;
    std::function<void()> focused_;
};

// Neither the screenshot nor the desktop's picker could run: what was missing, in words.
LoupeOutcome failed_pick(PortalMissing missing) {
    PickFailureFacts facts;
    switch (missing) {
        case PortalMissing::bus:
            facts.reach = PortalReach::no_bus;
            break;
        case PortalMissing::portal:
            facts.reach = PortalReach::no_portal;
            break;
        case PortalMissing::interface:
            facts.reach = PortalReach::no_screenshot;
            break;
        case PortalMissing::nothing:
            facts.reach = PortalReach::backend_failed;
            break;
    }
    const gchar* desktop = g_getenv("XDG_CURRENT_DESKTOP");
    facts.wlroots_desktop = desktop != nullptr && is_wlroots_desktop(desktop);
    gchar* grim = g_find_program_in_path("grim");
    facts.grim_installed = grim != nullptr;
    g_free(grim);
    return loupe_failed(pick_failure_sentence(facts));
}

LoupeOutcome pick_with_desktop_picker(PortalMissing screenshot_missing) {
    trace("picker-fallback");
    if (screenshot_missing != PortalMissing::nothing) {
        // No portal, or one without the Screenshot interface, which is also the picker's: there
        // is nothing to fall back to.
        trace("picker-fallback impossible");
        return failed_pick(screenshot_missing);
    }
    auto focused = std::make_shared<std::promise<void>>();
    std::future<void> has_focus = focused->get_future();
    gtk::call_on_ui([focused] {
        // However long the user takes in the desktop's picker: the limit starts with the colour.
        hold(std::make_unique<FocusHolder>([focused] { focused->set_value(); }), false);
        return true;
    });
    // Without the focus the picker runs all the same; only the clipboard may then refuse us.
    if (has_focus.wait_for(FOCUS_WAIT) != std::future_status::ready) {
        trace("picker-fallback without focus");
    }
    const PickedColour picked = pick_colour_with_portal();
    if (picked.end != PortalEnd::done) {
        trace("picker-fallback ended: " + picked.detail);
        gtk::post_to_ui(end_pick_hold);
        // The user closing the desktop's picker is a cancel; anything else is a failure that
        // must not look like one.
        if (picked.end == PortalEnd::cancelled) {
            return loupe_cancelled();
        }
        return failed_pick(picked.missing);
    }
    // The holder stays, focused, until the clipboard has the code.
    gtk::post_to_ui(start_hold_limit);
    return loupe_picked(picked.colour);
}

}  // namespace

void end_pick_hold() {
    if (hold_timer != 0) {
        g_source_remove(hold_timer);
        hold_timer = 0;
    }
    if (held) {
        trace("pick-hold released");
        retire(std::move(held));
    }
}

LoupeOutcome run_loupe_wayland() {
    trace("loupe-start wayland");
    lay_pointer_veil();
    const Screenshot shot = take_screenshot();
    if (shot.end != PortalEnd::done) {
        lift_pointer_veil();
        // No user cancels a screenshot nobody was asked about: KDE answers every failure of a
        // quiet screenshot with "cancelled", others "refused". Either way the desktop's own
        // picker picks instead.
        trace("screenshot refused " +
              (shot.end == PortalEnd::cancelled ? std::string("response 1") : shot.detail));
        return pick_with_desktop_picker(shot.missing);
    }
    trace("screenshot taken");
    std::optional<Frozen> frozen = read_screenshot(shot.uri);
    if (!frozen) {
        lift_pointer_veil();
        trace("screenshot unreadable");
        return pick_with_desktop_picker(PortalMissing::nothing);
    }
    std::promise<std::optional<Rgb>> result;
    std::future<std::optional<Rgb>> picked = result.get_future();
    const bool shown = gtk::call_on_ui([&] {
        return open_frozen_loupe(
            std::move(*frozen), [&result](std::optional<Rgb> colour) { result.set_value(colour); });
    });
    // The loupe's windows now lie above it.
    lift_pointer_veil();
    if (!shown) {
        trace("no monitor for the loupe");
        return pick_with_desktop_picker(PortalMissing::nothing);
    }
    const std::optional<Rgb> colour = picked.get();
    return colour ? loupe_picked(*colour) : loupe_cancelled();
}

}  // namespace zelk::wayland
