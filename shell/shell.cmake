# shell: builder, dispatcher, events, channels, built-in modules and the GTK 3 +
# WebKitGTK backend (the only code that includes GTK/WebKit headers).
set(_shell_dir ${CMAKE_CURRENT_LIST_DIR})
set(_shell_js_out ${CMAKE_CURRENT_BINARY_DIR}/js_assets.cpp)
add_custom_command(
  OUTPUT ${_shell_js_out}
  COMMAND ${CMAKE_COMMAND} -DOUT=${_shell_js_out}
          -DCLIENT=${_shell_dir}/js/client.js
          -DBRIDGE=${_shell_dir}/js/bridge.js
          -P ${_shell_dir}/js/embed.cmake
  DEPENDS ${_shell_dir}/js/client.js ${_shell_dir}/js/bridge.js ${_shell_dir}/js/embed.cmake
  COMMENT "Embedding the page-side scripts")

# The window-system-free core, so unit tests can drive it without a display.
add_library(shell_core STATIC
  ${_shell_dir}/src/app.cpp
  ${_shell_dir}/src/dispatch.cpp
  ${_shell_dir}/src/events.cpp
  ${_shell_dir}/src/channel.cpp
  ${_shell_dir}/src/window.cpp
  ${_shell_dir}/src/resources.cpp
  ${_shell_dir}/src/page_input.cpp
  ${_shell_dir}/plugins/event/event.cpp
  ${_shell_dir}/plugins/app/app.cpp
  ${_shell_dir}/plugins/window/window.cpp
  ${_shell_dir}/plugins/resources/resources.cpp
  ${_shell_dir}/plugins/path/path.cpp
  ${_shell_dir}/plugins/path/path_ops.cpp
  ${_shell_dir}/plugins/menu/menu.cpp
  ${_shell_dir}/plugins/opener/opener.cpp
  ${_shell_dir}/plugins/process/process.cpp
  ${_shell_dir}/plugins/dialog/dialog.cpp)
target_include_directories(shell_core PUBLIC ${_shell_dir}/include
  ${_shell_dir}/plugins/opener/include ${_shell_dir}/plugins/process/include ${_shell_dir}/plugins/dialog/include
  PRIVATE ${_shell_dir}/src)
target_link_libraries(shell_core PUBLIC shell_base shell_acl platform_paths PRIVATE Boost::url tarnu_warnings)

# The window system's files: the front end, and each UI module's own backend file
# (a macOS build would list its own files here instead).
add_library(shell_gtk STATIC
  ${_shell_dir}/src/gtk/frontend.cpp
  ${_shell_dir}/src/gtk/bridge.cpp
  ${_shell_dir}/plugins/window/gtk/window_gtk.cpp
  ${_shell_dir}/plugins/opener/gtk/opener_gtk.cpp
  ${_shell_dir}/plugins/dialog/gtk/dialog_gtk.cpp
  ${_shell_js_out})
target_include_directories(shell_gtk PRIVATE ${_shell_dir}/src)
target_link_libraries(shell_gtk PUBLIC shell_core
  PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::GDKPIXBUF PkgConfig::GLIB tarnu_warnings)

# What the rest of the program links: the core and the backend together.
add_library(shell INTERFACE)
target_link_libraries(shell INTERFACE shell_core shell_gtk)

# Test-only: an access table that allows every plug-in call, and a front end without a
# window system. Linked by tests and by the test-settings executable only, never by
# the product.
add_library(shell_testing STATIC
  ${_shell_dir}/testing/src/allow_all.cpp
  ${_shell_dir}/testing/src/headless.cpp)
target_include_directories(shell_testing PUBLIC ${_shell_dir}/testing/include PRIVATE ${_shell_dir}/src)
target_link_libraries(shell_testing PUBLIC shell_core PRIVATE tarnu_warnings)
