/* The tests' hand on KDE Plasma: pointer moves, buttons and keys through KWin's
 * org_kde_kwin_fake_input protocol, which KWin offers only to a program whose .desktop file
 * names it in X-KDE-Wayland-Interfaces.
 *
 * Reads one command a line from standard input and answers "ok" once KWin has handled it
 * (after a round trip), or "error ..." :
 *   move X Y        the pointer to a position in the desktop's logical coordinates
 *   button B S      a pointer button (evdev code, 272 is the left one), S 1 pressed, 0 released
 *   key K S         a key (evdev code), S 1 pressed, 0 released
 * Prints "ready" when the protocol is bound. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"

static struct org_kde_kwin_fake_input *fake_input;
static uint32_t fake_input_version;

static void on_global(void *data, struct wl_registry *registry, uint32_t name,
                      const char *interface, uint32_t version) {
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
        fake_input_version = version < 4 ? version : 4;
        fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface,
                                      fake_input_version);
    }
}

static void on_global_remove(void *data, struct wl_registry *registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

int main(void) {
    struct wl_display *display = wl_display_connect(NULL);
    if (display == NULL) {
        fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (fake_input == NULL) {
        fprintf(stderr, "KWin offers no org_kde_kwin_fake_input to this program\n");
        return 1;
    }
    if (fake_input_version < 4) {
        fprintf(stderr, "org_kde_kwin_fake_input version %u has no keys\n", fake_input_version);
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fake_input, "zelk tests", "drive the tests");
    wl_display_roundtrip(display);
    printf("ready\n");
    fflush(stdout);

    char line[256];
    while (fgets(line, sizeof line, stdin) != NULL) {
        double x = 0;
        double y = 0;
        unsigned code = 0;
        unsigned state = 0;
        if (sscanf(line, "move %lf %lf", &x, &y) == 2) {
            org_kde_kwin_fake_input_pointer_motion_absolute(fake_input, wl_fixed_from_double(x),
                                                            wl_fixed_from_double(y));
        } else if (sscanf(line, "button %u %u", &code, &state) == 2) {
            org_kde_kwin_fake_input_button(fake_input, code, state);
        } else if (sscanf(line, "key %u %u", &code, &state) == 2) {
            org_kde_kwin_fake_input_keyboard_key(fake_input, code, state);
        } else {
            printf("error unknown command\n");
            fflush(stdout);
            continue;
        }
        if (wl_display_roundtrip(display) < 0) {
            printf("error the display is gone\n");
            fflush(stdout);
            return 1;
        }
        printf("ok\n");
        fflush(stdout);
    }
    wl_display_disconnect(display);
    return 0;
}
