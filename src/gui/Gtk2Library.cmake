# The window library for GTK 2 hosts (plugins/libmodletgui-gtk2.so): the
# same sources built against wxWidgets on GTK 2, which scripts/build-wx-gtk2
# builds from Debian's source package into a private prefix, as static
# archives, so the library carries its toolkit inside. Built only where that
# prefix exists; the GTK 3 library is built either way.
if(NOT MODLET_WX_GTK2_PREFIX)
  execute_process(COMMAND dpkg-query -W -f=\${source:Version} libwxgtk3.2-dev
    OUTPUT_VARIABLE wx_package_version OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(DEFINED ENV{MODLET_WX_GTK2_CACHE})
    set(wx_gtk2_cache "$ENV{MODLET_WX_GTK2_CACHE}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(wx_gtk2_cache "$ENV{XDG_CACHE_HOME}/modlet")
  else()
    set(wx_gtk2_cache "$ENV{HOME}/.cache/modlet")
  endif()
  set(MODLET_WX_GTK2_PREFIX "${wx_gtk2_cache}/wx-gtk2-${wx_package_version}")
endif()

if(NOT EXISTS "${MODLET_WX_GTK2_PREFIX}/.complete")
  message(STATUS "window library for GTK 2 hosts: skipped, no wxWidgets on GTK 2 in ${MODLET_WX_GTK2_PREFIX} "
                 "(scripts/build-wx-gtk2 builds it)")
  return()
endif()
message(STATUS "window library for GTK 2 hosts: wxWidgets from ${MODLET_WX_GTK2_PREFIX}")

set(wx_config "${MODLET_WX_GTK2_PREFIX}/bin/wx-config" --prefix=${MODLET_WX_GTK2_PREFIX})
execute_process(COMMAND ${wx_config} --cxxflags OUTPUT_VARIABLE wx_gtk2_cxxflags
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${wx_config} --libs gl,core,base OUTPUT_VARIABLE wx_gtk2_libs
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(wx_gtk2_cxxflags UNIX_COMMAND "${wx_gtk2_cxxflags}")
separate_arguments(wx_gtk2_libs UNIX_COMMAND "${wx_gtk2_libs}")
# The toolkit's headers are not ours to warn about.
set(wx_gtk2_includes "")
set(wx_gtk2_options "")
foreach(flag IN LISTS wx_gtk2_cxxflags)
  if(flag MATCHES "^-I(.*)")
    list(APPEND wx_gtk2_includes "${CMAKE_MATCH_1}")
  else()
    list(APPEND wx_gtk2_options "${flag}")
  endif()
endforeach()

pkg_check_modules(MODLET_GUI_GTK2 REQUIRED IMPORTED_TARGET gtk+-2.0 x11 xcb)
pkg_check_modules(MODLET_GUI_GTK2_FTGL REQUIRED IMPORTED_TARGET ftgl)
find_package(OpenGL REQUIRED COMPONENTS OpenGL GLX)

list(TRANSFORM modlet_gui_sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE gtk2_gui_sources)
add_library(modlet_gui_gtk2 STATIC ${gtk2_gui_sources} ${modlet_canvas_sources})
target_include_directories(modlet_gui_gtk2 PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_include_directories(modlet_gui_gtk2 SYSTEM PUBLIC ${wx_gtk2_includes})
target_compile_options(modlet_gui_gtk2 PUBLIC ${wx_gtk2_options})
target_link_libraries(modlet_gui_gtk2 PUBLIC ${modlet_gui_deps} modlet_commands OpenGL::GL OpenGL::GLU
  PkgConfig::MODLET_GUI_GTK2_FTGL PkgConfig::MODLET_GUI_GTK2 ${wx_gtk2_libs})

add_library(modletgui-gtk2 SHARED WindowLibraryEntry.cpp)
target_link_libraries(modletgui-gtk2 PRIVATE modlet_gui_gtk2)
target_link_options(modletgui-gtk2 PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined
  -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/exports.map)
set_target_properties(modletgui-gtk2 PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins
  LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/exports.map)
