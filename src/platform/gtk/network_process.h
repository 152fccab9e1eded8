#pragma once

namespace zelk::gtk {

// WebKit starts a network process beside the page's web process for cookies, storage and
// downloads over the network. The app's page uses none of them (its files come from the app
// itself, its data over the bridge), yet the process holds about 57 MB resident, all of it
// WebKit's libraries and heap, which nothing outside it can make it give back. While the window
// is hidden the app ends it; WebKit starts a new one by itself the moment anything needs it,
// and the page is not touched (WebKit keeps the page when its network process goes away).

// Ends the app's own WebKit network process (a child of this process) with SIGTERM. Returns a
// pidfd of it that becomes readable once it has exited, or -1 when there is none (or it could
// not be ended). The caller closes the descriptor.
int end_network_process();

}  // namespace zelk::gtk
