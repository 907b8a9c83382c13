# Third-party libraries, wrapped in targets so the rest of the build uses target_link_libraries only.

find_package(Threads REQUIRED)
find_package(CURL REQUIRED)                     # CURL::libcurl
find_package(nlohmann_json 3.11 REQUIRED)       # nlohmann_json::nlohmann_json
find_package(PkgConfig REQUIRED)

pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
add_library(cryptopp::cryptopp ALIAS PkgConfig::CRYPTOPP)

# The desktop keyring (Secret Service) for the access-file password of scheduled backups.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# GLib runs systemctl for the nightly schedules; libnotify tells the desktop that a scheduled
# backup failed.
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0) # the tests' stand-in notification service
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)

# Debian's cpp-httplib is a compiled library whose class layout depends on the three
# CPPHTTPLIB_* definitions its pkg-config file carries: always use this target.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(httplib::httplib ALIAS PkgConfig::HTTPLIB)

# CMake 3.25 has no wxWidgets::wxWidgets target; wrap each component set in an INTERFACE target.
function(tk_wx_target name)
    find_package(wxWidgets 3.2 REQUIRED COMPONENTS ${ARGN})
    add_library(${name} INTERFACE)
    target_include_directories(${name} SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
    target_compile_definitions(${name} INTERFACE ${wxWidgets_DEFINITIONS})
    target_compile_options(${name} INTERFACE ${wxWidgets_CXX_FLAGS})
    target_link_libraries(${name} INTERFACE ${wxWidgets_LIBRARIES})
    unset(wxWidgets_FOUND CACHE)
endfunction()
tk_wx_target(tk_wxbase base xml)
tk_wx_target(tk_wxgui core base xml html)
add_library(tk::wxbase ALIAS tk_wxbase)
add_library(tk::wxgui ALIAS tk_wxgui)

if(TK_BUILD_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()

if(TK_SANITIZE)
    # -O1 with line tables (-g1) instead of the build type's -O2 -g: the sanitizers' reports keep
    # function names, files and lines, and the build takes little more than half the time.
    add_compile_options(-O1 -g1)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    add_compile_definitions(TK_SANITIZED_BUILD=1)
endif()
