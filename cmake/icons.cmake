# The program's icon directory: our application icon and the symbolic icons
# under the io.lumvane. names, copied from the system's standard symbolic set.
set(LUMVANE_SYMBOLIC_ICONS
  avatar-default dialog-password dialog-warning document-open-recent drive-harddisk edit-copy
  folder-download folder-remote go-next list-add mail-send network-server object-select open-menu
  preferences-system preferences-system-time system-users utilities-terminal view-refresh)

find_path(LUMVANE_SYMBOLIC_SOURCE NAMES actions/go-next-symbolic.svg
          PATHS /usr/share/icons/Adwaita/symbolic /usr/local/share/icons/Adwaita/symbolic NO_DEFAULT_PATH)
if(LUMVANE_GUI AND NOT LUMVANE_SYMBOLIC_SOURCE)
  message(FATAL_ERROR "The Adwaita symbolic icons were not found (on Debian and Ubuntu: adwaita-icon-theme).")
endif()

set(LUMVANE_ICON_DIR ${CMAKE_BINARY_DIR}/share/icons)
set(_theme ${LUMVANE_ICON_DIR}/hicolor)
set(_outputs ${_theme}/index.theme ${_theme}/scalable/apps/io.lumvane.Lumvane.svg)
set(_commands
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_theme}/scalable/apps ${_theme}/symbolic/apps
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/data/icons/index.theme ${_theme}/index.theme
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/data/icons/io.lumvane.Lumvane.svg
          ${_theme}/scalable/apps/io.lumvane.Lumvane.svg)
foreach(name IN LISTS LUMVANE_SYMBOLIC_ICONS)
  file(GLOB_RECURSE _src ${LUMVANE_SYMBOLIC_SOURCE}/*/${name}-symbolic.svg)
  list(GET _src 0 _first)
  set(_out ${_theme}/symbolic/apps/io.lumvane.${name}-symbolic.svg)
  list(APPEND _outputs ${_out})
  list(APPEND _commands COMMAND ${CMAKE_COMMAND} -E copy ${_first} ${_out})
endforeach()
add_custom_command(OUTPUT ${_outputs} ${_commands}
                   DEPENDS ${PROJECT_SOURCE_DIR}/data/icons/io.lumvane.Lumvane.svg
                           ${PROJECT_SOURCE_DIR}/data/icons/index.theme
                   COMMENT "Making the icon directory")
add_custom_target(lumvane_icons ALL DEPENDS ${_outputs})
install(DIRECTORY ${LUMVANE_ICON_DIR}/ DESTINATION share/icons)
