# Every library comes from a Debian 12 package (scripts/debian-packages.txt).
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(tomlplusplus REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(utf8cpp REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
# The toolkit's drawing, text and pictures.
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(PANGO REQUIRED IMPORTED_TARGET pangocairo pangofc pangoft2)
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)
pkg_check_modules(GDKPIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
pkg_check_modules(WEBPMUX REQUIRED IMPORTED_TARGET libwebpmux)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
find_package(GIF 5 REQUIRED)
# The X11 desktop: windows, shapes, monitors, typing and key names, keys and clicks seen anywhere, keys
# by their place on the keyboard (XKB's key names), the whole keyboard as the server has it for
# typing (xkbcommon-x11); the error box draws with cairo.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-randr xcb-shape xcb-shm xcb-xtest xcb-xinput xcb-xkb xkbcommon
                  xkbcommon-x11)
pkg_check_modules(CAIRO_XCB REQUIRED IMPORTED_TARGET cairo-xcb)
# The clipboard: its own X11 connection, told of new owners through XFixes.
pkg_check_modules(XCB_XFIXES REQUIRED IMPORTED_TARGET xcb xcb-xfixes)
# Desktop notifications over D-Bus and the main loop that waits for their clicks.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
# Voice input: capture, cue playback and muting through PulseAudio; cue files decoded by libsndfile.
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
# Simplified to traditional Chinese for the output script.
pkg_check_modules(OPENCC REQUIRED IMPORTED_TARGET opencc)
find_package(Boost 1.74 REQUIRED)
if(CORVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(CORVANE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
