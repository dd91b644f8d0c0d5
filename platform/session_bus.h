#pragma once
// The user's D-Bus session bus, for the desktop services reached over it (notifications, the
// file chooser portal). Never starts a bus: without one there is none.

#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace platform {

// The environment's address, else the runtime folder's "bus" socket; empty when there is none.
std::string session_bus_address();
// A new connection of its own (its signals are delivered on the caller's thread-default main
// context); nullptr with the reason when there is no bus.
GDBusConnection* open_session_bus(std::string& error);

// Ends the loop that runs `context` on another thread, from any thread: through a source of the
// context, so that a quit before the loop runs is not lost.
void quit_main_loop(GMainContext* context, GMainLoop* loop);

}  // namespace platform
